// The chord processor through a patch: chord recognition and names, correction and
// creation inside a scale, voicing, the pattern clock, command keys, strums, held-note
// handling, chord spreads, data rows and the defaults after the first prepare.
#include "chord_rig.h"

#include <cmath>
#include <cstring>

using namespace seqrig;
using Zel::N4::ChordVocabulary;
using Zel::N4::N4Event;
using CP = ChordProcessor;

namespace {

// A fresh rig in Manual mode with humanize off, the song at its start.
struct ManualRig : ChordRig {
    ManualRig()
    {
        plain(0);
        info.position = 0.0;
    }
};

// The counterpart of ManualRig in which a held chord drives the pattern. With the song at 0, a
// pattern event at beat b falls on frame b x 24000, and the clock tests rely on that.
struct ArpRig : ChordRig {
    ArpRig()
    {
        plain(1);
        info.position = 0.0;
    }
};

const std::vector<int> kCMajor = {48, 52, 55};

// Note-offs after sample `from` (a chord replaced before it sounds sends note-offs at 0).
std::vector<std::pair<long long, int>> offsAfter(ChordRig& rig, long long from)
{
    std::vector<std::pair<long long, int>> v;
    for (const auto& e : rig.offs())
        if (e.first > from)
            v.push_back(e);
    return v;
}

// Drops the times and keeps the order of the events, so that a chord or an arpeggio can be
// compared as one list of notes.
std::vector<int> keysOf(const std::vector<std::pair<long long, int>>& v)
{
    std::vector<int> k;
    for (const auto& e : v)
        k.push_back(e.second);
    return k;
}

} // namespace

// Every type on every root, played in root position, is named root + suffix.
TEST(ChordProcessorNames, EveryTypeOnEveryRootInRootPosition)
{
    // One rig serves all 312 chords, so the keys of each chord are released before the next is
    // pressed. A key left held would change the following name.
    ManualRig rig;
    for (int type = 0; type < 26; ++type)
        for (int root = 0; root < 12; ++root) {
            std::vector<int> keys;
            for (int i = 0; i < ChordVocabulary::toneCount(type); ++i)
                keys.push_back(48 + root + ChordVocabulary::tone(type, i));
            rig.pressAll(keys);
            EXPECT_EQ(rig.name(CP::kChordNameCode),
                      std::string(ChordVocabulary::rootName(root)) + ChordVocabulary::suffix(type))
                << "type " << type << " root " << root;
            rig.releaseAll(keys);
        }
}

TEST(ChordProcessorNames, DetectionCases)
{
    // The lowest key decides between chords that share their notes: A C E G is Amin7 from A but C6
    // from C. Doubled notes and inversions keep the plain name, and two keys are enough for one,
    // as 48 and 52 give C.
    struct Case {
        std::vector<int> keys;
        const char* name;
    } cases[] = {
        {{48, 52, 55}, "C"},        {{48, 52, 55, 60}, "C"},   {{52, 55, 60}, "C"},
        {{50, 52}, "E7"},           {{49, 51}, "D#min"},       {{60, 61, 62}, "Dmin7"},
        {{60, 63, 66, 69}, "Cdim7"}, {{57, 60, 64, 67}, "Amin7"}, {{60, 64, 67, 69}, "C6"},
        {{48, 50, 55}, "Csus2"},    {{48, 52}, "C"},           {{60, 62, 64}, "C"},
    };
    for (const Case& c : cases) {
        ManualRig rig;
        rig.pressAll(c.keys);
        EXPECT_EQ(rig.name(CP::kChordNameCode), c.name);
    }
}

TEST(ChordProcessorNames, KeysBelowTheChordRangeLeaveTheChord)
{
    ManualRig rig;
    rig.pressAll({50, 54, 57}); // D major
    rig.releaseAll({50, 54, 57});
    rig.pressAll({40, 44}); // pattern keys: no chord of their own
    // The name is still that of the last real chord. Keys 40 and 44 lie in the range that controls
    // patterns, so they neither rename nor clear it.
    EXPECT_EQ(rig.name(CP::kChordNameCode), "D");
}

TEST(ChordProcessorScale, DetectCorrectMovesChordsIntoTheScale)
{
    // The root is left at its default C, so scale 0 is C major. E major has a G#, which is outside
    // it, and the nearest fitting chord lowers that note to G: Emin.
    struct Case {
        std::vector<int> keys;
        const char* name;
    } cases[] = {
        {{49, 53, 56}, "Dsus4"},     // C# major: shifted up to D, cost 41
        {{48, 52, 55, 58}, "C6"},    // C7: tied with maj7, the lower type wins
        {{52, 56, 59}, "Emin"},      // E major
        {{48, 52, 55}, "C"},         // inside the scale: kept
    };
    for (const Case& c : cases) {
        ManualRig rig;
        rig.setStep(0, CP::kChordMode, 2);
        rig.setStep(0, CP::kScale, 0);
        rig.pressAll(c.keys);
        EXPECT_EQ(rig.name(CP::kChordNameCode), c.name);
    }
    // The cost quoted for the C# major case above, checked directly so that a change in the
    // weighting shows up here and not just as another chord name.
    EXPECT_EQ(CP::correctionCost(1, 15, 1, 0, 0), 41);
}

