// FMSynth and TestSynth: their rows and derived values, pitch and level measured from
// rendered audio, the note-off fades, the statuses each takes, and TestSynth's render
// counter.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/modules/instruments/FMSynth.h"
#include "engine/modules/instruments/TestSynth.h"
#include "framework/N4ObserverChain.h"
#include "framework/zqParameterType.h"
#include "instrument_render.h"
#include "tests/common/watchdog.h"
#include "common/parameter_rows.h"

using testcommon::rowDescription;

using namespace Zel::N4;
using insttest::Player;

namespace {

struct Row {
    int index;
    const char* key;
    const char* name;
    const char* description;
    float def;
    float probe;
    const char* text; // the value text at probe
    const char* unit;
};

void checkRows(zqDSP* dsp, const Row* rows, int count)
{
    for (int i = 0; i < count; ++i) {
        const Row& r = rows[i];
        const zqParameterInfo* info = dsp->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        if (r.description) {
            EXPECT_STREQ(info->description, r.description) << r.key;
        } else {
            EXPECT_EQ(rowDescription(info), nullptr) << r.key;
        }
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        EXPECT_EQ(info->flags & kParameterNotAutomatable, 0) << r.key;
        char text[kParameterTextSize];
        info->type->toString(text, r.probe);
        EXPECT_STREQ(text, r.text) << r.key;
        info->type->unitText(text, r.probe);
        EXPECT_STREQ(text, r.unit) << r.key;
    }
}

N4Event raw(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
{
    return N4Event::message(status, key, velocity);
}

} // namespace

TEST(FMSynth, RowsAndDefaultRatios)
{
    Player player;
    ASSERT_TRUE(player.load("FMSynth"));
    auto* fm = player.part<FMSynth>();
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm->getParameterCount(true), 8);
    EXPECT_EQ(fm->getPublishedCount(), 8);
    const Row rows[] = {
        {0, "M1Ratio", "Mod1 Ratio", "Modulator 1 coarse tune", 0.05f, 0.05f, "2", ""},
        {1, "M1Fine", "Mod1 Fine", "Modulator 1 fine tune", 0.0f, 0.5f, "50", "%"},
        {2, "M1Depth", "Mod1 Depth", "Modulator 1 level", 0.2f, 0.2f, "20", "%"},
        {3, "M1VelSens", "Mod1 Vel Sens", "Modulator 1 velocity to level", 0.5f, 0.5f, "50", "%"},
        {4, "M2Ratio", "Mod2 Ratio", "Modulator 2 coarse tune", 0.5f, 0.5f, "16", ""},
        {5, "M2Fine", "Mod2 Fine", "Modulator 2 fine tune", 0.0f, 1.0f, "100", "%"},
        {6, "M2Depth", "Mod2 Depth", "Modulator 2 level", 0.5f, 0.5f, "50", "%"},
        {7, "M2VelSens", "Mod2 Vel Sens", "Modulator 2 velocity to level", 0.5f, 0.0f, "0", "%"},
    };
    checkRows(fm, rows, 8);
    // The defaults give ratio steps 2 and 16; fine adds its square; depth is squared.
    EXPECT_FLOAT_EQ(fm->mod1Ratio(), 2.0f);
    EXPECT_FLOAT_EQ(fm->mod2Ratio(), 16.0f);
    EXPECT_FLOAT_EQ(fm->mod1Depth(), 0.04f);
    EXPECT_FLOAT_EQ(fm->mod2Depth(), 0.25f);
    struct Case { int index; float value; float ratio1, ratio2; };
    const Case cases[] = {
        {FMSynth::kM1Fine, 0.5f, 2.25f, 16.0f},
        {FMSynth::kM1Ratio, 0.0f, 0.25f, 16.0f},
        {FMSynth::kM2Ratio, 1.0f, 0.25f, 32.0f},
        {FMSynth::kM2Fine, 0.1f, 0.25f, 32.01f},
    };
    for (const Case& c : cases) {
        const std::int32_t before = fm->changeCounter();
        fm->setParameter(c.index, c.value);
        EXPECT_NEAR(fm->mod1Ratio(), c.ratio1, 1e-5f) << c.index;
        EXPECT_NEAR(fm->mod2Ratio(), c.ratio2, 1e-5f) << c.index;
        EXPECT_EQ(fm->changeCounter(), before + 1);
    }
}

