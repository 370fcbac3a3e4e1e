// The pitch shifter: its table and mode constants, the pass-through law at no shift,
// pitch measured from rendered audio over a table of shifts, the mode-change cycle
// with its three idle calls, the switch of direction through the dry signal, and the
// tail of L samples.
#include "engine/modules/modulation/PitchShifter.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace pitchtest;

namespace {

constexpr double kRate = 44100.0;
constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

float shiftValue(double semitones) { return static_cast<float>((semitones + 48.0) / 96.0); }

struct ShifterFixture : ::testing::Test {
    void SetUp() override
    {
        info.setMaxBlockSize(64);
        ps = new PitchShifter(nullptr, &info);
        ps->prepare(&info);
    }
    void TearDown() override { ps->release(); }
    // One block of a 300 Hz sine (or silence flagged as such); answers the flags.
    std::uint32_t block(std::uint32_t flagsIn = 0)
    {
        for (int i = 0; i < 64; ++i, t += 1.0)
            l[i] = r[i] = flagsIn ? 0.0f : 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * t / kRate));
        std::uint32_t flags = flagsIn;
        ps->process(ch, ch, 64, &flags, 0);
        return flags;
    }
    float peak() const
    {
        float m = 0.0f;
        for (int i = 0; i < 64; ++i)
            m = std::max(m, std::max(std::fabs(l[i]), std::fabs(r[i])));
        return m;
    }
    // Runs the mode change to the given item through the whole cycle.
    void changeMode(int item)
    {
        ps->setParameter(PitchShifter::kMode, item / 6.0f);
        for (int b = 0; b < 40; ++b) {
            block();
            ps->idle();
        }
    }
    zqStreamInfo info;
    PitchShifter* ps = nullptr;
    std::vector<float> l = std::vector<float>(64), r = std::vector<float>(64);
    float* ch[2] = {l.data(), r.data()};
    double t = 0.0;
};

TEST_F(ShifterFixture, TableTextsAndModeConstants)
{
    EXPECT_EQ(ps->getParameterCount(false), 3);
    EXPECT_EQ(ps->getParameterCount(true), 3);
    expectRows(*ps, {{0, "Shift", "Shift", 0.5f, "0.0"}, {1, "Mode", "Mode", 0.0f, "Vocal"},
                     {2, "Mix", "Mix", 1.0f, "100"}});
    char text[kParameterTextSize];
    ps->getParameterInfo(0)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "48.0");
    EXPECT_FLOAT_EQ(ps->shiftTarget(), 0.0f);
    ps->setParameter(PitchShifter::kShift, shiftValue(12));
    EXPECT_NEAR(ps->shiftTarget(), 1.0f, 1e-5f);
    ps->setParameter(PitchShifter::kShift, shiftValue(-12));
    EXPECT_NEAR(ps->shiftTarget(), -0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(ps->wetTarget(), 0.5f);
    EXPECT_FLOAT_EQ(ps->dryTarget(), 0.0f);
    ps->setParameter(PitchShifter::kMix, 0.5f);
    EXPECT_FLOAT_EQ(ps->wetTarget(), 0.375f);
    EXPECT_FLOAT_EQ(ps->dryTarget(), 0.75f);

    struct Mode { const char* item; float a, b, c; bool longGrain; } modes[] = {
        {"Vocal", 0.75f, 0.04f, 0.4f, false},  {"Instrument", 0.75f, 0.02f, 0.3f, false},
        {"Bass", 0.25f, 0.04f, 0.0f, false},   {"Beats", 0.2f, 0.01f, 0.5f, false},
        {"Chords", 1.0f, 0.08f, 0.5f, true},   {"Textures", 1.0f, 0.12f, 0.5f, true},
        {"FSU", 1.0f, 0.2f, 0.5f, true},
    };
    for (int m = 6; m >= 0; --m) {
        changeMode(m);
        ps->getParameterInfo(1)->type->toString(text, m / 6.0f);
        EXPECT_STREQ(text, modes[m].item);
        EXPECT_EQ(ps->appliedMode(), m);
        EXPECT_EQ(ps->fadeState(), PitchShifter::kRunning) << m;
        EXPECT_EQ(ps->ringLength(), static_cast<int>(modes[m].b * 44100.0f)) << m;
        EXPECT_NEAR(ps->shortestGrain(), (0.019f * modes[m].a + 0.001f) * 44100.0f, 1e-2f) << m;
        EXPECT_NEAR(ps->detectionCoefficient(), (1225.0f * modes[m].c + 175.0f) / 44100.0f, 1e-7f) << m;
        EXPECT_EQ(ps->longGrain(), modes[m].longGrain) << m;
    }
}

