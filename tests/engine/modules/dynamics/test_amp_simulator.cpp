// The amp simulator: its table and cabinet presets, the comb and feedback lengths, the
// 'N4zz' silencing, the stage values at Drive 0, and mono and stereo rendering through
// the engine, and an amp that starts at rest.
#include "engine/modules/dynamics/AmpSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "tests/engine/modules/dynamics/eq_render_support.h"

using namespace Zel::N4;

namespace {

class AmpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(256);
        amp = new AmpSimulator(nullptr, &info);
        amp->prepare(&info);
    }
    void TearDown() override { amp->release(); }

    zqStreamInfo info;
    AmpSimulator* amp = nullptr;
};

// The cabinet's values and the output gain glide to a new setting while the amp plays,
// and stand at their targets from a prepare on, whatever glide was under way.
TEST_F(AmpFixture, CabinetAndOutputGlideAndPrepareSettlesThem)
{
    const float before = amp->cabinetCurrent(AmpSimulator::kCabMidGain);
    amp->setParameter(AmpSimulator::kMidG, 1.0f);
    amp->setParameter(AmpSimulator::kOutput, 1.0f);
    EXPECT_FLOAT_EQ(amp->cabinetTarget(AmpSimulator::kCabMidGain), 6.0f);
    std::vector<float> in(256, 0.25f), outL(256), outR(256);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    std::uint32_t flags = 0;
    amp->process(ins, outs, 256, &flags, 0);
    const float moving = amp->cabinetCurrent(AmpSimulator::kCabMidGain);
    EXPECT_GT(moving, before);
    EXPECT_LT(moving, 6.0f);
    EXPECT_LT(amp->current(AmpSimulator::kOutputGain), amp->target(AmpSimulator::kOutputGain));
    amp->prepare(&info);
    for (int v = 0; v < AmpSimulator::kCabinetValueCount; ++v)
        EXPECT_FLOAT_EQ(amp->cabinetCurrent(v), amp->cabinetTarget(v)) << v;
    EXPECT_FLOAT_EQ(amp->current(AmpSimulator::kOutputGain), amp->target(AmpSimulator::kOutputGain));
}

