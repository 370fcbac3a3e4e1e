#include "engine/core/SmoothBiquad.h"
#include "engine/core/SmoothGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace Zel::N4;

namespace {
constexpr double kPi = 3.14159265358979323846;

// |H| at w of coefficients in the section's sign convention.
double magnitude(const double c[5], double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return std::abs(c[0] + c[1] * z1 + c[2] * z2) / std::abs(1.0 - c[3] * z1 - c[4] * z2);
}

// Steady-state gain of a sine through the section (ignores the first half).
double measuredGain(SmoothBiquad& f, double fraction, int n = 16384)
{
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i)
        l[i] = r[i] = float(std::sin(kPi * fraction * i));
    f.process(l.data(), r.data(), n);
    double sum = 0;
    for (int i = n / 2; i < n; ++i)
        sum += double(l[i]) * l[i];
    return std::sqrt(2.0 * sum / (n - n / 2));
}

struct DesignCase {
    int type;
    double fraction, width, gainDb;
    double expectDc, expectNyquist; // magnitudes near 0 and at Nyquist
};
} // namespace

TEST(SmoothBiquad, DesignsMatchTheirTextbookResponses)
{
    // Shelves reach their gain at the far end; cuts pass one end and block the other.
    const DesignCase cases[] = {
        {SmoothBiquad::OnePoleLowpass, 0.1, 1, 0, 1.0, 0.0},
        {SmoothBiquad::OnePoleHighpass, 0.1, 1, 0, 0.0, 1.0},
        {SmoothBiquad::TwoPoleLowpass, 0.2, 1.414, 0, 1.0, 0.0},
        {SmoothBiquad::TwoPoleHighpass, 0.2, 1.414, 0, 0.0, 1.0},
        {SmoothBiquad::LowShelf, 0.05, 1, 12, std::pow(10.0, 12 / 20.0), 1.0},
        {SmoothBiquad::HighShelf, 0.3, 1, -6, 1.0, std::pow(10.0, -6 / 20.0)},
        {SmoothBiquad::Peak, 0.2, 1, 9, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        double k[5];
        EXPECT_TRUE(SmoothBiquad::coefficients(c.fraction, c.width, c.gainDb, c.type, true, k));
        EXPECT_NEAR(magnitude(k, 1e-6), c.expectDc, 1e-4) << c.type;
        EXPECT_NEAR(magnitude(k, kPi), c.expectNyquist, 1e-4) << c.type;
    }
    // Two-pole low-pass against the usual form with Q = 1 / width: -3 dB corner at Q 0.707.
    double k[5];
    SmoothBiquad::coefficients(0.25, 1.41421356, 0, SmoothBiquad::TwoPoleLowpass, true, k);
    EXPECT_NEAR(20 * std::log10(magnitude(k, kPi * 0.25)), -3.0103, 1e-3);
    // Peak: full gain at the centre.
    SmoothBiquad::coefficients(0.1, 0.5, 6, SmoothBiquad::Peak, true, k);
    EXPECT_NEAR(20 * std::log10(magnitude(k, kPi * 0.1)), 6.0, 1e-3);
    SmoothBiquad::coefficients(0.1, 0.5, -6, SmoothBiquad::Peak, true, k);
    EXPECT_NEAR(20 * std::log10(magnitude(k, kPi * 0.1)), -6.0, 1e-3);
}

TEST(SmoothBiquad, OffFormsKeepThePolesAndPass)
{
    SmoothBiquad f;
    f.init(48000);
    f.designedOnce = false; // apply at once
    f.design(0.2f, 1.0f, 0.05f, SmoothBiquad::Peak, true);
    EXPECT_FALSE(f.targetActive);
    EXPECT_EQ(f.gainDb, 0.0f);
    EXPECT_FLOAT_EQ(f.current[SmoothBiquad::B0], 1.0f);
    EXPECT_FLOAT_EQ(f.current[SmoothBiquad::B1], -f.current[SmoothBiquad::A1]);
    EXPECT_FLOAT_EQ(f.current[SmoothBiquad::B2], -f.current[SmoothBiquad::A2]);
    EXPECT_NE(f.current[SmoothBiquad::A1], 0.0f);
    f.design(0.2f, 1.0f, 0.0f, SmoothBiquad::TwoPoleLowpass, false); // disabled low-pass
    EXPECT_FALSE(f.active);
    std::vector<float> l{0.3f, -1.0f, 0.5f}, r = l;
    f.process(l.data(), r.data(), 3);
    EXPECT_EQ(l, r);
    EXPECT_EQ(l[1], -1.0f);
    // Arguments are limited.
    f.design(0.0f, 10.0f, 60.0f, SmoothBiquad::Peak, true);
    EXPECT_FLOAT_EQ(f.fraction, 0.0001f);
    EXPECT_FLOAT_EQ(f.width, 5.0f);
    EXPECT_FLOAT_EQ(f.gainDb, 48.0f);
}

TEST(SmoothBiquad, RenderedSinesMatchTheMagnitudeResponseAtEveryRate)
{
    struct Row {
        int type;
        float fraction, width, gainDb;
        float probe;
    } rows[] = {
        {SmoothBiquad::Peak, 0.05f, 0.7f, 12, 0.05f},    {SmoothBiquad::Peak, 0.05f, 0.7f, -12, 0.07f},
        {SmoothBiquad::LowShelf, 0.02f, 1, 9, 0.01f},    {SmoothBiquad::HighShelf, 0.2f, 1, -9, 0.3f},
        {SmoothBiquad::TwoPoleHighpass, 0.05f, 1.414f, 0, 0.03f},
        {SmoothBiquad::OnePoleLowpass, 0.05f, 1, 0, 0.1f},
    };
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (const auto& row : rows) {
            SmoothBiquad f;
            f.init(rate); // the display evaluates the filter as it runs, at every rate
            f.designedOnce = false;
            f.design(row.fraction, row.width, row.gainDb, row.type, true);
            float m = 0;
            f.magnitudeResponse(&row.probe, &m, 0);
            EXPECT_NEAR(20 * std::log10(measuredGain(f, row.probe)), 20 * std::log10(m), 0.02) << row.type << " " << rate;
        }
    }
}

