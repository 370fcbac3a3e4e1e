// The decimator, the fuzz-wah and the diode clipper: their stated values, behaviour
// measured from audio rendered through the engine, and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "EffectRender.h"
#include "engine/modules/dynamics/Decimator.h"
#include "engine/modules/dynamics/DiodeClip.h"
#include "engine/modules/dynamics/FuzzWah.h"
#include "framework/zqParameterType.h"

using namespace Zel::N4;
using fxtest::runBlocks;
using fxtest::Stereo;
using fxtest::textOf;

// ---------------------------------------------------------------- decimator

TEST(Decimator, TableAndStatedValues)
{
    zqStreamInfo info;
    Decimator d(nullptr, &info);
    d.prepare(&info);
    ASSERT_EQ(d.getParameterCount(true), 17);
    ASSERT_EQ(d.getParameterCount(false), 16);
    const struct { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"BitDepth", "Bit Depth", 1.0f, "24.0"},  {"Clip", "Clip", 0.0f, "0.0"},
        {"Rectify", "Rectify", 0.0f, "0"},        {"Noise", "Noise Mod", 0.0f, "0"},
        {"SampleRate", "Sample Rate", 1.0f, "50.0"}, {"AntiAlias", "Anti-Alias", 0.0f, "Off"},
        {"PreFilter", "Pre", 0.5f, "0.50"},       {"PostFilter", "Post", 0.75f, "1.00"},
        {"LfoSync", "LFO Sync", 0.0f, "Off"},     {"LfoRate", "LFO Rate", 0.5f, "1.00"},
        {"LfoWave", "LFO Wave", 0.0f, "Sine"},    {"LfoDepth", "LFO Depth", 0.5f, "0"},
        {"EnvAttack", "Env Attack", 0.33f, "0.5"}, {"EnvRelease", "Env Release", 0.33f, "0.5"},
        {"EnvDepth", "Env Depth", 0.5f, "0"},     {"Mix", "Mix", 1.0f, "100"},
        {"DcBias", "DC Bias", 0.5f, "0.13"},
    };
    for (int i = 0; i < 17; ++i) {
        const zqParameterInfo* row = d.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->flags, i == 10 ? 2 : 0);
        EXPECT_EQ(textOf(d, i, rows[i].def), rows[i].text) << rows[i].key;
    }
    EXPECT_NEAR(d.gridOffset(), 100.12575f, 1e-4f);
    EXPECT_EQ(d.controlPeriod(), 32);
    EXPECT_NEAR(d.periodLimit(), 100.227f, 0.01f);
    // Defaults at 44100 Hz: P = exp(-0.1256) = 0.882, limited to 1.
    EXPECT_NEAR(std::exp(d.logPeriod()), 0.882f, 0.001f);
    EXPECT_FLOAT_EQ(d.period(), 1.0f);
    // "Sample Rate" 500 Hz: P = 88.2.
    d.setParameter(Decimator::kSampleRate, 0.0f);
    EXPECT_NEAR(std::exp(d.logPeriod()), 88.2f, 0.01f);
    // "Bit Depth" 1.0: one level, step 0.25; 0.5: 53.8 levels.
    d.setParameter(Decimator::kBitDepth, 0.0f);
    EXPECT_FLOAT_EQ(d.levels(), 1.0f);
    EXPECT_FLOAT_EQ(d.quantiserStep(), 0.25f);
    d.setParameter(Decimator::kBitDepth, 0.5f);
    EXPECT_NEAR(d.levels(), 53.8f, 0.05f);
    // "Clip" 40 dB: gain 99.98, scale 0.125.
    d.setParameter(Decimator::kClip, 1.0f);
    EXPECT_NEAR(d.clipGainTarget(), 99.98f, 0.01f);
    EXPECT_FLOAT_EQ(d.rectifyTarget(), 0.0f);
    d.setParameter(Decimator::kRectify, 1.0f);
    EXPECT_FLOAT_EQ(d.rectifyTarget(), 1.0f);
    EXPECT_NEAR(d.preBase(), 3.2f, 1e-5f);
    // The random waves run at twice the rate.
    const float sine = d.lfoIncrement();
    d.setParameter(Decimator::kLfoWave, 4.0f / 6.0f); // "Morse"
    EXPECT_NEAR(d.lfoIncrement(), 2.0f * sine, 1e-9f);
    // Sync: the rate row shows the divisions.
    d.setParameter(Decimator::kLfoSync, 1.0f);
    EXPECT_EQ(textOf(d, 9, 0.6f), "4");
}

