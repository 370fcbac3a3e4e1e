#pragma once
// SampleReader: the playback core of the sample players. It reads one sample's
// interleaved data (32-bit float or 16-bit frames, one or two channels) through four
// read heads in two pairs, resamples by linear interpolation (two sub-samples per output
// frame), crossfades from the current pair (A/B) to the next (C/D) with a polynomial
// gain law, wraps heads at a loop, and returns early when the owner must place the next
// pair. The owning voice decides where the heads go; everything here runs on the audio
// thread and allocates nothing.
//
// PlaybackCurve is a piecewise-linear value curve over source frames (level and pan
// along a sample), read through a PlaybackCurveCursor that keeps its place. Curves are
// replaced off the audio thread; a replaced point array is freed by collect() (idle
// work) only after the audio thread has finished the block that may still read it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zel {
namespace N4 {

struct SampleReader {
    enum Head : int { kA = 0, kB = 1, kC = 2, kD = 3 };

    std::int32_t channels = 1;
    std::int32_t endFrame = 0;
    std::int32_t loopLength = 0;
    std::int32_t head[4] = {0, 0, 0, 0};  // sample indices (frame x channels)
    float frac[4] = {0, 0, 0, 0};
    std::int32_t strideAB = 1;
    std::int32_t strideCD = 1;
    float gain[4] = {1, 0, 1, 0};
    float phase = -0.5f;
    float fadeRate = 0.0f;
    std::uint8_t finished = 0;
    std::uint8_t swapped = 0;
    const float* floatData = nullptr;
    const std::int16_t* int16Data = nullptr;
    float k0 = 0.5f, k1 = 1.5f, k2 = 0.0f, k3 = -2.0f;
    float plainGain = 1.0f;

    // Frames produced (0..frames); outR is written only for two-channel data.
    std::int32_t render(float* outL, float* outR, std::int32_t frames, float increment);
    // A head reached its end: back by the loop, or finished (false) without one.
    bool wrapHead(int which);
    // True unless all four heads are strictly before their pair's end.
    bool isPastEnd(std::int32_t endAB, std::int32_t endCD) const;
    // Makes the next pair current.
    void swapPairs(float step);
    // Sets the four crossfade coefficients from the blend c of the smooth (0) and the
    // equal-power (1) law, times the data-format gain g.
    void setBlend(float c, float g);

    std::int32_t strideOf(int which) const { return which < 2 ? strideAB : strideCD; }
    std::int32_t pairEnd(int which) const { return strideOf(which) > 0 ? (endFrame - 1) * channels : 0; }
    // The data-format gain: 0.5 for float data, 2^-16 for 16-bit data.
    float formatGain() const { return floatData ? 0.5f : 0.000015258789f; }
};

class PlaybackCurve {
public:
    struct Point {
        std::int32_t position; // record 0: the number of records
        float value;
    };

    PlaybackCurve();
    ~PlaybackCurve();
    PlaybackCurve(const PlaybackCurve&) = delete;
    PlaybackCurve& operator=(const PlaybackCurve&) = delete;

    // Installs a point block (8-byte records, either byte order); null or empty installs
    // the default curve. False (curve kept) for a bad length or a count that matches
    // neither byte order. Off the audio thread.
    bool setPoints(const void* bytes, std::int32_t length);
    // Default value 0.5 and the single record {1, 0.5}.
    void reset();
    // Frees the arrays replaced before the audio thread's last finished block (idle).
    void collect();
    // The block clock the audio thread advances after every block (owned by the module).
    void setBlockClock(const std::atomic<std::uint32_t>* clock) { clock_ = clock; }

    const Point* points() const { return current_.load(std::memory_order_acquire); }
    std::int32_t count() const { return points()[0].position; }
    std::int32_t byteLength() const { return count() * 8; }
    // Replaced arrays still waiting for collect().
    std::size_t retiredCount();
    float defaultValue = 0.5f;

private:
    void install(Point* fresh);

    std::atomic<Point*> current_{nullptr};
    const std::atomic<std::uint32_t>* clock_ = nullptr;
    std::mutex retiredLock_; // setPoints and collect only (never the audio thread)
    struct Retired {
        Point* points;
        std::uint32_t stamp;
    };
    std::vector<Retired> retired_;
};

struct PlaybackCurveCursor {
    const PlaybackCurve* curve = nullptr;
    const PlaybackCurve::Point* seen = nullptr;
    std::int32_t index = 0;
    float slope = 0.0f;

    // Index 0 and the first segment's slope.
    void start(const PlaybackCurve* c);
    float valueAt(double position);
};

} // namespace N4
} // namespace Zel
