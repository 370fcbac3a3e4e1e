// DrumPlayer: drum phrases from MIDI files, one loop per trigger key, rendered through
// the engine at 48 kHz and 120 bpm (24,000 samples a beat).
#include "engine/sequencers/DrumPlayer.h"

#include "phrase_files.h"
#include "player_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace seqrig;
using Zel::N4::DrumPlayer;
using phrasefiles::MidiEv;

DrumPlayer& drum(SeqRig& rig) { return *rig.as<DrumPlayer>(0); }

bool load(SeqRig& rig, int phrase, const std::vector<std::uint8_t>& file)
{
    return rig.setBlob(0, 4 + phrase, file.data(), static_cast<std::int32_t>(file.size()));
}

std::vector<long long> onsOf(SeqRig& rig, int key)
{
    std::vector<long long> at;
    for (const auto& [sample, note] : rig.ons())
        if (note == key)
            at.push_back(sample);
    return at;
}

TEST(DrumPlayer, LoopLengthIsTheWholeBarsAfterTheLastNoteEvent)
{
    struct Case {
        double last;
        long long period;
    };
    for (const Case c : {Case{3.9, 96000}, Case{4.0, 192000}, Case{0.5, 96000}, Case{7.99, 192000}}) {
        SeqRig rig(playerrig::group("DrumPlayer"), true);
        std::vector<MidiEv> ev;
        phrasefiles::note(ev, 0.0, c.last, 38);
        ASSERT_TRUE(load(rig, 0, phrasefiles::smf(ev)));
        rig.press(0, 36); // "C1", the default trigger octave: phrase 1
        rig.run(c.period * 3 + 1000);
        const auto at = onsOf(rig, 38);
        ASSERT_GE(at.size(), 3u) << c.last;
        EXPECT_EQ(at[1] - at[0], c.period) << c.last;
        EXPECT_EQ(at[2] - at[1], c.period) << c.last;
    }
}

TEST(DrumPlayer, TriggerRangeFollowsTheOctaveAndPassesOtherKeys)
{
    SeqRig rig(playerrig::group("DrumPlayer"), true);
    rig.setStep(0, DrumPlayer::kTriggerOctave, 3); // "C1": 36..47
    for (int p = 0; p < 12; ++p) {
        std::vector<MidiEv> ev;
        phrasefiles::note(ev, 0.0, 0.25, 60 + p);
        ASSERT_TRUE(load(rig, p, phrasefiles::smf(ev)));
    }
    rig.press(0, 41); // phrase 6
    rig.press(0, 48); // outside the range: to the child
    rig.run(2000);
    std::vector<int> notes;
    for (const auto& [s, n] : rig.ons())
        notes.push_back(n);
    EXPECT_EQ(notes, (std::vector<int>{48, 65}));
    EXPECT_TRUE(drum(rig).isPlaying(5));

    rig.setStep(0, DrumPlayer::kTriggerOctave, 5); // "C3": 60..71
    EXPECT_EQ(drum(rig).triggerBase(), 60);
}

TEST(DrumPlayer, TwoPhrasesRunOnTheirOwnAndStopAlone)
{
    SeqRig rig(playerrig::group("DrumPlayer"), true);
    rig.setStep(0, DrumPlayer::kLatch, 0);
    std::vector<MidiEv> a, b;
    phrasefiles::note(a, 0.0, 1.5, 40); // a long note of phrase 1
    phrasefiles::note(b, 0.5, 0.75, 42);
    ASSERT_TRUE(load(rig, 0, phrasefiles::smf(a)));
    ASSERT_TRUE(load(rig, 1, phrasefiles::smf(b)));
    rig.press(0, 36);
    rig.run(6000);
    rig.press(0, 37); // phrase 2 starts at its own beginning now
    rig.run(20000);
    const auto b42 = onsOf(rig, 42);
    ASSERT_FALSE(b42.empty());
    EXPECT_EQ(b42[0], 6000 + 12000);
    rig.out().entries.clear();
    rig.release(0, 36); // ends phrase 1 and its sounding note 40
    rig.run(512);
    EXPECT_EQ(rig.offs(), (std::vector<std::pair<long long, int>>{{26000, 40}}));
    EXPECT_FALSE(drum(rig).isPlaying(0));
    EXPECT_TRUE(drum(rig).isPlaying(1));
}