TEST(Decimator, QuantiserGridRectifierAndHugeInput)
{
    // 1 level, step 0.25: (int(v + u0) - u0) * 0.25 around a negative offset.
    EXPECT_NEAR(Decimator::quantise(0.0f, 1.0f, 100.12575f, 0.25f, 0.0f), -0.0314375f, 1e-6f);
    EXPECT_NEAR(Decimator::quantise(0.9f, 1.0f, 100.12575f, 0.25f, 0.0f), 0.2185625f, 1e-6f);
    // Rectify 100 %: y becomes 2|y|.
    EXPECT_NEAR(Decimator::quantise(0.0f, 1.0f, 100.12575f, 0.25f, 1.0f), 0.062875f, 1e-5f);
    // Values whose grid position lies beyond the int range are limited, not undefined.
    for (float v : {1e30f, -1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        const float y = Decimator::quantise(v, 8388608.0f, 100.12575f, 1.0f / 8388608.0f, 0.0f);
        EXPECT_TRUE(std::isfinite(y)) << v;
        EXPECT_LE(std::fabs(y), 256.0f) << v;
    }
}

TEST(Decimator, HoldsAtTheSetRateAndClipsTheHeldSignal)
{
    // 500 Hz at 48000 Hz: a new held sample every 96 samples.
    const Stereo in = fxtest::sine(200.0, 0.5, 0.5);
    const Stereo out = fxtest::render(
        fxtest::patchOf(fxtest::partXml("Decimator", {{"SampleRate", "0"}, {"BitDepth", "1"}})), in);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_TRUE(fxtest::allFinite(out));
    // The output tracker moves the level a little every sample, so count the steps of
    // the output minus its one-sample drift: a new hold shows as a jump.
    int jumps = 0;
    for (std::size_t i = 4801; i < 24000; ++i)
        if (std::fabs(out.l[i] - out.l[i - 1]) > 0.003f)
            ++jumps;
    EXPECT_NEAR(jumps, 19200 / 96, 12);
    // Default settings pass a sine on a 2^23 grid: nearly unchanged once the tracker settled.
    const Stereo plain = fxtest::render(fxtest::patchOf(fxtest::partXml("Decimator")), in);
    EXPECT_NEAR(fxtest::amplitudeAt(plain.l, 200.0, 48000.0, 9600, 9600), 0.5, 0.01);
    // "Clip" 40 dB holds the signal within +-0.25.
    const Stereo clipped = fxtest::render(fxtest::patchOf(fxtest::partXml("Decimator", {{"Clip", "1"}})), in);
    float peak = 0.0f;
    for (std::size_t i = 9600; i < clipped.size(); ++i)
        peak = std::max(peak, std::fabs(clipped.l[i]));
    EXPECT_LT(peak, 0.3f);
    EXPECT_GT(peak, 0.2f);
}

TEST(Decimator, AntiAliasPathBandLimitsItsSteps)
{
    // A 5 kHz sine held at 12.55 kHz ("Sample Rate" 0.7): the held steps' images above
    // 24 kHz fold back (30.1 kHz to 17.9 kHz, 32.65 kHz to 15.35 kHz, 42.65 kHz to
    // 5.35 kHz); band-limited steps keep those folds far lower than plain holds do.
    const Stereo in = fxtest::sine(5000.0, 0.5, 0.5);
    const auto aliasShare = [](const Stereo& s) {
        double sum = 0.0;
        for (double hz : {17900.0, 15350.0, 5350.0})
            sum += fxtest::amplitudeAt(s.l, hz, 48000.0, 9600, 19200);
        return sum / fxtest::amplitudeAt(s.l, 5000.0, 48000.0, 9600, 19200);
    };
    const Stereo plain = fxtest::render(fxtest::patchOf(fxtest::partXml("Decimator", {{"SampleRate", "0.7"}})), in);
    const Stereo aa = fxtest::render(
        fxtest::patchOf(fxtest::partXml("Decimator", {{"SampleRate", "0.7"}, {"AntiAlias", "1"}})), in);
    ASSERT_TRUE(fxtest::allFinite(aa));
    EXPECT_GT(fxtest::amplitudeAt(aa.l, 5000.0, 48000.0, 9600, 19200), 0.1);
    EXPECT_LT(aliasShare(aa), 0.25 * aliasShare(plain));
}

// ---------------------------------------------------------------- fuzz-wah

TEST(FuzzWah, TableAndStatedValues)
{
    zqStreamInfo info;
    FuzzWah f(nullptr, &info);
    f.prepare(&info);
    ASSERT_EQ(f.getParameterCount(true), 18);
    const struct { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"Mix", "Mix", 1.0f, "100"},          {"Order", "Order", 0.0f, "Fuzz>Wah"},
        {"Fuzz", "Fuzz", 0.0f, "Off"},        {"FuzzMix", "Fuzz Mix", 1.0f, "100"},
        {"Drive", "Drive", 0.5f, "20"},       {"Tone", "Tone", 0.5f, "3.16"},
        {"Output", "Output", 1.0f, "0.0"},    {"Wah", "Wah", 1.0f, "On"},
        {"WahMix", "Wah Mix", 1.0f, "100"},   {"Pedal", "Pedal", 0.5f, "50"},
        {"MinFreq", "Min Freq", 0.49f, "428"}, {"MaxFreq", "Max Freq", 0.85f, "2.07"},
        {"MinReso", "Min Reso", 0.55f, "55"}, {"MaxReso", "Max Reso", 0.33f, "33"},
        {"FilterMode", "Filter Mode", 0.5f, "Bandpass"}, {"ModMode", "Mod Mode", 0.0f, "LFO"},
        {"ModRate", "Rate", 0.75f, "4T"},     {"ModDepth", "Depth", 0.5f, "0"},
    };
    for (int i = 0; i < 18; ++i) {
        const zqParameterInfo* row = f.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(textOf(f, i, rows[i].def), rows[i].text) << rows[i].key;
    }
    EXPECT_NEAR(f.driveTarget(), 1.6582f, 1e-4f);
    EXPECT_FLOAT_EQ(f.bias(), -0.125f);
    EXPECT_NEAR(f.minimumDamping(), 0.13657f, 1e-5f);
    EXPECT_NEAR(f.maximumDamping(), 0.33572f, 1e-5f);
    EXPECT_NEAR(f.wMin(), 0.060966f, 2e-5f);
    EXPECT_NEAR(f.logRatio(), 1.57116f, 1e-3f);
    // At rest P = 0.5: the geometric mean of wMin and wMax.
    EXPECT_NEAR(f.frequencyCoefficient(), 0.060966f * std::exp(0.5f * 1.57116f), 1e-4f);
    EXPECT_NEAR(FuzzWah::bandGainAt(6.7f), 0.817f, 1e-4f);
    f.setParameter(FuzzWah::kOutput, 0.5f);
    EXPECT_FLOAT_EQ(f.outputTarget(), 0.25f);
    // 'PTKE' switches to the envelope; the rate row then reads as a percentage.
    EXPECT_FALSE(f.setData('XXXX', nullptr, 0));
    EXPECT_TRUE(f.setData(FuzzWah::kDataEnvelopeMode, nullptr, 0));
    EXPECT_TRUE(f.envelopeMode());
    EXPECT_FLOAT_EQ(f.getParameter(FuzzWah::kModMode), 1.0f);
    EXPECT_EQ(textOf(f, 16, 0.75f), "75");
}

