// Each delay's table, mappings, data codes and hostile inputs; the faults mended on the
// way (FinalDelay's free Time text, its damping at low rates, TapeDelay's mix law).
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Event.h"
#include "engine/core/TempoDelayTimes.h"
#include "engine/modules/N4Modules.h"
#include "engine/modules/time/Delay.h"
#include "engine/modules/time/FinalDelay.h"
#include "engine/modules/time/TapeDelay.h"
#include "engine/modules/time/TorvixDelay.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;

struct Row { const char* key; const char* name; float def; };

void expectRows(zqDSP& m, const std::vector<Row>& rows, int published)
{
    EXPECT_EQ(m.getParameterCount(false), published);
    EXPECT_EQ(m.getParameterCount(true), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const zqParameterInfo* r = m.getParameterInfo(static_cast<int>(i));
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->index, static_cast<int>(i));
        EXPECT_STREQ(r->key, rows[i].key);
        EXPECT_STREQ(r->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(r->defaultValue, rows[i].def) << rows[i].key;
        const zqParameterType* type = r->type; // packed row: compared by value
        EXPECT_NE(type, nullptr) << rows[i].key;
    }
}

std::string text(zqDSP& m, int index, float v)
{
    char t[kParameterTextSize];
    char u[kParameterTextSize];
    const zqParameterInfo* r = m.getParameterInfo(index);
    r->type->toString(t, v);
    r->type->unitText(u, v);
    return std::string(t) + (u[0] ? std::string(" ") + u : std::string());
}

struct Fixture {
    zqStreamInfo info;
    Fixture(float rate = 44100.0f, int block = 512, double tempo = 120.0)
    {
        info.setSampleRate(rate);
        info.setMaxBlockSize(block);
        info.setTempoValue(tempo);
    }
};

// Runs blocks of silence (flagged or not) and answers the final flags word.
std::uint32_t runBlocks(zqDSP& m, int blocks, int frames, std::uint32_t flagsIn, std::vector<float>* keep = nullptr)
{
    std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
    float* ch[2] = {l.data(), r.data()};
    std::uint32_t flags = flagsIn;
    for (int b = 0; b < blocks; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        flags = flagsIn;
        m.process(ch, ch, frames, &flags, 0);
        if (keep)
            keep->insert(keep->end(), l.begin(), l.end());
    }
    return flags;
}

TEST(DelayModule, TableMappingsAndTexts)
{
    Fixture f;
    Delay d(nullptr, &f.info);
    d.prepare(&f.info);
    expectRows(d, {{"Mode", "Mode", 0}, {"Sync", "Sync", 1}, {"Time", "Delay", 0.3532f}, {"Feedback", "Feedback", 0.5f},
                   {"Ratio", "L/R Ratio", 0.5f}, {"Width", "Width", 1}, {"LowCut", "Low Cut", 0},
                   {"HighCut", "High Cut", 1}, {"Mix", "Mix", 0.5f}},
               9);
    EXPECT_STREQ(d.getParameterInfo(Delay::kRatio)->description, "Balance of left and right delay times");
    EXPECT_EQ(text(d, Delay::kTime, 0.3532f), "4");
    EXPECT_EQ(text(d, Delay::kMode, 1.0f), "Cross");
    EXPECT_EQ(d.ringLength(), 2 * 176400);
    EXPECT_EQ(d.tailLength, 2 * 176400);
    // defaults: offsets 44100 / 44099, both lanes 0.475, mix 0.75 / 0.75, width 0
    EXPECT_EQ(d.targetOffsets().left, 44100);
    EXPECT_EQ(d.targetOffsets().right, 44099);
    EXPECT_FLOAT_EQ(d.leftFeedbackTarget(), 0.475f);
    EXPECT_FLOAT_EQ(d.dryTarget(), 0.75f);
    EXPECT_FLOAT_EQ(d.wetTarget(), 0.75f);
    EXPECT_FLOAT_EQ(d.widthTarget(), 0.0f);
    EXPECT_FLOAT_EQ(d.highCutCoefficient(), 1.0f); // open above 0.99

    // Stereo, Ratio 0, Feedback 1: the shorter (left) lane 0.95^0.5, the longer 0.95.
    d.setParameter(Delay::kMode, 0.5f);
    d.setParameter(Delay::kRatio, 0.0f);
    d.setParameter(Delay::kFeedback, 1.0f);
    EXPECT_NEAR(d.leftFeedbackTarget(), 0.974679f, 1e-5f);
    EXPECT_FLOAT_EQ(d.rightFeedbackTarget(), 0.95f);
    EXPECT_EQ(d.targetOffsets().left, 2 * 11025);
    EXPECT_EQ(d.targetOffsets().right, 2 * 22050 - 1);
    d.setParameter(Delay::kFeedback, 0.05f); // no ratio correction at 5 % and below
    EXPECT_FLOAT_EQ(d.leftFeedbackTarget(), d.rightFeedbackTarget());
    d.setParameter(Delay::kWidth, 0.0f);
    EXPECT_FLOAT_EQ(d.widthTarget(), 0.5f);
    d.setParameter(Delay::kMix, 0.0f);
    EXPECT_FLOAT_EQ(d.dryTarget(), 1.0f);
    EXPECT_FLOAT_EQ(d.wetTarget(), 0.0f);
    d.setParameter(Delay::kSync, 0.0f);
    d.setParameter(Delay::kTime, 0.0f);
    EXPECT_EQ(d.targetOffsets().right, 2 * 44 - 1); // free 1 ms, still at Ratio 0: left half
    EXPECT_EQ(text(d, Delay::kTime, 0.5f), "1.00 s");
}

