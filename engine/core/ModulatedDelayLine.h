#pragma once
// The swept delay line of the engine's choruses and flangers: a mono ring written at a
// decreasing index, with three guard samples behind its end that mirror its first
// three, read at a fractional delay that an LFO moves. The read sums two linear
// readings half a sample apart (gain 2), which smooths the sweep's zipper.
//
//   ModulatedDelayLine line;
//   line.prepare(static_cast<int>(0.05f * sampleRate));   // in prepare
//   float y = line.readDoubled(depth * lfoTriangle(phase) + delay);
//   line.stepBack();
//   line.store(x);
//
// Also here: the triangle and its smoothed (sine-like) form over a phase of 0..2.
#include <algorithm>
#include <cstring>

#include "engine/core/DelayBuffer.h"

namespace Zel {
namespace N4 {

struct ModulatedDelayLine {
    static constexpr int kGuard = 3;

    // Allocates (when the length changes) and clears the ring. Not for the audio thread.
    void prepare(int ringLength)
    {
        length = std::max(ringLength, kGuard + 1);
        buffer.resize(length, kGuard);
        if (!buffer.data)
            length = 0;
        write = 0;
    }
    bool ready() const { return buffer.data != nullptr && length > 0; }
    // The longest delay a read may ask for.
    float longestDelay() const { return static_cast<float>(length - 2); }

    // Two linear readings at delay d and d + 0.5 samples from the newest sample, summed.
    float readDoubled(float d) const
    {
        const float* b = buffer.data;
        const int n = static_cast<int>(d);
        const float u = d - static_cast<float>(n);
        int i = write + n;
        if (i >= length)
            i -= length;
        float y = b[i] + (b[i + 1] - b[i]) * u;
        float u2 = u + 0.5f;
        int i2 = i;
        if (u2 > 1.0f) {
            u2 -= 1.0f;
            i2 = i + 1;
        }
        return y + b[i2] + (b[i2 + 1] - b[i2]) * u2;
    }
    // Moves the write index down by one; at the wrap the guards take the first samples.
    void stepBack()
    {
        if (--write < 0) {
            write = length - 1;
            std::memcpy(buffer.data + length, buffer.data, sizeof(float) * kGuard);
        }
    }
    void store(float x) { buffer.data[write] = x; }

    DelayBuffer buffer;
    int length = 0;
    int write = 0;
};

// Triangle over a phase of 0..2: rises 0 -> 1 over 0..1, falls back over 1..2.
inline float lfoTriangle(float phase) { return phase > 1.0f ? 2.0f - phase : phase; }
// The triangle rounded to a sine-like shape: t^2 (3 - 2t).
inline float lfoRounded(float t) { return t * t * (3.0f - 2.0f * t); }
// A phase of 0..2 after adding an offset: reduced by 2 while above 2.
inline float wrapPhase2(float p)
{
    while (p > 2.0f)
        p -= 2.0f;
    return p;
}

} // namespace N4
} // namespace Zel
