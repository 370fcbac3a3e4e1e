// Harmony rules and the vocal harmonizer: item lists and intervals per mode, the shift
// each mode asks for over a table of sung notes, the harmonizer's table, per-instance
// Note and Delay types, voice gains and delays, the chord text from note events, and
// a fixed-note harmony measured from rendered audio.
#include "engine/modules/modulation/HarmonyRules.h"
#include "engine/modules/modulation/VocalHarmonizer.h"

#include "PitchMeasure.h"
#include "effect_rig.h"

#include "engine/core/N4Event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace pitchtest;

namespace {

constexpr double kRate = 44100.0;

// Frequency of the note `semitones` above A4 at 440 Hz.
float noteHz(double semitones) { return static_cast<float>(440.0 * std::pow(2.0, semitones / 12.0)); }

TEST(HarmonyRules, ItemListsAndIntervals)
{
    struct Case { int mode, count; int item; const char* text; int interval; } cases[] = {
        {HarmonyRules::kScale, 15, 0, "Oct+", 12},   {HarmonyRules::kScale, 15, 5, "3rd+", 3},
        {HarmonyRules::kScale, 15, 10, "5th-", -5},  {HarmonyRules::kScale, 15, 14, "Oct-", -12},
        {HarmonyRules::kChroma, 49, 0, "+36 st", 36},   {HarmonyRules::kChroma, 49, 24, "+12 st", 12},
        {HarmonyRules::kChroma, 49, 36, "0 st", 0},     {HarmonyRules::kChroma, 49, 48, "-12 st", -12},
        {HarmonyRules::kFixed, 62, 59, "A1", 0},        {HarmonyRules::kFixed, 62, 23, "A4", 36},
        {HarmonyRules::kFixed, 62, 0, "G#6", 59},       {HarmonyRules::kTriad, 7, 0, "Oct Below", -3},
        {HarmonyRules::kTriad, 7, 2, "Next Below", -1}, {HarmonyRules::kTriad, 7, 4, "Next Above", 1},
        {HarmonyRules::kTriad, 7, 6, "Oct Above", 3},
        {HarmonyRules::kRoot, 49, 31, "-7-", 5},     {HarmonyRules::kRootScale, 49, 24, "0", 12},
    };
    char text[kParameterTextSize];
    for (const Case& c : cases) {
        const zqParameterTypeString& type = HarmonyRules::noteType(c.mode);
        EXPECT_EQ(type.getItemCount(), c.count) << c.mode;
        const float x = static_cast<float>(c.item) / static_cast<float>(c.count - 1);
        type.toString(text, x);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(HarmonyRules::intervalOf(c.mode, c.item), c.interval) << c.text;
        EXPECT_EQ(HarmonyRules::intervalOfValue(c.mode, x), c.interval) << c.text;
    }
    HarmonyRules::modeType().toString(text, 1.0f);
    EXPECT_STREQ(text, "Root+Scale");
}

// Every Chroma item reads as the interval it sounds and every Triad item as the way it
// moves; the texts that patch files wrote before (Chroma counted from an octave up, the
// Triad names ran the other way) still choose the items they chose.
TEST(HarmonyRules, ItemTextsSayWhatTheyPlayAndFormerTextsKeepTheirItems)
{
    char text[kParameterTextSize];
    const zqParameterTypeString& chroma = HarmonyRules::noteType(HarmonyRules::kChroma);
    for (int i = 0; i < 49; ++i) {
        const float x = static_cast<float>(i) / 48.0f;
        chroma.toString(text, x);
        EXPECT_EQ(std::atoi(text), HarmonyRules::intervalOf(HarmonyRules::kChroma, i)) << text;
        EXPECT_EQ(chroma.toStep(chroma.fromString(text, 0.5f)), i) << text;
        const std::string former = i < 24 ? "+" + std::to_string(24 - i) : std::to_string(24 - i);
        EXPECT_EQ(chroma.toStep(chroma.fromString(former.c_str(), 0.5f)), i) << former;
    }
    const zqParameterTypeString& triad = HarmonyRules::noteType(HarmonyRules::kTriad);
    const char* former[] = {"Highest", "Higher", "High", "Unison", "Low", "Lower", "Lowest"};
    for (int i = 0; i < 7; ++i) {
        triad.toString(text, static_cast<float>(i) / 6.0f);
        const int moves = HarmonyRules::intervalOf(HarmonyRules::kTriad, i);
        EXPECT_NE(std::strstr(text, moves > 0 ? "Above" : moves < 0 ? "Below" : "Unison"), nullptr) << text;
        EXPECT_EQ(triad.toStep(triad.fromString(text, 0.5f)), i) << text;
        EXPECT_EQ(triad.toStep(triad.fromString(former[i], 0.5f)), i) << former[i];
    }
}

TEST(HarmonyRules, ShiftByModeOverSungNotes)
{
    HarmonyRules::Context aMajor;
    aMajor.scale = 0;
    HarmonyRules::Context cChord; // C major held
    cChord.triadIndex = 3 * 3 + 0;
    HarmonyRules::Context fChord; // F major held, split C
    fChord.triadIndex = 8 * 3 + 0;
    fChord.rootSplitKey = 3;
    struct Case { int mode, interval; float sungSemitones; const HarmonyRules::Context* c; float shift; } cases[] = {
        {HarmonyRules::kScale, 3, 0, &aMajor, 4},       // A: C# is in A major
        {HarmonyRules::kScale, 3, 2, &aMajor, 3},       // B: D
        {HarmonyRules::kScale, 3, 4, &aMajor, 3},       // C#: E
        {HarmonyRules::kChroma, 12, 1.3f, &aMajor, 12},  // "0": an octave up
        {HarmonyRules::kChroma, 0, 1.3f, &aMajor, 0},    // "-12": the input pitch
        {HarmonyRules::kTriad, 1, -5, &cChord, 3},      // sung E, Low: G
        {HarmonyRules::kTriad, -1, -5, &cChord, -4},    // High: the C below
        {HarmonyRules::kTriad, 3, -5, &cChord, 12},     // Lowest: E an octave up
        {HarmonyRules::kTriad, -3, -5, &cChord, -12},   // Highest: E an octave down
        {HarmonyRules::kTriad, 0, -5, &cChord, 0},
        {HarmonyRules::kRoot, 12, 0, &fChord, 44 - 60},  // A4 sung: F3
        {HarmonyRules::kRoot, 12, -7, &fChord, 44 - 53}, // D4 sung: F3
    };
    for (const Case& c : cases)
        EXPECT_NEAR(HarmonyRules::shiftFor(c.mode, c.interval, noteHz(c.sungSemitones), *c.c), c.shift, 1e-3f)
            << c.mode << " " << c.interval << " " << c.sungSemitones;
    // Fixed "A4": 440 Hz exactly, whatever is sung.
    for (float sung : {-7.3f, 0.2f, 5.0f}) {
        const float x = noteHz(sung);
        const float d = HarmonyRules::shiftFor(HarmonyRules::kFixed, 36, x, aMajor);
        EXPECT_NEAR(x * std::exp2(d / 12.0f), 440.0f, 0.01f);
    }
    // Root+Scale: F is not in A major (offset of degree 8 is 1), so one more semitone.
    HarmonyRules::Context fInA = fChord;
    EXPECT_NEAR(HarmonyRules::shiftFor(HarmonyRules::kRootScale, 12, noteHz(0), fInA), 44 - 60 + 1, 1e-3f);
}

struct HarmonizerFixture : ::testing::Test {
    void SetUp() override
    {
        info.setMaxBlockSize(512);
        vh = new VocalHarmonizer(nullptr, &info);
        vh->prepare(&info);
    }
    void TearDown() override { vh->release(); }
    zqStreamInfo info;
    VocalHarmonizer* vh = nullptr;
};

TEST_F(HarmonizerFixture, TableDefaultsAndPerInstanceTypes)
{
    EXPECT_EQ(vh->getParameterCount(false), 46);
    EXPECT_EQ(vh->getParameterCount(true), 46);
    expectRows(*vh, {{0, "Range", "Voice Range", 0.5f, "Mid"}, {1, "Key", "Key", 0.64f, "E"},
                     {2, "Scale", "Scale", 0.08f, "Minor"}, {5, "Smooth", "Smooth", 0.5f, "32"},
                     {7, "Sync", "Delay Sync", 1.0f, nullptr}, {8, "RootOctSplit", "Root Mode Split", 0.64f, "E"},
                     {9, "LeadVol", "LeadVol", 1.0f, nullptr}, {19, "Note1", "Note 1", 0.36f, "3rd+"},
                     {21, "Note3", "Note 3", 0.72f, "5th-"}, {35, "Delay1", "Delay 1", 0.0f, "0"},
                     {41, "EQHighF", "EQ High F", 0.5f, "10500"}, {43, "EQMidF", "EQ Mid Freq", 0.5f, "2100"},
                     {45, "EQLowF", "EQ Low Freq", 0.5f, "410"}});
    char text[kParameterTextSize];
    EXPECT_EQ(vh->interval(0), 3);
    EXPECT_EQ(vh->interval(2), -5);
    EXPECT_EQ(vh->context().key, 7);
    // Voices 1 and 3 left, 2 and 4 right; the harmony level 0.49.
    EXPECT_FLOAT_EQ(vh->leftGain(0), 1.0f);
    EXPECT_FLOAT_EQ(vh->rightGain(0), 0.0f);
    EXPECT_FLOAT_EQ(vh->leftGain(1), 0.0f);
    EXPECT_FLOAT_EQ(vh->rightGain(1), 1.0f);

    // A second instance in Fixed mode shows the note names; the first keeps its list.
    zqStreamInfo info2;
    VocalHarmonizer* other = new VocalHarmonizer(nullptr, &info2);
    other->prepare(&info2);
    other->setParameter(VocalHarmonizer::kMode1, 2.0f / 5.0f);
    other->getParameterInfo(19)->type->toString(text, 23.0f / 61.0f);
    EXPECT_STREQ(text, "A4");
    vh->getParameterInfo(19)->type->toString(text, 0.36f);
    EXPECT_STREQ(text, "3rd+");
    other->setParameter(VocalHarmonizer::kSync, 0.0f);
    other->getParameterInfo(35)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "250.0");
    vh->getParameterInfo(35)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "4/4");
    other->release();
}

