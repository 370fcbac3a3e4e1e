// ElectricPianoModel: rows, derived values, pitch from rendered audio, the keyboard's
// lower end, polyphony changes, the pickup switch, release and the built-in tremolo.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/N4ParameterTypes.h"
#include "engine/modules/instruments/ElectricPianoModel.h"
#include "engine/modules/instruments/Randomizers.h"
#include "engine/modules/modulation/VintageTremolo.h"
#include "instrument_render.h"
#include "mono_bass_helpers.h"
#include "platform/crt_rand.h"
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using insttest::Player;
using P = ElectricPianoModel;

namespace {

ElectricPianoModel* load(Player& player)
{
    if (!player.load("ElectricPianoModel"))
        return nullptr;
    return player.part<ElectricPianoModel>();
}

// Only the tine through its pickups: no bell, no noise, no tremolo.
void plainTine(ElectricPianoModel* p)
{
    p->setParameter(P::kBellOn, 0.0f);
    p->setParameter(P::kNoiseOn, 0.0f);
    p->setParameter(P::kTremoloOn, 0.0f);
}

} // namespace

TEST(ElectricPianoModel, RowsAndTexts)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->getParameterCount(true), 33);
    struct Row { int index; const char* key; const char* name; float def; const char* text; };
    const Row rows[] = {
        {0, "PickupOn", "Pickup On", 1.0f, "On"},
        {1, "PickupType", "Pickup Type", 0.0f, "El-Static"},
        {2, "PickupHeight", "Pickup Height", 1.0f, "5.0"},
        {3, "PickupDistance", "Pickup Distance", 0.5f, "5.0"},
        {7, "Decay", "Decay", 0.5f, nullptr},
        {9, "Attack", "Attack", 0.5f, "0% Hard"},
        {10, "AttackMode", "Peak Length", 0.1f, nullptr},
        {11, "AttackVelo", "Velocity To Attack", 0.0f, "0"},
        {14, "BellMix", "Bell Mix", 0.0f, "-Inf"},
        {18, "BellTune", "Bell Tuning", 0.5f, "30"},
        {26, "NoiseAttack", "Noise Attack", 1.0f, "50"},
        {31, "TremoloMode", "Tremolo Mode", 1.0f, "Pan"},
        {32, "Polyphony", "Polyphony", 0.25f, "13"},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = p->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        if (r.index == P::kTremoloRate)
            continue;
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        if (r.text) {
            char text[64] = {};
            info->type->toString(text, r.def);
            EXPECT_STREQ(text, r.text) << r.key;
        }
    }
    EXPECT_EQ(p->getParameterInfo(P::kPolyphony)->flags, 3);
    EXPECT_EQ(p->getParameterInfo(P::kDecay)->flags, 0);
    EXPECT_STREQ(p->getParameterInfo(P::kAttackVelo)->description, "Velocity to attacke");
    struct Text { int index; float x; const char* expected; };
    const Text texts[] = {{1, 0.25f, "50% El-Sta."}, {1, 0.75f, "50% El-Mag."}, {1, 1.0f, "El-Magnetic"},
                          {9, 1.0f, "100% Soft"},    {9, 0.0f, "100% Hard"},     {9, 0.75f, "50% Soft"}};
    for (const Text& t : texts) {
        char text[64] = {};
        p->getParameterInfo(t.index)->type->toString(text, t.x);
        EXPECT_STREQ(text, t.expected) << t.index << " " << t.x;
    }
    // Row 30 is the tremolo's Rate row: note values while Tremolo Sync is on (the default).
    const zqParameterInfo* rate = p->getParameterInfo(P::kTremoloRate);
    EXPECT_STREQ(rate->key, "Rate");
    EXPECT_EQ(rowType(rate), &kSyncDivisions);
    p->setParameter(P::kTremoloSync, 0.0f);
    EXPECT_NE(rowType(p->getParameterInfo(P::kTremoloRate)), &kSyncDivisions);
    std::int32_t size = 0;
    const auto* cad = static_cast<const std::int32_t*>(p->getData('CADi', &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(cad[0], 2);
    EXPECT_EQ(cad[4], 5);
    EXPECT_EQ(p->getData('rand', &size), p->randomizer());
}

TEST(ElectricPianoModel, DerivedValuesDriveTheTremolo)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    const float sr = static_cast<float>(player.rate());
    EXPECT_NEAR(p->tailCoefficient(), std::exp(-400.0f / sr), 1e-7f);
    EXPECT_FLOAT_EQ(p->bendFactor(), 1.0f);
    struct Case { int index; float x; float (ElectricPianoModel::*get)() const; float expected; };
    const Case cases[] = {
        {P::kAttack, 0.25f, &P::attackValue, 0.75f},
        {P::kRelease, 0.5f, &P::releaseCoefficient, std::exp(-std::exp(3.0f) / sr)},
        {P::kBellDecay, 0.5f, &P::bellDecayFactor, std::exp(-0.75f * std::exp(3.0f) / sr)},
        {P::kNoiseDecay, 0.5f, &P::noiseDecayFactor, std::exp(-std::exp(2.5f) / sr)},
        {P::kAttackMode, 0.5f, &P::peakFactor, std::exp(-44.0f * std::exp(1.15f) / sr)},
    };
    for (const Case& c : cases) {
        p->setParameter(c.index, c.x);
        EXPECT_NEAR((p->*c.get)(), c.expected, 1e-7f) << c.index;
    }
    // Bell levels: g = BellMix^2 x BellOn; dry 2.5 g up to the centre of Dry/Pickup.
    struct Bell { float mix, pu, dry, pickup; };
    const Bell bells[] = {{1.0f, 0.0f, 2.5f, 0.0f}, {1.0f, 0.5f, 2.5f, 1.0f}, {1.0f, 1.0f, 0.0f, 1.0f},
                          {0.5f, 0.75f, 0.3125f, 0.25f}};
    p->setParameter(P::kBellOn, 1.0f);
    for (const Bell& b : bells) {
        p->setParameter(P::kBellMix, b.mix);
        p->setParameter(P::kBellPUMix, b.pu);
        EXPECT_NEAR(p->dryBellLevel(), b.dry, 1e-6f);
        EXPECT_NEAR(p->pickupBellLevel(), b.pickup, 1e-6f);
    }
    p->setParameter(P::kBellOn, 0.0f);
    EXPECT_EQ(p->dryBellLevel(), 0.0f);
    p->setParameter(P::kNoiseMix, 0.5f);
    EXPECT_NEAR(p->noiseLevel(), 0.75f, 1e-6f);
    p->setParameter(P::kNoiseOn, 0.0f);
    EXPECT_EQ(p->noiseLevel(), 0.0f);
    // The tremolo's Depth is Tremolo On x Tremolo Depth; Mode and Rate pass through.
    VintageTremolo* t = p->tremolo();
    p->setParameter(P::kTremoloDepth, 0.6f);
    EXPECT_FLOAT_EQ(t->getParameter(VintageTremolo::kDepth), 0.6f);
    p->setParameter(P::kTremoloOn, 0.0f);
    EXPECT_FLOAT_EQ(t->getParameter(VintageTremolo::kDepth), 0.0f);
    p->setParameter(P::kTremoloMode, 0.0f);
    EXPECT_EQ(t->panOffset(), 0.0f);
    p->setParameter(P::kTremoloRate, 0.3f);
    EXPECT_FLOAT_EQ(t->getParameter(VintageTremolo::kRate), 0.3f);
}

