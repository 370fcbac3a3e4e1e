// AnaloguePoly: its parameter table and types, the macro knobs and data codes, pitch,
// envelope timing, the kill fade, polyphony changes and oscillator aliasing, measured
// from audio rendered through the engine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "engine/modules/instruments/AnaloguePolyTypes.h"
#include "engine/modules/instruments/Randomizers.h"
#include "instrument_render.h"
#include "platform/crt_rand.h"

using namespace Zel::N4;
using insttest::Player;
using P = AnaloguePoly;

namespace {

std::string textOf(const zqParameterInfo* info, float x)
{
    char text[kParameterTextSize];
    info->type->toString(text, x);
    return text;
}

// A plain patch for measuring: no doubling, oscillator 2 silent, open filter.
void plainVoice(AnaloguePoly* a)
{
    a->setParameter(P::kDoubling, 0.0f);
    a->setParameter(P::kMixOsc2, 0.0f);
    a->setParameter(P::kLpfCutoff, 1.0f);
    a->setParameter(P::kLpfKey, 0.0f);
}

} // namespace

TEST(AnaloguePoly, ParameterTable)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getParameterCount(true), 68);
    EXPECT_EQ(a->getPublishedCount(), 68);
    struct Row { int index; const char* key; const char* name; float def; int flags; };
    const Row rows[] = {
        {0, "EASY_COMPLEXITY", "Complexity", 0.5f, 0}, {7, "EASY_EMPH", "Emphasis", 0.5f, 0},
        {8, "Polyphony", "Polyphony", 1.0f, 3},       {9, "Doubling", "Doubling", 1.0f, 3},
        {10, "DoublingDetune", "Doubling Detune", 0.4f, 0}, {12, "Osc1Range", "Osc 1 Range", 0.6f, 2},
        {14, "Osc1Shape", "Osc 1 Shape", 0.334f, 0},  {23, "Osc2QuadDetune", "Osc 2 Quad Detune", 0.125f, 0},
        {33, "LpfDrive", "LPF Saturation", 0.0f, 0},  {45, "Env3AttackTime", "Env 3 Start Time", 0.0f, 0},
        {49, "LFO1Dest", "LFO 1 Dest", 0.333f, 2},    {54, "Mod2Depth", "LFO 2 Depth", 0.0f, 0},
        {58, "ModLfoMode", "LFO 1 Mode", 0.0f, 0},    {61, "ModLfo2Rate", "LFO  2 Rate", 0.524f, 0},
        {63, "AmpLevel", "Amp Level", 0.5f, 0},       {64, "Width", "Stereo Width", 0.7f, 0},
        {67, "Velo2Lpf", "Velo 2 LPF", 0.0f, 3},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = a->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        EXPECT_EQ(info->flags, r.flags) << r.key;
    }
    struct Text { int index; float x; const char* text; };
    const Text texts[] = {
        {0, 0.0f, "-100"}, {0, 1.0f, "+100"}, {8, 1.0f, "8"}, {12, 0.0f, "Wide"}, {18, 0.0f, "Lo"},
        {32, 1.0f, "24"}, {48, 1.0f, "Ring Vol"}, {53, 1.0f, "Quad Detune"}, {60, 0.524f, "1/4"},
        {63, 1.0f, "+12.0"},
    };
    a->setParameter(P::kModLfoMode, 0.5f); // synced: the note-length list
    for (const Text& t : texts)
        EXPECT_EQ(textOf(a->getParameterInfo(t.index), t.x), t.text) << t.index;
}

