// The poly phrase sequencer playing into the recording instrument at 48 kHz and 120 bpm:
// pattern keys, transposition, stopping, sustain hold, legato, groove, accents and the
// double-trigger guard.
#include "poly_rig.h"

#include "engine/modules/midi/BrakkaMasterGroove.h"

using namespace seqrig;
using P = PolyPhraseSeq;
using Zel::N4::BrakkaMasterGroove;

namespace {

std::vector<std::pair<long long, int>> velocities(PolyRig& rig)
{
    std::vector<std::pair<long long, int>> v;
    for (const auto& e : rig.out().entries)
        if (e.event.isNoteOn())
            v.emplace_back(e.sample, e.event.data2);
    return v;
}

} // namespace

TEST(PolyPhrasePlayback, DefaultPhraseFromKey36)
{
    PolyRig rig;
    rig.setStep(0, P::kSync, 3); // from the phrase start, wherever the song is
    rig.press(0, 36, 100);
    rig.run(2 * 192000 + 1000);
    const auto ons = rig.ons();
    ASSERT_GE(ons.size(), 16u);
    const long long start = ons[0].first;
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(ons[static_cast<std::size_t>(k)].second, 48 + 3 * (k % 8)) << k;
        EXPECT_EQ(ons[static_cast<std::size_t>(k)].first - start, k * kBeat) << k;
    }
    for (const auto& v : velocities(rig))
        EXPECT_EQ(v.second, 88);
    int extended = 0;
    for (const auto& e : rig.out().entries)
        extended += (e.event.type & 0xF0) == 0x60; // the notes carry their sound values
    EXPECT_EQ(extended, static_cast<int>(ons.size()));
    // Each note-off 47,995 samples after its note-on (the retrigger guard note-off at the
    // note-on itself aside); the last note of the loop ends at the loop end.
    for (int k = 0; k < 8; ++k) {
        const int key = 48 + 3 * k;
        const long long on = start + k * kBeat + (k == 7 ? -24000 : 0);
        bool found = false;
        for (const auto& off : rig.offs())
            if (off.second == key && off.first == on + 47995)
                found = true;
        EXPECT_TRUE(found) << key;
    }
    EXPECT_TRUE(rig.poly().isPlaying());
}

TEST(PolyPhrasePlayback, TransposeStopAndSustain)
{
    PolyRig rig;
    rig.setStep(0, P::kSync, 3);
    rig.press(0, 36);
    rig.run(kBeat / 2);
    rig.press(0, 72);
    EXPECT_EQ(rig.poly().transpose(), 12);
    EXPECT_EQ(rig.cstr(P::kTransposeNameCode), "C");
    rig.run(kBeat);
    const auto ons = rig.ons();
    ASSERT_GE(ons.size(), 2u);
    EXPECT_EQ(ons.back().second, 51 + 12);
    // Releasing the last key stops at the next block with controller 123.
    rig.release(0, 72);
    rig.release(0, 36);
    EXPECT_TRUE(rig.poly().isPlaying());
    rig.run(kBlock);
    EXPECT_FALSE(rig.poly().isPlaying());
    EXPECT_GE(rig.allNotesOffs(), 1);
    // The pedal keeps the phrase running after the keys are gone; its release stops it.
    rig.cc(0, 64, 127);
    rig.press(0, 36);
    rig.release(0, 36);
    rig.run(kBlock * 4);
    EXPECT_TRUE(rig.poly().isPlaying());
    rig.cc(0, 64, 0);
    EXPECT_FALSE(rig.poly().isPlaying());
}

TEST(PolyPhrasePlayback, KeysBelowTheSplitAndPatternSelection)
{
    PolyRig rig;
    rig.press(0, 30);
    rig.run(kBlock);
    EXPECT_FALSE(rig.poly().isPlaying());
    EXPECT_TRUE(rig.out().entries.empty());
    rig.setStep(0, P::kSync, 3);
    rig.fill(2, {{0.0f, 0.5f, 0}, {1.0f, 0.5f, 10}}, 2.0f);
    rig.poly().updateLoopStartIndex(2);
    rig.press(0, 38);
    rig.run(3 * kBeat);
    EXPECT_EQ(rig.poly().currentPattern(), 2);
    EXPECT_EQ(rig.cstr(P::kCurrentNameCode), "Pattern 3");
    const auto ons = rig.ons();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[1].second, 58);
    EXPECT_EQ(ons[2].first - ons[0].first, 2 * kBeat);
}

