#pragma once
// Zero-filled sample buffer of every delay line and look-ahead, and the fractional
// read of a ring held in such a buffer.
#include <cstdint>

#include "engine/core/FourLanes.h"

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

// Counts what the delay buffers resized on this thread take and give back while it is
// alive (meters nest; the innermost counts): the patch weighs the parts it builds so.
class DelayBufferMeter {
public:
    DelayBufferMeter();
    ~DelayBufferMeter();
    DelayBufferMeter(const DelayBufferMeter&) = delete;
    DelayBufferMeter& operator=(const DelayBufferMeter&) = delete;

    // Bytes taken less bytes given back since the meter was made.
    long long bytes() const { return bytes_; }

private:
    friend struct DelayBuffer;
    DelayBufferMeter* outer_;
    long long bytes_ = 0;
};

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

// Windowed-sinc read of a stereo pair of rings: 16 taps (Kaiser window), a low-pass
// 0.2 dB down at 0.35 of the sample rate and 2 dB at 0.4, the same for every fraction
// (within -68 dB up to 0.4), so a moving read adds no sidebands. Position 0 answers the
// sample written kLatency samples ago, so reads need no samples not yet written; each
// ring holds length + 1 samples and kTaps - 1 guard samples after them, kept by
// copyRingGuards whenever the write index wraps. The taps are found once for both
// channels, and each channel is read four taps at a time.
struct RingSincRead {
    static constexpr int kTaps = 16;
    static constexpr int kLatency = kTaps / 2 - 1;
    static constexpr int kPhases = 128;

    // One polyphase row of the windowed sinc, for the fraction j / kPhases, and its
    // difference to the next row: a read blends the two rows around its fraction.
    struct Row {
        alignas(16) float taps[kTaps];
        alignas(16) float toNext[kTaps];
    };
    static const Row* const rows; // kPhases rows, built when the library loads

    // The samples at `position` (samples behind writeIndex, from 0) of two rings of
    // length + 1 samples.
    static void readStereo(const float* ringL, const float* ringR, double position, int writeIndex, int length,
                           float& left, float& right)
    {
        const double q = (position > 0.0 ? position : 0.0) + kLatency;
        const int whole = static_cast<int>(q);
        const float phase = static_cast<float>(q - whole) * kPhases;
        int row = static_cast<int>(phase);
        row = row < kPhases ? row : kPhases - 1;
        const FourLanes blend = laneBroadcast(phase - static_cast<float>(row));
        int start = writeIndex + whole - kLatency;
        if (start > length)
            start -= length + 1;
        const Row& r = rows[row];
        const float* xl = ringL + start;
        const float* xr = ringR + start;
        FourLanes pl[kTaps / 4], pr[kTaps / 4];
        for (int k = 0; k < kTaps; k += 4) {
            const FourLanes t = laneLoad(r.taps + k) + laneLoad(r.toNext + k) * blend;
            pl[k / 4] = laneLoad(xl + k) * t;
            pr[k / 4] = laneLoad(xr + k) * t;
        }
        // Summed as trees, and the two channels' four lanes folded together.
        const FourLanes sl = (pl[0] + pl[1]) + (pl[2] + pl[3]);
        const FourLanes sr = (pr[0] + pr[1]) + (pr[2] + pr[3]);
        const FourLanes u = __builtin_shuffle(sl, sr, FourMasks{0, 4, 1, 5}) + __builtin_shuffle(sl, sr, FourMasks{2, 6, 3, 7});
        const FourLanes v = u + __builtin_shuffle(u, FourMasks{2, 3, 0, 1});
        left = v[0];
        right = v[1];
    }
};

// Copies the first guard samples of a ring of length + 1 samples past its end.
void copyRingGuards(float* ring, int length, int guards);

} // namespace N4
} // namespace Zel
