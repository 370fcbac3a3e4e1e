// The stutter rendered through the engine: dry pass when off, steps that replay the
// cycle's first step, the width's alternating sides, the interval fitted to a second,
// and freeze replaying what came before it.
#include "engine/modules/time/Stutter.h"
#include "framework/zqStreamInfo.h"

#include "engine/modules/EffectRenderHarness.h"
#include "engine/modules/dynamics/dynamics_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
constexpr float kW = 6.2831853f * 3000.0f / 44100.0f;

Stereo sine(std::size_t frames, float w = kW)
{
    Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = 0.5f * std::sin(w * static_cast<float>(i));
    return s;
}

float rms(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        e += static_cast<double>(v[i]) * v[i];
    return static_cast<float>(std::sqrt(e / static_cast<double>(to - from)));
}

TEST(Stutter, OffPassesTheInput)
{
    const Stereo in = sine(44100);
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Stutter", "<On>0</On>", in, 1.0);
    for (std::size_t i = 0; i < out.frames(); ++i) {
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << i;
        ASSERT_NEAR(out.right[i], in.right[i], 1e-6f) << i;
    }
}

// Defaults at 120 bpm: cycles of a sixteenth (5512.5 frames), five steps of 1102.5; the
// first step is live, each further one replays the cycle's start.
TEST(Stutter, StepsReplayTheCycleStart)
{
    // 500 Hz: live input at the replayed steps (1103 and 3308 frames on) would be in
    // opposite phase to the cycle's start.
    const float w = 6.2831853f * 500.0f / 44100.0f;
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Stutter", "", sine(44100, w), 1.0);
    auto* m = dynamic_cast<Stutter*>(r.module());
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->intervalFrames(), 5512.5f);
    EXPECT_FLOAT_EQ(m->stepFrames(), 1102.5f);
    auto source = [w](float t) { return 0.5f * std::sin(w * t); };
    for (std::size_t j = 600; j < 1000; ++j) { // past the high-pass settling
        ASSERT_NEAR(out.left[j], source(static_cast<float>(j)), 0.06f) << j; // live
        ASSERT_NEAR(out.left[1103 + j], source(static_cast<float>(j)), 0.06f) << j; // step 2
        ASSERT_NEAR(out.right[3308 + j], source(static_cast<float>(j)), 0.06f) << j; // step 4
    }
}

TEST(Stutter, WidthAlternatesTheSides)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Stutter", "<Width>1</Width>", sine(44100), 1.0);
    // Step 1: left 1.5, right 0; step 2 swaps.
    EXPECT_NEAR(rms(out.left, 300, 900) / rms(sine(1000).left, 300, 900), 1.5f, 0.05f);
    EXPECT_LT(rms(out.right, 300, 900), 0.01f);
    EXPECT_LT(rms(out.left, 1403, 2003), 0.01f);
    EXPECT_NEAR(rms(out.right, 1403, 2003) / rms(sine(1000).left, 300, 900), 1.5f, 0.05f);
}

TEST(Stutter, IntervalFitsOneSecond)
{
    struct Case {
        double bpm;
        const char* note;
        float interval;
    } cases[] = {{30.0, "1/4", 44100.0f}, {120.0, "1/4", 22050.0f}, {60.0, "1/8", 22050.0f}, {120.0, "1/64", 1378.125f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        EffectRender r(kRate, 512, c.bpm);
        r.run("Stutter", std::string("<IntervalLength>") + c.note + "</IntervalLength>", sine(512), 512.0 / kRate);
        auto* m = dynamic_cast<Stutter*>(r.module());
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->intervalFrames(), c.interval);
    }
    // Free: (1000 - 10) x^2 + 10 ms.
    EffectRender r(kRate, 512, 120.0);
    r.run("Stutter", "<Sync>0</Sync><IntervalLength>0.5</IntervalLength>", sine(512), 512.0 / kRate);
    EXPECT_NEAR(dynamic_cast<Stutter*>(r.module())->intervalFrames(), 257.5f * 0.001f * 44100.0f, 0.5f);
    char text[kParameterTextSize];
    r.module()->getParameterInfo(Stutter::kIntervalLength)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "258");
}

