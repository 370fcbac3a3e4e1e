#include "engine/core/BilinearOnePole.h"
#include "engine/core/OnePole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace Zel::N4;

// The polynomial stays within a few percent of the exact one-pole coefficient over the
// range the effects use, and is exact at 0.
TEST(OnePole, CoefficientFollowsTheExponentialForm)
{
    const float fractions[] = {0.0f, 20.0f / 48000.0f, 100.0f / 44100.0f, 1000.0f / 44100.0f, 2500.0f / 44100.0f,
                               0.1f};
    for (float e : fractions) {
        const float exact = 1.0f - std::exp(-6.2831855f * e);
        EXPECT_NEAR(onePoleCoefficient(e), exact, 0.03f * exact + 1e-9f) << e;
    }
    EXPECT_EQ(onePoleCoefficient(0.0f), 0.0f);
}

// A frequency at or above the Nyquist frequency (or not a number) designs a section just
// below it: full-scale noise through either section stays finite and bounded.
TEST(BilinearOnePole, FrequenciesAtAndAboveNyquistStayStable)
{
    const float rate = 8000.0f;
    for (float hz : {3999.0f, 4000.0f, 5000.0f, 6000.0f, 7000.0f, 12000.0f, 1e6f, std::nanf("")})
        for (bool low : {true, false}) {
            BilinearOnePole f;
            f.setFrequency(hz, rate);
            std::uint32_t seed = 1;
            float peak = 0.0f;
            for (int i = 0; i < 20000; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                const float y = low ? f.lowpass(x) : f.highpass(x);
                peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : INFINITY;
            }
            EXPECT_LT(peak, 4.0f) << hz << (low ? " low-pass" : " high-pass");
        }
}