TEST(ChordProcessorScale, CreateBuildsTheChordOfTheScaleDegree)
{
    // A single key is enough: the chord is stacked from the notes of the scale above it. On G with
    // a seventh, C major supplies B and F, hence G7, and C minor supplies A# and F, hence Gmin7.
    // With both additions at 0 the result is a plain triad.
    struct Case {
        int scale, add76, add9, key;
        const char* name;
    } cases[] = {
        {0, 1, 0, 55, "G7"},    {1, 1, 0, 55, "Gmin7"}, {0, 0, 0, 48, "C"},   {0, 3, 3, 48, "Cmaj9"},
        {0, 0, 0, 50, "Dmin"},  {0, 2, 0, 59, "Bdim7"}, {1, 0, 2, 51, "D#(add9)"},
    };
    for (const Case& c : cases) {
        ManualRig rig;
        rig.setStep(0, CP::kChordMode, 1);
        rig.setStep(0, CP::kScale, c.scale);
        rig.setStep(0, CP::kAdd76, c.add76);
        rig.setStep(0, CP::kAdd9, c.add9);
        rig.pressAll({c.key});
        EXPECT_EQ(rig.name(CP::kChordNameCode), c.name) << c.key;
    }
    // This rig has no scale set, so it shows the default. The parameter is normalized, and with
    // two scales 1.0 is the second one.
    ChordRig fresh;
    EXPECT_EQ(fresh.part(0)->getParameter(CP::kScale), 1.0f); // Minor unless set
}

TEST(ChordProcessorVoicing, ManualPlaysTheWideLayoutWhileKeysAreHeld)
{
    ManualRig rig;
    rig.pressAll(kCMajor, 100);
    rig.run(1024);
    // These are the seven slots of the Wide layout for C major. Manual mode plays them as they
    // are, without the 24 semitones that the pattern tests add on top.
    EXPECT_EQ(keysOf(rig.ons()), (std::vector<int>{36, 43, 52, 60, 67, 76, 84}));
    for (const auto& e : rig.out().entries)
        if (e.event.isNoteOn())
            EXPECT_EQ(e.event.data2, 100);
    // The note-ons, and any note-offs from chords replaced while the keys came in, are cleared so
    // that the count below covers the release alone.
    rig.out().entries.clear();
    rig.releaseAll(kCMajor);
    rig.run(512);
    EXPECT_EQ(rig.offs().size(), 7u);
}

TEST(ChordProcessorVoicing, LayoutsAndTranspositionOfTheFirstChord)
{
    // Each case starts with a new rig because a later chord is voiced relative to a reference
    // taken from an earlier one. Only the first chord shows the layout at its own position.
    struct Case {
        int layout;
        std::vector<int> keys;
        std::vector<int> notes;
    } cases[] = {
        {1, {50, 54, 57}, {38, 45, 54, 57, 62, 66}},     // Piano, D major (its empty slot left out)
        {5, {48, 51, 55}, {36, 55, 63}},                 // 3-Note, C minor
        {7, {55, 59, 62}, {43, 55, 67}},                 // Octaves, G major
        {4, {48, 52, 55, 58}, {43, 46, 48, 52}},         // Brass, C7
    };
    for (const Case& c : cases) {
        ManualRig rig;
        rig.setStep(0, CP::kChordLayout, c.layout);
        rig.pressAll(c.keys);
        rig.run(512);
        EXPECT_EQ(keysOf(rig.ons()), c.notes) << "layout " << c.layout;
    }
}

TEST(ChordProcessorVoicing, LaterChordsFollowTheReferenceAndTheBassLimit)
{
    ManualRig rig;
    rig.pressAll(kCMajor);
    rig.run(6144); // the reference is taken 5000 frames after the chord
    rig.releaseAll(kCMajor);
    rig.run(512);
    rig.out().entries.clear();
    rig.pressAll({55, 59, 62}); // G major near the C major reference
    rig.run(512);
    const auto notes = keysOf(rig.ons());
    // front() on an empty vector is undefined, so the test stops here if nothing sounded.
    // Together, the three checks below leave G at 31 or at 43 as the bass.
    ASSERT_FALSE(notes.empty());
    EXPECT_GE(notes.front(), rig.cp().bassLimit()); // the bass stays at or above F1
    EXPECT_EQ(notes.front() % 12, 7);
    EXPECT_LT(notes.front(), 36 + 12); // an octave down where the voicing stays closer
}

// ---------------------------------------------------------------- the pattern clock

