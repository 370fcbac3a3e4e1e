// The vocal doubler: its table and mappings, the pair layout, the lead and one voice
// on opposite sides at full spread, voice-count changes with their fades, detune
// measured from rendered audio, and blocks longer than the detune glide.
#include "engine/modules/modulation/VocalDoubler.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace pitchtest;

namespace {

constexpr double kRate = 44100.0;

struct DoublerFixture : ::testing::Test {
    void SetUp() override
    {
        info.setMaxBlockSize(512);
        vd = new VocalDoubler(nullptr, &info);
        vd->prepare(&info);
    }
    void TearDown() override { vd->release(); }
    void blocks(int count)
    {
        std::vector<float> l(512), r(512);
        float* ch[2] = {l.data(), r.data()};
        for (int b = 0; b < count; ++b) {
            for (int i = 0; i < 512; ++i, t += 1.0)
                l[i] = r[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * t / kRate));
            std::uint32_t flags = 0;
            vd->process(ch, ch, 512, &flags, 0);
        }
    }
    zqStreamInfo info;
    VocalDoubler* vd = nullptr;
    double t = 0.0;
};

TEST_F(DoublerFixture, TableMappingsAndDefaultLayout)
{
    EXPECT_EQ(vd->getParameterCount(false), 7);
    EXPECT_EQ(vd->getParameterCount(true), 7);
    expectRows(*vd, {{0, "Pitch", "Pitch Vari", 0.15f, "0 to +/-47 Cents"}, {1, "PitchSpeed", "Pitch Vari Speed", 0.75f, "75"},
                     {2, "Delay", "Timing Vari", 0.28f, "63 ms"},       {3, "Spread", "Stereo Spread", 0.7f, "70"},
                     {4, "VoiceNum", "Voice Num", 0.3f, "4"},            {5, "LeadVol", "Lead Vol", 0.7071f, nullptr},
                     {6, "DoubVol", "Doubler Vol", 0.7071f, nullptr}});
    EXPECT_NEAR(vd->upVariation(), 0.021897f, 1e-5f);
    EXPECT_NEAR(vd->downVariation(), -0.021428f, 1e-5f);
    EXPECT_NEAR(vd->timing(), 0.06272f, 1e-6f);
    EXPECT_NEAR(vd->leadTarget(), 1.0f, 1e-3f);
    EXPECT_NEAR(vd->doublerTarget(), 1.0f, 1e-3f);
    EXPECT_EQ(vd->voiceCount(), 4);
    // s = 0.91: width 0 for both pairs; each voice on one side at 0.5 x 1.455 x 0.7.
    for (int i = 0; i < 4; ++i) {
        const DoublerVoice& v = vd->voice(i);
        const float one = i % 2 == 0 ? v.gainTargetR : v.gainTargetL;
        const float other = i % 2 == 0 ? v.gainTargetL : v.gainTargetR;
        EXPECT_NEAR(one, 0.509f, 1e-3f) << i;
        EXPECT_FLOAT_EQ(other, 0.0f) << i;
    }
    const bool sharp[8] = {true, false, false, true, true, false, false, true};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(vd->voice(i).sharp, sharp[i]) << i;
    struct Count { int item, count; float level; } counts[] = {
        {0, 1, 1.0f}, {1, 2, 0.9f}, {2, 4, 0.7f}, {3, 6, 0.6f}, {4, 8, 0.5f},
        {5, 12, 0.4f}, {6, 16, 0.35f}, {7, 24, 0.3f}, {8, 32, 0.25f},
    };
    for (const Count& c : counts) {
        EXPECT_EQ(VocalDoubler::voiceCountOf(c.item), c.count);
        EXPECT_FLOAT_EQ(VocalDoubler::levelFactorOf(c.item), c.level);
    }
}

TEST_F(DoublerFixture, PairWidthsFollowThePairStep)
{
    // Spread 50 %: s = 0.75, s^3 = 0.421875; width = max(0, 1 - (16 - d) s^3 / 16 x 16).
    vd->setParameter(VocalDoubler::kSpread, 0.5f);
    struct Case { int item; std::vector<int> d; } cases[] = {
        {3, {0, 5, 10}}, {4, {0, 3, 6, 9}}, {8, std::vector<int>(16, 0)},
    };
    for (const Case& c : cases) {
        vd->setParameter(VocalDoubler::kVoiceNum, c.item / 8.0f);
        blocks(20);
        const float s3 = 0.421875f, g = 1.375f, f = VocalDoubler::levelFactorOf(c.item);
        for (std::size_t j = 0; j < c.d.size(); ++j) {
            const float w = std::max(0.0f, 1.0f - (16.0f - c.d[j]) * s3);
            EXPECT_NEAR(vd->voice(2 * j).gainTargetL, 0.5f * g * f * w, 1e-5f) << c.item << " " << j;
            EXPECT_NEAR(vd->voice(2 * j).gainTargetR, 0.5f * g * f, 1e-5f);
            EXPECT_NEAR(vd->voice(2 * j + 1).gainTargetR, 0.5f * g * f * w, 1e-5f);
        }
    }
}