TEST(AnaloguePoly, WaveAndEnvelopeTimeTypes)
{
    const zqParameterInfo* rows = AnaloguePoly::parameterTable();
    const zqParameterInfo& wave1 = rows[P::kOsc1Shape];
    const zqParameterInfo& wave2 = rows[P::kOsc2Shape];
    struct Case { float plain; const char* one; const char* two; };
    const Case cases[] = {
        {0, "Tri", "Noise"}, {100, "Saw", "Saw"}, {200, "Square", "Square"}, {300, "1% Pulse", "1% Pulse"},
        {25, "75% Tri", "75% Noise"}, {60, "60% Saw", "60% Saw"}, {125, "75% Saw", "75% Saw"},
        {160, "60% Sqr", "60% Sqr"}, {250, "25% Pulse", "25% Pulse"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(&wave1, c.plain / 300.0f), c.one) << c.plain;
        EXPECT_EQ(textOf(&wave2, c.plain / 300.0f), c.two) << c.plain;
    }
    // Envelope times: 1 ms at 0, sqrt(0.001 * 100) s in the middle, 100 s at the top.
    const zqParameterType* t = rows[P::kEnv1Att].type;
    EXPECT_NEAR(t->toPlain(0.0f), 0.001f, 1e-6f);
    EXPECT_NEAR(t->toPlain(0.5f), 0.3162278f, 1e-4f);
    EXPECT_NEAR(t->toPlain(1.0f), 100.0f, 1e-2f);
    EXPECT_NEAR(t->toPlain(0.75f), 0.001f * std::exp(11.512925f * 0.625f), 1e-3f);
    // Typing a time finds the knob position again; text that does not parse keeps it.
    EXPECT_NEAR(t->toPlain(t->fromString("3.5", 0.1f)), 3.5f, 3.5f * 1e-3f);
    EXPECT_NEAR(t->toPlain(t->fromString("20m", 0.9f)), 0.02f, 0.02f * 1e-3f);
    EXPECT_FLOAT_EQ(t->fromString("", 0.3f), 0.3f);
}

TEST(AnaloguePoly, TypeSwapsFollowRangeAndMode)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    a->setParameter(P::kOsc1Range, 0.0f); // Wide
    EXPECT_STREQ(a->getParameterInfo(P::kOsc1Fine)->type->getUnit(), "semi");
    EXPECT_EQ(textOf(a->getParameterInfo(P::kOsc1Fine), 1.0f), "70.00");
    a->setParameter(P::kOsc1Range, 0.6f);
    EXPECT_EQ(textOf(a->getParameterInfo(P::kOsc1Fine), 1.0f), "12.000");
    a->setParameter(P::kOsc2Range, 0.0f); // Lo
    EXPECT_STREQ(a->getParameterInfo(P::kOsc2Fine)->type->getUnit(), "Hz");
    a->setParameter(P::kModLfo2Mode, 1.0f); // Drift: a rate in Hz
    EXPECT_STREQ(a->getParameterInfo(P::kModLfo2Rate)->type->getUnit(), "Hz");

    // The rate is a note length exactly while its mode shows "Sync", also between the
    // steps; so a saved patch reads back with its rates as they were saved.
    const float modes[] = {0.0f, 0.15f, 0.22f, 0.2499f, 0.25f, 0.5f, 0.7499f, 0.75f, 0.78f, 0.85f, 1.0f};
    std::string parts;
    for (std::size_t k = 0; k < std::size(modes); ++k)
        parts += "<N4Part Type=\"AnaloguePoly\"/>";
    n4render::PatchRenderer saving;
    std::string error;
    ASSERT_TRUE(saving.loadPatchXml("<N4Patch>" + parts + "</N4Patch>", error)) << error;
    std::vector<std::string> rates;
    for (std::size_t k = 0; k < std::size(modes); ++k) {
        SCOPED_TRACE(testing::Message() << "mode " << modes[k]);
        const int p = static_cast<int>(k);
        AnaloguePoly* b = dynamic_cast<AnaloguePoly*>(saving.patch()->getPartObject(p));
        saving.patch()->setPartParameterAt(p, P::kModLfoMode, modes[k]);
        saving.patch()->setPartParameterAt(p, P::kModLfoRate, 0.6f);
        const bool synced = textOf(b->getParameterInfo(P::kModLfoMode), modes[k]) == "Sync";
        EXPECT_EQ(b->getParameterInfo(P::kModLfoRate)->type->getSteps() > 0, synced); // a list of note lengths
        rates.push_back(textOf(b->getParameterInfo(P::kModLfoRate), 0.6f));
    }
    int length = 0;
    const char* saved = saving.patch()->getState(&length);
    ASSERT_NE(saved, nullptr);
    n4render::PatchRenderer loading;
    n4render::DocumentProblems problems;
    loading.setDocumentListener(&problems);
    ASSERT_TRUE(loading.loadPatchXml(std::string(saved, static_cast<std::size_t>(length)), error)) << error;
    EXPECT_TRUE(problems.empty());
    for (std::size_t k = 0; k < std::size(modes); ++k) {
        AnaloguePoly* b = dynamic_cast<AnaloguePoly*>(loading.patch()->getPartObject(static_cast<int>(k)));
        EXPECT_EQ(textOf(b->getParameterInfo(P::kModLfoRate), b->getParameter(P::kModLfoRate)), rates[k])
            << "mode " << modes[k];
    }
}

