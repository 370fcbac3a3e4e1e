#pragma once
// Zero-filled sample buffer of every delay line and look-ahead, and the fractional
// read of a ring held in such a buffer.
#include <cstdint>

namespace Zel {
namespace N4 {

struct DelayBuffer {
    DelayBuffer() = default;
    ~DelayBuffer();
    DelayBuffer(const DelayBuffer&) = delete;
    DelayBuffer& operator=(const DelayBuffer&) = delete;

    // Holds lengthA + lengthB floats (A: ring length, B: guard samples after it). The
    // array is reallocated only when that total changes; it is always zeroed and the
    // state byte cleared. Called from prepare, never from the audio thread.
    void resize(int lengthA, int lengthB);

    float* data = nullptr;
    int lengthA = 0;
    int lengthB = 0;
    std::uint8_t state = 0; // owner's use
};
static_assert(sizeof(DelayBuffer) == 24, "DelayBuffer record is 24 bytes");

// Reads a ring of `length` samples (plus two guard samples after index length) at a
// fractional distance `position` from `writeIndex`, widened by `width` (0..1). The
// result is twice the interpolated sample, as the callers expect.
inline float readRingInterpolated(float position, float width, int writeIndex, const float* ring, int length)
{
    const int d = static_cast<int>(position);
    int i = writeIndex + d;
    if (i > length)
        i -= length + 1;
    const float f = position - static_cast<float>(d);
    if (f + width > 1.0f)
        return (2.0f - width) * ring[i + 1] + (1.0f - f) * ring[i] + (f + width - 1.0f) * ring[i + 2];
    return 2.0f * ring[i] + 2.0f * (f + width * 0.5f) * (ring[i + 1] - ring[i]);
}

// Windowed-sinc read of such a ring: 16 taps (Kaiser window), a low-pass 0.2 dB down
// at 0.35 of the sample rate and 2 dB at 0.4, the same for every fraction (within
// -68 dB up to 0.4), so a moving read adds no sidebands. Position 0 answers the sample written kLatency samples
// ago, so reads need no samples not yet written; the ring needs kTaps - 1 guard
// samples after index length, kept by copyRingGuards whenever the write index wraps.
struct RingSincRead {
    static constexpr int kTaps = 16;
    static constexpr int kLatency = kTaps / 2 - 1;

    // Places the read position (samples behind writeIndex, from 0) in a ring of
    // length + 1 samples; the taps then serve any channel's ring of that layout.
    void place(double position, int writeIndex, int length);
    float read(const float* ring) const
    {
        const float* x = ring + start;
        float sum = 0.0f;
        for (int k = 0; k < kTaps; ++k)
            sum += x[k] * taps[k];
        return sum;
    }

    int start = 0;
    float taps[kTaps] = {};
};

// Copies the first guard samples of a ring of length + 1 samples past its end.
void copyRingGuards(float* ring, int length, int guards);

} // namespace N4
} // namespace Zel