TEST(ChordProcessorClock, PatternNotesFollowTheSpeedFactor)
{
    // Step 2 is the normal speed, where beat 1 is frame 24000. Step 3 stretches the pattern to
    // twice its length and step 1 halves it, and the note-off scales along with the note-on: beat
    // 1.5 becomes 72000 or 18000.
    struct Case {
        int speed;
        long long on, off;
    } cases[] = {{2, 24000, 36000}, {3, 48000, 72000}, {1, 12000, 18000}};
    for (const Case& c : cases) {
        ArpRig rig;
        rig.setStep(0, CP::kSpeed, c.speed);
        rig.fill(0, {{1.0f, 1.5f, 8}});
        rig.pressAll(kCMajor);
        // The run goes past the expected note-off, since both ends of the note are compared to the
        // exact frame.
        rig.run(c.off + 1024);
        const auto on = rig.ons();
        ASSERT_FALSE(on.empty()) << c.speed;
        EXPECT_EQ(on[0], std::make_pair(c.on, 60)) << c.speed; // N0 = 36, plus "0 Oct." = 24
        ASSERT_FALSE(offsAfter(rig, 0).empty());
        EXPECT_EQ(offsAfter(rig, 0)[0], std::make_pair(c.off, 60));
    }
}

TEST(ChordProcessorClock, LoopRepeatsAndReleaseStops)
{
    ArpRig rig;
    rig.fill(0, {{0.0f, 0.5f, 8}}, 2.0f);
    rig.pressAll(kCMajor);
    // Three beats reach the second pass of the two-beat loop, which starts at frame 48000, but not
    // the third at 96000.
    rig.run(3 * kBeat + 100);
    std::vector<long long> starts;
    for (const auto& e : rig.ons())
        starts.push_back(e.first);
    EXPECT_EQ(starts, (std::vector<long long>{0, 2 * kBeat}));
    EXPECT_TRUE(rig.cp().isRunning());
    rig.releaseAll(kCMajor);
    rig.run(1024); // the release timer stops playback 100 frames later
    EXPECT_FALSE(rig.cp().isRunning());
    EXPECT_GE(rig.allNotesOffs(), 1);
}

TEST(ChordProcessorClock, LatchKeepsPlayingUntilItIsTurnedOff)
{
    ArpRig rig;
    rig.setStep(0, CP::kLatch, 1);
    rig.fill(0, {{0.0f, 0.5f, 8}}, 2.0f);
    rig.pressAll(kCMajor);
    rig.run(1024);
    rig.releaseAll(kCMajor);
    // 4096 frames are far more than the 100 after which a release would have stopped playback, so
    // the latch must be what keeps it running. Once the latch is off, no key is held any more and
    // the next block stops the pattern.
    rig.run(4096);
    EXPECT_TRUE(rig.cp().isRunning());
    rig.setStep(0, CP::kLatch, 0);
    rig.run(512);
    EXPECT_FALSE(rig.cp().isRunning());
}

TEST(ChordProcessorClock, SwingDelaysTheOffBeat)
{
    ArpRig rig;
    // This groove moves the second sixteenth of each pair to two thirds of the half beat. The note
    // at 0.25 would fall on frame 6000 and is played at 8000 of 12000, while the notes at 0 and
    // 0.5 open a pair and do not move.
    rig.setStep(0, CP::kGrooveMode, 2); // "1/16 Sw"
    rig.fill(0, {{0.0f, 0.1f, 8}, {0.25f, 0.35f, 10}, {0.5f, 0.6f, 12}}, 4.0f);
    rig.pressAll(kCMajor);
    rig.run(kBeat);
    std::vector<long long> starts;
    for (const auto& e : rig.ons())
        starts.push_back(e.first);
    // 0.25 + 0.0833 beats; 0 and 0.5 stay on the grid.
    EXPECT_EQ(starts, (std::vector<long long>{0, 8000, 12000}));
}

TEST(ChordProcessorClock, PatternKeysSwitchPatternsAndNames)
{
    ArpRig rig;
    rig.fill(0, {{0.0f, 0.5f, 8}}, 4.0f);
    rig.fill(1, {{0.5f, 1.0f, 8}}, 4.0f);
    // Pattern keys count up from 36, so key 37 selects index 1, while the shown names count from
    // 1. Notes sound without a chord being played because the processor starts out with C major.
    rig.pressAll({36});
    rig.run(512);
    EXPECT_EQ(rig.name(CP::kPatternNameCode), "Pattern 1");
    rig.pressAll({37});
    rig.run(512);
    EXPECT_EQ(rig.cp().currentPattern(), 1);
    EXPECT_EQ(rig.name(CP::kPatternNameCode), "Pattern 2");
    rig.run(kBeat);
    ASSERT_GE(rig.ons().size(), 2u);
    // The new pattern joins at the song's position. Counted from the switch at frame 512, its note
    // would come 512 frames later than this.
    EXPECT_EQ(rig.ons()[1].first, kBeat / 2); // pattern 2's note at beat 0.5
}

TEST(ChordProcessorClock, AMutedNoteStillMovesPlaybackOn)
{
    ArpRig rig;
    // The last field mutes the first note. Playback has to step over it, or the note at beat 1
    // would not be reached.
    rig.fill(0, {{0.0f, 0.2f, 8, 90, 0, 1}, {1.0f, 1.2f, 8}}, 4.0f);
    rig.pressAll(kCMajor);
    rig.run(2 * kBeat);
    ASSERT_EQ(rig.ons().size(), 1u);
    EXPECT_EQ(rig.ons()[0].first, kBeat);
}

// ---------------------------------------------------------------- commands

