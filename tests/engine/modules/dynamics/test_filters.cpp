// The saturation filter and the vintage filter: stated values, responses and aliasing
// measured from audio rendered through the engine, and their switching behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "EffectRender.h"
#include "engine/modules/dynamics/SaturationFilter.h"
#include "engine/modules/dynamics/VintageFilter.h"
#include "framework/zqParameterType.h"

using namespace Zel::N4;
using fxtest::runBlocks;
using fxtest::Stereo;
using fxtest::textOf;

namespace {

// Gain of the rendered part at hz relative to the input amplitude, measured after a
// settling time.
double gainAt(const std::string& part, double hz, double amplitude = 0.05)
{
    const Stereo in = fxtest::sine(hz, amplitude, 0.3);
    const Stereo out = fxtest::render(fxtest::patchOf(part), in);
    return fxtest::amplitudeAt(out.l, hz, 48000.0, 4800, 9600) / amplitude;
}

// The frequency where the gain has fallen 3 dB below its value at 60 Hz, found by
// bisection on a logarithmic scale.
double minus3dB(const std::string& part)
{
    const double reference = gainAt(part, 60.0);
    double lo = 60.0, hi = 20000.0;
    for (int i = 0; i < 14; ++i) {
        const double mid = std::sqrt(lo * hi);
        if (gainAt(part, mid) > reference * 0.70795)
            lo = mid;
        else
            hi = mid;
    }
    return std::sqrt(lo * hi);
}

} // namespace

// ---------------------------------------------------------------- saturation filter

TEST(SaturationFilter, TableAndStatedValues)
{
    zqStreamInfo info;
    SaturationFilter f(nullptr, &info);
    f.prepare(&info);
    ASSERT_EQ(f.getParameterCount(true), 7);
    const struct { const char* key; const char* name; float def; const char* text; int flags; } rows[] = {
        {"FilterType", "Filter Mode", 0.0f, "DCF", 2},
        {"FilterAlgorithm", "Filter Type", 0.0f, "LP4", 2},
        {"DistortionMode", "Saturation Type", 1.0f, "Overdrive", 2},
        {"DistortionGain", "Saturation Drive", 0.0f, "0.0", 0},
        {"CutoffFrequency", "Cutoff Frequency", 1.0f, "20.0", 0},
        {"ResonanceFactor", "Resonance Factor", 0.1f, "1.0", 0},
        {"OutputGain", "Output Gain", 1.0f, "0.0", 0},
    };
    for (int i = 0; i < 7; ++i) {
        const zqParameterInfo* row = f.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->flags, rows[i].flags);
        EXPECT_EQ(textOf(f, i, rows[i].def), rows[i].text) << rows[i].key;
    }
    // "Output Gain" 0.5 halves the amplitude and reads -6 dB.
    EXPECT_EQ(textOf(f, 6, 0.5f), "-6.0");
    // Cutoff 20000 Hz at 44100 Hz: c_t = 1.95 * 0.4535^0.99 = 0.891.
    EXPECT_NEAR(f.channel(0, 0).cutoffTarget, 0.891f, 0.001f);
    EXPECT_NEAR(f.channel(1, 1).cutoffTarget, 0.891f, 0.001f);
    info.setSampleRate(22050.0f);
    f.prepare(&info);
    EXPECT_FLOAT_EQ(f.channel(0, 0).cutoffTarget, 0.99f);
    // Resonance 0: no feedback in the DCF model, R = 0.042 in the VCF model.
    info.setSampleRate(44100.0f);
    f.setParameter(SaturationFilter::kResonance, 0.0f);
    f.prepare(&info);
    EXPECT_FLOAT_EQ(f.channel(0, 0).resonanceAmount, 0.0f);
    EXPECT_FLOAT_EQ(f.channel(1, 0).resonanceAmount, 0.042f);
    f.setParameter(SaturationFilter::kSaturationType, 0.6f); // "Hard Clip", drive 0: factor 1
    f.prepare(&info);
    EXPECT_FLOAT_EQ(f.channel(0, 0).inputGain, 0.0625f);
    EXPECT_FLOAT_EQ(f.channel(1, 0).inputGain, 0.25f);
}

