#include "engine/core/AllpassCrossover.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/LatticeFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;

TEST(DelayBuffer, ResizeKeepsTheArrayForTheSameTotalAndAlwaysZeroes)
{
    DelayBuffer b;
    b.resize(100, 2);
    float* first = b.data;
    b.data[5] = 1.0f;
    b.state = 7;
    b.resize(101, 1); // same total
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(b.data[5], 0.0f);
    EXPECT_EQ(b.state, 0);
    EXPECT_EQ(b.lengthA, 100); // lengths are stored only when the array is made anew
    b.resize(50, 2);
    EXPECT_EQ(b.lengthA, 50);
    EXPECT_EQ(b.lengthB, 2);
}

TEST(DelayBuffer, RingReadIsTwiceTheLinearInterpolationAtWidthZero)
{
    std::vector<float> ring{0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f};
    // length 5 ring plus guards; write index 1, distance 1.25 -> between ring[2] and ring[3]
    EXPECT_FLOAT_EQ(readRingInterpolated(1.25f, 0.0f, 1, ring.data(), 5), 2.0f * 2.25f);
    // wrap: index 4 + 3 = 7 > 5 -> 7 - 6 = 1
    EXPECT_FLOAT_EQ(readRingInterpolated(3.0f, 0.0f, 4, ring.data(), 5), 2.0f * 1.0f);
    // width pushes the read across: f + width > 1
    const float r = readRingInterpolated(0.75f, 0.5f, 0, ring.data(), 5);
    EXPECT_FLOAT_EQ(r, 1.5f * 1.f + 0.25f * 0.f + 0.25f * 2.f);
}

TEST(AllpassCrossover, HalfNyquistCoefficientsAndLowBandOfDc)
{
    AllpassCrossover c;
    c.init();
    EXPECT_NEAR(c.b, 0.0, 1e-12);
    EXPECT_NEAR(c.a1A, 0.0, 1e-12);
    EXPECT_NEAR(c.a2A, -0.1489, 1e-12);
    EXPECT_NEAR(c.a2B, -0.6017, 1e-12);
    float y = 0;
    for (int i = 0; i < 2000; ++i)
        y = c.processLowpass(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-3); // DC passes the low band
    c.setFrequency(-1.0);        // clamped, not NaN
    EXPECT_TRUE(std::isfinite(c.b));
}

TEST(LatticeFilter, ZeroCoefficientsPassTheScaledInput)
{
    std::vector<float> k(8, 0.0f);
    float gain = 0.5f;
    LatticeFilter f;
    f.setup(k.data(), 8, &gain, 2);
    EXPECT_FLOAT_EQ(f.processSample(3.0f), 1.5f);
    std::vector<float> block(LatticeFilter::kBlockSize, 2.0f);
    f.processBlock(block.data());
    EXPECT_FLOAT_EQ(block[0], 1.0f);
    EXPECT_FLOAT_EQ(block.back(), 1.0f);
}

TEST(LinearPrediction, ImpulseAutocorrelationGivesZeroCoefficients)
{
    std::vector<float> r(kLpcOrder + 1, 0.0f);
    r[0] = 1.0f;
    std::vector<float> k(kLpcOrder, 9.0f);
    EXPECT_NEAR(computeReflectionCoefficients(k.data(), r.data()), std::sqrt(1.001f), 1e-6);
    for (float v : k)
        EXPECT_EQ(v, 0.0f);
    std::vector<float> zero(kLpcOrder + 1, 0.0f);
    EXPECT_EQ(computeReflectionCoefficients(k.data(), zero.data()), 0.0f);
}

TEST(GaussianRandom, StaysWithinZeroToOne)
{
    for (int i = 0; i < 10000; ++i) {
        float g = gaussianRandom();
        ASSERT_GE(g, 0.0f);
        ASSERT_LE(g, 1.0f);
    }
}