TEST(FMSynth, CarrierPitchFollowsTheKey)
{
    // Without modulation the carrier alone sounds: key 69 at 440 Hz, an octave per 12.
    const struct { int key; double hz; } cases[] = {{69, 440.0}, {57, 220.0}, {81, 880.0}, {60, 261.626}};
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.load("FMSynth", "<M1Depth>0</M1Depth><M2Depth>0</M2Depth>"));
        auto* fm = player.part<FMSynth>();
        EXPECT_EQ(fm->mod1Depth(), 0.0f);
        EXPECT_EQ(fm->mod2Depth(), 0.0f);
        const insttest::Stereo out = player.play({c.key}, 1.0, 0.5, 127);
        const auto held = insttest::slice(out.left, player.rate(), 0.1, 0.45);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(held, player.rate()), c.hz, c.hz * 0.002) << c.key;
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(FMSynth, TheSpectrumIsTheSameAtEveryRate)
{
    // The depths were added to the carrier's phase per sample as they stood, so the
    // index grew with the rate: key 60's third harmonic read -21.8 dB at 22.05 kHz,
    // -14.4 dB at 44.1 kHz and -0.9 dB at 192 kHz. The first five harmonics now match
    // 44.1 kHz within 1 dB, while modulator 2 still sounds and once it has faded; the
    // rows at their defaults (keys 24 to 76) and with both modulators deep.
    //
    // The keys stop at 76: modulator 2 runs at 16 times the note by default, and for
    // notes above rate / 32 (from key 77 at 22.05 kHz, key 89 at 44.1 kHz) it lies beyond
    // half the rate and folds. The push it gives the carrier's phase while it fades then
    // sums to another value for every key, and that phase, against modulator 1 at twice
    // the note, sets the held note's shape: from -15.2 to -11.1 dBFS. The voice renders
    // those jumps at 44.1 kHz as well, and a folded modulator cannot match across rates.
    // The deep row's wide spectrum folds earlier at 22.05 kHz (1.4 dB apart at key 72).
    const struct { const char* rows; std::vector<int> keys; } cases[] = {
        {"", {24, 60, 76}},
        {"<M1Depth>0.5</M1Depth><M2Depth>0.8</M2Depth><M2Ratio>0.1</M2Ratio>", {60}},
    };
    const struct { double from, to; } windows[] = {{0.0, 0.08}, {0.3, 0.7}};
    for (const auto& c : cases)
        for (int key : c.keys) {
            const double f0 = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            auto levels = [&](double rate) {
                Player player(rate);
                EXPECT_TRUE(player.load("FMSynth", c.rows));
                const insttest::Stereo out = player.play({key}, 1.0, 0.7, 100);
                std::vector<double> dB;
                for (const auto& w : windows) {
                    const auto part = insttest::slice(out.left, rate, w.from, w.to);
                    for (int n = 1; n <= 5; ++n)
                        dB.push_back(20.0 * std::log10(insttest::lineLevel(part, rate, f0 * n) + 1e-12));
                }
                return dB;
            };
            const std::vector<double> reference = levels(44100.0);
            for (double rate : {22050.0, 48000.0, 96000.0, 192000.0}) {
                const std::vector<double> dB = levels(rate);
                for (std::size_t i = 0; i < dB.size(); ++i) {
                    // Lines far below the fundamental (the even ones, at ratio 2) are left out.
                    const double fundamental = reference[i / 5 * 5];
                    if (reference[i] < fundamental - 60.0 && dB[i] < fundamental - 60.0)
                        continue;
                    EXPECT_NEAR(dB[i], reference[i], 1.0) << "key " << key << ", harmonic " << i % 5 + 1
                                                          << " in window " << i / 5 << " at " << rate
                                                          << " Hz, rows " << c.rows;
                }
            }
        }
}