TEST(ElectricPianoModel, KeyNinetyThreeSoundsConcertA)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    plainTine(p);
    p->setParameter(P::kPickupType, 1.0f); // electromagnetic, off-centre: every harmonic
    struct Case { int key; double hz; };
    const Case cases[] = {{93, 440.0}, {81, 220.0}, {69, 110.0}, {100, 659.2551}};
    for (const Case& c : cases) {
        const insttest::Stereo out = player.play({c.key}, 0.9, 1.0, 100);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.85);
        ASSERT_GT(insttest::rms(seg), 1e-4) << c.key;
        const double f = insttest::lineAround(seg, player.rate(), c.hz);
        // Harmonics of the note and nothing between them or below.
        EXPECT_GT(f, 0.05 * insttest::lineAround(seg, player.rate(), 2.0 * c.hz)) << c.key;
        for (double other : {0.5, 0.75, 1.25, 1.5})
            EXPECT_GT(f, 10.0 * insttest::lineAround(seg, player.rate(), other * c.hz)) << c.key << " " << other;
        player.render(2.0);
    }
    EXPECT_EQ(player.nonFinite(), 0);
}

TEST(ElectricPianoModel, KeysBelowTwentyFourStartNoVoice)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    struct Case { int key; int voices; };
    const Case cases[] = {{0, 0}, {23, 0}, {24, 1}, {127, 1}};
    for (const Case& c : cases) {
        const N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(c.key), 100, 1.0f);
        EXPECT_TRUE(p->midiEvent(&on));
        EXPECT_EQ(p->ownVoiceCount(), c.voices) << c.key;
        p->freeAllVoices();
    }
    // A sequencer note with a negative length is not taken.
    const auto note = monotest::sequencerNote(60, 100, 0.5f, 1.0f, 1.0f, -1.0f);
    EXPECT_FALSE(p->midiEvent(&note.event));
    EXPECT_EQ(p->ownVoiceCount(), 0);
}

