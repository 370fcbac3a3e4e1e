#pragma once
// RetiredContent: content items that an instrument replaced while the audio thread may
// still read them. The UI thread retires an item with the generation it was current in;
// the audio thread reports the end of every block with the oldest generation its voices
// still play; the idle work releases an item once a block has ended since its retirement
// and no voice of its generation (or older) is left.
//
//   retired.retire(old, generation);      // UI thread, after publishing the new item
//   retired.blockDone(oldestVoiceGen);    // audio thread, end of process
//   retired.releaseDue();                 // UI thread, idle
#include <atomic>
#include <cstdint>
#include <vector>

namespace Zel {
namespace N4 {

class N4ContentItem;

class RetiredContent {
public:
    static constexpr std::int32_t kNoVoice = 0x7FFFFFFF;

    RetiredContent() = default;
    ~RetiredContent() { releaseAll(); }
    RetiredContent(const RetiredContent&) = delete;
    RetiredContent& operator=(const RetiredContent&) = delete;

    void retire(N4ContentItem* item, std::int32_t generation);
    void blockDone(std::int32_t oldestGeneration = kNoVoice);
    void releaseDue();
    void releaseAll();
    int waiting() const { return static_cast<int>(items_.size()); }

private:
    struct Entry {
        N4ContentItem* item;
        std::int32_t generation;
        std::uint32_t blocks;
    };
    std::vector<Entry> items_;
    std::atomic<std::int32_t> oldest_{kNoVoice};
    std::atomic<std::uint32_t> blocks_{0};
};

} // namespace N4
} // namespace Zel