TEST(Stutter, FreezeReplaysWhatCameBefore)
{
    for (bool freeze : {false, true}) {
        SCOPED_TRACE(freeze);
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load("Stutter", "<FreezeVol>0.666667</FreezeVol>")); // 0 dB
        r.render(sine(22050), 0.5);
        if (freeze)
            r.module()->setParameter(Stutter::kFreeze, 1.0f);
        const Rendered out = r.render(Stereo(44100), 1.0);
        const float level = rms(out.left, 11025, 44100);
        if (freeze)
            EXPECT_GT(level, 0.1f);
        else
            EXPECT_LT(level, 1e-3f);
        EXPECT_EQ(out.nonFinite, 0);
    }
}

} // namespace

namespace {

// A host tempo of 0 or below counts as 1 bpm: the interval is halved to fit a second
// and the block ends.
TEST(Stutter, ZeroOrNegativeTempoIsBounded)
{
    for (double bpm : {0.0, -120.0}) {
        SCOPED_TRACE(bpm);
        zqStreamInfo info;
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(512);
        info.setTempoValue(bpm);
        Stutter m(nullptr, &info);
        m.prepare(&info);
        m.setParameter(Stutter::kIntervalLength, 1.0f); // "1/4"
        m.transport(1, 0.0);
        std::vector<float> l(512, 0.25f), r(512, -0.25f);
        float* ch[2] = {l.data(), r.data()};
        std::uint32_t flags = 0;
        m.process(ch, ch, 512, &flags, 0);
        EXPECT_GT(m.intervalFrames(), 0.0f);
        EXPECT_LE(m.intervalFrames(), 44100.0f);
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace

namespace {

// Through a patch whose input part flags silent blocks, so the effect's tail counts.
dyntest::Stereo toStereo(const Stereo& s)
{
    return {s.left, s.right};
}

} // namespace

// A frozen loop plays on while it is audible and fades by its decay: after the input
// stops it is not cut when the tail countdown of the capture runs out (1.1 s).
TEST(Stutter, FrozenLoopPlaysOnAfterTheInputStops)
{
    dyntest::Renderer r(kRate, 512);
    ASSERT_TRUE(r.load("<N4Part Type=\"Stutter\"><FreezeVol>0.666667</FreezeVol><Decay>1</Decay></N4Part>"));
    r.render(toStereo(sine(22050)));
    r.part<Stutter>()->setParameter(Stutter::kFreeze, 1.0f);
    const dyntest::Stereo out = r.render(dyntest::constant(4 * 44100, 0.0f, 0.0f));
    const float early = rms(out.left, 4410, 26460);     // 0.1 .. 0.6 s after the input stopped
    const float late = rms(out.left, 132300, 154350);   // 3.0 .. 3.5 s
    EXPECT_GT(early, 0.05f);
    EXPECT_GT(late, 0.5f * early); // Freeze Decay 100 s: hardly softer
}

// The live step of each cycle passes the input unchanged, at any frequency.
TEST(Stutter, LiveStepsPassTheInputUnchanged)
{
    for (float hz : {200.0f, 3000.0f, 20000.0f}) {
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load("Stutter", "<NumSteps>2</NumSteps>")); // two steps: live, then one repeat
        const Stereo in = sine(44100, 6.2831853f * hz / 44100.0f);
        const Rendered out = r.render(in, 1.0);
        // Cycles of a sixteenth at 120 bpm (5512.5 frames); the live step is the first
        // half, its first 20 ms a crossfade from the last repeat and that repeat's
        // high-pass dying away.
        float worst = 0.0f;
        for (int cycle = 1; cycle < 7; ++cycle) {
            const std::size_t start = static_cast<std::size_t>(cycle * 5512.5);
            for (std::size_t i = start + 882; i < start + 2700; ++i)
                worst = std::max(worst, std::fabs(out.left[i] - in.left[i]));
        }
        EXPECT_LT(worst, 1e-4f) << hz << " Hz";
    }
}