TEST(FuzzWah, TheWahRestsNearItsCentreAndTheBandGainFollows)
{
    // After one control tick the band gain target is the table at 6.7.
    zqStreamInfo info;
    FuzzWah f(nullptr, &info);
    f.prepare(&info);
    Stereo s = fxtest::sine(440.0, 0.1, 0.01, 44100.0);
    runBlocks(f, s, 64);
    EXPECT_NEAR(f.bandGainTarget(), 0.817f, 1e-3f);
    // Rendered: the band-pass passes its centre (about 942 Hz at 44100 Hz, 1020 Hz at
    // 48000 Hz for the same coefficients' frequencies) far better than 150 Hz or 8 kHz.
    const auto gain = [](double hz) {
        const Stereo in = fxtest::sine(hz, 0.05, 0.3);
        const Stereo out = fxtest::render(fxtest::patchOf(fxtest::partXml("FuzzWah")), in);
        return fxtest::amplitudeAt(out.l, hz, 48000.0, 4800, 9600) / 0.05;
    };
    const double centre = gain(942.0);
    EXPECT_GT(centre, 3.0 * gain(150.0));
    EXPECT_GT(centre, 3.0 * gain(8000.0));
}

TEST(FuzzWah, FuzzAddsHarmonicsAndBothOrdersStayBounded)
{
    const Stereo in = fxtest::sine(200.0, 0.3, 0.4);
    for (const char* order : {"Fuzz>Wah", "Wah>Fuzz"}) {
        const Stereo out = fxtest::render(
            fxtest::patchOf(fxtest::partXml("FuzzWah", {{"Fuzz", "1"}, {"Wah", "0"}, {"Order", order}})), in);
        ASSERT_TRUE(fxtest::allFinite(out)) << order;
        const double f = fxtest::amplitudeAt(out.l, 200.0, 48000.0, 9600, 9600);
        const double h3 = fxtest::amplitudeAt(out.l, 600.0, 48000.0, 9600, 9600);
        EXPECT_GT(f, 0.05) << order;
        EXPECT_GT(h3, 0.05 * f) << order;
        // The fuzz's mono result is mixed into both channels alike.
        for (std::size_t i = 9600; i < 9700; ++i)
            EXPECT_FLOAT_EQ(out.l[i], out.r[i]) << order;
        float peak = 0.0f;
        for (float v : out.l)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 0.6f) << order; // the soft clip's peak 0.25 plus the DC tracker's swing
    }
}

