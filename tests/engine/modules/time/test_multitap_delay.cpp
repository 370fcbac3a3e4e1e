// The multi-tap delay rendered through the engine from patch XML: tap times, levels and
// pans from impulses, the feedback loop, synced master times, tap patterns and the
// delay texts; and the crossfading read head the taps are built on.
#include "engine/modules/time/MultiTapDelay.h"
#include "engine/modules/time/TapCrossfade.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kAt = 22050; // the impulse, after the input fade has risen

const std::string kFreeFullWet = "<Sync>0</Sync><Delay>0.5</Delay><Feedback>0</Feedback><Mix>1</Mix>";

std::string tapsOnly(std::initializer_list<int> on)
{
    std::string s;
    for (int n = 1; n <= 5; ++n) {
        bool isOn = false;
        for (int k : on)
            isOn |= k == n;
        s += "<Tap" + std::to_string(n) + ">" + (isOn ? "1" : "0") + "</Tap" + std::to_string(n) + ">";
    }
    return s;
}

TEST(MultiTapDelay, TapFiveAloneEchoesOneSecondLaterAtTheCentreLevel)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("MultiTapDelay", kFreeFullWet + tapsOnly({5}), impulse(3 * 44100, kAt), 2.0);
    ASSERT_EQ(out.frames(), 88200u);
    const std::size_t echo = kAt + 44100;
    EXPECT_EQ(peakIndex(out.left, kAt + 1, out.frames()), echo);
    EXPECT_EQ(peakIndex(out.right, kAt + 1, out.frames()), echo);
    EXPECT_NEAR(out.left[echo], 0.472f, 0.001f);
    EXPECT_NEAR(out.right[echo], 0.472f, 0.001f);
    EXPECT_LT(std::fabs(out.left[kAt]), 1e-6f); // Mix 1: no dry
    EXPECT_EQ(out.nonFinite, 0);
}

// Every default tap from one impulse: time = tap delay x 1 s, gains by the pan law.
TEST(MultiTapDelay, DefaultTapsTimesAndPans)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("MultiTapDelay", kFreeFullWet, impulse(3 * 44100, kAt), 2.0);
    struct Tap {
        std::size_t frames;
        float left, right;
    } taps[] = {
        {11025, 0.472f, 0.472f}, {16537, 0.472f, 0.472f}, {27562, 0.6675f, 0.0f},
        {33075, 0.0f, 0.6675f},  {44100, 0.472f, 0.472f},
    };
    for (const Tap& t : taps) {
        SCOPED_TRACE(t.frames);
        EXPECT_NEAR(out.left[kAt + t.frames], t.left, 0.002f);
        EXPECT_NEAR(out.right[kAt + t.frames], t.right, 0.002f);
        EXPECT_LT(std::fabs(out.left[kAt + t.frames - 1]) + std::fabs(out.right[kAt + t.frames - 1]), 0.01f);
    }
}

TEST(MultiTapDelay, TapLevelAndPanLaw)
{
    struct Case {
        const char* params;
        float left, right;
    } cases[] = {
        {"<Tap5Level>0.5</Tap5Level>", 0.118f, 0.118f},            // 0.25 of 0.472
        {"<Tap5Pan>0.25</Tap5Pan>", 0.6675f * (0.75f + 0.155331f), 0.6675f * (0.25f + 0.155331f)},
        {"<Mix>0.5</Mix>", 0.7071f * 0.75f * 0.6675f, 0.7071f * 0.75f * 0.6675f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EffectRender r(kRate, 512, 120.0);
        const Rendered out =
            r.run("MultiTapDelay", kFreeFullWet + tapsOnly({5}) + c.params, impulse(2 * 44100, kAt), 2.0);
        EXPECT_NEAR(out.left[kAt + 44100], c.left, 0.002f);
        EXPECT_NEAR(out.right[kAt + 44100], c.right, 0.002f);
    }
}

TEST(MultiTapDelay, FeedbackFromTapFiveToInputRepeatsEverySecond)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("MultiTapDelay",
                               "<Sync>0</Sync><Delay>0.5</Delay><Feedback>0.5</Feedback><Mix>1</Mix>" + tapsOnly({5}),
                               impulse(4 * 44100, kAt), 4.0);
    const float first = out.left[kAt + 44100];
    EXPECT_EQ(peakIndex(out.left, kAt + 44200, out.frames()), kAt + 88200);
    EXPECT_NEAR(out.left[kAt + 88200] / first, 0.495f, 0.003f); // 0.99 x Feedback, filters open
    EXPECT_NEAR(out.left[kAt + 132300] / first, 0.495f * 0.495f, 0.003f);
    std::int32_t size = -1;
    EXPECT_NE(r.module()->getData(MultiTapDelay::kDataLoop, &size), nullptr);
    EXPECT_EQ(size, 4);
}

