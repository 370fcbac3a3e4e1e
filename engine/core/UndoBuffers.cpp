#include "engine/core/UndoBuffers.h"

#include <algorithm>
#include <cstring>

namespace Zel {
namespace N4 {

SnapshotUndoRing::SnapshotUndoRing(int slotCount, int bytes)
    : capacity(std::max(slotCount, 1)), snapshotSize(std::max(bytes, 0))
{
    slots = new std::uint8_t*[static_cast<std::size_t>(capacity)]();
    baseSnapshot = new std::uint8_t[static_cast<std::size_t>(snapshotSize) + 1]();
}

SnapshotUndoRing::~SnapshotUndoRing()
{
    for (int i = 0; i < capacity; ++i)
        delete[] slots[i];
    delete[] slots;
    delete[] baseSnapshot;
}

int SnapshotUndoRing::push(const void* state)
{
    if (!started) {
        current = next = 0;
        undoCount = -1;
        redoCount = 0;
        if (state) {
            started = true;
            std::memcpy(baseSnapshot, state, static_cast<std::size_t>(snapshotSize));
        }
    }
    std::uint8_t*& slot = slots[next];
    if (!slot)
        slot = new std::uint8_t[static_cast<std::size_t>(snapshotSize) + 1]();
    if (state)
        std::memcpy(slot, state, static_cast<std::size_t>(snapshotSize));
    current = next;
    next = (next + 1) % capacity;
    redoCount = 0;
    undoCount = std::min(capacity, undoCount + 1);
    return undoCount;
}

bool SnapshotUndoRing::undo(void* out)
{
    if (!started)
        return false;
    current = (current + capacity - 1) % capacity;
    if (!slots[current])
        return false;
    if (out)
        std::memcpy(out, slots[current], static_cast<std::size_t>(snapshotSize));
    next = (current + 1) % capacity;
    undoCount = std::max(undoCount - 1, 0);
    redoCount = std::min(capacity, redoCount + 1);
    return true;
}

bool SnapshotUndoRing::redo(void* out)
{
    if (!started)
        return false;
    current = (current + 1) % capacity;
    if (!slots[current])
        return false;
    if (out)
        std::memcpy(out, slots[current], static_cast<std::size_t>(snapshotSize));
    next = (current + 1) % capacity;
    redoCount = std::max(redoCount - 1, 0);
    undoCount = std::min(capacity, undoCount + 1);
    return true;
}

EditStateBuffer::~EditStateBuffer()
{
    for (auto& entry : blobs_)
        delete[] entry.second;
}

void EditStateBuffer::store(int key, const void* data, int length)
{
    if (length < 0 || !data)
        length = 0;
    auto it = blobs_.find(key);
    if (it != blobs_.end()) {
        delete[] it->second;
        blobs_.erase(it);
    }
    auto* blob = new std::uint8_t[sizeof(std::int32_t) + static_cast<std::size_t>(length)];
    const std::int32_t n = length;
    std::memcpy(blob, &n, sizeof n);
    if (length > 0)
        std::memcpy(blob + sizeof n, data, static_cast<std::size_t>(length));
    blobs_[key] = blob;
}

const void* EditStateBuffer::find(int key, int* length) const
{
    auto it = blobs_.find(key);
    if (it == blobs_.end()) {
        if (length)
            *length = 0;
        return nullptr;
    }
    std::int32_t n = 0;
    std::memcpy(&n, it->second, sizeof n);
    if (length)
        *length = n;
    return it->second + sizeof n;
}

} // namespace N4
} // namespace Zel