TEST(SaturationFilter, ResampleHoldRates)
{
    SaturationFilterChannel c(false);
    c.prepare(44100.0f);
    c.mode = SaturationFilterChannel::kResample;
    const struct { float drive, rate; } cases[] = {
        {0.0f, 44000.0f / 44100.0f}, {0.1f, 3600.0f / 44100.0f}, {1.0f, 0.000004f}};
    for (const auto& k : cases) {
        c.drive = k.drive;
        c.modeValues();
        EXPECT_NEAR(c.holdRate, k.rate, k.rate * 1e-4f) << k.drive;
    }
    // Bit crush at full drive: offsets of +-1050000, which quantise to steps of 0.125.
    c.mode = SaturationFilterChannel::kBitCrush;
    c.drive = 1.0f;
    c.modeValues();
    EXPECT_FLOAT_EQ(c.offset1, 1050000.0f);
    EXPECT_FLOAT_EQ(c.offset2, -1050000.0f);
    EXPECT_FLOAT_EQ((0.3f + c.offset2) + c.offset1, 0.25f);
}

// A change of "Saturation Type" fades out to silence, switches and fades back in; into
// "Bit Crush" the rise takes ten times longer.
TEST(SaturationFilter, SaturationTypeChangeFadesOutAndIn)
{
    zqStreamInfo info;
    info.setMaxBlockSize(64);
    SaturationFilter f(nullptr, &info);
    f.prepare(&info);
    Stereo s = fxtest::sine(200.0, 0.5, 0.05, 44100.0);
    runBlocks(f, s, 64);
    ASSERT_EQ(f.fadeState(), 0);
    f.setParameter(SaturationFilter::kSaturationType, 0.2f); // "Bit Crush"
    int blocksOut = 0, blocksIn = 0;
    bool reachedSilence = false;
    for (int b = 0; b < 400 && !(reachedSilence && f.fadeState() == 0); ++b) {
        Stereo blk = fxtest::sine(200.0, 0.5, 64.0 / 44100.0, 44100.0);
        runBlocks(f, blk, 64);
        if (!reachedSilence) {
            ++blocksOut;
            reachedSilence = f.fadeState() == 2;
        } else {
            ++blocksIn;
        }
    }
    ASSERT_TRUE(reachedSilence);
    EXPECT_EQ(f.appliedMode(), SaturationFilterChannel::kBitCrush);
    EXPECT_FLOAT_EQ(f.fadeGain(), 1.0f);
    // Out: 1 / (50 / 44100) per channel-sample steps = 882 / 2 frames; in: ten times that.
    EXPECT_NEAR(blocksOut * 64, 441, 64);
    EXPECT_NEAR(blocksIn * 64, 4410, 128);
}

TEST(SaturationFilter, OutputGainScalesAndCutoffFilters)
{
    const double full = gainAt(fxtest::partXml("SaturationFilter"), 200.0);
    const double half = gainAt(fxtest::partXml("SaturationFilter", {{"OutputGain", "0.5"}}), 200.0);
    ASSERT_GT(full, 0.01);
    EXPECT_NEAR(half / full, 0.5, 0.01);
    // LP4 at a low cutoff passes 100 Hz and removes 4 kHz, in both models.
    for (const char* model : {"DCF", "VCF"}) {
        const std::string part =
            fxtest::partXml("SaturationFilter", {{"FilterType", model}, {"CutoffFrequency", "0.4"}});
        const double low = gainAt(part, 100.0);
        const double high = gainAt(part, 4000.0);
        EXPECT_GT(low, 20.0 * high) << model;
    }
    // HP4 does the opposite.
    const std::string hp = fxtest::partXml("SaturationFilter", {{"FilterAlgorithm", "HP4"}, {"CutoffFrequency", "0.4"}});
    EXPECT_GT(gainAt(hp, 4000.0), 20.0 * gainAt(hp, 100.0));
}

// One ladder stage ("LP1", no resonance) is a bilinear one-pole whose pole is 1 - f with
// f = (3.1416 - 1.16 c^2) c and c = 1.95 (cutoff / rate)^0.99: its -3 dB point lies at
// w = 2 atan(f / (2 - f)), close to the cutoff.
TEST(SaturationFilter, CutoffMovesTheMinus3dBPointOfOneStage)
{
    for (const char* x : {"0.3", "0.5", "0.7"}) {
        const double cutoff = 55.0 * std::pow(20000.0 / 55.0, std::atof(x));
        const double c = 1.95 * std::pow(std::pow(cutoff / 48000.0, 3.0), 0.33);
        const double f = (3.1416 - 1.16 * c * c) * c;
        const double corner = 2.0 * std::atan(f / (2.0 - f)) * 48000.0 / (2.0 * M_PI);
        EXPECT_NEAR(corner / cutoff, 1.0, 0.25) << x;
        const std::string part = fxtest::partXml(
            "SaturationFilter", {{"FilterAlgorithm", "LP1"}, {"ResonanceFactor", "0"}, {"CutoffFrequency", x}});
        const double passband = gainAt(part, 20.0);
        EXPECT_NEAR(passband, 0.0625 * 4.0 * 4.15, 0.02) << x; // input gain, dry weight, output scale
        EXPECT_NEAR(gainAt(part, corner) / passband, 0.70795, 0.03) << x;
        EXPECT_NEAR(gainAt(part, 0.5 * corner) / passband, 1.0 / std::sqrt(1.25), 0.03) << x;
    }
}

