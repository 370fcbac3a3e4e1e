// BasslineMKII: rows and display texts, derived values, pitch from rendered audio,
// phrases and retriggering, the preset path and its 260-byte state block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/modules/instruments/BasslineMKII.h"
#include "instrument_render.h"
#include "mono_bass_helpers.h"

using namespace Zel::N4;
using insttest::Player;

namespace {

BasslineMKII* load(Player& player)
{
    if (!player.load("BasslineMKII"))
        return nullptr;
    return player.part<BasslineMKII>();
}

std::string text(const zqParameterType* type, float x)
{
    char buffer[128] = {};
    type->toString(buffer, x);
    return buffer;
}

} // namespace

TEST(BasslineMKII, RowsAndTexts)
{
    Player player;
    BasslineMKII* b = load(player);
    ASSERT_NE(b, nullptr);
    struct Row { const char* key; const char* name; float def; int map; };
    const Row rows[] = {
        {"Wave", "Waveform", 0.5f, 0},          {"Sub", "Sub-Octave", 0.0f, 0},
        {"Fifth", "Fifth", 0.0f, 0},            {"StartPhaseMode", "Start Phase", 0.0f, 0},
        {"Glide", "Glide Time", 0.5f, 0},       {"EQGain", "Boost", 0.0f, 0},
        {"EQFreq", "Boost Freq", 0.5f, 0},      {"EQEnv", "Boost Env", 0.5f, 0},
        {"Cutoff", "Cutoff", 0.5f, 1},          {"Reso", "Reso", 0.5f, 1},
        {"EnvMod", "Filter Env", 0.75f, 1},     {"HPFCutoff", "HP Cutoff", 0.0f, 1},
        {"Attack", "Attack", 0.5f, 2},          {"AmpDecay", "Amp Decay", 0.88413f, 2},
        {"FilterDecay", "Filter Decay", 0.5f, 2}, {"PitchAttack", "Pitch Mod", 0.0f, 2},
        {"Drive", "Drive", 0.0f, 3},            {"DriveType", "Drive Type", 0.0f, 3},
        {"VeloToAmp", "Velo-Amp", 0.5f, 4},     {"VeloToFilter", "Velo-Filter", 0.0f, 4},
        {"VeloToEQ", "Velo-Boost", 0.0f, 4},    {"RetriggerEnv", "Env Retrigger", 0.0f, 5},
        {"PitchBendRange", "Bend Range", 0.2f, 5}, {"Level", "Level", 0.7071f, 5},
    };
    ASSERT_EQ(b->getParameterCount(true), 24);
    for (int i = 0; i < 24; ++i) {
        const zqParameterInfo* info = b->getParameterInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, rows[i].key);
        EXPECT_STREQ(info->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(info->defaultValue, rows[i].def) << rows[i].key;
        EXPECT_EQ(info->kind, rows[i].map) << rows[i].key;
    }
    struct Text { int index; float x; const char* expected; };
    const Text texts[] = {
        {0, 0.0f, "Saw Oct"},         {0, 0.1f, "69%Oct 31%Sw"},   {0, 0.335f, "Saw"},
        {0, 0.5f, "52%Sw 48%Squ"},    {0, 0.665f, "Square"},        {0, 0.8f, "61%Sq 39%Sn"},
        {0, 1.0f, "Sine"},            {7, 0.5f, "Off"},             {7, 0.75f, "Freq 50%"},
        {7, 0.0f, "Gain 100%"},       {12, 0.5f, "Neutral"},        {12, 1.0f, "100% Hard"},
        {12, 0.25f, "50% Soft"},      {3, 1.0f, "180 Degr"},        {17, 1.0f, "Clip"},
        {22, 0.2f, "2"},              {23, 0.0f, "-Inf"},
    };
    for (const Text& t : texts)
        EXPECT_EQ(text(b->getParameterInfo(t.index)->type, t.x), t.expected) << t.index << " " << t.x;
}