TEST(ElectricPianoModel, PolyphonyChangeDropsEveryNote)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    for (std::uint8_t key : {60, 64, 67, 72}) {
        const N4Event on = N4Event::noteOn(key, 100, 1.0f);
        p->midiEvent(&on);
    }
    monotest::renderBlock(p, 256);
    EXPECT_EQ(p->ownVoiceCount(), 4);
    p->setParameter(P::kPolyphony, 1.0f);
    EXPECT_EQ(p->maxVoices(), 48);
    EXPECT_EQ(p->ownVoiceCount(), 4); // dropped at the next block
    const monotest::Block block = monotest::renderBlock(p, 256);
    EXPECT_EQ(p->ownVoiceCount(), 0);
    EXPECT_EQ(*static_cast<const std::int32_t*>(p->getData('CADs', nullptr)), 0); // nothing played
    (void)block;
}

TEST(ElectricPianoModel, PickupSwitchLeavesBellAndNoise)
{
    struct Case { float pickup, bell, noise; bool sounds; };
    const Case cases[] = {{0.0f, 0.0f, 0.0f, false}, {1.0f, 0.0f, 0.0f, true}, {0.0f, 1.0f, 0.0f, true},
                          {0.0f, 0.0f, 1.0f, true}};
    for (const Case& c : cases) {
        Player player;
        ElectricPianoModel* p = load(player);
        ASSERT_NE(p, nullptr);
        plainTine(p);
        p->setParameter(P::kPickupOn, c.pickup);
        p->setParameter(P::kBellOn, c.bell);
        p->setParameter(P::kBellMix, 1.0f);
        p->setParameter(P::kNoiseOn, c.noise);
        p->setParameter(P::kNoiseMix, 1.0f);
        const insttest::Stereo out = player.play({72}, 0.3, 0.4);
        const double level = insttest::rms(insttest::slice(out.left, player.rate(), 0.0, 0.3));
        if (c.sounds)
            EXPECT_GT(level, 1e-4) << c.pickup << c.bell << c.noise;
        else
            EXPECT_LT(level, 1e-6) << c.pickup << c.bell << c.noise;
    }
}

TEST(ElectricPianoModel, ReleaseShortensTheNote)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    plainTine(p);
    const insttest::Stereo held = player.play({72}, 1.5, 1.5);
    player.render(5.0);
    EXPECT_EQ(p->ownVoiceCount(), 0);
    const insttest::Stereo released = player.play({72}, 0.2, 1.5);
    const double heldLate = insttest::rms(insttest::slice(held.left, player.rate(), 0.5, 0.7));
    const double releasedLate = insttest::rms(insttest::slice(released.left, player.rate(), 0.5, 0.7));
    EXPECT_GT(heldLate, 1e-3);
    EXPECT_LT(releasedLate, 0.01 * heldLate);
    // A pool release fades the last output pair by exp(-400/sr) per frame.
    const N4Event on = N4Event::noteOn(72, 100, 1.0f);
    p->midiEvent(&on);
    monotest::renderBlock(p, 512);
    ASSERT_EQ(p->ownVoiceCount(), 1);
    p->releaseVoice(p->ownVoices(), nullptr);
    monotest::Block tail = monotest::renderBlock(p, 2048);
    EXPECT_EQ(p->ownVoiceCount(), 0);
    EXPECT_GT(insttest::peak(tail.left), 0.0f);
    EXPECT_LT(std::fabs(tail.left[2047]), 1e-6f);
}

TEST(ElectricPianoModel, ReleaseShowsTheTimeItTakes)
{
    // The row once read "148 ms" at its default where the note falls 60 dB in 31 ms.
    for (float x : {0.1f, 0.3f, 0.5f}) {
        SCOPED_TRACE(x);
        Player player;
        ElectricPianoModel* p = load(player);
        ASSERT_NE(p, nullptr);
        plainTine(p);
        p->setParameter(P::kRelease, x);
        const insttest::Stereo out = player.play({84}, 0.5, 2.0, 100);
        const double shown = p->getParameterInfo(P::kRelease)->type->toPlain(x); // seconds, as shown
        EXPECT_NEAR(insttest::fallTime(out.left, player.rate(), 0.5), shown, shown * 0.15);
    }
}

