// The pumper: its table, the gain floor on the tempo grid, triggers from notes and the
// manual trigger, and hostile transport values.
#include "engine/core/N4Event.h"
#include "engine/modules/modulation/Pumper.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;
using effecttest::EffectRender;
using effecttest::Rendered;
using effecttest::Stereo;
using effecttest::constant;

namespace {

// Indices of the local gain minima below a threshold (one per dip).
std::vector<std::size_t> dips(const std::vector<float>& v, float below)
{
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i < v.size()) {
        if (v[i] < below) {
            std::size_t best = i;
            while (i < v.size() && v[i] < below) {
                if (v[i] < v[best])
                    best = i;
                ++i;
            }
            out.push_back(best);
        } else {
            ++i;
        }
    }
    return out;
}

// The first sample of each dip (the trigger).
std::vector<std::size_t> dipStarts(const std::vector<float>& v, float below)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] < below && v[i - 1] >= below)
            out.push_back(i);
    return out;
}

TEST(Pumper, TableTextsAndDefaults)
{
    zqStreamInfo info;
    Pumper p(nullptr, &info);
    p.prepare(&info);
    struct Row {
        int index;
        const char* key;
        const char* name;
        float def;
    };
    const Row rows[] = {{0, "Depth", "Depth", 0.8f},
                        {1, "AttackTime", "Attack Time", 0.05f},
                        {2, "HoldTime", "Hold Time", 0.1f},
                        {3, "ReleaseTime", "Release Time", 0.6f},
                        {4, "ReleaseShape", "Release Shape", 0.1f},
                        {5, "AutoOn", "Auto Trigger", 1.0f},
                        {6, "Shift", "Trigger Offset", 0.5f},
                        {7, "Speed", "Speed", 0.3f},
                        {8, "Trigger", "Manual Trigger", 0.0f}};
    EXPECT_EQ(p.getParameterCount(false), 9);
    EXPECT_EQ(p.getParameterCount(true), 9);
    for (const Row& r : rows) {
        const zqParameterInfo* info = p.getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def);
    }
    EXPECT_EQ(p.getParameterInfo(5)->flags, 2);
    EXPECT_EQ(p.getParameterInfo(7)->flags, 2);
    EXPECT_NEAR(p.floorGain(), 0.04f, 1e-6f);
    EXPECT_NEAR(p.speed(), 1.0f, 1e-6f);
    EXPECT_NEAR(p.shapeExponent(), std::pow(100.0f, 0.1f), 1e-5f);

    char text[kParameterTextSize];
    const char* speeds[] = {"Bar", "1/2", "1/2T", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T"};
    const float perBeat[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f};
    for (int i = 0; i < 11; ++i) {
        const float x = static_cast<float>(i) / 10.0f;
        p.getParameterInfo(7)->type->toString(text, x);
        EXPECT_STREQ(text, speeds[i]);
        p.setParameter(Pumper::kSpeed, x);
        EXPECT_FLOAT_EQ(p.speed(), perBeat[i]) << speeds[i];
    }
    p.getParameterInfo(5)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "By MIDI");
    p.getParameterInfo(5)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Auto");
    // Trigger offset: a signed square of +-100 ms.
    p.setParameter(Pumper::kShift, 0.75f);
    EXPECT_NEAR(p.shiftMs(), 25.0f, 1e-3f);
    p.setParameter(Pumper::kShift, 0.25f);
    EXPECT_NEAR(p.shiftMs(), -25.0f, 1e-3f);

    // The change counter moves with each envelope setting, not with Speed.
    std::int32_t size = 0;
    const auto* counter = static_cast<const std::int32_t*>(p.getData('chgd', &size));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(size, 4);
    const std::int32_t before = *counter;
    p.setParameter(Pumper::kDepth, 0.5f);
    p.setParameter(Pumper::kReleaseShape, 0.5f);
    p.setParameter(Pumper::kSpeed, 0.5f);
    EXPECT_EQ(*static_cast<const std::int32_t*>(p.getData(10, &size)), before + 2);
    EXPECT_NE(p.getData(11, &size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(p.getData(12, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// "1/4" at Depth 0.8: the gain falls to floor + 0.01 x span = 0.0496 once a beat.
TEST(Pumper, QuarterNoteMinimaOnTheBeatGrid)
{
    struct Case {
        double tempo;
        double step; // samples between triggers
    };
    const Case cases[] = {{120.0, 22050.0}, {90.0, 29400.0}, {150.0, 17640.0}};
    for (const Case& c : cases) {
        EffectRender r(44100.0, 512, c.tempo);
        const Rendered out = r.run("Pumper", "", constant(44100 * 3), 3.0);
        ASSERT_EQ(out.frames(), static_cast<std::size_t>(44100 * 3));
        const auto m = dips(out.left, 0.5f);
        ASSERT_GE(m.size(), 4u) << c.tempo;
        for (std::size_t k = 0; k < m.size(); ++k)
            EXPECT_NEAR(out.left[m[k]], 0.0496f, 0.0015f) << c.tempo << " dip " << k;
        const auto starts = dipStarts(out.left, 0.9f);
        ASSERT_GE(starts.size(), 4u);
        for (std::size_t k = 1; k < starts.size(); ++k)
            EXPECT_NEAR(static_cast<double>(starts[k] - starts[k - 1]), c.step, 2.0) << c.tempo;
        EXPECT_LE(starts[0], 10u) << "the first trigger lands on the bar line";
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(Pumper, SpeedAndOffsetMoveTheTriggers)
{
    // "1/8" at 120 bpm: every 11025 samples; a +50 ms offset delays each by 2205.
    EffectRender r(44100.0, 512, 120.0);
    Rendered out = r.run("Pumper", "<Speed>1/8</Speed><ReleaseTime>0.2</ReleaseTime>", constant(44100 * 2), 2.0);
    auto starts = dipStarts(out.left, 0.9f);
    ASSERT_GE(starts.size(), 6u) << (starts.size() > 1 ? starts[1] : 0) << " " << out.frames();
    for (std::size_t k = 1; k < starts.size(); ++k)
        EXPECT_NEAR(static_cast<double>(starts[k] - starts[k - 1]), 11025.0, 2.0);

    out = r.run("Pumper", "", constant(44100 * 2), 2.0);
    const auto plain = dipStarts(out.left, 0.9f);
    const float x = 0.5f + 0.5f * std::sqrt(0.5f); // +50 ms
    out = r.run("Pumper", "<Shift>" + std::to_string(x) + "</Shift>", constant(44100 * 2), 2.0);
    starts = dipStarts(out.left, 0.9f);
    ASSERT_GE(starts.size(), 2u);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_NEAR(static_cast<double>(starts[1]) - static_cast<double>(plain[1]), 2205.0, 2.0);
}

TEST(Pumper, NotesAndManualTriggerWithAutoOff)
{
    zqStreamInfo info;
    Pumper p(nullptr, &info);
    p.prepare(&info);
    p.setParameter(Pumper::kAutoOn, 0.0f);
    EXPECT_LT(p.countdown(), 0);
    std::vector<float> l(4096, 1.0f), rr(4096, 1.0f);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 0;
    p.process(ch, ch, 4096, &flags, 0);
    EXPECT_FLOAT_EQ(l[4095], 1.0f) << "no grid trigger with auto off";

    N4Event off;
    off.type = 0x90;
    off.data1 = 60;
    off.data2 = 0;
    EXPECT_FALSE(p.midiEvent(&off));
    off.type = 0x80;
    off.data2 = 64;
    EXPECT_FALSE(p.midiEvent(&off));
    EXPECT_EQ(p.stage(), Pumper::kIdle);
    N4Event on;
    on.type = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    EXPECT_TRUE(p.midiEvent(&on));
    EXPECT_EQ(p.stage(), Pumper::kAttack);

    // The manual trigger reads 0 again at once, and its envelope starts in the next block.
    Pumper q(nullptr, &info);
    q.prepare(&info);
    q.setParameter(Pumper::kAutoOn, 0.0f);
    q.setParameter(Pumper::kTrigger, 1.0f);
    EXPECT_FLOAT_EQ(q.getParameter(Pumper::kTrigger), 0.0f);
    std::fill(l.begin(), l.end(), 1.0f);
    std::fill(rr.begin(), rr.end(), 1.0f);
    q.process(ch, ch, 4096, &flags, 0);
    EXPECT_LT(*std::min_element(l.begin(), l.end()), 0.06f);
}

TEST(Pumper, RetriggerDuringReleaseStartsFromTheCurrentGain)
{
    zqStreamInfo info;
    Pumper p(nullptr, &info);
    p.prepare(&info);
    p.setParameter(Pumper::kAutoOn, 0.0f);
    N4Event on;
    on.type = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    p.midiEvent(&on);
    std::vector<float> l(512, 1.0f), rr(512, 1.0f);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 0;
    // Attack 6 ms + hold 5.5 ms, then part of the 0.37 s release.
    for (int b = 0; b < 40 && p.stage() != Pumper::kRelease; ++b)
        p.process(ch, ch, 512, &flags, 0);
    for (int b = 0; b < 10; ++b)
        p.process(ch, ch, 512, &flags, 0);
    ASSERT_EQ(p.stage(), Pumper::kRelease);
    const float g = p.gain();
    EXPECT_GT(g, 0.1f);
    EXPECT_LT(g, 0.99f);
    p.midiEvent(&on);
    std::fill(l.begin(), l.end(), 1.0f);
    std::fill(rr.begin(), rr.end(), 1.0f);
    p.process(ch, ch, 2, &flags, 0);
    EXPECT_NEAR(l[0], g, 0.01f) << "the new attack continues from where the gain was";
    EXPECT_LT(l[1], l[0]);
}

// A prepare (the part switched off and on, the host reactivating it) ends a duck under
// way: the pumper comes back at rest, as one that never ducked.
TEST(Pumper, PrepareEndsADuckUnderWay)
{
    zqStreamInfo info;
    std::vector<float> l(512), rr(512);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 0;
    auto block = [&](Pumper& p) {
        std::fill(l.begin(), l.end(), 1.0f);
        std::fill(rr.begin(), rr.end(), 1.0f);
        p.process(ch, ch, 512, &flags, 0);
        return l;
    };
    N4Event on;
    on.type = 0x90;
    on.data1 = 60;
    on.data2 = 100;
    for (const int blocks : {1, 3, 20}) { // in the attack and hold, early and late in the release
        Pumper played(nullptr, &info), fresh(nullptr, &info);
        for (Pumper* p : {&played, &fresh}) {
            p->prepare(&info);
            p->setParameter(Pumper::kAutoOn, 0.0f);
        }
        played.midiEvent(&on);
        for (int b = 0; b < blocks; ++b)
            block(played);
        ASSERT_LT(l[511], 0.95f) << blocks << " blocks: ducking when prepared";
        played.prepare(&info);
        fresh.prepare(&info);
        for (int b = 0; b < 40; ++b) {
            const std::vector<float> heard = block(played);
            EXPECT_EQ(heard, block(fresh)) << blocks << " blocks into the duck, block " << b << " after the prepare";
        }
    }
}

TEST(Pumper, HostileTransportNeverStallsOrBreaks)
{
    zqStreamInfo info;
    Pumper p(nullptr, &info);
    p.prepare(&info);
    info.position = -1e9;
    info.barOffset = 0.0;
    info.barLength = 0.0;
    p.transport(2, 0.0);
    info.position = -3.5;
    info.barLength = 4.0;
    info.tempo = 0.0;
    p.transport(4, 5.0);
    std::vector<float> l(256, 1.0f), rr(256, 1.0f);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 0;
    p.process(ch, ch, 256, &flags, 0);
    p.process(ch, ch, 0, &flags, 0);
    for (float v : l)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(p.countdown(), 0);
}

} // namespace
