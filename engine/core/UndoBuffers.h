#pragma once
// Two small containers that editing models use to remember state (UI thread only).
//
// SnapshotUndoRing keeps the last `capacity` fixed-size snapshots of a model for undo and
// redo. The first push records the starting state (undo count 0); every later push adds
// one undo step, up to the capacity, overwriting the oldest slot after that. A push
// after an undo overwrites the slot after the restored one and clears the redo count.
//
//   SnapshotUndoRing ring(30, sizeof(Pattern));
//   ring.push(&pattern);                        // after each edit
//   if (ring.undoCount > 0) ring.undo(&pattern); // restores the previous snapshot
//
// EditStateBuffer keeps one opaque blob per integer key (a model's per-edit state).
#include <cstdint>
#include <map>

namespace Zel {
namespace N4 {

class SnapshotUndoRing {
public:
    SnapshotUndoRing(int capacity, int snapshotSize);
    ~SnapshotUndoRing();
    SnapshotUndoRing(const SnapshotUndoRing&) = delete;
    SnapshotUndoRing& operator=(const SnapshotUndoRing&) = delete;

    // Records a new state (snapshotSize bytes); answers the undo count. A null state on
    // the very first push starts the ring without a base snapshot.
    int push(const void* state);
    // Copy the previous / next snapshot into out (snapshotSize bytes). False when the ring
    // has not started or the slot is empty.
    bool undo(void* out);
    bool redo(void* out);

    int capacity = 0;
    int snapshotSize = 0;
    std::uint8_t** slots = nullptr;      // capacity pointers, empty until first used
    std::uint8_t* baseSnapshot = nullptr; // the first state pushed
    int current = 0;
    int next = 0;
    int undoCount = 0;
    int redoCount = 0;
    bool started = false;
};

class EditStateBuffer {
public:
    EditStateBuffer() = default;
    virtual ~EditStateBuffer();
    EditStateBuffer(const EditStateBuffer&) = delete;
    EditStateBuffer& operator=(const EditStateBuffer&) = delete;

    // Replaces the blob stored under key by a copy of length bytes of data (a negative
    // length stores an empty blob).
    virtual void store(int key, const void* data, int length);

    // The blob under key (its bytes and length), or null with length 0.
    const void* find(int key, int* length) const;
    int size() const { return static_cast<int>(blobs_.size()); }

private:
    // An int length followed by that many bytes.
    std::map<int, std::uint8_t*> blobs_;
};

} // namespace N4
} // namespace Zel
