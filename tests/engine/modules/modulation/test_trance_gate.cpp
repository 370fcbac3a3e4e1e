// The trance gate: its table and lists, the pattern data exchange and factory
// patterns, steps landing on the beat grid at several tempos with unity gain, the
// groove from the parent part, and hostile transport values.
#include "engine/modules/modulation/TranceGate.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;
using effecttest::EffectRender;
using effecttest::Rendered;
using effecttest::GrooveSender;
using effecttest::Stereo;
using effecttest::constant;

namespace {

// Where the output rises through a threshold (the attack of each step).
std::vector<std::size_t> rises(const std::vector<float>& v, float threshold)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] >= threshold && v[i - 1] < threshold)
            out.push_back(i);
    return out;
}

// Runs the module directly over a transport that advances from position 0.
std::vector<float> runDirect(TranceGate& g, zqStreamInfo& info, int frames, float input = 1.0f)
{
    std::vector<float> out;
    std::vector<float> l(64), r(64);
    float* ch[2] = {l.data(), r.data()};
    for (int done = 0; done < frames; done += 64) {
        std::fill(l.begin(), l.end(), input);
        std::fill(r.begin(), r.end(), input);
        std::uint32_t flags = 0;
        g.process(ch, ch, 64, &flags, 0);
        out.insert(out.end(), l.begin(), l.end());
        info.position += 64.0 * info.beatsPerSample;
    }
    return out;
}

TEST(TranceGate, TableListsAndDefaults)
{
    zqStreamInfo info;
    TranceGate g(nullptr, &info);
    g.prepare(&info);
    EXPECT_EQ(g.getParameterCount(false), 13);
    EXPECT_EQ(g.getParameterCount(true), 45);
    struct Row {
        const char* key;
        const char* name;
        float def;
        int flags;
    };
    const Row rows[] = {{"Pattern", "Pattern", 0.0f, 2},   {"Rate", "Rate", 0.58f, 2},
                        {"Swing", "Swing", 0.0f, 0},       {"Attack", "Attack", 0.25f, 0},
                        {"Gate", "Hold", 0.5f, 0},         {"Release", "Release", 0.25f, 0},
                        {"FilterMode", "Filter Mode", 0.25f, 2}, {"Cutoff", "Cutoff", 0.5f, 0},
                        {"Reso", "Resonance", 0.5f, 0},    {"EnvMod", "Env Mod", 0.5f, 0},
                        {"LfoMod", "LFO Mod", 0.0f, 0},    {"LfoSteps", "LFO Wave", 0.0f, 2},
                        {"Mix", "Mix", 1.0f, 0}};
    for (int i = 0; i < 13; ++i) {
        const zqParameterInfo* row = g.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->flags, rows[i].flags);
    }
    EXPECT_STREQ(g.getParameterInfo(13)->key, "Pattern1");
    EXPECT_STREQ(g.getParameterInfo(44)->key, "Pattern32");
    EXPECT_FLOAT_EQ(g.stepRate(), 4.0f) << "1/16 note";
    EXPECT_EQ(g.filterMode(), TranceGate::kLowPass);
    EXPECT_NEAR(g.attackCoefficient(), std::exp(6.9f * 0.5625f), 1e-3f);

    // Item lists: int(n x + 0.5) limited to n.
    const float perBeat[15] = {0.333333f, 0.666667f, 1.333333f, 2.666667f, 5.333333f, 0.5f, 1.0f, 2.0f,
                               4.0f,      8.0f,      0.75f,     1.5f,      3.0f,      6.0f,      12.0f};
    char text[kParameterTextSize];
    for (int i = 0; i < 15; ++i) {
        g.setParameter(TranceGate::kRate, static_cast<float>(i) / 14.0f);
        EXPECT_FLOAT_EQ(g.stepRate(), perBeat[i]) << i;
    }
    g.getParameterInfo(1)->type->toString(text, 0.58f);
    EXPECT_STREQ(text, "1/16 note");
    const int lfo[21] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};
    for (int i = 0; i < 21; ++i) {
        g.setParameter(TranceGate::kLfoSteps, static_cast<float>(i) / 20.0f);
        EXPECT_EQ(g.lfoSteps(), lfo[i]) << i;
    }
    g.setParameter(TranceGate::kFilterMode, 1.0f);
    EXPECT_EQ(g.filterMode(), TranceGate::kPhaser);
    g.setParameter(TranceGate::kCutoff, 1.0f);
    EXPECT_FLOAT_EQ(g.cutoffOffset(), 8.0f);
    g.setParameter(TranceGate::kSwing, 1.0f);
    EXPECT_NEAR(g.swing(), 1.0f / 6.0f, 1e-6f);
    g.getParameterInfo(2)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "66.7");

    // Pattern slots: int(31 x + 0.5); the row shows numbers until the factory patterns load.
    std::int32_t size = 0;
    const std::int32_t before = *static_cast<const std::int32_t*>(g.getData(47, &size));
    g.setParameter(TranceGate::kPattern, 5.0f / 31.0f);
    EXPECT_EQ(g.currentPattern(), 5);
    EXPECT_EQ(*static_cast<const std::int32_t*>(g.getData(47, &size)), before + 1);
    g.getParameterInfo(0)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "1");
    ASSERT_TRUE(g.setData('PTKE', nullptr, 0));
    g.getParameterInfo(0)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "Straight");
    g.getParameterInfo(0)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Tech 6");
    TranceGate fresh(nullptr, &info);
    fresh.getParameterInfo(0); // the shared row follows the last instance asked
}