// No shift at Mix 100 %: the output settles to 0.75 x[n] + 0.25 x[n-1].
TEST(PitchShifter, NoShiftGivesTheTwoTapAverage)
{
    Stereo in(22050);
    unsigned seed = 1;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        seed = seed * 1103515245u + 12345u;
        in.left[i] = in.right[i] = static_cast<float>((seed >> 9) & 0xFFFF) / 65536.0f - 0.5f;
    }
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("PitchShifter", "", in, 0.5);
    ASSERT_EQ(out.nonFinite, 0);
    for (std::size_t i = 4410; i < 22050; ++i) {
        ASSERT_NEAR(out.left[i], 0.75f * in.left[i] + 0.25f * in.left[i - 1], 1e-4f) << i;
        ASSERT_NEAR(out.right[i], 0.75f * in.right[i] + 0.25f * in.right[i - 1], 1e-4f) << i;
    }
}

// Pitch measured from the rendered output over a table of shifts and modes.
TEST(PitchShifter, ShiftsMoveThePitch)
{
    struct Case { double semitones; const char* mode; double inHz; } cases[] = {
        {12, "Vocal", 220},  {7, "Vocal", 220},       {-12, "Vocal", 440},    {-5, "Instrument", 330},
        {5, "Instrument", 330}, {12, "Chords", 220},  {19, "Vocal", 110},     {-7, "Textures", 440},
    };
    for (const Case& c : cases) {
        EffectRender r(kRate, 512, 120.0);
        const std::string params = "<Shift>" + std::to_string(shiftValue(c.semitones)) + "</Shift><Mode>" + c.mode +
                                   "</Mode>";
        const Rendered out = r.run("PitchShifter", params, sine(c.inHz, kRate, 88200), 2.0);
        ASSERT_EQ(out.nonFinite, 0);
        const double want = c.inHz * std::pow(2.0, c.semitones / 12.0);
        const double got = peakHz(out.left, kRate, 44100, 32768, want * 0.8, want * 1.25, 0.5);
        EXPECT_NEAR(got, want, want * 0.006) << c.semitones << " " << c.mode;
        // The level stays near the input's (0.5).
        const double level = amplitudeAt(out.left, want, kRate, 44100, 32768);
        EXPECT_GT(level, 0.3) << c.semitones << " " << c.mode;
        EXPECT_LT(level, 0.7) << c.semitones << " " << c.mode;
    }
}

TEST(PitchShifter, OctaveUpTurns220Into440)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("PitchShifter", "<Shift>" + std::to_string(shiftValue(12)) + "</Shift>",
                               sine(220.0, kRate, 88200), 2.0);
    EXPECT_NEAR(peakHz(out.left, kRate, 44100, 32768, 400, 480, 0.25), 440.0, 1.0);
    EXPECT_LT(amplitudeAt(out.left, 220.0, kRate, 44100, 32768), 0.05);
}

// A mode change: 10 ms out, silence until the third idle call rebuilds the ring, 10 ms in.
TEST_F(ShifterFixture, ModeChangeWaitsForThreeIdleCalls)
{
    for (int b = 0; b < 20; ++b)
        block();
    ASSERT_EQ(ps->fadeState(), PitchShifter::kRunning);
    ps->setParameter(PitchShifter::kMode, 3.0f / 6.0f);
    int fadeBlocks = 0;
    while (ps->fadeState() != PitchShifter::kSilent && fadeBlocks < 50) {
        block();
        ++fadeBlocks;
    }
    EXPECT_EQ(fadeBlocks, 7); // 441 samples of fade in blocks of 64
    EXPECT_EQ(ps->ringLength(), 1764); // not rebuilt yet
    for (int i = 0; i < 2; ++i) {
        ps->idle();
        EXPECT_EQ(ps->fadeState(), PitchShifter::kSilent);
        block();
        EXPECT_EQ(peak(), 0.0f);
    }
    ps->idle();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kRebuilt);
    EXPECT_EQ(ps->ringLength(), 441);
    block();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kFadingIn);
    EXPECT_LT(peak(), 0.1f);
    for (int b = 0; b < 8; ++b)
        block();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kRunning);
    EXPECT_GT(peak(), 0.3f);
}