TEST(BasslineMKII, DerivedValues)
{
    Player player;
    BasslineMKII* b = load(player);
    ASSERT_NE(b, nullptr);
    const float sr = static_cast<float>(player.rate());
    struct Case { int index; float x; float (BasslineMKII::*get)() const; float expected; };
    const Case cases[] = {
        {BasslineMKII::kWave, 0.0f, &BasslineMKII::waveMix, 1.5f},
        {BasslineMKII::kWave, 0.375f, &BasslineMKII::waveMix, 1.0f},
        {BasslineMKII::kWave, 0.75f, &BasslineMKII::waveMix, 0.0f},
        {BasslineMKII::kWave, 0.75f, &BasslineMKII::sineLevel, 0.0f},
        {BasslineMKII::kWave, 0.75f, &BasslineMKII::mainLevel, 1.0f},
        {BasslineMKII::kWave, 1.0f, &BasslineMKII::sineLevel, 2.5f},
        {BasslineMKII::kWave, 1.0f, &BasslineMKII::mainLevel, 0.0f},
        {BasslineMKII::kReso, 0.0f, &BasslineMKII::resonance, 1.5f},
        {BasslineMKII::kReso, 1.0f, &BasslineMKII::resonance, 0.02f},
        {BasslineMKII::kAttack, 0.5f, &BasslineMKII::attackStart, 1.0f},
        {BasslineMKII::kAttack, 0.5f, &BasslineMKII::attackRate, 0.0f},
        {BasslineMKII::kAttack, 1.0f, &BasslineMKII::attackStart, 8.0f},
        {BasslineMKII::kAttack, 1.0f, &BasslineMKII::attackRate, -0.1f},
        {BasslineMKII::kAttack, 0.0f, &BasslineMKII::attackStart, 0.0f},
        {BasslineMKII::kAttack, 0.0f, &BasslineMKII::attackRate, 1.0f / (0.05f * sr)},
        {BasslineMKII::kAmpDecay, 1.0f, &BasslineMKII::normalDecay, 1.0f},
        {BasslineMKII::kAmpDecay, 0.5f, &BasslineMKII::normalDecay, std::exp(-std::exp(1.65f) / sr)},
        {BasslineMKII::kFilterDecay, 1.0f, &BasslineMKII::filterDecay, 0.0f},
        {BasslineMKII::kDrive, 0.0f, &BasslineMKII::preGainTarget, 0.125f},
        {BasslineMKII::kDrive, 0.0f, &BasslineMKII::makeUpTarget, 20.0f},
        {BasslineMKII::kDrive, 0.5f, &BasslineMKII::makeUpTarget, 8.058798f},
        {BasslineMKII::kEQGain, 0.5f, &BasslineMKII::boostGain, 24.0f},
        {BasslineMKII::kEQFreq, 1.0f, &BasslineMKII::boostMultiple, 240.0f},
    };
    for (const Case& c : cases) {
        b->setParameter(c.index, c.x);
        EXPECT_NEAR((b->*c.get)(), c.expected, 1e-6f + 1e-4f * std::fabs(c.expected)) << c.index << " " << c.x;
    }
    // The boost envelope shifts the frequency and gain settings it re-applies.
    b->setParameter(BasslineMKII::kEQEnv, 0.0f); // gain envelope: offset -0.5
    EXPECT_NEAR(b->boostGain(), 0.0f, 1e-6f);
    b->setParameter(BasslineMKII::kEQEnv, 1.0f); // frequency envelope: offset -0.5
    EXPECT_NEAR(b->boostGain(), 24.0f, 1e-5f);
    EXPECT_NEAR(b->boostMultiple(), std::exp(5.480639f * 0.5f), 1e-3f);
    // The filter envelope: amount 100 h^4 from the centre up, -0.99 h below.
    b->setParameter(BasslineMKII::kEnvMod, 1.0f);
    EXPECT_NEAR(b->envelopeAmount(), 100.0f, 1e-4f);
    b->setParameter(BasslineMKII::kEnvMod, 0.0f);
    EXPECT_NEAR(b->envelopeAmount(), -0.99f, 1e-6f);
    b->setParameter(BasslineMKII::kPitchBendRange, 1.0f);
    EXPECT_EQ(b->bendRange(), 12);
    // The clippers: linear, knee, flat.
    struct Clip { float x, first, second; };
    const Clip clips[] = {{0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0.8875f}, {1.0f, 0.975f, 0.95f}, {-1.0f, -0.975f, -0.95f},
                          {1.5f, 1.0f, 1.0f}, {-3.0f, -1.0f, -1.0f}};
    for (const Clip& c : clips) {
        EXPECT_NEAR(BasslineMKII::clipFirst(c.x), c.first, 1e-5f) << c.x;
        EXPECT_NEAR(BasslineMKII::clipSecond(c.x), c.second, 1e-5f) << c.x;
    }
}