TEST(SmoothBiquad, DisplayOfAnUnknownTypeIsZero)
{
    SmoothBiquad f;
    f.init(48000);
    const float g[3] = {0.1f, 0.2f, 0.4f};
    float m[3];
    f.design(0.2f, 1.0f, 0.0f, 9, true); // unknown type: every point 0
    EXPECT_TRUE(f.magnitudeResponse(g, m, 2));
    EXPECT_EQ(m[0], 0.0f);
    EXPECT_EQ(m[2], 0.0f);
}

TEST(SmoothBiquad, NewDesignGlidesInFromTheSecondBlockAndWaitsForARunningGlide)
{
    SmoothBiquad f;
    f.init(48000);
    EXPECT_FLOAT_EQ(f.rampRate, 89.37601f / 48000.0f);
    f.design(0.1f, 1.0f, 12.0f, SmoothBiquad::Peak, true);
    EXPECT_FALSE(f.active); // still the pass-through
    EXPECT_EQ(f.designCount, 1);
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    f.process(l.data(), r.data(), 64);
    EXPECT_EQ(l[63], 1.0f); // the first block runs on the old design and arms the glide
    EXPECT_TRUE(f.gliding);
    EXPECT_EQ(f.processedCount, 1);
    // The ramp falls from 1 toward -0.2 and is caught at 0 after about ln 6 / rate samples.
    const int expected = int(std::log(6.0) / -std::log(1.0 - 89.37601 / 48000.0));
    int n = 0;
    f.design(0.3f, 1.0f, -6.0f, SmoothBiquad::Peak, true); // arrives during the glide
    std::vector<float> one(1, 0.0f), two(1, 0.0f);
    while (f.gliding && n < 10000) {
        f.process(one.data(), two.data(), 1);
        ++n;
    }
    EXPECT_NEAR(n, expected, 2);
    EXPECT_TRUE(f.active);
    EXPECT_NEAR(f.current[SmoothBiquad::B0], f.start[SmoothBiquad::B0], 0);
    EXPECT_EQ(f.processedCount, 1); // the second design is still waiting
    f.process(one.data(), two.data(), 1);
    EXPECT_TRUE(f.gliding);
    EXPECT_EQ(f.processedCount, 2);
    f.hold = true; // a held section arms nothing
    f.design(0.3f, 1.0f, -3.0f, SmoothBiquad::Peak, true);
    f.hold = true;
    for (int i = 0; i < 2000; ++i)
        f.process(one.data(), two.data(), 1);
    EXPECT_FALSE(f.gliding);
    EXPECT_EQ(f.processedCount, 2);
}

