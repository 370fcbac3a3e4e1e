#include "engine/modules/dynamics/Dyn3Compressor.h"

#include "dynamics_render.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zel::N4;
using dyntest::Renderer;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

// The soft-knee gain computer, in log2 units, from its description: no change below the
// knee, a quadratic inside it and the ratio's slope above it.
double gainChange(double level, double threshold, double ratio, double width)
{
    const double low = threshold - width / 2.0;
    const double high = threshold + width / 2.0;
    if (level < low)
        return 0.0;
    if (level < high)
        return -(1.0 - 1.0 / ratio) * (level - low) * (level - low) / (2.0 * width);
    return (1.0 / ratio - 1.0) * (level - threshold);
}

double makeUp(double x)
{
    return 0.4 * std::log2(x * x + 0.00233) + 3.5;
}

using Fixture = dyntest::BlockRunner<Dyn3Compressor>;

} // namespace

TEST(Dyn3Compressor, TableAndMappings)
{
    Fixture f;
    Dyn3Compressor& c = *f.module;
    EXPECT_EQ(c.getParameterCount(false), 6);
    EXPECT_EQ(c.getParameterCount(true), 6);
    dyntest::expectRows(c, {
        {"Threshold", "Threshold", 0.8f, 0, "-48.0", "dB"}, {"Ratio", "Ratio", 0.75f, 0, "3.9:1", ""},
        {"Knee", "Knee", 0.5f, 0, "50", "%"},               {"Attack", "Attack", 0.5f, 0, "1.73", "ms"},
        {"Release", "Release", 0.5f, 0, "141", "ms"},       {"Output", "Output", 0.5f, 0, "16.3", "dB"},
    });
    char text[kParameterTextSize];
    c.getParameterInfo(1)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "100.0:1"); // no switch to whole numbers
    EXPECT_NEAR(c.getParameterInfo(3)->type->toPlain(0.5f), 0.00173f, 1e-5f);
    EXPECT_NEAR(c.getParameterInfo(4)->type->toPlain(0.5f), 0.1414f, 1e-3f);

    EXPECT_NEAR(c.threshold(), -9.965784f * 0.8f, 1e-5f);
    EXPECT_NEAR(c.ratio(), 1.0f / (1.0f - 0.99f * 0.75f), 1e-5f);
    EXPECT_NEAR(c.kneeWidth(), 4.982892f * 0.5f, 1e-5f);
    const double t = 0.00173 * 44100.0;
    EXPECT_NEAR(c.attackCoefficient(), 2.3025851 / (2.3025851 + t), 2e-4);
    // Make-up runs from about 0.0018 through 2.705 to 3.501 log2 units.
    struct MakeUp { float x; float units; } makeUps[] = {{0.0f, 0.0018f}, {0.5f, 2.705f}, {1.0f, 3.501f}};
    for (const MakeUp& m : makeUps) {
        c.setParameter(Dyn3Compressor::kOutput, m.x);
        EXPECT_NEAR(c.makeUpTarget(), m.units, 2e-3f) << m.x;
    }
    // Knee 0: a hard knee, the inside region is empty; Ratio 0: slope 0 above.
    c.setParameter(Dyn3Compressor::kKnee, 0.0f);
    c.setParameter(Dyn3Compressor::kRatio, 0.0f);
    EXPECT_NEAR(c.coefficientTarget(Dyn3Compressor::kAbove, 1), 0.0f, 1e-12f);
    EXPECT_NEAR(c.coefficientTarget(Dyn3Compressor::kInside, 0), 0.0f, 1e-12f);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(c.coefficientTarget(Dyn3Compressor::kBelow, k), 1e-14f);
}

// Steady levels through the engine: the gain matches the soft-knee gain computer plus
// make-up over a table of thresholds, ratios, knees and levels.
TEST(Dyn3Compressor, RenderedGainFollowsTheGainComputer)
{
    struct Case { float threshold, ratio, knee, output, amplitude; } cases[] = {
        {0.8f, 0.75f, 0.5f, 0.5f, 0.001f}, {0.8f, 0.75f, 0.5f, 0.5f, 0.004f}, {0.8f, 0.75f, 0.5f, 0.5f, 0.02f},
        {0.8f, 0.75f, 0.5f, 0.5f, 0.3f},   {0.3f, 0.9f, 0.0f, 0.2f, 0.1f},    {0.3f, 0.9f, 0.0f, 0.2f, 0.5f},
        {0.5f, 0.5f, 1.0f, 0.8f, 0.01f},   {0.5f, 0.5f, 1.0f, 0.8f, 0.04f},   {0.5f, 0.5f, 1.0f, 0.8f, 0.2f},
        {0.1f, 0.0f, 0.3f, 0.0f, 0.7f},    {1.0f, 1.0f, 0.2f, 1.0f, 0.003f},  {0.6f, 0.6f, 0.4f, 0.4f, 0.9f},
        // At and above full scale the curve keeps its ratio (2:1 here).
        {0.5f, 0.50505f, 0.2f, 0.5f, 1.0f}, {0.5f, 0.50505f, 0.2f, 0.5f, 1.585f}, {0.5f, 0.50505f, 0.2f, 0.5f, 4.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << k.threshold << " ratio " << k.ratio << " knee " << k.knee
                                        << " output " << k.output << " amplitude " << k.amplitude);
        Renderer r;
        char xml[256];
        std::snprintf(xml, sizeof xml,
                      "<N4Part Type=\"Dyn3Compressor\"><Threshold>%g</Threshold><Ratio>%g</Ratio><Knee>%g</Knee>"
                      "<Output>%g</Output></N4Part>",
                      k.threshold, k.ratio, k.knee, k.output);
        ASSERT_TRUE(r.load(xml));
        const auto out = r.render(dyntest::constant(24000, k.amplitude, -0.5f * k.amplitude));
        const double level = std::log2(static_cast<double>(k.amplitude));
        const double g = gainChange(level, -9.965784 * k.threshold, 1.0 / (1.0 - 0.99 * k.ratio), 4.982892 * k.knee);
        const double expected = std::pow(2.0, g + makeUp(k.output));
        EXPECT_NEAR(dyntest::dB(out.left.back() / k.amplitude), dyntest::dB(expected), 0.05);
        EXPECT_NEAR(out.right.back(), -0.5f * out.left.back(), 1e-6f);
    }
}