TEST(DelayModule, TailEndsAndSilenceSkips)
{
    Fixture f;
    Delay d(nullptr, &f.info);
    d.prepare(&f.info);
    runBlocks(d, 4, 512, 0); // signal, then silence flagged
    const int blocksOfTail = d.tailLength / 512 + 2;
    EXPECT_EQ(runBlocks(d, blocksOfTail, 512, kInSilent) & kOutSilent, kOutSilent);
    // A parameter change is still heard through its crossfade.
    d.setParameter(Delay::kMix, 0.2f);
    EXPECT_EQ(runBlocks(d, 1, 512, kInSilent) & kOutSilent, 0u);
}

TEST(DelayModule, DynamicDelayEnvelopeLawsDuckingAndSyncCode)
{
    Fixture f;
    DynamicDelay d(nullptr, &f.info);
    d.prepare(&f.info);
    expectRows(d, {{"Mode", "Mode", 0}, {"Sync", "Sync", 1}, {"Time", "Delay", 0.3532f}, {"Feedback", "Feedback", 0.5f},
                   {"Ratio", "Ratio", 0.5f}, {"Width", "Width", 1}, {"LowCut", "Low Cut", 0},
                   {"HighCut", "High Cut", 1}, {"EnvFbk", "Env > Fbk", 0.25f}, {"EnvMix", "Env > Mix", 0},
                   {"EnvRate", "Env Rate", 0.5f}, {"Mix", "Mix", 0.5f}},
               12);
    EXPECT_EQ(text(d, DynamicDelay::kEnvFbk, 0.25f), "-50 %");
    struct Case { float v, base, depth; } laws[] = {{0.0f, 1.0f, -10.0f}, {0.5f, 1.0f, 0.0f}, {1.0f, -0.1f, 10.0f},
                                                  {0.25f, 1.0f, -2.5f}};
    for (const Case& c : laws) {
        d.setParameter(DynamicDelay::kEnvFbk, c.v);
        d.setParameter(DynamicDelay::kEnvMix, c.v);
        EXPECT_NEAR(d.feedbackBase(), c.base, 1e-6f);
        EXPECT_NEAR(d.feedbackDepth(), c.depth, 1e-6f);
        EXPECT_NEAR(d.mixBase(), c.base, 1e-6f);
        EXPECT_NEAR(d.mixDepth(), c.depth, 1e-6f);
    }
    struct Rate { float v, perSecond; } rates[] = {{0.0f, 148.41316f}, {0.5f, 20.085537f}, {1.0f, 2.7182817f}};
    for (const Rate& r : rates) {
        d.setParameter(DynamicDelay::kEnvRate, r.v);
        EXPECT_NEAR(d.envelopeCoefficient(), 1.0f - std::exp(-r.perSecond / 44100.0f), 1e-7f);
    }
    EXPECT_FLOAT_EQ(d.getParameter(DynamicDelay::kSync), 1.0f);
    EXPECT_TRUE(d.setData('PTKE', nullptr, 0));
    EXPECT_FLOAT_EQ(d.getParameter(DynamicDelay::kSync), 0.0f);
    EXPECT_EQ(d.targetOffsets().left, 2 * static_cast<int>(freeDelayFrames(0.3532f, 44100.0f)));
    EXPECT_FALSE(d.setData('N4zz', nullptr, 0));

    // Ducking (Env > Mix -100 %, the default): echoes are silent while the input is
    // loud and return when it stops.
    EffectRender r(44100.0, 512, 120.0);
    Stereo in(3 * 44100);
    for (std::size_t i = 0; i < 44100; ++i)
        in.left[i] = in.right[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const Rendered loud = r.run("DynamicDelay", "<Mix>1</Mix><Time>8</Time>", in, 3.0);
    float during = 0.0f, after = 0.0f;
    for (std::size_t i = 30000; i < 44000; ++i)
        during = std::max(during, std::fabs(loud.left[i]));
    for (std::size_t i = 50000; i < 70000; ++i)
        after = std::max(after, std::fabs(loud.left[i]));
    EXPECT_LT(during, 0.01f);
    EXPECT_GT(after, 0.1f);
}

TEST(DelayModule, FinalDelayMappingsCodesAndFaults)
{
    Fixture f;
    FinalDelay d(nullptr, &f.info);
    d.prepare(&f.info);
    expectRows(d, {{"Ratio", "Ratio", 0.5f}, {"Sync", "Delay Sync", 1}, {"Time", "Delay Time", 0.44f},
                   {"Feedback", "Feedback", 0.4f}, {"FdbkFilterFreq", "Fdbk Damp", 1}, {"FdbkFilterReso", "Fdbk Reso", 0},
                   {"FdbkResoFreq", "Fdbk Reso Freq", 0.5f}, {"LowCut", "Low Cut", 0}, {"Width", "Width", 1},
                   {"Mix", "Delay Mix", 0.5f}},
               10);
    EXPECT_EQ(text(d, FinalDelay::kTime, 0.44f), "8D");
    EXPECT_EQ(text(d, FinalDelay::kRatio, 0.0f), "50:100");
    EXPECT_EQ(d.tailLength, 176400);
    EXPECT_FLOAT_EQ(d.wetTarget(), 1.0f); // Mix 0.5: both 1
    EXPECT_FLOAT_EQ(d.dryTarget(), 1.0f);
    d.setParameter(FinalDelay::kResonance, 1.0f);
    EXPECT_FLOAT_EQ(d.resonanceGain(), 4.0f);
    EXPECT_NEAR(d.compensation(), 0.353553f, 1e-5f);
    // Ratio 0.508 stays inactive: one echo time, each side read from the other side's
    // lane (the left read at the odd offset, the right one at the even offset before it).
    d.setParameter(FinalDelay::kRatio, 0.508f);
    EXPECT_FALSE(d.ratioActive());
    EXPECT_EQ(d.targetOffsets().left % 2, 1);
    EXPECT_EQ(d.targetOffsets().right, d.targetOffsets().left - 1);
    // Ratio 0: the longer (right) lane turned down.
    d.setParameter(FinalDelay::kRatio, 0.0f);
    EXPECT_TRUE(d.ratioActive());
    const float T = 0.75f * 22050.0f * 2.0f * 0.5f;
    EXPECT_EQ(d.targetOffsets().left, 2 * static_cast<int>(0.5f * T));
    EXPECT_EQ(d.targetOffsets().right, 2 * static_cast<int>(T) - 1);
    const float c = static_cast<float>(d.targetOffsets().left) / static_cast<float>(d.targetOffsets().right);
    EXPECT_FLOAT_EQ(d.leftGain(), 1.0f);
    EXPECT_NEAR(d.rightGain(), 1.0f - (1.0f / c - 1.0f) * 0.5f * 0.6f, 1e-6f);
    // "8/4" at 60 bpm does not fit the 4 s ring: 4 s.
    f.info.setTempoValue(60.0);
    d.setParameter(FinalDelay::kRatio, 0.5f);
    d.setParameter(FinalDelay::kTime, 1.0f);
    EXPECT_EQ(d.targetOffsets().left, 2 * 176400 - 1);
    EXPECT_TRUE(d.setData(FinalDelay::kClearCode, nullptr, 0));
    EXPECT_FALSE(d.setData(8, nullptr, 0));
    std::int32_t size = 7;
    EXPECT_EQ(d.getData(FinalDelay::kClearCode, &size), nullptr);
    EXPECT_EQ(size, 0);

    // Mended: the free Time text shows the delay that sounds (775 ms at 0.44).
    d.setParameter(FinalDelay::kSync, 0.0f);
    EXPECT_EQ(text(d, FinalDelay::kTime, 0.44f), "775 ms");
    EffectRender r(44100.0, 512, 120.0);
    const Rendered out = r.run("FinalDelay", "<Sync>0</Sync><Time>0.44</Time><Mix>1</Mix>", impulse(88200, 22050), 2.0);
    const std::size_t echo = peakIndex(out.right, 22051, out.frames());
    EXPECT_NEAR(static_cast<double>(echo - 22050) / 44.1, 775.0, 0.5); // ms after the impulse
}

TEST(DelayModule, FinalDelayDampingStableAtLowRatesAndClearEmptiesTheRing)
{
    Fixture f(16000.0f, 256);
    FinalDelay d(nullptr, &f.info);
    d.prepare(&f.info);
    EXPECT_LT(d.dampingCoefficient(), 1.0f); // 20 kHz asked at 16 kHz: held below Nyquist
    EffectRender r(16000.0, 256, 120.0);
    const Rendered out = r.run("FinalDelay", "<Feedback>1</Feedback><Time>16</Time>", impulse(16000 * 6, 8000), 6.0);
    EXPECT_EQ(out.nonFinite, 0);
    float late = 0.0f;
    for (std::size_t i = out.frames() - 8000; i < out.frames(); ++i)
        late = std::max(late, std::fabs(out.left[i]));
    EXPECT_LT(late, 1.5f);

    // Data code 11 and controller 120 empty the ring at the next block; the echo stops.
    for (int way = 0; way < 2; ++way) {
        EffectRender e(44100.0, 512, 120.0);
        ASSERT_TRUE(e.load("FinalDelay", "<Time>8</Time><Mix>1</Mix>"));
        e.render(impulse(10000, 1000), 0.1);
        if (way == 0) {
            EXPECT_TRUE(e.module()->setData(FinalDelay::kClearCode, nullptr, 0));
        } else {
            N4Event cc;
            cc.type = 0xB0;
            cc.data1 = 120;
            EXPECT_TRUE(e.module()->midiEvent(&cc));
        }
        const Rendered rest = e.render(Stereo(), 1.0);
        EXPECT_LT(std::fabs(rest.right[peakIndex(rest.right, 0, rest.frames())]), 1e-4f) << way;
    }
}

TEST(DelayModule, TorvixDelayMappingsAndCodes)
{
    Fixture f;
    TorvixDelay d(nullptr, &f.info);
    d.prepare(&f.info);
    expectRows(d, {{"Mode", "Delay Ping-Pong", 1}, {"Sync", "Delay Sync", 1}, {"Time", "Delay Time", 0.44f},
                   {"Feedback", "Delay Feedback", 0.4f}, {"LowCut", "Delay Low Cut", 0.1f},
                   {"HighCut", "Delay High Cut", 0.7f}, {"Mix", "Delay Mix", 0}},
               7);
    EXPECT_EQ(d.ringLength(), 2 * 12 * 44100);
    d.setParameter(TorvixDelay::kTime, 6.0f / 19.0f); // "8": 22050 frames
    EXPECT_EQ(d.targetOffsets().left, 44100);
    EXPECT_EQ(d.targetOffsets().right, 22049);
    // Mended: the tail covers the longest echo (22050 frames) and the usual 0.2 s.
    EXPECT_EQ(d.tailLength, 22050 + 8820);
    d.setParameter(TorvixDelay::kMode, 0.0f);
    // Without ping-pong each side reads the other side's lane: the left read at the odd
    // offset, the right one at the even offset before it (the same echo time).
    EXPECT_EQ(d.targetOffsets().left, 22049);
    EXPECT_EQ(d.targetOffsets().right, 22048);
    struct Case { float v, fb; } fb[] = {{1.0f, 0.98f}, {0.5f, 0.735f}, {0.0f, 0.0f}};
    for (const Case& c : fb) {
        d.setParameter(TorvixDelay::kFeedback, c.v);
        EXPECT_NEAR(d.feedbackTarget(), c.fb, 1e-6f);
    }
    d.setParameter(TorvixDelay::kHighCut, 1.0f);
    EXPECT_FLOAT_EQ(d.highCutCoefficient(), 1.0f);
    d.setParameter(TorvixDelay::kLowCut, 0.0f);
    EXPECT_NEAR(d.lowCutCoefficient(), 0.0028462f, 1e-6f); // 20 Hz
    d.setParameter(TorvixDelay::kMix, 0.5f);
    EXPECT_FLOAT_EQ(d.wetTarget(), 0.25f);
    EXPECT_FLOAT_EQ(d.dryTarget(), 0.75f);
    // "8/4" at 60 bpm: 705600 frames halved to 352800, a 4 s echo.
    f.info.setTempoValue(60.0);
    d.setParameter(TorvixDelay::kMode, 1.0f);
    d.setParameter(TorvixDelay::kTime, 1.0f);
    EXPECT_EQ(d.targetOffsets().left, 2 * 352800);
    EXPECT_EQ(d.targetOffsets().right, 2 * 176400 - 1);
    d.setParameter(TorvixDelay::kSync, 0.0f);
    EXPECT_EQ(text(d, TorvixDelay::kTime, 0.5f), "500 ms"); // half the 1000 ms ring time: the echo
    EXPECT_TRUE(d.setData(TorvixDelay::kClearCode, nullptr, 0));
    EXPECT_FALSE(d.setData(11, nullptr, 0));

    // Controller 120 stops nothing: the echo keeps sounding.
    EffectRender e(44100.0, 512, 120.0);
    ASSERT_TRUE(e.load("TorvixDelay", "<Time>8</Time><Mix>1</Mix>"));
    e.render(impulse(10000, 1000), 0.1);
    N4Event cc;
    cc.type = 0xB0;
    cc.data1 = 120;
    EXPECT_TRUE(e.module()->midiEvent(&cc));
    const Rendered rest = e.render(Stereo(), 1.0);
    EXPECT_GT(std::fabs(rest.right[peakIndex(rest.right, 0, rest.frames())]), 0.1f);
    // Code 8 empties the ring.
    EXPECT_TRUE(e.module()->setData(TorvixDelay::kClearCode, nullptr, 0));
    const Rendered cleared = e.render(Stereo(), 1.0);
    EXPECT_LT(std::fabs(cleared.left[peakIndex(cleared.left, 0, cleared.frames())]), 1e-4f);
}

TEST(DelayModule, TapeDelayTableLawsPresetsAndCodes)
{
    Fixture f;
    TapeDelay d(nullptr, &f.info);
    d.prepare(&f.info);
    std::vector<Row> rows = {{"Sync", "Sync", 0}, {"Time", "Delay", 0.25f}, {"Speed", "Tape Speed", 1},
                             {"Input", "Tape Input", 0.5f}, {"Output", "Tape Output", 0.5f},
                             {"Feedback", "Feedback", 0.5f}, {"Highpass", "Low Cut", 0.5f},
                             {"Lowpass", "High Cut", 0.75f}, {"FlutRate", "Flutter Rate", 0.5f},
                             {"Flutter", "Flutter Depth", 0.5f}, {"WowRate", "Wow Rate", 0.5f},
                             {"Wow", "Wow Depth", 0}, {"Mix", "Mix", 0.5f}};
    const char* keys[4][5] = {{"On1", "Del1", "Mix1", "Pan1", "Fbk1"}, {"On2", "Del2", "Mix2", "Pan2", "Fbk2"},
                              {"On3", "Del3", "Mix3", "Pan3", "Fbk3"}, {"On4", "Del4", "Mix4", "Pan4", "Fbk4"}};
    const char* names[4][5] = {{"Tap 1", "Tap 1 Delay", "Tap 1 Mix", "Tap 1 Pan", "Tap 1 Feedback"},
                               {"Tap 2", "Tap 2 Delay", "Tap 2 Mix", "Tap 2 Pan", "Tap 2 Feedback"},
                               {"Tap 3", "Tap 3 Delay", "Tap 3 Mix", "Tap 3 Pan", "Tap 3 Feedback"},
                               {"Tap 4", "Tap 4 Delay", "Tap 4 Mix", "Tap 4 Pan", "Tap 4 Feedback"}};
    const float* single = TapeDelay::presetRecord(0); // equals the defaults
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 5; ++k)
            rows.push_back({keys[t][k], names[t][k], single[t * 5 + k]});
    rows.push_back({"Preset", "Preset", 0});
    expectRows(d, rows, 33);
    EXPECT_EQ(text(d, TapeDelay::kSpeed, 1.0f), "15.0 ips");
    EXPECT_EQ(text(d, TapeDelay::kInput, 0.5f), "0.0 dB");
    EXPECT_EQ(text(d, TapeDelay::kTap1 + 3, 0.5f), "<C>");
    EXPECT_EQ(text(d, TapeDelay::kTap1 + 4, 1.0f), "+100 %");
    EXPECT_EQ(text(d, TapeDelay::kWowRate, 0.5f), "0.50 Hz"); // mended: the rate the wow runs at
    EXPECT_EQ(text(d, TapeDelay::kTime, 0.5f), "1001 ms");
    EXPECT_EQ(text(d, TapeDelay::kPreset, 1.0f), "Space Echo");

    EXPECT_EQ(d.tapeLength(), 176400);
    EXPECT_EQ(d.tailLength, 176400);
    // Time 0 free: 44.1 tape samples, span 41.1; a tap at Delay 0 reads 1 tape sample back.
    d.setParameter(TapeDelay::kTime, 0.0f);
    EXPECT_NEAR(d.span(), 41.1f, 1e-4f);
    d.setParameter(TapeDelay::kTap1 + 1, 0.0f);
    EXPECT_FLOAT_EQ(d.tapDelayTarget(0), 1.0f);
    // All four taps at +100 % with Feedback 100 %: S = 4, each 0.175.
    d.setParameter(TapeDelay::kFeedback, 1.0f);
    for (int t = 0; t < 4; ++t)
        d.setParameter(TapeDelay::kTap1 + 5 * t + 4, 1.0f);
    for (int t = 0; t < 4; ++t)
        EXPECT_NEAR(d.tapFeedbackTarget(t), 0.175f, 1e-6f);
    // 'N4zz' with one tap at +100 %: 0.7 capped to 0.25; at -100 % it stays.
    for (int t = 0; t < 3; ++t)
        d.setParameter(TapeDelay::kTap1 + 5 * t + 4, 0.5f);
    EXPECT_NEAR(d.tapFeedbackTarget(3), 0.7f, 1e-6f);
    EXPECT_TRUE(d.setData('N4zz', nullptr, 0));
    EXPECT_FLOAT_EQ(d.tapFeedbackTarget(3), 0.25f);
    d.setParameter(TapeDelay::kTap1 + 19, 0.0f);
    EXPECT_NEAR(d.tapFeedbackTarget(3), -0.7f, 1e-6f);
    EXPECT_TRUE(d.setData('N4zz', nullptr, 0));
    EXPECT_NEAR(d.tapFeedbackTarget(3), -0.7f, 1e-6f);
    EXPECT_FALSE(d.setData(33, nullptr, 0));
    // Presets: item min(int(4 v + 0.5), 4); 80 bytes.
    std::int32_t size = 0;
    d.setParameter(TapeDelay::kPreset, 0.6f);
    const float* rec = static_cast<const float*>(d.getData(TapeDelay::kPresetCode, &size));
    EXPECT_EQ(size, 80);
    ASSERT_NE(rec, nullptr);
    EXPECT_FLOAT_EQ(rec[3], 0.0f); // "Panning": tap 1 pan 0
    EXPECT_FLOAT_EQ(rec[8], 0.3f);
    EXPECT_EQ(d.getData('lfo ', &size), nullptr);
    EXPECT_EQ(size, 0);
    // Laws: speed, high cut, flutter and wow.
    d.setParameter(TapeDelay::kHighCut, 0.0f);
    EXPECT_NEAR(d.highCut(), 0.0439f, 1e-4f);
    d.setParameter(TapeDelay::kFlutterRate, 0.0f);
    d.setParameter(TapeDelay::kFlutter, 1.0f);
    EXPECT_NEAR(d.flutterDepth(), 0.5f, 1e-6f);
    d.setParameter(TapeDelay::kWowRate, 0.5f); // shows 1 Hz, runs the -1..1 phase at 1 / rate
    EXPECT_NEAR(d.wowIncrement(), 1.0f / 44100.0f, 1e-9f);
    d.setParameter(TapeDelay::kWow, 1.0f);
    EXPECT_FLOAT_EQ(d.wowDepth(), 0.15f);

    // Mended: the wet level is continuous at Mix 0.5 (the default lies on the upper half).
    d.setParameter(TapeDelay::kMix, 0.5f);
    const float upper = d.wetGain();
    EXPECT_FLOAT_EQ(upper, 0.5f); // Output 0 dB: g = 1
    d.setParameter(TapeDelay::kMix, 0.4999f);
    EXPECT_NEAR(d.wetGain(), upper, 1e-3f);
    EXPECT_FLOAT_EQ(d.dryTarget(), 1.0f);
    d.setParameter(TapeDelay::kMix, 0.25f);
    EXPECT_FLOAT_EQ(d.wetGain(), 0.125f);
    d.setParameter(TapeDelay::kMix, 1.0f);
    EXPECT_FLOAT_EQ(d.dryTarget(), 0.0f);
}

