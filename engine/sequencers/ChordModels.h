/*
 * Declares how an editor reads and changes chord patterns that live in a ChordProcessor. Both
 * models hold a reference to the processor, so it must outlive them; they keep only caches, undo
 * data and flags of their own. Reads in the pattern model rebuild its caches on demand, while
 * edits go straight to the processor's current pattern. The randomizer works on a pattern passed
 * to it and holds its scratch notes as members, so one object must not run two generations at
 * once.
 */
#pragma once
// The editing models of the chord processor: the pattern model (the current pattern's
// notes on five command rows, three macro actions, edit undo per pattern, randomizing
// with its own history), the pattern-set model (selection, copy, paste, clear, MIDI
// export) and the chord-pattern randomizer. Editor's thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/sequencers/EditUndoBuffer.h"
#include "engine/sequencers/PatternModels.h"

namespace Zel {
namespace N4 {

class ChordProcessor;
struct ChordPattern;

// Event numbers in this interface count note-ons of the current pattern, not positions in its
// event array. They can shift after an add, move or delete, so a caller should go on with the
// number returned by the edit, where -1 means no event.
class ChordSeqPatternModel : public AbstractPatternDataModel,
                             public EditStateBufferingDataModel,
                             public NewUndoableSequencerDataModel,
                             public RandomizableSequencerDataModel,
                             public MacroActionSequencerDataModel {
public:
    explicit ChordSeqPatternModel(ChordProcessor& owner);
    ~ChordSeqPatternModel() override;

    // The editor's row of a command key (-1 above 22) and the key a row writes.
    static int keyRow(int key);
    static int rowKey(int row);

    int addListener(PatternCallback callback, void* user) override { return listeners_.add(callback, user); }
    void removeListener(PatternCallback callback, void* user) override { listeners_.remove(callback, user); }
    void notifyEventsChanged() override;
    void notifyPlayStateChanged() override;
    int laneCount() override;
    PatternLaneInfo laneInfo(int lane) override;
    int eventCount() override;
    int valueColumn(int property) override;
    PatternEventInfo eventInfo(int lane, int event) override;
    PatternEventInfo playheadInfo(int lane) override;
    PatternMarkedRows markedRows() override;
    int currentPattern() override;
    int setEventValue(int lane, int event, int property, float value) override;
    bool setEventFlag(int lane, int event, int flag, bool on) override;
    int setEventLength(int lane, int event, float length) override;
    int moveEvent(int lane, int event, float time) override;
    int moveEventTo(int lane, int event, float time, int skip, float row) override;
    int deleteEvent(int lane, int event) override;
    int addEvent(float ignored, float time, float row) override;
    void editCommand(int code) override;
    void setLoopStart(float position) override;
    void setLoopEnd(float position) override;
    void previewNoteOn(int) override {}
    void previewNoteOff(int) override {}
    float playPosition() override;
    std::vector<float> loopRange() override;

    std::vector<MacroActionEntry> actionNames() override { return actions_; }
    void runAction(int id, float value) override;
    void revertToLoaded() override;

    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    void randomize() override;
    void undoRandomize() override;
    void redoRandomize() override;
    std::vector<RandomizeCategory> randomizeCategories() override;
    void setRandomizeCategory(int index, float value) override;
    int randomizeHistoryCount(bool redo) override;

    bool gestureOpen() const { return gestureOpen_; }
    int gesture() const { return gesture_; }

private:
    ChordPattern& pattern();
    bool validPattern();
    // The event index of note-on number e (-1 when there is none).
    int noteOnIndex(int e);
    void firstSnapshot();
    void record();
    void changed(); // resync, notify
    void refreshEvents();
    void refreshMarks();
    void copyBack(const void* snapshot);

    ChordProcessor& seq_;
    PatternListenerList listeners_;
    // Both start true so that the first read fills the caches. refreshEvents() and refreshMarks()
    // clear them separately, so a change of play state does not force the notes to be rebuilt.
    bool eventsStale_ = true, playStateStale_ = true;
    // The starting value is replaced before eventCount() returns, because the first read finds the
    // cache stale.
    int cachedCount_ = 512;
    bool gestureOpen_ = false;
    // Tag passed to the undo buffer with each recorded edit. It rises on kNewUndoStep and on each
    // macro action.
    int gesture_ = 0;
    std::unique_ptr<EditUndoBuffer> undo_[12];
    // Set once per pattern, when its state before the first edit has been stored.
    bool firstTaken_[12] = {};
    // Separate from undo_: a randomize() is entered in both, while undoRandomize() and
    // redoRandomize() step through this one alone.
    RandomizeHistory history_;
    std::vector<PatternEventInfo> cache_;
    PatternEventInfo playhead_;
    PatternMarkedRows marks_;
    PatternLaneInfo lane_;
    std::vector<MacroActionEntry> actions_;
};

// Works on patterns by index and leaves checking the index to the processor or the caller.
// Listeners get true for a change of selection and false for a change of content.
class ChordSeqMultiPatternModel : public AbstractMultiPatternModel, public MidiIOMultiPatternModel {
public:
    explicit ChordSeqMultiPatternModel(ChordProcessor& owner) : seq_(owner) {}
    virtual ~ChordSeqMultiPatternModel() = default;

