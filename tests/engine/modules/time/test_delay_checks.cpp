// The delays rendered through the engine from patch XML: the stated echo times and
// levels, their tempo and note tables, and crossfades on time changes.
#include "engine/modules/time/Delay.h"
#include "engine/modules/time/FinalDelay.h"
#include "engine/modules/time/TapeDelay.h"
#include "engine/modules/time/TorvixDelay.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kAt = 22050; // the test impulse, after 0.5 s of zeros

Stereo noiseBurst(std::size_t frames, std::size_t from, std::size_t length, unsigned seed)
{
    Stereo s(frames);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (std::size_t i = from; i < from + length && i < frames; ++i) {
        s.left[i] = d(rng);
        s.right[i] = d(rng) * 0.5f;
    }
    return s;
}

TEST(DelayChecks, DefaultsEchoAtTheNoteWithItsLevels)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("Delay", "", impulse(4 * 22050, kAt), 2.0);
    ASSERT_EQ(out.frames(), 88200u);
    // Mono: the mono sum 0.5 echoes after "4" (22050 frames) at wet 0.75 on both sides.
    const std::size_t first = kAt + 22050;
    EXPECT_EQ(peakIndex(out.left, kAt + 100, first + 5000), first);
    EXPECT_EQ(peakIndex(out.right, kAt + 100, first + 5000), first);
    EXPECT_NEAR(out.left[first], 0.375f, 0.002f);
    EXPECT_NEAR(out.right[first], 0.375f, 0.002f);
    // The dry impulse at 0.75 on the left only.
    EXPECT_NEAR(out.left[kAt], 0.75f, 1e-6f);
    EXPECT_NEAR(out.right[kAt], 0.0f, 1e-6f);
    // The next echo: the longer (left) lane fed back at 0.95 x 0.5.
    const std::size_t second = first + 22050;
    EXPECT_EQ(peakIndex(out.left, first + 100, second + 5000), second);
    EXPECT_NEAR(out.left[second] / out.left[first], 0.475f, 0.003f);
    EXPECT_EQ(out.nonFinite, 0);
}

TEST(DelayChecks, DynamicDelayAtZeroModulationRendersExactlyTheDelay)
{
    const std::string common = "<Mode>Stereo</Mode><Ratio>0.3</Ratio><Feedback>0.8</Feedback><LowCut>0.2</LowCut>"
                               "<HighCut>0.6</HighCut><Width>0.7</Width><Mix>0.6</Mix>";
    const Stereo in = noiseBurst(3 * 44100, 20000, 3000, 3);
    EffectRender a(kRate, 512, 120.0);
    const Rendered delay = a.run("Delay", common, in, 3.0);
    EffectRender b(kRate, 512, 120.0);
    const Rendered dynamic = b.run("DynamicDelay", common + "<EnvFbk>0.5</EnvFbk><EnvMix>0.5</EnvMix>", in, 3.0);
    ASSERT_EQ(delay.frames(), dynamic.frames());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < delay.frames(); ++i)
        differing += delay.left[i] != dynamic.left[i] || delay.right[i] != dynamic.right[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(peakIndex(delay.left, 25000, delay.frames()), 25000u); // echoes are there
}

TEST(DelayChecks, FinalDelayCentredPingPong)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("FinalDelay", "<Time>1</Time><Mix>1</Mix>", impulse(3 * 44100, kAt), 3.0);
    const zqParameterInfo* row = r.module()->getParameterInfo(FinalDelay::kTime);
    ASSERT_NE(row, nullptr);
    char text[kParameterTextSize];
    row->type->toString(text, r.module()->getParameter(FinalDelay::kTime));
    EXPECT_STREQ(text, "1");
    // The left impulse comes out on the right after 22049 frames, back on the left
    // 22050 frames after that.
    EXPECT_EQ(onset(out.right, kAt + 1, kAt + 30000), kAt + 22049);
    EXPECT_EQ(peakIndex(out.right, kAt + 1, kAt + 30000), kAt + 22049);
    EXPECT_EQ(onset(out.left, kAt + 1, kAt + 60000), kAt + 22049 + 22050);
    EXPECT_EQ(peakIndex(out.left, kAt + 1, kAt + 60000), kAt + 22049 + 22050);
    EXPECT_LT(std::fabs(out.left[kAt]), 1e-6f); // Mix 1: no dry
}