TEST(SmoothBiquad, SurroundChannelsFilterAloneAndTinyStatesAreFlushed)
{
    SmoothBiquad f;
    f.init(48000);
    f.designedOnce = false;
    f.design(0.1f, 1.414f, 0, SmoothBiquad::TwoPoleLowpass, true);
    std::vector<std::vector<float>> ch(5, std::vector<float>(32, 0.0f));
    ch[2][0] = 1.0f;
    float* b[5] = {ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data()};
    f.processSurround(b, 32);
    EXPECT_EQ(ch[0][5], 0.0f);
    EXPECT_NE(ch[2][5], 0.0f);
    f.state[1][0] = 1e-16;
    f.state[1][1] = -1e-16;
    f.state[0][0] = 1e-16;
    std::vector<float> z(4, 0.0f);
    f.process(z.data(), z.data() + 2, 2);
    EXPECT_EQ(f.state[0][0], 0.0);
    EXPECT_EQ(f.state[1][0], 0.0);
    EXPECT_EQ(f.state[1][1], 0.0);
}

TEST(SmoothGain, SmallGainsCopyAndNewGainsGlide)
{
    SmoothGain g;
    EXPECT_FLOAT_EQ(g.rampRate, 0.002026667f);
    g.init(16000); // rates below 32 kHz take the 32 kHz ramp
    EXPECT_FLOAT_EQ(g.rampRate, 89.37601f / 32000.0f);
    g.init(48000);
    EXPECT_FALSE(g.active);
    g.setGainDb(-0.05f);
    EXPECT_FALSE(g.targetActive);
    EXPECT_EQ(g.gainDb, 0.0f);
    std::vector<float> in{0.25f, -0.5f}, outL(2), outR(2);
    g.process(in.data(), in.data(), outL.data(), outR.data(), 2);
    EXPECT_EQ(outL, in);
    for (int i = 0; i < 600; ++i) // the unity glide of that setting runs out
        g.process(in.data(), in.data(), outL.data(), outR.data(), 2);
    EXPECT_TRUE(g.idle());
    g.setGainDb(-6.0f);
    g.process(in.data(), in.data(), outL.data(), outR.data(), 2); // old gain, arms the glide
    EXPECT_EQ(outL, in);
    EXPECT_TRUE(g.gliding);
    std::vector<float> ones(4096, 1.0f), l(4096), r(4096);
    g.process(ones.data(), ones.data(), l.data(), r.data(), 4096);
    EXPECT_LT(l[0], 1.0f);
    EXPECT_GT(l[0], 0.99f);
    EXPECT_FLOAT_EQ(l[4095], std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_FALSE(g.gliding);
    EXPECT_TRUE(g.active);
    g.setGainDb(100.0f);
    EXPECT_FLOAT_EQ(g.targetGain, std::pow(10.0f, 48.0f / 20.0f));
    // Five channels, in place.
    std::vector<std::vector<float>> ch(5, std::vector<float>(8, 1.0f));
    float* b[5] = {ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data()};
    g.processSurround(b, b, 8);
    EXPECT_FLOAT_EQ(ch[4][7], std::pow(10.0f, -6.0f / 20.0f));
}