TEST(ChordProcessorCommands, ArpeggioStepsThroughTheChordNotes)
{
    ArpRig rig;
    rig.setStep(0, CP::kChordLayout, 4); // Brass: C7 gives four notes 43 46 48 52
    // Key 36 plays the first note of the arpeggio and key 40 moves one note on. The key 60 events
    // in between sound nothing. After 67, 70, 72 and 76, which are the four chord notes plus 24,
    // the fourth step wraps round to 67.
    std::vector<CNote> notes = {{0.0f, 0.1f, 36}, {0.125f, 0.2f, 60}};
    for (int k = 0; k < 4; ++k) {
        const float t = 0.25f + 0.25f * k;
        notes.push_back({t, t + 0.05f, 40});
        notes.push_back({t + 0.125f, t + 0.2f, 60});
    }
    rig.fill(0, notes, 4.0f);
    rig.pressAll({48, 52, 55, 58});
    rig.run(2 * kBeat);
    EXPECT_EQ(keysOf(rig.ons()), (std::vector<int>{67, 70, 72, 76, 67}));
    EXPECT_EQ(offsAfter(rig, 0).size(), 5u);
}

TEST(ChordProcessorCommands, StrumsSpaceTheirNotes)
{
    // Strum 1 runs upwards and strum 2 downwards over the seven Wide notes raised by 24. Key 5
    // strums upwards without the lowest note.
    struct Case {
        int key, strum;
        std::vector<int> notes;
    } cases[] = {
        {14, 1, {60, 67, 76, 84, 91, 100, 108}},
        {14, 2, {108, 100, 91, 84, 76, 67, 60}},
        {5, 1, {67, 76, 84, 91, 100, 108}},
    };
    for (const Case& c : cases) {
        ArpRig rig;
        rig.fill(0, {{1.0f, 1.5f, c.key, 90, c.strum}}, 4.0f);
        rig.pressAll(kCMajor);
        rig.run(kBeat + 2048);
        const auto on = rig.ons();
        ASSERT_EQ(on.size(), c.notes.size());
        EXPECT_EQ(keysOf(on), c.notes);
        // The notes are 96 frames apart, so the seventh starts 576 frames after the beat. The run
        // of 2048 frames covers that and ends before the note-off at beat 1.5.
        for (std::size_t j = 0; j < on.size(); ++j)
            EXPECT_EQ(on[j].first, kBeat + 96 * static_cast<long long>(j)) << j;
    }
}

TEST(ChordProcessorCommands, KeysPlayTheirNotesAndReleaseOnlyTheirOwn)
{
    // Keys from 84 up pick one slot of the chord: 84 is slot 0, 86 is slot 2 and 90 is slot 6. Key
    // 91 would be an eighth slot, which this seven-note chord does not have, so it stays silent.
    // Key 74 plays the whole chord and 75 leaves out the bass.
    struct Case {
        int key;
        std::vector<int> notes;
    } cases[] = {
        {8, {60}}, {84, {60}}, {86, {76}}, {90, {108}}, {91, {}}, {74, {60, 67, 76, 84, 91, 100, 108}},
        {75, {67, 76, 84, 91, 100, 108}}, {25, {}},
    };
    for (const Case& c : cases) {
        ArpRig rig;
        rig.fill(0, {{0.5f, 1.0f, c.key}}, 4.0f);
        rig.pressAll(kCMajor);
        rig.run(kBeat + 512);
        EXPECT_EQ(keysOf(rig.ons()), c.notes) << c.key;
        // As many note-offs as note-ons: the release of a silent key such as 91 must not send a
        // stray note-off.
        EXPECT_EQ(offsAfter(rig, 0).size(), c.notes.size()) << c.key;
    }
}

TEST(ChordProcessorCommands, VelocityFollowsChordAndEventVelocity)
{
    // The results fit chord velocity x event velocity / 90, limited to 127. An event at 90 passes
    // the chord's velocity on unchanged, one at 45 halves it, and 100 x 127 / 90 = 141 is cut to
    // 127.
    struct Case {
        int chordVelocity, eventVelocity, expected;
    } cases[] = {{100, 90, 100}, {100, 127, 127}, {90, 45, 45}, {60, 90, 60}};
    for (const Case& c : cases) {
        ArpRig rig;
        rig.fill(0, {{0.5f, 1.0f, 8, c.eventVelocity}}, 4.0f);
        rig.pressAll(kCMajor, c.chordVelocity);
        rig.run(kBeat);
        ASSERT_EQ(rig.ons().size(), 1u);
        EXPECT_EQ(rig.out().entries.back().event.data2 == 0 ? 0 : 1, 1);
        int v = -1;
        for (const auto& e : rig.out().entries)
            if (e.event.isNoteOn())
                v = e.event.data2;
        EXPECT_EQ(v, c.expected);
    }
}

