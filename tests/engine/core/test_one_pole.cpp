#include "engine/core/OnePole.h"

#include <gtest/gtest.h>

#include <cmath>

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
