// VocalCords: rows and derived values, pitch from rendered audio (poly, mono legato,
// octave), the sustain pedal, the statuses it takes, the level target and the lowest
// brightness cutoff.
#include <cmath>
#include <string>

#include "engine/core/OnePole.h"
#include "engine/modules/instruments/VocalCords.h"
#include "framework/zqParameterType.h"
#include "instrument_render.h"

using namespace Zel::N4;
using insttest::Player;

namespace {

// Pitch by autocorrelation over lags of 50..1000 Hz, with parabolic refinement.
double autocorrelationPitch(const std::vector<float>& x, double rate)
{
    const int minLag = static_cast<int>(rate / 1000.0), maxLag = static_cast<int>(rate / 50.0);
    const int n = static_cast<int>(x.size()) - maxLag - 1;
    if (n <= 0)
        return 0.0;
    std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double s = 0.0;
        for (int i = 0; i < n; ++i)
            s += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i + lag)];
        r[static_cast<std::size_t>(lag)] = s;
    }
    // The first peak above 0.8 of the strongest (avoids octave errors at long lags).
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[static_cast<std::size_t>(lag)]);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[static_cast<std::size_t>(lag - 1)], b = r[static_cast<std::size_t>(lag)],
                     c = r[static_cast<std::size_t>(lag + 1)];
        if (b >= a && b >= c && b > 0.8 * best) {
            const double d = a - 2.0 * b + c;
            const double shift = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return rate / (lag + shift);
        }
    }
    return 0.0;
}

// A steady voice: no jitter, vibrato or noise.
const char* kSteady = "<Jitter>0</Jitter><VibDepth>0</VibDepth><VibAT>0</VibAT><Breath>0</Breath><Buzz>0</Buzz>";

// The steady rows as loaded from kSteady.
void steady(VocalCords* v)
{
    for (int row : {VocalCords::kJitter, VocalCords::kVibDepth, VocalCords::kVibAT, VocalCords::kBreath,
                    VocalCords::kBuzz})
        EXPECT_EQ(v->getParameter(row), 0.0f) << row;
}

double pitchBetween(const insttest::Stereo& out, double rate, double from, double to)
{
    return autocorrelationPitch(insttest::slice(out.left, rate, from, to), rate);
}

N4Event raw(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
{
    return N4Event::message(status, key, velocity);
}

VocalCordsVoice* firstVoice(VocalCords* v) { return static_cast<VocalCordsVoice*>(v->ownVoices()); }

} // namespace

