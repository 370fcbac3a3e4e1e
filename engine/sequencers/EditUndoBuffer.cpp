/*
 * Keeps fixed-size snapshots in a ring and steps back and forth through them. record fills a new
 * slot or overwrites the newest one, while undo and redo move only the depth and copy a slot out.
 * They also keep that copy, which the next record puts in the newest slot before it resets the
 * depth and so ends redo.
 */
#include "engine/sequencers/EditUndoBuffer.h"

#include <cstring>

namespace Zel {
namespace N4 {

EditUndoBuffer::EditUndoBuffer(int snapshotSize, WallClock clock)
    : size_(snapshotSize > 0 ? snapshotSize : 0), clock_(clock ? clock : &systemWallClock)
{
    restored_ = new std::uint8_t[static_cast<std::size_t>(size_) + 1]();
}

EditUndoBuffer::~EditUndoBuffer()
{
    for (std::uint8_t*& s : slots_)
        delete[] s;
    delete[] restored_;
}

void EditUndoBuffer::clear()
{
    for (std::uint8_t*& s : slots_) {
        delete[] s;
        s = nullptr;
    }
    restoredPending = false;
    writeIndex = 0;
    stepCount = 0;
    lastGesture = -1;
    lastStepTime = 0.0;
    undoDepth = 0;
}

std::uint8_t* EditUndoBuffer::slot(int i)
{
    if (!slots_[i])
        slots_[i] = new std::uint8_t[static_cast<std::size_t>(size_) + 1]();
    return slots_[i];
}

void EditUndoBuffer::record(const void* state, int gesture, bool opensOwnStep)
{
    if (!state)
        return;
    const std::size_t n = static_cast<std::size_t>(size_);
    if (restoredPending) {
        // The state the owner was brought back to becomes the newest step; the step that
        // was undone is dropped.
        restoredPending = false;
        std::uint8_t* last = slot(newest());
        if (std::memcmp(restored_, last, n) != 0)
            std::memcpy(last, restored_, n);
    }
    undoDepth = 0;
    if (stepCount > 0 && std::memcmp(state, slot(newest()), n) == 0)
        return;
    const double t = clock_();
    // A step recorded at 10.0 s with gesture 4 absorbs gesture 5 at 11.5 s, but not at 12.0 s. A
    // stored time of 0.0, left by opensOwnStep, lifts the wait for the next gesture.
    if (gesture != lastGesture && (t >= lastStepTime + 2.0 || lastStepTime <= 0.0)) {
        lastStepTime = opensOwnStep ? 0.0 : t;
        lastGesture = gesture;
        std::memcpy(slot(writeIndex), state, n);
        writeIndex = (writeIndex + 1) % kCapacity;
        if (stepCount < kCapacity)
            ++stepCount;
    } else {
        std::memcpy(slot(newest()), state, n);
    }
}

bool EditUndoBuffer::undo(void* out)
{
    const int d = undoDepth;
    if (d >= stepCount || !out)
        return false;
    undoDepth = d + 1;
    // With writeIndex 3 and depth 0 this is slot 1, the one before the newest. The second modulo
    // corrects negative values: writeIndex 1 gives -1, hence slot 29.
    const int i = ((writeIndex - d - 2) % kCapacity + kCapacity) % kCapacity;
    std::memcpy(out, slot(i), static_cast<std::size_t>(size_));
    std::memcpy(restored_, slot(i), static_cast<std::size_t>(size_));
    restoredPending = true;
    return true;
}

bool EditUndoBuffer::redo(void* out)
{
    const int d = undoDepth;
    if (d <= 0 || !out)
        return false;
    undoDepth = d - 1;
    const int i = ((writeIndex - d) % kCapacity + kCapacity) % kCapacity;
    std::memcpy(out, slot(i), static_cast<std::size_t>(size_));
    std::memcpy(restored_, slot(i), static_cast<std::size_t>(size_));
    restoredPending = true;
    return true;
}

} // namespace N4
} // namespace Zel
