#pragma once
// The one-pole low-pass coefficient of the engine's effects: a cheap polynomial form of
// 1 - exp(-2 pi e) for e = frequency / sample rate, close to it up to about e = 0.1.
//
//   state += (input - state) * onePoleCoefficient(100.0f / sampleRate);

namespace Zel {
namespace N4 {

inline float onePoleCoefficient(float e)
{
    return ((e * e - e) * 17.7f + 6.2831855f) * e;
}

} // namespace N4
} // namespace Zel
