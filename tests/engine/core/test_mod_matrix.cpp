// Matrix rows, their parameter types and the routes a voice builds from them.
#include "engine/core/N4ModMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Zel::N4;

namespace {

// Column k of row r.
int col(int r, int c) { return r * ModMatrix::kColumns + c; }

// One route on its own values.
struct RouteRig {
    float source = 0.0f;
    float modifier = 0.0f;
    float destination = 0.0f;
    ModRates rates;
    ModRoute route;

    RouteRig() { rates.g = std::log(100.0f / (48000.0f / 32.0f)); }
    void setup(int kind, float amount, float depth, bool withModifier = false)
    {
        route.setup(&source, withModifier ? &modifier : nullptr, amount, &destination, depth, kind, rates);
    }
    float add(float s, float base = 0.0f)
    {
        source = s;
        destination = base;
        route.apply();
        return destination;
    }
};

} // namespace

TEST(ModMatrix, DepthIsScaledByTheDestination)
{
    ModMatrix m;
    m.setColumn(col(0, ModMatrix::kDepth), 1.0f, 0);
    m.setColumn(col(0, ModMatrix::kDest), 0.0f, kModDstPitch);
    EXPECT_NEAR(m.rows[0].depth, 0.6931472f, 1e-6f);
    m.setColumn(col(0, ModMatrix::kDest), 0.0f, kModDstCutoff); // the depth setting is kept and rescaled
    EXPECT_NEAR(m.rows[0].depth, 7.6009f, 1e-4f);
    const struct { int dest; float setting; float depth; } rows[] = {
        {kModDstAmp, 0.75f, 0.5f}, {kModDstLfo3Rate, 1.0f, 2.302585f}, {kModDstPitch, 0.0f, -0.6931472f},
        {kModDstCutoff, 0.0f, -7.6009f}, {kModDstPan, 0.5f, 0.0f},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(modDepthFor(r.dest, r.setting), r.depth, 1e-4f) << r.dest;
}

TEST(ModMatrix, UsedRowsFollowTheLastRowWithADestination)
{
    ModMatrix m;
    EXPECT_EQ(m.usedRows, 0);
    m.setColumn(col(3, ModMatrix::kDest), 0.0f, kModDstCutoff);
    EXPECT_EQ(m.usedRows, 4);
    m.setColumn(col(1, ModMatrix::kDest), 0.0f, kModDstPan);
    m.setColumn(col(3, ModMatrix::kDest), 0.0f, kModDstNone);
    EXPECT_EQ(m.usedRows, 2);
    m.setColumn(col(1, ModMatrix::kDest), 0.0f, kModDstNone);
    EXPECT_EQ(m.usedRows, 0);
    const int before = m.changeCounter;
    m.setColumn(col(5, ModMatrix::kAmount), 0.3f, 0);
    EXPECT_EQ(m.changeCounter, before + 1);
}

TEST(ModMatrix, KindsOfAmplitudeRows)
{
    ModMatrix m;
    const struct { int source; int modifier; int kind; } rows[] = {
        {kModSrcVelocity, 0, kModKindAmpUnipolar},   // unipolar source
        {kModSrcLfo1, 0, kModKindAmpBipolar},        // bipolar source
        {kModSrcKey, 0, kModKindPlain},              // pitch-like: plain additive
        {kModSrcKey, kModSrcLfo1, kModKindAmpBipolar}, // classes 2 | 1 = 3
        {kModSrcVelocity, kModOpLag, kModKindAmpOpScaled + kModOpLag},
        {kModSrcLfo2, kModOpLag, kModKindAmpOpBipolar + kModOpLag},
    };
    for (const auto& r : rows) {
        m.setColumn(col(0, ModMatrix::kSource), 0.0f, r.source);
        m.setColumn(col(0, ModMatrix::kModifier), 0.0f, r.modifier);
        m.setColumn(col(0, ModMatrix::kDest), 0.0f, kModDstAmp);
        EXPECT_EQ(m.rows[0].kind, r.kind) << r.source << " " << r.modifier;
    }
    m.setColumn(col(0, ModMatrix::kDest), 0.0f, kModDstPitch);
    EXPECT_EQ(m.rows[0].kind, kModOpLag); // an operation on another destination
}

TEST(ModMatrix, ColumnTypesFollowTheRow)
{
    ModMatrix m;
    char text[kParameterTextSize];
    auto show = [&](int k, float x) {
        m.columnType(k)->toString(text, x);
        return std::string(text);
    };
    EXPECT_EQ(show(col(2, ModMatrix::kSource), 1.0f), "Random");
    EXPECT_EQ(show(col(2, ModMatrix::kModifier), 1.0f), "Peak Hold");
    EXPECT_EQ(show(col(2, ModMatrix::kDest), 1.0f), "Bus B");
    EXPECT_EQ(show(col(2, ModMatrix::kAmount), 1.0f), "+100.0");
    m.setColumn(col(2, ModMatrix::kModifier), 0.0f, kModOpQuantize);
    EXPECT_EQ(show(col(2, ModMatrix::kAmount), 0.0f), "2");
    m.setColumn(col(2, ModMatrix::kModifier), 0.0f, kModOpXFade);
    EXPECT_EQ(show(col(2, ModMatrix::kAmount), 1.0f), "6/6");
    m.setColumn(col(2, ModMatrix::kModifier), 0.0f, kModOpSampleHold);
    EXPECT_EQ(show(col(2, ModMatrix::kAmount), 1.0f), "inf");
    m.columnType(col(2, ModMatrix::kAmount))->unitText(text, 1.0f);
    EXPECT_STREQ(text, "");
    m.setColumn(col(2, ModMatrix::kModifier), 0.0f, kModOpScale);
    EXPECT_EQ(show(col(2, ModMatrix::kAmount), 1.0f), "10.00");
    m.setColumn(col(2, ModMatrix::kDest), 0.0f, kModDstPitch);
    EXPECT_EQ(show(col(2, ModMatrix::kDepth), 1.0f), "+12.00");
    EXPECT_STREQ(modMatrixKey(15, 4), "ModDepth16");
    EXPECT_STREQ(modMatrixLabel(0, 1), "Modifier 1");
}

TEST(ModRoute, PlainRoutesWithAModifier)
{
    // Amount 0.5 adds depth x source whatever the modifier; 1 adds depth x modifier x
    // source; 0 adds depth x (1 - modifier) x source.
    const struct { float amount; float modifier; float added; } rows[] = {
        {0.5f, 0.0f, 0.4f}, {0.5f, 1.0f, 0.4f}, {1.0f, 0.25f, 0.1f}, {0.0f, 0.25f, 0.3f},
    };
    for (const auto& r : rows) {
        RouteRig rig;
        rig.modifier = r.modifier;
        rig.setup(kModKindPlain, r.amount, 0.4f, true);
        EXPECT_NEAR(rig.add(1.0f), r.added, 1e-6f) << r.amount << " " << r.modifier;
    }
    RouteRig plain;
    plain.setup(kModKindPlain, 0.9f, 0.4f); // no modifier: the amount plays no part
    EXPECT_NEAR(plain.add(0.5f, 1.0f), 1.2f, 1e-6f);
}

TEST(ModRoute, AmplitudeFactors)
{
    RouteRig up;
    up.setup(kModKindAmpUnipolar, 0.5f, 0.6f);
    EXPECT_NEAR(up.add(0.0f, 1.0f), 0.4f, 1e-6f); // 1 - x at source 0
    EXPECT_NEAR(up.add(1.0f, 1.0f), 1.0f, 1e-6f);
    RouteRig down;
    down.setup(kModKindAmpUnipolar, 0.5f, -0.6f);
    EXPECT_NEAR(down.add(0.0f, 1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(down.add(1.0f, 1.0f), 0.4f, 1e-6f); // 1 + x at source 1
    RouteRig bipolar;
    bipolar.setup(kModKindAmpBipolar, 0.5f, 0.5f);
    EXPECT_NEAR(bipolar.add(-1.0f, 2.0f), 0.0f, 1e-6f); // 1 - 0.5 - 0.5, never below 0
    EXPECT_NEAR(bipolar.add(1.0f, 2.0f), 2.0f, 1e-6f);
}

TEST(ModRoute, PatchLfoAmplitudeModes)
{
    // LFO weighted fully (a = 1) against the mod wheel: the wheel opens the tremolo.
    RouteRig lfo;
    lfo.modifier = 1.0f;
    lfo.setup(kModKindPatchLfoAmp, 1.0f, 0.4f, true);
    EXPECT_NEAR(lfo.add(1.0f, 1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(lfo.add(-1.0f, 1.0f), 0.6f, 1e-6f);
    lfo.modifier = 0.0f;
    EXPECT_NEAR(lfo.add(-1.0f, 1.0f), 1.0f, 1e-6f);
    // The mod wheel as first source at weight 0.5: 0.6 with the wheel down, 1 up.
    RouteRig wheel;
    wheel.setup(kModKindPatchWheelAmp, 0.5f, 0.4f, true);
    EXPECT_NEAR(wheel.add(0.0f, 1.0f), 0.6f, 1e-6f);
    EXPECT_NEAR(wheel.add(1.0f, 1.0f), 1.0f, 1e-6f);
}

TEST(ModRoute, Operations)
{
    // (operation, amount, depth, source, expected addition)
    const struct { int op; float amount; float depth; float source; float added; } rows[] = {
        {kModOpSwitch, 0.5f, 1.0f, 0.1f, 1.0f},
        {kModOpSwitch, 0.5f, 1.0f, -0.1f, 0.0f},
        {kModOpOffset, 0.75f, 1.0f, 0.25f, 0.75f},
        {kModOpScale, 1.0f, 0.5f, 0.1f, 0.5f},
        {kModOpClipPlus, 0.75f, 1.0f, 0.9f, 0.5f},
        {kModOpClipMinus, 0.25f, 1.0f, -0.9f, -0.5f},
        {kModOpDrive, 1.0f, 1.0f, 0.5f, 1.0f},
        {kModOpWrap, 0.0f, 1.0f, 0.5f, 0.5f},
        {kModOpXFade, 0.0f, 1.0f, 0.0f, 1.0f},  // window centre 0, width 1
        {kModOpXFade, 0.0f, 1.0f, 1.0f, 0.0f},  // one window away
        {kModOpCurve, 0.5f, 1.0f, 0.3f, 0.3f},  // no bend at the middle
        {kModOpCurve, 0.0f, 1.0f, 0.5f, 0.125f}, // full bend toward s^3
        {kModOpExp, 0.5f, 1.0f, 0.7f, 0.0f},
        // Two levels: the output is 0.5 for 0..1 and -0.5 for -1..0, added times 2 x / (h + 1).
        {kModOpQuantize, 0.0f, 1.0f, 0.3f, 1.0f},
        {kModOpQuantize, 0.0f, 0.5f, -0.3f, -0.5f},
    };
    for (const auto& r : rows) {
        RouteRig rig;
        rig.source = r.source;
        rig.setup(r.op, r.amount, r.depth);
        EXPECT_NEAR(rig.add(r.source), r.added, 1e-4f) << r.op << " at " << r.source;
    }
}

TEST(ModRoute, StatefulOperations)
{
    // S&H at "inf" samples once and holds for the life of the voice.
    RouteRig hold;
    hold.source = 0.3f;
    hold.setup(kModOpSampleHold, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(hold.add(0.3f), 0.3f);
    for (float s : {0.9f, -0.4f, 0.0f})
        EXPECT_FLOAT_EQ(hold.add(s), 0.3f);
    // Lag, Smooth and Peak Hold start from the source's value: no slew at the first block.
    for (int op : {kModOpLag, kModOpSmooth, kModOpPeakHold}) {
        RouteRig rig;
        rig.source = 0.8f;
        rig.setup(op, 0.5f, 1.0f);
        EXPECT_NEAR(rig.add(0.8f), 0.8f, 1e-6f) << op;
    }
    // Fade In rises to full over its time; a second setup with the same operation keeps
    // its state.
    RouteRig fade;
    fade.setup(kModOpFadeIn, 0.0f, 1.0f); // 10 ms: 15 control blocks at 48 kHz
    float last = 0.0f;
    for (int i = 0; i < 5; ++i)
        last = fade.add(1.0f);
    fade.setup(kModOpFadeIn, 0.0f, 1.0f);
    EXPECT_GT(fade.add(1.0f), last);
    for (int i = 0; i < 20; ++i)
        last = fade.add(1.0f);
    EXPECT_FLOAT_EQ(last, 1.0f);
}

TEST(ModRates, TimesOfTheAmountRow)
{
    ModRates r;
    const float c = 44100.0f / 32.0f;
    r.g = std::log(100.0f / c);
    EXPECT_NEAR(r.rate(0.0f), 1.0f / (0.01f * c), 1e-6f);
    EXPECT_NEAR(r.rate(0.5f), 1.0f / (1.0f * c), 1e-6f);
    EXPECT_EQ(r.rate(0.995f), 0.0f);
    EXPECT_NEAR(r.bentRate(0.0f), 1.0f / (0.001f * c), 1e-3f); // the bent lowest quarter starts at 1 ms
    EXPECT_FLOAT_EQ(r.bentRate(0.6f), r.rate(0.6f));
}
