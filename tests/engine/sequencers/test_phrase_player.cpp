// PhrasePlayer: a MIDI-file phrase on every held key, rendered through the engine at
// 48 kHz and 120 bpm (24,000 samples a beat).
#include "engine/sequencers/PhrasePlayer.h"

#include "phrase_files.h"
#include "player_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace seqrig;
using Zel::N4::N4Event;
using Zel::N4::PhrasePlayer;
using phrasefiles::MidiEv;

// The rig's pointer is dereferenced unchecked, so the group loaded into the rig must hold a
// PhrasePlayer in slot 0.
PhrasePlayer& player(SeqRig& rig) { return *rig.as<PhrasePlayer>(0); }

// Code 5 + phrase addresses the stored file of a phrase counted from 0, so phrase 2 goes to code
// 7. The result tells whether the part took the file, and the tests assert it before they play.
bool load(SeqRig& rig, int phrase, const std::vector<std::uint8_t>& file)
{
    return rig.setBlob(0, 5 + phrase, file.data(), static_cast<std::int32_t>(file.size()));
}

std::vector<int> notesOn(SeqRig& rig)
{
    std::vector<int> v;
    for (const auto& [s, n] : rig.ons())
        v.push_back(n);
    return v;
}

TEST(PhrasePlayer, FileBendsBecomeBendPositionsAddedToTheLiveBend)
{
    struct Case {
        int offset; // data1 + 128 data2 - 8192
        float bend;
    };
    // The two halves have different divisors. Upwards 8064 is already a full bend (data2 127,
    // data1 0), so 4032 gives 0.5, and 8065 and 8191 are limited to 1. Downwards the divisor is
    // 8192, so -4096 gives -0.5.
    for (const Case c : {Case{8065, 1.0f}, Case{8191, 1.0f}, Case{8064, 1.0f}, Case{4032, 0.5f}, Case{0, 0.0f},
                         Case{-4096, -0.5f}, Case{-8192, -1.0f}}) {
        SeqRig rig(playerrig::group("PhrasePlayer"), true);
        // Back to the 14-bit value, which is then split into two 7-bit bytes, low one first:
        // offset 8191 becomes 16383, sent as 127 and 127, and offset 0 becomes 8192, sent as 0 and
        // 64.
        const int raw = c.offset + 8192;
        std::vector<MidiEv> ev;
        phrasefiles::note(ev, 0.0, 0.5, 36);
        ev.push_back({0.25, 0xE0, raw & 127, raw >> 7});
        ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
        rig.press(0, 36);
        // Beat 0.25 is sample 6000, so this run reaches the bend but not the note-off at 12,000.
        rig.run(7000);
        std::vector<std::pair<long long, float>> bends;
        for (const auto& e : rig.out().entries)
            if (e.event.kind() == 0x30)
                bends.emplace_back(e.sample, e.event.bendPosition);
        // Offset 0 must produce an event too, not be dropped as no change. The assert also guards
        // the access to bends[0].
        ASSERT_EQ(bends.size(), 1u) << c.offset;
        EXPECT_EQ(bends[0].first, 6000);
        EXPECT_NEAR(bends[0].second, c.bend, 1e-6f) << c.offset;
    }
    // the live bend is added and the sum limited
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 36);
    ev.push_back({0.25, 0xE0, 0, 96}); // +4096
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
    // The file's 4096 / 8064 is about 0.51; with the live 0.75 the sum is about 1.26, which is
    // limited to 1.
    rig.send(0, N4Event::pitchState(2, 2, 0.75f, 0.0f));
    rig.press(0, 36);
    rig.run(7000);
    const auto& last = rig.out().entries.back().event;
    ASSERT_EQ(last.kind(), 0x30);
    EXPECT_FLOAT_EQ(last.bendPosition, 1.0f);
    EXPECT_EQ(last.data1, 2); // the live event's ranges
}

TEST(PhrasePlayer, EveryHeldKeyPlaysThePhraseMovedFromNote36)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 36);
    phrasefiles::note(ev, 1.0, 1.5, 43);
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
    rig.press(0, 48);
    rig.press(0, 52);
    // Key 48 moves the phrase by 12 and key 52 by 16, so note 43 at beat 1 sounds as 55 and 59.
    // The run passes that beat and ends before the phrase repeats.
    rig.run(30000);
    EXPECT_EQ(notesOn(rig), (std::vector<int>{48, 52, 55, 59}));
}

TEST(PhrasePlayer, KeysAreReleasedWithTheShiftTheyWerePlayedWith)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 36);
    phrasefiles::note(ev, 1.0, 1.5, 36);
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
    rig.press(0, 48, 100, 0.8f, 12); // a note-on that carries a shift of 12: key 60
    rig.run(3000);
    EXPECT_EQ(notesOn(rig), (std::vector<int>{60}));
    // The note-off carries no shift, so it must still be matched to the held key 60. If it were
    // not, the phrase's second note would sound at sample 24,000, inside the next run.
    rig.release(0, 48); // the plain note-off of the same note
    rig.run(48000);
    EXPECT_FALSE(player(rig).isPlaying());
    EXPECT_EQ(notesOn(rig), (std::vector<int>{60}));
    EXPECT_GE(rig.allNotesOffs(), 1);
}

