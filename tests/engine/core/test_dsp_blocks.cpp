#include "engine/core/AllpassCrossover.h"
#include "engine/core/DelayBuffer.h"
#include "engine/core/EllipticLowpass.h"
#include "engine/core/LevelBound.h"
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

// A sine (on the left) and a cosine (on the right) written into a pair of rings one
// sample at a time and read back at fractional positions come out as the sine and the
// cosine at that earlier time (the read's latency added).
TEST(DelayBuffer, SincReadAnswersTheSignalBetweenSamples)
{
    const int length = 64;
    DelayBuffer left, right;
    left.resize(length + 1, RingSincRead::kTaps - 1);
    right.resize(length + 1, RingSincRead::kTaps - 1);
    const double w = 2.0 * M_PI * 0.1; // a tenth of the sample rate
    int write = 0;
    double worst = 0.0;
    for (int n = 0; n < 400; ++n) {
        if (--write < 0) {
            write = length;
            copyRingGuards(left.data, length, RingSincRead::kTaps - 1);
            copyRingGuards(right.data, length, RingSincRead::kTaps - 1);
        }
        left.data[write] = static_cast<float>(std::sin(w * n));
        right.data[write] = static_cast<float>(std::cos(w * n));
        if (n < 100)
            continue;
        for (double position : {0.0, 0.25, 3.5, 17.875, 40.0}) {
            float l = 0.0f, r = 0.0f;
            RingSincRead::readStereo(left.data, right.data, position, write, length, l, r);
            const double t = n - position - RingSincRead::kLatency;
            worst = std::max(worst, std::fabs(l - std::sin(w * t)));
            worst = std::max(worst, std::fabs(r - std::cos(w * t)));
        }
    }
    EXPECT_LT(worst, 2e-3);
}

// The elliptic low-pass: flat in its pass band, at least 72 dB down from its stop edge
// to Nyquist, wherever the edge is placed.
TEST(EllipticLowpass, PassBandFlatAndStopBandHeldDown)
{
    auto gainAt = [](double edge, double fraction) {
        EllipticLowpass lp;
        lp.setStopEdge(edge);
        double peak = 0.0;
        for (int n = 0; n < 20000; ++n) {
            const float y = lp.process(static_cast<float>(std::sin(2.0 * M_PI * fraction * n)));
            if (n > 10000)
                peak = std::max(peak, std::fabs(static_cast<double>(y)));
        }
        return 20.0 * std::log10(peak + 1e-12);
    };
    for (double edge : {0.05, 0.25, 0.45}) {
        for (double f : {0.1, 0.5, 0.8})
            EXPECT_NEAR(gainAt(edge, f * edge / EllipticLowpass::kTransition), 0.0, 0.15) << edge << " " << f;
        for (double f : {1.0, 1.05, 1.5, 2.0})
            if (f * edge < 0.5)
                EXPECT_LT(gainAt(edge, f * edge), -71.0) << edge << " " << f;
    }
}

// The shared level bound: unchanged up to its knee (+12 dBFS, or +18 dBFS), smooth and
// rising above, never past +23.5 dBFS, the same for both signs.
TEST(LevelBound, PassesOrdinaryLevelsAndStaysUnderItsCeiling)
{
    for (float x : {0.0f, 0.5f, -1.0f, 3.99f, -4.0f})
        EXPECT_EQ(boundLevel(x), x);
    float last = boundLevel(4.0f);
    for (float x = 4.01f; x < 30.0f; x *= 1.2f) {
        const float y = boundLevel(x);
        EXPECT_GT(y, last) << x;
        EXPECT_LT(y, kLevelBoundCeiling) << x;
        EXPECT_EQ(boundLevel(-x), -y);
        last = y;
    }
    EXPECT_LE(boundLevel(1e9f), kLevelBoundCeiling);
    EXPECT_NEAR(boundLevel(4.001f) - 4.0f, 0.001f, 1e-5f); // slope 1 at the knee
    // From the high knee (+18 dBFS): unchanged below it, under the same ceiling above.
    for (float x : {-7.99f, 5.0f, 8.0f})
        EXPECT_EQ(boundLevel(x, kLevelBoundHighKnee), x);
    EXPECT_NEAR(boundLevel(8.001f, kLevelBoundHighKnee) - 8.0f, 0.001f, 1e-5f);
    EXPECT_LE(boundLevel(-1e9f, kLevelBoundHighKnee), 0.0f);
    EXPECT_GE(boundLevel(-1e9f, kLevelBoundHighKnee), -kLevelBoundCeiling);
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
