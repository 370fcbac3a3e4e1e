// SuperAnalog: its rows, the impulse table, pitch and wave shape measured from audio
// rendered through the engine, and voices rendered together against each alone.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/modules/instruments/SuperAnalog.h"
#include "instrument_render.h"
#include "platform/crt_rand.h"
#include "common/parameter_rows.h"

using testcommon::rowDisplayName;
using testcommon::rowType;

using namespace Zel::N4;
using insttest::Player;

TEST(SuperAnalog, RowsAndImpulse)
{
    Player player;
    ASSERT_TRUE(player.load("SuperAnalog"));
    SuperAnalog* s = player.part<SuperAnalog>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getParameterCount(true), 196);
    EXPECT_EQ(s->getPublishedCount(), 189);
    const zqParameterInfo* last = s->getParameterInfo(195);
    EXPECT_STREQ(last->key, "PrivateParameterPlaceholder");
    EXPECT_EQ(rowDisplayName(last), nullptr);
    EXPECT_EQ(rowType(last), nullptr);
    EXPECT_EQ(last->kind, 0);
    EXPECT_STREQ(s->getParameterInfo(0)->key, "Detune");
    EXPECT_FLOAT_EQ(s->getParameterInfo(0)->defaultValue, 0.5f);
    // The impulse: 0 at both ends, whole samples summing to 1, its peak near 3 samples.
    double sum = 0.0;
    for (int j = 0; j <= 32; ++j)
        sum += SuperAnalog::impulse(static_cast<float>(j));
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_EQ(SuperAnalog::impulse(0.0f), 0.0f);
    EXPECT_EQ(SuperAnalog::impulse(32.0f), 0.0f);
    float best = 0.0f, at = 0.0f;
    for (float t = 0.0f; t < 32.0f; t += 1.0f / 64.0f)
        if (SuperAnalog::impulse(t) > best) {
            best = SuperAnalog::impulse(t);
            at = t;
        }
    EXPECT_GT(at, 3.0f);
    EXPECT_LT(at, 3.25f);
    EXPECT_NEAR(best, 0.81f, 0.015f);
    // The values at whole samples, then a tail alternating in sign that shrinks by about
    // a quarter per sample.
    const float whole[] = {0.0082f, 0.2383f, 0.7953f, 0.1084f, -0.3116f, 0.2929f, -0.2306f, 0.1716f, -0.1252f, 0.0906f};
    for (int j = 1; j <= 10; ++j)
        EXPECT_NEAR(SuperAnalog::impulse(static_cast<float>(j)), whole[j - 1], 1e-4f) << j;
    for (int j = 11; j < 31; ++j) {
        const float ratio = SuperAnalog::impulse(static_cast<float>(j + 1)) / SuperAnalog::impulse(static_cast<float>(j));
        EXPECT_GT(ratio, -0.8f) << j;
        EXPECT_LT(ratio, -0.65f) << j;
    }
    // The lowest point lies between samples 4 and 5.
    float low = 0.0f, lowAt = 0.0f;
    for (float t = 0.0f; t < 32.0f; t += 1.0f / 64.0f)
        if (SuperAnalog::impulse(t) < low) {
            low = SuperAnalog::impulse(t);
            lowAt = t;
        }
    EXPECT_GT(lowAt, 4.5f);
    EXPECT_LT(lowAt, 4.8f);
    EXPECT_NEAR(low, -0.43f, 0.02f);
}

