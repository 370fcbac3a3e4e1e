// The phaser: its table and update interval, its notches against the pole count, the
// sweep rate and bar phase measured from rendered audio, its transparency at Mix 0, and
// its per-instance Rate row.
#include "engine/modules/modulation/Phaser.h"

#include "engine/core/N4ParameterTypes.h"
#include "engine/modules/EffectRenderHarness.h"
#include "effect_rig.h"
#include "modulation_checks.h"
#include "sweep_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using namespace effecttest;
using namespace sweeptest;
using namespace modcheck;

namespace {

constexpr double kRate = 44100.0;

TEST(PhaserTable, RowsTextsAndInterval)
{
    const std::vector<Row> rows = {
        {"Sync", "Sync", 0.0f, "Off"},        {"Rate", "Rate", 0.5f, "1.00"},    {"Depth", "Depth", 0.5f, "50"},
        {"Feedback", "Feedback", 0.5f, "50"}, {"LowCut", "Low Cut", 0.0f, "20.0"}, {"Centre", "Center", 0.5f, "1.00"},
        {"Poles", "Poles", 0.6666667f, "6"},  {"LfoWave", "LFO Wave", 0.0f, "0"}, {"Offset", "Offset", 0.5f, "0"},
        {"Mix", "Mix", 0.5f, "50"},
    };
    effectrig::EffectRig<Phaser> rig;
    Phaser& p = *rig.effect;
    ASSERT_EQ(p.getParameterCount(false), 10);
    ASSERT_EQ(p.getParameterCount(true), 10);
    expectRows(p, rows);
    EXPECT_EQ(p.getParameterInfo(Phaser::kPoles)->flags, 2);
    EXPECT_STREQ(p.getParameterInfo(Phaser::kPoles)->description, "Each pair of poles produces one notch");
    EXPECT_STREQ(p.getParameterInfo(Phaser::kLowCut)->description, "Reduce bass boost caused by feedback");
    EXPECT_STREQ(p.getParameterInfo(Phaser::kCentre)->description, "Centre frequency for Depth control");
    EXPECT_EQ(p.poles(), 6);

    // The update interval follows the sample rate; a rate too low for one whole sample
    // still updates every sample instead of dividing by zero.
    struct Interval { float rate; int n; } intervals[] = {{44100.0f, 16}, {48000.0f, 17}, {96000.0f, 34}, {1000.0f, 1}};
    for (const Interval& iv : intervals) {
        effectrig::EffectRig<Phaser> at(iv.rate, 256);
        EXPECT_EQ(at.effect->interval(), iv.n) << iv.rate;
        const auto out = at.run(effectrig::sine(100.0f, 0.5f, 4096, iv.rate), effectrig::sine(100.0f, 0.5f, 4096, iv.rate));
        for (float v : out.first)
            ASSERT_TRUE(std::isfinite(v)) << iv.rate;
    }
}

TEST(PhaserTable, RateRowIsPerInstance)
{
    effectrig::EffectRig<Phaser> a, b;
    a.effect->setParameter(Phaser::kSync, 1.0f);
    EXPECT_EQ(rowType(a.effect->getParameterInfo(Phaser::kRate)), static_cast<const zqParameterType*>(&kSyncDivisions));
    EXPECT_EQ(rowType(b.effect->getParameterInfo(Phaser::kRate)), static_cast<const zqParameterType*>(&kLfoRate001To10Hz));
    EXPECT_EQ(rowType(Phaser::parameterTable()[Phaser::kRate]), static_cast<const zqParameterType*>(&kLfoRate001To10Hz));
}

// Mix 0 passes the input unchanged, whatever the pole count.
TEST(PhaserRender, MixZeroIsTransparent)
{
    const Stereo in = noise(22050, 11);
    for (const char* poles : {"2", "4", "6", "8"}) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("Phaser", std::string("<Mix>0</Mix><Feedback>1</Feedback><Poles>") + poles + "</Poles>", in, 0.5);
        ASSERT_EQ(out.frames(), in.frames());
        EXPECT_LT(worstDifference(out.left, in.left), 1e-6f) << poles;
        EXPECT_LT(worstDifference(out.right, in.right), 1e-6f) << poles;
    }
}

