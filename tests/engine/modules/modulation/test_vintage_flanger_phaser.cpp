// The vintage flanger and the vintage phaser: their tables and mappings, the standing
// response of each phaser voicing, the sweeps measured from rendered audio, the
// quiet-mode feedback limit, and their transparency at Mix 0.
#include "engine/modules/modulation/VintageFlanger.h"
#include "engine/modules/modulation/VintagePhaser.h"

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

using namespace Zel::N4;
using namespace effecttest;
using namespace sweeptest;
using namespace modcheck;

namespace {

constexpr double kRate = 44100.0;

TEST(VintageFlangerTable, RowsAndMappings)
{
    effectrig::EffectRig<VintageFlanger> rig;
    VintageFlanger& f = *rig.effect;
    EXPECT_EQ(f.getParameterCount(false), 5);
    EXPECT_EQ(f.getParameterCount(true), 5);
    expectRows(f, {{"Rate", "Rate", 0.5f, "0.40"}, {"Depth", "Depth", 0.5f, "50"}, {"Feedback", "Feedback", 0.5f, "50"},
                   {"Headroom", "Headroom", 0.5f, "-10.0"}, {"Mix", "Mix", 0.5f, "50"}});
    const float ms = 44.1f;
    struct Depth { float x, minimum, range; } depths[] = {{0.0f, 0.8f * ms, 0.1f * ms}, {1.0f, 0.1f * ms, 13.5f * ms}};
    for (const Depth& d : depths) {
        f.setParameter(VintageFlanger::kDepth, d.x);
        EXPECT_NEAR(f.minimumDelay(), d.minimum, 1e-3f);
        EXPECT_NEAR(f.range(), d.range, 1e-3f);
    }
    struct Feedback { float x, feedback, gain; } feedbacks[] = {
        {0.0f, 0.0f, 1.0f}, {0.5f, 0.55f, 1.0f}, {0.91f, 1.001f, 1.0f - 3.125f * 0.31f * 0.31f}, {1.0f, 1.135f, 0.5f}};
    for (const Feedback& fb : feedbacks) {
        f.setParameter(VintageFlanger::kFeedback, fb.x);
        EXPECT_NEAR(f.feedback(), fb.feedback, 1e-5f);
        EXPECT_NEAR(f.inputGainTarget(), fb.gain, 1e-5f);
    }
    struct Headroom { float x, threshold; } heads[] = {{0.0f, -0.01576f}, {1.0f, -0.19205f}};
    for (const Headroom& h : heads) {
        f.setParameter(VintageFlanger::kHeadroom, h.x);
        EXPECT_NEAR(f.threshold(), h.threshold, 1e-4f);
    }
    // Quiet mode lowers a feedback above 0.85 and leaves a lower one.
    f.setParameter(VintageFlanger::kFeedback, 1.0f);
    EXPECT_TRUE(f.setData(VintageFlanger::kQuietCode, nullptr, 0));
    EXPECT_FLOAT_EQ(f.feedback(), 0.85f);
    f.setParameter(VintageFlanger::kFeedback, 0.5f);
    EXPECT_TRUE(f.setData(VintageFlanger::kQuietCode, nullptr, 0));
    EXPECT_FLOAT_EQ(f.feedback(), 0.55f);
    EXPECT_FALSE(f.setData('abcd', nullptr, 0));
}

TEST(VintageFlangerRender, MixZeroPassesAndSweepRuns)
{
    const Stereo in = noise(22050, 2);
    EffectRender r(kRate, 512, 120.0);
    const Rendered dry = r.run("VintageFlanger", "<Mix>0</Mix><Feedback>1</Feedback>", in, 0.5);
    EXPECT_LT(worstDifference(dry.left, in.left), 1e-6f);
    EXPECT_LT(worstDifference(dry.right, in.right), 1e-6f);

    // Mix 1, no feedback, Depth 100 %: each impulse comes back once, between 0.1 and
    // 6.85 ms, sweeping at 0.016 exp(6.44 x) Hz.
    for (double x : {0.75, 0.85}) {
        const double hz = 0.016 * std::exp(6.437752 * x);
        const std::size_t spacing = 400;
        Stereo imp(static_cast<std::size_t>(3.0 * kRate));
        imp.left = impulseTrain(imp.frames(), spacing, 100);
        imp.right = imp.left;
        const Rendered out = r.run("VintageFlanger",
                                   "<Mix>1</Mix><Feedback>0</Feedback><Depth>1</Depth><Rate>" + std::to_string(x) + "</Rate>",
                                   imp, 3.0);
        const std::vector<Echo> echoes = echoDelays(out.left, spacing, kRate, 100);
        double lo = 1e9, hi = 0.0;
        for (const Echo& e : echoes)
            if (e.time > 0.5) {
                lo = std::min(lo, e.delay);
                hi = std::max(hi, e.delay);
            }
        EXPECT_GE(lo, 3.0);
        EXPECT_LE(hi, 6.85 * 44.1 + 2.0);
        EXPECT_GT(hi, 5.5 * 44.1); // the one-pole glide trails the triangle a little
        EXPECT_NEAR(crossingPeriod(echoes, 0.5), 1.0 / hz, 0.03 / hz) << x;
        EXPECT_EQ(out.nonFinite, 0);
    }
}

TEST(VintagePhaserTable, RowsAndPerInstanceOffsetRow)
{
    effectrig::EffectRig<VintagePhaser> a, b;
    VintagePhaser& p = *a.effect;
    EXPECT_EQ(p.getParameterCount(false), 7);
    EXPECT_EQ(p.getParameterCount(true), 7);
    expectRows(p, {{"Rate", "Rate", 0.5f, "1.00"}, {"Depth", "Depth", 0.5f, "50"}, {"Feedback", "Feedback", 0.0f, "0"},
                   {"Offset", "Offset", 0.5f, "0"}, {"OffsetType", "Offset Type", 0.0f, "Phase"},
                   {"Model", "Model", 0.67f, "Ninety"}, {"Mix", "Mix", 0.5f, "50"}});
    char text[kParameterTextSize];
    EXPECT_EQ(p.model(), VintagePhaser::kNinety);
    // Rate mode shows the right rate in percent of the left, on this instance only.
    p.setParameter(VintagePhaser::kOffsetType, 1.0f);
    p.getParameterInfo(VintagePhaser::kOffset)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "100");
    b.effect->getParameterInfo(VintagePhaser::kOffset)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "0");
    VintagePhaser::parameterTable()[VintagePhaser::kOffset].type->toString(text, 0.5f);
    EXPECT_STREQ(text, "0");
    struct Ratio { float x, ratio; } ratios[] = {{0.0f, 0.25f}, {0.5f, 1.0f}, {1.0f, 4.0f}};
    for (const Ratio& r : ratios) {
        p.setParameter(VintagePhaser::kOffset, r.x);
        EXPECT_NEAR(p.rightIncrement() / p.increment(), r.ratio, 1e-4f);
    }
    EXPECT_NEAR(p.increment(), 1.0f * 128.0f / 44100.0f, 1e-6f); // 1 Hz at Rate 0.5
    p.setParameter(VintagePhaser::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(p.feedbackATarget(), -0.9f);
    EXPECT_FLOAT_EQ(p.feedbackBTarget(), 0.8f);
}