TEST(SuperAnalog, DefaultSoundHasNoOffsetAndItsSideOscillatorsBeat)
{
    // The six side oscillators start at random points of the first master cycle; drawn
    // from a generator of 31-bit range they started up to 65,536 cycles late, so the
    // default sound was one oscillator with a -0.375 offset and no beating.
    Player player;
    ASSERT_TRUE(player.load("SuperAnalog"));
    const insttest::Stereo out = player.play({48}, 2.0, 2.0, 127);
    const auto held = insttest::slice(out.left, player.rate(), 0.3, 1.9);
    double mean = 0.0;
    for (float x : held)
        mean += x;
    mean /= static_cast<double>(held.size());
    const double level = insttest::rms(held);
    ASSERT_GT(level, 1e-3);
    EXPECT_LT(std::fabs(mean), 0.1 * level);
    // Detuned copies beat: the level of the fundamental moves from window to window.
    double lowest = 1e9, highest = 0.0;
    for (double t = 0.3; t + 0.1 <= 1.9; t += 0.1) {
        const double line = insttest::lineAround(insttest::slice(out.left, player.rate(), t, t + 0.1), player.rate(),
                                                 130.8128, 6.0);
        lowest = std::min(lowest, line);
        highest = std::max(highest, line);
    }
    EXPECT_GT(highest, 1.5 * lowest);
}

TEST(SuperAnalog, PitchFollowsTheNote)
{
    plat::resetRandForThisThread(); // the side oscillators' start phases, the same in every run
    Player player;
    ASSERT_TRUE(player.load("SuperAnalog"));
    SuperAnalog* s = player.part<SuperAnalog>();
    s->setParameter(SuperAnalog::kDetune, 0.0f); // side oscillators at the master rate
    struct Case { int note; double hz; };
    const Case cases[] = {{57, 220.0}, {69, 440.0}, {60, 261.6256}, {45, 110.0}};
    for (const Case& c : cases) {
        insttest::Stereo out = player.play({c.note}, 0.8, 0.9);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.8);
        ASSERT_GT(insttest::rms(seg), 1e-3) << c.note;
        // Lines at the note and its harmonics (the master runs an octave up), none
        // between them.
        const double f = insttest::lineAround(seg, player.rate(), c.hz);
        EXPECT_GT(f, 0.2 * insttest::lineAround(seg, player.rate(), 2.0 * c.hz)) << c.note;
        for (double between : {0.5, 0.75, 1.5, 2.5})
            EXPECT_GT(f, 30.0 * insttest::lineAround(seg, player.rate(), between * c.hz)) << c.note << " " << between;
        player.render(2.0);
    }
    EXPECT_EQ(player.nonFinite(), 0);
    EXPECT_EQ(s->ownVoiceCount(), 0); // every voice ended with its envelope
}

TEST(SuperAnalog, ShapeAndSubChangeTheWave)
{
    plat::resetRandForThisThread(); // the side oscillators' start phases, the same in every run
    Player player;
    ASSERT_TRUE(player.load("SuperAnalog"));
    SuperAnalog* s = player.part<SuperAnalog>();
    s->setParameter(SuperAnalog::kDetune, 0.0f);
    const double hz = 220.0;
    auto lines = [&](double& second, double& sub) {
        insttest::Stereo out = player.play({57}, 0.8, 0.9);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.8);
        const double f = insttest::lineAround(seg, player.rate(), hz);
        second = insttest::lineAround(seg, player.rate(), 2.0 * hz) / f;
        sub = insttest::lineAround(seg, player.rate(), 0.5 * hz) / f;
        player.render(2.0);
    };
    double sawSecond, sawSub, squareSecond, squareSub, subSecond, subSub;
    lines(sawSecond, sawSub);
    s->setParameter(SuperAnalog::kShape, 1.0f); // a square: no even harmonics
    lines(squareSecond, squareSub);
    s->setParameter(SuperAnalog::kSub, 1.0f);   // an octave below joins in
    lines(subSecond, subSub);
    // Seven saws at the master rate, at their random start phases: a strong second
    // harmonic (one saw alone: 0.5), which the square has not.
    EXPECT_GT(sawSecond, 0.2);
    EXPECT_LT(squareSecond, 0.1);
    EXPECT_LT(sawSub, 0.05);
    EXPECT_GT(subSub, 0.2);
}

