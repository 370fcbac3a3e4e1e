// The poly phrase sequencer's phrase operations: sorting and overlaps, adding at the
// capacity, octave and triad moves, the four-bar copy and the processed phrase of Note
// Repeat and Max Note Length.
#include "poly_rig.h"

using namespace seqrig;
using P = PolyPhraseSeq;
using OpsRig = PolyRig;

TEST(PolyPhraseOps, OverlapsOfOneKey)
{
    OpsRig rig;
    P& s = rig.poly();
    // The second note starts inside the first: without a kept index the second goes...
    rig.fill(1, {{0.0f, 2.0f, 10}, {1.0f, 2.0f, 10}, {1.0f, 1.0f, 11}});
    EXPECT_EQ(s.resolveOverlaps(1, -1), -1);
    ASSERT_EQ(s.phrase(1).eventCount, 2);
    EXPECT_FLOAT_EQ(s.phrase(1).events[0].length, 2.0f);
    EXPECT_EQ(s.phrase(1).events[1].key, 11);
    // ...and kept, it cuts the first where it starts.
    rig.fill(1, {{0.0f, 2.0f, 10}, {1.0f, 2.0f, 10}});
    EXPECT_EQ(s.resolveOverlaps(1, 1), 1);
    ASSERT_EQ(s.phrase(1).eventCount, 2);
    EXPECT_FLOAT_EQ(s.phrase(1).events[0].length, 1.0f);
    // Nothing sounds past 16 beats.
    rig.fill(1, {{15.0f, 4.0f, 3}});
    s.resolveOverlaps(1, -1);
    EXPECT_FLOAT_EQ(s.phrase(1).events[0].length, 1.0f);
    // Adding with sort on the key and start of an event replaces it; the index comes back.
    rig.fill(1, {{0.0f, 1.0f, 5}, {2.0f, 1.0f, 7}, {3.0f, 1.0f, 9}});
    const int at = s.addEvent(1, 2.0f, 7, 0.5f, true, 0.0f, true);
    ASSERT_EQ(s.phrase(1).eventCount, 3);
    EXPECT_EQ(at, 1);
    EXPECT_FLOAT_EQ(s.phrase(1).events[at].level, 0.5f);
    EXPECT_FLOAT_EQ(s.phrase(1).events[at].length, 0.25f); // the edit grid
    EXPECT_EQ(s.lastAddedIndex(), 1);
    // Without sort the new event waits at the end, marked for tidying.
    const int raw = s.addEvent(1, 0.5f, 20, 1.0f, false, 1.0f, false);
    EXPECT_EQ(raw, 3);
    EXPECT_EQ(s.phrase(1).events[3].flags & PhraseEvent::PendingTidy, PhraseEvent::PendingTidy);
    EXPECT_EQ(P::sortEvents(s.phrase(1), 3), 1);
}

TEST(PolyPhraseOps, AddStopsAtTheCapacity)
{
    OpsRig rig;
    P& s = rig.poly();
    PhraseRecord& r = s.phrase(2);
    r.eventCount = 0;
    for (int i = 0; i < PhraseRecord::kCapacity; ++i)
        ASSERT_GE(s.addEvent(2, (i % 64) * 0.25f, i / 64, 1.0f, false, 0.1f, false), 0) << i;
    EXPECT_EQ(s.addEvent(2, 1.0f, 1, 1.0f, true, 0.1f, true), -1);
    EXPECT_EQ(r.eventCount, PhraseRecord::kCapacity);
}

