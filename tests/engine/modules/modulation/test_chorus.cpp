// The chorus: its table and mappings, the rendered sweep, the indicator code, the
// glide that keeps silent blocks running, and its transparency at Mix 0.
#include "engine/core/ModulatedDelayLine.h"
#include "engine/modules/modulation/Chorus.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

struct ChorusFixture : ::testing::Test {
    void SetUp() override
    {
        info.setMaxBlockSize(512);
        chorus = new Chorus(nullptr, &info);
        chorus->prepare(&info);
    }
    void TearDown() override { chorus->release(); }
    std::uint32_t run(int blocks, std::uint32_t flagsIn, float level = 0.0f)
    {
        std::vector<float> l(512, level), r(512, level);
        float* ch[2] = {l.data(), r.data()};
        std::uint32_t flags = flagsIn;
        for (int b = 0; b < blocks; ++b) {
            std::fill(l.begin(), l.end(), level); // in place: a fresh input every block
            std::fill(r.begin(), r.end(), level);
            flags = flagsIn;
            chorus->process(ch, ch, 512, &flags, 0);
        }
        return flags;
    }
    zqStreamInfo info;
    Chorus* chorus = nullptr;
};

TEST_F(ChorusFixture, TableMappingsAndTexts)
{
    struct Row { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"Rate", "Rate", 0.5f, "1.00"},   {"Depth", "Depth", 0.25f, "1.50"}, {"PreDelay", "Delay", 0.5f, "6.00"},
        {"Feedback", "Feedback", 0, "0"}, {"LfoWave", "LFO Wave", 1, "Sine"}, {"LfoPhase", "Offset", 0.75f, "+90"},
        {"Mix", "Mix", 0.5f, "50"},
    };
    EXPECT_EQ(chorus->getParameterCount(false), 7);
    EXPECT_EQ(chorus->getParameterCount(true), 7);
    char text[kParameterTextSize];
    for (int i = 0; i < 7; ++i) {
        const zqParameterInfo* r = chorus->getParameterInfo(i);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->key, rows[i].key);
        EXPECT_STREQ(r->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(r->defaultValue, rows[i].def);
        r->type->toString(text, rows[i].def);
        EXPECT_STREQ(text, rows[i].text) << rows[i].key;
    }
    EXPECT_EQ(chorus->lineLength(), 2205);
    EXPECT_NEAR(chorus->increment(), 2.0f / 44100.0f, 1e-9f);      // 1 Hz over a phase of 2
    EXPECT_NEAR(chorus->depthTarget(), 1.5f * 44.1f, 1e-3f);      // 24 x 0.25^2 ms
    EXPECT_NEAR(chorus->delayTarget(), 6.0f * 44.1f, 1e-3f);
    EXPECT_FLOAT_EQ(chorus->offsetTarget(), 2.5f);                // +90 deg: a quarter cycle
    EXPECT_FLOAT_EQ(chorus->dryTarget(), 0.75f);
    EXPECT_FLOAT_EQ(chorus->wetTarget(), 0.1875f);
    EXPECT_TRUE(chorus->sine());
    chorus->setParameter(Chorus::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(chorus->feedbackTarget(), 0.245f);
    chorus->setParameter(Chorus::kMix, 0.009f); // below 1 %: no feedback whatever its setting
    EXPECT_FLOAT_EQ(chorus->feedbackTarget(), 0.0f);
    chorus->setParameter(Chorus::kMix, 0.0f);
    EXPECT_FLOAT_EQ(chorus->dryTarget(), 1.0f);
    EXPECT_FLOAT_EQ(chorus->wetTarget(), 0.0f);
    chorus->setParameter(Chorus::kLfoWave, 0.0f);
    EXPECT_FALSE(chorus->sine());
    chorus->setParameter(Chorus::kLfoPhase, 0.5f);
    EXPECT_FLOAT_EQ(chorus->offsetTarget(), 2.0f); // 0 deg
    std::int32_t size = 9;
    EXPECT_EQ(chorus->getData('xxxx', &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(chorus->setData('lfo ', nullptr, 0));
}

TEST_F(ChorusFixture, IndicatorTogglesTwicePerCycle)
{
    chorus->setParameter(Chorus::kRate, 1.0f); // 10 Hz: 4410 samples a cycle
    int toggles = 0;
    float last = -1.0f;
    for (int b = 0; b < 86; ++b) { // about one second
        run(1, 0, 0.1f);
        std::int32_t size = 0;
        const float* v = static_cast<const float*>(chorus->getData(Chorus::kLfoCode, &size));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(size, 4);
        if (last >= 0.0f && *v != last)
            ++toggles;
        last = *v;
    }
    EXPECT_NEAR(toggles, 20, 2);
}

TEST_F(ChorusFixture, DepthGlideKeepsSilentBlocksRunning)
{
    run(2, 0, 0.2f);
    const int tail = chorus->tailLength / 512 + 4;
    EXPECT_EQ(run(tail, kInSilent) & kOutSilent, kOutSilent);
    chorus->setParameter(Chorus::kDepth, 1.0f); // 24 ms: a gap of about 1000 samples
    EXPECT_TRUE(chorus->gliding());
    EXPECT_EQ(run(1, kInSilent) & kOutSilent, 0u);
    int blocks = 1;
    while (chorus->gliding() && blocks < 400) {
        run(1, kInSilent);
        ++blocks;
    }
    EXPECT_FALSE(chorus->gliding());
    EXPECT_GT(blocks, 20); // depth glides at half the rate of the gains
    EXPECT_EQ(run(tail, kInSilent) & kOutSilent, kOutSilent);
}

TEST(ChorusRender, MixZeroIsTransparentUpToItsOffset)
{
    Stereo in(44100);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        in.left[i] = d(rng);
        in.right[i] = d(rng);
    }
    EffectRender r(44100.0, 512, 120.0);
    const Rendered out = r.run("Chorus", "<Mix>0</Mix><Feedback>1</Feedback>", in, 1.0);
    ASSERT_EQ(out.frames(), in.frames());
    float worst = 0.0f;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        worst = std::max(worst, std::fabs(out.left[i] - in.left[i]));
        worst = std::max(worst, std::fabs(out.right[i] - in.right[i]));
    }
    EXPECT_LT(worst, 1e-6f);
}

