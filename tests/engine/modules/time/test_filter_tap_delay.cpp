// The eight-tap filter delay rendered through the engine: dry pass at Mix 0, tap times
// and levels from impulses, the linked feedback delay, the tap filters on sines, synced
// times and the feedback cap.
#include "engine/modules/time/FilterTapDelay.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kAt = 22050;

// Master delay 1 s free: 0.05 x 80^x = 1.
const float kOneSecond = std::log(20.0f) / 4.382027f;

std::string onlyTap(int n, const std::string& extra = "")
{
    std::string s = "<Sync>0</Sync><MasterDelay>" + std::to_string(kOneSecond) + "</MasterDelay>";
    for (int t = 1; t <= 8; ++t)
        s += "<Tap" + std::to_string(t) + ">" + (t == n ? "1" : "0") + "</Tap" + std::to_string(t) + ">";
    return s + extra;
}

float masterFrames() { return 0.05f * std::exp(4.382027f * kOneSecond) * static_cast<float>(kRate); }

Stereo sine(std::size_t frames, float hz, float amp)
{
    Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = amp * std::sin(6.2831853f * hz * static_cast<float>(i) / static_cast<float>(kRate));
    return s;
}

float rms(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i)
        e += static_cast<double>(v[i]) * v[i];
    return static_cast<float>(std::sqrt(e / static_cast<double>(to - from)));
}

TEST(FilterTapDelay, MixZeroPassesTheInput)
{
    Stereo in = sine(44100, 440.0f, 0.5f);
    for (std::size_t i = 0; i < in.frames(); ++i)
        in.right[i] *= -0.3f;
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("FilterTapDelay", "<Mix>0</Mix>", in, 1.0);
    for (std::size_t i = 0; i < out.frames(); ++i) {
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << i; // the engine's output stage aside, exact
        ASSERT_NEAR(out.right[i], in.right[i], 1e-6f) << i;
    }
}

// Filter off, Mix 1, feedback 0: each tap at its share of the 1 s master, gain
// level^2 x 4 x the pan law, the line's first sample 1 - the 20 Hz low cut.
TEST(FilterTapDelay, TapTimesAndLevelsFromImpulses)
{
    const float lowCut = 0.0028489f; // one-pole coefficient of 20 Hz at 44.1 kHz
    struct Case {
        int tap;
        float left, right; // per unit of the line's sample
    } cases[] = {
        {1, 4 * 0.25f * 0.7071f, 0.0f}, // level 0.5: 0.25 x 4; hard left: pan factor 0.7071
        {3, 0.5f, 0.5f},
        {5, 0.0f, 4 * 0.25f * 0.7071f},
        {8, 0.25f * 4 * (1 - 1.1716f * 0.0625f) * 0.75f, 0.25f * 4 * (1 - 1.1716f * 0.0625f) * 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tap);
        EffectRender r(kRate, 512, 120.0);
        const std::string filterOff = "<Tap" + std::to_string(c.tap) + "Filter>Off</Tap" + std::to_string(c.tap) +
                                      "Filter><Feedback>0</Feedback><Mix>1</Mix>";
        const Rendered out = r.run("FilterTapDelay", onlyTap(c.tap, filterOff), impulse(3 * 44100, kAt), 2.0);
        const std::size_t at = kAt + static_cast<std::size_t>(0.125f * c.tap * masterFrames());
        const std::vector<float>& louder = c.left >= c.right ? out.left : out.right;
        EXPECT_EQ(peakIndex(louder, kAt + 1, out.frames()), at);
        EXPECT_NEAR(out.left[at], c.left * (1 - lowCut), 0.002f);
        EXPECT_NEAR(out.right[at], c.right * (1 - lowCut), 0.002f);
    }
}

