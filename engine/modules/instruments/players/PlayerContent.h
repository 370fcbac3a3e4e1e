#pragma once
// Content handling the sample players share: the hand-over of replaced samples (a
// sample a voice may still read waits until the audio thread saw no voice on it, then
// idle work gives it to the content cache's release queue), the text answers of their
// data codes and the relocation record {old path, new path}, and the loading of a
// playable sample through the cache.
#include <atomic>
#include <cstdint>
#include <memory>

namespace Zel {
namespace N4 {

class Sample;
class content;
struct NamedText;

class SampleHandOver {
public:
    static constexpr int kSlots = 32;

    // Loading thread: s waits for the audio thread (a full ring goes to the cache's
    // queue at once, or is released without a cache).
    void retire(Sample* s, content* cache);
    // Audio thread: marks every waiting sample for which playing(s) is false.
    template <class Playing> void markUnused(Playing playing)
    {
        for (int i = 0; i < kSlots; ++i) {
            Sample* s = waiting_[i].load(std::memory_order_acquire);
            if (s && !unused_[i].load(std::memory_order_relaxed) && !playing(s))
                unused_[i].store(1, std::memory_order_release);
        }
    }
    // Idle work: hands the marked samples to the cache.
    void collect(content* cache);
    // Destruction: hands every waiting sample on.
    void drain(content* cache);

private:
    std::atomic<Sample*> waiting_[kSlots] = {};
    std::atomic<std::uint8_t> unused_[kSlots] = {};
};

// A zero-terminated text as a data answer: the text and its length with the zero; null
// (length 0) for none.
const void* textAnswer(const char* text, std::int32_t* length);

// The paths of a relocation record (two text pointers; a record of one pointer has no
// new path). False for a record too short or without an old path.
bool readRelocation(const void* data, std::int32_t size, const char** oldPath, const char** newPath);

// The 'N4ls' (the loaded sample's path) and 'N4ms' (the missing path) answers: an entry
// with the sample's description held in holder, length 8; null (length untouched) when
// there is no such path.
const void* listedPathAnswer(std::int32_t code, const Sample* loaded, const char* missingPath, const char* info,
                             std::unique_ptr<NamedText>& holder, std::int32_t* length);

// The key on which a sample plays at its own pitch: its root key, or 60 where it gives
// none a key can hold (0 or above 127). Both players tune by it, less the sample's fine
// tune.
int playerRootKey(const Sample& s);

// Loading thread: path's sample through the cache (share: as a shared item; preview: as
// the preview player's). Null without a cache, for a path the cache cannot load (kept in
// *missingPath unless one is kept already) and for an item that is no playable sample
// (16-bit or float data, frames, at least minChannels channels when minChannels > 0;
// the item is released).
// A playable sample clears *missingPath.
Sample* loadPlayableSample(content* cache, const char* path, bool share, bool preview, int minChannels,
                           char** missingPath);

} // namespace N4
} // namespace Zel