TEST(PolyPhraseOps, OctaveTriadAndTranspositionMoves)
{
    OpsRig rig;
    P& s = rig.poly();
    rig.fill(3, {{0.0f, 1.0f, 70}, {1.0f, 1.0f, 20}});
    s.transposeOctave(3, false);
    EXPECT_EQ(rig.keys(3), (std::vector<int>{70, 32}));
    s.transposeOctave(3, true);
    EXPECT_EQ(rig.keys(3), (std::vector<int>{58, 20}));

    struct Case { bool minor; std::vector<int> in, out; } cases[] = {
        {false, {0, 1, 5, 6, 11}, {0, 0, 4, 7, 12}},
        {true, {0, 2, 4, 9}, {0, 3, 3, 7}},
        {false, {10, 13, 21}, {10, 14, 22}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<float>> notes;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            notes.push_back({static_cast<float>(i), 1.0f, static_cast<float>(c.in[i])});
        rig.fill(3, notes);
        s.snapToTriad(3, c.minor);
        EXPECT_EQ(rig.keys(3), c.out) << c.minor;
    }
    // Plain transposition keeps keys that would leave 0..79.
    PhraseRecord& r = rig.fill(3, {{0.0f, 1.0f, 5}, {1.0f, 1.0f, 75}});
    s.transposeKeys(r, 7, false);
    EXPECT_EQ(rig.keys(3), (std::vector<int>{12, 75}));
}

TEST(PolyPhraseOps, CopyToFourBars)
{
    OpsRig rig;
    P& s = rig.poly();
    rig.fill(4, {{0.0f, 0.5f, 1}, {1.0f, 0.5f, 2}, {2.5f, 0.5f, 3}}, 4.0f, 0.0f);
    s.copyPhraseTo4Bars(4);
    ASSERT_EQ(s.phrase(4).eventCount, 12);
    EXPECT_FLOAT_EQ(s.phrase(4).loopEnd, 16.0f);
    EXPECT_FLOAT_EQ(s.phrase(4).events[11].time, 14.5f);
    // A loop from beat 4 to 8: its content lands at 0..4 and repeats at 4, 8 and 12.
    rig.fill(4, {{1.0f, 0.5f, 9}, {4.0f, 0.5f, 1}, {6.0f, 0.5f, 2}, {9.0f, 0.5f, 9}}, 8.0f, 4.0f);
    s.copyPhraseTo4Bars(4);
    ASSERT_EQ(s.phrase(4).eventCount, 8);
    std::vector<float> times;
    for (int i = 0; i < 8; ++i)
        times.push_back(s.phrase(4).events[i].time);
    EXPECT_EQ(times, (std::vector<float>{0, 2, 4, 6, 8, 10, 12, 14}));
    EXPECT_FLOAT_EQ(s.phrase(4).loopStart, 0.0f);
    EXPECT_FLOAT_EQ(s.phrase(4).loopEnd, 16.0f);
    // 200 events over 2 beats would need 1,600: nothing changes.
    std::vector<std::vector<float>> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({i * 0.01f, 0.005f, static_cast<float>(i % 80)});
    rig.fill(4, many, 2.0f, 0.0f);
    s.copyPhraseTo4Bars(4);
    EXPECT_EQ(s.phrase(4).eventCount, 200);
    EXPECT_FLOAT_EQ(s.phrase(4).loopEnd, 2.0f);
}

TEST(PolyPhraseOps, ProcessedPhraseRepeatsAndCuts)
{
    OpsRig rig;
    P& s = rig.poly();
    rig.fill(0, {{0.0f, 2.0f, 12, 0.9f}, {4.0f, 0.25f, 14, 0.5f}});
    rig.setStep(0, P::kNoteRepeat, 5); // 1/8
    struct Case { int mode; float depth; std::vector<float> levels; } cases[] = {
        {1, 1.0f, {0.9f, 0.6f, 0.2f, 0.0f}},         // Decrease: v, 2v/3, 2v/9, 0
        {0, 1.0f, {0.9f, 0.9f, 0.9f, 0.9f}},         // all equal
        {3, 1.0f, {0.18f, 0.18f, 0.036f, 0.036f}},   // alternate on: each copy from the one before
        {1, 0.0f, {0.9f, 0.9f, 0.9f, 0.9f}},         // no depth: unchanged
    };
    for (const auto& c : cases) {
        rig.setStep(0, P::kNoteRepeatMode, c.mode);
        rig.part(0)->setParameter(P::kNoteRepeatModeDepth, c.depth);
        s.buildProcessedPhrase();
        const PhraseRecord& out = s.processedPhrase();
        ASSERT_EQ(out.eventCount, 5) << c.mode;
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(out.events[k].time, 0.5f * k) << c.mode;
            EXPECT_FLOAT_EQ(out.events[k].length, 0.5f) << c.mode;
            EXPECT_NEAR(out.events[k].level, c.levels[static_cast<std::size_t>(k)], 1e-5) << c.mode << " " << k;
        }
        EXPECT_FLOAT_EQ(out.events[4].time, 4.0f);
        EXPECT_FLOAT_EQ(out.events[4].level, 0.5f);
    }
    // Max Note Length 1/16 cuts notes, not controllers.
    rig.setStep(0, P::kNoteRepeat, 8);
    rig.setStep(0, P::kMaxNoteLength, 3);
    rig.fill(0, {{0.0f, 2.0f, 12}, {1.0f, 2.0f, PhraseEvent::kModWheel}});
    s.buildProcessedPhrase();
    EXPECT_FLOAT_EQ(s.processedPhrase().events[0].length, 0.25f);
    EXPECT_FLOAT_EQ(s.processedPhrase().events[1].length, 2.0f);
    // Repeats beyond the phrase's room are dropped.
    rig.setStep(0, P::kNoteRepeat, 0);
    std::vector<std::vector<float>> longNotes;
    for (int i = 0; i < 100; ++i)
        longNotes.push_back({0.0f, 8.0f, static_cast<float>(i % 80)});
    rig.fill(0, longNotes);
    s.buildProcessedPhrase();
    EXPECT_EQ(s.processedPhrase().eventCount, PhraseRecord::kCapacity);
}

TEST(PolyPhraseOps, LoopStartIndexAndNames)
{
    OpsRig rig;
    P& s = rig.poly();
    rig.fill(5, {{0.0f, 1.0f, 1}, {3.97f, 1.0f, 2}, {5.0f, 1.0f, 3}}, 4.0f, 2.0f);
    s.updateLoopStartIndex(5);
    EXPECT_EQ(s.loopStartIndex(5), -1); // the first event from the start lies in the last 0.05 beats
    rig.fill(5, {{0.0f, 1.0f, 1}, {2.0f, 1.0f, 2}}, 4.0f, 2.0f);
    s.updateLoopStartIndex(-1);
    EXPECT_EQ(s.loopStartIndex(5), 1);
    s.setTransposition(-3);
    std::int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(rig.part(0)->getData(P::kTransposeNameCode, &n)), "A");
    s.setTransposition(13);
    EXPECT_STREQ(static_cast<const char*>(rig.part(0)->getData(P::kTransposeNameCode, &n)), "C#");
}