TEST(DrumPlayer, LatchKeepsPhrasesAndTheHostStopEndsThem)
{
    SeqRig rig(playerrig::group("DrumPlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 50);
    ASSERT_TRUE(load(rig, 2, phrasefiles::smf(ev)));
    rig.press(0, 38);
    rig.run(1000);
    rig.release(0, 38); // Latch is on by default
    rig.press(0, 38);   // pressing again does not restart
    rig.run(100000);
    EXPECT_EQ(onsOf(rig, 50), (std::vector<long long>{0, 96000}));
    EXPECT_TRUE(drum(rig).isPlaying(2));
    rig.release(0, 38);
    rig.setStep(0, DrumPlayer::kLatch, 0); // off with no key held: everything stops
    EXPECT_FALSE(drum(rig).isPlaying(2));
    EXPECT_GE(rig.allNotesOffs(), 1);

    rig.press(0, 38);
    rig.run(512);
    rig.part(0)->transport(zelPlugin::kTransportStopped, 0.0);
    EXPECT_FALSE(drum(rig).isPlaying(2));
}

TEST(DrumPlayer, PhrasesAndNamesComeBackWithTheSong)
{
    SeqRig rig(playerrig::group("DrumPlayer"), true);
    std::vector<MidiEv> ev;
    phrasefiles::note(ev, 0.0, 0.5, 45);
    phrasefiles::note(ev, 1.0, 1.5, 46);
    const auto file = phrasefiles::smf(ev, "Groove A");
    ASSERT_TRUE(load(rig, 4, file));
    const std::string name = "Funky break";
    ASSERT_TRUE(rig.setBlob(0, 16 + 4, name.c_str(), static_cast<std::int32_t>(name.size() + 1)));
    // the whole slot is answered, whatever the name's length
    EXPECT_EQ(rig.blob(0, 16 + 4).size(), 128u);
    EXPECT_EQ(rig.blob(0, 4 + 4), file); // the file as received, byte for byte

    SeqRig again(playerrig::partsOf(playerrig::save(rig)), true);
    EXPECT_EQ(again.blob(0, 4 + 4), file);
    EXPECT_EQ(again.text(0, 16 + 4).c_str(), name);
    again.press(0, 40);
    again.run(30000);
    EXPECT_EQ(onsOf(again, 46), (std::vector<long long>{24000}));
}

TEST(DrumPlayer, NamesLongerThan125CharactersAreRefused)
{
    SeqRig rig(playerrig::group("DrumPlayer"), true);
    struct Case {
        int chars;
        bool taken;
    };
    for (const Case c : {Case{0, true}, Case{125, true}, Case{126, false}, Case{127, false}}) {
        const std::string text(static_cast<std::size_t>(c.chars), 'n');
        EXPECT_EQ(rig.setBlob(0, 16, text.c_str(), static_cast<std::int32_t>(text.size() + 1)), c.taken) << c.chars;
    }
    EXPECT_STREQ(rig.text(0, 16).c_str(), std::string(125, 'n').c_str()); // the last name taken
    EXPECT_FALSE(rig.setBlob(0, 16, std::string(200, 'x').c_str(), 200));
}

TEST(DrumPlayer, UnreadableFilesGiveEmptyPhrasesThatScheduleNothing)
{
    SeqRig rig(playerrig::group("DrumPlayer"), true);
    const std::vector<std::vector<std::uint8_t>> files = {
        {}, {'M', 'T', 'h', 'd'}, std::vector<std::uint8_t>(300, 0xFF),
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0, 'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x90}};
    int p = 0;
    for (const auto& f : files) {
        EXPECT_TRUE(rig.setBlob(0, 4 + p, f.data(), static_cast<std::int32_t>(f.size())));
        rig.press(0, 36 + p);
        ++p;
    }
    rig.run(50000);
    EXPECT_TRUE(rig.ons().empty());
    EXPECT_TRUE(drum(rig).isPlaying(0));
}

} // namespace