TEST_F(HarmonizerFixture, DelaysAndTriadMode)
{
    // At 80 BPM a beat is 33075 samples; 4/4 reaches 3 s and is halved to 2 beats,
    // while 3/4 stays.
    zqStreamInfo slow;
    slow.setSamplesPerBeat(33075.0);
    VocalHarmonizer* v80 = new VocalHarmonizer(nullptr, &slow);
    v80->prepare(&slow);
    v80->setParameter(VocalHarmonizer::kDelay1, 1.0f);
    EXPECT_FLOAT_EQ(v80->delayTarget(0), 2.0f * 33075.0f);
    v80->setParameter(VocalHarmonizer::kDelay1, 18.0f / 20.0f);
    EXPECT_FLOAT_EQ(v80->delayTarget(0), 3.0f * 33075.0f);
    v80->release();
    vh->setParameter(VocalHarmonizer::kSync, 0.0f);
    vh->setParameter(VocalHarmonizer::kDelay1, 0.5f);
    EXPECT_NEAR(vh->delayTarget(0), 0.25f * 44100.0f, 1.0f);
    // Triad mode: setting the Note sets the correction at once.
    vh->setParameter(VocalHarmonizer::kMode1 + 1, 3.0f / 5.0f);
    vh->setParameter(VocalHarmonizer::kNote1 + 1, 1.0f);
    EXPECT_EQ(vh->interval(1), 3);
    EXPECT_FLOAT_EQ(vh->correction(1), 3.0f);
}