// ---------------------------------------------------------------- vintage filter

TEST(VintageFilter, TableAndStatedValues)
{
    zqStreamInfo info;
    VintageFilter f(nullptr, &info);
    f.prepare(&info);
    ASSERT_EQ(f.getParameterCount(true), 11);
    const struct { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"Mode", "Mode", 0.0f, "LP24"},           {"Cutoff", "Cutoff", 0.5f, "632"},
        {"Resonance", "Resonance", 0.5f, "50"},   {"Fat", "Fat", 0.5f, "100"},
        {"EnvDepth", "Env Depth", 0.5f, "0"},     {"Attack", "Attack", 0.1f, "20.0"},
        {"Release", "Release", 0.25f, "56.2"},    {"LfoDepth", "LFO Depth", 0.0f, "0"},
        {"LfoRate", "LFO Rate", 0.5f, "1.00"},    {"LfoSync", "LFO Sync", 0.0f, "Off"},
        {"Output", "Output", 1.0f, "0.0"},
    };
    for (int i = 0; i < 11; ++i) {
        const zqParameterInfo* row = f.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->flags, i == 0 ? 2 : 0);
        EXPECT_EQ(textOf(f, i, rows[i].def), rows[i].text) << rows[i].key;
    }
    EXPECT_EQ(f.controlPeriod(), 22);
    f.setParameter(VintageFilter::kOutput, 0.5f);
    EXPECT_FLOAT_EQ(f.outputGainTarget(), 0.25f);
    EXPECT_EQ(textOf(f, 10, 0.5f), "-12.0");
    const struct { float x, c; } times[] = {{0.0f, 0.0531f}, {0.5f, 0.00271f}, {1.0f, 0.000135f}};
    for (const auto& t : times) {
        f.setParameter(VintageFilter::kAttack, t.x);
        EXPECT_NEAR(f.attackCoefficient(), t.c, t.c * 0.01f);
    }
    // Sync on: the rate row shows the divisions; "4" is one cycle per beat (two phase units).
    f.setParameter(VintageFilter::kLfoSync, 1.0f);
    EXPECT_EQ(textOf(f, 8, 0.6f), "4");
    f.setParameter(VintageFilter::kLfoRate, 0.6f);
    EXPECT_NEAR(f.lfoIncrement(), 22.0 * info.getBeatsPerSample() * 2.0, 1e-9);
    f.setParameter(VintageFilter::kLfoSync, 0.0f);
    EXPECT_EQ(textOf(f, 8, 0.5f), "1.00");
    EXPECT_NEAR(f.lfoIncrement(), 22.0f * 2.0f * 1.26208f / 44100.0f, 1e-7f); // 0.6: 1.262 Hz
    f.setParameter(VintageFilter::kLfoRate, 0.5f);
    EXPECT_NEAR(f.lfoIncrement(), 22.0f * 2.0f / 44100.0f, 1e-7f);
}

