// The drum synthesizer's signal blocks and its parameter table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/modules/instruments/drumsynth/DrumDsp.h"
#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "framework/zqParameterType.h"
#include "common/parameter_rows.h"

using testcommon::rowDescription;
using testcommon::rowType;

using namespace Zel::N4;

TEST(DrumWaveTable, StatedValuesAndSymmetry)
{
    DrumWaveTable::ensureBuilt();
    const float* A = DrumWaveTable::tableA();
    const float* B = DrumWaveTable::tableB();
    struct Case {
        float phase, expected, tolerance;
    } cases[] = {
        {0.25f, -1.0f, 0.0f}, {0.75f, 1.0f, 0.0f},          {0.0f, 0.0f, 0.0f},
        {0.5f, 0.0f, 0.0f},   {0.125f, -0.71875f, 0.0005f}, {0.375f, -0.691964f, 0.0005f},
        {1.25f, -1.0f, 0.0f},
        // Phases below 0 (a body driven backwards by deep modulation) read inside the
        // table, as their fractional part; phases that are no number read entry 0.
        {-0.25f, 1.0f, 0.0f}, {-1.75f, -1.0f, 0.0f}, {-1000.5f, 0.0f, 1e-3f},
        {std::nanf(""), 0.0f, 0.0f}, {-HUGE_VALF, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(DrumWaveTable::lookup(A, c.phase), c.expected, c.tolerance) << c.phase;
    EXPECT_NEAR(A[1], -0.000609504f, 2e-5f);
    EXPECT_NEAR(A[2], -0.00121931f, 3e-5f);
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < DrumWaveTable::kSize; ++i) {
        EXPECT_EQ(A[(DrumWaveTable::kSize - i) % DrumWaveTable::kSize], i == 0 ? 0.0f : -A[i]);
        EXPECT_FLOAT_EQ(B[i], A[i] * A[i] * A[i]);
        lo = std::min(lo, A[i]);
        hi = std::max(hi, A[i]);
    }
    EXPECT_NEAR(hi, 1.00046f, 0.0003f);
    EXPECT_NEAR(lo, -1.00046f, 0.0003f);
    // Interpolation between entries, and the blend of both tables.
    EXPECT_FLOAT_EQ(DrumWaveTable::lookup(A, 0.00005f), 0.5f * (A[0] + A[1]));
    EXPECT_FLOAT_EQ(DrumWaveTable::blend(0.25f, 0.5f), -1.0f);
}

TEST(DrumDsp, FastPowFollowsPowerWithinAFewPercent)
{
    EXPECT_NEAR(fastPow(2.0f, 3.0f), 8.0f, 0.05f);
    struct Case {
        float a, b;
    } cases[] = {{10.0f, 1.5f}, {1000.0f, 1.2f}, {0.5f, 2.0f}, {3.0f, 0.5f}, {13920.0f, 1.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(fastPow(c.a, c.b) / std::pow(c.a, c.b), 1.0f, 0.01f) << c.a << "^" << c.b;
    // Very small results stop at about 2^-126.
    const float tiny = fastPow(1e-30f, 10.0f);
    EXPECT_GT(tiny, 0.0f);
    EXPECT_NEAR(std::log2(tiny), -126.0f, 0.5f);
}

TEST(DrumDsp, LoopReaderInterpolatesAcrossTheEndAndWraps)
{
    std::int16_t data[4] = {0, 16384, -16384, 8192};
    DrumLoopReader r;
    r.data = data;
    r.count = 4;
    r.position = 3.5f;
    EXPECT_FLOAT_EQ(r.next(100.0f), 0.5f * 0.25f); // halfway from the last frame to the first
    EXPECT_FLOAT_EQ(r.position, 0.5f);            // past the end: wrapped once
    r.position = 1.0f;
    EXPECT_FLOAT_EQ(r.next(50.0f), 0.5f);
    EXPECT_FLOAT_EQ(r.position, 1.5f);
    DrumLoopReader empty;
    EXPECT_EQ(empty.next(100.0f), 0.0f);
    EXPECT_EQ(empty.position, 0.0f);
}

TEST(DrumDsp, LadderFilterMixMonoAndInputLimit)
{
    DrumLadderFilter f;
    f.init(48000.0f, 0, 0.5f, 0.5f, 0.5f, 1.0f, false, 0.0f);
    f.updateCoefficients();
    for (int i = 0; i < 64; ++i) {
        float l = std::sin(0.1f * i), r = std::cos(0.1f * i);
        const float l0 = l, r0 = r;
        f.process(l, r, true);
        EXPECT_EQ(l, l0);
        EXPECT_EQ(r, r0);
    }
    DrumLadderFilter mono;
    mono.init(48000.0f, 2, 0.6f, 0.3f, 0.5f, 0.0f, true, 1.0f);
    mono.updateCoefficients();
    for (int i = 0; i < 64; ++i) {
        float l = std::sin(0.1f * i), r = 0.3f;
        mono.process(l, r, true);
        EXPECT_EQ(l, r);
    }
    // Inputs beyond the shaper's range are held at +-2 before shaping: the first stage sees
    // the same value for 10 and for 1000.
    DrumLadderFilter a, b;
    a.init(48000.0f, 3, 0.5f, 0.0f, 0.5f, 0.0f, true, 1.0f);
    b = a;
    a.updateCoefficients();
    b.updateCoefficients();
    float x1 = 10.0f, y1 = 0.0f, x2 = 1000.0f, y2 = 0.0f;
    a.process(x1, y1, false);
    b.process(x2, y2, false);
    EXPECT_EQ(x1, x2);
    EXPECT_GT(x1, 0.0f);
}

TEST(DrumDsp, SoftKneeIsLinearBelowAndFlatAboveTheKnee)
{
    DrumSoftKnee k;
    k.init(2.0f, 1.0f, 0.2f);
    EXPECT_FLOAT_EQ(k.process(0.3f), 0.6f);  // 2 x 0.3 < 1 - 0.2
    EXPECT_FLOAT_EQ(k.process(-0.7f), -0.7f); // negative gain 1
    EXPECT_EQ(k.process(0.7f), 1.0f);          // 1.4 > 1.2
    EXPECT_EQ(k.process(-5.0f), -1.0f);
    const float mid = k.process(0.5f); // d = 1, inside the knee: continuous and below 1
    EXPECT_GT(mid, 0.8f);
    EXPECT_LT(mid, 1.0f);
}

TEST(DrumDsp, BiquadDesignsAndTriangle)
{
    DrumBiquad lp;
    lp.design(DrumBiquad::kLowPass, 1000.0f, 0.707f, 1.0f / 48000.0f);
    float y = 0.0f;
    for (int i = 0; i < 4000; ++i)
        y = lp.process(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-3f); // unity at DC
    DrumBiquad hp;
    hp.design(DrumBiquad::kHighPass, 1000.0f, 0.707f, 1.0f / 48000.0f);
    for (int i = 0; i < 4000; ++i)
        y = hp.process(1.0f);
    EXPECT_NEAR(y, 0.0f, 1e-3f);
    DrumBiquad first;
    first.design(DrumBiquad::kFirstOrderHighPass, 1000.0f, 1.0f, 1.0f / 48000.0f);
    EXPECT_FLOAT_EQ(first.b0, -first.b1);
    EXPECT_EQ(first.a2, 0.0f);

    DrumTriangle t;
    t.increment = 6.2831853f / 48000.0f;
    EXPECT_FLOAT_EQ(t.next(12000.0f), 1.0f); // phase 0
    t.next(12000.0f);                          // phase pi / 2 -> 0
    EXPECT_NEAR(t.next(12000.0f), -1.0f, 1e-5f); // phase pi
}

TEST(DrumDsp, ShaperClampsToUnitRange)
{
    EXPECT_FLOAT_EQ(DrumShaper::shape(1.5f, 0.5f, 0.0f), 0.5f);
    EXPECT_EQ(DrumShaper::shape(1.5f, 1.0f, 0.0f), 1.0f);
    EXPECT_EQ(DrumShaper::shape(1.5f, -4.0f, 1.0f), -1.0f);
}

// ---------------------------------------------------------------- parameter table

TEST(DrumSynthTable, RowsOfEveryGroup)
{
    const zqParameterInfo* t = DrumSynth::parameterTable();
    struct Row {
        int index;
        const char* key;
        const char* display;
        int group;
        float def;
    } rows[] = {
        {0, "Instrument", "Instrument", 0, 0.0f},
        {2, "Volume", "Volume", 0, 0.7f},
        {4, "Velo2", "Velo2", 0, 0.5f},
        {7, "GlideTime", "GlideTime", 0, 0.3f},
        {15, "Macro8", "Macro8", 0, 0.5f},
        {16, "KOn", "Kick On", 1, 1.0f},
        {25, "KAttack", "Kick Attach", 1, 0.6f},
        {43, "KReserved5", "KReserved5", 1, 1.0f},
        {44, "MKtOn", "MKtOn", 1, 0.0f},
        {54, "MKtHarmDamp", "MKtHarmDecay", 2, 0.7f},
        {58, "MKtHarmonizeSpeed", "Harmonize Speed", 2, 0.0f},
        {78, "MKtReserved5", "MKtReserved5", 2, 1.0f},
        {81, "MGnWidth", "MGnLevel", 3, 1.0f},
        {108, "MGnGrainMode", "MGnGrainMode", 3, 1.0f},
        {109, "MKt2On", "MKt2On", 4, 0.0f},
        {119, "MKt2HarmDamp", "MKt2HarmDecay", 4, 0.7f},
        {123, "MKt2HarmonizeSpeed", "MKt2HarmonizeSpeed", 4, 0.0f},
        {139, "MKt2Hold", "MKtHold", 4, 0.0f},
        {146, "MGn2Width", "MGn2Level", 5, 1.0f},
        {173, "MGn2GrainMode", "MGn2GrainMode", 5, 1.0f},
        {187, "MSm1FilterReso", "MSm2FilterReso", 6, 0.0f},
        {192, "MSm1ClipLPReso", "MSm1ClipLPReso", 6, 1.0f},
        {206, "MSm2FilterReso", "MSm2FilterReso", 7, 0.0f},
        {230, "MSm3ClipLPReso", "MSm31ClipLPReso", 8, 1.0f},
        {232, "MRmFreq1", "MRmFreq1", 9, 0.0305f},
        {251, "MRmReserved6", "MRmReserved5", 9, 0.5f},
        {253, "MK9On", "MK9On", 10, 1.0f},
        {272, "MK9NoiseAtt", "MK9NoiseAtt", 10, 0.4f},
        {280, "MK9PostSatUnbalanced", "MK9PostSatUnbalanced", 10, 0.0f},
    };
    for (const Row& r : rows) {
        const zqParameterInfo& p = t[r.index];
        EXPECT_EQ(p.index, r.index);
        EXPECT_STREQ(p.key, r.key) << r.index;
        EXPECT_STREQ(p.displayName, r.display) << r.index;
        EXPECT_EQ(p.kind, r.group) << r.index;
        EXPECT_FLOAT_EQ(p.defaultValue, r.def) << r.index;
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.shortName, nullptr);
        EXPECT_EQ(rowDescription(p), nullptr);
    }
    for (int i = 0; i < DrumSynth::kParamCount; ++i)
        ASSERT_NE(rowType(t[i]), nullptr) << i;
}

TEST(DrumSynthTable, TextsOfTheTypes)
{
    const zqParameterInfo* t = DrumSynth::parameterTable();
    struct Case {
        int index;
        float x;
        const char* text;
    } cases[] = {
        {0, 3.0f / 7.0f, "Hi-Hat"},  {1, 1.0f, "Realish B"}, {2, 0.7f, "70 %"},   {4, 0.0f, "-100 %"},
        {5, 1.0f, "Param 8"},        {7, 0.0005f, "Off"},     {7, 1.0f, "2000 ms"}, {16, 1.0f, "On"},
        {21, 0.3f, "45 Hz"},         {22, 0.0f, "80 Hz"},     {50, 0.5f, "5.00 ms"}, {62, 0.0f, "0.125 *Freq"},
        {92, 0.0f, "2.00 Hz"},       {104, 0.4f, "RD909"},    {106, 0.6f, "CLAP MD"}, {108, 0.5f, "Env-Rand"},
        {175, 1.0f, ""},             {189, 1.0f, "Swing"},    {191, 1.0f, "LIN-DEC"}, {233, 0.0f, "1.00"},
        {272, 0.4f, "2000 us"},      {279, 1.0f / 3.0f, "808"}, {178, 0.0f, "0.1 ms"},
    };
    char text[kParameterTextSize];
    for (const Case& c : cases) {
        t[c.index].type->toStringWithUnit(text, c.x);
        std::string s(text);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        EXPECT_EQ(s, c.text) << c.index;
    }
}