TEST(PolyPhrasePlayback, LegatoGrooveAndAccents)
{
    PolyRig rig;
    PhraseRecord& r = rig.fill(0, {{0.0f, 1.0f, 0}, {1.0f, 1.0f, 4}, {2.25f, 0.5f, 7}}, 4.0f);
    r.events[1].flags = PhraseEvent::Legato;
    rig.poly().updateLoopStartIndex(0);
    rig.setStep(0, P::kGrooveMode, 2); // 1/16 swing
    rig.setStep(0, P::kSync, 3);
    rig.press(0, 36);
    rig.run(4 * kBeat);
    const auto ons = rig.ons();
    ASSERT_GE(ons.size(), 3u);
    const long long start = ons[0].first;
    EXPECT_EQ(ons[1].first - start, kBeat);                    // on the beat: unchanged
    EXPECT_NEAR(static_cast<double>(ons[2].first - start), 2.25 * kBeat + kBeat / 12.0, 2.0); // + 0.0833 beats
    // The first note's note-off comes 10 samples after the legato note, after controller 84.
    bool late = false, cc84 = false;
    for (const auto& e : rig.out().entries) {
        if (e.event.isNoteOff() && e.event.data1 == 48 && e.sample == start + kBeat + 10)
            late = true;
        if (e.event.type == 0xB0 && e.event.data1 == 84 && e.sample == start + kBeat)
            cc84 = true;
    }
    EXPECT_TRUE(late);
    EXPECT_TRUE(cc84);

    PolyRig acc;
    acc.fill(0, {{0.0f, 0.5f, 0, 0.5f}, {1.0f, 0.5f, 2, 0.5f}}, 4.0f);
    acc.poly().updateLoopStartIndex(0);
    acc.part(0)->setParameter(P::kAccentuate, 1.0f);
    acc.setStep(0, P::kSync, 3);
    acc.press(0, 36);
    acc.run(2 * kBeat);
    const auto v = velocities(acc);
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0].second, static_cast<int>(std::min(63.0 / 127.0 * 1.9, 1.0) * 127.0 + 0.01));
    EXPECT_EQ(v[1].second, static_cast<int>(63.0 / 127.0 / 1.9 * 127.0 + 0.01));
}

TEST(PolyPhrasePlayback, DoubleTriggerBlocked)
{
    PolyRig rig;
    rig.setStep(0, P::kSync, 3);
    rig.press(0, 36);
    rig.run(256);
    // The same key again re-queues the note that has just sounded: the guard blocks it.
    rig.press(0, 36);
    rig.run(kBeat / 2);
    const auto ons = rig.ons();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].second, 48);
}

TEST(PolyPhrasePlayback, NotesAbove127AreDropped)
{
    PolyRig rig;
    rig.setStep(0, P::kSync, 3);
    rig.fill(0, {{0.0f, 0.5f, 79}, {0.0f, 0.5f, 0}, {1.0f, 0.5f, 79}, {1.0f, 0.5f, 0}}, 2.0f);
    rig.poly().updateLoopStartIndex(0);
    rig.press(0, 84); // transposition +24
    rig.press(0, 36);
    rig.run(2 * kBeat);
    std::vector<int> keys;
    for (const auto& on : rig.ons())
        keys.push_back(on.second);
    EXPECT_EQ(keys, (std::vector<int>{72, 72}));
    for (const auto& e : rig.out().entries)
        EXPECT_LE(e.event.data1, 127);
}

TEST(PolyPhrasePlayback, PlayNotesStopsAPhraseHeldOnlyByPlayKeys)
{
    struct Case { int key; bool stops; } cases[] = {{60, true}, {36, false}};
    for (const auto& c : cases) {
        PolyRig rig;
        rig.setStep(0, P::kSync, 3);
        rig.press(0, c.key);
        rig.run(kBlock);
        ASSERT_TRUE(rig.poly().isPlaying());
        rig.setStep(0, P::kNoteRange, 2);
        rig.run(kBlock);
        EXPECT_EQ(rig.poly().isPlaying(), !c.stops) << c.key;
    }
}

namespace {

// Groove Mode "Master" at 100 % under a groove part at depth 100 % (a sixteenth swing of
// 1/12 beat): the note at 0.25 beat comes 2,000 samples late, and a change of the groove
// moves the notes scheduled after it.
TEST(PolyPhrasePlayback, MasterGrooveComesFromThePatchGroovePart)
{
    struct Layout { const char* name; std::string xml; int seq, recorder, groove; } layouts[] = {
        {"groove above", "<N4Part Type=\"BrakkaMasterGroove\"/><N4Part Type=\"PolyPhraseSeq\"/>" + rec(), 1, 2, 0},
        {"groove below", "<N4Part Type=\"PolyPhraseSeq\"/>" + rec() + "<N4Part Type=\"BrakkaMasterGroove\"/>", 0, 1, 2},
    };
    for (const Layout& l : layouts) {
        SeqRig rig(l.xml, true);
        auto& seq = *rig.as<P>(l.seq);
        fillPhrase(seq, 0, {{0.0f, 0.1f, 0}, {0.25f, 0.1f, 4}}, 1.0f);
        seq.updateLoopStartIndex(0);
        rig.setStep(l.seq, P::kSync, 3);
        rig.setStep(l.seq, P::kGrooveMode, 0); // "Master"
        rig.part(l.seq)->setParameter(P::kGrooveDepth, 1.0f);
        rig.part(l.groove)->setParameter(BrakkaMasterGroove::kGrooveDepth, 1.0f);
        rig.press(l.seq, 36);
        rig.run(kBeat / 2);
        rig.part(l.groove)->setParameter(BrakkaMasterGroove::kGrooveDepth, 0.5f); // no groove
        rig.run(kBeat);
        std::vector<long long> at;
        for (const auto& e : rig.recorder(l.recorder)->entries)
            if (e.event.isNoteOn())
                at.push_back(e.sample);
        // 1/12 beat is 2,000 samples (less the float offset's rounding).
        const long long expected[] = {0, 8000, kBeat, kBeat + 6000};
        ASSERT_EQ(at.size(), 4u) << l.name;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(static_cast<double>(at[i]), static_cast<double>(expected[i]), 1.0) << l.name << " " << i;
    }
}

} // namespace
