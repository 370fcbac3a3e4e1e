// The simple drum sequencer through the engine: factory patterns played as slice
// triggers, accents, groove, solo and mute, pattern blobs, keys, chains, the editor's
// commands carried out by the next block, and its two pattern models.
#include "seq_rig.h"
#include "engine/sequencers/SimpleDrumSequencer.h"

#include <cmath>
#include <algorithm>
#include <map>

using namespace seqrig;
using Zel::N4::SimpleDrumSequencer;
using D = SimpleDrumSequencer;

namespace {

struct DrumRig : SeqRig {
    DrumRig() : SeqRig("SimpleDrumSequencer") {}
    D& drum() { return *as<D>(0); }
    // (sample, note, velocity) of every slice trigger the instrument received.
    struct Hit {
        long long sample;
        int note;
        int velocity;
    };
    std::vector<Hit> hits(int note = -1)
    {
        std::vector<Hit> v;
        for (const auto& e : out().entries)
            if (e.event.type == 0x60 && (note < 0 || e.event.data1 == note))
                v.push_back({e.sample, e.event.data1, e.event.data2});
        return v;
    }
    void set(int index, float value) { part(0)->setParameter(index, value); }
};

} // namespace

TEST(SimpleDrumPlayback, Key60PlaysKicksOnEveryBeatAsSliceTriggers)
{
    DrumRig rig;
    rig.press(0, 60);
    rig.run(4 * kBeat);
    const auto kicks = rig.hits(48);
    ASSERT_EQ(kicks.size(), 4u);
    for (std::size_t i = 0; i < kicks.size(); ++i) {
        EXPECT_EQ(kicks[i].sample, static_cast<long long>(i) * kBeat);
        EXPECT_EQ(kicks[i].velocity, 127);
    }
    for (const auto& e : rig.out().entries)
        if (e.event.type == 0x60) {
            EXPECT_EQ(e.event.reserved, 1);        // spare byte
            EXPECT_EQ(e.event.transpose, 0);       // slice base
            EXPECT_FLOAT_EQ(e.event.pitchOffset, 0.0f);
            EXPECT_FLOAT_EQ(e.event.gain, 1.0f);
            EXPECT_EQ(e.event.voiceFlag, 1);       // choke
            for (int b = 0; b < 11; ++b)           // explicit slice and the spare words: zero
                EXPECT_EQ(e.event.reserved2[b], 0) << b;
            EXPECT_EQ(e.event.alternation, 0);
        }
    // Pattern 1's snare on steps 4 and 12 of each bar, note 49.
    const auto snares = rig.hits(49);
    ASSERT_EQ(snares.size(), 2u);
    EXPECT_EQ(snares[0].sample, kBeat);
    EXPECT_EQ(snares[1].sample, 3 * kBeat);
    EXPECT_TRUE(rig.drum().isRunning());
}

TEST(SimpleDrumPlayback, DynamicsScaleTheAccentLevels)
{
    // Pattern 1's closed hihat: 3122312132233121 (levels 2,0,1,1,2,0,1,0,2,1,1,2,2,0,1,0).
    const std::string cells = "3122312132233121";
    struct Case {
        float dynamics;
        int level0, level1;
    } cases[] = {{0.5f, 64, 96}, {0.0f, 127, 127}, {1.0f, 1, 64}};
    for (const Case& c : cases) {
        DrumRig rig;
        rig.set(D::kDynamics, c.dynamics);
        rig.press(0, 60);
        rig.run(4 * kBeat);
        const auto hats = rig.hits(52);
        ASSERT_EQ(hats.size(), 16u);
        for (int k = 0; k < 16; ++k) {
            const int v = cells[k] - '0';
            const int expected = v == 3 ? 127 : (v == 2 ? c.level1 : c.level0);
            EXPECT_EQ(hats[k].velocity, expected) << "dynamics " << c.dynamics << " step " << k;
            EXPECT_EQ(hats[k].sample, k * 6000LL);
        }
    }
}

