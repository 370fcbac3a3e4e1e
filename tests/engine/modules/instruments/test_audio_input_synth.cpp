// AudioInputSynth: rows, the Thru path and its feedback guard, the three voice modes
// measured from rendered audio with generated input, noise, pan and polyphony.
#include <cmath>

#include "engine/modules/instruments/AudioInputSynth.h"
#include "engine/core/N4Instance.h"
#include "instrument_render.h"
#include "mono_bass_helpers.h"

using namespace Zel::N4;
using insttest::Player;
using A = AudioInputSynth;

namespace {

// Renders with interleaved stereo input (left, right per frame).
insttest::Stereo renderWithInput(Player& player, double seconds, const std::vector<n4render::TimedMidi>& events,
                                 const std::vector<float>& left, const std::vector<float>& right)
{
    n4render::InputAudio input;
    input.channels = 2;
    input.samples.resize(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        input.samples[2 * i] = left[i];
        input.samples[2 * i + 1] = right[i];
    }
    n4render::RenderResult result;
    player.renderer().render(seconds, events, &input, result);
    insttest::Stereo out;
    const std::size_t frames = result.frames();
    for (std::size_t i = 0; i < frames; ++i) {
        out.left.push_back(result.samples[i * static_cast<std::size_t>(result.channels)]);
        out.right.push_back(result.samples[i * static_cast<std::size_t>(result.channels) + 1]);
    }
    return out;
}

std::vector<float> tone(double hz, double amplitude, double seconds, double rate)
{
    std::vector<float> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(6.283185307179586 * hz * static_cast<double>(i) / rate));
    return s;
}

A* load(Player& player)
{
    if (!player.load("AudioInputSynth"))
        return nullptr;
    return player.part<A>();
}

} // namespace

