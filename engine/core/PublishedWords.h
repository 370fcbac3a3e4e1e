#pragma once
// A block of N 32-bit words that one thread writes and any thread reads, without a lock:
// the writer brackets its stores with a sequence number that is odd while it writes,
// and a reader copies the words and retries when the number moved meanwhile. Each word
// is an atomic of its own, so a reader that raced a write only ever throws a copy away.
//
//   PublishedWords<16> shown;
//   shown.publish(words);            // the one writing thread
//   std::uint32_t copy[16];
//   if (shown.read(copy)) ...        // any thread; false when the writer stayed busy
//
// Floats and other 4-byte values go through as their bits (publishFloats, readFloats).
#include <atomic>
#include <cstdint>
#include <cstring>

namespace Zel {
namespace N4 {

template <int N>
class PublishedWords {
public:
    static constexpr int kWords = N;

    // The writing thread only (one writer).
    void publish(const std::uint32_t* words)
    {
        const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int i = 0; i < N; ++i)
            words_[i].store(words[i], std::memory_order_relaxed);
        sequence_.store(sequence + 2, std::memory_order_release);
    }

    // Any thread: copies the last published words into out; false (out unchanged) when
    // the writer was busy through every try.
    bool read(std::uint32_t* out) const
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            std::uint32_t copy[N];
            for (int i = 0; i < N; ++i)
                copy[i] = words_[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) != before)
                continue;
            std::memcpy(out, copy, sizeof copy);
            return true;
        }
        return false;
    }

    void publishFloats(const float* values)
    {
        std::uint32_t words[N];
        std::memcpy(words, values, sizeof words);
        publish(words);
    }
    bool readFloats(float* out) const
    {
        std::uint32_t words[N];
        if (!read(words))
            return false;
        std::memcpy(out, words, sizeof words);
        return true;
    }

private:
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint32_t> words_[N] = {};
};

} // namespace N4
} // namespace Zel