TEST(AnaloguePoly, MacrosAndEffectiveValues)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    // With every macro at 0.5 data 77 equals the stored values.
    for (int i = 8; i < P::kParamCount; ++i)
        a->setParameter(i, std::fmod(0.37f * static_cast<float>(i), 1.0f));
    std::int32_t size = 0;
    // The effective values as of the asking (a copy, asked for again after each change).
    ASSERT_NE(a->getData(P::kEffectiveCode, &size), nullptr);
    ASSERT_EQ(size, 272);
    auto eff = [a](int i) { return static_cast<const float*>(a->getData(P::kEffectiveCode, nullptr))[i]; };
    for (int i = 0; i < P::kParamCount; ++i)
        EXPECT_FLOAT_EQ(eff(i), a->getParameter(i)) << i;

    // Tone moves the cutoff, not the stored value.
    a->setParameter(P::kEnv1Sus, 0.0f);
    a->setParameter(P::kLpfCutoff, 0.5f);
    a->setParameter(P::kEasyTone, 1.0f);
    EXPECT_FLOAT_EQ(a->getParameter(P::kLpfCutoff), 0.5f);
    EXPECT_FLOAT_EQ(eff(P::kLpfCutoff), 0.5f + 2.0f * 0.5f * (1.0f - 0.5f));
    a->setParameter(P::kEasyTone, 0.5f);
    // Contour raises LpfEnv and lowers the cutoff by Env1Sus times the change.
    a->setParameter(P::kEnv1Sus, 0.5f);
    a->setParameter(P::kLpfEnv, 0.7f);
    a->setParameter(P::kEasyContour, 1.0f);
    const float env = P::macroWarp(0.7f, 1.0f, 5, 1.0f);
    EXPECT_FLOAT_EQ(eff(P::kLpfEnv), env);
    EXPECT_NEAR(eff(P::kLpfCutoff), 0.5f - 0.5f * (env - 0.7f), 1e-6f);
    a->setParameter(P::kEasyContour, 0.5f);
    // Emphasis above 0.5 lowers both oscillator levels by up to 30 %; below, nothing.
    a->setParameter(P::kMixOsc1, 0.8f);
    a->setParameter(P::kMixOsc2, 0.8f);
    a->setParameter(P::kEasyEmph, 1.0f);
    EXPECT_NEAR(eff(P::kMixOsc1), 0.8f * 0.7f, 1e-6f);
    a->setParameter(P::kEasyEmph, 0.0f);
    EXPECT_NEAR(eff(P::kMixOsc1), 0.8f, 1e-6f);
    a->setParameter(P::kEasyEmph, 0.5f);
    // Length above 0.5 leaves envelope 2's sustain alone.
    a->setParameter(P::kEnv2Sus, 0.6f);
    a->setParameter(P::kEasyLength, 0.9f);
    EXPECT_FLOAT_EQ(eff(P::kEnv2Sus), 0.6f);
    a->setParameter(P::kEasyLength, 0.1f);
    EXPECT_LT(eff(P::kEnv2Sus), 0.6f);
    a->setParameter(P::kEasyLength, 0.5f);
    // Mod1Depth inside 0.49..0.51 stays unbent by Modulation.
    a->setParameter(P::kMod1Depth, 0.5f);
    a->setParameter(P::kEasyMod, 0.0f);
    EXPECT_FLOAT_EQ(eff(P::kMod1Depth), 0.5f);
    a->setParameter(P::kEasyMod, 0.5f);
    for (int i = 0; i < P::kParamCount; ++i)
        EXPECT_FLOAT_EQ(eff(i), a->getParameter(i)) << i;

    // The macro kinds at their edges.
    struct Warp { float x, m; int kind; float c, out; };
    const Warp warps[] = {
        {0.4f, 1.0f, 0, 1.0f, 1.0f}, {0.4f, 0.0f, 0, 1.0f, 0.0f}, {0.0005f, 1.0f, 1, 1.0f, 0.0005f},
        {0.8f, 0.0f, 4, 1.0f, 0.5f}, {0.5f, 0.0f, 5, 1.0f, 0.5f}, {0.3f, 1.0f, 6, 1.0f, 0.3f},
        {0.45f, 1.0f, 6, 1.0f, 0.4f},
    };
    for (const Warp& w : warps)
        EXPECT_NEAR(P::macroWarp(w.x, w.m, w.kind, w.c), w.out, 1e-6f) << w.kind;
}