TEST(FMSynth, HeldNotesKeepTheirLevelAndEveryReleaseFades)
{
    // Every status that releases: 0x80, and note-ons with velocity 0.
    const std::uint8_t releases[] = {0x80, 0x10, 0x60, 0x90};
    for (std::uint8_t status : releases) {
        Player player;
        ASSERT_TRUE(player.load("FMSynth"));
        auto* fm = player.part<FMSynth>();
        const N4Event on = raw(0x90, 69, 100);
        EXPECT_TRUE(fm->midiEvent(&on));
        const insttest::Stereo held = player.render(1.0);
        const double early = insttest::rms(insttest::slice(held.left, player.rate(), 0.4, 0.5));
        const double late = insttest::rms(insttest::slice(held.left, player.rate(), 0.9, 1.0));
        EXPECT_GT(early, 0.05);
        EXPECT_NEAR(late / early, 1.0, 0.02) << "a held note never decays";
        const N4Event off = raw(status, 69, 0);
        EXPECT_TRUE(fm->midiEvent(&off));
        // 0.99 per sample: about 60 dB in 690 samples, gone (1e-6) within 2000.
        player.render(0.05);
        EXPECT_EQ(fm->ownVoiceCount(), 0) << std::hex << int(status);
    }
}

TEST(FMSynth, ModulatorAtRatioZeroAddsNothingAndFineRunsIt)
{
    auto render = [](float depth, float fine) {
        Player player;
        EXPECT_TRUE(player.load("FMSynth"));
        auto* fm = player.part<FMSynth>();
        fm->setParameter(FMSynth::kM2Depth, 0.0f);
        fm->setParameter(FMSynth::kM1Ratio, 0.0f);
        fm->setParameter(FMSynth::kM1Fine, fine);
        fm->setParameter(FMSynth::kM1Depth, depth);
        return player.play({69}, 1.0, 0.3, 100).left;
    };
    const auto plain = render(0.0f, 0.0f);
    EXPECT_EQ(render(1.0f, 0.0f), plain);
    const auto fine = render(1.0f, 0.5f);
    double diff = 0.0;
    for (std::size_t i = 0; i < plain.size(); ++i)
        diff = std::max(diff, static_cast<double>(std::fabs(fine[i] - plain[i])));
    EXPECT_GT(diff, 0.01);
}

TEST(FMSynth, PrepareSilencesVoicesAndKeepsParameters)
{
    Player player;
    ASSERT_TRUE(player.load("FMSynth"));
    auto* fm = player.part<FMSynth>();
    fm->setParameter(FMSynth::kM1Ratio, 1.0f);
    player.play({60, 64}, 1.0, 0.1);
    EXPECT_EQ(fm->ownVoiceCount(), 2);
    fm->prepare(nullptr);
    EXPECT_EQ(fm->ownVoiceCount(), 0);
    EXPECT_FLOAT_EQ(fm->mod1Ratio(), 32.0f);
}

TEST(FMSynthAndTestSynth, HighKeysAtEveryRateRenderBoundedAndInTime)
{
    // An increment above a whole cycle (key 108 at 48 kHz with the default ratio 16, any
    // high key at 8 kHz) once sent the phases running away: the carrier's wrap never
    // returned, and TestSynth's wave grew with its phase. The watchdog ends the program
    // when a render does not return.
    testcommon::Watchdog watchdog(20.0);
    struct Setting { const char* name; const char* rows; };
    const Setting settings[] = {
        {"FMSynth", ""},
        {"FMSynth", "<M1Ratio>32</M1Ratio><M1Fine>1</M1Fine><M1Depth>1</M1Depth>"
                    "<M2Ratio>32</M2Ratio><M2Fine>1</M2Fine><M2Depth>1</M2Depth>"},
        {"TestSynth", ""},
    };
    for (const Setting& setting : settings)
        for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
            for (int key : {103, 108, 127}) {
                const std::string label =
                    std::string(setting.name) + " key " + std::to_string(key) + " at " + std::to_string(rate) + " Hz";
                SCOPED_TRACE(label);
                watchdog.next(label);
                Player player(rate, 256);
                ASSERT_TRUE(player.load(setting.name, setting.rows));
                const insttest::Stereo out = player.play({key}, 0.05, 0.1, 127);
                EXPECT_EQ(player.nonFinite(), 0);
                // FMSynth's shaped phase stays within 1, TestSynth's within 0.385 x 1.6129.
                EXPECT_LE(insttest::peak(out.left), 1.0f);
                EXPECT_GT(insttest::peak(out.left), 0.01f);
            }
}