namespace {

// The time a sound takes to fall 60 dB, from the slope of its level (both channels, in
// windows of a 50th of the time expected) between 20 and 50 dB below its loudest window
// after `from` (a straight-line fit).
double sixtyDecibelTime(const insttest::Stereo& x, double rate, double from, double expected)
{
    const auto window = static_cast<std::size_t>(std::max(0.002, expected / 50.0) * rate);
    std::vector<double> t, dB;
    for (auto a = static_cast<std::size_t>(from * rate); a + window <= x.size(); a += window) {
        double sum = 0.0;
        for (std::size_t i = a; i < a + window; ++i)
            sum += static_cast<double>(x.left[i]) * x.left[i] + static_cast<double>(x.right[i]) * x.right[i];
        t.push_back((static_cast<double>(a) + 0.5 * static_cast<double>(window)) / rate);
        dB.push_back(10.0 * std::log10(sum / static_cast<double>(window) + 1e-30));
    }
    if (dB.empty())
        return 0.0;
    const double top = *std::max_element(dB.begin(), dB.end());
    double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
    for (std::size_t i = 0; i < dB.size(); ++i) {
        if (dB[i] > top - 20.0 || dB[i] < top - 50.0)
            continue;
        n += 1.0;
        st += t[i];
        sd += dB[i];
        stt += t[i] * t[i];
        std_ += t[i] * dB[i];
    }
    const double slope = (n * std_ - st * sd) / (n * stt - st * st); // dB per second
    return n >= 3.0 && slope < 0.0 ? -60.0 / slope : 0.0;
}

double shownSeconds(ElectricPianoModel* p, int row, float x)
{
    return p->getParameterInfo(row)->type->toPlain(x);
}

} // namespace

TEST(ElectricPianoModel, DecayTextsShowTheTimeThatActs)
{
    // Decay 0.5 read "1.41 s" where middle C falls 60 dB in 2.43 s, Bell Decay 0.2 read
    // "234 ms" for 76 ms and Noise Decay 0.8 "1.52 s" for 2.54 s. The Decay row shows
    // middle C's time under the current Decay Keytrack (keytrack lengthens the lower
    // keys' decay; key 84 keeps the row's own time). The bell and the noise ride on the
    // tine, so their fall is the sum of both rates (the noise without its attack ramp);
    // their cases play key 84 with the keytrack off, where the tine's rate is the row's.
    using Rows = std::vector<std::pair<int, float>>;
    const Rows tine = {{P::kBellOn, 0.0f}, {P::kNoiseOn, 0.0f}};
    const Rows bell = {{P::kPickupOn, 0.0f}, {P::kBellMix, 1.0f}, {P::kNoiseOn, 0.0f}, {P::kDecay, 0.9f},
                       {P::kDecayKeytrack, 0.0f}};
    const Rows noise = {{P::kPickupOn, 0.0f}, {P::kBellOn, 0.0f}, {P::kNoiseMix, 1.0f}, {P::kNoiseAttack, 0.0f},
                        {P::kDecay, 0.9f}, {P::kDecayKeytrack, 0.0f}};
    Rows flatTine = tine, fullTine = tine;
    flatTine.push_back({P::kDecayKeytrack, 0.0f});
    fullTine.push_back({P::kDecayKeytrack, 1.0f});
    const struct Case {
        int row;
        float x;
        int key;
        const Rows& rows; // beside the row
    } cases[] = {
        {P::kDecay, 0.3f, 60, tine},        {P::kDecay, 0.5f, 60, tine},        {P::kDecay, 0.7f, 60, tine},
        {P::kDecay, 0.5f, 60, flatTine},    {P::kDecay, 0.4f, 60, fullTine},    {P::kBellDecay, 0.2f, 84, bell},
        {P::kBellDecay, 0.6f, 84, bell},    {P::kNoiseDecay, 0.35f, 84, noise}, {P::kNoiseDecay, 0.8f, 84, noise},
    };
    for (const Case& c : cases) {
        plat::resetRandForThisThread(); // the same noise tables every time
        Player player;
        ElectricPianoModel* p = load(player);
        ASSERT_NE(p, nullptr);
        p->setParameter(P::kTremoloOn, 0.0f);
        for (const auto& r : c.rows)
            p->setParameter(r.first, r.second);
        p->setParameter(c.row, c.x);
        SCOPED_TRACE(std::string(p->getParameterInfo(c.row)->displayName) + " at " + std::to_string(c.x) + ", key " +
                     std::to_string(c.key));
        double expected = shownSeconds(p, c.row, c.x);
        if (c.row != P::kDecay) // the tine's own fall adds its rate
            expected = 1.0 / (1.0 / expected + 1.0 / shownSeconds(p, P::kDecay, p->getParameter(P::kDecay)));
        const double seconds = 0.1 + 0.9 * expected;
        const insttest::Stereo out = player.play({c.key}, seconds, seconds, 100);
        EXPECT_NEAR(sixtyDecibelTime(out, player.rate(), 0.02, expected), expected, expected * 0.03);
    }
}