TEST(TranceGate, PatternDataExchangeAndFactoryPatterns)
{
    zqStreamInfo info;
    TranceGate g(nullptr, &info);
    g.prepare(&info);
    std::int32_t size = -1;
    EXPECT_EQ(g.getData(13, &size), nullptr) << "no host-set slot yet";
    EXPECT_EQ(size, 0);
    const auto* any = static_cast<const std::uint8_t*>(g.getData(50, &size));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(size, 161);
    EXPECT_EQ(any[0], 16);
    for (int k = 1; k < 161; ++k)
        ASSERT_EQ(any[k], 75);

    // A 20-byte record replaces the step count, three steps and four bytes of the fourth.
    std::uint8_t record[20];
    for (int k = 0; k < 20; ++k)
        record[k] = static_cast<std::uint8_t>(k + 1);
    record[0] = 7;
    ASSERT_TRUE(g.setData(13, record, 20));
    const auto* saved = static_cast<const std::uint8_t*>(g.getData(13, &size));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(size, 161);
    EXPECT_EQ(saved[0], 7);
    EXPECT_EQ(saved[19], 20);
    EXPECT_EQ(saved[20], 75);
    EXPECT_EQ(*static_cast<const std::int32_t*>(g.getData(48, &size)), 7);

    // Refused records change nothing.
    const std::int32_t counter = *static_cast<const std::int32_t*>(g.getData(47, &size));
    std::uint8_t bad[162] = {};
    EXPECT_FALSE(g.setData(13, bad, 20));
    bad[0] = 33;
    EXPECT_FALSE(g.setData(13, bad, 20));
    bad[0] = 4;
    EXPECT_FALSE(g.setData(13, bad, 162));
    EXPECT_FALSE(g.setData(48, bad + 1, 1)) << "step count 0";
    EXPECT_FALSE(g.setData(45, bad, 4));
    EXPECT_EQ(g.getData(82, &size), nullptr);
    EXPECT_EQ(*static_cast<const std::int32_t*>(g.getData(47, &size)), counter);
    EXPECT_EQ(static_cast<const std::uint8_t*>(g.getData(13, &size))[0], 7);

    // Step count through code 48 marks the slot as the host's.
    g.setParameter(TranceGate::kPattern, 2.0f / 31.0f);
    const std::uint8_t three = 3;
    ASSERT_TRUE(g.setData(48, &three, 1));
    EXPECT_EQ(*static_cast<const std::int32_t*>(g.getData(48, &size)), 3);
    EXPECT_NE(g.getData(15, &size), nullptr);

    // A record shorter than 2 bytes resets the slot and clears its flag.
    ASSERT_TRUE(g.setData(13, record, 1));
    EXPECT_EQ(g.getData(13, &size), nullptr);
    EXPECT_EQ(static_cast<const std::uint8_t*>(g.getData(50, &size))[0], 16);

    // Factory patterns: user flags cleared, the change counter untouched.
    const std::int32_t c2 = *static_cast<const std::int32_t*>(g.getData(47, &size));
    ASSERT_TRUE(g.setData('PTKE', nullptr, 0));
    EXPECT_EQ(*static_cast<const std::int32_t*>(g.getData(47, &size)), c2);
    EXPECT_EQ(g.getData(15, &size), nullptr);
    struct Expect {
        int slot, steps, step;
        std::uint8_t bytes[5];
    };
    const Expect cases[] = {{0, 16, 0, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B}}, {1, 16, 0, {0x4B, 0x4B, 0x4B, 0x60, 0x4B}},
                            {3, 16, 15, {0x18, 0x4B, 0x4B, 0x4B, 0x4B}}, {8, 4, 7, {0x4B, 0x4B, 0x00, 0x4B, 0x96}},
                            {14, 28, 27, {0x68, 0x38, 0x4B, 0x90, 0x4B}}, {18, 12, 9, {0x68, 0x4B, 0x4B, 0x4B, 0x68}},
                            {18, 12, 10, {0x4B, 0x4B, 0x4B, 0x4B, 0x4B}}, {31, 16, 15, {0x20, 0x60, 0x4B, 0x4B, 0x4B}}};
    for (const Expect& e : cases) {
        const std::uint8_t* rec = g.slot(e.slot);
        EXPECT_EQ(rec[0], e.steps) << e.slot;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(rec[1 + 5 * e.step + k], e.bytes[k]) << e.slot << " step " << e.step << " byte " << k;
        EXPECT_EQ(rec[160], 0x4B);
    }
}