// ---------------------------------------------------------------- diode clipper

TEST(DiodeClip, TableAndStatedValues)
{
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    DiodeClip d(nullptr, &info);
    d.prepare(&info);
    ASSERT_EQ(d.getParameterCount(true), 8);
    const struct { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"InHP", "Input HP", 0.5f, "500"},      {"EnvRate", "Env Speed", 0.5f, "50"},
        {"OutHP", "Output HP", 0.33333f, "2000"}, {"OutLP", "Output LP", 0.4f, "6000"},
        {"Wide", "Wide", 0.0f, "Off"},          {"Solo", "Solo", 0.0f, "Off"},
        {"Oversampling", "Oversampling", 1.0f, "On"}, {"Level", "Level", 0.5f, "0.0"},
    };
    for (int i = 0; i < 8; ++i) {
        const zqParameterInfo* row = d.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(textOf(d, i, rows[i].def), rows[i].text) << rows[i].key;
    }
    EXPECT_FLOAT_EQ(d.levelTarget(), 2.5f);
    d.setParameter(DiodeClip::kLevel, 1.0f);
    EXPECT_FLOAT_EQ(d.levelTarget(), 10.0f);
    EXPECT_NEAR(d.envelopeCoefficient(), 0.0091f, 1e-4f);
    // The smoothing filter's tuning at 0.45 of the rate, at every rate.
    const StageChain& c = d.smoothingChain();
    EXPECT_NEAR(c.f, 1.0908152f, 1e-5f);
    EXPECT_NEAR(c.f2, 1.0020454f, 1e-5f);
    EXPECT_NEAR(c.damping, 1.073981f, 1e-5f);
    EXPECT_FLOAT_EQ(c.fm, 1.0f);
    EXPECT_EQ(d.tailLength, 44100);
    // The quantiser: the input itself on a fine grid; beyond the int range it is limited.
    EXPECT_NEAR(DiodeClip::quantise(0.0f), -0.12575f * 1.1925516e-7f, 1e-10f);
    EXPECT_NEAR(DiodeClip::quantise(0.25f), 0.25f, 1e-6f);
    for (float v : {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(std::isfinite(DiodeClip::quantise(v))) << v;
}

TEST(DiodeClip, HoldRateAtHighRates)
{
    zqStreamInfo info;
    info.setSampleRate(96000.0f);
    DiodeClip d(nullptr, &info);
    d.prepare(&info);
    Stereo s = fxtest::sine(300.0, 0.3, 0.01, 96000.0);
    runBlocks(d, s, 256);
    EXPECT_NEAR(d.holdPeriod(), 1.92f, 1e-3f);
}

TEST(DiodeClip, SquaresTheSignalSoloAndWide)
{
    const Stereo in = fxtest::sine(1000.0, 0.3, 0.3);
    // Solo: only the wet signal; its third harmonic is strong (a band-limited square).
    for (const char* os : {"0", "1"}) {
        const Stereo out = fxtest::render(
            fxtest::patchOf(fxtest::partXml("DiodeClip", {{"Solo", "1"}, {"Oversampling", os}})), in);
        ASSERT_TRUE(fxtest::allFinite(out)) << os;
        const double f = fxtest::amplitudeAt(out.l, 1000.0, 48000.0, 4800, 9600);
        const double h3 = fxtest::amplitudeAt(out.l, 3000.0, 48000.0, 4800, 9600);
        EXPECT_GT(f, 0.05) << os;
        EXPECT_GT(h3, 0.15 * f) << os;
    }
    // Wide: the right wet signal is inverted, so with Solo the channels cancel.
    const Stereo wide =
        fxtest::render(fxtest::patchOf(fxtest::partXml("DiodeClip", {{"Solo", "1"}, {"Wide", "1"}})), in);
    for (std::size_t i = 4800; i < 4900; ++i)
        EXPECT_FLOAT_EQ(wide.l[i], -wide.r[i]);
}

// A block longer than the prepared one is clipped in pieces and matches the same audio
// run in prepared-size blocks.
TEST(DiodeClip, BlockLongerThanPreparedMatchesSmallBlocks)
{
    zqStreamInfo info;
    info.setMaxBlockSize(64);
    DiodeClip a(nullptr, &info), b(nullptr, &info);
    a.prepare(&info);
    b.prepare(&info);
    Stereo x = fxtest::sine(700.0, 0.4, 1000.0 / 44100.0, 44100.0);
    Stereo y = x;
    runBlocks(a, x, 1000);
    runBlocks(b, y, 64);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x.l[i], y.l[i], 1e-5f) << i;
}
