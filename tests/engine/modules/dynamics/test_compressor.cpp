#include "engine/modules/dynamics/Compressor.h"

#include "dynamics_render.h"
#include "engine/modules/dynamics/RatioTypes.h"
#include "framework/N4ObserverChain.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include "common/german_numbers.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <cmath>

using namespace Zel::N4;
using dyntest::Renderer;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

const float* kneeCurve(Compressor& c)
{
    std::int32_t size = 0;
    const float* curve = static_cast<const float*>(c.getData('KNEE', &size));
    EXPECT_EQ(size, 68);
    return curve;
}

// The gain computer of the compressor, written out from its description: the curve
// blended from two knee rows and scaled by the ratio, 6 dB counted as a factor of two,
// the last slope continued, and a quadratic blend between the steps of a doubling level.
double expectedGain(float knee, float ratio, double level)
{
    double table[32];
    const float g = knee * 3.999f;
    const int r = static_cast<int>(g);
    const float w = g - static_cast<float>(r);
    for (int i = 0; i < 17; ++i) {
        const double in = -18.0 + 3.0 * i;
        const double c = Compressor::kKneeShapes[r][i] + (Compressor::kKneeShapes[r + 1][i] - Compressor::kKneeShapes[r][i]) * w;
        table[i] = std::pow(2.0, ratio * (c - in) / 6.0);
    }
    for (int j = 0; j < 15; ++j)
        table[17 + j] = table[16] * std::pow(table[16] / table[15], j + 1);
    if (level <= 2.0)
        return 1.0;
    int e = 0;
    const double m = std::frexp(level, &e); // level = m 2^e, m in [0.5, 1)
    const int k = std::min(e - 2, 30);
    const double u = 1.0 - (2.0 * m - 1.0);
    return table[k + 1] + (table[k] - table[k + 1]) * u * (u + 1.0) / 2.0;
}

} // namespace

TEST(Compressor, TableTextsAndRatioType)
{
    zqStreamInfo info;
    Compressor c(nullptr, &info);
    EXPECT_EQ(c.getParameterCount(false), 9);
    EXPECT_EQ(c.getParameterCount(true), 12);
    dyntest::expectRows(c, {
        {"Mode", "Mode", 0.0f, 2, "Peak", ""},         {"Knee", "Knee", 0.5f, 0, "0", "%"},
        {"Threshold", "Threshold", 0.5f, 0, "-20.0", "dB"}, {"Ratio", "Ratio", 0.505f, 0, "2.0:1", ""},
        {"Attack", "Attack", 0.5f, 0, "1.00", "ms"},   {"Release", "Release", 0.5f, 0, "316", "ms"},
        {"LowSens", "Low Sens", 0.5f, 0, "0.0", "dB"}, {"HighSens", "High Sens", 0.5f, 0, "0.0", "dB"},
        {"Output", "Output", 0.5f, 0, "0.0", "dB"},    {"Punch", "Punch", 0.5f, 0, "50", "%"},
        {"Adapt", "Adapt", 0.0f, 0, "0", "%"},         {"AdaptRate", "Adapt Rate", 0.33f, 0, "33", "%"},
    });
    char text[kParameterTextSize];
    // Attack 1 ms and Release 316 ms at their defaults.
    EXPECT_NEAR(c.getParameterInfo(4)->type->toPlain(0.5f), 0.001f, 1e-6f);
    EXPECT_NEAR(c.getParameterInfo(5)->type->toPlain(0.5f), 0.316f, 1e-3f);

    const zqParameterType* ratio = c.getParameterInfo(3)->type;
    struct Shown { float x; const char* text; } shown[] = {
        {0.0f, "1.0:1"}, {0.505f, "2.0:1"}, {0.906f, "9.7:1"}, {0.907f, "10:1"}, {0.95f, "17:1"}, {1.0f, "100:1"}};
    for (const Shown& s : shown) {
        ratio->toString(text, s.x);
        EXPECT_STREQ(text, s.text) << s.x;
    }
    EXPECT_NEAR(ratio->fromString("4:1", 0.2f), 0.75f * 1.010101f, 1e-6f);
    EXPECT_EQ(ratio->fromString("0.5", 0.2f), 0.0f);
    EXPECT_EQ(ratio->fromString("250", 0.2f), 1.0f);
    // A text without a number keeps the setting.
    EXPECT_EQ(ratio->fromString("fast", 0.3f), 0.3f);
    EXPECT_EQ(ratio->fromString(nullptr, 0.3f), 0.3f);
}