// One voice at full spread: the lead only on the left, the voice only on the right.
TEST(VocalDoubler, OneVoiceFullSpreadSplitsLeadAndVoice)
{
    EffectRender r(kRate, 512, 120.0);
    const Stereo in = sine(220.0, kRate, 44100);
    const Rendered out = r.run("VocalDoubler", "<Spread>1</Spread><VoiceNum>1</VoiceNum>", in, 1.0);
    ASSERT_EQ(out.nonFinite, 0);
    for (std::size_t i = 100; i < 44100; ++i)
        ASSERT_NEAR(out.left[i], in.left[i], 1e-4f) << i;
    // The right holds the voice alone: delayed and detuned, not the lead.
    double voiceEnergy = 0.0, leadCorrelation = 0.0;
    for (std::size_t i = 22050; i < 44100; ++i) {
        voiceEnergy += out.right[i] * out.right[i];
        leadCorrelation += out.right[i] * in.right[i];
    }
    const double rms = std::sqrt(voiceEnergy / 22050.0);
    EXPECT_GT(rms, 0.2);
    EXPECT_LT(std::fabs(leadCorrelation / 22050.0) / (rms * 0.3536), 0.9);
}

// The voices sound within the pitch variation of the input.
TEST(VocalDoubler, VoicesStayWithinThePitchVariation)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("VocalDoubler", "<Spread>1</Spread><VoiceNum>1</VoiceNum><Pitch>0.6</Pitch>",
                               sine(440.0, kRate, 3 * 44100), 3.0);
    ASSERT_EQ(out.nonFinite, 0);
    const double cents = 150.0;
    const double hi = 440.0 * std::pow(2.0, cents / 1200.0) + 2.0;
    for (std::size_t from = 22050; from + 8192 < out.frames(); from += 22050) {
        const double hz = peakHz(out.right, kRate, from, 8192, 400.0, 500.0, 0.5);
        EXPECT_GE(hz, 438.0) << from; // voice 0 is a sharp voice
        EXPECT_LE(hz, hi) << from;
    }
}

// "Pitch Vari" reads the span the voices wander over, which Pitch Vari Speed sets: a
// sharp voice from the input's pitch up to the shown reach and never below it, a flat
// voice down as far and never above it. Two voices at full spread with the lead off:
// the flat voice alone on the left, the sharp one on the right.
TEST(VocalDoubler, PitchVariTextTellsTheSpanTheVoicesWander)
{
    struct Case {
        const char* speed;
        const char* text;
        double reach;
        double atLeast; // of the reach, seen within 8 s
    } cases[] = {{"0.75", "0 to +/-47 Cents", 46.9, 0.5}, {"1", "0 to +/-38 Cents", 37.5, 0.5}, {"0", "0 to +/-76 Cents", 76.0, 0.5}};
    for (const Case& c : cases) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("VocalDoubler",
                                   std::string("<Spread>1</Spread><VoiceNum>2</VoiceNum><LeadVol>0</LeadVol><PitchSpeed>") +
                                       c.speed + "</PitchSpeed>",
                                   sine(440.0, kRate, 8 * 44100), 8.0);
        ASSERT_EQ(out.nonFinite, 0);
        double sharpLow = 1e9, sharpHigh = -1e9, flatLow = 1e9, flatHigh = -1e9;
        for (std::size_t from = 22050; from + 4096 < out.frames(); from += 1024) {
            const double sharp = cents(zeroCrossingHz(out.right, kRate, from, from + 4096), 440.0);
            const double flat = cents(zeroCrossingHz(out.left, kRate, from, from + 4096), 440.0);
            sharpLow = std::min(sharpLow, sharp);
            sharpHigh = std::max(sharpHigh, sharp);
            flatLow = std::min(flatLow, flat);
            flatHigh = std::max(flatHigh, flat);
        }
        char text[kParameterTextSize];
        const zqParameterInfo* row = r.module()->getParameterInfo(VocalDoubler::kPitch);
        row->type->toString(text, row->defaultValue);
        EXPECT_STREQ(text, c.text) << c.speed;
        EXPECT_GT(sharpLow, -1.0) << c.speed;
        EXPECT_LT(sharpHigh, c.reach + 1.0) << c.speed;
        EXPECT_GT(sharpHigh, c.atLeast * c.reach) << c.speed;
        EXPECT_LT(flatHigh, 1.0) << c.speed;
        EXPECT_GT(flatLow, -c.reach - 1.0) << c.speed;
        EXPECT_LT(flatLow, -c.atLeast * c.reach) << c.speed;
        // The text read back, or its reach typed in, gives the variation again.
        EXPECT_NEAR(row->type->fromString(text, 0.0f), row->defaultValue, 0.003f) << c.speed;
        EXPECT_NEAR(row->type->fromString(text + std::strlen("0 to +/-"), 0.0f), row->defaultValue, 0.003f) << c.speed;
    }
}