TEST(AnaloguePoly, DataCodes)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    std::int32_t size = -1;
    const auto* cad = static_cast<const std::int32_t*>(a->getData('CADi', &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(cad[0], 2);
    EXPECT_EQ(cad[4], 6);
    EXPECT_NE(a->getData('esbf', &size), nullptr);
    EXPECT_EQ(size, static_cast<std::int32_t>(sizeof(EditStateBuffer)));
    EXPECT_EQ(a->getData('rand', &size), static_cast<const void*>(a->randomizer()));
    EXPECT_EQ(a->getData('what', &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(a->setData(77, nullptr, 0));
    // The level meter rises while a note sounds.
    player.play({60}, -1.0, 0.2);
    const auto* meter = static_cast<const std::int32_t*>(a->getData('CADs', &size));
    EXPECT_GT(*meter, 0);
}

TEST(AnaloguePoly, Note60At8FootSounds65Hz)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    plainVoice(a);
    struct Case { int note; float range; double hz; };
    const Case cases[] = {
        {60, 0.6f, 65.406}, {72, 0.6f, 130.81}, {60, 0.8f, 130.81}, {69, 0.6f, 110.0}, {60, 0.4f, 32.703},
    };
    for (const Case& c : cases) {
        a->setParameter(P::kOsc1Range, c.range);
        insttest::Stereo out = player.play({c.note}, 1.5, 1.6);
        const auto seg = insttest::slice(out.left, player.rate(), 0.3, 1.3);
        ASSERT_GT(insttest::rms(seg), 1e-3);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.002) << c.note;
        player.render(1.0);
    }
    EXPECT_EQ(player.nonFinite(), 0);
}

TEST(AnaloguePoly, EnvelopeTwoAttackTiming)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    plainVoice(a);
    a->setParameter(P::kEnv2Att, 0.5f);
    insttest::Stereo out = player.play({96}, 1.5, 1.5);
    // Envelope 2 climbs toward 1.5 by c = 0.5 T(0.5) per millisecond: 95 % of its
    // sustain after ln(0.55 / 1.5) / ln(1 - c) ms.
    const double c = 0.5 * AnaloguePoly::timeCoefficient(0.5f);
    const double expected = std::log(0.55 / 1.5) / std::log(1.0 - c) * 0.001;
    const double rate = player.rate();
    const double top = insttest::peak(insttest::slice(out.left, rate, 1.0, 1.4));
    double reached = -1.0;
    for (double t = 0.0; t < 1.0; t += 0.002) {
        if (insttest::peak(insttest::slice(out.left, rate, t, t + 0.004)) >= 0.95 * top) {
            reached = t + 0.002;
            break;
        }
    }
    EXPECT_NEAR(reached, expected, expected * 0.08);
}

