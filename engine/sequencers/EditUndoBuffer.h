#pragma once
// The whole-pattern undo history of one pattern: up to 30 snapshots of a fixed size.
// Edits of one gesture, and edits that follow a newly opened step within two wall-clock
// seconds, land in one step. Used on the editor's thread only; a slot is allocated the
// first time it is written or read, nothing else allocates after construction.
//
// Owner protocol: before the first edit of a pattern, record(pattern, -2, true) once;
// after every edit, record(pattern, gesture, false) with the owner's gesture counter
// (raised at each new gesture); undo/redo when canUndo/canRedo, then copy out over the
// pattern.
#include <cstdint>

#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

class EditUndoBuffer {
public:
    static constexpr int kCapacity = 30;

    // clock: wall-clock seconds (systemWallClock unless a test injects its own).
    explicit EditUndoBuffer(int snapshotSize, WallClock clock = &systemWallClock);
    ~EditUndoBuffer();
    EditUndoBuffer(const EditUndoBuffer&) = delete;
    EditUndoBuffer& operator=(const EditUndoBuffer&) = delete;

    // Frees every slot and returns to the state after construction.
    void clear();
    // Stores a copy of state (snapshotSize bytes; null ignored).
    void record(const void* state, int gesture, bool opensOwnStep);
    bool canUndo() const { return stepCount >= undoDepth + 2; }
    bool canRedo() const { return undoDepth > 0; }
    bool undo(void* out);
    bool redo(void* out);

    int capacity() const { return kCapacity; }
    int snapshotSize() const { return size_; }
    int steps() const { return stepCount; }
    int depth() const { return undoDepth; }
    int writeSlot() const { return writeIndex; }
    int gesture() const { return lastGesture; }
    double stepTime() const { return lastStepTime; }
    bool pendingRestore() const { return restoredPending; }

private:
    std::uint8_t* slot(int i);
    int newest() const { return (writeIndex + kCapacity - 1) % kCapacity; }

    int size_;
    WallClock clock_;
    std::uint8_t* slots_[kCapacity] = {};
    std::uint8_t* restored_ = nullptr;
    bool restoredPending = false;
    int writeIndex = 0;
    int stepCount = 0;
    int lastGesture = -1;
    double lastStepTime = 0.0;
    int undoDepth = 0;
};

} // namespace N4
} // namespace Zel