TEST_F(DoublerFixture, VoiceCountChangesFadeOutAndIn)
{
    vd->setParameter(VocalDoubler::kVoiceNum, 4.0f / 8.0f); // 8 voices
    EXPECT_EQ(vd->voiceCount(), 8);
    for (int i = 4; i < 8; ++i)
        EXPECT_TRUE(vd->voice(i).restart);
    blocks(1);
    for (int i = 4; i < 8; ++i) {
        EXPECT_FALSE(vd->voice(i).restart);
        EXPECT_GT(vd->voice(i).fadeStep, 0.0f);
    }
    blocks(10);
    vd->setParameter(VocalDoubler::kVoiceNum, 2.0f / 8.0f); // back to 4
    EXPECT_EQ(vd->voiceCount(), 8);
    EXPECT_EQ(vd->pendingCount(), 4);
    blocks(1);
    EXPECT_LT(vd->voice(7).fadeStep, 0.0f);
    EXPECT_EQ(vd->voiceCount(), 8);
    blocks(5); // 58 ms is 2558 samples: five blocks more
    EXPECT_EQ(vd->voiceCount(), 4);
    EXPECT_EQ(vd->pendingCount(), -1);
    // A reduction overtaken by an increase settles on the increase.
    vd->setParameter(VocalDoubler::kVoiceNum, 0.0f);
    blocks(1);
    vd->setParameter(VocalDoubler::kVoiceNum, 3.0f / 8.0f);
    blocks(10);
    EXPECT_EQ(vd->voiceCount(), 6);
    EXPECT_EQ(vd->pendingCount(), -1);
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(vd->voice(i).fadeGain, 1.0f) << i;
}

// The voices run over passes of samples after the pass's input is in the ring. Against
// the same module running them sample by sample, every sample is the same: with the
// longest timing and a 0.5 Hz input (periods longer than the ring, so reads reach its
// far end), with 32 voices, with voice-count changes and with odd block lengths.
TEST(VocalDoubler, PassesSoundAsSampleBySample)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> settings;
        int block;
        bool countChanges;
    };
    const Case cases[] = {
        {"32 voices", {{VocalDoubler::kVoiceNum, 1.0f}}, 512, false},
        {"longest timing, 0.5 Hz",
         {{VocalDoubler::kVoiceNum, 1.0f}, {VocalDoubler::kDelay, 1.0f}, {VocalDoubler::kPitch, 0.0f}}, 1024, false},
        {"longest timing, detuned", {{VocalDoubler::kVoiceNum, 0.75f}, {VocalDoubler::kDelay, 1.0f}, {VocalDoubler::kPitch, 1.0f}},
         333, false},
        {"count changes", {{VocalDoubler::kSpread, 1.0f}}, 200, true},
    };
    for (const Case& c : cases) {
        auto render = [&](int pass) {
            zqStreamInfo info;
            info.setSampleRate(kRate);
            info.setMaxBlockSize(c.block);
            VocalDoubler* vd = new VocalDoubler(nullptr, &info);
            vd->prepare(&info);
            vd->setPassLength(pass);
            for (const auto& s : c.settings)
                vd->setParameter(s.first, s.second);
            std::vector<float> l(static_cast<std::size_t>(c.block)), r(l.size()), all;
            float* ch[2] = {l.data(), r.data()};
            double t = 0.0;
            const int blocks = static_cast<int>(2.5 * kRate) / c.block;
            for (int b = 0; b < blocks; ++b) {
                if (c.countChanges && b % 40 == 20)
                    vd->setParameter(VocalDoubler::kVoiceNum, static_cast<float>((b / 40) % 9) / 8.0f);
                for (std::size_t i = 0; i < l.size(); ++i, t += 1.0) {
                    // A square of 0.5 Hz (its period past the ring) whose level wanders.
                    const double square = std::sin(M_PI * t / kRate) >= 0.0 ? 0.4 : -0.4;
                    l[i] = static_cast<float>(square * (1.0 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t / kRate)));
                    r[i] = 0.5f * l[i];
                }
                std::uint32_t flags = 0;
                vd->process(ch, ch, c.block, &flags, 0);
                all.insert(all.end(), l.begin(), l.end());
                all.insert(all.end(), r.begin(), r.end());
            }
            vd->release();
            return all;
        };
        const std::vector<float> plain = render(1), passes = render(VocalDoubler::kPass);
        ASSERT_EQ(plain.size(), passes.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < plain.size(); ++i)
            differ += std::memcmp(&plain[i], &passes[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << c.name;
    }
}

// Blocks far longer than the detune glide span (1763 samples) keep the detune on its
// target instead of overshooting further every block.
TEST(VocalDoubler, LongBlocksKeepTheDetuneBounded)
{
    EffectRender r(kRate, 8192, 120.0);
    const Rendered out = r.run("VocalDoubler", "<VoiceNum>32</VoiceNum><Pitch>1</Pitch>",
                               sine(220.0, kRate, 4 * 44100), 4.0);
    ASSERT_EQ(out.nonFinite, 0);
    float peak = 0.0f;
    for (float v : out.left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 4.0f);
    const auto* vd = static_cast<const VocalDoubler*>(r.module());
    for (int i = 0; i < 32; ++i)
        EXPECT_LT(std::fabs(vd->voice(i).rate), 0.2f) << i; // 1.25 x 250 cents at most
}

} // namespace