TEST(SuperAnalog, LevelShowsDecibelsBelowItsTop)
{
    // The synth base's Level gain is x squared; its row once read "0.0 dB" at the default
    // 0.5, where the gain is 0.25. Each value shows the level heard against the top.
    auto level = [](const char* x) {
        plat::resetRandForThisThread(); // the same side-oscillator phases in every render
        Player player;
        EXPECT_TRUE(player.load("SuperAnalog", std::string("<Level>") + x + "</Level><Detune>0</Detune>"));
        return insttest::rms(insttest::slice(player.play({57}, 0.8, 0.8, 127).left, player.rate(), 0.3, 0.7));
    };
    const double top = level("1");
    ASSERT_GT(top, 1e-3);
    Player player;
    ASSERT_TRUE(player.load("SuperAnalog"));
    const zqParameterInfo* row = nullptr;
    for (int i = 0; i < player.part<SuperAnalog>()->getParameterCount(true) && !row; ++i)
        if (const zqParameterInfo* info = player.part<SuperAnalog>()->getParameterInfo(i))
            if (info->key && std::string(info->key) == "Level")
                row = info;
    ASSERT_NE(row, nullptr);
    for (const char* x : {"1", "0.5", "0.25"}) {
        SCOPED_TRACE(x);
        char text[kParameterTextSize] = {};
        row->type->toString(text, static_cast<float>(std::atof(x)));
        EXPECT_NEAR(std::atof(text), 20.0 * std::log10(level(x) / top), 0.2) << text;
    }
}

// Voices that sound from a block's start render four at a time, their filters side by
// side in vector lanes; a voice starting within a block (after its start delay) renders
// alone until then. With notes starting apart (their control ticks fall apart, and the
// filter envelope moves the coefficients at every tick) or at once, with resonance, and
// more voices than one group, the output is the sum of each voice rendered alone.
TEST(SuperAnalog, VoicesTogetherSoundAsEachAlone)
{
    struct Case {
        std::size_t count;
        double apart; // seconds between the note starts
        const char* settings;
    };
    const Case cases[] = {
        {3, 0.0123, "<Cutoff>0.5</Cutoff><Resonance>0.9</Resonance><FilterEnvDepth>0.9</FilterEnvDepth>"},
        {9, 0.0071, "<Cutoff>0.3</Cutoff><Resonance>1</Resonance><Shape>0.6</Shape><Sub>1</Sub>"
                    "<FilterEnvDepth>1</FilterEnvDepth>"},
        {6, 0.0, "<Resonance>0.5</Resonance><Detune>1</Detune><Delay>0.1</Delay>"},
    };
    const int keys[] = {36, 43, 50, 57, 64, 71, 78, 85, 92};
    for (const Case& c : cases) {
        // Each voice draws seven numbers at its start (its random value and six side
        // phases): a voice alone draws the ones it draws in the group.
        auto render = [&](std::size_t firstVoice, std::size_t count) {
            plat::srand(4242);
            for (std::size_t k = 0; k < 7 * firstVoice; ++k)
                plat::rand();
            Player player;
            EXPECT_TRUE(player.load("SuperAnalog", c.settings));
            std::vector<n4render::TimedMidi> events;
            for (std::size_t k = firstVoice; k < firstVoice + count; ++k)
                events.push_back(n4render::TimedMidi{c.apart * static_cast<double>(k),
                                                     {0x90, static_cast<std::uint8_t>(keys[k]), 100}});
            return player.render(0.3, events);
        };
        const insttest::Stereo together = render(0, c.count);
        insttest::StereoSum sum;
        for (std::size_t k = 0; k < c.count; ++k) {
            const insttest::Stereo alone = render(k, 1);
            ASSERT_EQ(alone.size(), together.size());
            sum.add(alone);
        }
        const double peak = insttest::peak(together.left);
        ASSERT_GT(peak, 0.01);
        EXPECT_LT(sum.worstAgainst(together), peak * 1e-5) << c.count << " voices, " << c.apart << " s apart";
    }
}