TEST_F(HarmonizerFixture, NoteEventsSetTheChordText)
{
    auto send = [&](std::uint8_t type, std::uint8_t key, std::uint8_t vel) {
        N4Event e;
        e.type = type;
        e.data1 = key;
        e.data2 = vel;
        return vh->midiEvent(&e);
    };
    std::int32_t size = 0;
    ASSERT_NE(vh->getData('gTxt', &size), nullptr);
    EXPECT_EQ(size, 16);
    // The text as of each asking (a copy for the editor).
    auto text = [&] { return std::string(static_cast<const char*>(vh->getData('gTxt', nullptr))); };
    EXPECT_TRUE(send(0x90, 60, 100));
    send(0x90, 64, 100);
    send(0x90, 67, 100);
    EXPECT_EQ(text(), "C-Maj");
    EXPECT_FALSE(send(0x80, 64, 0));
    send(0x90, 63, 100);
    EXPECT_EQ(text(), "C-min");
    EXPECT_FALSE(send(0xB0, 123, 0));
    EXPECT_EQ(text(), "C-min"); // the last triad stays
}

// A tempo notice recomputes synced delays from the samples per beat of the last
// prepare; the meter answers 0.5 while in tune; the EQ runs with the harmonies.
TEST_F(HarmonizerFixture, TempoNoticeMeterAndEq)
{
    vh->setParameter(VocalHarmonizer::kDelay1, 13.0f / 20.0f); // 1/4: one beat
    const float beat = vh->delayTarget(0);
    vh->setParameter(VocalHarmonizer::kSync, 0.0f);
    vh->setParameter(VocalHarmonizer::kSync, 1.0f);
    vh->transport(0x20, 0.0);
    EXPECT_FLOAT_EQ(vh->delayTarget(0), beat);
    std::int32_t size = 0;
    const float* tune = static_cast<const float*>(vh->getData('tune', &size));
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_FLOAT_EQ(*tune, 0.5f);
    EXPECT_EQ(vh->getData('abcd', &size), nullptr);
    EXPECT_EQ(size, 0);

    // EQ on with the high band at +12 dB runs the three sections on the harmony sum.
    vh->setParameter(VocalHarmonizer::kLeadVol, 0.0f);
    vh->setParameter(VocalHarmonizer::kEqOn, 1.0f);
    vh->setParameter(VocalHarmonizer::kEqHigh, 1.0f);
    std::vector<float> l(512), r(512);
    float* ch[2] = {l.data(), r.data()};
    for (int b = 0; b < 40; ++b) {
        for (int i = 0; i < 512; ++i)
            l[i] = r[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * (b * 512 + i) / 44100.0));
        std::uint32_t flags = 0;
        vh->process(ch, ch, 512, &flags, 0);
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
    }
}