// Depth 0: the stages stand at f = 100 x 100^b (b 0.69, 0.34, 0.5, 0.77 by voicing) and
// at k f for the second coefficient. The impulse response at Mix 0.5 and Feedback 0
// matches 0.75 (1 + Y) with Y the voicing's allpass network.
TEST(VintagePhaserRender, StandingResponseOfEachVoicing)
{
    struct Case { const char* model; double b, k, feedback; int stages; } cases[] = {
        {"Vibe", 0.69, 0.03, -0.1, 4}, {"Stone", 0.34, 1.0, 0.0, 4}, {"Ninety", 0.5, 0.39, -0.1, 4}, {"Tron", 0.77, 1.0, 0.0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::size_t at = 12000;
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("VintagePhaser", std::string("<Depth>0</Depth><Feedback>0</Feedback><Model>") + c.model + "</Model>",
                                   impulse(24000, at, 1.0f, 1.0f), 24000.0 / kRate);
        const double q = 2.0 * M_PI / kRate * std::exp(4.605 * (1.0 + c.b));
        const double c1 = q - 1.0, c2 = c.k * q - 1.0;
        auto stage = [](double cf, double w) {
            const std::complex<double> z1 = std::polar(1.0, -w);
            return (cf + z1) / (1.0 + cf * z1);
        };
        int worse = 0;
        double deepest = 10.0, deepestHz = 0.0;
        for (int g = 0; g <= 600; ++g) {
            const double hz = 30.0 * std::pow(600.0, g / 600.0);
            const double w = 2.0 * M_PI * hz / kRate;
            std::complex<double> y;
            if (c.stages == 6) {
                y = std::pow(stage(c1, w), 6);
            } else {
                const std::complex<double> pair = stage(c1, w) * stage(c2, w);
                y = pair * pair / (1.0 - c.feedback * std::polar(1.0, -w) * pair);
            }
            const double predicted = std::abs(0.75 * (1.0 + y));
            const double measured = std::abs(responseAt(out.left, at, 12000, hz, kRate));
            if (std::fabs(measured - predicted) > 0.02)
                ++worse;
            if (measured < deepest) {
                deepest = measured;
                deepestHz = hz;
            }
        }
        EXPECT_EQ(worse, 0);
        EXPECT_LT(deepest, 0.1) << "a notch near " << deepestHz;
    }
}

// The sweep rate from the envelope of a tone; in rate mode the right side runs at its own
// multiple of the left rate.
TEST(VintagePhaserRender, SweepRatesLeftAndRight)
{
    struct Case { const char* params; double left, right; } cases[] = {
        {"<Rate>0.5</Rate>", 1.0, 1.0},
        {"<Rate>0.75</Rate>", 0.1 * std::exp(4.60517 * 0.75), 0.1 * std::exp(4.60517 * 0.75)},
        {"<Rate>0.4</Rate><OffsetType>Rate</OffsetType><Offset>1</Offset>", 0.1 * std::exp(4.60517 * 0.4),
         4.0 * 0.1 * std::exp(4.60517 * 0.4)},
        {"<Rate>0.5</Rate><OffsetType>Rate</OffsetType><Offset>0</Offset>", 1.0, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const double seconds = 10.0;
        const std::string p = std::string("<Model>Stone</Model><Depth>1</Depth><Mix>0.5</Mix>") + c.params;
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("VintagePhaser", p, sine(static_cast<std::size_t>(seconds * kRate), 700.0, kRate), seconds);
        const std::size_t hop = 64;
        for (int side = 0; side < 2; ++side) {
            const double hz = side == 0 ? c.left : c.right;
            const std::vector<double> env = envelope(side == 0 ? out.left : out.right, hop, 4410);
            const double expected = kRate / hop / hz;
            const std::size_t lag = bestLag(env, static_cast<std::size_t>(0.7 * expected), static_cast<std::size_t>(1.4 * expected));
            EXPECT_NEAR(static_cast<double>(lag), expected, 0.015 * expected + 1.0) << (side ? "right" : "left");
        }
    }
}

// At a low sample rate the widest sweeps would reach past a third of the rate, where
// the stages' poles would leave the unit circle: the output stays finite.
TEST(VintagePhaserRender, LowSampleRatesStayStable)
{
    for (float rate : {22050.0f, 8000.0f})
        for (float model : {0.0f, 0.34f, 0.67f, 1.0f}) {
            effectrig::EffectRig<VintagePhaser> rig(rate, 256);
            rig.effect->setParameter(VintagePhaser::kModel, model);
            rig.effect->setParameter(VintagePhaser::kDepth, 1.0f);
            rig.effect->setParameter(VintagePhaser::kFeedback, 1.0f);
            const std::vector<float> tone = effectrig::sine(300.0f, 0.5f, static_cast<int>(rate), rate);
            const auto out = rig.run(tone, tone);
            for (float v : out.first)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f) << rate << " " << model;
        }
}

TEST(VintagePhaserRender, MixZeroPassesTheInput)
{
    const Stereo in = noise(22050, 12);
    for (const char* model : {"Vibe", "Stone", "Ninety", "Tron"}) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("VintagePhaser", std::string("<Mix>0</Mix><Feedback>1</Feedback><Model>") + model + "</Model>", in, 0.5);
        EXPECT_LT(worstDifference(out.left, in.left), 1e-6f) << model;
        EXPECT_LT(worstDifference(out.right, in.right), 1e-6f) << model;
        EXPECT_EQ(out.nonFinite, 0);
    }
}

} // namespace
