// VintageBassline: its rows and derived values, pitch and accents from rendered audio,
// legato glides, silence and refused events.
#include <cmath>

#include "engine/modules/instruments/Randomizers.h"
#include "engine/modules/instruments/VintageBassline.h"
#include "instrument_render.h"
#include "mono_bass_helpers.h"

using namespace Zel::N4;
using insttest::Player;

namespace {

VintageBassline* load(Player& player)
{
    if (!player.load("VintageBassline"))
        return nullptr;
    return player.part<VintageBassline>();
}

} // namespace

TEST(VintageBassline, Rows)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    struct Row { const char* key; const char* name; float def; const char* text; };
    const Row rows[] = {
        {"Wave", "Waveform", 0.5f, "0"},          {"Sub", "Sub-Octave", 0.0f, "0"},
        {"Glide", "Glide Time", 0.5f, nullptr},   {"Cutoff", "Cutoff", 0.5f, nullptr},
        {"Reso", "Reso", 0.5f, "50"},             {"EnvMod", "Env Mod", 0.5f, "50"},
        {"Invert", "Env Invert", 0.0f, "Off"},    {"Decay", "Decay", 0.5f, "50"},
        {"AccentDecay", "Accent Decay", 0.35f, "-30"}, {"AccentLevel", "Accent Level", 0.5f, "50"},
        {"Drive", "Drive", 0.0f, "0"},            {"DriveType", "Drive Type", 0.0f, "Full"},
        {"Level", "Level", 0.7071f, "0.0"},
    };
    ASSERT_EQ(b->getParameterCount(true), 13);
    for (int i = 0; i < 13; ++i) {
        const zqParameterInfo* info = b->getParameterInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, rows[i].key);
        EXPECT_STREQ(info->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(info->defaultValue, rows[i].def) << rows[i].key;
        if (rows[i].text) {
            char text[64] = {};
            info->type->toString(text, rows[i].def);
            EXPECT_STREQ(text, rows[i].text) << rows[i].key;
        }
    }
    EXPECT_STREQ(b->getParameterInfo(0)->description, "Saw Octaves...Saw ... Square");
    EXPECT_STREQ(b->getParameterInfo(8)->description, "Accent to Filt Env Decay");
    EXPECT_STREQ(b->getParameterInfo(9)->description, "Accent to Amp Env Level");
    char text[64] = {};
    b->getParameterInfo(12)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "-Inf");
    std::int32_t size = 0;
    const auto* cad = static_cast<const std::int32_t*>(b->getData('CADi', &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(cad[0], 1);
    EXPECT_EQ(cad[4], 4);
    EXPECT_EQ(*static_cast<const std::int32_t*>(b->getData('CADs', &size)), 0);
    EXPECT_EQ(b->getData('rand', &size), b->randomizer());
    EXPECT_FALSE(b->setData('chnk', "x", 1));
}

TEST(VintageBassline, DerivedValues)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    const float sr = static_cast<float>(player.rate());
    struct Case { int index; float x; float (VintageBassline::*get)() const; float expected; };
    const Case cases[] = {
        {VintageBassline::kWave, 0.0f, &VintageBassline::waveMix, 1.5f},
        {VintageBassline::kWave, 0.5f, &VintageBassline::waveMix, 1.0f},
        {VintageBassline::kWave, 1.0f, &VintageBassline::waveMix, 0.0f},
        {VintageBassline::kWave, 0.5f, &VintageBassline::clickCoefficient, std::exp(-(400.0f + 300.0f) / sr)},
        {VintageBassline::kSub, 1.0f, &VintageBassline::subLevel, 0.71f},
        {VintageBassline::kGlide, 0.5f, &VintageBassline::glideCoefficient, 1.0f - std::exp(-std::exp(3.5f) / sr)},
        {VintageBassline::kAccentLevel, 0.5f, &VintageBassline::accentBoost, 1.5f},
        {VintageBassline::kDrive, 0.0f, &VintageBassline::driveGain, 1.0f},
        {VintageBassline::kDrive, 0.0f, &VintageBassline::clipLevel, 40.0f},
        {VintageBassline::kDrive, 0.5f, &VintageBassline::driveGain, 3.0f},
        {VintageBassline::kDrive, 0.5f, &VintageBassline::clipLevel, 4.0f},
        {VintageBassline::kDecay, 0.5f, &VintageBassline::decayCoefficient, 1.0f - std::exp(-std::exp(2.5f) / sr)},
    };
    for (const Case& c : cases) {
        b->setParameter(c.index, c.x);
        EXPECT_NEAR((b->*c.get)(), c.expected, 1e-6f + 1e-5f * std::fabs(c.expected)) << c.index << " " << c.x;
    }
    // Level depends on the wave mix; EnvMod and Invert on each other.
    b->setParameter(VintageBassline::kWave, 0.0f);
    b->setParameter(VintageBassline::kLevel, 1.0f);
    EXPECT_NEAR(b->levelGain(), 0.015f * 1.5f + 0.06f, 1e-6f);
    b->setParameter(VintageBassline::kWave, 1.0f);
    EXPECT_NEAR(b->levelGain(), 0.06f, 1e-6f);
    b->setParameter(VintageBassline::kEnvMod, 0.5f);
    EXPECT_NEAR(b->envelopeAmount(), 100.0f * 0.0625f, 1e-5f);
    b->setParameter(VintageBassline::kInvert, 1.0f);
    EXPECT_NEAR(b->envelopeAmount(), -0.495f, 1e-6f);
    b->setParameter(VintageBassline::kCutoff, 0.5f);
    EXPECT_NEAR(b->baseCutoff(), 220.0f * std::exp(6.0f * (0.5f + 0.5f * 0.25f)) / sr, 1e-6f);
    // Resonance with drive: b = (1.48 - 0.296 D) x.
    b->setParameter(VintageBassline::kDrive, 1.0f);
    b->setParameter(VintageBassline::kReso, 1.0f);
    const float bb = 1.48f - 0.296f;
    EXPECT_NEAR(b->resonance(), 1.48f - bb - (1.0f - 0.8f) * bb + 0.02f, 1e-6f);
}