// With Depth 0 the allpass coefficient stands at 1 - 2 pi f / sr with f = 100 exp(4.605
// Centre); at Mix 0.5 without feedback the output is 0.75 (1 + A^k) (times the blend
// (1 + A^k) / 2 with 2 or 4 poles), so each pair of poles gives one notch where k
// stages turn the phase by an odd multiple of pi.
TEST(PhaserRender, NotchesFollowThePoleCount)
{
    struct Case { const char* poles; int k; float centre; } cases[] = {
        {"2", 2, 0.5f}, {"4", 4, 0.5f}, {"6", 6, 0.5f}, {"8", 8, 0.5f}, {"6", 6, 0.25f}, {"4", 4, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.poles) + " poles, centre " + std::to_string(c.centre));
        const std::size_t at = 2000;
        Stereo in = impulse(16384, at, 1.0f, 1.0f);
        EffectRender r(kRate, 512, 120.0);
        const std::string p = std::string("<Depth>0</Depth><Feedback>0</Feedback><Mix>0.5</Mix><Centre>") +
                              std::to_string(c.centre) + "</Centre><Poles>" + c.poles + "</Poles>";
        const Rendered out = r.run("Phaser", p, in, 16384.0 / kRate);
        ASSERT_EQ(out.frames(), in.frames());
        const double f0 = 100.0 * std::exp(4.605 * c.centre);
        const double coeff = 1.0 - 2.0 * M_PI * f0 / kRate;
        auto predicted = [&](double hz) {
            const std::complex<double> a = std::pow(allpassAt(coeff, 2.0 * M_PI * hz / kRate), c.k);
            std::complex<double> h = 0.75 * (1.0 + a);
            if (c.k <= 4)
                h *= 0.5 * (1.0 + a);
            return h;
        };
        // Measured against predicted over the band, and the notches counted.
        int notches = 0;
        double prev2 = 1e9, prev1 = 1e9;
        int worse = 0;
        for (int g = 0; g <= 1200; ++g) {
            const double hz = 20.0 * std::pow(1000.0, g / 1200.0);
            const double m = std::abs(responseAt(out.left, at, 8192, hz, kRate));
            if (std::fabs(m - std::abs(predicted(hz))) > 0.02)
                ++worse;
            if (g > 1 && prev1 < prev2 && prev1 <= m && prev1 < 0.3)
                ++notches;
            prev2 = prev1;
            prev1 = m;
        }
        EXPECT_EQ(worse, 0);
        EXPECT_EQ(notches, c.k / 2);
    }
}

// The sweep's rate measured from the envelope of a 1 kHz tone (Depth 100 %: the notches
// sweep 100 Hz .. 10 kHz), free and synced.
TEST(PhaserRender, SweepRate)
{
    struct Case { const char* params; double hz; } cases[] = {
        {"<Rate>0.5</Rate>", 1.0},
        {"<Rate>0.75</Rate>", 1.0 + 0.25 * (1.98 + 64.08 * 0.0625)},
        {"<Rate>0.25</Rate>", 1.0 - 0.25 * 1.98},
        {"<Sync>1</Sync><Rate>4</Rate>", 2.0},
        {"<Sync>1</Sync><Rate>2</Rate>", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const double seconds = 6.0;
        Stereo in = sine(static_cast<std::size_t>(seconds * kRate), 1000.0, kRate);
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("Phaser", std::string("<Depth>1</Depth><Feedback>0</Feedback><Mix>0.5</Mix>") + c.params, in, seconds);
        const std::size_t hop = 32;
        const std::vector<double> env = envelope(out.left, hop, 11025);
        const double expected = kRate / hop / c.hz;
        const std::size_t lag = bestLag(env, static_cast<std::size_t>(0.7 * expected), static_cast<std::size_t>(1.4 * expected));
        EXPECT_NEAR(static_cast<double>(lag), expected, 0.015 * expected + 1.0);
    }
}

// Synced to "4" the left phase at each bar start is fmod(1.2, 2) - 1 = 0.2: the sweep is
// symmetric about the moments where the phase is 0 or 1, which fall 0.45 s and 0.2 s
// after each beat at 120 bpm (one phase unit per quarter second).
TEST(PhaserRender, BarPhaseFromTheSweep)
{
    const double seconds = 6.0;
    Stereo in = sine(static_cast<std::size_t>(seconds * kRate), 1000.0, kRate);
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Phaser", "<Depth>1</Depth><Feedback>0</Feedback><Mix>0.5</Mix><Sync>1</Sync><Rate>4</Rate>", in, seconds);
    const std::size_t hop = 21; // 2100 frames per second
    const std::vector<double> env = envelope(out.left, hop);
    const double framesPerBeat = kRate / hop / 2.0; // 1050
    // Score each candidate axis in the beat by the mismatch of the envelope mirrored
    // about it, over the beats after the lock has settled.
    double bestScore = 1e30;
    double bestAxis = 0.0;
    for (int a = 0; a < 1050; ++a) {
        double score = 0.0;
        for (int beat = 6; beat < 10; ++beat) {
            const double axis = beat * framesPerBeat + a;
            for (int tau = 5; tau < 200; tau += 3) {
                const double d = env[static_cast<std::size_t>(axis + tau)] - env[static_cast<std::size_t>(axis - tau)];
                score += d * d;
            }
        }
        if (score < bestScore) {
            bestScore = score;
            bestAxis = a / framesPerBeat * 0.5; // seconds after the beat
        }
    }
    const double toA = std::fabs(bestAxis - 0.2), toB = std::fabs(bestAxis - 0.45);
    EXPECT_LT(std::min(toA, toB), 0.004) << "axis at " << bestAxis << " s after the beat";
}

} // namespace