// LeadVol 0, voice 1 in Fixed "A4", the others off: 440 Hz whatever is sung. In formant
// mode the pitch is set by the grain cadence and by where each grain is cut: a cadence one
// sample too long sang near 436.6 Hz, and cutting grains a whole quarter-rate lag apart
// (up to two samples off the sung period) sang up to 1.2 % flat (434.7 Hz from 329.63 Hz).
TEST(VocalHarmonizerRender, FixedNoteSings440)
{
    for (double sungHz : {196.0, 220.0, 261.63, 329.63, 392.0}) {
        EffectRender r(kRate, 512, 120.0);
        const std::string params =
            "<TimeHumanize>0</TimeHumanize><TuneHumanize>0</TuneHumanize><LeadVol>0</LeadVol><Mode1>Fixed</Mode1>"
            "<Note1>A4</Note1><On2>Off</On2><On3>Off</On3><On4>Off</On4>";
        const Rendered out = r.run("VocalHarmonizer", params, sine(sungHz, kRate, 3 * 44100), 3.0);
        ASSERT_EQ(out.nonFinite, 0);
        const double hz = peakHz(out.left, kRate, 88200, 32768, 400, 480, 0.1);
        EXPECT_NEAR(hz, 440.0, 1.0) << sungHz;
        EXPECT_GT(amplitudeAt(out.left, hz, kRate, 88200, 32768), 0.05) << sungHz;
        EXPECT_LT(amplitudeAt(out.right, hz, kRate, 88200, 32768), 1e-3) << sungHz; // voice 1 is panned left
    }
}

} // namespace

