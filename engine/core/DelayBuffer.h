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
float readRingInterpolated(float position, float width, int writeIndex, const float* ring,
                           int length);

} // namespace N4
} // namespace Zel