TEST(Compressor, RatioTextsIgnoreTheProcessLocale)
{
    testsupport::GermanNumbers german;
    if (!german.active())
        GTEST_SKIP() << "no German locale available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale is in force
    zqParameterTypeCompressorRatio ratio;
    zqParameterTypeRatioDyn3 dyn3;
    char text[kParameterTextSize];
    ratio.toString(text, 0.505f);
    EXPECT_STREQ(text, "2.0:1");
    dyn3.toString(text, 0.75f);
    EXPECT_STREQ(text, "3.9:1");
    EXPECT_NEAR(ratio.fromString("2.5:1", 0.0f), 0.6f * 1.010101f, 1e-6f);
}

// The 'KNEE' curve: defaults, and the pure knee rows at Ratio 1.
TEST(Compressor, KneeCurve)
{
    zqStreamInfo info;
    Compressor c(nullptr, &info); // valid before the first prepare
    const float* k = kneeCurve(c);
    const float head[] = {-18, -15, -12, -9};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(k[i], head[i]);
    EXPECT_NEAR(k[4], -6.0f, 0.001f);
    EXPECT_NEAR(k[5], -3.0f, 0.001f);
    EXPECT_NEAR(k[6], 0.0f, 0.001f);
    for (int i = 7; i < 17; ++i)
        EXPECT_NEAR(k[i], 1.485f * static_cast<float>(i - 6), 0.001f) << i;
    EXPECT_NEAR(k[16], 14.85f, 0.001f);

    c.setParameter(Compressor::kRatio, 1.0f);
    c.setParameter(Compressor::kKnee, 0.0f);
    k = kneeCurve(c);
    for (int i = 0; i < 17; ++i)
        EXPECT_NEAR(k[i], Compressor::kKneeShapes[0][i], 2e-6f) << i;
    c.setParameter(Compressor::kKnee, 0.5f);
    k = kneeCurve(c);
    for (int i = 0; i < 17; ++i)
        EXPECT_NEAR(k[i], Compressor::kKneeShapes[2][i], 0.002f) << i;
    EXPECT_TRUE(c.getData(13, nullptr) != nullptr);
    std::int32_t size = 7;
    EXPECT_EQ(c.getData('abcd', &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Steady levels through the engine: the measured gain matches the gain computer over a
// table of thresholds, ratios, knees and levels (exact steps and points between them).
TEST(Compressor, RenderedGainFollowsTheGainComputer)
{
    struct Case {
        float threshold, ratio, knee;
        double level; // detector level: input power times the threshold scale
    } cases[] = {
        {0.5f, 0.505f, 0.5f, 1.0},    {0.5f, 0.505f, 0.5f, 256.0},  {0.5f, 0.505f, 0.5f, 2048.0},
        {0.5f, 0.505f, 0.5f, 700.0},  {0.5f, 1.0f, 0.5f, 4096.0},   {0.25f, 0.8f, 0.0f, 96.0},
        {0.25f, 0.8f, 0.0f, 1500.0},  {0.75f, 0.3f, 1.0f, 20000.0}, {0.75f, 0.3f, 0.75f, 400.0},
        {1.0f, 0.6f, 0.3f, 3.0e5},    {0.0f, 0.9f, 0.6f, 12.0},     {0.5f, 0.0f, 0.5f, 5000.0},
    };
    for (const Case& c : cases) {
        const double scale = std::pow(10.0, 5.8 - 4.0 * c.threshold) * 2.0;
        const float amplitude = static_cast<float>(std::sqrt(c.level / scale));
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " ratio " << c.ratio << " knee "
                                        << c.knee << " level " << c.level);
        Renderer r;
        char xml[256];
        std::snprintf(xml, sizeof xml,
                      "<N4Part Type=\"Compressor\"><Threshold>%g</Threshold><Ratio>%g</Ratio><Knee>%g</Knee></N4Part>",
                      c.threshold, c.ratio, c.knee);
        ASSERT_TRUE(r.load(xml));
        const auto out = r.render(dyntest::constant(24000, amplitude, -amplitude));
        const double measured = out.left.back() / amplitude;
        EXPECT_NEAR(dyntest::dB(measured), dyntest::dB(expectedGain(c.knee, c.ratio, c.level)), 0.1);
        EXPECT_FLOAT_EQ(out.right.back(), -out.left.back()); // one gain for both channels
    }
}

// Peak mode sets Punch 0 and Adapt 0.75, RMS 0.4 and 0, Opto 0.1 and 0.25; Opto moves
// the threshold up by one step.
TEST(Compressor, ModePresets)
{
    zqStreamInfo info;
    Compressor c(nullptr, &info);
    c.prepare(&info);
    struct Case { float mode, punch, adapt, scaleFactor; } cases[] = {
        {0.5f, 0.4f, 0.0f, 2.0f}, {1.0f, 0.1f, 0.25f, 4.0f}, {0.0f, 0.0f, 0.75f, 2.0f}};
    const float base = std::pow(10.0f, 5.8f - 2.0f);
    for (const auto& k : cases) {
        c.setParameter(Compressor::kMode, k.mode);
        EXPECT_FLOAT_EQ(c.getParameter(Compressor::kPunch), k.punch);
        EXPECT_FLOAT_EQ(c.getParameter(Compressor::kAdapt), k.adapt);
        EXPECT_NEAR(c.thresholdScale(), base * k.scaleFactor, base * 1e-4f);
    }
    // prepare re-applies the mode's presets.
    c.setParameter(Compressor::kMode, 0.5f);
    c.setParameter(Compressor::kPunch, 0.9f);
    c.prepare(&info);
    EXPECT_FLOAT_EQ(c.getParameter(Compressor::kPunch), 0.4f);
}

// A mode change stores the mode's Punch and Adapt through setParameter, so observers
// hear of the mode and then of both presets.
TEST(Compressor, ModeChangeNotifiesPunchAndAdapt)
{
    struct Recorder : zqObserver {
        void notify(zqDSP*, int type, int index, float value, void*, int) override
        {
            if (type == kParameterValue)
                seen.push_back({index, value});
        }
        bool acceptsAnyThread() override { return true; }
        std::vector<std::pair<int, float>> seen;
    } recorder;
    zqStreamInfo info;
    Compressor c(nullptr, &info);
    c.ensureObserverChain()->add(&recorder);
    c.setParameter(Compressor::kMode, 0.5f); // RMS
    const std::vector<std::pair<int, float>> expected = {{0, 0.5f}, {9, 0.4f}, {10, 0.0f}};
    EXPECT_EQ(recorder.seen, expected);
    c.getObserverChain()->remove(&recorder);
}

TEST(Compressor, MeterReadsTheLowestGainSinceThePreviousRead)
{
    Renderer r;
    ASSERT_TRUE(r.load("<N4Part Type=\"Compressor\"><Ratio>1</Ratio><Attack>0</Attack></N4Part>"));
    auto* c = r.part<Compressor>();
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(dyntest::readFloat(c, 'metr'), 1.0f);
    r.render(dyntest::constant(4800, 0.5f, 0.5f)); // far above the -20 dB threshold
    const float loud = dyntest::readFloat(c, 'metr');
    EXPECT_LT(loud, 0.3f);
    EXPECT_FLOAT_EQ(dyntest::readFloat(c, 'metr'), loud); // no block in between: the same value
    r.render(dyntest::constant(48000, 0.01f, 0.01f));     // quiet: the gain recovers
    const float quiet = dyntest::readFloat(c, 'metr');
    EXPECT_GT(quiet, loud); // the lowest gain of the quiet stretch, not of the loud one
}

TEST(Compressor, BehaviourEdges)
{
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    Compressor c(nullptr, &info);
    c.prepare(&info);
    std::vector<float> l(256), r(256);
    float* ch[2] = {l.data(), r.data()};
    auto run = [&](float level, std::uint32_t flags) {
        std::fill(l.begin(), l.end(), level);
        std::fill(r.begin(), r.end(), level);
        c.process(ch, ch, 256, &flags, 0);
        return flags;
    };

    // Ratio 0: a flat gain table; only the output gain acts.
    c.setParameter(Compressor::kRatio, 0.0f);
    c.setParameter(Compressor::kOutput, 1.0f); // +20 dB
    c.prepare(&info);
    run(0.9f, 0);
    EXPECT_NEAR(l[200], 9.0f, 1e-4f);

    // Attack below 0.01: reductions are instantaneous.
    c.setParameter(Compressor::kRatio, 1.0f);
    c.setParameter(Compressor::kOutput, 0.5f);
    c.setParameter(Compressor::kAttack, 0.0f);
    EXPECT_EQ(c.attackCoefficient(), 1.0f);
    c.prepare(&info);
    run(0.9f, 0);
    EXPECT_LT(l[0], 0.9f * 0.2f);

    // Both sensitivities at 0.5: the sidechain filter is off and its states rest at 1e-8.
    EXPECT_FALSE(c.sidechainFilterOn());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.sidechainState(i), 1e-8f);
    c.setParameter(Compressor::kLowSens, 0.8f);
    EXPECT_TRUE(c.sidechainFilterOn());

    // Silent input after the tail: outputs untouched, flagged silent, gain back to 1.
    c.setParameter(Compressor::kRelease, 0.0f); // fast release
    c.prepare(&info);
    run(0.9f, 0);
    EXPECT_LT(c.gain(), 0.5f);
    const int tailBlocks = (8820 + 255) / 256;
    for (int b = 0; b < tailBlocks; ++b)
        ASSERT_EQ(run(0.0f, kInSilent | kOutSilent), kInSilent);
    for (int b = 0; b < 50 && c.gain() != 1.0f; ++b)
        EXPECT_EQ(run(0.7f, kInSilent), kInSilent | kOutSilent);
    EXPECT_EQ(l[0], 0.7f); // not written
    EXPECT_EQ(c.gain(), 1.0f);
}