TEST(DelayChecks, TorvixDelayPingPongAlternatesRightLeftRight)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("TorvixDelay", "<Time>8</Time><Mix>1</Mix><HighCut>1</HighCut><LowCut>0</LowCut>",
                               impulse(3 * 44100, kAt, 1.0f, 1.0f), 3.0);
    EXPECT_EQ(peakIndex(out.right, kAt + 1, kAt + 20000), kAt + 11025);
    EXPECT_EQ(peakIndex(out.left, kAt + 1, kAt + 30000), kAt + 22050);
    EXPECT_EQ(peakIndex(out.right, kAt + 20000, kAt + 40000), kAt + 33075);
    EXPECT_LT(std::fabs(out.left[kAt + 11025]), 1e-3f);
    // Feedback 0.4: (1 - 0.6^2) x 0.98 between the first and the third echo (filters open).
    const float first = out.right[kAt + 11025], third = out.right[kAt + 33075];
    EXPECT_NEAR(first, 1.0f, 0.01f);
    EXPECT_NEAR(third / first, 0.6272f, 0.005f);
}

TEST(DelayChecks, TapeDelayTapFourAtEightBeatsOfSixtyBpm)
{
    EffectRender r(kRate, 512, 60.0);
    const Rendered out = r.run("TapeDelay", "<Sync>1</Sync><Time>8/4</Time><Flutter>0</Flutter><Wow>0</Wow>",
                               impulse(3 * 44100, kAt), 3.0);
    auto* tape = dynamic_cast<TapeDelay*>(r.module());
    ASSERT_NE(tape, nullptr);
    EXPECT_FLOAT_EQ(tape->mainDelay(), 88200.0f); // 8 beats = 352800, halved twice to fit 176400
    EXPECT_FLOAT_EQ(tape->tapDelayTarget(3), 88198.0f);
    const std::size_t at = onset(out.left, kAt + 1000, out.frames(), 1e-5f);
    EXPECT_GE(at, kAt + 88198);
    EXPECT_LE(at, kAt + 88199);
    EXPECT_GT(peakIndex(out.left, kAt + 1000, out.frames()), at); // the peak comes later
    EXPECT_NEAR(out.left[at + 20] / out.right[at + 20], 1.0f, 1e-5f); // centred tap
}

// The cross-coupled routings: each echo changes side.
TEST(DelayChecks, CrossModesSwapSidesOnEveryEcho)
{
    struct Case {
        const char* type;
        const char* params;
        std::size_t right, left; // frames after the left-only impulse
    } cases[] = {
        {"Delay", "<Mode>Cross</Mode><Mix>1</Mix>", 22050, 44100},
        {"TorvixDelay", "<Mode>0</Mode><Time>8</Time><Mix>1</Mix><HighCut>1</HighCut>", 11024, 22049},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run(c.type, c.params, impulse(3 * 44100, kAt), 3.0);
        EXPECT_EQ(peakIndex(out.right, kAt + 1, kAt + c.left - 100), kAt + c.right);
        EXPECT_EQ(peakIndex(out.left, kAt + 1, kAt + c.left + 100), kAt + c.left);
        EXPECT_LT(std::fabs(out.left[kAt + c.right]), 1e-3f);
    }
}