TEST(BasslineMKII, KeySixtyNineSoundsOneHundredTenHertz)
{
    Player player;
    BasslineMKII* b = load(player);
    ASSERT_NE(b, nullptr);
    b->setParameter(BasslineMKII::kWave, 1.0f); // sines only
    b->setParameter(BasslineMKII::kEnvMod, 0.5f);
    b->setParameter(BasslineMKII::kCutoff, 0.8f);
    b->setParameter(BasslineMKII::kAmpDecay, 1.0f);
    struct Case { int key; double hz; };
    const Case cases[] = {{69, 110.0}, {57, 55.0}, {81, 220.0}, {64, 82.40689}};
    for (const Case& c : cases) {
        const insttest::Stereo out = player.play({c.key}, 0.9, 1.0);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.85);
        ASSERT_GT(insttest::rms(seg), 1e-3) << c.key;
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.01) << c.key;
        EXPECT_EQ(out.left, out.right); // mono into both outputs
        player.render(1.0);
    }
    EXPECT_EQ(player.nonFinite(), 0);
}

TEST(BasslineMKII, PhrasesGlideOrRetrigger)
{
    for (float retrigger : {0.0f, 1.0f}) {
        Player player;
        BasslineMKII* b = load(player);
        ASSERT_NE(b, nullptr);
        b->setParameter(BasslineMKII::kRetriggerEnv, retrigger);
        const N4Event first = N4Event::noteOn(45, 100, 1.0f);
        const N4Event second = N4Event::noteOn(57, 100, 1.0f);
        b->midiEvent(&first);
        const float low = b->currentPitch();
        monotest::renderBlock(b, 4800);
        b->midiEvent(&second);
        if (retrigger > 0.5f) {
            EXPECT_FLOAT_EQ(b->currentPitch(), b->targetPitch());
            EXPECT_FLOAT_EQ(b->amplifier(), 1.0f);
        } else {
            EXPECT_FLOAT_EQ(b->currentPitch(), low);
            EXPECT_LT(b->amplifier(), 1.0f);
        }
    }
    // Sequencer notes are not taken.
    Player player;
    BasslineMKII* b = load(player);
    ASSERT_NE(b, nullptr);
    const auto note = monotest::sequencerNote(45, 100);
    EXPECT_FALSE(b->midiEvent(&note.event));
    EXPECT_EQ(b->heldCount(), 0);
}

TEST(BasslineMKII, DecayedNoteEndsThePhrase)
{
    Player player;
    BasslineMKII* b = load(player);
    ASSERT_NE(b, nullptr);
    b->setParameter(BasslineMKII::kAmpDecay, 0.0f); // fast decay, below audibility soon
    b->setParameter(BasslineMKII::kStartPhaseMode, 1.0f); // "180 Degr"
    const N4Event first = N4Event::noteOn(45, 100, 1.0f);
    b->midiEvent(&first);
    EXPECT_FLOAT_EQ(b->mainPhase(), 0.0f); // a phrase over silence starts at phase 0
    for (int i = 0; i < 40 && b->heldCount() > 0; ++i)
        monotest::renderBlock(b, 4800);
    EXPECT_EQ(b->heldCount(), 0); // the key is still down, but the phrase ended
    monotest::renderBlock(b, 4800);
    const N4Event second = N4Event::noteOn(57, 100, 1.0f);
    b->midiEvent(&second);
    EXPECT_FLOAT_EQ(b->currentPitch(), b->targetPitch()); // a new phrase: no glide
    EXPECT_FLOAT_EQ(b->mainPhase(), 0.0f);
    EXPECT_FLOAT_EQ(b->amplifier(), 1.0f);
}

