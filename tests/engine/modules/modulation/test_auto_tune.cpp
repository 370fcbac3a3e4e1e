// Pitch correction and its voice: the table and scale data, the correction law over a
// table of keys, scales and input pitches, pitch measured from rendered audio, the
// 'tune' meter, and the voice's behaviour on silence.
#include "engine/modules/modulation/AutoTune.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace pitchtest;

namespace {

constexpr double kRate = 44100.0;

// Item texts as patch XML takes them.
const char* const kKeys[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
const char* const kScales[] = {"Major", "Minor", "Harm Min", "Melo Min", "Dorian", "Phrygian", "Lydian",
                               "Mixo", "Locrian", "Chromatic", "Penta", "Maj Triad", "Min Triad", "Root"};
const char* const kRanges[] = {"Very Low", "Low", "Mid", "High", "Very High"};

struct AutoTuneFixture : ::testing::Test {
    void SetUp() override
    {
        info.setMaxBlockSize(512);
        at = new AutoTune(nullptr, &info);
        at->prepare(&info);
    }
    void TearDown() override { at->release(); }
    zqStreamInfo info;
    AutoTune* at = nullptr;
};

TEST_F(AutoTuneFixture, TableTextsAndMappings)
{
    EXPECT_EQ(at->getParameterCount(false), 6);
    EXPECT_EQ(at->getParameterCount(true), 6);
    expectRows(*at, {{0, "RetuneTime", "Retune Time", 0.5f, "32"}, {1, "Detection", "Detection", 0.33f, "Default"},
                     {2, "Range", "Voice Range", 0.5f, "Mid"},     {3, "Key", "Key", 0.0f, "A"},
                     {4, "Scale", "Scale", 0.08f, "Minor"},        {5, "Reference", "Reference", 0.5f, "440.0"}});
    char text[kParameterTextSize];
    const char* detection[] = {"Unworried", "Default", "Seletive", "Picky", "Blind"};
    for (int i = 0; i < 5; ++i) {
        at->getParameterInfo(1)->type->toString(text, i / 4.0f);
        EXPECT_STREQ(text, detection[i]);
    }
    for (int i = 0; i < 14; ++i) {
        at->getParameterInfo(4)->type->toString(text, i / 13.0f);
        EXPECT_STREQ(text, kScales[i]);
        EXPECT_EQ(AutoTune::itemOf(i / 13.0f, 14), i);
    }
    EXPECT_EQ(at->scale(), 1);
    EXPECT_EQ(at->rangeIndex(), 2);
    EXPECT_NEAR(at->retuneTime(), 31.62f, 0.01f);
    EXPECT_FLOAT_EQ(at->reference(), 440.0f);
    // Slow retune time by retune time.
    struct Slow { float ms, slow; } slows[] = {{1, 1}, {4.9f, 4.9f}, {5, 5}, {10, 30}, {19, 75}, {20, 80}, {100, 100}};
    for (const Slow& s : slows) {
        at->setParameter(AutoTune::kRetuneTime, std::log(s.ms) / std::log(1000.0f));
        EXPECT_NEAR(at->slowRetuneTime(), s.slow, 0.01f * s.slow) << s.ms;
    }
    // Scale rows: spot values of the offset table.
    EXPECT_EQ(AutoTune::scaleOffset(13, 6), -6);
    EXPECT_EQ(AutoTune::scaleOffset(13, 7), 5);
    EXPECT_EQ(AutoTune::scaleOffset(10, 9), -2);
    EXPECT_EQ(AutoTune::scaleOffset(2, 10), 1);
    EXPECT_FLOAT_EQ(AutoTune::voiceRange(0).lowest, 55.0f);
    EXPECT_FLOAT_EQ(AutoTune::voiceRange(4).highest, 1100.0f);
    std::int32_t size = -1;
    EXPECT_EQ(at->getData('xxxx', &size), nullptr);
    EXPECT_EQ(size, 0);
}

// The correction law: repeated locked periods settle on the nearest allowed note.
TEST_F(AutoTuneFixture, CorrectionSettlesOnTheScaleNote)
{
    struct Case { int key, scale; double semitonesAboveA; double expected; } cases[] = {
        {0, 9, 12.0 * std::log2(446.0 / 440.0), -0.2345},  // A chromatic, 446 Hz
        {3, 0, 4.0 + 0.4, 0.6},                           // C major: C# + 0.4 -> D
        {3, 0, 4.0 - 0.4, -0.6},                          // C# - 0.4 -> C
        {3, 0, 4.0005, 0.9995},                           // on C# -> D
        {0, 13, 5.8, -5.8},                               // Root: D# - 0.2 down to A
        {0, 13, 6.3, 5.7},                                // D# + 0.3 up to A
        {0, 13, 7.2, 4.8},                                // E + 0.2 up to A
    };
    for (const Case& c : cases) {
        at->prepare(&info);
        at->setParameter(AutoTune::kKey, c.key / 11.0f);
        at->setParameter(AutoTune::kScale, c.scale / 13.0f);
        const float x = static_cast<float>(440.0 * std::pow(2.0, c.semitonesAboveA / 12.0));
        float out = 0.0f;
        for (int i = 0; i < 400; ++i)
            out = at->correctedFrequency(0, true, x, 5.0f);
        EXPECT_NEAR(at->correction(), c.expected, 1e-3) << c.key << " " << c.scale << " " << c.semitonesAboveA;
        EXPECT_NEAR(12.0 * std::log2(out / x), c.expected, 1e-3);
    }
    // A retune time of 1 ms gets there in one or two periods, 2 semitones a period at most.
    at->prepare(&info);
    at->setParameter(AutoTune::kRetuneTime, 0.0f);
    at->setParameter(AutoTune::kScale, 13.0f / 13.0f); // Root
    const float x = static_cast<float>(440.0 * std::pow(2.0, 3.5 / 12.0));
    at->correctedFrequency(0, true, x, 5.0f);
    EXPECT_NEAR(at->correction(), -2.0f, 1e-4f);
    at->correctedFrequency(0, true, x, 5.0f);
    EXPECT_NEAR(at->correction(), -3.5f, 1e-4f);
    // Losing the lock halves the correction every period.
    at->correctedFrequency(0, false, -1.0f, 5.0f);
    EXPECT_NEAR(at->correction(), -1.75f, 1e-4f);
}

// Rendered: a 446 Hz sine in A chromatic comes out at 440 Hz; the meter shows 0.2655.
TEST(AutoTuneRender, PullsA446HzSineTo440)
{
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("AutoTune", "<Scale>Chromatic</Scale>"));
    const Rendered out = r.render(sine(446.0, kRate, 2 * 44100), 2.0);
    ASSERT_EQ(out.nonFinite, 0);
    const double hz = peakHz(out.left, kRate, 44100, 32768, 420, 460, 0.1);
    EXPECT_NEAR(hz, 440.0, 1.0);
    std::int32_t size = 0;
    const float* tune = static_cast<const float*>(r.module()->getData('tune', &size));
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_NEAR(*tune, 0.2655f, 0.005f);
    for (std::size_t i = 0; i < out.frames(); ++i)
        ASSERT_EQ(out.left[i], out.right[i]);
    // The level stays near the input's.
    EXPECT_NEAR(amplitudeAt(out.left, hz, kRate, 44100, 32768), 0.5, 0.12);
}

// Rendered pitch over a table of keys, scales and input pitches.
TEST(AutoTuneRender, CorrectsOverKeysAndScales)
{
    struct Case { int key, scale, range; double inHz, outHz; } cases[] = {
        {3, 0, 2, 277.18 * std::pow(2.0, 0.4 / 12), 293.66}, // C major: C#+0.4 -> D
        {3, 0, 2, 277.18 * std::pow(2.0, -0.4 / 12), 261.63}, // C#-0.4 -> C
        {0, 1, 1, 190.0, 196.00},                            // A minor: 190 Hz -> G
        {0, 13, 2, 300.0, 220.0},                            // Root: D- down to A
        {7, 9, 3, 640.0, 622.25},                            // E chromatic: -> D#5
    };
    for (const Case& c : cases) {
        EffectRender r(kRate, 512, 120.0);
        const std::string params = std::string("<Key>") + kKeys[c.key] + "</Key><Scale>" + kScales[c.scale] +
                                   "</Scale><Range>" + kRanges[c.range] + "</Range>";
        const Rendered out = r.run("AutoTune", params, sine(c.inHz, kRate, 2 * 44100), 2.0);
        ASSERT_EQ(out.nonFinite, 0);
        const double hz = peakHz(out.left, kRate, 44100, 32768, c.outHz * 0.9, c.outHz * 1.1, 0.1);
        EXPECT_NEAR(hz, c.outHz, c.outHz * 0.004) << c.inHz;
    }
}

// Silence: nothing found, the voice stays unlocked and the output stays silent; the
// silence rule then skips blocks after the 0.1 s tail.
TEST(AutoTuneRender, SilenceStaysSilentAndUnlocked)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("AutoTune", "", Stereo(22050), 0.5);
    ASSERT_EQ(out.nonFinite, 0);
    float peak = 0.0f;
    for (float v : out.left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1e-6f);
    EXPECT_FALSE(static_cast<AutoTune*>(r.module())->voice().locked());
}

} // namespace