// "Mode" from LP24 to HP passes LP18, LP12 and BP, one morph at a time.
TEST(VintageFilter, ModeMorphsThroughEveryModeInBetween)
{
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    VintageFilter f(nullptr, &info);
    f.prepare(&info);
    f.setParameter(VintageFilter::kMode, 1.0f);
    std::vector<int> seen{f.currentMode()};
    for (int b = 0; b < 200 && !(f.currentMode() == 4 && f.morphPosition() == 0.0f); ++b) {
        Stereo s = fxtest::sine(300.0, 0.1, 256.0 / 44100.0, 44100.0);
        runBlocks(f, s, 256);
        if (f.currentMode() != seen.back())
            seen.push_back(f.currentMode());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(VintageFilter, CutoffMovesTheMinus3dBPoint)
{
    // Low resonance and no fat: a four-pole low-pass whose stages have their corner at
    // the cutoff (coefficient b + 0.426 b^2, b = 0.87271 f / sample rate, at twice the
    // rate); the cascade's -3 dB point lies below it and follows it.
    const auto part = [](const char* cutoff) {
        return fxtest::partXml("VintageFilter", {{"Cutoff", cutoff}, {"Resonance", "0"}, {"Fat", "0"}});
    };
    const struct { const char* x; double hz; } cutoffs[] = {{"0.4", 398.0}, {"0.6", 1005.0}, {"0.75", 2000.0}};
    double previous = 0.0;
    for (const auto& c : cutoffs) {
        const double f3 = minus3dB(part(c.x));
        EXPECT_GT(f3, 0.3 * c.hz) << c.x;
        EXPECT_LT(f3, 1.3 * c.hz) << c.x;
        EXPECT_GT(f3, previous * 1.5) << c.x;
        previous = f3;
    }
}

// The ladder runs at twice the rate: a hot high note through the saturating feedback
// leaves its aliases far below the fundamental.
TEST(VintageFilter, AliasingOfAHighNoteStaysFarBelowTheFundamental)
{
    const double hz = 9000.0;
    const Stereo in = fxtest::sine(hz, 0.5, 0.3);
    const std::string part = fxtest::partXml("VintageFilter", {{"Cutoff", "1"}});
    const Stereo out = fxtest::render(fxtest::patchOf(part), in);
    ASSERT_TRUE(fxtest::allFinite(out));
    const double fundamental = fxtest::amplitudeAt(out.l, hz, 48000.0, 4800, 9600);
    ASSERT_GT(fundamental, 0.2);
    // The fifth harmonic (45 kHz) folds to 3 kHz, the third (27 kHz) to 21 kHz, where the
    // half-band filter's transition lets more through.
    EXPECT_LT(fxtest::amplitudeAt(out.l, 3000.0, 48000.0, 4800, 9600), fundamental * 0.02);
    EXPECT_LT(fxtest::amplitudeAt(out.l, 21000.0, 48000.0, 4800, 9600), fundamental * 0.1);
}

// With silent input the tail runs 0.2 s, then the outputs are left alone while the LFO
// keeps moving.
TEST(VintageFilter, SilenceAfterTheTailWritesNothingAndTheLfoRunsOn)
{
    zqStreamInfo info;
    info.setMaxBlockSize(512);
    VintageFilter f(nullptr, &info);
    f.prepare(&info);
    std::vector<float> zero(512, 0.0f);
    float* in[2] = {zero.data(), zero.data()};
    {
        Stereo s{std::vector<float>(512), std::vector<float>(512)};
        float* out[2] = {s.l.data(), s.r.data()};
        std::uint32_t flags = 0; // a sounding block fills the tail
        f.process(in, out, 512, &flags, 0);
    }
    const float before = f.lfoPhase();
    int written = 0;
    for (int b = 0; b < 40; ++b) {
        Stereo s{std::vector<float>(512, 7.0f), std::vector<float>(512, 7.0f)}; // marks untouched samples
        float* out[2] = {s.l.data(), s.r.data()};
        std::uint32_t flags = zelPlugin::kProcessInputSilent;
        f.process(in, out, 512, &flags, 0);
        if (s.l[0] != 7.0f)
            ++written;
        else
            EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    }
    EXPECT_EQ(written, 18); // 0.2 s of 512-sample blocks at 44100 Hz
    EXPECT_NE(f.lfoPhase(), before);
}

// Env Depth 0 and no LFO: the coefficient settles on the smoothed cutoff. Synced to "4"
// (one cycle per beat), the LFO follows the host's beats and re-locks after a jump.
TEST(VintageFilter, CoefficientFollowsTheCutoffAndTheSyncedLfoLocksToTheBeat)
{
    zqStreamInfo info;
    info.setMaxBlockSize(256);
    info.setPlaying(true);
    VintageFilter f(nullptr, &info);
    f.prepare(&info);
    Stereo s = fxtest::sine(300.0, 0.1, 0.2, 44100.0);
    runBlocks(f, s, 256);
    EXPECT_NEAR(f.cutoffCoefficient(), f.cutoffTarget(), 1e-5f);

    f.setParameter(VintageFilter::kLfoSync, 1.0f);
    f.setParameter(VintageFilter::kLfoRate, 0.6f);
    const auto target = [&]() {
        const double t = std::fmod(std::fabs(info.getPosition() - info.getBarOffset()) * 2.0 + 1.0, 2.0) - 1.0;
        return static_cast<float>(t);
    };
    const auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            Stereo x = fxtest::sine(300.0, 0.1, 256.0 / 44100.0, 44100.0);
            runBlocks(f, x, 256);
            info.advance(256);
        }
    };
    const auto distance = [&]() {
        const float d = std::fabs(f.lfoPhase() - target());
        return std::min(d, 2.0f - d);
    };
    run(400);
    EXPECT_LT(distance(), 0.05f);
    info.setPosition(info.getPosition() + 1.3);
    run(1);
    EXPECT_GT(distance(), 0.3f);
    run(400);
    EXPECT_LT(distance(), 0.05f);
}