TEST(BasslineMKII, PresetPathAndStateBlock)
{
    Player player;
    BasslineMKII* b = load(player);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->path(), "Default");
    EXPECT_STREQ(b->name(), "Default");
    std::int32_t size = 0;
    const auto* block = static_cast<const unsigned char*>(b->getData('chnk', &size));
    ASSERT_EQ(size, 260);
    std::int32_t magic = 0;
    std::memcpy(&magic, block, 4);
    EXPECT_EQ(magic, 1089);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 4), "Default");
    // Paths name the text after their last separator.
    struct PathCase { const char* path; const char* name; };
    const PathCase paths[] = {{"Factory/Bass/Rubber", "Rubber"}, {"User\\Mine\\Acid 2", "Acid 2"},
                              {"/Lead", "/Lead"}, {"Plain", "Plain"}};
    for (const PathCase& p : paths) {
        EXPECT_TRUE(b->setData(BasslineMKII::kPathCode, p.path, static_cast<std::int32_t>(std::strlen(p.path) + 1)));
        EXPECT_STREQ(b->path(), p.path);
        EXPECT_STREQ(b->name(), p.name) << p.path;
        const char* got = static_cast<const char*>(b->getData(BasslineMKII::kNameCode, &size));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(size, static_cast<std::int32_t>(std::strlen(p.name) + 1));
    }
    // A block round trip.
    unsigned char saved[260];
    b->setData(BasslineMKII::kPathCode, "Factory/Bass/Rubber", 20);
    std::memcpy(saved, b->getData('chna', &size), 260);
    b->setData(BasslineMKII::kPathCode, "x", 1); // too short: clears path and name
    EXPECT_STREQ(b->path(), "");
    EXPECT_STREQ(b->name(), "");
    EXPECT_EQ(b->getData(BasslineMKII::kPathCode, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(b->setData('chnk', saved, 260));
    EXPECT_STREQ(b->path(), "Factory/Bass/Rubber");
    EXPECT_STREQ(b->name(), "Rubber");
    // Hostile blocks change nothing and are still answered true.
    unsigned char wrongMagic[260];
    std::memcpy(wrongMagic, saved, 260);
    wrongMagic[0] ^= 1;
    std::memcpy(wrongMagic + 4, "Other", 6);
    unsigned char longer[300] = {};
    std::memcpy(longer, saved, 260);
    struct Hostile { const void* data; std::int32_t size; };
    const Hostile hostile[] = {{wrongMagic, 260}, {saved, 259}, {longer, 300}, {nullptr, 260}, {saved, -4}};
    for (const Hostile& h : hostile) {
        EXPECT_TRUE(b->setData('chnk', h.data, h.size));
        EXPECT_STREQ(b->path(), "Factory/Bass/Rubber");
    }
    // A block whose text fills all 256 bytes without a terminator keeps 256 characters;
    // the block written back holds at most 255.
    unsigned char full[260];
    std::memcpy(full, saved, 4);
    std::memset(full + 4, 'a', 256);
    EXPECT_TRUE(b->setData('chnk', full, 260));
    EXPECT_EQ(std::strlen(b->path()), 256u);
    block = static_cast<const unsigned char*>(b->getData('chnk', &size));
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(block + 4)), 255u);
    // Names longer than the name buffer are cut to 511 characters.
    const std::string longName(700, 'n');
    b->setData(BasslineMKII::kNameCode, longName.c_str(), static_cast<std::int32_t>(longName.size() + 1));
    EXPECT_EQ(std::strlen(b->name()), 511u);
    EXPECT_FALSE(b->setData('what', nullptr, 0));
}

TEST(BasslineMKII, AmpDecayTimesFromAudio)
{
    // Amp Decay x: the amplifier falls by exp(-e^(4.5 - 5.7 x) t) while the key is held.
    struct Case { float x; double perSecond; };
    const Case cases[] = {{0.5f, std::exp(4.5 - 2.85)}, {0.7f, std::exp(4.5 - 3.99)}, {1.0f, 0.0}};
    for (const Case& c : cases) {
        Player player;
        BasslineMKII* b = load(player);
        ASSERT_NE(b, nullptr);
        b->setParameter(BasslineMKII::kWave, 0.75f); // the square: no sines, no clipping
        b->setParameter(BasslineMKII::kEnvMod, 0.5f);
        b->setParameter(BasslineMKII::kCutoff, 0.7f);
        b->setParameter(BasslineMKII::kAmpDecay, c.x);
        const insttest::Stereo out = player.play({57}, 0.9, 1.0);
        const double early = insttest::rms(insttest::slice(out.left, player.rate(), 0.2, 0.3));
        const double late = insttest::rms(insttest::slice(out.left, player.rate(), 0.4, 0.5));
        ASSERT_GT(early, 1e-4) << c.x;
        EXPECT_NEAR(late / early, std::exp(-0.2 * c.perSecond), 0.02) << c.x;
    }
}