TEST(VocalCords, RowsAndDerivedValues)
{
    Player player;
    ASSERT_TRUE(player.load("VocalCords"));
    auto* v = player.part<VocalCords>();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getParameterCount(true), 15);
    EXPECT_EQ(v->getPublishedCount(), 15);
    struct Row { int index; const char* key; const char* name; float def; float probe; const char* text; };
    const Row rows[] = {
        {0, "Mono", "Mode", 0.0f, 1.0f, "Mono"},          {1, "Octave", "Octave", 0.5f, 1.0f, "+2"},
        {2, "Scoop", "Pitch Scoop", 0.5f, 0.5f, "50"},    {3, "Jitter", "Pitch Jitter", 0.5f, 0.5f, "50"},
        {4, "VibRate", "Vib Rate", 0.5f, 0.0f, "2.75"},   {5, "VibDepth", "Vib Depth", 0.2f, 0.2f, "20"},
        {6, "VibAT", "AT>Vib", 0.4f, 0.4f, "40"},         {7, "Bright", "Bright", 0.5f, 0.5f, "50"},
        {8, "KeyBright", "Key>Bright", 0.5f, 1.0f, "+100"}, {9, "VelBright", "Vel>Bright", 1.0f, 1.0f, "100"},
        {10, "VelLevel", "Vel>Level", 0.25f, 0.25f, "25"}, {11, "Breath", "Breath", 0.5f, 0.5f, "50"},
        {12, "Buzz", "Buzz", 0.5f, 0.5f, "50"},           {13, "Nose", "Nose", 0.5f, 0.0f, "-100"},
        {14, "Body", "Body", 0.5f, 0.5f, "0"},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = v->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        EXPECT_EQ(info->flags, 0) << r.key;
        char text[kParameterTextSize];
        info->type->toString(text, r.probe);
        EXPECT_STREQ(text, r.text) << r.key;
    }
    const double rate = player.rate();
    constexpr double pi = 3.14159265358979;
    auto pole = [](double g) { return ((g * g - g) * 17.7 + 2.0 * pi) * g; };
    struct Derived { int index; float x; double expected; };
    const Derived derived[] = {
        {VocalCords::kMono, 0.6f, 1.0},
        {VocalCords::kMono, 0.5f, 1.0}, // halfway plays the upper step, as the row shows "On"
        {VocalCords::kMono, 0.49f, 0.0},
        {VocalCords::kOctave, 0.0f, -2.0},
        {VocalCords::kOctave, 0.75f, 1.0},
        {VocalCords::kScoop, 1.0f, std::exp(-0.03)},
        {VocalCords::kJitter, 0.5f, 0.0875},
        {VocalCords::kVibRate, 0.5f, 5.5 * 2.0 * pi * 32.0 / rate},
        {VocalCords::kVibRate, 1.0f, 11.0 * 2.0 * pi * 32.0 / rate},
        {VocalCords::kVibDepth, 0.5f, 0.015},
        {VocalCords::kVibAT, 1.0f, 0.06},
        {VocalCords::kBright, 0.5f, 1.0},
        {VocalCords::kKeyBright, 0.0f, -0.1155},
        {VocalCords::kVelBright, 1.0f, 3.0},
        {VocalCords::kVelLevel, 0.25f, 0.025},
        {VocalCords::kVelLevel, 0.0f, -0.3},
        {VocalCords::kBreath, 1.0f, 1.8311106e-6 + 3.0518508e-11},
        {VocalCords::kBuzz, 0.5f, 3.6622212e-6 * 0.25 + 3.0518508e-11},
        {VocalCords::kNose, 1.0f, 0.2},
        {VocalCords::kBody, 0.5f, pole(std::exp(5.3) / rate)},
        {VocalCords::kBody, 1.0f, pole(std::exp(4.2) / rate)},
    };
    for (const Derived& d : derived) {
        const std::int32_t before = v->changeCounter();
        v->setParameter(d.index, d.x);
        EXPECT_NEAR(v->derived(d.index), d.expected, std::fabs(d.expected) * 1e-5 + 1e-12) << d.index << " " << d.x;
        EXPECT_EQ(v->changeCounter(), before + 1);
    }
}

TEST(VocalCords, PitchFromTheKeyAndOctave)
{
    const struct { int key; float octave; double hz; } cases[] = {
        {60, 0.5f, 261.626}, {69, 0.5f, 440.0}, {57, 0.5f, 220.0}, {60, 0.75f, 523.251}, {72, 0.0f, 130.813},
    };
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.load("VocalCords", kSteady));
        auto* v = player.part<VocalCords>();
        steady(v);
        v->setParameter(VocalCords::kOctave, c.octave);
        const insttest::Stereo out = player.play({c.key}, 2.0, 1.2, 100);
        EXPECT_NEAR(pitchBetween(out, player.rate(), 0.7, 1.2), c.hz, c.hz * 0.004) << c.key;
        EXPECT_EQ(out.left, out.right);
        EXPECT_EQ(player.nonFinite(), 0);
    }
}

TEST(VocalCords, MonoGlidesToTheNewKeyAndBack)
{
    Player player;
    ASSERT_TRUE(player.load("VocalCords", kSteady));
    auto* v = player.part<VocalCords>();
    steady(v);
    v->setParameter(VocalCords::kMono, 1.0f);
    const double rate = player.rate();
    std::vector<n4render::TimedMidi> events;
    auto at = [&](double t, std::uint8_t s, std::uint8_t k, std::uint8_t vel) {
        n4render::TimedMidi m;
        m.seconds = t;
        m.bytes[0] = s;
        m.bytes[1] = k;
        m.bytes[2] = vel;
        events.push_back(m);
    };
    at(0.0, 0x90, 60, 100);
    at(1.0, 0x90, 67, 100);
    at(2.0, 0x80, 67, 0);
    const insttest::Stereo out = player.render(3.0, events);
    EXPECT_EQ(v->ownVoiceCount(), 1);
    EXPECT_NEAR(pitchBetween(out, rate, 0.6, 1.0), 261.626, 1.5);
    EXPECT_NEAR(pitchBetween(out, rate, 1.6, 2.0), 391.995, 2.0);
    EXPECT_NEAR(pitchBetween(out, rate, 2.6, 3.0), 261.626, 1.5);
    // The glide: shortly after the second key the pitch lies between the two.
    const double during = pitchBetween(out, rate, 1.0, 1.1);
    EXPECT_GT(during, 262.0);
    EXPECT_LT(during, 391.0);
}