TEST(AnaloguePoly, KilledVoiceFadesByTheFadeFactor)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    plainVoice(a);
    player.render(0.3, n4render::chordEvents({72}, 100, -1.0));
    ASSERT_EQ(a->ownVoiceCount(), 1);
    N4Event off = N4Event::message(kN4NoteOff, 72, 128);
    a->midiEvent(&off);
    insttest::Stereo out = player.render(0.2);
    const double factor = std::exp(-400.0 / player.rate());
    int checked = 0;
    for (std::size_t i = 1; i < 200; ++i) {
        if (std::fabs(out.left[i - 1]) < 1e-4f)
            continue;
        EXPECT_NEAR(out.left[i] / out.left[i - 1], factor, 1e-5) << i;
        ++checked;
    }
    EXPECT_GT(checked, 50);
    EXPECT_EQ(a->ownVoiceCount(), 0); // ended below 1e-6
    // An ordinary note-off releases instead.
    player.render(0.1, n4render::chordEvents({72}, 100, 0.05));
    EXPECT_EQ(a->ownVoiceCount(), 1);
}

TEST(AnaloguePoly, PolyphonyChangeSilencesAllVoices)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    a->setParameter(P::kPolyphony, 1.0f); // 8 voices
    insttest::Stereo out = player.render(0.3, n4render::chordEvents({60, 64, 67}, 100, -1.0));
    EXPECT_EQ(a->ownVoiceCount(), 3);
    a->setParameter(P::kPolyphony, 0.5f);
    out = player.render(0.1);
    EXPECT_EQ(a->ownVoiceCount(), 0);
    EXPECT_EQ(insttest::peak(out.left), 0.0f);
    // Polyphony 1 plays legato: a second key retunes the one voice.
    a->setParameter(P::kPolyphony, 0.0f);
    player.render(0.05);
    out = player.render(0.2, n4render::chordEvents({60, 67}, 100, -1.0));
    EXPECT_EQ(a->ownVoiceCount(), 1);
}

// Sounding voices are rendered a few at a time: every held note sounds once, at the level
// it has alone, whatever the count (odd counts leave a voice alone), and all end after
// their release.
TEST(AnaloguePoly, GroupedVoicesEachSoundOnce)
{
    for (int count : {1, 2, 3, 5, 7}) {
        Player alone;
        ASSERT_TRUE(alone.load("AnaloguePoly"));
        plainVoice(alone.part<AnaloguePoly>());
        const auto single = insttest::slice(alone.play({60}, 1.0, 0.5).left, alone.rate(), 0.1, 0.45);
        const double singleLevel = insttest::lineAround(single, alone.rate(), 261.62558 / 4.0);

        Player player;
        ASSERT_TRUE(player.load("AnaloguePoly"));
        AnaloguePoly* a = player.part<AnaloguePoly>();
        plainVoice(a);
        a->setParameter(P::kPolyphony, 1.0f);
        std::vector<int> notes;
        for (int k = 0; k < count; ++k)
            notes.push_back(60 + 5 * k); // fundamentals apart by fourths
        insttest::Stereo out = player.render(0.5, n4render::chordEvents(notes, 100, -1.0));
        EXPECT_EQ(a->ownVoiceCount(), count);
        const auto seg = insttest::slice(out.left, player.rate(), 0.1, 0.45);
        for (int key : notes) {
            const double hz = 261.62558 / 4.0 * std::pow(2.0, (key - 60) / 12.0);
            const double level = insttest::lineAround(seg, player.rate(), hz);
            EXPECT_GT(level, singleLevel * 0.7) << count << " voices, key " << key;
            EXPECT_LT(level, singleLevel * 1.4) << count << " voices, key " << key;
        }
        std::vector<n4render::TimedMidi> offs;
        for (int key : notes)
            offs.push_back(n4render::TimedMidi{0.0, {0x80, static_cast<std::uint8_t>(key), 64}});
        player.render(3.0, offs);
        EXPECT_EQ(a->ownVoiceCount(), 0) << count;
    }
}

