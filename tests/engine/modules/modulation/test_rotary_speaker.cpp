// The rotary speaker: its table and horn resonator set-up, the rotor speeds measured
// from rendered audio, acceleration, parking on "Stop", and what Mix and Width promise.
#include "engine/modules/modulation/RotarySpeaker.h"

#include "engine/modules/EffectRenderHarness.h"
#include "effect_rig.h"
#include "modulation_checks.h"
#include "sweep_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace sweeptest;
using namespace modcheck;

namespace {

constexpr double kRate = 44100.0;

TEST(RotarySpeakerTable, RowsAndResonator)
{
    effectrig::EffectRig<RotarySpeaker> rig;
    RotarySpeaker& s = *rig.effect;
    EXPECT_EQ(s.getParameterCount(false), 9);
    EXPECT_EQ(s.getParameterCount(true), 12);
    const std::vector<Row> rows = {
        {"Speed", "Speed", 1.0f, "Fast"},      {"Slow", "Slow Speed", 0.5f, "1.0"},      {"Fast", "Fast Speed", 0.5f, "6.0"},
        {"Xover", "Crossover", 0.5f, "800"},   {"Balance", "Lo/Hi Balance", 0.5f, "50:50"}, {"Drive", "Overdrive", 0.2f, "20"},
        {"Width", "Width", 1.0f, "100"},       {"Mix", "Mix", 1.0f, "100"},             {"Model", "Model", 0.0f, "A"},
        {"Chorus", "Chorus", 0.5f, "50"},      {"FlaDepth", "Fla Mix", 0.45f, "45"},    {"ChoDepth", "Cho Mix", 0.5f, "50"},
    };
    char text[kParameterTextSize];
    expectRows(s, rows);
    s.getParameterInfo(RotarySpeaker::kBalance)->type->toString(text, 0.3f);
    EXPECT_STREQ(text, "70:30");

    // The resonator: rows 3 per 64 kHz step of the rate, the second coefficient set above
    // 46 kHz (after halving).
    struct Case { float rate; int rows; float gain; float first; } cases[] = {
        {44100.0f, 3, 0.3556f, -0.486413f}, {48000.0f, 3, 0.4028f, -0.470516f},
        {96000.0f, 6, 0.4028f, -0.470516f}, {88200.0f, 6, 0.3556f, -0.486413f}, {192000.0f, 12, 0.4028f, -0.470516f},
    };
    for (const Case& c : cases) {
        effectrig::EffectRig<RotarySpeaker> at(c.rate);
        EXPECT_EQ(at.effect->resonatorRows(), c.rows) << c.rate;
        EXPECT_FLOAT_EQ(at.effect->resonatorGain(), c.gain) << c.rate;
        EXPECT_FLOAT_EQ(at.effect->resonatorCoefficients()[0], c.first) << c.rate;
    }
}

// The horn's amplitude pattern repeats once per turn: with Balance at the horn end a
// high tone's envelope repeats at 0.85 (x + 0.5) turns per second on "Slow" and
// 6.52 (x + 0.5) on "Fast".
TEST(RotarySpeakerRender, HornTurnsAtTheSetSpeed)
{
    struct Case { const char* params; double hz; } cases[] = {
        {"<Speed>Fast</Speed><Fast>0.5</Fast>", 6.52},
        {"<Speed>Fast</Speed><Fast>0</Fast>", 3.26},
        {"<Speed>Slow</Speed><Slow>0.5</Slow>", 0.85},
        {"<Speed>Slow</Speed><Slow>1</Slow>", 1.275},
    };
    for (const char* model : {"A", "B"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.params) + " model " + model);
            const double seconds = std::max(3.0, 5.0 / c.hz);
            EffectRender r(kRate, 512, 120.0);
            const Rendered out =
                r.run("RotarySpeaker", std::string("<Balance>1</Balance><Drive>0</Drive><Model>") + model + "</Model>" + c.params,
                      sine(static_cast<std::size_t>(seconds * kRate), 3000.0, kRate), seconds);
            const std::size_t hop = 32;
            const std::vector<double> env = envelope(out.left, hop, 4410);
            const double expected = kRate / hop / c.hz;
            const std::size_t lag = bestLag(env, static_cast<std::size_t>(0.7 * expected), static_cast<std::size_t>(1.4 * expected));
            EXPECT_NEAR(static_cast<double>(lag), expected, 0.015 * expected + 1.0);
            EXPECT_EQ(out.nonFinite, 0);
        }
}