// A new chord while the pattern holds notes: Kept leaves them, Choked ends them,
// Retuned bends them to the new chord's note of their slot.
TEST(ChordProcessorCommands, HeldNotesOnAChordChange)
{
    struct Case {
        int handling;
        int offs;     // note-offs sent at the change
        int tunes;    // tune events sent
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        ArpRig rig;
        // The latch holds the pattern while no key is down, so the notes at the change are still
        // those that key 74 started and not the result of a restart.
        rig.setStep(0, CP::kLatch, 1);
        rig.setStep(0, CP::kCorrectMode, c.handling);
        rig.fill(0, {{0.0f, 3.9f, 74}}, 4.0f);
        rig.pressAll(kCMajor);
        rig.run(1024);
        rig.releaseAll(kCMajor);
        // Clearing here limits the count to what the chord change itself sends.
        rig.out().entries.clear();
        // C and C6 agree in the other six slots, so a single note is affected. Choked sends one
        // note-off and not seven, and Retuned sends one tune event.
        rig.pressAll({48, 52, 55, 57}); // C6: slot 6 of the Wide layout, 84, becomes 81
        rig.run(512);
        int offs = 0, tunes = 0;
        for (const auto& e : rig.out().entries) {
            if (e.event.isNoteOff())
                ++offs;
            if (e.event.type == 0x20) {
                ++tunes;
                float semitones = 0.0f;
                // The tune event carries its shift as a float in the transpose field, and memcpy
                // reads those four bytes without a pointer cast. It addresses the note by the
                // number it was started with, 84 + 24 = 108, and bends it by 81 - 84 = -3
                // semitones.
                std::memcpy(&semitones, &e.event.transpose, 4);
                EXPECT_EQ(e.event.data1, 108);
                EXPECT_FLOAT_EQ(semitones, -3.0f);
            }
        }
        EXPECT_EQ(offs, c.offs) << c.handling;
        EXPECT_EQ(tunes, c.tunes) << c.handling;
    }
}

// Retuned towards a slot that the new chord leaves empty: the note ends instead of being
// bent towards note 0.
TEST(ChordProcessorFaults, RetunedNeverBendsTowardsAnEmptySlot)
{
    ArpRig rig;
    rig.setStep(0, CP::kLatch, 1);
    rig.setStep(0, CP::kCorrectMode, 2);
    rig.setStep(0, CP::kChordLayout, 1); // Piano: C7 fills slot 4 (58), C major leaves it empty
    rig.fill(0, {{0.0f, 3.9f, 74}}, 4.0f);
    rig.pressAll({48, 52, 55, 58});
    rig.run(1024);
    rig.releaseAll({48, 52, 55, 58});
    rig.out().entries.clear();
    rig.pressAll(kCMajor);
    rig.run(512);
    int tunes = 0;
    for (const auto& e : rig.out().entries)
        tunes += e.event.type == 0x20;
    EXPECT_EQ(tunes, 0);
    // The first run ended at frame 1024, so the note is released on the first frame of the next
    // block. It goes out as 82, the number it was started with.
    EXPECT_EQ(rig.offs(), (std::vector<std::pair<long long, int>>{{1024, 58 + 24}}));
}

// A note with gain that carries a transposition is released under the same shift.
TEST(ChordProcessorFaults, TransposedKeysAreReleased)
{
    ManualRig rig;
    // The keys are pressed with gain 1 and a shift of 12, while release() below is given the bare
    // key. The processor has to find the shifted key again by itself.
    for (int k : kCMajor)
        rig.press(0, k, 90, 1.0f, 12);
    rig.run(512);
    EXPECT_EQ(rig.name(CP::kChordNameCode), "C");
    rig.out().entries.clear();
    for (int k : kCMajor)
        rig.release(0, k);
    rig.run(512);
    EXPECT_EQ(rig.offs().size(), 7u); // the chord ends: no key is left held
    rig.out().entries.clear();
    // A key still held from the first chord would be counted together with these three and give
    // another name.
    rig.pressAll({50, 53, 57}); // D minor alone
    EXPECT_EQ(rig.name(CP::kChordNameCode), "Dmin");
}

// ---------------------------------------------------------------- spreads

TEST(ChordProcessorSpread, ChordDelaysFromTheLastThreeGestures)
{
    ManualRig rig;
    // Presses all but the last key at once and the last one `spread` frames later, so that the
    // chord has exactly this spread. The long run at the end separates one gesture from the next.
    auto gesture = [&rig](int spread, int keys) {
        std::vector<int> played;
        for (int k = 0; k < keys; ++k) {
            if (k == keys - 1 && spread > 0)
                rig.run(spread);
            rig.pressAll({48 + 4 * k});
            played.push_back(48 + 4 * k);
        }
        rig.run(512);
        rig.releaseAll(played);
        rig.run(6144);
    };
    gesture(600, 3);
    // If this gesture counted, the last three spreads would be 300, 900 and 1200, and their mean
    // would be 800 instead of 900. The 1500 of the last gesture enters as 1200, the upper limit.
    gesture(300, 2); // two keys record nothing
    gesture(900, 3);
    gesture(1500, 3);
    rig.pressAll({60}); // the fourth gesture begins: the third is recorded
    EXPECT_EQ(rig.cp().chordDelayRunning(), 1600); // max 1200 x 4 / 3
    EXPECT_EQ(rig.cp().chordDelayStopped(), 900);  // (600 + 900 + 1200) / 3
    // The gesture that has just begun consists of one key, so its own spread is still zero.
    EXPECT_EQ(rig.name(CP::kSpreadCode), "0 ms");
}