TEST(VocalCords, WideLegatoAndHighKeysStayBounded)
{
    // The glide overshoots its target; a wide downward legato once took the pitch below
    // zero, where the integrator grows without bound (96 to 36 peaked at 3.6e11). High
    // keys at a low rate asked for a pitch above the Nyquist frequency and a resonance
    // past its stable range. Each case against the louder of its two keys played alone.
    struct Case { double rate; int from, to; int octave; const char* vibRate; };
    const Case cases[] = {
        {48000.0, 96, 36, 0, "0.5"}, {48000.0, 84, 48, 0, "0.5"}, {48000.0, 127, 0, 0, "1"},
        {48000.0, 36, 96, 0, "0.5"}, {8000.0, 96, 36, 0, "1"},    {8000.0, 60, 127, 2, "0.5"},
        {44100.0, 60, 127, 2, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " + std::to_string(c.rate));
        auto render = [&](int first, int second) {
            Player player(c.rate, 256);
            EXPECT_TRUE(player.load("VocalCords", "<Mono>Mono</Mono><Octave>" + std::to_string(c.octave) +
                                                      "</Octave><VibRate>" + c.vibRate + "</VibRate>"));
            EXPECT_EQ(player.part<VocalCords>()->derived(VocalCords::kMono), 1.0f);
            std::vector<n4render::TimedMidi> events;
            if (first >= 0)
                events.push_back({0.0, {0x90, static_cast<std::uint8_t>(first), 127}});
            events.push_back({0.3, {0x90, static_cast<std::uint8_t>(second), 127}});
            const insttest::Stereo out = player.render(1.3, events);
            EXPECT_EQ(player.nonFinite(), 0);
            return insttest::peak(insttest::slice(out.left, c.rate, 0.3, 1.3));
        };
        const float alone = std::max(render(-1, c.from), render(-1, c.to));
        EXPECT_GT(alone, 0.0f);
        EXPECT_LT(alone, 1.0f);
        EXPECT_LT(render(c.from, c.to), 2.0f * alone);
    }
}

TEST(VocalCords, SustainPedalHoldsAndItsReleaseIsFast)
{
    Player player(44100.0); // the fast release's 0.01 per sample is its 44.1 kHz value
    ASSERT_TRUE(player.load("VocalCords"));
    auto* v = player.part<VocalCords>();
    const N4Event pedal = raw(0xB0, 64, 127);
    v->midiEvent(&pedal);
    EXPECT_TRUE(v->sustainPedal());
    const N4Event on = raw(0x90, 60, 100);
    v->midiEvent(&on);
    player.render(0.3);
    const N4Event off = raw(0x80, 60, 64);
    v->midiEvent(&off);
    EXPECT_EQ(firstVoice(v)->state, 2);
    const insttest::Stereo held = player.render(0.5);
    EXPECT_GT(insttest::rms(insttest::slice(held.left, player.rate(), 0.4, 0.5)), 1e-3);
    const N4Event up = raw(0xB0, 64, 0);
    v->midiEvent(&up);
    EXPECT_FALSE(v->sustainPedal());
    EXPECT_EQ(firstVoice(v)->state, 1);
    EXPECT_NEAR(firstVoice(v)->amplitudeCoefficient, 0.01f, 1e-6f);
    player.render(0.05); // 0.01 per sample: gone within a few thousand samples
    EXPECT_EQ(v->ownVoiceCount(), 0);
}

TEST(VocalCords, FastReleaseKeepsItsTimeAtEveryRate)
{
    // The fast release eases the level to 0 by 0.01 per sample at 44.1 kHz: 60 dB in
    // 687 samples, 15.6 ms at every rate.
    const double expected = std::log(1e-3) / std::log(0.99) / 44100.0;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Player player(rate, 256);
        ASSERT_TRUE(player.load("VocalCords", kSteady));
        const insttest::Stereo out = player.render(0.6, {{0.0, {0x90, 72, 127}}, {0.4, {0x80, 72, 128}}});
        EXPECT_NEAR(insttest::fallTime(out.left, rate, 0.4), expected, expected * 0.15);
    }
}