    int addListener(PatternCallback callback, void* user) override { return listeners_.add(callback, user); }
    void removeListener(PatternCallback callback, void* user) override { listeners_.remove(callback, user); }
    void notifySelectionChanged() override { listeners_.call(true); }
    void notifyContentChanged() override { listeners_.call(false); }
    const int* playingPatterns(int* count) override;
    int currentPattern() override;
    std::string patternName(int) override { return std::string(); }
    void selectPattern(int index, int flags) override;
    void applyPendingSelection() override;
    void copyPattern(int index) override;
    void pastePattern(int index) override;
    void clearPattern(int index) override;

    bool importMidiEvents(int, const void*, int) override { return false; }
    void setClipboardEvents(const void*, int) override {}
    bool importMidiFile(int, const char*) override { return false; }
    void reserved() override {}
    const void* exportMidiFile(int pattern, int* size) override;
    const void* getClipboardEvents(int, int*) override { return nullptr; }

private:
    ChordProcessor& seq_;
    PatternListenerList listeners_;
    // Backs the pointer returned by playingPatterns(), which is why it is a member and not a
    // local.
    int playing_ = 0;
};

// Replaces a chord pattern by a new one in the style of the old: seven regular lines of
// notes on the five command rows, blended with the old notes row by row.
class ChordSeqRandomize {
public:
    struct Note {
        float start = 0.0f;
        float length = 0.0f;
        int key = 0;
        int velocity = 0;
        int strum = 0;
        int flags = 0;
    };
    // Fixed storage avoids allocation while generating. The finest step, 1/6 over a range of 16,
    // gives fewer than 100 notes, so a generated line fits.
    struct Line {
        static constexpr int kCapacity = 150;
        int count = 0;
        Note notes[kCapacity];
        void add(const Note& n)
        {
            // Notes beyond the capacity are dropped silently, which can happen to old notes when
            // one row holds more than 150.
            if (count < kCapacity)
                notes[count++] = n;
        }
    };

    virtual ~ChordSeqRandomize() = default;

    void generate(ChordPattern& pattern);
    static void removeDuplicates(Line& line);
    static void snapEveryFifth(Line& target, const Line& source);
    static void blendGroups(Line& group, Line& line, float x);

    // Scales the velocity change in randomize() and the blending in generate(). Strum types change
    // only above 0.2, and from 1 upwards the old notes are not blended in at all.
    float step = 0.1f;
    float depth = 0.5f;
    bool categoryOn[3] = {true, false, false}; // arpeggio, velocity, strum type
    // Set anew by each generate(); notes starting at or after it are left out of the result.
    float rangeEnd = 16.0f;
    // One entry per row as given by keyRow(). It holds the old notes first and the blended result
    // afterwards.
    Line groups[5];
    Line lines[7];
};

} // namespace N4
} // namespace Zel