// ---------------------------------------------------------------- parameters and data

TEST(ChordProcessorData, DefaultsAfterThePrepare)
{
    ChordRig rig;
    EXPECT_EQ(rig.cp().speedFactor(), 1.0);
    EXPECT_EQ(rig.cp().transposition(), 24);
    EXPECT_EQ(rig.cp().bassLimit(), 29);
    EXPECT_EQ(rig.cp().getPublishedCount(), 20);
    EXPECT_EQ(rig.cp().getParameterCount(true), 39);
    // The velocity depth is the depth parameter times its square root, here with the default of
    // 0.3.
    EXPECT_FLOAT_EQ(rig.cp().velocityHumanize(), 0.3f * std::sqrt(0.3f));
    EXPECT_EQ(rig.name(CP::kPatternNameCode), "Pattern 1");
    // Five 32-bit integers, 20 bytes. The codes are multi-character constants, whose values are
    // left to the implementation, so they are compared with the same constants and not with
    // numbers.
    const auto cadi = rig.blob(0, 'CADi');
    ASSERT_EQ(cadi.size(), 20u);
    std::int32_t v[5];
    std::memcpy(v, cadi.data(), 20);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{0, 1, 2, 1, 4}));
    // Root and chord type are both sent plus one, so zeros mean that nothing is playing, not C
    // major.
    EXPECT_EQ(rig.blob(0, 'CADs'), std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(rig.blob(0, 'lpfr').empty());
    EXPECT_TRUE(rig.blob(0, CP::kPositionCode).empty());
    EXPECT_FALSE(rig.part(0)->setData(12345, nullptr, 0));
}

TEST(ChordProcessorData, HumanizeDepthsInEitherOrder)
{
    // The mode decides how the depth is applied and the depth may arrive before or after it, so
    // either setter must work out both results again. A depth of 0.25 gives 0.25 x 0.5 = 0.125 for
    // the velocity and 0.25 itself for the timing.
    for (bool depthFirst : {true, false}) {
        ChordRig rig;
        auto depth = [&rig] { rig.part(0)->setParameter(CP::kHumanizeDepth, 0.25f); };
        auto mode = [&rig] { rig.setStep(0, CP::kHumanizeMode, 2); };
        if (depthFirst) {
            depth();
            mode();
        } else {
            mode();
            depth();
        }
        EXPECT_FLOAT_EQ(rig.cp().velocityHumanize(), 0.125f);
        EXPECT_FLOAT_EQ(rig.cp().timingHumanize(), 0.25f);
    }
}

TEST(ChordProcessorData, PatternBlobsRoundTripAndBadBlobsEmptyThePattern)
{
    ChordRig rig;
    rig.fill(3, {{0.5f, 1.0f, 8, 100, 2}, {1.0f, 2.0f, 14, 80, 1, 1}}, 8.0f, 1.0f);
    const auto blob = rig.blob(0, 22 + 3);
    // A header of 12 bytes that begins with the event count, then 12 bytes per event. Two notes
    // are four events, which makes 60 bytes.
    ASSERT_EQ(blob.size(), 12u + 4 * 12u);
    EXPECT_TRUE(rig.setBlob(0, 22 + 5, blob.data(), static_cast<std::int32_t>(blob.size())));
    const ChordPattern& p = rig.cp().pattern(5);
    EXPECT_EQ(p.count, 4);
    EXPECT_EQ(p.loopStart, 1.0f);
    EXPECT_EQ(p.loopEnd, 8.0f);
    EXPECT_EQ(std::memcmp(p.events, rig.cp().pattern(3).events, 4 * 12), 0);
    // The loaded pattern is compared as a whole struct, including event slots beyond the count, so
    // it has to be a complete copy of the working pattern.
    EXPECT_EQ(std::memcmp(&rig.cp().loadedPattern(5), &p, sizeof(ChordPattern)), 0);

    // An empty pattern saves as its 12-byte header and reads back with loop end 4.
    rig.cp().pattern(6).count = 0;
    rig.cp().pattern(6).loopEnd = 8.0f;
    const auto empty = rig.blob(0, 22 + 6);
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_TRUE(rig.setBlob(0, 22 + 6, empty.data(), 12));
    EXPECT_EQ(rig.cp().pattern(6).loopEnd, 4.0f);

    // A count above 512 empties the pattern; a count beyond the blob takes what is there.
    std::vector<std::uint8_t> bad(blob);
    const std::int32_t many = 513;
    std::memcpy(bad.data(), &many, 4);
    // The call reports success even for a rejected count: the code was recognised, and the pattern
    // ends up empty. With 400 claimed, the length decides instead: (60 - 12) / 12 = 4 events.
    EXPECT_TRUE(rig.setBlob(0, 22 + 5, bad.data(), static_cast<std::int32_t>(bad.size())));
    EXPECT_EQ(rig.cp().pattern(5).count, 0);
    const std::int32_t claims = 400;
    std::memcpy(bad.data(), &claims, 4);
    EXPECT_TRUE(rig.setBlob(0, 22 + 5, bad.data(), static_cast<std::int32_t>(bad.size())));
    EXPECT_EQ(rig.cp().pattern(5).count, 4);
}