TEST_F(AmpFixture, TableAndCabinetPresets)
{
    const struct { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"Drive", "Drive", 0.0f, "0.0"},      {"SoftClip", "Soft Clip", 0.0f, "0"},   {"TopBoost", "Top Boost", 0.0f, "0"},
        {"Bias", "Edge", 0.0f, "0"},          {"Feedback", "Feedback", 0.0f, "0"},    {"Bass", "Bass", 0.5f, "0.0"},
        {"Mid", "Mid", 0.5f, "0.0"},          {"MidFreq", "Mid Freq", 0.5f, "1.00"},  {"Treble", "Treble", 0.5f, "0.0"},
        {"Output", "Output", 0.5f, "0.0"},    {"CabModel", "Cab Model", 0.1f, "Brit"}, {"Stereo", "Mode", 0.0f, "Mono"},
        {"LowF", "Low Freq", 0.25f, "25"},    {"LowQ", "Low Q", 0.5f, "50"},          {"MidF", "Mid Freq", 0.5f, "50"},
        {"MidQ", "Mid Q", 0.5f, "50"},        {"MidG", "Mid Gain", 0.5f, "0.0"},      {"MidShelf", "Mid Shelf", 0.5f, "0.0"},
        {"Comb1", "Comb 1", 1.0f, "100"},     {"Comb2", "Comb 2", 1.0f, "100"},       {"CombMix", "Comb Mix", 0.5f, "0.0"},
        {"HighF", "High Freq", 0.5f, "50"},   {"HighQ", "High Q", 0.5f, "50"},        {"Trim", "Trim", 0.5f, "0.0"},
    };
    EXPECT_EQ(amp->getParameterCount(false), 12);
    ASSERT_EQ(amp->getParameterCount(true), 24);
    char text[kParameterTextSize];
    for (int i = 0; i < 24; ++i) {
        const zqParameterInfo* r = amp->getParameterInfo(i);
        EXPECT_STREQ(r->key, rows[i].key);
        EXPECT_STREQ(r->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(r->defaultValue, rows[i].def);
        r->type->toString(text, r->defaultValue);
        EXPECT_STREQ(text, rows[i].text) << rows[i].key;
    }
    EXPECT_STREQ(amp->getParameterInfo(3)->description, "Adjust dc bias for assymetric clipping");
    int count = 0;
    const char* const* items = amp->getParameterInfo(AmpSimulator::kCabModel)->type->getItems(&count);
    const char* names[11] = {"D.I.", "Brit", "1x8\"", "1x12\"", "2x10\"", "2x12\"", "4x10\"", "4x12\"", "1x15\" Bass", "4x10\" Bass", "Radio"};
    ASSERT_EQ(count, 11);
    for (int k = 0; k < 11; ++k)
        EXPECT_STREQ(items[k], names[k]);
    // Prepare applied Brit: rows 12..23 hold its preset and the output level took its Trim.
    const float brit[12] = {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f};
    for (int r = 0; r < 12; ++r)
        EXPECT_FLOAT_EQ(amp->getParameter(12 + r), brit[r]) << r;
    EXPECT_FLOAT_EQ(amp->current(AmpSimulator::kOutputGain), 0.5f * 0.087f);
    // Choosing a cabinet changes the level at once, without a glide.
    amp->setParameter(AmpSimulator::kCabModel, 0.8f); // step 8: 1x15" Bass, Trim 1
    const float* bass = AmpSimulator::cabinetPreset(8);
    for (int r = 0; r < 12; ++r)
        EXPECT_FLOAT_EQ(amp->getParameter(12 + r), bass[r]) << r;
    EXPECT_FLOAT_EQ(amp->current(AmpSimulator::kOutputGain), 0.087f);
    EXPECT_FLOAT_EQ(amp->target(AmpSimulator::kOutputGain), 0.087f);
}