// The Wow Rate text is the rate of the pitch wobble heard in the echo of a steady tone.
TEST(DelayModule, TapeDelayWowRateTextIsTheHeardRate)
{
    for (float x : {0.5f, 0.75f}) {
        EffectRender r(44100.0, 512, 120.0);
        const std::string settings = "<Flutter>0</Flutter><Wow>1</Wow><Feedback>0</Feedback><Mix>1</Mix><WowRate>" +
                                     std::to_string(x) + "</WowRate>";
        ASSERT_TRUE(r.load("TapeDelay", settings));
        const double seconds = 9.0;
        const Rendered out = r.render(sine(static_cast<std::size_t>(seconds * 44100), 1000.0), seconds);
        // The tone's period at each upward zero crossing, from 1.5 s on.
        std::vector<double> when, period;
        double last = -1.0;
        for (std::size_t i = static_cast<std::size_t>(1.5 * 44100); i < out.frames(); ++i) {
            const float a = out.left[i - 1], b = out.left[i];
            if (a < 0.0f && b >= 0.0f) {
                const double t = static_cast<double>(i - 1) + a / (a - b);
                if (last >= 0.0) {
                    when.push_back(t);
                    period.push_back(t - last);
                }
                last = t;
            }
        }
        ASSERT_GT(period.size(), 1000u);
        // The wobble: the periods about their mean, averaged over 20 crossings; its
        // cycles counted from upward crossings with a little hysteresis.
        double mean = 0.0;
        for (double p : period)
            mean += p;
        mean /= static_cast<double>(period.size());
        std::vector<double> ups;
        bool below = false;
        for (std::size_t k = 20; k < period.size(); ++k) {
            double avg = 0.0;
            for (std::size_t j = k - 20; j < k; ++j)
                avg += period[j] - mean;
            avg /= 20.0;
            if (avg < -0.002 * mean)
                below = true;
            else if (below && avg > 0.002 * mean) {
                below = false;
                ups.push_back(when[k]);
            }
        }
        ASSERT_GE(ups.size(), 3u) << x;
        const double heard = static_cast<double>(ups.size() - 1) * 44100.0 / (ups.back() - ups.front());
        char shown[kParameterTextSize];
        r.module()->getParameterInfo(TapeDelay::kWowRate)->type->toString(shown, x);
        EXPECT_NEAR(heard / std::atof(shown), 1.0, 0.05) << "shown " << shown << " Hz, heard " << heard << " Hz";
    }
}

