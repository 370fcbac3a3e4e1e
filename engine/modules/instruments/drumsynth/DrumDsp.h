#pragma once
// The drum synthesizer's small signal blocks: the two oscillator wave tables and their
// lookup, a looping reader of 16-bit noise, a four-stage ladder filter with a decaying
// cutoff envelope, a biquad section with its designer, a fast power approximation, two
// waveshapers and a triangle oscillator. Single precision, one sample at a time, no
// allocation: every block is a plain value type that lives inside a drum voice.
#include <cmath>
#include <cstdint>

namespace Zel {
namespace N4 {

// One cycle of a wave in 10000 entries, indexed by phase (cycles) x 10000.
class DrumWaveTable {
public:
    static constexpr int kSize = 10000;
    // Table A: an inverted sine-like wave (A[2500] = -1, A[7500] = 1); table B: A cubed.
    static const float* tableA();
    static const float* tableB();
    // Builds both tables (the first call computes them; call once off the audio thread).
    static void ensureBuilt();

    static float lookup(const float* table, float phase)
    {
        // Only the phase's fractional part counts, so a phase below 0 (a body driven
        // backwards by deep modulation) still reads inside the table.
        float cycle = phase - std::floor(phase);
        if (!(cycle >= 0.0f && cycle < 1.0f))
            cycle = 0.0f;
        const float index = cycle * static_cast<float>(kSize);
        const int i = static_cast<int>(index);
        const float f = index - static_cast<float>(i);
        const int a = i % kSize;
        const int b = (i + 1) % kSize;
        return (1.0f - f) * table[a] + f * table[b];
    }
    static float lookupA(float phase) { return lookup(tableA(), phase); }
    static float blend(float phase, float b) { return (1.0f - b) * lookup(tableA(), phase) + b * lookup(tableB(), phase); }
};

// Reduces a phase to its fractional part (the per-block phase upkeep of the layers).
inline float wrapPhase(float p);

// Loops one channel of 16-bit noise at a variable speed (100 = one frame per sample).
struct DrumLoopReader {
    float position = 0.0f;
    std::int32_t count = 0;
    const std::int16_t* data = nullptr;
    std::int32_t stride = 1; // values per frame (the reader uses the first of each frame)

    float next(float speed);
};

// Four-pole ladder with a soft input stage, six taps and a cutoff envelope.
struct DrumLadderFilter {
    float logCutoff = 0.0f;
    float resonance = 0.0f;
    float inputGain = 0.3166367f;
    std::int32_t tap = 0;
    bool mono = true;
    float g = 0.0f;
    float k = 0.0f;
    float s[2][7] = {}; // per channel: previous shaped input, y4, y3, y2, y1, band, high
    float envelope = 0.0f;
    float envelopeCoefficient = 0.0f;
    float envelopeDepth = 0.0f;
    float dither = 1e-8f;
    std::int32_t armed = 0;
    float mix = 1.0f;
    float rate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    float logInverseRate = 0.0f;

    void init(float rate, int tap, float frequency, float resonance, float envelopeDecay, float envelopeDepth,
              bool mono, float mix);
    void updateCoefficients();
    void process(float& left, float& right, bool advance);

private:
    float channel(int c, float x);
};

struct DrumBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float w1 = 0.0f, w2 = 0.0f;

    enum Type { kLowPass = 1, kHighPass = 2, kFirstOrderHighPass = 3 };
    void design(int type, float frequency, float q, float period);
    float process(float x)
    {
        const float w = x - a1 * w1 - a2 * w2;
        const float y = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
};

// a^b for a > 0 from the float's bits (pitch envelopes per sample).
float fastPow(float a, float b);

struct DrumShaper {
    // a = x gain; y = a (1 + k (1 - |a|)) / gain with k = -6.6667 amount^2, within -1..1.
    static float shape(float gain, float x, float amount);
};

struct DrumSoftKnee {
    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f;
    float inversePositive = 1.0f, positive = 1.0f, inverseNegative = 1.0f, negative = 1.0f;
    float knee = 0.0f;

    void init(float positiveGain, float negativeGain, float knee);
    float process(float x) const;
};

struct DrumTriangle {
    float phase = 0.0f;
    float increment = 0.0f; // 2 pi x sample period

    // 1 at phase 0, -1 at pi; then the phase moves on by frequency x increment.
    float next(float frequency);
};

inline float wrapPhase(float p)
{
    const float w = p - static_cast<float>(static_cast<std::int64_t>(p));
    return w < 0.0f ? w + 1.0f : w;
}

} // namespace N4
} // namespace Zel