TEST(VocalCords, StatusesTaken)
{
    Player player;
    ASSERT_TRUE(player.load("VocalCords"));
    auto* v = player.part<VocalCords>();
    struct Case { std::uint8_t status, d1, d2; bool taken; int voices; };
    // A raw 0x90 with a velocity above 0 starts a note; 0x60 notes and statuses from
    // 0xE0 are not taken.
    const Case cases[] = {
        {0x60, 60, 100, false, 0}, {0x90, 60, 100, true, 1}, {0x10, 64, 100, true, 2},
        {0xE0, 0, 64, false, 2},   {0x05, 0, 0, false, 2},   {0xB0, 1, 20, true, 2},
        {0x90, 60, 0, true, 2},    {0xB0, 123, 0, true, 2},
    };
    for (const Case& c : cases) {
        const N4Event e = raw(c.status, c.d1, c.d2);
        EXPECT_EQ(v->midiEvent(&e), c.taken) << std::hex << int(c.status);
        EXPECT_EQ(v->ownVoiceCount(), c.voices) << std::hex << int(c.status);
    }
    // After 123 every voice is in its fast release and ends.
    for (N4Voice* n = v->ownVoices(); n; n = n->nextOfOwner)
        EXPECT_EQ(n->state, 1);
    player.render(0.05);
    EXPECT_EQ(v->ownVoiceCount(), 0);
}

TEST(VocalCords, LevelTargetAndLowestBrightness)
{
    // Velocity 127: level target 0.2 VelLevel + 0.3 (VelLevel the derived 1.3x - 0.3).
    const float xs[] = {0.0f, 0.25f, 0.6f, 1.0f};
    for (float x : xs) {
        Player player;
        ASSERT_TRUE(player.load("VocalCords"));
        auto* v = player.part<VocalCords>();
        v->setParameter(VocalCords::kVelLevel, x);
        const N4Event on = raw(0x90, 60, 127);
        v->midiEvent(&on);
        const float velLevel = 1.3f * x - 0.3f;
        EXPECT_NEAR(firstVoice(v)->levelTarget, 0.2f * velLevel + 0.3f, 1e-4f) << x;
        // A soft note: ((v/127)^2 - 1) VelLevel + 1 times the same.
        const N4Event soft = raw(0x90, 62, 40);
        v->midiEvent(&soft);
        const float va = (40.0f / 127.0f) * (40.0f / 127.0f);
        EXPECT_NEAR(firstVoice(v)->levelTarget, ((va - 1.0f) * velLevel + 1.0f) * (0.2f * velLevel + 0.3f), 1e-4f);
    }
    // Bright 0 and KeyBright 0 on a high, soft note: the cutoff stays at half the note
    // frequency.
    Player player;
    ASSERT_TRUE(player.load("VocalCords"));
    auto* v = player.part<VocalCords>();
    v->setParameter(VocalCords::kBright, 0.0f);
    v->setParameter(VocalCords::kKeyBright, 0.0f);
    const N4Event on = raw(0x90, 96, 10);
    v->midiEvent(&on);
    player.render(0.01);
    VocalCordsVoice* voice = firstVoice(v);
    ASSERT_NE(voice, nullptr);
    EXPECT_NEAR(voice->brightTarget, onePoleCoefficient(0.5f * voice->noteFrequency), 1e-6f);
}

TEST(VocalCords, AttackIsFastOnlyForTheFirstNoteOfAMonoPhrase)
{
    // Poly notes rise with 100 / sr (10 ms time constant); the first note of a mono
    // phrase with 2000 / sr (0.5 ms).
    const struct { float mono; double low, high; } cases[] = {{0.0f, 0.2, 0.6}, {1.0f, 0.85, 1.2}};
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.load("VocalCords", kSteady));
        auto* v = player.part<VocalCords>();
        steady(v);
        v->setParameter(VocalCords::kMono, c.mono);
        const N4Event on = raw(0x90, 57, 127);
        v->midiEvent(&on);
        EXPECT_FLOAT_EQ(firstVoice(v)->amplitudeCoefficient, (c.mono > 0.5f ? 2000.0f : 100.0f) / 48000.0f);
        const insttest::Stereo out = player.render(0.6);
        const double early = insttest::rms(insttest::slice(out.left, player.rate(), 0.0, 0.005));
        const double steadyLevel = insttest::rms(insttest::slice(out.left, player.rate(), 0.4, 0.6));
        ASSERT_GT(steadyLevel, 0.0);
        EXPECT_GT(early / steadyLevel, c.low) << c.mono;
        EXPECT_LT(early / steadyLevel, c.high) << c.mono;
    }
}
