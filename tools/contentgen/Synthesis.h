#pragma once
// Small offline signal helpers for generated content: seeded noise, filter sections
// (the drum synthesizer's biquad designs), band-limited periodic waves and level
// housekeeping. Everything is deterministic: the same calls give the same samples.
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/EffectRandom.h"
#include "engine/modules/instruments/drumsynth/DrumDsp.h"

namespace contentgen {

constexpr double kTwoPi = 6.283185307179586;

// Uniform noise in -1..1 from a seeded generator.
class Noise {
public:
    explicit Noise(std::uint32_t seed) { random_.state = seed; }
    float next()
    {
        const int hi = random_.next();
        const int lo = random_.next();
        return static_cast<float>((hi * 32768 + lo) / 536870912.0 - 1.0);
    }

private:
    Zel::N4::EffectRandom random_;
};

// One filter section: second-order low- or high-pass, or a first-order high-pass.
class Section {
public:
    static Section lowPass(double frequency, double q, int rate);
    static Section highPass(double frequency, double q, int rate);
    static Section dcBlock(double frequency, int rate);
    float run(float x) { return biquad_.process(x); }

private:
    Zel::N4::DrumBiquad biquad_;
};

// Runs the sections in order over a mono signal.
void filter(std::vector<float>& mono, std::vector<Section> sections);

// Sum of sines n = 1..count with amplitude weight(n) at phase n x phase (cycles).
template <class Weight> double harmonics(double phase, int count, Weight weight)
{
    double sum = 0.0;
    for (int n = 1; n <= count; ++n)
        sum += weight(n) * std::sin(kTwoPi * n * phase);
    return sum;
}

// The two channels interleaved.
std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right);
// Subtracts each channel's mean (for loops: the loop stays seamless).
void removeMean(std::vector<float>& interleaved, int channels);
// Scales so that the largest magnitude is peak (nothing for silence).
void scaleToPeak(std::vector<float>& samples, float peak);
// Multiplies the last frames by a falling half cosine.
void fadeOut(std::vector<float>& interleaved, int channels, int frames);

} // namespace contentgen