TEST(VintageBassline, KeyPlaysAnOctaveBelowConcertPitch)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    b->setParameter(VintageBassline::kCutoff, 0.35f); // low cutoff: few harmonics
    b->setParameter(VintageBassline::kEnvMod, 0.0f);
    b->setParameter(VintageBassline::kReso, 0.0f);
    struct Case { int key; double hz; };
    const Case cases[] = {{69, 55.0}, {81, 110.0}, {93, 220.0}, {75, 77.78175}};
    for (const Case& c : cases) {
        const insttest::Stereo out = player.play({c.key}, 0.9, 1.0);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.85);
        ASSERT_GT(insttest::rms(seg), 1e-4) << c.key;
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.01) << c.key;
        player.render(3.0);
    }
    EXPECT_EQ(player.nonFinite(), 0);
}

TEST(VintageBassline, VelocityAboveHundredIsAnAccent)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    struct Case { int velocity; float amplifier; bool accent; };
    const Case cases[] = {{99, 1.0f, false}, {100, 1.0f, false}, {101, 2.5f, true}, {127, 2.5f, true}};
    double plainPeak = 0.0;
    for (const Case& c : cases) {
        b->midiEvent(&(const N4Event&)N4Event::noteOn(45, static_cast<std::uint8_t>(c.velocity), 1.0f));
        EXPECT_FLOAT_EQ(b->amplifier(), c.amplifier) << c.velocity;
        EXPECT_FLOAT_EQ(b->activeDecay(), c.accent ? b->accentDecayCoefficient() : b->decayCoefficient());
        const monotest::Block block = monotest::renderBlock(b, 4800);
        const double p = insttest::peak(block.left);
        if (!c.accent)
            plainPeak = p;
        else
            EXPECT_GT(p, 1.5 * plainPeak) << c.velocity;
        const N4Event off = monotest::raw(0x80, 45, 0);
        b->midiEvent(&off);
        monotest::renderBlock(b, 48000);
    }
}

TEST(VintageBassline, OverlappingNotesGlideWithoutRetrigger)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    const N4Event first = N4Event::noteOn(45, 90, 1.0f);
    const N4Event second = N4Event::noteOn(57, 90, 1.0f);
    b->midiEvent(&first);
    const float low = b->targetPitch();
    monotest::renderBlock(b, 9600);
    const float decayed = b->amplifier();
    ASSERT_LT(decayed, 1.0f);
    b->midiEvent(&second);
    EXPECT_NEAR(b->targetPitch(), 2.0f * low, 1e-9f);
    EXPECT_FLOAT_EQ(b->currentPitch(), low); // no jump
    EXPECT_FLOAT_EQ(b->amplifier(), decayed); // no restart
    monotest::renderBlock(b, 64);
    EXPECT_GT(b->currentPitch(), low);
    EXPECT_LT(b->currentPitch(), 2.0f * low);
    monotest::renderBlock(b, 24000);
    EXPECT_NEAR(b->currentPitch(), 2.0f * low, 2e-4f * low); // float steps stall this close
    // Releasing the second glides back to the first, still held.
    const N4Event off = monotest::raw(0x80, 57, 0);
    b->midiEvent(&off);
    EXPECT_NEAR(b->targetPitch(), low, 1e-9f);
    EXPECT_EQ(b->heldCount(), 1);
    // A note after all keys are up jumps; controller 84 sets a start pitch to glide from.
    const N4Event off1 = monotest::raw(0x80, 45, 0);
    b->midiEvent(&off1);
    b->midiEvent(&second);
    EXPECT_FLOAT_EQ(b->currentPitch(), 2.0f * low);
    b->midiEvent(&off);
    const N4Event portamento = monotest::raw(0xB0, 84, 45);
    b->midiEvent(&portamento);
    b->midiEvent(&second);
    EXPECT_FLOAT_EQ(b->currentPitch(), low);
    EXPECT_NEAR(b->targetPitch(), 2.0f * low, 1e-9f);
}