TEST(FMSynthAndTestSynth, ReleaseTimesHoldAtEveryRate)
{
    // A fade of 0.99 per sample at 44.1 kHz: 60 dB in 687 samples, 15.6 ms at every rate.
    const double expected = std::log(1e-3) / std::log(0.99) / 44100.0;
    for (const char* type : {"FMSynth", "TestSynth"})
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            SCOPED_TRACE(std::string(type) + " at " + std::to_string(rate));
            Player player(rate, 256);
            ASSERT_TRUE(player.load(type, "<M2Depth>0</M2Depth>"));
            const insttest::Stereo out = player.play({93}, 0.2, 0.3, 127);
            EXPECT_NEAR(insttest::fallTime(out.left, rate, 0.2), expected, expected * 0.05);
        }
}

TEST(FMSynth, AVoiceTakenByTheCapFadesLikeAReleasedOne)
{
    // With one voice allowed, a second key takes the first key's voice: it must fade as
    // a note-off would let it, not stop at once (a click).
    auto render = [](bool capped) {
        Player player(48000.0, 256);
        EXPECT_TRUE(player.load("FMSynth"));
        auto* fm = player.part<FMSynth>();
        if (capped)
            fm->setMaxVoices(1);
        std::vector<n4render::TimedMidi> events = n4render::chordEvents({60}, 127, 1.0);
        n4render::TimedMidi second = events.front();
        second.seconds = 0.2;
        second.bytes[1] = 67;
        events.insert(events.begin() + 1, second);
        if (!capped) {
            n4render::TimedMidi off = events.back();
            off.seconds = 0.2;
            events.insert(events.begin() + 1, off);
        }
        return player.render(0.4, events).left;
    };
    const auto stolen = render(true);
    const auto released = render(false);
    ASSERT_EQ(stolen.size(), released.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < stolen.size(); ++i)
        worst = std::max(worst, std::fabs(stolen[i] - released[i]));
    EXPECT_LT(worst, 1e-4f);
}

TEST(TestSynth, RowLevelAndPitch)
{
    Player player;
    ASSERT_TRUE(player.load("TestSynth"));
    auto* t = player.part<TestSynth>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getParameterCount(true), 1);
    const Row rows[] = {{0, "Level", "Level", nullptr, 0.5f, 0.0f, "-Inf", "dB"}, {0, "Level", "Level", nullptr, 0.5f, 1.0f, "+12.0", "dB"}};
    checkRows(t, rows, 2);
    const struct { float x; float gain; } levels[] = {{0.5f, 1.0f}, {1.0f, 4.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}};
    for (const auto& l : levels) {
        t->setParameter(0, l.x);
        EXPECT_FLOAT_EQ(t->levelGain(), l.gain);
    }
    t->setParameter(0, 0.5f);
    // Velocity 127 at gain 1: amplitude 1.6129; the wave's peak is 2 / (3 sqrt 3).
    const insttest::Stereo out = player.play({69}, 1.0, 0.5, 127);
    const auto held = insttest::slice(out.left, player.rate(), 0.1, 0.45);
    EXPECT_NEAR(insttest::zeroCrossingFrequency(held, player.rate()), 440.0, 0.5);
    EXPECT_NEAR(insttest::peak(held), 1.6129 * 2.0 / (3.0 * std::sqrt(3.0)), 0.003);
}

TEST(TestSynth, TransposeAndDetuneMoveThePitch)
{
    const struct { int transpose; float detune; double hz; } cases[] = {
        {12, 0.0f, 880.0}, {-12, 0.0f, 220.0}, {0, 0.5f, 440.0 * std::pow(2.0, 0.5 / 12.0)}};
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.load("TestSynth"));
        auto* t = player.part<TestSynth>();
        N4Event on = N4Event::noteOn(69, 100, 1.0f, c.transpose);
        on.pitchOffset = c.detune;
        EXPECT_TRUE(t->midiEvent(&on));
        const insttest::Stereo out = player.render(0.4);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(insttest::slice(out.left, player.rate(), 0.05, 0.4), player.rate()),
                    c.hz, c.hz * 0.002);
    }
}