// An impulse comes back through each tap near its swept delay (Delay 6 ms, Depth
// 1.5 ms): the left and right taps differ by the quarter-cycle offset.
TEST(ChorusRender, TapsSweepAroundTheDelay)
{
    EffectRender r(44100.0, 512, 120.0);
    const Rendered out = r.run("Chorus", "<Mix>1</Mix><LfoWave>Tri</LfoWave>", impulse(22050, 11025, 1.0f, 1.0f), 0.5);
    const std::size_t left = peakIndex(out.left, 11026, 11025 + 2205);
    const std::size_t right = peakIndex(out.right, 11026, 11025 + 2205);
    const double lo = 6.0 * 44.1, hi = 7.5 * 44.1 + 2;
    EXPECT_GE(static_cast<double>(left - 11025), lo);
    EXPECT_LE(static_cast<double>(left - 11025), hi);
    EXPECT_GE(static_cast<double>(right - 11025), lo);
    EXPECT_LE(static_cast<double>(right - 11025), hi);
    // Mix 1: dry 0, wet 0.25: the line holds 0.5 of the impulse, each tap reads it at
    // gain 2 (two readings) and the emphasis overshoots by 46 %.
    EXPECT_NEAR(out.left[11025], 0.0f, 1e-6f);
    EXPECT_GT(std::fabs(out.left[left]), 0.2f);
    EXPECT_EQ(out.nonFinite, 0);
    // At 0.5 s the left phase is 0.5 + 0.5 (offset 2.5): the taps lie a quarter cycle apart.
    EXPECT_NE(left, right);
}

TEST(ModulatedDelayLine, DoubledReadsAndGuards)
{
    ModulatedDelayLine line;
    line.prepare(8);
    for (int i = 0; i < 20; ++i) {
        line.stepBack();
        line.store(static_cast<float>(i));
    }
    // newest 19 at the write index, then 18, 17, ... (the guards mirror the wrap)
    for (int d = 0; d < 6; ++d)
        EXPECT_FLOAT_EQ(line.readDoubled(static_cast<float>(d)), (19.0f - d) + (19.0f - d - 0.5f)) << d;
    EXPECT_FLOAT_EQ(line.readDoubled(2.75f), (19.0f - 2.75f) + (19.0f - 3.25f));
    EXPECT_FLOAT_EQ(lfoTriangle(1.5f), 0.5f);
    EXPECT_FLOAT_EQ(lfoRounded(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(wrapPhase2(4.5f), 0.5f);
}

} // namespace