// Blank pattern, Filter Off, Mix 1: a step every quarter of a beat, and between the end
// of its attack ramp and its hold point a step contributes exactly unity gain (the
// fast release leaves nothing of the step before).
TEST(TranceGate, StepsLandOnTheGridWithUnityGain)
{
    struct Case {
        double tempo;
        double step;
    };
    const Case cases[] = {{120.0, 5512.5}, {100.0, 6615.0}, {140.0, 4725.0}};
    for (const Case& c : cases) {
        EffectRender r(44100.0, 512, c.tempo);
        const Rendered out =
            r.run("TranceGate", "<FilterMode>Off</FilterMode><Release>0</Release><Mix>1</Mix>", constant(88200), 2.0);
        const auto at = rises(out.left, 0.5f);
        ASSERT_GE(at.size(), 10u) << c.tempo;
        for (std::size_t k = 1; k < at.size(); ++k)
            EXPECT_NEAR(static_cast<double>(at[k]) - static_cast<double>(at[0]), c.step * static_cast<double>(k), 1.0)
                << c.tempo << " step " << k;
        for (std::size_t k = 1; k + 1 < at.size(); ++k) {
            const std::size_t from = at[k] + 400, to = at[k] + static_cast<std::size_t>(c.step * 0.5) - 80;
            for (std::size_t i = from; i < to; ++i)
                ASSERT_NEAR(out.left[i], 1.0f, 1e-5f) << c.tempo << " at " << i;
            // Past the hold point the step releases.
            EXPECT_LT(out.left[at[k] + static_cast<std::size_t>(c.step * 0.9)], 0.01f);
        }
        for (std::size_t i = 0; i < out.frames(); ++i)
            ASSERT_NEAR(out.left[i], out.right[i], 1e-6f);
    }
}