TEST(DelayModule, TapeDelayRatesSpeedAndStoppedTape)
{
    Fixture f(96000.0f, 512);
    TapeDelay d(nullptr, &f.info);
    d.prepare(&f.info);
    EXPECT_FLOAT_EQ(d.tapeRate(), 48000.0f);
    EXPECT_EQ(d.tapeLength(), 192000);
    EXPECT_EQ(d.tailLength, 192000);
    EXPECT_FLOAT_EQ(d.speedTarget(), 0.5f);
    Fixture g(192000.0f, 512);
    TapeDelay e(nullptr, &g.info);
    e.prepare(&g.info);
    EXPECT_FLOAT_EQ(e.tapeRate(), 48000.0f);

    // Tape Speed 0: the tail never ends.
    Fixture h;
    TapeDelay s(nullptr, &h.info);
    s.prepare(&h.info);
    s.setParameter(TapeDelay::kSpeed, 0.0f);
    runBlocks(s, 1, 512, 0);
    EXPECT_EQ(runBlocks(s, 400, 512, kInSilent) & kOutSilent, 0u);
    s.setParameter(TapeDelay::kSpeed, 1.0f);
    EXPECT_EQ(runBlocks(s, 400, 512, kInSilent) & kOutSilent, kOutSilent);

    // The echo time follows the speed: half speed, twice the time.
    for (float speed : {1.0f, 0.5f}) {
        EffectRender r(44100.0, 512, 120.0);
        const std::string p = "<Speed>" + std::to_string(speed) + "</Speed><Flutter>0</Flutter><Time>0.2</Time>";
        const Rendered out = r.run("TapeDelay", p, impulse(2 * 44100, 22050), 2.0);
        const float T = (3.999f * 0.04f + 0.001f) * 44100.0f; // tap 4 at span + 1 = T - 2
        const std::size_t at = onset(out.left, 22100, out.frames(), 1e-5f);
        EXPECT_NEAR(static_cast<double>(at - 22050), (T - 2.0f) / speed, 3.0) << speed;
    }
}

