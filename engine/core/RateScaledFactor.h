#pragma once
// A per-sample decay factor chosen at 44.1 kHz, turned into the factor that gives the
// same time at another sample rate: factor^(44100 / rate). A release that falls 60 dB in
// 15.7 ms at 44.1 kHz then falls 60 dB in 15.7 ms at every rate.
//
//   amplitude *= rateScaledFactor(0.99f, sampleRate);   // per sample

#include <cmath>

namespace Zel {
namespace N4 {

constexpr float kFactorReferenceRate = 44100.0f;

inline float rateScaledFactor(float factorAt44100, float sampleRate)
{
    if (!(sampleRate > 0.0f) || factorAt44100 <= 0.0f)
        return factorAt44100;
    return static_cast<float>(
        std::pow(static_cast<double>(factorAt44100), static_cast<double>(kFactorReferenceRate) / sampleRate));
}

} // namespace N4
} // namespace Zel