namespace {

// Chromatic items land on their pitch from the sung one (within 1 Hz): the voice's period
// measurement holds for shifts up and down, not only for a fixed note. Each item sounds
// the interval its text reads ("0 st" the sung pitch); a patch written with the former
// texts, which counted from an octave up ("0" an octave above), sounds as it did.
TEST(VocalHarmonizerRender, ChromaticIntervalsLandOnPitch)
{
    struct Case { double sungHz; const char* item; int semitones; } cases[] = {
        {220.0, "+7 st", 7}, {261.63, "+4 st", 4}, {329.63, "-5 st", -5}, {196.0, "0 st", 0}, {196.0, "+12 st", 12},
        {220.0, "-5", 7},    {196.0, "-12", 0},    {196.0, "0", 12},
    };
    for (const Case& c : cases) {
        EffectRender r(kRate, 512, 120.0);
        const std::string params = std::string("<TimeHumanize>0</TimeHumanize><TuneHumanize>0</TuneHumanize>"
                                               "<LeadVol>0</LeadVol><Mode1>Chroma</Mode1><Note1>") +
                                   c.item + "</Note1><On2>Off</On2><On3>Off</On3><On4>Off</On4>";
        const Rendered out = r.run("VocalHarmonizer", params, sine(c.sungHz, kRate, 3 * 44100), 3.0);
        ASSERT_EQ(out.nonFinite, 0);
        const double want = c.sungHz * std::pow(2.0, c.semitones / 12.0);
        const double hz = peakHz(out.left, kRate, 88200, 32768, want - 40.0, want + 40.0, 0.1);
        EXPECT_NEAR(hz, want, 1.0) << c.sungHz << " " << c.item;
    }
}

// Steady sines and sawtooths inside their voice range: chromatic harmonies sound their
// interval within 1.5 cents, at 44.1 and 96 kHz (the voices read the period to whole
// samples only: 400 Hz an octave down sounded 27 cents sharp, most others 1 to 8 cents
// off).
TEST(VocalHarmonizerRender, SteadyTonesKeepTheirIntervalsInTune)
{
    struct Tone {
        const char* range;
        double hz;
        bool saw;
    } tones[] = {{"Low", 100.0, true}, {"Mid", 220.0, false}, {"High", 400.0, true}};
    for (double rate : {44100.0, 96000.0}) {
        EffectRender r(rate, 512, 120.0);
        for (const Tone& t : tones) {
            const Stereo in = harmonicTone(t.hz, rate, static_cast<std::size_t>(1.1 * rate), t.saw, 0.4f);
            for (int st : {4, 12, -12}) {
                const std::string item = (st > 0 ? "+" : "") + std::to_string(st) + " st";
                const std::string params = std::string("<Range>") + t.range +
                                           "</Range><TimeHumanize>0</TimeHumanize><TuneHumanize>0</TuneHumanize>"
                                           "<LeadVol>0</LeadVol><Mode1>Chroma</Mode1><Note1>" +
                                           item + "</Note1><On2>Off</On2><On3>Off</On3><On4>Off</On4>";
                const Rendered out = r.run("VocalHarmonizer", params, in, 1.1);
                const double want = t.hz * std::pow(2.0, st / 12.0);
                const double got = toneHz(out.left, want, rate, static_cast<std::size_t>(0.45 * rate),
                                          rate > 50000.0 ? 32768 : 16384, static_cast<std::size_t>(0.3 * rate));
                EXPECT_NEAR(cents(got, want), 0.0, 1.5)
                    << (t.saw ? "saw " : "sine ") << t.hz << " Hz " << item << " at " << rate;
            }
        }
    }
}

// Triad mode over a held C major chord, E sung: "Next Above" sings the G above it and
// "Next Below" the C below it, as their texts say; the former texts "Low" and "High"
// still choose the same items.
TEST(VocalHarmonizerRender, TriadItemsMoveTheWayTheyRead)
{
    struct Case { const char* item; double wantHz; } cases[] = {
        {"Next Above", 392.0}, {"Next Below", 261.63}, {"Oct Above", 659.26}, {"Low", 392.0}, {"High", 261.63},
    };
    for (const Case& c : cases) {
        effectrig::EffectRig<VocalHarmonizer> rig(44100.0f, 512);
        VocalHarmonizer& vh = *rig.effect;
        const std::pair<const char*, const char*> settings[] = {
            {"TimeHumanize", "0"}, {"TuneHumanize", "0"}, {"LeadVol", "0"}, {"Mode1", "Triad"},
            {"Note1", c.item},     {"On2", "Off"},        {"On3", "Off"},   {"On4", "Off"}};
        for (const auto& [key, text] : settings) {
            const int index = vh.indexOfParameter(key, 0);
            ASSERT_GE(index, 0) << key;
            const zqParameterInfo* info = vh.getParameterInfo(index);
            vh.setParameter(index, info->type ? info->type->fromString(text, vh.getParameter(index)) : 0.0f);
        }
        for (std::uint8_t key : {60, 64, 67}) { // C major held
            N4Event e;
            e.type = 0x90;
            e.data1 = key;
            e.data2 = 100;
            vh.midiEvent(&e);
        }
        const auto in = effectrig::sine(329.63f, 0.5f, 3 * 44100); // E sung
        const std::vector<float> left = rig.run(in, in).first;
        const double hz = peakHz(left, kRate, 88200, 32768, c.wantHz * 0.9, c.wantHz * 1.1, 0.1);
        EXPECT_NEAR(hz, c.wantHz, 1.5) << c.item;
    }
}

} // namespace