namespace {

// A voice driven directly: its owner asks for a fifth above whatever it hears.
struct FifthUp : AutoTuneVoiceUser {
    float correctedFrequency(std::int32_t, bool locked, float f, float) override
    {
        calls += locked ? 1 : 0;
        return f * 1.5f;
    }
    int calls = 0;
};

// In formant mode with a crossfade fraction of 0 every crossfade is 0 samples long: the
// grains switch at once (no infinite step), and the voice still sounds the new pitch.
TEST(AutoTuneVoiceDirect, ZeroLengthCrossfadeSwitchesAtOnce)
{
    const float rate = 44100.0f;
    PitchInputStage stage;
    stage.prepare(rate, static_cast<int>(0.1f * rate));
    AutoTuneVoice voice;
    voice.init(rate, true, 0.0f);
    voice.setDetection(1);
    voice.setRange({108.0f, 600.0f});
    stage.connect(voice);
    FifthUp user;
    voice.user = &user;
    voice.formantMode = true;
    voice.crossfadeFraction = 0.0f;
    voice.formantFactor = 1.0f;
    std::vector<float> out(88200);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * static_cast<double>(i) / rate));
        stage.push(x, x);
        out[i] = voice.tick(stage.fullWrite, stage.decimatedWrite);
        ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
    EXPECT_TRUE(voice.locked());
    EXPECT_GT(user.calls, 100);
    // Ratio 1.5 is below 1.8: formant mode plays the grains at the formant factor's
    // speed, so the pitch is the grain rate's: one period every P / 1.5 samples.
    EXPECT_NEAR(peakHz(out, rate, 44100, 32768, 250, 350, 0.25), 300.0, 3.0);
}