// Voices rendered together share vector lanes: with resonance, filter and output
// saturation and notes starting apart (so their control ticks fall apart), or with
// audio-rate filter modulation and notes starting at once (the modulation's memory
// restarts wherever an event splits the block), and with the slope moving while they
// play, the group's output is the sum of each voice rendered alone.
TEST(AnaloguePoly, VoicesTogetherSoundAsEachAlone)
{
    const std::vector<std::pair<int, float>> filter = {
        {P::kLpfReso, 0.8f}, {P::kLpfCutoff, 0.35f}, {P::kLpfSlope, 0.6f}, {P::kLpfDrive, 0.5f},
        {P::kAmpShape, 0.9f}, {P::kMixDrive, 0.4f}};
    std::vector<std::pair<int, float>> modulated = filter;
    modulated.insert(modulated.end(), {{P::kMod1Source, 1.0f}, {P::kMod1Dest, 5.0f / 6.0f}, {P::kMod1Depth, 0.7f}});
    struct Case {
        std::size_t count;
        double apart; // seconds between the note starts
        const std::vector<std::pair<int, float>>* settings;
    };
    const Case cases[] = {{3, 0.0123, &filter}, {8, 0.0123, &filter}, {13, 0.0123, &filter},
                          {5, 0.0, &modulated},  {8, 0.0, &modulated}};
    const std::vector<int> keys = {36, 43, 50, 57, 64, 71, 78, 85, 39, 46, 53, 60, 67, 74, 81, 88};
    for (const Case& c : cases) {
        auto render = [&](const std::vector<int>& chord, int firstVoice) {
            Player player;
            EXPECT_TRUE(player.load("AnaloguePoly"));
            AnaloguePoly* a = player.part<AnaloguePoly>();
            a->setParameter(P::kPolyphony, 1.0f);
            a->setMaxVoices(16); // past the Polyphony row's 8
            for (const auto& s : *c.settings)
                a->setParameter(s.first, s.second);
            // Each voice draws its noise seed at its start: a voice alone draws the one it
            // draws in the group.
            plat::srand(12345);
            for (int k = 0; k < firstVoice; ++k)
                plat::rand();
            // The slope moves after 0.05 s: voices started before glide to it, later ones
            // start on it, and for a while their taps differ.
            constexpr double kMove = 0.05;
            std::vector<n4render::TimedMidi> before, after;
            for (std::size_t k = 0; k < chord.size(); ++k) {
                const double at = c.apart * static_cast<double>(firstVoice + static_cast<int>(k));
                const std::uint8_t key = static_cast<std::uint8_t>(chord[k]);
                if (at < kMove)
                    before.push_back(n4render::TimedMidi{at, {0x90, key, 100}});
                else
                    after.push_back(n4render::TimedMidi{at - kMove, {0x90, key, 100}});
            }
            insttest::Stereo out = player.render(kMove, before);
            a->setParameter(P::kLpfSlope, 0.15f);
            const insttest::Stereo rest = player.render(0.25, after);
            out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
            out.right.insert(out.right.end(), rest.right.begin(), rest.right.end());
            return out;
        };
        const std::vector<int> chord(keys.begin(), keys.begin() + static_cast<long>(c.count));
        const insttest::Stereo together = render(chord, 0);
        insttest::StereoSum sum;
        for (std::size_t k = 0; k < c.count; ++k) {
            const insttest::Stereo alone = render({chord[k]}, static_cast<int>(k));
            ASSERT_EQ(alone.size(), together.size());
            sum.add(alone);
        }
        const double peak = insttest::peak(together.left);
        ASSERT_GT(peak, 0.05);
        EXPECT_LT(sum.worstAgainst(together), peak * 1e-5) << c.count << " voices, " << c.apart << " s apart";
    }
}