TEST(PhrasePlayer, ReleasingOneOfTwoKeysEndsOnlyItsNotes)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 2.0, 36);
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
    rig.press(0, 36);
    rig.press(0, 40);
    rig.run(1000);
    rig.release(0, 40);
    // Ends at sample 61,000: past the note's own end at beat 2 (48,000) and short of the repeat at
    // 96,000.
    rig.run(60000);
    EXPECT_EQ(rig.offs(), (std::vector<std::pair<long long, int>>{{1000, 40}, {48000, 36}}));
}

TEST(PhrasePlayer, LatchKeepsPlayingOnTheLastKeys)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    rig.setStep(0, PhrasePlayer::kLatch, 1);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 36);
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
    rig.press(0, 38);
    rig.run(100);
    rig.release(0, 38);
    rig.run(200000);
    EXPECT_TRUE(player(rig).isPlaying());
    EXPECT_EQ(rig.ons(), (std::vector<std::pair<long long, int>>{{0, 38}, {96000, 38}, {192000, 38}}));
    // No key is held any more, so switching the latch off stops the player at once, without
    // another run.
    rig.setStep(0, PhrasePlayer::kLatch, 0);
    EXPECT_FALSE(player(rig).isPlaying());
}

TEST(PhrasePlayer, PhraseLengthsAndTheSelection)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    struct Case {
        double last;
        double length;
    };
    // The length is the first bar line after the last event, in bars of four beats. An event
    // exactly on a bar line opens the next bar, so 4.0 gives 8 while 3.9 gives 4.
    const Case cases[] = {{3.9, 4.0}, {4.0, 8.0}, {0.0, 4.0}, {9.5, 12.0}};
    int p = 0;
    for (const Case& c : cases) {
        std::vector<MidiEv> ev;
        phrasefiles::note(ev, 0.0, c.last, 36);
        ASSERT_TRUE(load(rig, p, phrasefiles::smf(ev)));
        ++p;
    }
    rig.run(512);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(player(rig).phraseLength(i), cases[i].length) << i;

    rig.setStep(0, PhrasePlayer::kCurPhrase, 3);
    EXPECT_EQ(player(rig).currentPhrase(), 3);
    // A refused selection must leave the parameter value alone as well, not only the phrase in
    // use.
    const float before = rig.part(0)->getParameter(PhrasePlayer::kCurPhrase);
    rig.setStep(0, PhrasePlayer::kCurPhrase, 12); // names no phrase: refused
    EXPECT_EQ(player(rig).currentPhrase(), 3);
    EXPECT_EQ(rig.part(0)->getParameter(PhrasePlayer::kCurPhrase), before);

    // selecting an empty phrase while playing stops
    rig.press(0, 36);
    rig.run(512);
    EXPECT_TRUE(player(rig).isPlaying());
    rig.setStep(0, PhrasePlayer::kCurPhrase, 7);
    EXPECT_FALSE(player(rig).isPlaying());
}

TEST(PhrasePlayer, StoredFilesStayAsReceivedAndComeBackWithTheSong)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 36);
    ev.push_back({0.1, 0xB0, 1, 64});
    const auto file = phrasefiles::smf(ev, "Named track"); // texts the reader ends in place
    ASSERT_TRUE(load(rig, 2, file));
    // Reading the file writes into its buffer, so the stored bytes must come from an untouched
    // copy.
    EXPECT_EQ(rig.blob(0, 5 + 2), file);
    const std::string name(125, 'q');
    ASSERT_TRUE(rig.setBlob(0, 17 + 2, name.c_str(), static_cast<std::int32_t>(name.size())));
    // The longest name has 125 characters; one more is refused, not cut.
    EXPECT_FALSE(rig.setBlob(0, 17 + 3, std::string(126, 'q').c_str(), 126));
    EXPECT_EQ(rig.blob(0, 17 + 5).size(), 128u);

    SeqRig again(playerrig::partsOf(playerrig::save(rig)), true);
    EXPECT_EQ(again.blob(0, 5 + 2), file);
    EXPECT_EQ(again.text(0, 17 + 2).c_str(), name);
    again.setStep(0, PhrasePlayer::kCurPhrase, 2);
    again.press(0, 36);
    // Reaches the controller at beat 0.1 (sample 2400) but not the note-off at 12,000, so just two
    // events come out.
    again.run(3000);
    std::vector<int> kinds;
    for (const auto& e : again.out().entries)
        kinds.push_back(e.event.kind());
    EXPECT_EQ(kinds, (std::vector<int>{0x10, 0xB0}));
}

} // namespace

namespace {

TEST(PhrasePlayer, NotesBeyondTheKeyRangeAreLeftOutAndThePhraseGoesOn)
{
    SeqRig rig(playerrig::group("PhrasePlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 80);  // 127 - 36 + 80 is no key
    phrasefiles::note(ev, 1.0, 1.5, 36);
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
    rig.press(0, 127);
    rig.run(130000);
    // The shift is 91: note 80 would be 171 and is skipped, note 36 becomes 127. The second hit is
    // one bar of 96,000 samples later.
    EXPECT_EQ(rig.ons(), (std::vector<std::pair<long long, int>>{{24000, 127}, {120000, 127}}));
}

} // namespace