TEST_F(AmpFixture, CombFeedbackAndStageValues)
{
    const struct { float comb1, comb2; float rate; int delay1, delay2, ring; } combs[] = {
        {0.0f, 1.0f, 44100, 441, 1, 442}, {1.0f, 1.0f, 44100, 1, 1, 442}, {0.0f, 0.5f, 44100, 441, 221, 442},
        {0.0f, 0.0f, 48000, 480, 480, 481}, {0.9f, 0.0f, 48000, 5, 5, 481}, {0.95f, 1.0f, 48000, 1, 1, 481},
    };
    for (const auto& c : combs) {
        info.setSampleRate(c.rate);
        amp->prepare(&info);
        amp->setParameter(AmpSimulator::kComb1, c.comb1);
        amp->setParameter(AmpSimulator::kComb2, c.comb2);
        EXPECT_EQ(amp->combDelay(0), c.delay1) << c.comb1 << " " << c.rate;
        EXPECT_EQ(amp->combDelay(1), c.delay2) << c.comb2 << " " << c.rate;
        EXPECT_EQ(amp->combRingLength(), c.ring);
        EXPECT_EQ(amp->feedbackDelay(), static_cast<int>(c.rate / 220.0f));
    }
    // Drive 0: no soft clip; stage 3 linear with gain 256 * 0.5.
    EXPECT_FALSE(amp->softClipOn());
    EXPECT_FLOAT_EQ(amp->current(AmpSimulator::kDriveGain), 0.25f);
    EXPECT_FLOAT_EQ(amp->current(AmpSimulator::kStage3Gain), 0.5f);
    EXPECT_FLOAT_EQ(amp->current(AmpSimulator::kStage3Shape), 0.0f);
    amp->setParameter(AmpSimulator::kDrive, 1.0f);
    amp->setParameter(AmpSimulator::kSoftClip, 0.5f);
    EXPECT_TRUE(amp->softClipOn());
    EXPECT_FLOAT_EQ(amp->target(AmpSimulator::kDriveGain), 16.0f * 0.75f * 0.75f + 0.25f);
    EXPECT_FLOAT_EQ(amp->target(AmpSimulator::kStage3Gain), 8.0f * 0.75f * 0.75f + 0.5f);
    // 'N4zz' silences the feedback until Feedback is set again or prepare runs.
    amp->setParameter(AmpSimulator::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(amp->feedbackAmount(), 0.01f);
    EXPECT_FALSE(amp->setData('N4zy', nullptr, 0));
    EXPECT_FLOAT_EQ(amp->feedbackAmount(), 0.01f);
    EXPECT_TRUE(amp->setData('N4zz', nullptr, 0));
    EXPECT_EQ(amp->feedbackAmount(), 0.0f);
    amp->prepare(&info);
    EXPECT_FLOAT_EQ(amp->feedbackAmount(), 0.01f);
}

TEST(AmpSimulator, RegisteredAsAMidiDrivenEffect)
{
    n4render::registerModules();
    N4ModuleRegistry::registerBuiltins();
    EXPECT_EQ(N4ModuleRegistry::kindOf("AmpSimulator"), 3);
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ", "ThreeBandEQ", "GraphicEQ", "KillEQ", "Enhancer"})
        EXPECT_EQ(N4ModuleRegistry::kindOf(type), 4) << type;
}

TEST(AmpSimulator, MonoAndStereoThroughTheEngine)
{
    const std::size_t n = 24000;
    std::vector<std::vector<float>> in(2, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i) {
        in[0][i] = 0.3f * static_cast<float>(std::sin(2 * eqtest::kPi * 110.0 * static_cast<double>(i) / 48000.0));
        in[1][i] = 0.2f * static_cast<float>(std::sin(2 * eqtest::kPi * 330.0 * static_cast<double>(i) / 48000.0));
    }
    const auto mono = eqtest::render(eqtest::part("AmpSimulator", {{"Drive", "0.6"}, {"Feedback", "0.5"}}), in);
    ASSERT_EQ(mono.size(), 2u);
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(mono[0][i], mono[1][i]) << i;
        ASSERT_TRUE(std::isfinite(mono[0][i]));
        energy += mono[0][i] * mono[0][i];
    }
    EXPECT_GT(energy, 1.0);
    const auto stereo = eqtest::render(eqtest::part("AmpSimulator", {{"Drive", "0.6"}, {"Stereo", "Stereo"}, {"CabModel", "4x12\""}}), in);
    double difference = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(stereo[0][i]) && std::isfinite(stereo[1][i]));
        difference += std::fabs(stereo[0][i] - stereo[1][i]);
    }
    EXPECT_GT(difference, 10.0);
}

// A prepared amp (as one switched back on) starts at rest: on a silent input it stays
// silent, whatever its Drive and Edge, rather than settling its clipper stages audibly
// into their operating points (from the first sample's midpoint, and from an Edge that
// started at 0 and glided to its setting).
TEST(AmpSimulator, StartsAtRestOnSilence)
{
    const std::vector<std::vector<std::pair<std::string, std::string>>> settings = {
        {},
        {{"Drive", "0.3"}, {"Bias", "0.7"}},
        {{"Drive", "0.3"}, {"Bias", "0.7"}, {"Stereo", "Stereo"}},
        {{"Drive", "0.2"}, {"Bias", "1"}, {"SoftClip", "0.5"}},
    };
    for (const double rate : {22050.0, 44100.0, 96000.0, 192000.0})
        for (const auto& params : settings) {
            const std::vector<std::vector<float>> silence(2, std::vector<float>(static_cast<std::size_t>(0.3 * rate)));
            const auto out = eqtest::render(eqtest::part("AmpSimulator", params), silence, rate);
            ASSERT_EQ(out.size(), 2u);
            float peak = 0.0f;
            for (const auto& channel : out)
                for (float v : channel)
                    peak = std::max(peak, std::fabs(v));
            std::string text;
            for (const auto& p : params)
                text += p.first + "=" + p.second + " ";
            EXPECT_LT(peak, 1e-5f) << text << "at " << rate << " Hz";
        }
}

} // namespace