TEST(AudioInputSynth, RowsAndData)
{
    Player player;
    A* a = load(player);
    ASSERT_NE(a, nullptr);
    struct Row { const char* key; const char* name; float def; const char* text; };
    const Row rows[] = {
        {"Pitch", "Pitch", 0.5f, "0"},         {"Fine", "Fine Tune", 0.5f, "0"},
        {"Polyphony", "Polyphony", 0.44f, "4"}, {"Input", "Input", 0.0f, "Stereo"},
        {"Mode", "Mode", 0.0f, "Gate"},         {"Thru", "Thru", 0.5f, "0.0"},
        {"Attack", "Attack", 0.0f, nullptr},    {"Hold", "Hold", 0.1f, "5.0"},
        {"Decay", "Decay", 0.5f, nullptr},      {"Sustain", "Sustain", 1.0f, "100"},
        {"Release", "Release", 0.1f, nullptr},  {"Level", "Level", 0.5f, "0.0"},
        {"VelSens", "Vel Sens", 0.5f, "50"},
    };
    ASSERT_EQ(a->getParameterCount(true), 13);
    for (int i = 0; i < 13; ++i) {
        const zqParameterInfo* info = a->getParameterInfo(i);
        EXPECT_STREQ(info->key, rows[i].key);
        EXPECT_STREQ(info->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(info->defaultValue, rows[i].def) << rows[i].key;
        EXPECT_EQ(info->flags, i == A::kInput ? 2 : 0);
        if (rows[i].text) {
            char text[64] = {};
            info->type->toString(text, rows[i].def);
            EXPECT_STREQ(text, rows[i].text) << rows[i].key;
        }
    }
    EXPECT_EQ(a->maxVoices(), 4);
    EXPECT_FLOAT_EQ(a->thruTarget(), 1.0f);
    EXPECT_FLOAT_EQ(a->levelGain(), 1.0f);
    // Pitch and Fine: offset = step + 2 Fine - 1 semitones.
    a->setParameter(A::kPitch, 1.0f);
    a->setParameter(A::kFine, 1.0f);
    EXPECT_NEAR(a->pitchRatio(), std::exp2(25.0f / 12.0f), 1e-4f);
    std::int32_t size = 0;
    const auto* cad = static_cast<const std::int32_t*>(a->getData('CADi', &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(cad[0], 0);
    EXPECT_EQ(cad[2], 1);
    EXPECT_NE(a->getData(A::kMeterCode, &size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_FALSE(a->setData('chnk', nullptr, 0));
}

TEST(AudioInputSynth, FeedbackGuardTurnsThruOffForGood)
{
    Player player;
    A* a = load(player);
    ASSERT_NE(a, nullptr);
    const auto in = tone(300.0, 0.5, 0.5, player.rate());
    insttest::Stereo out = renderWithInput(player, 0.5, {}, in, in);
    EXPECT_GT(insttest::rms(insttest::slice(out.left, player.rate(), 0.1, 0.5)), 0.3); // Thru at 0 dB
    EXPECT_TRUE(a->setData('N4zz', nullptr, 0));
    EXPECT_TRUE(a->feedbackGuard());
    for (float x : {0.5f, 1.0f, 0.8f}) {
        a->setParameter(A::kThru, x);
        EXPECT_EQ(a->thruTarget(), 0.0f) << x;
    }
    // The Thru gain glides down (32/sr of the gap per frame) and then stays at 0.
    out = renderWithInput(player, 0.5, {}, in, in);
    EXPECT_LT(insttest::rms(insttest::slice(out.left, player.rate(), 0.45, 0.5)), 1e-5);
    out = renderWithInput(player, 0.5, {}, in, in);
    EXPECT_LT(insttest::peak(out.left), 1e-6f);
    EXPECT_EQ(a->thruGain(), 0.0f);
}

TEST(AudioInputSynth, RingModeSoundsTheNotePitch)
{
    Player player;
    A* a = load(player);
    ASSERT_NE(a, nullptr);
    a->setParameter(A::kThru, 0.0f);
    a->setParameter(A::kMode, 0.5f); // "Ring"
    const std::vector<float> dc(static_cast<std::size_t>(player.rate()), 0.5f);
    struct Case { int key; double hz; float pitch; };
    const Case cases[] = {{69, 440.0, 0.5f}, {57, 220.0, 0.5f}, {81, 880.0, 0.5f}, {69, 880.0, 0.75f}};
    for (const Case& c : cases) {
        a->setParameter(A::kPitch, c.pitch);
        const insttest::Stereo out = renderWithInput(player, 1.0, n4render::chordEvents({c.key}, 100, 0.9), dc, dc);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.8);
        ASSERT_GT(insttest::rms(seg), 1e-3) << c.key;
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.005) << c.key;
        renderWithInput(player, 1.0, {}, dc, dc);
    }
    EXPECT_EQ(a->ownVoiceCount(), 0);
}

TEST(AudioInputSynth, GateAndResoFollowTheNotes)
{
    struct Case { float mode; double inputHz; int key; double hz; };
    // Gate passes the input; Reso rings at the note's pitch from a noisy input.
    const Case cases[] = {{0.0f, 300.0, 60, 300.0}, {1.0f, 0.0, 69, 440.0}, {1.0f, 0.0, 57, 220.0}};
    for (const Case& c : cases) {
        Player player;
        A* a = load(player);
        ASSERT_NE(a, nullptr);
        a->setParameter(A::kThru, 0.0f);
        a->setParameter(A::kMode, c.mode);
        if (c.inputHz == 0.0)
            a->setParameter(A::kInput, 1.0f); // "Noise"
        const auto in = tone(c.inputHz, 0.5, 1.5, player.rate());
        const insttest::Stereo out = renderWithInput(player, 1.5, n4render::chordEvents({c.key}, 100, 0.8), in, in);
        const auto during = insttest::slice(out.left, player.rate(), 0.3, 0.7);
        const auto after = insttest::slice(out.left, player.rate(), 1.3, 1.5);
        ASSERT_GT(insttest::rms(during), 1e-3) << c.mode;
        EXPECT_LT(insttest::rms(after), 1e-3 * insttest::rms(during)) << c.mode;
        EXPECT_GT(insttest::lineAround(during, player.rate(), c.hz),
                  5.0 * insttest::lineAround(during, player.rate(), 1.5 * c.hz))
            << c.mode;
    }
}

TEST(AudioInputSynth, NoiseAndMissingInput)
{
    // "Noise": Thru and voices play the same mono noise.
    {
        Player player;
        A* a = load(player);
        ASSERT_NE(a, nullptr);
        a->setParameter(A::kInput, 1.0f);
        const insttest::Stereo out = player.play({60}, 0.3, 0.4);
        EXPECT_GT(insttest::rms(out.left), 1e-3);
        EXPECT_EQ(out.left, out.right);
    }
    // No input channels and an input other than "Noise": silence.
    for (float input : {0.0f, 0.34f, 0.67f}) {
        n4render::RenderSettings s;
        s.inputChannels = 0;
        n4render::PatchRenderer renderer(s);
        std::string error;
        ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"AudioInputSynth\"/></N4Patch>", error)) << error;
        auto* a = dynamic_cast<A*>(renderer.patch()->getPartObject(0));
        ASSERT_NE(a, nullptr);
        a->setParameter(A::kInput, input);
        n4render::RenderResult result;
        renderer.render(0.4, n4render::chordEvents({60}, 100, 0.3), nullptr, result);
        EXPECT_LT(result.peak, 1e-7f) << input; // the gate's 1e-8 offset, no signal
    }
}

TEST(AudioInputSynth, NotesPanAndPolyphony)
{
    Player player;
    A* a = load(player);
    ASSERT_NE(a, nullptr);
    a->setParameter(A::kInput, 1.0f); // noise: no host buffers needed
    a->setParameter(A::kThru, 0.0f);
    a->prepare(a->getStreamInfo()); // Thru at its target at once
    // A raw 0x90 with velocity is a note-on; with velocity 0 a note-off.
    const N4Event on = monotest::raw(0x90, 60, 100);
    EXPECT_TRUE(a->midiEvent(&on));
    EXPECT_EQ(a->ownVoiceCount(), 1);
    const N4Event off = monotest::raw(0x90, 60, 0);
    EXPECT_TRUE(a->midiEvent(&off));
    EXPECT_EQ(a->ownVoices()->state, 1);
    a->freeAllVoices();
    // A sequencer note panned to 1 sounds only on output 1.
    const auto note = monotest::sequencerNote(60, 100, 1.0f);
    EXPECT_TRUE(a->midiEvent(&note.event));
    monotest::renderBlock(a, 512);
    const monotest::Block block = monotest::renderBlock(a, 512);
    EXPECT_EQ(insttest::peak(block.left), 0.0f);
    EXPECT_GT(insttest::peak(block.right), 1e-3f);
    a->freeAllVoices();
    // Polyphony 8: a ninth note keeps eight voices.
    a->setParameter(A::kPolyphony, 1.0f);
    for (int k = 0; k < 9; ++k) {
        const N4Event n = N4Event::noteOn(static_cast<std::uint8_t>(50 + k), 100, 1.0f);
        a->midiEvent(&n);
        monotest::renderBlock(a, 64);
    }
    // The ninth note releases one voice quickly (the fast fade-out), leaving eight.
    int playing = 0;
    for (N4Voice* v = a->ownVoices(); v; v = v->nextOfOwner)
        playing += v->state > 0;
    EXPECT_EQ(playing, 8);
    for (int i = 0; i < 20; ++i)
        monotest::renderBlock(a, 512);
    EXPECT_EQ(a->ownVoiceCount(), 8);
    // Events outside 0x10..0xBF are not taken; 0x80 with velocity 128 cuts at once.
    const N4Event program = monotest::raw(0xC0, 3, 0);
    EXPECT_FALSE(a->midiEvent(&program));
    const N4Event cut = monotest::raw(0x80, 58, 128);
    a->midiEvent(&cut);
    int cutVoices = 0;
    for (N4Voice* v = a->ownVoices(); v; v = v->nextOfOwner)
        cutVoices += v->note == 58 && v->state == 0;
    EXPECT_EQ(cutVoices, 1);
    // Meters follow the output.
    monotest::renderBlock(a, 512);
    EXPECT_GT(a->meterLevel(), 0.0f);
    EXPECT_GT(a->voiceLevel(), 0.0f);
}

TEST(AudioInputSynth, FullScaleInputStaysBelowTwentyFourDecibels)
{
    // With Level at its top and a full-scale input at the note's own pitch: the ring
    // phase once ran away above its wrap at a low rate (1.9e17 at 8 kHz), and the
    // resonator rang up to 100 times the input (+27 dBFS at 44.1 kHz).
    struct Case { double rate; const char* mode; int key; };
    const Case cases[] = {{8000.0, "Ring", 126}, {8000.0, "Ring", 100}, {44100.0, "Reso", 69}, {44100.0, "Reso", 93},
                          {96000.0, "Reso", 81}, {384000.0, "Ring", 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " key " + std::to_string(c.key) + " at " + std::to_string(c.rate));
        Player player(c.rate, 256);
        ASSERT_TRUE(player.load("AudioInputSynth", std::string("<Mode>") + c.mode + "</Mode><Level>1</Level><Thru>1</Thru>"));
        const double hz = 440.0 * std::pow(2.0, (c.key - 69) / 12.0);
        const auto in = tone(std::min(hz, 0.45 * c.rate), 1.0, 0.6, c.rate);
        const insttest::Stereo out = renderWithInput(player, 0.5, {{0.0, {0x90, static_cast<std::uint8_t>(c.key), 127}}}, in, in);
        EXPECT_EQ(player.renderer().engine()->nonFiniteBlocks(), 0);
        EXPECT_LE(std::max(insttest::peak(out.left), insttest::peak(out.right)), 15.85f);
        EXPECT_GT(insttest::peak(out.left), 0.1f);
    }
}