TEST(ElectricPianoModel, FullKeytrackOrNoDistanceStaysBelowTwentyFourDecibels)
{
    // The electrostatic curve peaks by 0.8 + 0.008/O; full pickup keytrack or no pickup
    // distance once took O so low on the low notes that one key reached +41 dBFS.
    struct Case { int row; float x; };
    const Case cases[] = {{P::kPickupKeytrack, 1.0f}, {P::kPickupDistance, 0.0f}, {P::kPickupKeytrack, 0.5f}};
    for (const Case& c : cases)
        for (int key : {24, 30, 36, 48}) {
            SCOPED_TRACE(std::to_string(c.row) + " at " + std::to_string(c.x) + ", key " + std::to_string(key));
            Player player(44100.0, 256);
            ElectricPianoModel* p = load(player);
            ASSERT_NE(p, nullptr);
            p->setParameter(c.row, c.x);
            const insttest::Stereo out = player.play({key}, 0.3, 0.4, 127);
            EXPECT_EQ(player.nonFinite(), 0);
            EXPECT_LE(std::max(insttest::peak(out.left), insttest::peak(out.right)), 15.85f);
            EXPECT_GT(insttest::peak(out.left), 0.01f);
        }
}

TEST(ElectricPianoModel, TremoloInPanModeMovesTheChannelsApart)
{
    Player player;
    ElectricPianoModel* p = load(player);
    ASSERT_NE(p, nullptr);
    p->setParameter(P::kBellOn, 0.0f);
    p->setParameter(P::kNoiseOn, 0.0f);
    p->setParameter(P::kDecay, 1.0f);
    p->setParameter(P::kTremoloSync, 0.0f);
    p->setParameter(P::kTremoloRate, 0.5f); // about 1.8 Hz
    p->setParameter(P::kTremoloDepth, 1.0f);
    const insttest::Stereo out = player.play({84}, 1.9, 2.0);
    // Window levels of both channels: in Pan mode one is loud while the other dips.
    int apart = 0, windows = 0;
    for (double t = 0.3; t < 1.8; t += 0.05) {
        const double l = insttest::rms(insttest::slice(out.left, player.rate(), t, t + 0.02));
        const double r = insttest::rms(insttest::slice(out.right, player.rate(), t, t + 0.02));
        ++windows;
        if (std::max(l, r) > 4.0 * std::min(l, r))
            ++apart;
    }
    EXPECT_GT(apart, windows / 3);
}

TEST(ElectricPianoModel, ExtremeNoiseSettingsStayFinite)
{
    // The highest keys with the noise frequency and its key tracking at their top: the
    // noise filter's coefficient would pass 1 and ring up without bound.
    struct Case { float freq, keytrack; int key; };
    const Case cases[] = {{1.0f, 1.0f, 127}, {1.0f, 1.0f, 110}, {0.0f, 0.0f, 127}, {1.0f, 0.0f, 30}};
    for (const Case& c : cases) {
        Player player;
        ElectricPianoModel* p = load(player);
        ASSERT_NE(p, nullptr);
        p->setParameter(P::kNoiseMix, 1.0f);
        p->setParameter(P::kNoiseFreq, c.freq);
        p->setParameter(P::kNoiseFreqKeytrack, c.keytrack);
        p->setParameter(P::kNoiseDecay, 1.0f);
        const insttest::Stereo out = player.play({c.key, c.key - 1, c.key - 2, c.key - 3, c.key - 4, c.key - 5}, 0.4, 0.5);
        EXPECT_EQ(player.nonFinite(), 0) << c.key;
        EXPECT_LT(insttest::peak(out.left), 20.0f) << c.key;
        EXPECT_GT(insttest::rms(out.left), 1e-4) << c.key;
    }
}
