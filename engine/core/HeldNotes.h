#pragma once
// The engine's set of held keys, the chord recogniser built on it, and a copy of a set
// that another thread reads.
#include <atomic>
#include <cstdint>

#include "engine/core/PublishedWords.h"

namespace Zel {
namespace N4 {

// Ordered list of distinct held keys (oldest first) with a change counter that owners
// compare with a copy to notice changes. Embedded by value in its owner and never
// deleted through this base (it has no virtual destructor).
class HeldNotes {
public:
    HeldNotes() = default;

    // Adds a key that is not yet held.
    virtual void add(int key);
    // Removes a held key; answers the number of keys held afterwards.
    virtual std::int32_t remove(int key);
    // Removes every key.
    virtual void clear();

    bool contains(int key) const;

    std::int32_t changeCounter = 0;
    std::int32_t count = 0;
    std::int8_t keys[128] = {};
};

// A HeldNotes that recognises the chord of the held keys after every change and keeps
// the current chord (or the last one recognised) as root, quality and name ("A-Maj").
// Pitch classes count from A: 0 A, 1 B flat ... 11 A flat.
class CurrentOrLastTriad : public HeldNotes {
public:
    enum Quality : std::int32_t {
        kNone = 0,
        kSingleNote = 1,
        kFifth = 2,
        kMajorThird = 3,
        kMinorThird = 4,
        kMajorTriad = 5,
        kMinorTriad = 6,
        kSuspendedFourth = 7,
        kMinorSeventh = 8,
        kDominantSeventh = 9,
        kMajorSeventh = 10,
    };

    CurrentOrLastTriad() = default;

    void add(int key) override;
    std::int32_t remove(int key) override;
    void clear() override;

    // Copies the current chord's name with its terminating zero into buffer (at least 8
    // bytes) when buffer is not null; answers the name index 0..35.
    std::int32_t triadName(char* buffer) const;
    // Name index of a quality and root: root * 3 + variant (0 Maj, 1 min, 2 sus4).
    std::int32_t nameIndexOf(std::int32_t quality, std::int32_t root) const;
    // The name of a name index ("A-Maj" .. "Ab-sus4"); "" outside 0..35.
    static const char* nameOfIndex(std::int32_t index);

    std::int32_t quality = 0;
    std::int32_t root = 0;
    std::int32_t nameIndex = 0;
    float recency[12] = {};
    bool lastSet[12] = {};

private:
    void update();
};

// The last published state of a HeldNotes (change counter, count, keys) for readers on
// other threads, without a lock (a PublishedWords block).
class PublishedHeldNotes {
public:
    // The writer's thread: publishes held when its change counter has moved.
    void publish(const HeldNotes& held);
    // Any thread: copies the last published state into out; false (out unchanged) when the
    // writer was busy through every try.
    bool read(HeldNotes& out) const;

private:
    static constexpr int kKeyWords = 32; // 128 keys, four to a word
    // change counter, count, then the keys
    PublishedWords<2 + kKeyWords> shown_;
    bool written_ = false;      // the writer's own
    std::int32_t writtenCounter_ = 0;
};

// Reverses the four bytes of each of count consecutive 32-bit words in place.
void byteSwap32(void* words, int count);

} // namespace N4
} // namespace Zel
