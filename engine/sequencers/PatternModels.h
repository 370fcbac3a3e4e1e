#pragma once
// The editing face of a sequencer: a family of small interfaces that a sequencer's pattern
// models implement, so that an editor edits patterns without touching the sequencer's
// store. Every operation runs on the editor's thread; the sequencer reads the same store
// on the audio thread without a lock.
//
//   AbstractPatternDataModel        lanes and events of the edited pattern, edits, loop
//   AbstractMultiPatternModel       the pattern set: selection, names, copy, paste, clear
//   NewUndoableSequencerDataModel   undo / redo of edits (the owner's EditUndoBuffer)
//   MacroActionSequencerDataModel   named one-shot edit actions, revert to the loaded pattern
//   RandomizableSequencerDataModel  randomizing by categories with its own history
//   EditStateBufferingDataModel     a key-to-blob store for the editor's view state
//   MidiIOMultiPatternModel         MIDI file import / export, the event clipboard
//   BinaryInputMultiPatternModel    one pattern from a blob
//
// Units: time in beats from the pattern start (at most 16 beats); loop positions across
// the interface are 0..1 of 16 beats; event values are floats 0..1 (7-bit stores keep
// int(v x 127 + 0.1) and report n / 127).
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/UndoBuffers.h"

namespace Zel {
namespace N4 {

using PatternCallback = void (*)(void* user, bool kind);

struct PatternListener {
    PatternCallback callback = nullptr;
    void* user = nullptr;
};

// The listeners of a model, called in registration order.
class PatternListenerList {
public:
    // Appends the pair (the same pair may be added twice); answers the count.
    int add(PatternCallback callback, void* user);
    // Unlinks the first entry whose callback and user both match.
    void remove(PatternCallback callback, void* user);
    void call(bool kind) const;
    int count() const { return static_cast<int>(entries_.size()); }

private:
    std::list<PatternListener> entries_;
};

struct PatternLaneInfo {
    float gridUnit = 0.0f;
    float gridStep = 0.0f;
    std::int32_t reserved = 0;
    float loopStart = 0.0f; // beats
    float loopEnd = 0.0f;   // beats
    std::int32_t laneFlag = 0;
};

struct PatternEventInfo {
    float time = 0.0f;   // beats
    float length = 0.0f; // beats
    std::int32_t state = 0;
    std::vector<float> values;
};

struct PatternMarkedRows {
    int count = 0;
    std::vector<int> rows;
};

struct MacroActionEntry {
    std::string name;
    int id = 0;
};

struct RandomizeCategory {
    std::string name;
    int id = 0;
    float on = 0.0f; // 1.0 on, 0.0 off
};

// What a model answers for an operation it does not support.
constexpr int kUnsupported = -1;

class AbstractPatternDataModel {
public:
    static constexpr int kDefaultKeyRangeTop = 127;

    virtual int addListener(PatternCallback callback, void* user) = 0;
    virtual void removeListener(PatternCallback callback, void* user) = 0;
    virtual void notifyEventsChanged() = 0;
    virtual void notifyPlayStateChanged() = 0;
    virtual int laneCount() = 0;
    virtual PatternLaneInfo laneInfo(int lane) = 0;
    virtual int eventCount() = 0;
    virtual int valueColumn(int property) = 0;
    virtual PatternEventInfo eventInfo(int lane, int event) = 0;
    virtual PatternEventInfo playheadInfo(int lane) = 0;
    virtual PatternMarkedRows markedRows() = 0;
    virtual int currentPattern() = 0;
    virtual int setEventValue(int lane, int event, int property, float value) = 0;
    virtual bool setEventFlag(int lane, int event, int flag, bool on) = 0;
    virtual int setEventLength(int lane, int event, float length) = 0;
    virtual int moveEvent(int lane, int event, float time) = 0;
    virtual int moveEventTo(int lane, int event, float time, int skip, float row) = 0;
    virtual int deleteEvent(int lane, int event) = 0;
    virtual int addEvent(float ignored, float time, float row) = 0;
    // 0 begin a gesture, 1 put the gesture's copy back, 2 tidy, 3 end the gesture,
    // 4 a new undo step; other codes do nothing.
    virtual void editCommand(int code) = 0;
    virtual void setLoopStart(float position) = 0;
    virtual void setLoopEnd(float position) = 0;
    virtual void previewNoteOn(int row) = 0;
    virtual void previewNoteOff(int row) = 0;
    virtual float playPosition() = 0;
    virtual std::vector<float> loopRange() = 0;
    virtual int keyRangeTop() { return kDefaultKeyRangeTop; }