TEST(BasslineMKII, BoostAtItsTopStaysStableAtLowSampleRates)
{
    // The boost follows the pitch up to 240 times the note, at most 20 kHz: at 32 kHz that
    // lies above the Nyquist frequency, where a peak filter turns unstable.
    for (double rate : {32000.0, 44100.0, 96000.0}) {
        Player player(rate, 256);
        BasslineMKII* b = load(player);
        ASSERT_NE(b, nullptr);
        b->setParameter(BasslineMKII::kEQGain, 1.0f);
        b->setParameter(BasslineMKII::kEQFreq, 1.0f);
        b->setParameter(BasslineMKII::kCutoff, 1.0f);
        b->setParameter(BasslineMKII::kAmpDecay, 1.0f);
        const insttest::Stereo out = player.play({100}, 2.9, 3.0);
        EXPECT_EQ(player.nonFinite(), 0) << rate;
        // The note keeps sounding, and the boost does not grow into the clipper.
        const auto late = insttest::slice(out.left, rate, 2.5, 2.9);
        EXPECT_GT(insttest::rms(late), 1e-4) << rate;
        EXPECT_LT(insttest::peak(late), 2.0f * insttest::peak(insttest::slice(out.left, rate, 0.1, 0.2))) << rate;
    }
}

TEST(BasslineMKII, BlockLengthsDoNotChangeTheSound)
{
    // The voice renders in chunks whose stages run a chunk apart; how the frames are cut
    // into blocks must not show in the sound. (Level and drive ramp per block, so they
    // start on their targets here; smoothers that settle snap to their targets at block
    // starts, a change far below this tolerance.)
    struct Setting { int index; float x; };
    const Setting settings[][5] = {
        {{BasslineMKII::kWave, 0.5f}, {BasslineMKII::kFifth, 0.0f}, {BasslineMKII::kDrive, 0.0f},
         {BasslineMKII::kVeloToAmp, 0.0f}, {BasslineMKII::kEQGain, 0.0f}},
        {{BasslineMKII::kWave, 0.9f}, {BasslineMKII::kFifth, 0.7f}, {BasslineMKII::kDrive, 0.8f},
         {BasslineMKII::kVeloToAmp, 0.0f}, {BasslineMKII::kEQGain, 0.6f}},
        {{BasslineMKII::kWave, 0.2f}, {BasslineMKII::kSub, 1.0f}, {BasslineMKII::kDriveType, 1.0f},
         {BasslineMKII::kDrive, 0.5f}, {BasslineMKII::kVeloToAmp, 0.0f}},
    };
    const int cuts[] = {1, 37, 64, 65, 200, 511, 3};
    for (const auto& setting : settings) {
        std::vector<float> whole, pieces;
        for (int pass = 0; pass < 2; ++pass) {
            Player player;
            BasslineMKII* b = load(player);
            ASSERT_NE(b, nullptr);
            for (const Setting& s : setting)
                b->setParameter(s.index, s.x);
            b->setParameter(BasslineMKII::kAmpDecay, 1.0f);
            monotest::renderBlock(b, 64); // a silent block puts level and drive on their targets
            const N4Event on = N4Event::noteOn(40, 100, 1.0f);
            b->midiEvent(&on);
            std::vector<float>& out = pass == 0 ? whole : pieces;
            int k = 0;
            while (out.size() < 24000) {
                const int frames = pass == 0 ? 512 : cuts[k++ % 7];
                const monotest::Block block = monotest::renderBlock(b, frames);
                out.insert(out.end(), block.left.begin(), block.left.end());
            }
            out.resize(24000);
        }
        float peak = 0.0f, worst = 0.0f;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            peak = std::max(peak, std::fabs(whole[i]));
            worst = std::max(worst, std::fabs(whole[i] - pieces[i]));
        }
        ASSERT_GT(peak, 1e-3f);
        EXPECT_LT(worst, 1e-4f * peak) << setting[0].x;
    }
}