// Blocks beyond the prepared size, silly values and tempos never overrun or stall.
TEST(DelayModule, HostileBlocksValuesAndTempos)
{
    const char* types[] = {"Delay", "DynamicDelay", "FinalDelay", "TorvixDelay", "TapeDelay", "Chorus"};
    provideEngineModules();
    for (const char* type : types) {
        SCOPED_TRACE(type);
        Fixture f(44100.0f, 64, 0.0); // tempo 0
        N4ModuleCreation made;
        ASSERT_TRUE(N4ModuleRegistry::instantiate(type, nullptr, &f.info, made));
        EXPECT_EQ(made.kind, 4);
        zqDSP* m = made.object;
        // Process before prepare: the input passes.
        std::vector<float> l(4096, 0.25f), r(4096, -0.25f);
        float* ch[2] = {l.data(), r.data()};
        std::uint32_t flags = 0;
        m->process(ch, ch, 64, &flags, 0);
        EXPECT_FLOAT_EQ(l[10], 0.25f);
        m->prepare(&f.info);
        for (int i = 0; i < m->getParameterCount(true); ++i)
            m->setParameter(i, (i % 3) * 0.5f);
        for (int round = 0; round < 20; ++round) {
            for (std::size_t i = 0; i < l.size(); ++i) {
                l[i] = (i % 7 == 0) ? 1.0f : -0.3f;
                r[i] = (i % 11 == 0) ? -1.0f : 0.2f;
            }
            flags = round % 2 ? kInSilent : 0u;
            m->process(ch, ch, 4096, &flags, 0); // 64 times the prepared block
            m->transport(zelPlugin::kTransportTempoChanged, 0.0);
            for (float v : l)
                ASSERT_TRUE(std::isfinite(v));
        }
        m->release();
    }
}

} // namespace