// Feedback from tap 1 into tap 5's position: no loop; taps after the write point hear
// one extra copy, taps before it only the input.
TEST(MultiTapDelay, FeedbackForwardFormsNoLoop)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("MultiTapDelay", kFreeFullWet + "<Feedback>1</Feedback><From>Tap 1</From><To>Tap 3</To>" +
                                                    tapsOnly({1, 5}) + "<Tap1Pan>0</Tap1Pan>",
                               impulse(3 * 44100, kAt), 2.0);
    std::int32_t size = -1;
    EXPECT_EQ(r.module()->getData(MultiTapDelay::kDataLoop, &size), nullptr);
    EXPECT_EQ(size, 0);
    // Tap 5 (beyond the write point at 27562 frames) hears the input after 1 s, and the
    // copy read at tap 1 (11025) and written 27562 frames back: 16537 frames earlier.
    EXPECT_NEAR(out.right[kAt + 44100], 0.472f, 0.002f);
    EXPECT_EQ(peakIndex(out.right, kAt + 1, kAt + 44000), kAt + 44100 - 16537);
    EXPECT_NEAR(out.right[kAt + 44100 - 16537] / 0.472f, 0.99f, 0.01f);
    EXPECT_LT(std::fabs(out.right[kAt + 11025]), 1e-4f); // tap 1 is hard left
}

TEST(MultiTapDelay, SyncedMasterTimeAndItsFit)
{
    struct Case {
        double bpm;
        float delay;
        float master;
        bool fits;
    } cases[] = {
        {120.0, 0.5f, 44100.0f, true},   // 8 sixteenths = 2 beats
        {60.0, 1.0f, 176400.0f, true},   // 4 beats = 4 s: fits exactly
        {50.0, 1.0f, 105840.0f, false},  // 211680 halved
        {30.0, 1.0f, 176400.0f, false},  // 8 s halved once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        EffectRender r(kRate, 512, c.bpm);
        ASSERT_TRUE(r.load("MultiTapDelay", "<Delay>" + std::to_string(c.delay) + "</Delay>"));
        r.render(Stereo(512), 512.0 / kRate);
        auto* m = dynamic_cast<MultiTapDelay*>(r.module());
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->masterDelay(), c.master, c.master * 1e-5f);
        std::int32_t size = -1;
        EXPECT_EQ(m->getData(MultiTapDelay::kDataFits, &size) != nullptr, c.fits);
        EXPECT_EQ(size, c.fits ? 4 : 0);
    }
}

TEST(MultiTapDelay, SyncedEchoAtTheTempo)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out =
        r.run("MultiTapDelay", "<Delay>0.5</Delay><Feedback>0</Feedback><Mix>1</Mix>" + tapsOnly({5}),
              impulse(2 * 44100, kAt), 2.0);
    EXPECT_EQ(peakIndex(out.left, kAt + 1, out.frames()), kAt + 44100);
}