// From "Slow" to "Fast" the horn speeds up linearly in about a second, the drum in about
// four; on "Stop" the horn parks at 2.2 and the drum at 0.33, and the output then holds
// a steady level.
TEST(RotarySpeakerRender, AccelerationAndParking)
{
    EffectRender r(kRate, 441, 120.0);
    ASSERT_TRUE(r.load("RotarySpeaker", "<Speed>Slow</Speed>"));
    auto* s = static_cast<RotarySpeaker*>(r.module());
    ASSERT_NE(s, nullptr);
    const Stereo tone = sine(static_cast<std::size_t>(0.5 * kRate), 2000.0, kRate);
    r.render(tone, 0.5);
    const float slowHorn = s->hornSpeed();
    EXPECT_NEAR(slowHorn, 217.6f * 1.0f / 44100.0f, 1.5f * 22000.0f / (44100.0f * 44100.0f)); // within one step
    s->setParameter(RotarySpeaker::kSpeed, 1.0f);
    const float perSecondHorn = 22000.0f / (16.0f * 44100.0f);
    const float perSecondDrum = 300.0f / (16.0f * 44100.0f);
    r.render(tone, 0.5);
    EXPECT_NEAR(s->hornSpeed(), slowHorn + 0.5f * perSecondHorn, 0.03f * perSecondHorn);
    r.render(tone, 0.6);
    EXPECT_NEAR(s->hornSpeed(), s->hornTarget(), 2.0f * 22000.0f / (44100.0f * 44100.0f)); // there after ~1.05 s
    EXPECT_LT(s->drumSpeed(), s->drumTarget() - 0.5f * perSecondDrum);                 // still rising

    s->setParameter(RotarySpeaker::kSpeed, 0.5f); // "Stop"
    // The rotors brake, then glide to their rest positions over several seconds.
    Stereo hold = sine(static_cast<std::size_t>(14.0 * kRate), 2000.0, kRate);
    r.render(hold, 14.0);
    // A parked rotor's speed dithers by one acceleration step around 0, which holds the
    // horn a hundredth of a step short of its rest.
    EXPECT_NEAR(s->hornPosition(), RotarySpeaker::kHornRest, 0.02f);
    EXPECT_NEAR(s->drumPosition(), RotarySpeaker::kDrumRest, 2e-3f);
    const Rendered after = r.render(hold, 1.0);
    const std::vector<double> env = envelope(after.left, 2205);
    for (std::size_t i = 1; i < env.size(); ++i)
        EXPECT_NEAR(env[i], env[0], 0.01 * env[0]) << i;
}

// Prepared on "Stop", the rotors start parked.
TEST(RotarySpeakerRender, StartsParkedOnStop)
{
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("RotarySpeaker", "<Speed>Stop</Speed>"));
    auto* s = static_cast<RotarySpeaker*>(r.module());
    r.render(sine(4410, 500.0, kRate), 0.1);
    EXPECT_NEAR(s->hornPosition(), RotarySpeaker::kHornRest, 0.02f);
    EXPECT_NEAR(s->drumPosition(), RotarySpeaker::kDrumRest, 1e-3f);
    EXPECT_NEAR(s->hornSpeed(), 0.0f, 2.0f * 22000.0f / (44100.0f * 44100.0f));
}

TEST(RotarySpeakerRender, MixZeroAndWidthZero)
{
    const Stereo in = noise(22050, 21);
    EffectRender r(kRate, 512, 120.0);
    const Rendered dry = r.run("RotarySpeaker", "<Mix>0</Mix><Drive>1</Drive>", in, 0.5);
    EXPECT_LT(worstDifference(dry.left, in.left), 1e-6f);
    EXPECT_LT(worstDifference(dry.right, in.right), 1e-6f);

    for (const char* model : {"A", "B"}) {
        Stereo mono = in;
        mono.right = mono.left;
        const Rendered narrow = r.run("RotarySpeaker", std::string("<Width>0</Width><Model>") + model + "</Model>", mono, 0.5);
        EXPECT_LT(worstDifference(narrow.left, narrow.right), 1e-5f) << model;
        const Rendered wide = r.run("RotarySpeaker", std::string("<Width>1</Width><Model>") + model + "</Model>", mono, 0.5);
        EXPECT_GT(worstDifference(wide.left, wide.right), 0.01f) << model;
        EXPECT_EQ(narrow.nonFinite + wide.nonFinite, 0);
    }
}

} // namespace