TEST(FilterTapDelay, LinkedFeedbackRepeatsAtTheMasterDelay)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("FilterTapDelay",
                               onlyTap(3, "<Tap3Filter>Off</Tap3Filter><Feedback>0.5</Feedback><Mix>1</Mix>"),
                               impulse(4 * 44100, kAt), 3.0);
    auto* m = dynamic_cast<FilterTapDelay*>(r.module());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->feedbackDelayRequested(), static_cast<int>(masterFrames()));
    const std::size_t first = kAt + static_cast<std::size_t>(0.375f * masterFrames());
    const std::size_t second = kAt + static_cast<std::size_t>(masterFrames()) +
                               static_cast<std::size_t>(0.375f * masterFrames());
    EXPECT_EQ(peakIndex(out.left, first + 100, out.frames()), second);
    EXPECT_NEAR(out.left[second] / out.left[first], 0.5f, 0.01f);
}

TEST(FilterTapDelay, TapFiltersShapeSines)
{
    struct Case {
        const char* filter;
        float low, high; // rms ratio of the tap at 200 Hz and at 8 kHz, relative to Off
        bool lowLouder;
    } cases[] = {{"Lowpass", 0, 0, true}, {"Highpass", 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        float level[2];
        const float hz[2] = {200.0f, 8000.0f};
        for (int k = 0; k < 2; ++k) {
            EffectRender r(kRate, 512, 120.0);
            // Tap 1: cutoff 40 x 400^0.5 = 800 Hz.
            const Rendered out = r.run(
                "FilterTapDelay",
                onlyTap(1, std::string("<Tap1Filter>") + c.filter + "</Tap1Filter><Tap1Cutoff>0.5</Tap1Cutoff>"
                                                                     "<Feedback>0</Feedback><Mix>1</Mix>"),
                sine(2 * 44100, hz[k], 0.25f), 2.0);
            level[k] = rms(out.left, 44100, 88200);
        }
        if (c.lowLouder)
            EXPECT_GT(level[0], 10.0f * level[1]);
        else
            EXPECT_GT(level[1], 10.0f * level[0]);
    }
}

TEST(FilterTapDelay, SyncedTimesFeedbackCapAndTexts)
{
    EffectRender r(kRate, 512, 60.0);
    ASSERT_TRUE(r.load("FilterTapDelay", "<MasterDelay>8/4</MasterDelay><Feedback>1</Feedback>"));
    r.render(Stereo(512), 512.0 / kRate);
    auto* m = dynamic_cast<FilterTapDelay*>(r.module());
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->masterDelay(), 176400.0f); // 8 beats at 60 bpm = 8 s, halved
    EXPECT_EQ(m->feedbackDelayRequested(), 176400); // "Linked"
    EXPECT_EQ(m->tapDelayRequested(7), 176400);
    EXPECT_TRUE(m->setData('N4zz', nullptr, 0));
    EXPECT_FLOAT_EQ(m->feedbackTarget(), 0.9f);
    EXPECT_FLOAT_EQ(m->getParameter(FilterTapDelay::kFeedback), 1.0f);
    char text[kParameterTextSize];
    m->getParameterInfo(FilterTapDelay::kFeedbackDelay)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Linked");
    m->setParameter(FilterTapDelay::kSync, 0.0f);
    m->getParameterInfo(FilterTapDelay::kFeedbackDelay)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Linked");
    m->setParameter(FilterTapDelay::kModMode, 1.0f); // Pitch
    m->getParameterInfo(FilterTapDelay::kModDepth)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "+12.00");
    EXPECT_STREQ(m->getParameterInfo(77)->displayName, "Tap 8 Resonance");
    EXPECT_STREQ(m->getParameterInfo(77)->key, "Tap8Reso");
    EXPECT_EQ(m->getPublishedCount(), 78);
}

// Every modulation mode keeps the output finite and bounded on a sine.
TEST(FilterTapDelay, ModulationModesStayBounded)
{
    for (const char* mode : {"Sine", "Square", "S&amp;H", "Saw", "Pitch"}) {
        SCOPED_TRACE(mode);
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("FilterTapDelay",
                                   std::string("<ModMode>") + mode + "</ModMode><ModDepth>0.8</ModDepth><ModRate>0.6</ModRate>",
                                   sine(44100, 300.0f, 0.5f), 1.0);
        EXPECT_EQ(out.nonFinite, 0);
        EXPECT_LT(std::fabs(out.left[peakIndex(out.left, 0, out.frames())]), 20.0f);
        EXPECT_GT(rms(out.left, 30000, 44100), 0.01f);
    }
}

} // namespace
