/*
 * Declares one object that answers an editor's questions about a PolyPhraseSeq by lane and event
 * index and carries the edits back to it. It implements five interfaces at once, so pattern
 * display, macro actions, undo, randomizing and parked state share one listener list and one set
 * of caches. The private helpers split an edit into small steps, with changed() as the one that
 * ends in a notification. Undo storage is held in twelve slots, apart from the randomizer's
 * history.
 */
#pragma once
// The editing model of the phrase the poly phrase sequencer shows (its current pattern):
// event edits over one lane, eight macro actions, edit undo per phrase, randomizing with
// its own history, and the editor's parked view state. Editor's thread only; playback
// hears of edits through the sequencer's resync request.
#include <memory>
#include <vector>

#include "engine/sequencers/EditUndoBuffer.h"
#include "engine/sequencers/PatternModels.h"

namespace Zel {
namespace N4 {

class PolyPhraseSeq;
struct PhraseRecord;

class PolyPhraseSeqPatternModel : public AbstractPatternDataModel,
                                  public MacroActionSequencerDataModel,
                                  public NewUndoableSequencerDataModel,
                                  public RandomizableSequencerDataModel,
                                  public EditStateBufferingDataModel {
public:
    static constexpr int kColumns = 6;

    // Keeps a reference to owner and no copy, so the sequencer has to outlive this model.
    explicit PolyPhraseSeqPatternModel(PolyPhraseSeq& owner);
    ~PolyPhraseSeqPatternModel() override;

    int addListener(PatternCallback callback, void* user) override { return listeners_.add(callback, user); }
    // Takes the same callback and user pair that addListener was given, since both values go to
    // the listener list.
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
    // -1 when the phrase is full.
    int addEvent(float ignored, float time, float row) override;
    void editCommand(int code) override;
    void setLoopStart(float position) override;
    void setLoopEnd(float position) override;
    void previewNoteOn(int row) override;
    void previewNoteOff(int row) override;
    float playPosition() override;
    std::vector<float> loopRange() override;
    int keyRangeTop() override;

    // Returns a copy of the vector, so a caller's list stays valid after actions_ changes or the
    // model is gone.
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
    PhraseRecord& phrase();
    int pattern();
    void firstSnapshot();
    void record();
    void changed(); // updateLoopStartIndex, resync, notify
    int tidy(int event);
    bool validEvent(int event);
    void refreshEvents();
    void refreshMarks();
    void copyBack(const void* snapshot);

    PolyPhraseSeq& seq_;
    PatternListenerList listeners_;
    // Both flags start true, so nothing in the caches counts as current before the first refresh.
    bool eventsStale_ = true, playStateStale_ = true;
    int cachedCount_ = 64;
    bool gestureOpen_ = false;
    int gesture_ = 0;
    // One slot per phrase, matching the twelve selector keys in PolyPhraseSeq::keyOn. The pointers
    // start null, so a slot needs its buffer created before use.
    std::unique_ptr<EditUndoBuffer> undo_[12];
    // Runs parallel to undo_ by index; the empty braces set all twelve to false.
    bool firstTaken_[12] = {};
    RandomizeHistory history_;
    std::vector<PatternEventInfo> cache_;
    PatternEventInfo playhead_;
    PatternMarkedRows marks_;
    PatternLaneInfo lane_;
    std::vector<MacroActionEntry> actions_;
};

} // namespace N4
} // namespace Zel