TEST(TestSynth, StatusesTakenAndIgnored)
{
    Player player;
    ASSERT_TRUE(player.load("TestSynth"));
    auto* t = player.part<TestSynth>();
    struct Case { std::uint8_t status, d1, d2; bool taken; int voicesAfter; };
    // A raw 0x90 with a velocity above 0 starts a note like 0x10 does; 0x60 is not taken.
    const Case cases[] = {
        {0x60, 60, 100, false, 0}, {0x90, 60, 100, true, 1}, {0x30, 0, 0, true, 1},
        {0xB0, 7, 100, true, 1},   {0xD0, 50, 0, false, 1},  {0xA0, 60, 10, false, 1},
    };
    for (const Case& c : cases) {
        const N4Event e = raw(c.status, c.d1, c.d2);
        EXPECT_EQ(t->midiEvent(&e), c.taken) << std::hex << int(c.status);
        EXPECT_EQ(t->ownVoiceCount(), c.voicesAfter) << std::hex << int(c.status);
    }
    player.render(0.1);
    EXPECT_EQ(t->ownVoiceCount(), 1);
    // Release: raw 0x90 with velocity 0 fades (state 1); 0x80 with velocity byte 128 gives state 0.
    const N4Event off = raw(0x90, 60, 0);
    EXPECT_TRUE(t->midiEvent(&off));
    EXPECT_EQ(t->ownVoices()->state, 1);
    const N4Event on = raw(0x90, 62, 90);
    t->midiEvent(&on);
    const N4Event fast = raw(0x80, 62, 128);
    t->midiEvent(&fast);
    EXPECT_EQ(t->ownVoices()->state, 0);
    player.render(0.1);
    EXPECT_EQ(t->ownVoiceCount(), 0);
}

TEST(TestSynth, ControllersAndTheReleaseHookFade)
{
    for (int mode = 0; mode < 3; ++mode) {
        Player player;
        ASSERT_TRUE(player.load("TestSynth"));
        auto* t = player.part<TestSynth>();
        player.play({60, 67}, 1.0, 0.1);
        ASSERT_EQ(t->ownVoiceCount(), 2);
        if (mode == 2) {
            t->releaseVoice(t->ownVoices(), nullptr);
            EXPECT_EQ(t->ownVoiceCount(), 2) << "the hook fades instead of cutting";
        } else {
            const N4Event cc = raw(0xB0, mode == 0 ? 120 : 123, 0);
            EXPECT_TRUE(t->midiEvent(&cc));
        }
        EXPECT_EQ(t->ownVoices()->state, 0);
        const insttest::Stereo tail = player.render(0.1);
        if (mode == 2) {
            EXPECT_EQ(t->ownVoiceCount(), 1) << "the other voice plays on";
        } else {
            EXPECT_LT(insttest::peak(insttest::slice(tail.left, player.rate(), 0.05, 0.1)), 1e-5f);
            EXPECT_EQ(t->ownVoiceCount(), 0);
        }
    }
}

namespace {

struct CodeCounter : zqObserver {
    int notices = 0;
    void notify(zqDSP*, int type, int index, float, void*, int) override
    {
        if (type == 5 && index == TestSynth::kRenderCode)
            ++notices;
    }
    bool acceptsAnyThread() override { return true; }
};

} // namespace

TEST(TestSynth, RenderCounterGrowsEveryBlockEvenWhenSilent)
{
    Player player(48000.0, 256);
    ASSERT_TRUE(player.load("TestSynth", "<Level>0</Level>"));
    auto* t = player.part<TestSynth>();
    CodeCounter counter;
    t->ensureObserverChain()->add(&counter);
    std::int32_t size = 0;
    const auto* count = static_cast<const std::int32_t*>(t->getData(TestSynth::kRenderCode, &size));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(size, 4);
    const std::int32_t before = *count;
    // 0.5 s at 48 kHz in blocks of 256: 93.75 blocks, the last one partial.
    const insttest::Stereo out = player.play({69}, 0.4, 0.5, 127);
    // The count as of the asking (a copy for the editor).
    count = static_cast<const std::int32_t*>(t->getData(TestSynth::kRenderCode, &size));
    EXPECT_EQ(*count - before, 94);
    EXPECT_EQ(counter.notices, 94);
    EXPECT_EQ(insttest::peak(out.left), 0.0f) << "level 0 renders silence";
    EXPECT_EQ(t->getData('abcd', &size), nullptr);
    EXPECT_EQ(size, 0);
    t->ensureObserverChain()->remove(&counter);
}