// Single oscillators without audio-rate modulation take a shorter path than quad
// oscillators or audio-rate modulation do. An oscillator routed at audio rate to
// "Osc 2 Shape" takes the longer path and changes nothing (that destination takes no
// audio-rate modulation), so with and without that route the voices give the same
// samples: with sync, shapes from the first wave to a narrow pulse, the low range and
// sixteen voices.
TEST(AnaloguePoly, OscillatorPathsAgree)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> settings;
    };
    const Case cases[] = {
        {"default", {}},
        {"sync, pulse", {{P::kOsc2Sync, 1.0f}, {P::kOsc1Shape, 0.9f}, {P::kOsc2Shape, 0.6f}, {P::kMixOsc2, 0.9f}}},
        {"first waves, low range",
         {{P::kOsc1Shape, 0.0f}, {P::kOsc2Shape, 0.0f}, {P::kOsc2Range, 0.0f}, {P::kMixRing, 0.7f}}},
        {"sync, no doubling", {{P::kOsc2Sync, 1.0f}, {P::kDoubling, 0.0f}, {P::kOsc2Range, 1.0f}}},
    };
    for (const Case& c : cases) {
        auto render = [&](bool routed) {
            Player player;
            EXPECT_TRUE(player.load("AnaloguePoly"));
            AnaloguePoly* a = player.part<AnaloguePoly>();
            a->setParameter(P::kPolyphony, 1.0f);
            a->setMaxVoices(16);
            for (const auto& s : c.settings)
                a->setParameter(s.first, s.second);
            a->setParameter(P::kMod1Source, 2.0f / 3.0f); // "Osc 1"
            a->setParameter(P::kMod1Dest, 2.0f / 6.0f);   // "Osc 2 Shape"
            a->setParameter(P::kMod1Depth, routed ? 0.95f : 0.5f);
            plat::srand(321);
            std::vector<int> keys;
            for (int k = 0; k < 16; ++k)
                keys.push_back(24 + 5 * k);
            return player.play(keys, 0.2, 0.1);
        };
        const insttest::Stereo plain = render(false), routed = render(true);
        ASSERT_GT(insttest::peak(plain.left), 0.01f) << c.name;
        ASSERT_EQ(plain.size(), routed.size()) << c.name;
        EXPECT_EQ(std::memcmp(plain.left.data(), routed.left.data(), plain.size() * sizeof(float)), 0) << c.name;
        EXPECT_EQ(std::memcmp(plain.right.data(), routed.right.data(), plain.size() * sizeof(float)), 0) << c.name;
    }
}

// Up to 50 kHz the voices keep their doubler ring modulo half its slots. Against whole
// rings every sample is the same, also after the read has fallen behind by the longest
// distance (key 42: about 0.087 s, reached after some 17 s) and crossfaded at the
// slowest read ratio, at 44.1, 48 and 50 kHz.
TEST(AnaloguePoly, HalvedDoublerRingSoundsAsWhole)
{
    for (double rate : {44100.0, 48000.0, 50000.0}) {
        auto render = [&](bool whole) {
            Player player(rate);
            EXPECT_TRUE(player.load("AnaloguePoly"));
            AnaloguePoly* a = player.part<AnaloguePoly>();
            a->setParameter(P::kDoublingDetune, 1.0f);
            if (whole)
                a->halfRingRate = 0.0f;
            plat::srand(77); // the voices' noise seeds
            return player.play({42, 61}, -1.0, 18.5);
        };
        const insttest::Stereo half = render(false), whole = render(true);
        ASSERT_GT(insttest::peak(whole.left), 0.01f) << rate;
        ASSERT_EQ(half.size(), whole.size()) << rate;
        EXPECT_EQ(std::memcmp(half.left.data(), whole.left.data(), half.size() * sizeof(float)), 0) << rate;
        EXPECT_EQ(std::memcmp(half.right.data(), whole.right.data(), half.size() * sizeof(float)), 0) << rate;
    }
}

TEST(AnaloguePoly, HighNotesStayBandLimited)
{
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    plainVoice(a);
    a->setParameter(P::kOsc1Shape, 1.0f / 3.0f); // sawtooth
    a->setParameter(P::kOsc1Range, 0.8f);        // 4'
    // Note 120 at 4': key 96, 4186 Hz. The sawtooth's harmonics 6 to 11 fold back to
    // 22884, 18698, 14512, 10326, 6140 and 1954 Hz.
    insttest::Stereo out = player.play({120}, 1.2, 1.2);
    const auto seg = insttest::slice(out.left, player.rate(), 0.3, 1.1);
    const double f0 = 261.62558 * 16.0;
    const double fundamental = insttest::lineAround(seg, player.rate(), f0);
    ASSERT_GT(fundamental, 1e-3);
    EXPECT_GT(insttest::lineAround(seg, player.rate(), 2.0 * f0), fundamental * 0.3); // a real sawtooth
    for (double alias : {22884.0, 18698.0, 14512.0, 10326.0, 6140.0, 1954.0}) {
        const double level = insttest::lineAround(seg, player.rate(), alias, 40.0);
        EXPECT_LT(level, fundamental * 0.03) << alias; // more than 30 dB down
    }
}