TEST(MultiTapDelay, MixZeroPassesTheInputUntouched)
{
    Stereo in(44100);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        in.left[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        in.right[i] = 0.3f * std::cos(0.013f * static_cast<float>(i));
    }
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("MultiTapDelay", "<Mix>0</Mix>", in, 1.0);
    for (std::size_t i = 0; i < out.frames(); i += 97) {
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f);
        ASSERT_NEAR(out.right[i], in.right[i], 1e-6f);
    }
}

TEST(MultiTapDelay, PatternRecordsOfThePresetItem)
{
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("MultiTapDelay", "<Preset>Ping Pong</Preset>"));
    zqDSP* m = r.module();
    std::int32_t size = 0;
    const float* rec = static_cast<const float*>(m->getData(MultiTapDelay::kDataPreset, &size));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(size, 80);
    const float pingPong[8] = {1, 0.5f, 1, 0, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(rec[i], pingPong[i]);
    // "Init" equals the defaults of rows 8 to 27; the last item is "Three Swung".
    const float* init = MultiTapDelay::presetRecord(0);
    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ(init[i], MultiTapDelay::parameterTable()[8 + i].defaultValue) << i;
    m->setParameter(MultiTapDelay::kPreset, 1.0f);
    rec = static_cast<const float*>(m->getData(MultiTapDelay::kDataPreset, &size));
    EXPECT_FLOAT_EQ(rec[1], 0.313f);
    EXPECT_FLOAT_EQ(rec[5], 0.813f);
    EXPECT_EQ(m->getData(29, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(m->getPublishedCount(), 28);
}

TEST(MultiTapDelay, DelayTexts)
{
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("MultiTapDelay", "<Sync>0</Sync><Delay>0.5</Delay>"));
    zqDSP* m = r.module();
    struct Case {
        int index;
        bool sync;
        float value;
        const char* text;
        const char* unit;
    } cases[] = {
        {MultiTapDelay::kDelay, false, 0.5f, "1.00", "s"},
        {MultiTapDelay::kDelay, false, 0.25f, "250", "ms"},
        {9, false, 0.25f, "250", "ms"},   // a quarter of the 1 s master
        {25, false, 1.0f, "1.00", "s"},
        {MultiTapDelay::kDelay, true, 0.5f, "8.00", "/16th"},
        {13, true, 0.375f, "3.00", "/16th"},
    };
    char text[kParameterTextSize], unit[kParameterTextSize];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m->setParameter(MultiTapDelay::kSync, c.sync ? 1.0f : 0.0f);
        const zqParameterInfo* row = m->getParameterInfo(c.index);
        ASSERT_NE(row, nullptr);
        row->type->toString(text, c.value);
        row->type->unitText(unit, c.value);
        EXPECT_STREQ(text, c.text);
        EXPECT_STREQ(unit, c.unit);
    }
    m->setParameter(MultiTapDelay::kSync, 0.0f);
    const zqParameterType* t = m->getParameterInfo(MultiTapDelay::kDelay)->type;
    EXPECT_NEAR(t->fromString("1", 0.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(t->fromString("250", 0.0f), 0.25f, 1e-6f); // above 4: milliseconds
    EXPECT_EQ(t->fromString("-3", 0.7f), 0.0f);
    EXPECT_STREQ(m->getParameterInfo(MultiTapDelay::kFrom)->key, "From");
}

// ---- the crossfading read head ----

struct HeadFixture {
    static constexpr int L = 64;
    std::vector<float> ring = std::vector<float>(L, 0.0f);
    std::vector<float> left = std::vector<float>(16, 0.0f), right = std::vector<float>(16, 0.0f);
    TapCrossfade<2> tap;
    float* outs[2] = {left.data(), right.data()};

    void run(int frames)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        tap.process(ring.data(), ring.data(), 0, L, outs, frames, true, 0.25f);
    }
};

TEST(TapCrossfade, GainOnlyRequestIsAPureRampOverTheStep)
{
    HeadFixture f;
    for (int i = 0; i < HeadFixture::L; ++i)
        f.ring[i] = 1.0f;
    f.tap.clear();
    f.tap.request(4, {1.0f, 0.0f});
    f.tap.jump(0.25f);
    f.tap.request(4, {0.0f, 1.0f});
    f.run(8);
    // The first frame is one step (0.25) in; the progress p runs at its step and stops
    // at 1, and the gains follow the S curve 3p^2 - 2p^3, flat at both ends.
    for (int k = 0; k < 8; ++k) {
        const float p = std::min(0.25f * static_cast<float>(k + 1), 1.0f);
        const float curve = p * p * (3.0f - 2.0f * p);
        EXPECT_NEAR(f.left[k], 1.0f - curve, 1e-6f) << k;
        EXPECT_NEAR(f.right[k], curve, 1e-6f) << k;
    }
    EXPECT_EQ(f.tap.progress, 0.0f); // committed
    f.run(4);
    EXPECT_EQ(f.left[0], 0.0f);
    EXPECT_EQ(f.right[0], 1.0f);
}

TEST(TapCrossfade, RequestsDuringACrossfadeWaitAndOnlyTheNewestIsHeard)
{
    HeadFixture f;
    for (int i = 0; i < HeadFixture::L; ++i)
        f.ring[i] = static_cast<float>(i);
    f.tap.clear();
    f.tap.request(10, {1.0f, 1.0f});
    f.tap.jump(0.125f);
    EXPECT_EQ(f.tap.currentDelay, 10);
    f.tap.request(20, {1.0f, 1.0f});
    f.run(2); // progress 0.125 -> 0.375
    EXPECT_NEAR(f.left[0], 10.0f + 10.0f * 0.125f * 0.125f * 2.75f, 1e-5f); // one step (0.125) on the S curve
    f.tap.request(30, {1.0f, 1.0f});
    f.tap.request(40, {1.0f, 1.0f});
    f.run(2);
    EXPECT_EQ(f.tap.targetDelay, 20);
    f.run(4); // reaches 1 at 0.375 + 0.25 + 0.5: committed at the end of this block
    EXPECT_EQ(f.tap.currentDelay, 20);
    EXPECT_EQ(f.tap.progress, 0.0f);
    f.run(1);
    EXPECT_EQ(f.tap.targetDelay, 40);
    // jump without a request keeps the delay, takes the gains
    HeadFixture g;
    g.tap.clear();
    g.tap.request(7, {0.5f, 0.25f});
    g.tap.jump(0.1f);
    g.tap.jump(0.1f);
    EXPECT_EQ(g.tap.currentDelay, 7);
    EXPECT_EQ(g.tap.currentGain[1], 0.25f);
}

} // namespace

namespace {

// Moving the feedback's read point (From) crossfades: a steady sine through the loop
// shows no step larger than the sine's own.
TEST(MultiTapDelay, FromChangeCrossfadesWithoutAJump)
{
    Stereo in(66150), rest(44100); // one sine across both renders
    for (std::size_t i = 0; i < in.frames(); ++i)
        in.left[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    for (std::size_t i = 0; i < rest.frames(); ++i)
        rest.left[i] = 0.3f * std::sin(0.05f * static_cast<float>(i + 66150));
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("MultiTapDelay", kFreeFullWet + "<Feedback>0.9</Feedback>" + tapsOnly({5})));
    const Rendered before = r.render(in, 1.5);
    const float steady = largestStep(before.left, 50000, 66000);
    r.module()->setParameter(MultiTapDelay::kFrom, 0.0f); // "Tap 1": 11025 frames
    r.module()->setParameter(MultiTapDelay::tapRow(4, 1), 0.6f);
    const Rendered after = r.render(rest, 1.0);
    EXPECT_LT(largestStep(after.left, 0, after.frames()), 2.0f * steady + 0.02f);
    EXPECT_EQ(after.nonFinite, 0);
}

} // namespace