// At 97 bpm a sixteenth is 6819.07 samples: every step starts on the first sample at
// or after its grid line, however many steps have passed.
TEST(TranceGate, StepsStartOnTheFirstSampleOfTheirGridLine)
{
    EffectRender r(44100.0, 512, 97.0);
    const Rendered out = r.run("TranceGate", "<FilterMode>Off</FilterMode><Attack>0</Attack><Release>0</Release><Mix>1</Mix>",
                               constant(44100 * 4), 4.0);
    const auto at = rises(out.left, 0.5f);
    ASSERT_GE(at.size(), 20u);
    const double step = 44100.0 * 60.0 / 97.0 / 4.0;
    for (std::size_t k = 1; k < at.size(); ++k)
        EXPECT_EQ(static_cast<double>(at[k] - at[0]), std::ceil(static_cast<double>(k) * step - 1e-9)) << "step " << k;
}

// The low-pass at neutral controls (blank pattern) has its resonance near 3.15 kHz,
// the cutoff of 100 e^K Hz for K = 3.45.
TEST(TranceGate, NeutralLowPassResonatesNear3150Hz)
{
    double bestHz = 0.0, best = 0.0;
    for (double hz = 400.0; hz < 8000.0; hz *= 1.06) {
        EffectRender r(44100.0, 512, 120.0);
        const Rendered out = r.run("TranceGate", "<FilterMode>LP</FilterMode><Gate>1</Gate><Mix>1</Mix>",
                                   effecttest::sine(22050, hz), 0.5);
        double sum = 0.0;
        for (std::size_t i = 5512; i < 22050; ++i)
            sum += static_cast<double>(out.left[i]) * out.left[i];
        if (sum > best) {
            best = sum;
            bestHz = hz;
        }
    }
    EXPECT_NEAR(bestHz, 3150.0, 3150.0 * 0.1);
}

TEST(TranceGate, FadingPreviousStepAddsOnTop)
{
    // Default release: the step before adds (1 - phase) x its level x 0.5 on top of the
    // new step's unity, so the output right after the attack lies above 1 and falls to it.
    EffectRender r(44100.0, 512, 120.0);
    const Rendered out = r.run("TranceGate", "<FilterMode>Off</FilterMode><Gate>1</Gate><Mix>1</Mix>", constant(44100), 1.0);
    // Hold at the step end: the previous step's level is still 2 when the next starts
    // (at sample 11025), then decays by the release coefficient each sample.
    const float c = std::exp(-std::exp(6.3f - 6.3f * 0.25f) / 44100.0f);
    for (int n : {300, 1000, 3000}) {
        const float phase = static_cast<float>(n) / 5512.5f;
        const float expect = 1.0f + (1.0f - phase) * 2.0f * std::pow(c, static_cast<float>(n)) * 0.5f;
        EXPECT_NEAR(out.left[11025 + n], expect, 0.005f) << n;
    }
}

TEST(TranceGate, FollowsTheGrooveOfItsParent)
{
    GrooveSender sender;
    for (float& o : sender.offsets)
        o = 0.125f; // every boundary half a sixteenth late
    zqStreamInfo info;
    info.tempo = 120.0;
    TranceGate g(&sender, &info);
    g.prepare(&info);
    g.setParameter(TranceGate::kFilterMode, 0.0f);
    g.setParameter(TranceGate::kRelease, 0.0f);
    g.setParameter(TranceGate::kAttack, 0.0f); // the attack takes a few samples only
    g.idle(); // the first idle call polls
    EXPECT_EQ(sender.asked, 1);
    EXPECT_FLOAT_EQ(g.groove().offsets[16], 0.125f);
    for (int k = 0; k < 9; ++k)
        g.idle();
    EXPECT_EQ(sender.asked, 1);
    g.idle();
    EXPECT_EQ(sender.asked, 2) << "every tenth idle call";

    const auto out = runDirect(g, info, 44100);
    const auto at = rises(out, 0.5f);
    ASSERT_GE(at.size(), 4u);
    // The first step runs to the grooved boundary 0.25 + 0.125 beats; then a step each 0.25 beat.
    EXPECT_NEAR(static_cast<double>(at[1]) - static_cast<double>(at[0]), 0.375 * 22050.0, 2.0);
    EXPECT_NEAR(static_cast<double>(at[2]) - static_cast<double>(at[1]), 0.25 * 22050.0, 2.0);
}

