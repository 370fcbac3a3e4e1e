// The spectral effect, chord display, pitch detector, talk box and vocoders measured on
// rendered audio.
#include "engine/core/N4Event.h"
#include "engine/modules/modulation/ChordDisplay.h"
#include "engine/modules/modulation/PitchDetector.h"
#include "engine/modules/modulation/Spectral.h"
#include "engine/modules/modulation/TalkBox.h"
#include "engine/modules/modulation/Vocoder.h"
#include "engine/core/N4Patch.h"
#include "tools/n4render/N4Render.h"
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "effect_rig.h"

using namespace Zel::N4;
using namespace effectrig;

namespace {

TEST(Spectral, DefaultsReturnTheInputAfter2048Samples)
{
    EffectRig<Spectral> rig;
    const int total = 44100;
    const auto in = sine(1000.0f, 0.05f, total);
    const auto out = rig.run(in, in);
    // Quiet enough that no bin is held down: the wet path only, scaled 0.5 x 2.25.
    double lo = 10.0, hi = 0.0;
    for (int i = 8192; i < total; i += 5) {
        const float x = in[static_cast<std::size_t>(i - 2048)];
        if (std::fabs(x) < 0.03f)
            continue;
        const double r = out.first[static_cast<std::size_t>(i)] / x;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    // Half of the frames' 2.2486 .. 2.2526.
    EXPECT_GT(lo, 1.1243 - 1e-4) << hi;
    EXPECT_LT(hi, 1.1263 + 1e-4);
    EXPECT_EQ(out.first, out.second);
    std::int32_t size = 0;
    const void* latency = rig.effect->getData('ltcy', &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const std::int32_t*>(latency), 2048);
}

// The dry and wet paths are both 2048 samples late (the latency reported), so a mix of
// the two keeps one gain from low to high frequencies instead of combing.
TEST(Spectral, DryAndWetPathsMixWithoutCombing)
{
    std::vector<double> gains;
    for (float hz : {1000.0f, 5000.0f, 12000.0f, 18000.0f}) {
        EffectRig<Spectral> rig;
        rig.effect->setParameter(Spectral::kMix, 0.47f); // dry and wet about equal
        const auto in = sine(hz, 0.1f, 16384);
        const auto out = rig.run(in, in);
        gains.push_back(bandPower(out.first, hz, 44100.0, 8192, 16384) / bandPower(in, hz, 44100.0, 8192, 16384));
    }
    for (double g : gains)
        EXPECT_NEAR(10.0 * std::log10(g / gains[0]), 0.0, 0.3);
}

TEST(Spectral, DerivedSettings)
{
    EffectRig<Spectral> rig;
    Spectral& s = *rig.effect;
    struct Case { int param; float value; } cases[] = {
        {Spectral::kMinFreq, 0.5f}, {Spectral::kMaxFreq, 0.25f}, {Spectral::kMinLev, 0.5f}, {Spectral::kMaxLev, 0.005f},
        {Spectral::kAttack, 0.5f}, {Spectral::kDissolve, 0.5f}, {Spectral::kHarm, 0.5f}, {Spectral::kStereo, 0.7f},
    };
    for (const Case& c : cases)
        s.setParameter(c.param, c.value);
    rig.run(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
    const SpectralOverlapFFT& f = s.framework(0);
    EXPECT_EQ(f.lowIndex, static_cast<int>(20.0f * std::exp(6.907755f * 0.5f) * 4096.0f / 44100.0f + 0.5f));
    EXPECT_EQ(f.highIndex, static_cast<int>(20.0f * std::exp(6.907755f * 0.25f) * 4096.0f / 44100.0f + 0.5f));
    EXPECT_FLOAT_EQ(f.minimumLevel, std::exp(23.0f * -0.5f));
    EXPECT_FLOAT_EQ(f.maximumLevel, 0.0f); // below 0.01
    EXPECT_FLOAT_EQ(f.attack, std::exp(-2.3f));
    EXPECT_FLOAT_EQ(f.dissolve, 1.0f - std::exp(-3.45f));
    EXPECT_FLOAT_EQ(f.harmonicThreshold, 0.25f * 0.99f + 0.01f);
    EXPECT_FLOAT_EQ(f.phaseAmount, 0.7f);
    EXPECT_FLOAT_EQ(s.framework(1).phaseAmount, 0.7f);
    // Both channels' tables differ (decorrelation) and lie within [-pi, pi].
    EXPECT_NE(s.phaseTable(0)[5], s.phaseTable(1)[5]);
    for (int i = 0; i < 2048; ++i)
        ASSERT_LE(std::fabs(s.phaseTable(0)[i]), 3.1416f);
}

TEST(Spectral, MinAboveMaxMakesANotch)
{
    EffectRig<Spectral> rig;
    // Pass below 500 Hz and above 2 kHz only.
    rig.effect->setParameter(Spectral::kMinFreq, std::log(2000.0f / 20.0f) / 6.907755f);
    rig.effect->setParameter(Spectral::kMaxFreq, std::log(500.0f / 20.0f) / 6.907755f);
    const int total = 32768;
    std::vector<float> in(static_cast<std::size_t>(total));
    const auto a = sine(1000.0f, 0.05f, total);
    const auto b = sine(200.0f, 0.05f, total);
    for (int i = 0; i < total; ++i)
        in[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(i)] + b[static_cast<std::size_t>(i)];
    const auto out = rig.run(in, in);
    const double notched = bandPower(out.first, 1000.0, 44100.0, 8192, total);
    const double kept = bandPower(out.first, 200.0, 44100.0, 8192, total);
    EXPECT_LT(notched, kept * 1e-3);
}

TEST(Spectral, SyncSwitchesTheRateRowAndNotesSetTheRoot)
{
    EffectRig<Spectral> rig;
    Spectral& s = *rig.effect;
    EXPECT_STREQ(s.getParameterInfo(Spectral::kRate)->type->getUnit(), "s");
    s.setParameter(Spectral::kSync, 1.0f);
    char text[kParameterTextSize];
    s.getParameterInfo(Spectral::kRate)->type->toString(text, 0.3f);
    EXPECT_STREQ(text, "1/4");
    s.setParameter(Spectral::kSync, 0.0f);
    EXPECT_STREQ(s.getParameterInfo(Spectral::kRate)->type->getUnit(), "s");

    const N4Event on = N4Event::noteOn(69, 100, 1.0f);
    EXPECT_TRUE(s.midiEvent(&on));
    const N4Event off = N4Event::message(0x80, 60, 0);
    const N4Event zero = N4Event::message(0x90, 60, 0);
    EXPECT_FALSE(s.midiEvent(&off));
    EXPECT_FALSE(s.midiEvent(&zero));
    rig.run(std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f));
    EXPECT_FLOAT_EQ(s.framework(0).rootFrequency, 440.0f);
}

// Collects the engine's debug lines.
struct DebugLines {
    DebugLines() { plat::setDebugOutputHook(&DebugLines::take, this); }
    ~DebugLines() { plat::setDebugOutputHook(nullptr, nullptr); }
    static void take(const char* text, void* context) { static_cast<DebugLines*>(context)->lines.push_back(text); }
    std::vector<std::string> lines;
};

std::vector<float> chord(const std::vector<float>& hz, int frames)
{
    std::vector<float> s(static_cast<std::size_t>(frames), 0.0f);
    for (float f : hz) {
        const auto one = sine(f, 0.2f, frames);
        for (int i = 0; i < frames; ++i)
            s[static_cast<std::size_t>(i)] += one[static_cast<std::size_t>(i)];
    }
    return s;
}

TEST(ChordDisplay, NamesTriadsAndStaysQuietOnSilence)
{
    struct Case { std::vector<float> notes; const char* suffix; } cases[] = {
        {{261.63f, 329.63f, 392.0f}, " C"},   // C major
        {{220.0f, 261.63f, 329.63f}, " Am"},  // A minor
        {{196.0f, 246.94f, 293.66f}, " G"},   // G major
    };
    for (const Case& c : cases) {
        DebugLines debug;
        EffectRig<ChordDisplay> rig;
        const auto in = chord(c.notes, 44100 * 2);
        const auto out = rig.run(in, in);
        EXPECT_EQ(out.first, in); // passes through
        rig.effect->idle();
        ASSERT_FALSE(debug.lines.empty());
        const std::string& last = debug.lines.back();
        const std::string tail = std::string(c.suffix) + "\n";
        EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << last;
        EXPECT_GE(rig.effect->resultCount(), 10);
    }
    DebugLines debug;
    EffectRig<ChordDisplay> quiet;
    quiet.run(std::vector<float>(44100, 0.0f), std::vector<float>(44100, 0.0f));
    quiet.effect->idle();
    EXPECT_TRUE(debug.lines.empty());
    EXPECT_EQ(quiet.effect->resultCount(), 0);
}

TEST(Chromagram, TemplatesAndTies)
{
    Chromagram c;
    c.bins[0] = 1.0f; // C E G
    c.bins[4] = 1.0f;
    c.bins[7] = 1.0f;
    bool minor = true;
    EXPECT_EQ(c.detect(&minor), 0);
    EXPECT_FALSE(minor);
    Chromagram m;
    m.bins[9] = 1.0f; // A C E
    m.bins[0] = 0.9f;
    m.bins[4] = 0.9f;
    EXPECT_EQ(m.detect(&minor), 9);
    EXPECT_TRUE(minor);
    Chromagram empty;
    EXPECT_EQ(empty.detect(&minor), 0); // template 0 when no sum is positive
    EXPECT_FALSE(minor);
}

TEST(PitchDetector, FindsANoteAndShowsNothingOnSilence)
{
    EffectRig<PitchDetector> rig;
    std::int32_t size = 0;
    auto text = [&]() { return std::string(static_cast<const char*>(rig.effect->getData('gTxt', &size))); };
    auto tune = [&]() { return *static_cast<const float*>(rig.effect->getData('tune', &size)); };
    rig.run(std::vector<float>(8192, 0.0f), std::vector<float>(8192, 0.0f));
    EXPECT_EQ(text(), "--");
    EXPECT_EQ(size, 3);
    EXPECT_FLOAT_EQ(tune(), 0.5f);

    const auto a4 = sine(440.0f, 0.5f, 44100);
    rig.run(a4, a4);
    const std::string t = text();
    EXPECT_EQ(t.substr(0, 4), "A4 +") << t;
    const float hz = 44100.0f / rig.effect->lastLag();
    EXPECT_NEAR(hz, 440.0f, 1.0f) << t; // about A4 +0.0
    EXPECT_NEAR(tune(), (hz - 100.0f) * 0.002f, 1e-4f);

    const auto g3 = sine(196.0f, 0.5f, 44100);
    rig.run(g3, g3);
    EXPECT_EQ(text().substr(0, 3), "G3 ") << text();
}

// A steady tone reads within a cent on every block, and the tones at both edges of
// every voice range and just inside them are found in their own octave, at every rate
// (the range is the same at each).
TEST(PitchDetector, SteadyTonesReadWithinACentUpToTheRangeEdges)
{
    struct Case {
        int range;
        double hz;
        const char* note;
    } cases[] = {{2, 440.0, "A4 "},   {4, 1046.5, "C6 "},  {0, 55.0, "A1 "},    {0, 300.0, "D4 "},
                 {1, 72.0, "D2 "},    {1, 72.4, "D2 "},    {1, 400.0, "G4 "},   {2, 108.0, "A2 "},
                 {2, 597.0, "D5 "},   {2, 600.0, "D5 "},   {3, 144.0, "D3 "},   {3, 720.0, "F#5 "},
                 {3, 800.0, "G5 "},   {4, 205.0, "G#3 "},  {4, 1100.0, "C#6 "}, {0, 56.0, "A1 "},
                 {0, 298.0, "D4 "},   {1, 398.0, "G4 "},   {3, 145.0, "D3 "},   {4, 206.0, "G#3 "},
                 {4, 1094.0, "C#6 "}, {2, 109.0, "A2 "},   {3, 796.0, "G5 "}};
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (const Case& c : cases) {
          for (const bool harmonics : {false, true}) {
            EffectRig<PitchDetector> rig(rate, 512);
            rig.effect->setParameter(PitchDetector::kRange, c.range / 4.0f);
            const int frames = static_cast<int>(0.3f * rate);
            // A sine, or a tone with its second and third harmonics.
            std::vector<float> tone = sine(static_cast<float>(c.hz), 0.5f, frames, rate);
            if (harmonics) {
                const auto second = sine(static_cast<float>(2.0 * c.hz), 0.25f, frames, rate, 0.7f);
                const auto third = sine(static_cast<float>(3.0 * c.hz), 0.15f, frames, rate, 1.9f);
                for (int i = 0; i < frames; ++i)
                    tone[static_cast<std::size_t>(i)] += second[static_cast<std::size_t>(i)] + third[static_cast<std::size_t>(i)];
            }
            double low = 1e9, high = -1e9;
            std::string wrong;
            for (int at = 0; at + 512 <= frames; at += 512) {
                const std::vector<float> block(tone.begin() + at, tone.begin() + at + 512);
                rig.run(block, block);
                if (at < static_cast<int>(0.15f * rate)) // 0.15 s to settle
                    continue;
                std::int32_t size = 0;
                const std::string text(static_cast<const char*>(rig.effect->getData('gTxt', &size)));
                if (text.rfind(c.note, 0) != 0) {
                    wrong = text;
                    break;
                }
                const double hz = std::atof(text.c_str() + text.find('(') + 1);
                const double off = 1200.0 * std::log2(hz / c.hz);
                low = std::min(low, off);
                high = std::max(high, off);
            }
            EXPECT_EQ(wrong, "") << c.hz << " Hz at " << rate << " Hz reads another note" << (harmonics ? " (harmonics)" : "");
            EXPECT_GT(low, -1.0) << c.hz << " Hz at " << rate << " Hz" << (harmonics ? " (harmonics)" : "");
            EXPECT_LT(high, 1.0) << c.hz << " Hz at " << rate << " Hz" << (harmonics ? " (harmonics)" : "");
          }
        }
    }
}

TEST(PitchDetector, NoteTexts)
{
    struct Case { float hz; const char* text; } cases[] = {
        {440.0f, "A4 +"}, {27.5f, "A0 +"}, {261.63f, "C4 +"}, {466.16f, "A#4 +"}, {493.88f, "B4 +"}, {523.25f, "C5 +"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        PitchDetector::noteText(buffer, sizeof buffer, 44100.0f, 44100.0f / c.hz);
        EXPECT_EQ(std::string(buffer).substr(0, std::strlen(c.text)), c.text) << buffer;
    }
    char buffer[64];
    PitchDetector::noteText(buffer, sizeof buffer, 44000.0f, 100.0f);
    EXPECT_NE(std::string(buffer).find("(440.000 Hz)"), std::string::npos) << buffer;
    // Whole texts: a flat tone carries one sign, as does one that rounds to no deviation
    // from below.
    struct Whole { float lag; const char* text; } wholes[] = {
        {40.0f, "C#6 -13.7 (1100.000 Hz)"},
        {44000.0f / 445.0f, "A4 +19.6 (445.000 Hz)"},
        {44000.0f / 439.99f, "A4 +0.0 (439.990 Hz)"}, // -0.04 cents
        {44000.0f / 440.01f, "A4 +0.0 (440.010 Hz)"},
    };
    for (const Whole& w : wholes) {
        PitchDetector::noteText(buffer, sizeof buffer, 44000.0f, w.lag);
        EXPECT_STREQ(buffer, w.text);
    }
}

// A sweep of 140 tones from 60 Hz to 1080 Hz, each rendered for a quarter of a second
// through a patch as a user runs the detector (input part, then the detector at a voice
// range that holds the tone): the shown text carries one sign before its deviation ("-13.7", "+13.7", and
// "+0.0" where it rounds to nothing), and names the note that the deviation is counted
// from.
TEST(PitchDetector, RenderedSweepShowsOneSignBeforeTheDeviation)
{
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    static const char* const kRanges[5] = {"Very Low", "Low", "Mid", "High", "Very High"};
    const std::regex form(R"(^([A-G]#?)(-?[0-9]+) ([+-])([0-9]+\.[0-9]) \(([0-9]+\.[0-9]{3}) Hz\)$)");
    const int tones = 140;
    int flat = 0;
    int sharp = 0;
    std::string wrongForm;
    // One patch per voice range, playing its tones one after another.
    std::unique_ptr<n4render::PatchRenderer> renderer;
    int rendererRange = -1;
    for (int k = 0; k < tones; ++k) {
        const double hz = 60.0 * std::pow(1080.0 / 60.0, k / (tones - 1.0));
        const int range = hz < 290.0 ? 0 : hz < 390.0 ? 1 : hz < 590.0 ? 2 : hz < 790.0 ? 3 : 4;
        if (range != rendererRange) {
            renderer = std::make_unique<n4render::PatchRenderer>();
            std::string error;
            ASSERT_TRUE(renderer->loadPatchXml(std::string("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part "
                                                           "Type=\"PitchDetector\"><Range>") +
                                                   kRanges[range] + "</Range></N4Part></N4Patch>",
                                               error))
                << error;
            rendererRange = range;
        }
        n4render::InputAudio input;
        input.channels = 2;
        for (float v : sine(static_cast<float>(hz), 0.5f, 12000, 48000.0f)) {
            input.samples.push_back(v);
            input.samples.push_back(v);
        }
        n4render::RenderResult out;
        ASSERT_TRUE(renderer->render(0.25, {}, &input, out));
        std::int32_t size = 0;
        const std::string text(static_cast<const char*>(renderer->patch()->getPartObject(1)->getData('gTxt', &size)));
        SCOPED_TRACE(testing::Message() << hz << " Hz shows \"" << text << "\"");
        std::smatch m;
        if (!std::regex_match(text, m, form)) {
            if (wrongForm.empty())
                wrongForm = text;
            continue;
        }
        const double shownHz = std::atof(m[5].str().c_str());
        const double cents = (m[3] == "-" ? -1.0 : 1.0) * std::atof(m[4].str().c_str());
        EXPECT_FALSE(m[3] == "-" && cents == 0.0) << "a deviation that rounds to nothing reads +0.0";
        EXPECT_LE(std::fabs(cents), 50.0);
        EXPECT_LT(std::fabs(1200.0 * std::log2(shownHz / hz)), 5.0);
        // The named note lies the shown deviation below the shown frequency.
        const double note = 69.0 + 12.0 * std::log2(shownHz / 440.0) - cents / 100.0;
        const int n = static_cast<int>(std::lround(note));
        EXPECT_NEAR(note, n, 0.001);
        EXPECT_EQ(m[1].str() + m[2].str(), std::string(kNames[n % 12]) + std::to_string(n / 12 - 1));
        (cents < 0.0 ? flat : sharp) += 1;
    }
    EXPECT_EQ(wrongForm, "") << "the first text not of the form \"C#6 -13.7 (1100.005 Hz)\"";
    EXPECT_GT(flat, 40);
    EXPECT_GT(sharp, 40);
}

TEST(TalkBox, VowelCircleRowsAndRates)
{
    char text[kParameterTextSize];
    zqParameterTypeVowel vowel;
    struct Label { float x; const char* name; } labels[] = {{0.0f, "OO"}, {0.3f, "AH"}, {0.5f, "EA"}, {1.0f, "OO"}, {0.55f, "EE"}};
    for (const Label& l : labels) {
        vowel.toString(text, l.x);
        EXPECT_STREQ(text, l.name) << l.x;
    }
    EXPECT_FLOAT_EQ(TalkBox::vowel(0)[0], 0.101588f);
    EXPECT_FLOAT_EQ(TalkBox::vowel(10)[1], -0.739325f);
    EXPECT_FLOAT_EQ(TalkBox::vowel(20)[20], 0.109789f);
    EXPECT_FLOAT_EQ(TalkBox::vowel(41)[4], 0.670311f);
    for (int s = 0; s < TalkBox::kSlots; ++s)
        for (int k = 1; k <= TalkBox::kOrder; ++k)
            ASSERT_LE(std::fabs(TalkBox::vowel(s)[k]), 0.907f) << s << " " << k;

    struct Rate { float rate; int rows; float stretch; } rates[] = {
        {44100.0f, 3, 1.0f}, {48000.0f, 3, 0.9187500f}, {96000.0f, 6, 0.9187500f}, {88200.0f, 6, 1.0f},
    };
    for (const Rate& r : rates) {
        EffectRig<TalkBox> rig(r.rate);
        EXPECT_EQ(rig.effect->latticeRows(), r.rows) << r.rate;
        EXPECT_NEAR(rig.effect->stretch(), r.stretch, 1e-6f) << r.rate;
    }
    // Vowel at 1.0 closes the circle: slot 0's gain.
    EffectRig<TalkBox> closed;
    closed.effect->setParameter(TalkBox::kVowel, 1.0f);
    closed.effect->prepare(&closed.info);
    EXPECT_FLOAT_EQ(closed.effect->gain(), TalkBox::vowel(0)[0]);
}

TEST(TalkBox, SampleAndHoldRunsAtTwiceTheRate)
{
    EffectRig<TalkBox> rig;
    const float sine = rig.effect->lfoIncrement();
    rig.effect->setParameter(TalkBox::kLfoWave, TalkBox::kSampleHold / 5.0f);
    EXPECT_FLOAT_EQ(rig.effect->lfoIncrement(), 2.0f * sine);
    const auto in = effectrig::sine(220.0f, 0.3f, 22050);
    const auto out = rig.run(in, in);
    for (float v : out.first)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(peak(out.first, 4410), 0.001f);
}

TEST(Vocoder, DecimationByRate)
{
    struct Case { float rate; int decimation; } cases[] = {{44100.0f, 2}, {48000.0f, 2}, {96000.0f, 4}, {32000.0f, 1}, {16000.0f, 1}};
    for (const Case& c : cases) {
        EffectRig<Vocoder> rig(c.rate);
        EXPECT_EQ(rig.effect->decimation(), c.decimation) << c.rate;
    }
}

// A sung-like modulator (harmonics of 150 Hz up to 8 kHz) and a sawtooth carrier band-
// limited to 10 kHz: the same sound at every rate.
struct VocoderInput {
    std::vector<float> modulator, carrier;
};
VocoderInput vocoderInput(float rate, double seconds, double modulatorSeconds)
{
    const int n = static_cast<int>(rate * seconds);
    VocoderInput in{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    const int stop = static_cast<int>(rate * modulatorSeconds);
    // Each harmonic by a rotating phasor in double precision.
    auto add = [rate](std::vector<float>& v, int count, double hz, double amplitude, double phase) {
        const double w = 2.0 * M_PI * hz / rate, cw = std::cos(w), sw = std::sin(w);
        double c = std::cos(phase), s = std::sin(phase);
        for (int i = 0; i < count; ++i) {
            v[static_cast<std::size_t>(i)] += static_cast<float>(amplitude * s);
            const double next = c * cw - s * sw;
            s = s * cw + c * sw;
            c = next;
        }
    };
    for (int h = 1; h * 150 < 8000; ++h)
        add(in.modulator, stop, 150.0 * h, 0.12 / std::sqrt(h), h * h);
    for (int h = 1; h * 110 < 10000; ++h)
        add(in.carrier, n, 110.0 * h, 0.3 / h, 0.0);
    return in;
}

// Level (dB) over the last half second of the modulator, and the time (ms) from its end
// until the output's 5 ms level falls 20 dB under that.
std::pair<double, double> vocoderLevelAndRelease(const std::vector<float>& out, float rate, double modulatorSeconds)
{
    const int stop = static_cast<int>(rate * modulatorSeconds);
    double sum = 0.0;
    for (int i = stop - static_cast<int>(rate * 0.5f); i < stop; ++i)
        sum += static_cast<double>(out[static_cast<std::size_t>(i)]) * out[static_cast<std::size_t>(i)];
    const double rms = std::sqrt(sum / (rate * 0.5));
    const int window = static_cast<int>(rate * 0.005f);
    for (int at = stop; at + window < static_cast<int>(out.size()); at += window / 5) {
        double s = 0.0;
        for (int i = at; i < at + window; ++i)
            s += static_cast<double>(out[static_cast<std::size_t>(i)]) * out[static_cast<std::size_t>(i)];
        if (std::sqrt(s / window) < 0.1 * rms)
            return {20.0 * std::log10(rms), 1000.0 * (at - stop) / rate};
    }
    return {20.0 * std::log10(rms), -1.0};
}

// The followers' attack and release run once a decimated step, and their coefficients
// take the step's length into account: the same patch has the same level (within 1 dB)
// and the same release (within 10 %) at every rate. Digital mode keeps its level too.
TEST(Vocoder, TheSamePatchSoundsTheSameAtEveryRate)
{
    for (float mode : {1.0f, 0.0f}) {
        // Measured against 48 kHz (Digital mode: 44.1 kHz lies 0.5 dB under it, 192 kHz
        // 0.5 dB over it, from the crossovers' warping and the 22.05 against 24 kHz steps).
        const std::vector<float> rates = mode > 0.5f ? std::vector<float>{48000.0f, 32000.0f, 44100.0f, 96000.0f, 192000.0f}
                                                     : std::vector<float>{48000.0f, 44100.0f, 88200.0f, 96000.0f, 192000.0f};
        double level0 = 0.0, release0 = 0.0;
        for (float rate : rates) {
            EffectRig<Vocoder> rig(rate, 256);
            rig.effect->setParameter(Vocoder::kMode, mode);
            rig.effect->setParameter(Vocoder::kAttack, 0.6f);
            rig.effect->setParameter(Vocoder::kRelease, 0.6f);
            rig.effect->setParameter(Vocoder::kVocMix, 0.5f);
            const VocoderInput in = vocoderInput(rate, 1.6, 1.0);
            const auto [level, release] = vocoderLevelAndRelease(rig.run(in.modulator, in.carrier).first, rate, 1.0);
            ASSERT_GT(release, 0.0) << rate;
            if (rate == 48000.0f) {
                level0 = level;
                release0 = release;
                continue;
            }
            EXPECT_NEAR(level, level0, 1.0) << "mode " << mode << " at " << rate;
            if (mode > 0.5f) // Digital mode's tail is its frame's
                EXPECT_NEAR(release / release0, 1.0, 0.1) << "mode " << mode << " at " << rate;
        }
    }
}

// A new Vocoder at its defaults stays within full scale for full-scale inputs: white
// noise as the modulator, white noise or a sawtooth as the carrier.
TEST(Vocoder, ANewVocoderStaysWithinFullScale)
{
    for (float rate : {44100.0f, 48000.0f})
        for (bool digital : {false, true})
            for (bool noiseCarrier : {true, false}) {
                EffectRig<Vocoder> rig(rate, 512);
                if (digital)
                    rig.effect->setParameter(Vocoder::kMode, 0.0f);
                const int n = static_cast<int>(rate);
                std::vector<float> modulator(static_cast<std::size_t>(n)), carrier(static_cast<std::size_t>(n));
                unsigned s = 7;
                auto noise = [&s]() {
                    s = s * 1103515245u + 12345u;
                    return static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f;
                };
                for (int i = 0; i < n; ++i) {
                    modulator[static_cast<std::size_t>(i)] = noise();
                    carrier[static_cast<std::size_t>(i)] =
                        noiseCarrier ? noise() : 2.0f * std::fmod(110.0f * static_cast<float>(i) / rate, 1.0f) - 1.0f;
                }
                const auto out = rig.run(modulator, carrier);
                EXPECT_LE(peak(out.first), 1.0f) << rate << (digital ? " digital" : " analog")
                                                 << (noiseCarrier ? " noise" : " sawtooth");
            }
}

TEST(Vocoder, DryGainsAloneGiveModulatorPlusCarrier)
{
    for (float mode : {0.0f, 1.0f}) {
        EffectRig<Vocoder> rig;
        Vocoder& v = *rig.effect;
        v.setParameter(Vocoder::kMode, mode);
        v.setParameter(Vocoder::kVocMix, 0.0f);
        v.setParameter(Vocoder::kVocHigh, 0.0f);
        v.setParameter(Vocoder::kModHigh, 0.0f);
        v.setParameter(Vocoder::kModMix, 0.5f);
        v.setParameter(Vocoder::kCarMix, 0.5f);
        v.prepare(&rig.info); // the gains as set, not gliding to them
        const auto m = sine(300.0f, 0.4f, 8192);
        const auto c = sine(1300.0f, 0.3f, 8192);
        const auto out = rig.run(m, c);
        for (int i = 0; i < 8192; ++i) {
            ASSERT_NEAR(out.first[static_cast<std::size_t>(i)], m[static_cast<std::size_t>(i)] + c[static_cast<std::size_t>(i)], 1e-4f) << i;
            ASSERT_EQ(out.first[static_cast<std::size_t>(i)], out.second[static_cast<std::size_t>(i)]);
        }
    }
}

TEST(Vocoder, BandsFollowTheModulator)
{
    // A noise carrier shaped by a modulator sine: the output's energy sits near the
    // modulator's frequency, in both modes.
    for (float mode : {0.0f, 1.0f}) {
        EffectRig<Vocoder> rig;
        rig.effect->setParameter(Vocoder::kMode, mode);
        rig.effect->setParameter(Vocoder::kBands, 1.0f); // 24 bands
        const int total = 44100;
        const auto m = sine(800.0f, 0.5f, total);
        std::vector<float> noise(static_cast<std::size_t>(total));
        unsigned s = 1;
        for (float& x : noise) {
            s = s * 1103515245u + 12345u;
            x = (static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f) * 0.3f;
        }
        const auto out = rig.run(m, noise);
        const double near = bandPower(out.first, 800.0, 44100.0, 11025, total);
        const double far = bandPower(out.first, 3000.0, 44100.0, 11025, total) + bandPower(out.first, 200.0, 44100.0, 11025, total);
        EXPECT_GT(near, 5.0 * far) << "mode " << mode;
        for (float v : out.first)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Vocoder, BandsKeepTheirStateWhenTheCountComesBack)
{
    EffectRig<Vocoder> rig;
    const auto m = sine(500.0f, 0.5f, 4096);
    rig.run(m, m);
    const float before = rig.effect->band(3)[13];
    // A new count takes over at the bottom of a fade of the vocoded sound.
    auto runUntil = [&](int bands) {
        for (int i = 0; i < 1000 && rig.effect->activeBands() != bands; ++i)
            rig.run(std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f));
    };
    rig.effect->setParameter(Vocoder::kBands, 0.0f); // 4 bands
    runUntil(4);
    rig.effect->setParameter(Vocoder::kBands, 0.5f);
    runUntil(14);
    EXPECT_EQ(rig.effect->activeBands(), 14);
    EXPECT_NE(before, 0.0f);
    EXPECT_LT(rig.effect->band(13)[13], 1e-5f); // newly counted bands start cleared
}

} // namespace

// The vocoder levels' defaults were lowered. Patch documents leave out rows at their
// default, so a document written before (version 1.0) that leaves them out keeps the
// former levels; documents written now state version 1.1 and read back as written, and
// a document without a version reads as a new one.
TEST(Vocoder, PatchesWrittenBeforeTheNewDefaultsKeepTheirLevels)
{
    struct Case {
        const char* xml;
        float mix, high;
    } cases[] = {
        {"<N4Patch Version=\"1.0\"><N4Part Type=\"Vocoder\"/></N4Patch>", 0.5f, 0.5f},
        {"<N4Patch Version=\"1.0\"><N4Part Type=\"MIDIVocoder\"/></N4Patch>", 0.5f, 0.5f},
        {"<N4Patch Version=\"1.0\"><N4Part Type=\"Vocoder\"><VocMix>0.25</VocMix></N4Part></N4Patch>", 0.25f, 0.5f},
        {"<N4Patch Version=\"1.1\"><N4Part Type=\"Vocoder\"/></N4Patch>", 0.1122f, 0.02818f},
        {"<N4Patch><N4Part Type=\"Vocoder\"/></N4Patch>", 0.1122f, 0.02818f},
    };
    for (const Case& c : cases) {
        n4render::PatchRenderer renderer;
        std::string error;
        ASSERT_TRUE(renderer.loadPatchXml(c.xml, error)) << error;
        N4Patch* patch = renderer.patch();
        renderer.settle();
        EXPECT_FLOAT_EQ(patch->getPartParameter(0, Vocoder::kVocMix), c.mix) << c.xml;
        EXPECT_FLOAT_EQ(patch->getPartParameter(0, Vocoder::kVocHigh), c.high) << c.xml;

        // What is written now reads back the same, in a whole patch and as one part.
        int length = 0;
        const char* written = patch->getState(&length);
        ASSERT_NE(written, nullptr);
        const std::string again(written, static_cast<std::size_t>(length));
        EXPECT_NE(again.find("Version=\"1.1\""), std::string::npos) << again;
        n4render::PatchRenderer reread;
        ASSERT_TRUE(reread.loadPatchXml(again, error)) << error;
        reread.settle();
        EXPECT_FLOAT_EQ(reread.patch()->getPartParameter(0, Vocoder::kVocMix), c.mix) << again;
        EXPECT_FLOAT_EQ(reread.patch()->getPartParameter(0, Vocoder::kVocHigh), c.high) << again;
    }

    // A part document of version 1.0 read into a part keeps the former levels too.
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"Vocoder\"/></N4Patch>", error)) << error;
    renderer.settle();
    const std::string part = "<N4Part Version=\"1.0\" Type=\"Vocoder\"/>";
    ASSERT_TRUE(renderer.patch()->setPartState(0, part.c_str(), static_cast<int>(part.size()), false, false, true));
    EXPECT_FLOAT_EQ(renderer.patch()->getPartParameter(0, Vocoder::kVocMix), 0.5f);
    EXPECT_FLOAT_EQ(renderer.patch()->getPartParameter(0, Vocoder::kVocHigh), 0.5f);
}