TEST(ChordProcessorData, ScaleMessagesSetModeScaleAndRoot)
{
    ChordRig rig;
    // Scale 0 with root 14. The root is reduced to one octave, 14 - 12 = 2, and stored as 2 / 11
    // because twelve roots span 0 to 1. The message also switches to chord mode 1, which is 0.5 of
    // three steps.
    std::int32_t scal[2] = {0, 14};
    EXPECT_TRUE(rig.setBlob(0, 'scal', scal, 8));
    EXPECT_EQ(rig.part(0)->getParameter(CP::kChordMode), 0.5f);
    EXPECT_EQ(rig.part(0)->getParameter(CP::kScale), 0.0f);
    EXPECT_FLOAT_EQ(rig.part(0)->getParameter(CP::kRoot), 2.0f / 11.0f);
    rig.part(0)->idle();
    for (std::int32_t c : rig.owner.codes)
        EXPECT_NE(c, 'scal'); // adopting a scale does not broadcast it back
    // A root set through the parameter is announced to the owner at the next idle, in contrast to
    // the one adopted from a message above. Without that difference, parts exchanging scales would
    // keep answering one another.
    rig.setStep(0, CP::kRoot, 4);
    rig.part(0)->idle();
    EXPECT_EQ(rig.owner.codes.back(), 'scal');
}

TEST(ChordProcessorData, AuditionPlaysTheCurrentPatternAndReportsIt)
{
    ArpRig rig;
    rig.fill(0, {{0.0f, 0.5f, 8}}, 4.0f);
    EXPECT_TRUE(rig.setBlob(0, 'play', nullptr, 0));
    // No key is held at this point; the message alone starts the pattern at the next block.
    rig.run(1024);
    EXPECT_TRUE(rig.cp().isRunning());
    EXPECT_EQ(keysOf(rig.ons()), (std::vector<int>{60})); // the C major chord it starts with
    const auto tran = rig.blob(0, 'tran');
    ASSERT_EQ(tran.size(), 28u);
    std::int32_t t[7];
    std::memcpy(t, tran.data(), 28);
    EXPECT_EQ(t[1], 1);
    EXPECT_EQ(t[3], 1);
    rig.part(0)->idle();
    EXPECT_EQ(rig.owner.codes.back(), 'play');
    EXPECT_TRUE(rig.setBlob(0, 'stop', nullptr, 0));
    rig.run(512);
    EXPECT_FALSE(rig.cp().isRunning());
}

TEST(ChordProcessorData, PatchStateKeepsPatterns)
{
    ChordRig rig;
    rig.fill(0, {{0.5f, 1.0f, 8, 100, 2}}, 8.0f);
    rig.fill(11, {{1.0f, 2.0f, 14, 70, 1, 1}, {2.0f, 2.5f, 10}}, 12.0f, 4.0f);
    rig.setStep(0, CP::kChordLayout, 3);
    // The second rig is built from the saved state. The patterns that were not filled are compared
    // as well, so stray data in one of them would also show.
    ChordRig copy(rig.savedParts(), true);
    for (int code = CP::kPhrase1; code < CP::kPhrase1 + 12; ++code)
        EXPECT_EQ(copy.blob(0, code), rig.blob(0, code)) << code;
    EXPECT_EQ(copy.cp().loadedPattern(11).count, 4);
    EXPECT_EQ(copy.part(0)->getParameter(CP::kChordLayout), rig.part(0)->getParameter(CP::kChordLayout));
}

// A fresh start in the middle of the song: where the pattern begins by sync mode.
TEST(ChordProcessorClock, SyncModesPlaceAFreshStart)
{
    // The pattern's only note is at its beginning and the song stands at beat 1.5. Modes 0 and 1
    // bring it 2.5 beats later, at song beat 4. Mode 2 keeps just the position within the beat and
    // starts half a beat into the pattern, so the loop returns after 3.5 beats, 84000 frames. Mode
    // 3 starts from the top at once.
    struct Case {
        int sync;
        long long firstNote; // samples after the key, song at beat 1.5
    } cases[] = {{0, 60000}, {1, 60000}, {2, 84000}, {3, 0}};
    for (const Case& c : cases) {
        ArpRig rig;
        rig.setStep(0, CP::kSync, c.sync);
        rig.fill(0, {{0.0f, 0.5f, 8}}, 4.0f);
        rig.info.position = 1.5;
        rig.pressAll(kCMajor);
        rig.run(4 * kBeat);
        ASSERT_FALSE(rig.ons().empty()) << c.sync;
        EXPECT_EQ(rig.ons()[0].first, c.firstNote) << c.sync;
    }
}