TEST(AnaloguePoly, VoiceSlotsFitTheVoice)
{
    EXPECT_GT(sizeof(AnaloguePolyVoice), 40000u);
    Player player; // the engine's modules supplied, the slots sized by the registry
    EXPECT_GE(N4ModuleRegistry::largestVoiceSize(), sizeof(AnaloguePolyVoice));
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    EXPECT_GE(N4VoiceManager::voiceSize(), sizeof(AnaloguePolyVoice));
    a->setParameter(P::kPolyphony, 1.0f);
    insttest::Stereo out = player.play({40, 52, 64, 76}, 0.2, 0.3);
    EXPECT_GT(insttest::peak(out.left), 0.01f);

    // An engine whose slots are too small plays nothing and writes nothing past them.
    const std::size_t saved = N4VoiceManager::voiceSize();
    N4VoiceManager::setVoiceSize(2048);
    {
        Player small;
        ASSERT_TRUE(small.load("AnaloguePoly"));
        insttest::Stereo quiet = small.play({60}, 0.1, 0.2);
        EXPECT_EQ(insttest::peak(quiet.left), 0.0f);
        EXPECT_EQ(small.part<AnaloguePoly>()->ownVoiceCount(), 0);
    }
    N4VoiceManager::setVoiceSize(saved);
}

TEST(AnaloguePoly, EveryFeaturePlaysFinite)
{
    // Quad oscillators, sync, ring, drive, resonance, saturation, the LFO modes, the
    // envelope-3 destinations and audio-rate modulation: nothing turns into NaN and the
    // voices end after their release.
    Player player;
    ASSERT_TRUE(player.load("AnaloguePoly"));
    AnaloguePoly* a = player.part<AnaloguePoly>();
    a->setParameter(P::kPolyphony, 1.0f);
    const float settings[][2] = {
        {P::kOsc1Quad, 1}, {P::kOsc2Quad, 1}, {P::kOsc2Sync, 1}, {P::kMixRing, 0.8f}, {P::kMixDrive, 0.9f},
        {P::kLpfReso, 0.9f}, {P::kLpfDrive, 0.9f}, {P::kLpfCutoff, 0.4f}, {P::kLpfSlope, 0.6f},
        {P::kAmpShape, 0.9f}, {P::kMod1Source, 0.67f}, {P::kMod1Depth, 0.9f}, {P::kEnv3AttackTime, 0.2f},
        {P::kEnv3Slope1, 0.1f}, {P::kLfo1Depth, 0.8f}, {P::kMod2Depth, 0.7f}, {P::kModLfoMode, 1.0f},
        {P::kModLfo2Mode, 0.5f}, {P::kLfo1DepthFade, 0.9f}, {P::kLfo2DepthFade, 0.1f}, {P::kEasyFat, 1.0f},
        {P::kEasyComplexity, 1.0f}, {P::kEasyMod, 0.0f},
    };
    for (const auto& s : settings)
        a->setParameter(static_cast<int>(s[0]), s[1]);
    for (int dest = 0; dest < 11; ++dest) {
        a->setParameter(P::kEnv3Dest, static_cast<float>(dest) / 10.0f);
        a->setParameter(P::kMod1Dest, static_cast<float>(dest % 7) / 6.0f);
        insttest::Stereo out = player.play({36, 60, 84, 108}, 0.3, 0.4);
        EXPECT_GT(insttest::rms(out.left), 1e-4) << dest;
        EXPECT_LT(insttest::peak(out.left), 8.0f) << dest;
    }
    EXPECT_EQ(player.nonFinite(), 0);
    a->setParameter(P::kEnv1Rel, 0.0f);
    a->setParameter(P::kEnv2Rel, 0.0f);
    player.render(2.0);
    EXPECT_EQ(a->ownVoiceCount(), 0);
}