// "2 steps": the LFO alternates between -1 and +1 from step to step, moving the cutoff;
// in high-pass mode a cutoff beyond the stability limit lowers the step's level.
TEST(TranceGate, TwoStepLfoAndHighPassLimit)
{
    zqStreamInfo info;
    TranceGate g(nullptr, &info);
    g.prepare(&info);
    g.setParameter(TranceGate::kLfoSteps, 1.0f / 20.0f);
    g.setParameter(TranceGate::kLfoMod, 0.25f); // amount 0.25: K = 3.45 -+ 0.25
    std::vector<float> f;
    int last = -1;
    std::vector<float> l(1), r(1);
    float* ch[2] = {l.data(), r.data()};
    for (int i = 0; i < 22050 * 2; ++i) {
        l[0] = r[0] = 0.1f;
        std::uint32_t flags = 0;
        g.process(ch, ch, 1, &flags, 0);
        info.position += info.beatsPerSample;
        if (g.currentStep() != last) {
            last = g.currentStep();
            f.push_back(g.voice().f);
        }
    }
    ASSERT_GE(f.size(), 6u);
    // The coefficient of a cutoff of 100 e^K Hz.
    const float twoPi100 = 628.31854f;
    const float low = twoPi100 * std::exp(3.45f - 0.25f) / 44100.0f, high = twoPi100 * std::exp(3.45f + 0.25f) / 44100.0f;
    for (std::size_t k = 0; k < f.size(); ++k)
        EXPECT_NEAR(f[k], k % 2 ? high : low, 1e-4f) << k;

    // High-pass with the cutoff at its top: f beyond 1.95 - 0.8 q lowers the level by 1/(S + 1).
    TranceGate h(nullptr, &info);
    info.position = 0.0;
    h.prepare(&info);
    h.setParameter(TranceGate::kFilterMode, 0.75f);
    h.setParameter(TranceGate::kCutoff, 1.0f);
    h.process(ch, ch, 1, nullptr, 0);
    const float K = 6.9f * 0.5f + 8.0f;
    const float q0 = 1.4f - (1.0f - 0.25f) * 1.33f;
    const float S = std::exp(K) * twoPi100 / 44100.0f - (1.95f - 0.8f * q0);
    ASSERT_GT(S, 0.0f);
    EXPECT_NEAR(h.voice().level, 2.0f / (S + 1.0f), 1e-3f);
    const float q = q0 + std::min(S, 1.0f) * (0.74f - q0);
    EXPECT_NEAR(h.voice().q, q, 1e-5f);
    EXPECT_NEAR(h.voice().f, 1.95f - 0.8f * q, 1e-5f);
}

TEST(TranceGate, HostileTransportAndShortBars)
{
    zqStreamInfo info;
    info.barLength = 0.1; // shorter than a sixteenth
    TranceGate g(nullptr, &info);
    g.prepare(&info);
    EXPECT_EQ(g.groove().sixteenthsPerBar, 1);
    info.position = -13.7; // backwards past zero: negative step numbers
    auto out = runDirect(g, info, 2048);
    EXPECT_GE(g.currentStep(), 0);
    EXPECT_LT(g.currentStep(), 16);
    info.samplesPerBeat = 0.0;
    info.beatsPerSample = 0.0;
    info.position = 1e14;
    out = runDirect(g, info, 2048);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    for (int m = 0; m < 5; ++m) {
        g.setParameter(TranceGate::kFilterMode, static_cast<float>(m) / 4.0f);
        g.setParameter(TranceGate::kCutoff, 1.0f);
        g.setParameter(TranceGate::kReso, 1.0f);
        info.position = 0.0;
        info.samplesPerBeat = 22050.0;
        info.beatsPerSample = 1.0 / 22050.0;
        out = runDirect(g, info, 4096, 0.5f);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << m;
    }
}

} // namespace