// Echo positions and levels of each delay at several tempos and note values.
TEST(DelayChecks, EchoTimesAtTemposAndNotes)
{
    struct Case {
        const char* type;
        const char* params;
        double tempo;
        double beats;      // the note's length
        bool rightFirst;   // first echo on the right (ping-pong)
        int firstOffset;   // frames after int(T) where the first echo lies
        float firstLevel;  // first echo's peak (approximate)
    } cases[] = {
        // the mono sum of a centred impulse (1.0), through the 20 Hz low cut
        {"Delay", "<Time>4</Time><Mix>1</Mix>", 120.0, 1.0, false, 0, 0.997f},
        {"Delay", "<Time>8</Time><Mix>1</Mix>", 90.0, 0.5, false, 0, 0.997f},
        {"Delay", "<Time>2</Time><Mix>1</Mix>", 140.0, 2.0, false, 0, 0.997f},
        {"Delay", "<Time>4T</Time><Mix>1</Mix>", 100.0, 2.0 / 3.0, false, 0, 0.997f},
        {"Delay", "<Time>2T</Time><Mix>1</Mix>", 75.0, 4.0 / 3.0, false, 0, 0.997f},
        {"DynamicDelay", "<Time>8D</Time><Mix>1</Mix><EnvFbk>0.5</EnvFbk><EnvMix>0.5</EnvMix>", 130.0, 0.75, false, 0,
         0.997f},
        // the damping one-pole at 20 kHz passes 0.86 of an impulse at once
        {"FinalDelay", "<Time>8</Time><Mix>1</Mix>", 120.0, 0.5, true, -1, 0.86f},
        {"FinalDelay", "<Time>4D</Time><Mix>1</Mix>", 95.0, 1.5, true, -1, 0.86f},
        // the high cut at 8.1 kHz passes 0.665
        {"TorvixDelay", "<Time>4D</Time><Mix>1</Mix>", 110.0, 1.5, true, 0, 0.665f},
        {"TorvixDelay", "<Time>16</Time><Mix>1</Mix>", 150.0, 0.25, true, 0, 0.665f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.params + " at " + std::to_string(c.tempo));
        EffectRender r(kRate, 512, c.tempo);
        const Rendered out = r.run(c.type, c.params, impulse(4 * 44100, kAt, 1.0f, 1.0f), 4.0);
        const float spb = static_cast<float>(60.0 * kRate / c.tempo);
        const int T = static_cast<int>(static_cast<float>(c.beats) * spb);
        const std::size_t expect = kAt + static_cast<std::size_t>(T + c.firstOffset);
        const std::vector<float>& first = c.rightFirst ? out.right : out.left;
        const std::size_t at = peakIndex(first, kAt + 1, expect + 2000);
        EXPECT_NEAR(static_cast<double>(at), static_cast<double>(expect), 1.0); // int() of a float product
        EXPECT_NEAR(first[at], c.firstLevel, 0.01f);
        // The next echo comes one echo time later.
        const std::size_t next = peakIndex(c.rightFirst ? out.left : out.left, at + 100, at + T + 2000);
        EXPECT_NEAR(static_cast<double>(next), static_cast<double>(at + static_cast<std::size_t>(T)), 1.0);
        EXPECT_EQ(out.nonFinite, 0);
    }
}

// A time change while a sine plays crossfades the read positions: no step in the output
// larger than the sine's own steps allow.
TEST(DelayChecks, TimeChangesCrossfadeWithoutClicks)
{
    const char* types[] = {"Delay", "DynamicDelay", "FinalDelay", "TorvixDelay"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load(type, std::string("<Sync>0</Sync><Time>0.3</Time><Mix>1</Mix><Feedback>0.3</Feedback>") +
                                     (std::string(type) == "DynamicDelay" ? "<EnvFbk>0.5</EnvFbk><EnvMix>0.5</EnvMix>" : "")));
        auto sine = [](std::size_t from) {
            Stereo in(3 * 44100);
            for (std::size_t i = 0; i < in.frames(); ++i)
                in.left[i] = in.right[i] =
                    0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(from + i) / kRate));
            return in;
        };
        const Rendered before = r.render(sine(0), 1.5);
        const float sineStep = largestStep(before.left, 44100, 66150);
        ASSERT_GT(sineStep, 0.0f);
        r.module()->setParameter(2, 0.45f); // a new time mid-stream
        const Rendered after = r.render(sine(66150), 0.5); // the sine continues
        // The crossfade's own slope adds at most the level difference over 1/32 s.
        EXPECT_LT(largestStep(after.left, 0, 22050), sineStep * 1.6f);
        EXPECT_LT(largestStep(after.right, 0, 22050), sineStep * 1.6f);
    }
}

} // namespace