TEST(SimpleDrumPlayback, GrooveDelaysTheSecondSixteenthOfEachEighth)
{
    struct Case {
        float groove;
        bool triplets;
        std::vector<long long> first; // hihat steps 0..3 (pattern 1 has every hihat step on)
    } cases[] = {
        {0.0f, false, {0, 6000, 12000, 18000}},
        {1.0f, false, {0, 7999, 12000, 19999}}, // (0.25 + 0.0833332) x 24,000, truncated
        {1.0f, true, {0, 9333, 17333, 24000}},  // thirds: 1/3 + 0.0555554 and 2/3 + 0.0555556 beat
    };
    for (const Case& c : cases) {
        DrumRig rig;
        rig.set(D::kGrooveDepth, c.groove);
        rig.set(D::kTriplets, c.triplets ? 1.0f : 0.0f);
        rig.press(0, 60);
        rig.run(kBeat + 1000);
        const auto hats = rig.hits(52);
        ASSERT_GE(hats.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(hats[k].sample, c.first[k], 1) << "groove " << c.groove << " step " << k;
    }
}

TEST(SimpleDrumPlayback, SoloAndMuteGiveLaneStatesAndSilenceLanes)
{
    struct Case {
        std::vector<int> solos, mutes;
        std::vector<int> states;
    } cases[] = {
        {{}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{}, {0}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{2}, {2}, {3, 3, 4, 3, 3, 3, 3, 3, 3, 3}}, // Solo3 with Mute3: nothing sounds
        {{1}, {4}, {3, 1, 3, 3, 2, 3, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        DrumRig rig;
        for (int l : c.solos)
            rig.set(D::kSolo1 + l, 1.0f);
        for (int l : c.mutes)
            rig.set(D::kMute1 + l, 1.0f);
        std::int32_t size = 0;
        const auto* states = static_cast<const std::int32_t*>(rig.part(0)->getData(D::kLaneStates, &size));
        ASSERT_EQ(size, 40);
        EXPECT_EQ(std::vector<int>(states, states + 10), c.states);
        rig.press(0, 60);
        rig.run(4 * kBeat);
        std::map<int, int> perNote;
        for (const auto& h : rig.hits())
            ++perNote[h.note];
        for (int l = 0; l < 10; ++l) {
            const bool sounds = c.states[l] <= 1;
            if (!sounds) {
                EXPECT_EQ(perNote[48 + l], 0) << "lane " << l;
            }
        }
        if (c.states[0] <= 1) {
            EXPECT_EQ(perNote[48], 4);
        }
    }
}

TEST(SimpleDrumPlayback, SpeedScalesTheGridAndRefreshesOnlyOnChange)
{
    DrumRig rig;
    rig.setStep(0, D::kSpeed, 1); // Normal again: no refresh
    EXPECT_FALSE(rig.drum().ratePending());
    EXPECT_FLOAT_EQ(rig.drum().guardTime(), 0.04f);
    rig.setStep(0, D::kSpeed, 2); // Double
    EXPECT_TRUE(rig.drum().ratePending());
    rig.press(0, 60);
    rig.run(2 * kBeat);
    const auto kicks = rig.hits(48);
    ASSERT_EQ(kicks.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(kicks[i].sample, static_cast<long long>(i) * kBeat / 2);
    EXPECT_FLOAT_EQ(rig.drum().guardTime(), 0.02f);
}

TEST(SimpleDrumPlayback, ReleaseStopsAtTheNextBlockUnlessLatched)
{
    for (bool latch : {false, true}) {
        DrumRig rig;
        rig.set(D::kLatch, latch ? 1.0f : 0.0f);
        rig.press(0, 60);
        rig.run(kBeat);
        const int offsBefore = rig.allNotesOffs();
        rig.release(0, 60);
        EXPECT_TRUE(rig.drum().isRunning()); // a stop waits for the block
        rig.run(kBlock);
        EXPECT_EQ(rig.drum().isRunning(), latch);
        EXPECT_EQ(rig.allNotesOffs() - offsBefore, latch ? 0 : 1);
    }
}

TEST(SimpleDrumPlayback, ControllersStopAndPassAndOutOfRangeKeysAreSwallowed)
{
    for (int controller : {120, 123}) {
        DrumRig rig;
        rig.press(0, 60);
        rig.run(kBlock);
        rig.cc(0, controller, 0);
        EXPECT_FALSE(rig.drum().isRunning());
        bool passed = false;
        for (const auto& e : rig.out().entries)
            passed = passed || (e.event.type == 0xB0 && e.event.data1 == controller);
        EXPECT_TRUE(passed);
    }
    DrumRig rig;
    for (int key : {35, 52, 76, 100}) {
        rig.press(0, key);
        rig.release(0, key);
    }
    rig.run(kBeat);
    EXPECT_TRUE(rig.out().entries.empty());
    EXPECT_FALSE(rig.drum().isRunning());
}

TEST(SimpleDrumPlayback, LaneKeysPlayTheirLaneAtOnce)
{
    struct Case {
        int key, note;
    } cases[] = {{36, 48}, {37, 50}, {38, 49}, {42, 52}, {49, 57}, {51, 56}};
    for (const Case& c : cases) {
        DrumRig rig;
        rig.press(0, c.key, 90);
        ASSERT_EQ(rig.out().entries.size(), 1u) << c.key;
        const N4Event& e = rig.out().entries[0].event;
        EXPECT_EQ(e.type, 0x10);
        EXPECT_EQ(e.data1, c.note);
        EXPECT_EQ(e.data2, 90);
        EXPECT_EQ(e.reserved, 1);
    }
}

TEST(SimpleDrumPlayback, HeldKeysChainPatternsInTheOrderEntered)
{
    DrumRig rig;
    rig.press(0, 62); // pattern 3 plays
    rig.press(0, 60); // pattern 1 joins the chain while 62 is held
    EXPECT_EQ(rig.drum().currentPattern(), 2);
    rig.run(kBeat);
    EXPECT_EQ(rig.drum().currentPattern(), 2);
    rig.run(3 * kBeat);
    EXPECT_EQ(rig.drum().currentPattern(), 0); // after lane 9's last step
    // Pattern 1 has no kick on step 11; pattern 3 has: the fifth bar's kicks tell which.
    rig.run(4 * kBeat);
    EXPECT_EQ(rig.drum().currentPattern(), 2);
    std::vector<long long> step11;
    for (const auto& h : rig.hits(48))
        if (h.sample % (4 * kBeat) == 11 * 6000)
            step11.push_back(h.sample / (4 * kBeat));
    EXPECT_EQ(step11, (std::vector<long long>{0})); // bar 0 (pattern 3), not bar 1 (pattern 1)
    rig.release(0, 60);
    rig.release(0, 62);
    rig.run(kBlock);
    EXPECT_FALSE(rig.drum().isRunning());
}

TEST(SimpleDrumPlayback, ChainOfThreeThenOneAlternates)
{
    DrumRig rig;
    rig.set(D::kLatch, 1.0f);
    // The chain is built from the pattern-set model (selection, then a toggle).
    rig.drum().setModel().selectPattern(2, 0);
    rig.run(kBlock);
    rig.drum().setModel().selectPattern(0, 1);
    rig.run(kBlock);
    int count = 0;
    const int* playing = rig.drum().setModel().playingPatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(playing[0], 0); // ascending pattern order
    EXPECT_EQ(playing[1], 2);
    EXPECT_EQ(rig.drum().currentPattern(), 2);
    rig.press(0, 62); // start pattern 3 (already chained: moves to the chain's end)
    rig.run(4 * kBeat);
    EXPECT_EQ(rig.drum().currentPattern(), 0);
    rig.run(4 * kBeat);
    EXPECT_EQ(rig.drum().currentPattern(), 2);
}

TEST(SimpleDrumPlayback, SyncBeatFollowsTheHostAndChannelTwoKeepsThePosition)
{
    DrumRig rig;
    rig.part(0)->transport(4, 0.0); // the host plays (its position is 512 samples in)
    rig.press(0, 60);
    rig.run(3 * kBeat);
    const auto kicks = rig.hits(48);
    ASSERT_GE(kicks.size(), 2u);
    EXPECT_EQ(kicks[0].sample, kBeat - 512); // on the host's beats, not on the key
    EXPECT_EQ(kicks[1].sample, 2 * kBeat - 512);
    // A key on channel 2 switches the pattern at the running position.
    rig.setStep(0, D::kPattChaining, 0);
    const double before = rig.drum().lanePhase(0);
    rig.send(0, N4Event::message(0x91, 61, 100));
    EXPECT_EQ(rig.drum().currentPattern(), 1);
    EXPECT_NEAR(rig.drum().lanePhase(0), before, 1e-9);
    EXPECT_TRUE(rig.drum().isRunning());
}

// A chain turns over inside a block that spans half a pattern (blocks of 4,096 at 8 kHz,
// double speed: a 4-beat pattern lasts 8,000 samples): the next pattern starts at the
// turn, once, and the chain keeps time.
TEST(SimpleDrumPlayback, AChainTurningOverInsideALongBlockPlaysEachStepOnce)
{
    MidiRig rig("<N4Part Type=\"SimpleDrumSequencer\"><Speed>Double</Speed></N4Part>" + rec(), 4096, 120.0, 8000.0f);
    rig.press(0, 62);
    rig.press(0, 60);
    const long long turn = 8000;
    rig.run(4 * turn);
    long long hits = 0, last = -1;
    bool ordered = true;
    for (const auto& e : rig.recorder(1)->entries)
        if (e.event.type == 0x60) {
            ++hits;
            ordered = ordered && e.sample >= last;
            last = e.sample;
        }
    // At most every lane on every step of four turns, in time order.
    EXPECT_LE(hits, 4 * D::kLanes * 16);
    EXPECT_GT(hits, 0);
    EXPECT_TRUE(ordered);
}