// A fade-out that meets silent input completes as silence; idle then rebuilds.
TEST_F(ShifterFixture, SilentInputEndsAfterTheRingAndFinishesAFadeOut)
{
    for (int b = 0; b < 20; ++b)
        block();
    int blocks = 0;
    while (!(block(kInSilent) & kOutSilent) && blocks < 100)
        ++blocks;
    EXPECT_EQ(blocks, (1764 + 63) / 64);
    ps->setParameter(PitchShifter::kMode, 1.0f);
    EXPECT_EQ(block(kInSilent) & kOutSilent, kOutSilent);
    EXPECT_EQ(ps->fadeState(), PitchShifter::kSilent);
    for (int i = 0; i < 3; ++i)
        ps->idle();
    EXPECT_EQ(ps->fadeState(), PitchShifter::kRebuilt);
    EXPECT_EQ(ps->ringLength(), static_cast<int>(0.2f * 44100.0f));
}

// From -5 to +5 semitones the output passes through the dry signal (25 ms out, 25 ms
// back) and ends a fourth above the input.
TEST(PitchShifter, DirectionChangePassesThroughTheDrySignal)
{
    EffectRender r(kRate, 64, 120.0);
    ASSERT_TRUE(r.load("PitchShifter", "<Shift>" + std::to_string(shiftValue(-5)) + "</Shift>"));
    const Stereo in = sine(440.0, kRate, 44100);
    Stereo first(22050), second(22050);
    for (std::size_t i = 0; i < 22050; ++i) {
        first.left[i] = first.right[i] = in.left[i];
        second.left[i] = second.right[i] = in.left[22050 + i];
    }
    const Rendered a = r.render(first, 0.5);
    EXPECT_NEAR(peakHz(a.left, kRate, 4410, 16384, 300, 360, 0.5), 440.0 * std::pow(2.0, -5 / 12.0), 2.0);
    r.module()->setParameter(PitchShifter::kShift, shiftValue(5));
    const Rendered b = r.render(second, 0.5);
    ASSERT_EQ(b.nonFinite, 0);
    // At the switch's middle the output is the input for a moment (at the wet level of
    // 0.5, since the dry input takes the wet signal's place).
    double best = 1.0;
    for (std::size_t at = 0; at + 20 < 6000; at += 5) {
        double worst = 0.0;
        for (std::size_t i = at; i < at + 20; ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(b.left[i] - 0.5f * second.left[i])));
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 0.02);
    EXPECT_NEAR(peakHz(b.left, kRate, 4410, 16384, 540, 620, 0.5), 440.0 * std::pow(2.0, 5 / 12.0), 2.0);
}

// Blocks longer than the ring (Beats: 441 samples, blocks of 1024) take the new shift
// without the glide running past it and growing without bound.
TEST(PitchShifter, LongBlocksKeepTheShiftGlideBounded)
{
    EffectRender r(kRate, 1024, 120.0);
    ASSERT_TRUE(r.load("PitchShifter", "<Shift>" + std::to_string(shiftValue(5)) + "</Shift><Mode>Beats</Mode>"));
    const Stereo in = sine(220.0, kRate, 88200);
    Stereo first(44100), second(44100);
    for (std::size_t i = 0; i < 44100; ++i) {
        first.left[i] = first.right[i] = in.left[i];
        second.left[i] = second.right[i] = in.left[44100 + i];
    }
    r.render(first, 1.0);
    auto* ps = static_cast<PitchShifter*>(r.module());
    ASSERT_EQ(ps->appliedMode(), PitchShifter::kBeats);
    ps->setParameter(PitchShifter::kShift, shiftValue(7));
    const Rendered b = r.render(second, 1.0);
    ASSERT_EQ(b.nonFinite, 0);
    float peak = 0.0f;
    for (float v : b.left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f);
    EXPECT_NEAR(peakHz(b.left, kRate, 22050, 16384, 300, 360, 0.5), 220.0 * std::pow(2.0, 7 / 12.0), 2.0);
}

} // namespace