    enum EditCode { kBeginGesture = 0, kRestoreGesture = 1, kTidy = 2, kEndGesture = 3, kNewUndoStep = 4 };

    // The loop setters' rounding (positions 0..1 of 16 beats to whole beats).
    static float loopStartFromPosition(float position, float loopEnd);
    static float loopEndFromPosition(float position, float loopStart);
};

class AbstractMultiPatternModel {
public:
    virtual int addListener(PatternCallback callback, void* user) = 0;
    virtual void removeListener(PatternCallback callback, void* user) = 0;
    virtual void notifySelectionChanged() = 0;
    virtual void notifyContentChanged() = 0;
    virtual const int* playingPatterns(int* count) = 0;
    virtual int currentPattern() = 0;
    virtual std::string patternName(int index) = 0;
    virtual void selectPattern(int index, int flags) = 0;
    virtual void applyPendingSelection() = 0;
    virtual void copyPattern(int index) = 0;
    virtual void pastePattern(int index) = 0;
    virtual void clearPattern(int index) = 0;
};

class NewUndoableSequencerDataModel {
public:
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

class MacroActionSequencerDataModel {
public:
    virtual std::vector<MacroActionEntry> actionNames() = 0;
    virtual void runAction(int id, float value) = 0;
    virtual void revertToLoaded() = 0;
};

class RandomizableSequencerDataModel {
public:
    static constexpr int kHistorySteps = 30;

    virtual void randomize() = 0;
    virtual void undoRandomize() = 0;
    virtual void redoRandomize() = 0;
    virtual std::vector<RandomizeCategory> randomizeCategories() = 0;
    virtual void setRandomizeCategory(int index, float value) = 0;
    virtual int randomizeHistoryCount(bool redo) = 0;
    // The next randomize takes a new base.
    virtual void resetRandomizeBase() { hasBase_ = false; }

    bool hasRandomizeBase() const { return hasBase_; }

protected:
    bool hasBase_ = false;
};

class EditStateBufferingDataModel {
public:
    virtual ~EditStateBufferingDataModel();
    // Keeps a copy of the editor's blob under key (replacing an earlier one).
    virtual void storeEditState(int key, const void* data, int length) { editStates_.store(key, data, length); }
    // The blob stored under key, or null with length 0.
    const void* editState(int key, int* length) const { return editStates_.find(key, length); }

private:
    EditStateBuffer editStates_;
};

class MidiIOMultiPatternModel {
public:
    virtual bool importMidiEvents(int pattern, const void* data, int length) = 0;
    virtual void setClipboardEvents(const void* records, int byteLength) = 0;
    virtual bool importMidiFile(int pattern, const char* path) = 0;
    virtual void reserved() = 0;
    virtual const void* exportMidiFile(int pattern, int* size) = 0;
    virtual const void* getClipboardEvents(int pattern, int* size) = 0;
};

class BinaryInputMultiPatternModel {
public:
    virtual bool loadPatternBlob(int pattern, const void* blob, int size, const char* name, int keyOffset,
                                 float levelScale) = 0;
};

// The randomize history of a pattern model: a ring of 30 snapshots of one pattern whose
// first entry is the base every randomize starts from.
class RandomizeHistory {
public:
    explicit RandomizeHistory(int patternBytes);
    // Empties the history, stores the base and pushes it as the first snapshot.
    void start(const void* base);
    bool started() const { return ring_ && ring_->started; }
    // The base every randomize starts from (null before start).
    const void* base() const { return started() ? ring_->baseSnapshot : nullptr; }
    void push(const void* pattern);
    // Steps back / forward into out; false (nothing written) without a step that way.
    bool undo(void* out);
    bool redo(void* out);
    int undoCount() const { return started() ? ring_->undoCount : 0; }
    int redoCount() const { return started() ? ring_->redoCount : 0; }

private:
    int bytes_;
    std::unique_ptr<SnapshotUndoRing> ring_;
};

} // namespace N4
} // namespace Zel