TEST(VintageBassline, LowKeysReleaseAndSilenceWritesNothing)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    // A note-on at key 0 or 1 is a note-off of that key.
    for (int key : {0, 1}) {
        const N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(key), 100, 1.0f);
        EXPECT_TRUE(b->midiEvent(&on));
        EXPECT_EQ(b->heldCount(), 0) << key;
    }
    const N4Event on = N4Event::noteOn(40, 100, 1.0f);
    b->midiEvent(&on);
    EXPECT_EQ(b->heldCount(), 1);
    monotest::Block block = monotest::renderBlock(b, 512);
    EXPECT_EQ(block.flags & zelPlugin::kProcessOutputSilent, 0u);
    const N4Event off = monotest::raw(0x90, 40, 0);
    b->midiEvent(&off);
    EXPECT_FLOAT_EQ(b->normalDecayFactor(), b->clickCoefficient());
    for (int i = 0; i < 20; ++i)
        monotest::renderBlock(b, 4800);
    block = monotest::renderBlock(b, 512);
    EXPECT_NE(block.flags & zelPlugin::kProcessOutputSilent, 0u);
    EXPECT_EQ(insttest::peak(block.left), 0.0f);
    EXPECT_EQ(*static_cast<const std::int32_t*>(b->getData('CADs', nullptr)), 0);
    // Refused: a sequencer note with a length below -0.02, other statuses.
    const auto shortNote = monotest::sequencerNote(40, 100, 0.5f, 1.0f, 1.0f, -0.5f);
    EXPECT_FALSE(b->midiEvent(&shortNote.event));
    const N4Event pressure = monotest::raw(0xD0, 40, 0);
    EXPECT_FALSE(b->midiEvent(&pressure));
    EXPECT_FALSE(b->midiEvent(nullptr));
    // A sequencer note with velocity below 2 and a tie acts as a note-off of its key.
    b->midiEvent(&on);
    auto tie = monotest::sequencerNote(40, 1);
    tie.event.voiceFlag = 1;
    EXPECT_TRUE(b->midiEvent(&tie.event));
    EXPECT_EQ(b->heldCount(), 0);
}

TEST(VintageBassline, SequencerPanAndAnimation)
{
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    const auto note = monotest::sequencerNote(45, 90, 1.0f);
    b->midiEvent(&note.event);
    monotest::renderBlock(b, 48000); // the pan glides to its target
    const monotest::Block block = monotest::renderBlock(b, 4800);
    EXPECT_GT(insttest::peak(block.left), 100.0f * insttest::peak(block.right));
    const std::int32_t frame = *static_cast<const std::int32_t*>(b->getData('CADs', nullptr));
    EXPECT_GE(frame, 17); // Wave 0.5: the middle row of frames
    EXPECT_LE(frame, 32);
}

TEST(VintageBassline, AmplifierDecayTimesFromAudio)
{
    // Held: the amplifier falls by exp(-0.583 t); released: by the wave's click
    // coefficient per frame (400 Hz at a square, 1600 Hz at the saw with octave).
    Player player;
    VintageBassline* b = load(player);
    ASSERT_NE(b, nullptr);
    b->setParameter(VintageBassline::kEnvMod, 0.0f); // a steady filter
    b->setParameter(VintageBassline::kCutoff, 0.6f);
    const insttest::Stereo out = player.play({69}, 1.8, 2.0);
    const double early = insttest::rms(insttest::slice(out.left, player.rate(), 0.3, 0.5));
    const double late = insttest::rms(insttest::slice(out.left, player.rate(), 1.3, 1.5));
    EXPECT_NEAR(late / early, std::exp(-0.583), 0.02);
    const double released = insttest::rms(insttest::slice(out.left, player.rate(), 1.85, 2.0));
    EXPECT_LT(released, 1e-3 * late);
}
