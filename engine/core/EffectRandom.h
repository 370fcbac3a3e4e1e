#pragma once
// Uniform random integers 0..32767 for the audio thread: a linear congruential
// generator held by its owner. The process-wide C runtime generator takes a lock in
// common C libraries, which the audio thread must not; each effect keeps one of these.
//
//   EffectRandom r;
//   float u = r.next() * (1.0f / 32767.0f);   // 0..1
#include <cstdint>

namespace Zel {
namespace N4 {

struct EffectRandom {
    static constexpr int kMax = 32767;

    int next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }

    std::uint32_t state = 1;
};

} // namespace N4
} // namespace Zel