// A new curve glides every sample (no eight-sample stair, whose steps and whose blend of
// region coefficients broke the curve at the knee's edges): nothing moves at once, every
// sample moves a little, and after 1/32 s the slope has gone some 60 % of the way.
TEST(Dyn3Compressor, ParameterChangesGlideEverySample)
{
    Fixture f;
    Dyn3Compressor& c = *f.module;
    const float before = c.curveInUse(2);
    c.setParameter(Dyn3Compressor::kRatio, 0.0f); // slope 0 above the knee
    EXPECT_EQ(c.curveInUse(2), before);
    float last = before;
    for (int i = 0; i < 16; ++i) {
        f.run(0.1f, 1);
        EXPECT_LT(c.curveInUse(2), last) << i;
        last = c.curveInUse(2);
    }
    f.run(0.1f, 44100 / 32 - 16);
    EXPECT_NEAR(c.curveInUse(2) / before, 1.0f - 0.59f, 0.02f);
}

TEST(Dyn3Compressor, MetersResetOnRead)
{
    Fixture f(512, 0.5f);
    Dyn3Compressor& c = *f.module;
    f.run(0.5f);
    // 'metr' takes the reduction minimum and leaves 0: 'rmtl' then reports 1 and relaxes.
    const float metr = dyntest::readFloat(&c, 'metr');
    EXPECT_GT(metr, -0.15f); // some reduction: -0.15 (1 + 0.15 g) lies above the -0.15 of none
    EXPECT_FLOAT_EQ(dyntest::readFloat(&c, 'rmtl'), 1.0f);
    EXPECT_NEAR(dyntest::readFloat(&c, 'rmtl'), 0.9f, 1e-6f);
    EXPECT_NEAR(dyntest::readFloat(&c, 'rmtr'), 0.9f, 1e-6f);
    EXPECT_NEAR(dyntest::readFloat(&c, 'rmtl'), 0.81f, 1e-6f);

    // Output peaks: each read halves the peak it reports.
    const float first = dyntest::readFloat(&c, 'omtl');
    const float second = dyntest::readFloat(&c, 'omtl');
    EXPECT_NEAR((first - second) * 100.0f, 6.0206f, 1e-3f);
    const float right = dyntest::readFloat(&c, 'omtr');
    EXPECT_NEAR((first - right) * 100.0f, 6.0206f, 1e-3f); // the right channel ran at half the level
    std::int32_t size = 3;
    EXPECT_EQ(c.getData('KNEE', &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Dyn3Compressor, SilenceAfterTheTail)
{
    Fixture f;
    Dyn3Compressor& c = *f.module;
    f.run(0.5f);
    c.setParameter(Dyn3Compressor::kOutput, 1.0f);
    c.setParameter(Dyn3Compressor::kKnee, 0.0f);
    const float widthBefore = c.curveInUse(1);
    const int tailBlocks = (8820 + 255) / 256;
    for (int b = 0; b < tailBlocks; ++b)
        ASSERT_EQ(f.run(0.0f, 256, kInSilent | kOutSilent), kInSilent);
    const float widthInTail = c.curveInUse(1);
    EXPECT_NE(widthInTail, widthBefore);
    EXPECT_EQ(f.run(0.3f, 256, kInSilent), kInSilent | kOutSilent);
    EXPECT_EQ(f.l[0], 0.3f); // untouched
    EXPECT_EQ(c.envelope(), 0.0f);
    EXPECT_EQ(c.makeUp(), c.makeUpTarget());
    EXPECT_EQ(c.curveInUse(1), widthInTail); // the curve keeps its glide
    EXPECT_FLOAT_EQ(dyntest::readFloat(&c, 'omtl'), 0.0f); // peaks zeroed: silence reads 0
}