// Every note of each voice range locks, its lowest included, at every rate: a steady
// sine of each equal-tempered note from the range's lowest to its highest frequency is
// found, and the voice is locked after 0.3 s. One test per rate.
class AutoTuneRangeLock : public ::testing::TestWithParam<float> {};

TEST_P(AutoTuneRangeLock, EveryNoteOfEachRangeLocks)
{
    const float rate = GetParam();
    for (int range = 0; range < AutoTune::kRangeCount; ++range) {
        const AutoTuneVoice::Range r = AutoTune::voiceRange(range);
        const int first = static_cast<int>(std::ceil(12.0 * std::log2(r.lowest / 440.0) - 1e-6));
        const int last = static_cast<int>(std::floor(12.0 * std::log2(r.highest / 440.0) + 1e-6));
        std::string unlocked;
        for (int note = first; note <= last; ++note) {
            const double hz = 440.0 * std::pow(2.0, note / 12.0);
            PitchInputStage stage;
            stage.prepare(rate, static_cast<int>(0.1f * rate));
            AutoTuneVoice voice;
            voice.init(rate, true, 0.0f);
            voice.setDetection(1);
            voice.setRange(r);
            stage.connect(voice);
            FifthUp user;
            voice.user = &user;
            const int frames = static_cast<int>(0.3f * rate);
            for (int i = 0; i < frames; ++i) {
                const float x = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
                stage.push(x, x);
                voice.tick(stage.fullWrite, stage.decimatedWrite);
            }
            if (!voice.locked())
                unlocked += " " + std::to_string(hz).substr(0, 6);
        }
        EXPECT_EQ(unlocked, "") << "range " << kRanges[range] << " at " << rate << " Hz: these do not lock";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AutoTuneRangeLock, ::testing::Values(22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f));

} // namespace
