#pragma once
// Fixed first-order low-pass and high-pass sections by the bilinear transform, with their
// coefficient from a frequency: t = (pi / 2) x for x = 2 F / sample rate (x limited below
// to 0.0002 and above to the given bound, and never past 0.999: at the Nyquist frequency
// the pole reaches -1 and above it the section is unstable), k = (cos t - sin t) /
// (cos t + sin t).
//   low-pass:  y = (in + in_prev) (1 - k) / 2 + k y_prev
//   high-pass: y = (in - in_prev) (1 + k) / 2 + k y_prev
#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

struct BilinearOnePole {
    float k = 0.0f;
    float previousInput = 0.0f;
    float state = 0.0f;

    static constexpr float kHighestFraction = 0.999f;

    void setFrequency(float hz, float sampleRate, float upperBound = kHighestFraction)
    {
        float x = 2.0f * hz / sampleRate;
        if (!(x >= 0.0002f)) // NaN lands here too
            x = 0.0002f;
        x = std::min(x, std::min(upperBound, kHighestFraction));
        const float t = 1.5707964f * x;
        const float c = std::cos(t), s = std::sin(t);
        k = (c - s) / (c + s);
    }
    void clear()
    {
        previousInput = 0.0f;
        state = 0.0f;
    }
    float lowpass(float in)
    {
        state = (in + previousInput) * (1.0f - k) * 0.5f + k * state;
        previousInput = in;
        return state;
    }
    float highpass(float in)
    {
        state = (in - previousInput) * (1.0f + k) * 0.5f + k * state;
        previousInput = in;
        return state;
    }
};

} // namespace N4
} // namespace Zel