TEST(ChordProcessorClock, TransportStopAndRunningAnswers)
{
    ArpRig rig;
    rig.fill(0, {{0.0f, 0.5f, 8}}, 4.0f);
    rig.pressAll({50, 54, 57}); // D major
    rig.run(kBeat);
    ASSERT_TRUE(rig.cp().isRunning());
    std::int32_t cads[2];
    const auto b = rig.blob(0, 'CADs');
    ASSERT_EQ(b.size(), 8u);
    std::memcpy(cads, b.data(), 8);
    // D is root 2 and major is type 0, each sent plus one.
    EXPECT_EQ(cads[0], 2 + 1);
    EXPECT_EQ(cads[1], 0 + 1);
    EXPECT_EQ(rig.blob(0, CP::kPositionCode).size(), 4u);
    const auto lpfr = rig.blob(0, 'lpfr');
    ASSERT_EQ(lpfr.size(), 4u);
    std::int32_t left = 0;
    std::memcpy(&left, lpfr.data(), 4);
    // One beat of the four-beat loop has passed, so about 72000 frames are left. The margin of 600
    // allows for the position being known per block.
    EXPECT_NEAR(left, 3 * kBeat, 600);
    rig.part(0)->transport(2, 0.0);
    // The stop takes effect inside the call, without another block being run, and the state reads
    // as zeros again.
    EXPECT_FALSE(rig.cp().isRunning());
    EXPECT_GE(rig.allNotesOffs(), 1);
    EXPECT_EQ(rig.blob(0, 'CADs'), std::vector<std::uint8_t>(8, 0));
}

// With recorded spreads the running pattern takes each new chord after the chord delay;
// the delay is asked for again by every later chord.
TEST(ChordProcessorSpread, EveryDelayedChordChangeTakesEffect)
{
    ArpRig rig;
    rig.setStep(0, CP::kLatch, 1);
    rig.fill(0, {{0.0f, 0.5f, 8}, {1.0f, 1.5f, 8}, {2.0f, 2.5f, 8}, {3.0f, 3.5f, 8}}, 4.0f);
    // The first key leads by 600 frames and the other two complete the chord, so each gesture has
    // a spread of 600.
    auto spreadChord = [&rig](const std::vector<int>& keys) {
        rig.pressAll({keys[0]});
        rig.run(600);
        rig.pressAll({keys[1], keys[2]});
        rig.run(512);
        rig.releaseAll(keys);
    };
    spreadChord({48, 52, 55}); // C; recorded when the next gesture begins
    // Runs to an absolute frame, whatever the gesture before has used up. D begins at beat 1.2 and
    // E at beat 2.2, which leaves time for the spread and the 800-frame delay before the next
    // beat.
    rig.run(28800 - rig.out().processed);
    spreadChord({50, 54, 57}); // D, after a delay of 600 x 4 / 3 frames
    EXPECT_EQ(rig.cp().chordDelayRunning(), 800);
    rig.run(52800 - rig.out().processed);
    spreadChord({52, 56, 59}); // E
    rig.run(4 * kBeat - rig.out().processed);
    // Beats 0 and 1 still play C, beat 2 plays D and beat 3 plays E. If the second delayed change
    // got lost, the last note would be 62 again.
    EXPECT_EQ(keysOf(rig.ons()), (std::vector<int>{60, 60, 62, 64}));
}

// The texts hosts show for the defaults of the list parameters.
TEST(ChordProcessorData, DefaultTextsOfTheListParameters)
{
    ChordRig rig;
    struct Case {
        int row;
        const char* key;
        const char* text;
    } cases[] = {
        {CP::kSpeed, "Speed", "1/4 Note"},         {CP::kSync, "Sync", "Bar"},
        {CP::kChordMode, "ChordMode", "Detect"},   {CP::kScale, "Scale", "Minor"},
        {CP::kRoot, "Root", "C"},                  {CP::kAdd76, "Add76", "Never"},
        {CP::kAdd9, "Add9", "Never"},              {CP::kChordLayout, "ChordLayout", "Wide"},
        {CP::kTranspose, "Transpose", "0 Oct."},   {CP::kMode, "Mode", "Arpeggio"},
        {CP::kGrooveMode, "GrooveMode", "Master"}, {CP::kHumanizeMode, "HumanizeMode", "Velocity"},
        {CP::kCorrectMode, "CorrectMode", "Choked"}, {CP::kBassLimit, "BassLimit", "F1"},
        {CP::kGrid, "Grid", "1/16"},
    };
    for (const Case& c : cases) {
        const zqParameterInfo* info = rig.part(0)->getParameterInfo(c.row);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, c.key);
        char text[kParameterTextSize] = {};
        info->type->toString(text, info->defaultValue);
        EXPECT_STREQ(text, c.text) << c.key;
    }
    // The casts give the braced list one common type. The last entry is an int from the addition,
    // and without them the element type could not be deduced.
    for (int row : {static_cast<int>(CP::kDummy1), static_cast<int>(CP::kPhrase1), CP::kPhrase1 + 11})
    {
        // EXPECT_EQ takes its arguments by reference, and a reference cannot be bound to a field
        // of a packed struct, so the pointer is copied to a local variable first.
        const zqParameterType* type = rig.part(0)->getParameterInfo(row)->type; // the row is packed
        EXPECT_EQ(type, nullptr);
    }
    EXPECT_STREQ(rig.part(0)->getParameterInfo(CP::kPhrase1 + 11)->key, "Phrase12");
    EXPECT_STREQ(rig.part(0)->getParameterInfo(CP::kRandDepth)->displayName, "T.O.R.A.N. Depth");
}
