/*
 * Keeps recent triggers in a circular array, oldest at readIndex_, and classifies each new one
 * against the entries of the same key. add is called with offsets inside the current block, and
 * advance then moves all ages on to the next block.
 */
#include "engine/sequencers/NoteOffRing.h"

namespace Zel {
namespace N4 {

int NoteOffRing::add(float offset, int key, int id, float* elapsed)
{
    if (elapsed)
        *elapsed = 100.0f;
    for (int i = 0; i < count_; ++i) {
        Entry& e = entries_[(readIndex_ + i) % kEntries];
        if (e.key != key)
            continue;
        const float since = offset + e.age;
        if (elapsed && since < *elapsed)
            *elapsed = since;
        if (since < minimumTime) {
            e.age = 0.0f;
            if (e.id == id)
                return kDoubleSameId;
            e.id = id;
            return kDoubleOtherId;
        }
    }
    if (count_ == kEntries) {
        // Full (64 triggers within the minimum time): the oldest is forgotten.
        readIndex_ = (readIndex_ + 1) % kEntries;
        --count_;
    }
    // The age counts from the block start, so it begins negative: triggers at 0.01 and 0.03 in one
    // block are 0.02 apart.
    entries_[(readIndex_ + count_) % kEntries] = Entry{key, id, -offset};
    ++count_;
    return kFree;
}

void NoteOffRing::advance(float seconds)
{
    for (int i = 0; i < count_; ++i)
        entries_[(readIndex_ + i) % kEntries].age += seconds;
    while (count_ > 0 && entries_[readIndex_].age >= minimumTime) {
        readIndex_ = (readIndex_ + 1) % kEntries;
        --count_;
    }
}

void NoteOffRing::reset()
{
    readIndex_ = 0;
    count_ = 0;
}

} // namespace N4
} // namespace Zel
