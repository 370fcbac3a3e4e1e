#pragma once
// The one-pole low-pass coefficient of the engine's effects: a cheap polynomial form of
// 1 - exp(-2 pi e) for e = frequency / sample rate, close to it up to about e = 0.1.
// e is limited to 0.49 (just below the Nyquist frequency): above it the polynomial
// climbs past 2 and the filter would be unstable, as a high cut-off at a low sample
// rate would ask.
//
//   state += (input - state) * onePoleCoefficient(100.0f / sampleRate);

namespace Zel {
namespace N4 {

constexpr float kOnePoleHighestFraction = 0.49f;

inline float onePoleCoefficient(float e)
{
    if (e > kOnePoleHighestFraction)
        e = kOnePoleHighestFraction;
    return ((e * e - e) * 17.7f + 6.2831855f) * e;
}

} // namespace N4
} // namespace Zel
