// The SlicePlayer: REX loops and their slices, notes that play slices, the table edits,
// re-timing, the slice-list text, the loop preview, the MIDI export and the meters,
// played through the engine with loops the text backend describes.
#include "slice_fixtures.h"

#include <cstring>

#include "engine/content/MidiFileReader.h"
#include "engine/content/Sample.h"
#include "engine/modules/instruments/players/SliceTable.h"
#include "engine/modules/instruments/players/StretcherVoice.h"
#include "tests/engine/modules/instruments/instrument_render.h"
#include "tests/engine/modules/instruments/sample_files.h"

using namespace Zel::N4;
using namespace slicefix;

namespace {

// Each test gets a fresh patch with one SlicePlayer that already holds the four-slice loop. The
// player pointer belongs to the patch in r, so a test that loads another patch into r fetches its
// player again with slicePlayerOf.
struct SliceTest : ::testing::Test {
    // Declared first so that the REX backend exists before SetUp loads the loop and is destroyed
    // after the renderer. Without a backend the loop would be reported missing, as the SliceRex
    // test shows.
    RexBackendScope rex;
    Folder folder;
    // four slices a beat apart, each shorter than its beat
    std::string path = folder.loop("loop.rx2", {{0, 2000}, {1, 8000}, {2, 4000}, {3, 12000}});
    n4render::PatchRenderer r;
    SlicePlayer* player = nullptr;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(slicePatch(path), error)) << error;
        // The player is fetched only after the load has succeeded; the fatal asserts keep a test
        // from running on a null player or a null sample.
        player = slicePlayerOf(r);
        ASSERT_NE(player, nullptr);
        ASSERT_NE(player->sample(), nullptr);
    }
    // Valid for i from 0 to the slice count inclusive: the record at the count is the end marker,
    // whose beat is the length of the whole loop. There is no range check.
    const Slice& slice(int i) const { return player->slices()->records[i]; }
};


// Renders one note (0x90 key at time 0) through the loaded patch.
std::vector<float> playKey(n4render::PatchRenderer& r, int key, double seconds = 0.6)
{
    n4render::RenderResult out;
    // The note is given a second more than the render lasts, so a slice that falls silent does so
    // at its own end and not because the key was let go.
    r.render(seconds, n4render::chordEvents({key}, 100, seconds + 1.0), nullptr, out);
    EXPECT_EQ(out.nonFiniteSamples, 0);
    return leftOf(out);
}

// The size the player reports includes the text's terminator, which is cut off here. A null answer
// becomes an empty string.
std::string listOf(SlicePlayer* p)
{
    std::int32_t size = 0;
    const char* text = static_cast<const char*>(p->getData(SlicePlayer::kSliceInfo, &size));
    return text && size > 0 ? std::string(text, static_cast<std::size_t>(size - 1)) : std::string();
}

// Passes the terminator as part of the length, matching what listOf receives from the player.
bool readList(SlicePlayer* p, const std::string& text)
{
    return p->setData(SlicePlayer::kSliceInfo, text.c_str(), static_cast<std::int32_t>(text.size() + 1));
}

TEST_F(SliceTest, RexLoopGivesOneSlicePerRexSliceOnItsGrid)
{
    const auto* set = player->slices();
    ASSERT_EQ(set->count, 4);
    // Runs to 4 inclusive so that the end marker is checked with the slices: it sits on beat 4, at
    // the frame where the fourth beat ends.
    for (int i = 0; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(slice(i).beat, static_cast<float>(i));
        EXPECT_EQ(slice(i).start, i * kFramesPerBeat);
        EXPECT_EQ(slice(i).cue, i * kFramesPerBeat);
        EXPECT_EQ(slice(i).sample, player->sample());
    }
    EXPECT_EQ(slice(4).end, 4 * kFramesPerBeat);
    std::int32_t size = 0;
    // 'keyr' answers with the number of slices, so an editor can tell how many keys from 48 upward
    // are in use.
    EXPECT_EQ(*static_cast<const std::int32_t*>(player->getData('keyr', &size)), 4);
    // Four beats of four sixteenths each make 16.
    EXPECT_FLOAT_EQ(*static_cast<const float*>(player->getData(SlicePlayer::kLoopSixteenths, &size)), 16.0f);
    // The tempo parameter holds bpm divided by 1000, so a loop at 120 bpm sets it to 0.12.
    EXPECT_NEAR(player->getParameter(SlicePlayer::kOriginalTempo), 0.12f, 1e-6f);
    const std::int32_t descriptor[5] = {3, 3, 1, 14, 2};
    const void* cad = player->getData('CADi', &size);
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::memcmp(cad, descriptor, 20), 0);
}

TEST_F(SliceTest, KeysFromFortyEightPlayTheSlicesInOrder)
{
    // slices sound for 2000, 8000, 4000 and 12000 source frames at 44.1 kHz (the engine
    // runs at 48 kHz); the DC blocker's tail adds a little
    struct Case {
        int key;
        int sourceFrames; // 0: nothing plays
    } cases[] = {{48, 2000}, {49, 8000}, {50, 4000}, {51, 12000}, {52, 0}, {47, 0}, {20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::string error;
        // Loading the patch again for each key gives a player with no sounding voices and no
        // earlier trigger, so one case cannot lengthen the next.
        ASSERT_TRUE(r.loadPatchXml(slicePatch(path, "<Extension>0.5</Extension>"), error));
        const std::vector<float> x = playKey(r, c.key);
        const int length = soundingLength(x, 2e-3f);
        // With four slices only keys 48 to 51 play. Key 52 is one past the last slice, and 47 and
        // 20 lie below the first.
        if (c.sourceFrames == 0) {
            EXPECT_EQ(length, 0);
            continue;
        }
        // Converts source frames to engine frames: 2000 become 2176, so any length from 2112 to
        // 3676 passes. The longest slice, 12000 frames, becomes 13061 and still ends well inside
        // the 0.6 s (28800 frames) rendered.
        const int expected = c.sourceFrames * 48000 / 44100;
        EXPECT_GE(length, expected - 64);
        EXPECT_LE(length, expected + 1500);
        EXPECT_EQ(slicePlayerOf(r)->lastTriggered(), c.key - 48);
    }
}

TEST_F(SliceTest, SliceFieldChoosesTheSliceWhateverTheKey)
{
    N4Event e = N4Event::noteOn(90, 100, 1.0f);
    const std::int32_t field = 3;
    // The slice field lies 20 bytes into the event and is written bytewise. It counts from one, so
    // 3 selects slice 2; key 90 alone would ask for slice 42, which this loop does not have.
    std::memcpy(reinterpret_cast<unsigned char*>(&e) + 20, &field, 4);
    EXPECT_TRUE(player->midiEvent(&e));
    EXPECT_EQ(player->lastTriggered(), 2);
    EXPECT_EQ(player->ownVoiceCount(), 1);
    // a key with transpose: key 48 + 1 plays slice 1
    N4Event t = N4Event::noteOn(48, 100, 1.0f, 1);
    player->midiEvent(&t);
    EXPECT_EQ(player->lastTriggered(), 1);
    // an extended note with a negative start field is refused
    N4ExtendedNoteEvent ext{};
    ext.event = N4Event::noteOn(48, 100, 1.0f);
    ext.event.type = kN4NoteOnExtended;
    ext.extension = {0.5f, 1.0f, 1.0f, -1.0f};
    // The player is handed the address of the embedded event; the extended type is what tells it
    // that the extension belongs to the note.
    EXPECT_FALSE(player->midiEvent(&ext.event));
}

TEST_F(SliceTest, SwitchedOffBandsAndMutedSlicesAreConsumedSilently)
{
    // tags from the list: slice 0 Low, 1 Mid, 2 High, 3 Mid muted
    std::string text = "v30 4 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path";
    // Written in the tag and mute columns of the rows below. Slices 1 and 3 share the Mid band, so
    // one switch reaches both.
    const int tags[] = {0, 1, 2, 1}, mutes[] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        text += "\r\n" + std::to_string(i * 1000000) + " " + std::to_string(i * kFramesPerBeat) + " " +
                std::to_string(i * kFramesPerBeat) + " " + std::to_string((i + 1) * kFramesPerBeat) + " " +
                std::to_string((i + 1) * kFramesPerBeat) + " 0 " + std::to_string(tags[i]) + " 500 " +
                std::to_string(mutes[i]) + "\tloop.rx2";
    ASSERT_TRUE(readList(player, text));
    // Zero switches the Mid band off; Low and High keep their setting.
    player->setParameter(SlicePlayer::kMid, 0.0f);
    struct Case {
        int key;
        bool plays;
    } cases[] = {{48, true}, {49, false}, {50, true}, {51, false}};
    for (const Case& c : cases) {
        // Clears the voices of the previous key so that the count below stems from this note
        // alone.
        player->freeAllVoices();
        const N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(c.key), 100, 1.0f);
        // The event is answered with true even when no voice starts: a silent slice still takes
        // its note.
        EXPECT_TRUE(player->midiEvent(&e)) << c.key;
        EXPECT_EQ(player->ownVoiceCount(), c.plays ? 1 : 0) << c.key;
    }
}

TEST_F(SliceTest, RetimingDoublesEveryBeatAndAnswersFalse)
{
    // 0.24 stands for 240 bpm. The loop was at 120, so every beat is scaled by 240 / 120 = 2: beat
    // 4 moves to 8, and 16 sixteenths become 32.
    player->setParameter(SlicePlayer::kOriginalTempo, 0.24f);
    // The request carries no data and works on the tempo parameter set just before. Its false
    // answer does not mean that nothing happened, so the table itself has to be checked.
    EXPECT_FALSE(player->setData(SlicePlayer::kRetime, nullptr, 0));
    for (int i = 0; i <= 4; ++i)
        EXPECT_FLOAT_EQ(slice(i).beat, 2.0f * i) << i;
    EXPECT_FLOAT_EQ(player->sourceTempo(), 240.0f);
    std::int32_t size = 0;
    EXPECT_FLOAT_EQ(*static_cast<const float*>(player->getData(SlicePlayer::kLoopSixteenths, &size)), 32.0f);
    // the same tempo again, or one of 1 bpm or less, changes nothing
    for (float x : {0.24f, 0.001f, 0.0f}) {
        player->setParameter(SlicePlayer::kOriginalTempo, x);
        EXPECT_FALSE(player->setData(SlicePlayer::kRetime, nullptr, 0));
        EXPECT_FLOAT_EQ(slice(4).beat, 8.0f) << x;
    }
}

TEST_F(SliceTest, SliceListRoundTripKeepsEveryWrittenField)
{
    // give the slices values the text carries and some it does not
    Slice edited = slice(1);
    edited.tail = 0.123f;
    edited.band = 2;
    edited.level = 0.75f;
    edited.muted = 1;
    edited.pitch = 0.9f;
    edited.pan = 0.1f;
    edited.cutoff = 0.5f;
    N4Event e = N4Event::noteOn(49, 100, 1.0f);
    // Replace writes to the slice triggered last, so key 49 has to be played first to aim the edit
    // at slice 1.
    player->midiEvent(&e);
    ASSERT_TRUE(player->setData(SlicePlayer::kReplace, &edited, sizeof edited));
    const std::string text = listOf(player);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the header.
    ASSERT_EQ(text.rfind("v30 4 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path\r\n", 0), 0u)
        << text;
    // A copy is needed because reading the list overwrites the table. It takes five records so
    // that the end marker can be compared too.
    std::vector<Slice> before(player->slices()->records, player->slices()->records + 5);
    ASSERT_TRUE(readList(player, text));
    ASSERT_EQ(player->sliceCount(), 4);
    for (int i = 0; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const Slice& a = before[static_cast<std::size_t>(i)];
        const Slice& b = slice(i);
        EXPECT_NEAR(b.beat, a.beat, 1e-6f);
        // The end marker has no row of its own in the text; only its beat is carried, as the total
        // in the header.
        if (i == 4)
            break;
        EXPECT_EQ(b.cue, a.cue);
        EXPECT_EQ(b.start, a.start);
        EXPECT_EQ(b.end, a.end);
        EXPECT_EQ(b.reversal, a.reversal);
        // Tail and level are written as whole thousandths (0.123 as 123), and the tolerance allows
        // a difference of one such unit.
        EXPECT_NEAR(b.tail, a.tail, 0.0011f);
        EXPECT_EQ(b.band, a.band);
        EXPECT_NEAR(b.level, a.level, 0.0011f);
        EXPECT_EQ(b.muted, a.muted);
        // not in the text: back to neutral
        EXPECT_FLOAT_EQ(b.pitch, 0.5f);
        EXPECT_FLOAT_EQ(b.pan, 0.5f);
        EXPECT_FLOAT_EQ(b.cutoff, 1.0f);
        EXPECT_FLOAT_EQ(b.decay, 1.0f);
        EXPECT_FLOAT_EQ(b.resonance, 0.0f);
        EXPECT_EQ(b.sample, player->sample());
    }
    // Shows that the edit had reached the table before the text was written; otherwise the loop
    // above could pass by comparing two unedited slices.
    EXPECT_EQ(before[1].muted, 1);
}

TEST_F(SliceTest, AListReadBackIsWrittenAgainNumberForNumber)
{
    // Beats, tails and levels were written cut towards zero; each of these values reads
    // back just below itself and was written one lower (2499637 as 2499636, level 502 as
    // 501), again with every save of the patch.
    const std::string list = "v30 3 slices 7500001 uBeats: uBeat cue start end rev tail tag lev mute path"
                             "\r\n       0      0      0  22050  22050 253 0 502 0\t" + path +
                             "\r\n 2499637  22050  22050  44100  44000 349 1 500 1\t" + path +
                             "\r\n 4999818  44100  44100  66150  66150 0 2 251 0\t" + path;
    ASSERT_TRUE(readList(player, list));
    EXPECT_EQ(listOf(player), list);
    // A list keeps the values it gave the slices before: each the float nearest its text.
    EXPECT_EQ(slice(1).beat, static_cast<float>(2499637 * 0.000001));
    // Slice 3 is the end marker here and takes the header's total of 7500001 millionths. These
    // comparisons are exact, with no tolerance, because a value one step lower would drift again
    // on the next save.
    EXPECT_EQ(slice(3).beat, static_cast<float>(7500001 * 0.000001));
    EXPECT_EQ(slice(0).tail, static_cast<float>(253 * 0.001));
    EXPECT_EQ(slice(0).level, static_cast<float>(502 * 0.001));
}

TEST_F(SliceTest, SliceListHeadersAndHostileTextsAreCheckedBeforeAnythingChanges)
{
    // A row that passes the checks: beat, cue and start at 0, end at frame 1000, reversal at 900,
    // tail 0.1, band 1, level 0.5, not muted.
    const std::string row = "\r\n0 0 0 1000 900 100 1 500 0\tx.wav";
    struct Case {
        std::string text;
        bool accepted;
        // The total is given in millionths of a beat, so 2000000 reads as 2 beats. A header that
        // leaves the number out is accepted as well and gives 8 beats.
        float totalBeats; // when accepted
    } cases[] = {
        {"v30 1 slices 2000000 uBeats:" + row, true, 2.0f},
        {"v31 1 slices 2000000 uBeats:" + row, true, 2.0f},
        {"v39 1 slices 2000000 uBeats:" + row, true, 2.0f},
        {"v30 1 slices uBeats: uBeat cue" + row, true, 8.0f},
        {"v29 1 slices 2000000 uBeats:" + row, false, 0},
        {"v40 1 slices 2000000 uBeats:" + row, false, 0},
        {"v30 0 slices 2000000 uBeats:" + row, false, 0},
        {"v30 1001 slices 2000000 uBeats:" + row, false, 0},
        {"v30 -3 slices 2000000 uBeats:" + row, false, 0},
        {"v30 1", false, 0},
        {"v30 2 slices 2000000 uBeats:" + row, false, 0},                       // one row short
        {"v30 1 slices 2000000 uBeats:\r\n0 0 0 1000 900 100 1", false, 0},      // a row cut off
        {"v30 1 slices 2000000 uBeats:\r\n0 0 0 999999 900 100 1 500 0", false, 0}, // past the sample
        {"v30 1 slices 2000000 uBeats:\r\n0 -5 0 1000 900 100 1 500 0", false, 0},
        {"v30 1 slices 2000000 uBeats:\r\n0 0 900 100 900 100 1 500 0", false, 0},  // start after end
        {"v30 1 slices 2000000 uBeats:\r\n0 0 0 1000 900 100 7 500 0", false, 0},   // no such band
        {"v30 1 slices 2000000 uBeats:\r\n0 0 0 1000 99999999999 100 1 500 0", false, 0},
        {"vx", false, 0},
        {"", false, 0},
        {"v30 1 slices 2000000 uBeats:\xff\xfe\x80" + row, true, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // Every case starts from the freshly loaded loop, so after a refusal the slice count can
        // be compared with the original four.
        ASSERT_TRUE(r.loadPatchXml(slicePatch(path), error));
        SlicePlayer* p = slicePlayerOf(r);
        EXPECT_EQ(readList(p, c.text), c.accepted);
        if (c.accepted) {
            ASSERT_EQ(p->sliceCount(), 1);
            EXPECT_FLOAT_EQ(p->slices()->records[1].beat, c.totalBeats);
            // The end marker starts at the sample's last frame, wherever the last row's slice
            // ends.
            EXPECT_EQ(p->slices()->records[1].start, p->sample()->frames);
            EXPECT_EQ(p->slices()->records[0].end, 1000);
        } else {
            // A refused text leaves the old table whole: the rows are not applied one by one up to
            // the bad one.
            EXPECT_EQ(p->sliceCount(), 4);
        }
    }
    // texts without their terminator are read only as far as their length says
    const std::string whole = "v30 1 slices 2000000 uBeats:" + row;
    SlicePlayer* p = slicePlayerOf(r);
    // The first 40 bytes are the 28 of the header and the row as far as "0 0 0 1000", four of its
    // nine fields. The rest of the valid row follows directly in memory, so reading past the given
    // length would make the text acceptable. Seven bytes end inside the header.
    EXPECT_FALSE(p->setData(SlicePlayer::kSliceInfo, whole.data(), 40));
    EXPECT_FALSE(p->setData(SlicePlayer::kSliceInfo, whole.data(), 7));
}

TEST_F(SliceTest, AListForAMissingSampleWaitsUntilTheSampleIsFound)
{
    const std::string text = listOf(player);
    const std::string missing = folder.file("elsewhere.rx2");
    std::string error;
    // A patch whose sample cannot be found still loads; the player only remembers the path.
    ASSERT_TRUE(r.loadPatchXml(slicePatch(missing), error)) << error;
    SlicePlayer* p = slicePlayerOf(r);
    EXPECT_EQ(p->sample(), nullptr);
    EXPECT_STREQ(p->missingPath(), missing.c_str());
    std::int32_t size = 0;
    const auto* named = static_cast<const NamedText*>(p->getData('N4ms', &size));
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->path, missing.c_str());
    // a list of two slices stands in for a hand-edited one
    const std::string edited = "v30 2 slices 3000000 uBeats: x\r\n0 0 0 22050 22050 0 0 500 0\tx"
                               "\r\n1000000 22050 22050 44100 44100 0 2 250 1\tx";
    // The text is accepted but cannot be checked against a sample length yet, so it is kept as
    // text and the table stays empty.
    EXPECT_TRUE(readList(p, edited));
    EXPECT_EQ(p->sliceCount(), 0);
    EXPECT_EQ(listOf(p), edited); // returned verbatim while the sample is missing
    // The record holds two pointers, first the path that is missing and then the file to use in
    // its place.
    const char* record[2] = {missing.c_str(), path.c_str()};
    // One request does both steps: it loads the new file and then applies the waiting list, which
    // gives two slices instead of the loop's own four.
    EXPECT_TRUE(p->setData('N4sr', record, sizeof record));
    ASSERT_NE(p->sample(), nullptr);
    ASSERT_EQ(p->sliceCount(), 2);
    EXPECT_FLOAT_EQ(p->slices()->records[2].beat, 3.0f);
    EXPECT_EQ(p->slices()->records[1].band, 2);
    EXPECT_EQ(p->slices()->records[1].muted, 1);
    EXPECT_EQ(p->missingPath(), nullptr);
    // From now on the text is written from the table, with the player's own header, padding and
    // path, so it no longer equals what was handed in.
    EXPECT_NE(listOf(p), edited);
}

TEST_F(SliceTest, SplitRemoveAndCropEditTheTable)
{
    // split in the middle of slice 1 (at beat 1.5 of 4)
    const double at = 1.5 / 4.0;
    // Positions are passed as 8-byte doubles and count as a fraction of the whole loop: 1.5 of 4
    // beats is 0.375.
    EXPECT_TRUE(player->setData(SlicePlayer::kSplit, &at, 8));
    ASSERT_EQ(player->sliceCount(), 5);
    const float beats[] = {0, 1, 1.5f, 2, 3, 4};
    // Five slices and the end marker make six records; the new one goes in between beats 1 and 2,
    // and the later ones keep their beats.
    for (int i = 0; i <= 5; ++i)
        EXPECT_FLOAT_EQ(slice(i).beat, beats[i]) << i;
    // The new slice starts at the same fraction of the sample: 0.375 of 88200 frames is frame
    // 33075, and slice 1 is shortened to end there.
    EXPECT_EQ(slice(2).start, static_cast<int>(4 * kFramesPerBeat * at));
    EXPECT_EQ(slice(1).end, slice(2).start);
    // recompute: the reversal moves back from the end into the slice's last 50 ms
    for (std::int32_t v : {-1, 5, 99}) {
        EXPECT_FALSE(player->setData(SlicePlayer::kRecompute, &v, 4)) << v;
    }
    const std::int32_t v3 = 3;
    EXPECT_TRUE(player->setData(SlicePlayer::kRecompute, &v3, 4));
    EXPECT_LE(slice(3).reversal, slice(3).end);
    // At 44.1 kHz 50 ms are 2205 frames, which leaves 95 for the search window.
    EXPECT_GE(slice(3).reversal, slice(3).end - 2300); // 50 ms and a window
    // split refused at the end and before the first slice
    for (double x : {1.0, 0.0, 1.5}) {
        EXPECT_FALSE(player->setData(SlicePlayer::kSplit, &x, 8)) << x;
        EXPECT_EQ(player->sliceCount(), 5);
    }
    // remove inside slice 0: slice 0 goes, nothing merges, the next keeps its beat
    const double first = 0.1;
    // 0.1 of the loop is beat 0.4, inside slice 0. There is no slice before it to take over its
    // frames, so the table simply begins at beat 1 afterwards.
    EXPECT_TRUE(player->setData(SlicePlayer::kRemove, &first, 8));
    ASSERT_EQ(player->sliceCount(), 4);
    EXPECT_FLOAT_EQ(slice(0).beat, 1.0f);
    EXPECT_EQ(slice(0).end, static_cast<int>(4 * kFramesPerBeat * at));
    // remove inside a later slice: the one before takes its end
    const double third = 2.5 / 4.0;
    // Read before the removal, because index 2 means another slice afterwards. The slices now lie
    // on beats 1, 1.5, 2 and 3, and position 0.625 is beat 2.5, inside the third of them.
    const std::int32_t endOfRemoved = slice(2).end;
    EXPECT_TRUE(player->setData(SlicePlayer::kRemove, &third, 8));
    ASSERT_EQ(player->sliceCount(), 3);
    EXPECT_EQ(slice(1).end, endOfRemoved);
    const double end = 1.0;
    EXPECT_FALSE(player->setData(SlicePlayer::kRemove, &end, 8));
    // crop to the second half of the loop: the kept slices start at 0
    std::string error;
    // Loads the loop anew, since the table edited above no longer has four even slices to crop.
    ASSERT_TRUE(r.loadPatchXml(slicePatch(path), error));
    SlicePlayer* p = slicePlayerOf(r);
    // The range is passed as two doubles, start and end, again as fractions: 0.5 to 1.0 keeps
    // beats 2 to 4, that is slices 2 and 3.
    const double range[2] = {0.5, 1.0};
    EXPECT_TRUE(p->setData(SlicePlayer::kCrop, range, sizeof range));
    ASSERT_EQ(p->sliceCount(), 2);
    EXPECT_FLOAT_EQ(p->slices()->records[0].beat, 0.0f);
    EXPECT_FLOAT_EQ(p->slices()->records[1].beat, 1.0f);
    EXPECT_FLOAT_EQ(p->slices()->records[2].beat, 2.0f);
    // Only the beats are moved back to 0. The sample is not cut, so the first kept slice still
    // points at its old frame.
    EXPECT_EQ(p->slices()->records[0].start, 2 * kFramesPerBeat);
}

TEST_F(SliceTest, ReplaceCopiesTheCallersRecordAndKeepsTheSlicesSample)
{
    // Key 50 makes slice 2 the last one triggered, and so the target of the replacement below.
    N4Event e = N4Event::noteOn(50, 100, 1.0f);
    player->midiEvent(&e);
    ASSERT_EQ(player->lastTriggered(), 2);
    Slice record{};
    // Beat, cue and start are given values that must not arrive in the table; end, band and level
    // are the ones that may. The end at 60000 stays inside the slice's beat, which runs from frame
    // 44100 to 66150.
    record.beat = 77.0f;
    record.cue = record.start = 5;
    record.end = 60000;
    record.band = 2;
    record.level = 0.25f;
    record.sample = reinterpret_cast<Sample*>(0x10); // not a sample: must never be used
    const Slice caller = record;
    EXPECT_TRUE(player->setData(SlicePlayer::kReplace, &record, sizeof record));
    EXPECT_EQ(std::memcmp(&record, &caller, sizeof record), 0); // the caller's buffer is untouched
    EXPECT_FLOAT_EQ(slice(2).beat, 2.0f);
    EXPECT_EQ(slice(2).cue, 2 * kFramesPerBeat);
    EXPECT_EQ(slice(2).start, 2 * kFramesPerBeat);
    EXPECT_EQ(slice(2).end, 60000);
    EXPECT_FLOAT_EQ(slice(2).level, 0.25f);
    EXPECT_EQ(slice(2).sample, player->sample());
    // the replaced slice plays
    std::vector<float> x = playKey(r, 50, 0.2);
    EXPECT_GT(soundingLength(x), 0);
    // a record with an unknown band is refused; a short record too
    record.band = 9;
    EXPECT_FALSE(player->setData(SlicePlayer::kReplace, &record, sizeof record));
    // Twelve bytes are less than a whole record; the size is checked so that nothing behind a
    // short buffer is read.
    EXPECT_FALSE(player->setData(SlicePlayer::kReplace, &record, 12));
}

TEST_F(SliceTest, MidiExportWritesOneNotePerSliceFromKeyFortyEight)
{
    std::int32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(player->getData(SlicePlayer::kExport, &size));
    ASSERT_NE(bytes, nullptr);
    // The bytes are copied so that the reader works on the test's own memory and not on the buffer
    // the player answered with.
    std::vector<std::uint8_t> image(bytes, bytes + size);
    MidiFileReader reader(image.data(), size);
    EXPECT_STREQ(reader.firstTrackName(), "Slice Sequence");
    reader.mergeTracks();
    std::vector<MidiFileEvent> notes;
    int controllers = 0;
    for (int t = 0; t < reader.trackCount(); ++t)
        for (int i = 0; i < reader.eventCount(t); ++i) {
            const MidiFileEvent& ev = reader.events(t)[i];
            if ((ev.status & 0xF0) == 0x90 || (ev.status & 0xF0) == 0x80)
                notes.push_back(ev);
            // The comparison counts as 0 or 1, so this adds up the controller 119 events, of which
            // one per slice is expected.
            controllers += (ev.status & 0xF0) == 0xB0 && ev.data1 == 119;
        }
    ASSERT_EQ(notes.size(), 8u);
    EXPECT_EQ(controllers, 4);
    // Ons and offs alternate because each note ends where the next begins: slice 2 is notes 4 and
    // 5, on at beat 2 and off at beat 3. The off has to come before the on that shares its time.
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        const MidiFileEvent& on = notes[static_cast<std::size_t>(2 * j)];
        const MidiFileEvent& off = notes[static_cast<std::size_t>(2 * j + 1)];
        EXPECT_EQ(on.status, 0x90);
        EXPECT_EQ(on.data1, 48 + j);
        EXPECT_EQ(on.data2, 100);
        EXPECT_NEAR(on.time, j, 1e-6);
        EXPECT_EQ(off.data1, 48 + j);
        EXPECT_NEAR(off.time, j + 1, 1e-6);
    }
    // no slices, no file
    player->setData(SlicePlayer::kContent, "", 1);
    EXPECT_EQ(player->getData(SlicePlayer::kExport, &size), nullptr);
    // size still held the length of the earlier export, so the player must set it to zero along
    // with its null answer.
    EXPECT_EQ(size, 0);
}

TEST_F(SliceTest, ExportCodeFortyOneStopsAfterKey127)
{
    // 100 slices of a quarter beat each
    std::string text = "v30 100 slices 25000000 uBeats: x";
    // Each row is 250000 millionths of a beat and 800 frames long. The last one ends at frame
    // 80000, inside the loop's 88200, so the list passes the check against the sample.
    for (int i = 0; i < 100; ++i)
        text += "\r\n" + std::to_string(i * 250000) + " " + std::to_string(i * 800) + " " + std::to_string(i * 800) +
                " " + std::to_string(i * 800 + 800) + " " + std::to_string(i * 800 + 800) + " 0 0 500 0\tx";
    ASSERT_TRUE(readList(player, text));
    // The first code stops at the top of one MIDI channel; the other two are expected to give the
    // same full export.
    for (std::int32_t code : {static_cast<std::int32_t>(SlicePlayer::kExportTo127), static_cast<std::int32_t>(SlicePlayer::kExport), static_cast<std::int32_t>('dmf2')}) {
        SCOPED_TRACE(code);
        std::int32_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(player->getData(code, &size));
        ASSERT_NE(bytes, nullptr);
        std::vector<std::uint8_t> image(bytes, bytes + size);
        MidiFileReader reader(image.data(), size);
        int ons = 0, offs = 0, highest = 0;
        for (int t = 0; t < reader.trackCount(); ++t)
            for (int i = 0; i < reader.eventCount(t); ++i) {
                const MidiFileEvent& ev = reader.events(t)[i];
                if ((ev.status & 0xF0) == 0x90) {
                    ++ons;
                    // Counts on across channels, 128 notes to each, so that key 19 on channel 1
                    // becomes 147.
                    highest = std::max(highest, (ev.status & 15) * 128 + ev.data1);
                }
                offs += (ev.status & 0xF0) == 0x80;
            }
        if (code == SlicePlayer::kExportTo127) {
            // Keys 48 to 127 are 80 notes, so the last 20 slices are left out. The number of offs
            // expected with this code is one lower.
            EXPECT_EQ(ons, 80);
            EXPECT_EQ(offs, 79);
            EXPECT_EQ(highest, 127);
        } else {
            // All 100 slices are written: the last is 48 + 99 = 147, which no longer fits on
            // channel 0.
            EXPECT_EQ(ons, 100);
            EXPECT_EQ(offs, 100);
            EXPECT_EQ(highest, 147); // channel 1 from note 128 on
        }
    }
}

TEST_F(SliceTest, LoopPreviewPlaysEverySliceOnceUnlessLooped)
{
    // With a step every 0.5 s, triggers fall at 0, 0.5, 1, 1.5, 2 and 2.5 s. Looped, all six lie
    // within the 2.6 s; unlooped, the sequence ends after the first four.
    struct Case {
        float looped;
        int expectedTriggers;
    } cases[] = {{0.0f, 4}, {1.0f, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.looped);
        std::string error;
        ASSERT_TRUE(r.loadPatchXml(slicePatch(path, "<PreviewLooped>" + std::string(c.looped > 0 ? "1" : "0") +
                                                     "</PreviewLooped>"),
                                   error));
        SlicePlayer* p = slicePlayerOf(r);
        ASSERT_EQ(p->previewLooped, c.looped > 0.0f);
        // key 46 starts the sequence; at 120 bpm a beat is 0.5 s: 2.6 s covers 5 and a
        // bit steps of the looped preview (slices 0..3, then 0 and 1 again)
        n4render::RenderResult out;
        std::vector<int> seen;
        // This short render delivers the key and already starts slice 0. Because last begins at
        // -1, that first trigger is still counted in the first block of the loop.
        r.render(0.01, n4render::chordEvents({46}, 100, 10.0), nullptr, out);
        int last = -1;
        // Blocks of 10 ms are far shorter than the 0.5 s between steps, so no block can hide two
        // triggers.
        for (int block = 0; block < 260; ++block) {
            const int before = p->ownVoiceCount();
            r.render(0.01, {}, nullptr, out);
            // A trigger shows as one more voice or as another slice index. The index alone would
            // be enough within the sequence, as neighbouring steps differ, and so does the wrap
            // from slice 3 to 0.
            if (p->ownVoiceCount() > before || p->lastTriggered() != last)
                seen.push_back(p->lastTriggered());
            last = p->lastTriggered();
        }
        EXPECT_EQ(static_cast<int>(seen.size()), c.expectedTriggers) << ::testing::PrintToString(seen);
    }
}

TEST_F(SliceTest, MetersFollowTriggeredSlicesAndFall)
{
    std::int32_t size = 0;
    N4Event e = N4Event::noteOn(49, 64, 1.0f);
    player->midiEvent(&e);
    // four slices (< 14): meters 2k and 2k+1 with k = int(1 x 7 / 4) = 1 get 64/16 + 12
    const auto* m = static_cast<const std::int32_t*>(player->getData('CADs', &size));
    ASSERT_EQ(size, 56);
    EXPECT_EQ(m[2], 15); // lowered by one on the request
    EXPECT_EQ(m[3], 15);
    EXPECT_EQ(m[0], 10); // the floor for short tables
    // Ten more requests would take 15 down to 5, so reading 10 afterwards shows that the floor
    // holds.
    for (int i = 0; i < 10; ++i)
        m = static_cast<const std::int32_t*>(player->getData('CADs', &size));
    EXPECT_EQ(m[2], 10);
    player->setData(SlicePlayer::kContent, "", 1);
    m = static_cast<const std::int32_t*>(player->getData('CADs', &size));
    // Without slices the floor no longer applies and every meter drops to zero at once.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(m[i], 0);
}

TEST_F(SliceTest, LoadingAlwaysSwitchesUseRootNoteOffAndAFailedLoadKeepsTheSample)
{
    player->setParameter(SlicePlayer::kUseRootNote, 1.0f);
    Sample* before = player->sample();
    const std::string missing = folder.file("none.rx2");
    // A failed load is not without effects: Use Root Note goes off and the missing path is
    // recorded, while the old sample and its slices stay in place.
    EXPECT_FALSE(player->setData(SlicePlayer::kContent, missing.c_str(), static_cast<std::int32_t>(missing.size() + 1)));
    EXPECT_EQ(player->getParameter(SlicePlayer::kUseRootNote), 0.0f);
    EXPECT_EQ(player->sample(), before);
    EXPECT_EQ(player->sliceCount(), 4);
    EXPECT_STREQ(player->missingPath(), missing.c_str());
}

TEST(SliceRootKey, UseRootNoteReadsTheRootKeyAsTheStretcherDoes)
{
    // The slice player folded root keys into 52..67 (a sample rooted at 40 played as one
    // rooted at 64, one at 72 as one at 60), which the Stretcher no longer does. With Use
    // Root Note a slice sounds the sample's root pitch on middle C, as the Stretcher's
    // key 60 does: the root key, less the sample's fine tune.
    insttest::SampleFolder folder;
    // Roots far below and above the middle, a root with and without fine tune, and 0 for a file
    // that names no root.
    const struct { int root; double cents; } cases[] = {{40, 0.0}, {72, 0.0}, {69, 30.0}, {60, 20.0}, {0, 0.0}};
    const double middleC = 440.0 * std::pow(2.0, -9.0 / 12.0);
    for (const auto& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root) + ", " + std::to_string(c.cents) + " cents");
        const int root = c.root > 0 ? c.root : 60; // none given: 60
        // The tone is recorded at the pitch its root and cents claim: root 40 gives about 82.4 Hz,
        // root 69 with 30 cents about 447.7 Hz. A player that reads both values rightly brings
        // every case to the same 261.6 Hz.
        const double recorded = middleC * std::pow(2.0, (root - 60 + c.cents / 100.0) / 12.0);
        std::vector<float> tone(44100);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * recorded * static_cast<double>(i) / 44100.0));
        const std::string path = folder.file("r" + std::to_string(c.root) + ".wav");
        ASSERT_TRUE(contentgen::writeLoopedWav(path, tone, 1, 44100, 16, static_cast<unsigned>(c.root), nullptr, c.cents));
        const double expected = middleC;
        insttest::Player slices;
        ASSERT_TRUE(slices.load("SlicePlayer", "<Content>" + path + "</Content>"));
        // Has to follow the load, because loading a sample switches Use Root Note off.
        slices.renderer().patch()->setPartParameterAt(0, SlicePlayer::kUseRootNote, 1.0f);
        const insttest::Stereo sliced = slices.play({48}, 0.5, 0.5);
        // Measured from 0.05 s on, which keeps the onset out. The 0.3 % allowed are about 5 cents,
        // so a fine tune of 20 or 30 cents that was ignored would be noticed.
        EXPECT_NEAR(insttest::zeroCrossingFrequency(insttest::slice(sliced.left, slices.rate(), 0.05, 0.3), slices.rate()),
                    expected, expected * 0.003);
        insttest::Player stretched;
        // Plays the same file on the Stretcher's key 60 and holds it to the same pitch, so the two
        // players cannot drift apart unnoticed.
        ASSERT_TRUE(stretched.load("Stretcher", "<Content>" + path + "</Content>"));
        const insttest::Stereo played = stretched.play({60}, 0.5, 0.5);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(insttest::slice(played.left, stretched.rate(), 0.05, 0.3), stretched.rate()),
                    expected, expected * 0.003);
    }
}

// Uses no fixture, since SliceTest would install the REX backend before the first load.
TEST(SliceRex, WithoutADecoderTheLoopIsReportedMissing)
{
    Folder folder;
    const std::string path = folder.loop("loop.rx2", {{0, 100}});
    n4render::PatchRenderer r;
    std::string error;
    r.loadPatchXml(slicePatch(path), error);
    SlicePlayer* p = slicePlayerOf(r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sample(), nullptr);
    std::int32_t size = 0;
    const auto* named = static_cast<const NamedText*>(p->getData('N4ms', &size));
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->path, path.c_str());
    EXPECT_FALSE(rexLibraryLoaded());
    // once a decoder exists, the next load finds it
    RexBackendScope rex;
    EXPECT_TRUE(p->setData(SlicePlayer::kContent, path.c_str(), static_cast<std::int32_t>(path.size() + 1)));
    EXPECT_NE(p->sample(), nullptr);
}


TEST_F(SliceTest, TheSliceViewBlockAndTheOverviewShowTheTable)
{
    std::int32_t size = 0;
    // The constness is cast away because the block is shared both ways: the player fills in the
    // table's state and the editor writes the size of its overview into it.
    auto* view = static_cast<unsigned char*>(const_cast<void*>(player->getData('slvw', &size)));
    ASSERT_EQ(size, 88);
    EXPECT_EQ(player->getData(SlicePlayer::kSliceView, &size), view); // the live block
    const Slice* records;
    std::int32_t count, last;
    double start, length, first, end;
    // The fields are read bytewise at fixed offsets, as an editor would: the record pointer at 0
    // (8 bytes), the count at 8, the last slice at 12 and the four doubles at 24, 32, 64 and 72.
    std::memcpy(&records, view, 8);
    std::memcpy(&count, view + 8, 4);
    std::memcpy(&last, view + 12, 4);
    std::memcpy(&start, view + 24, 8);
    std::memcpy(&length, view + 32, 8);
    std::memcpy(&first, view + 64, 8);
    std::memcpy(&end, view + 72, 8);
    EXPECT_EQ(records, player->slices()->records);
    EXPECT_EQ(count, 4);
    // -1 means that no slice has been triggered yet.
    EXPECT_EQ(last, -1);
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(length, 1.0);
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(end, 1.0);
    // the editor sets the overview's size; the overview draws the ramps where they are
    const std::int32_t width = 64, height = 100;
    std::memcpy(view + 40, &width, 4);
    std::memcpy(view + 44, &height, 4);
    // Filled with -1 so that a column the player leaves out reads as a peak of -1 and fails even
    // where silence is expected.
    std::vector<std::int32_t> columns(static_cast<std::size_t>(width), -1);
    EXPECT_TRUE(player->setData(SlicePlayer::kOverview, columns.data(), width * 4));
    // Each column packs two 16-bit values, the lowest sample first and the highest second.
    auto peak = [&](int c) {
        std::int16_t minmax[2];
        std::memcpy(minmax, &columns[static_cast<std::size_t>(c)], 4);
        return minmax[1];
    };
    // slice 0 sounds for its first 2000 of 22050 frames: the start of columns 0..15
    EXPECT_GT(peak(0), 0);
    // 88200 frames on 64 columns are about 1378 each, so column 8 begins at frame 11025, long
    // after slice 0 has fallen silent at 2000.
    EXPECT_EQ(peak(8), 0);
    // slice 1 (8000 frames from column 16): its ramp rises to full height
    EXPECT_GT(peak(17), 0);
    EXPECT_GT(peak(22), peak(18));
    EXPECT_EQ(peak(24), 0);
    // a narrower buffer than the block says is not overrun
    std::vector<std::int32_t> small(4, -1);
    // A guard value behind the four columns passed in. The block still says 64, so only the 16
    // bytes given as the size can stop the drawing in time.
    small.push_back(0x7EADBEEF);
    EXPECT_TRUE(player->setData(SlicePlayer::kOverview, small.data(), 16));
    EXPECT_EQ(small[4], 0x7EADBEEF);
}

TEST_F(SliceTest, AuditionAndSequenceRequestsRunAtTheNextBlock)
{
    const std::int32_t slice2 = 2;
    // The request is only noted here; the slice starts when the next block is rendered, which is
    // why the last slice is still -1 afterwards.
    EXPECT_TRUE(player->setData(SlicePlayer::kAudition, &slice2, 4));
    EXPECT_EQ(player->lastTriggered(), -1);
    n4render::RenderResult out;
    r.render(0.02, {}, nullptr, out);
    EXPECT_EQ(player->lastTriggered(), 2);
    const std::int32_t from1 = 1;
    // Starts the sequence at slice 1. A step is 0.5 s at 120 bpm, so the render of 0.5 s below
    // gets to slice 2 but not yet to slice 3.
    EXPECT_TRUE(player->setData(SlicePlayer::kSequence, &from1, 4));
    r.render(0.02, {}, nullptr, out);
    EXPECT_EQ(player->lastTriggered(), 1);
    r.render(0.5, {}, nullptr, out);
    EXPECT_EQ(player->lastTriggered(), 2);
    const std::int32_t stop = -1;
    EXPECT_TRUE(player->setData(SlicePlayer::kSequence, &stop, 4));
    // One second would be enough to reach slice 3 if the sequence were still running.
    r.render(1.0, {}, nullptr, out);
    EXPECT_EQ(player->lastTriggered(), 2);
    // a start beyond the table is ignored
    const std::int32_t beyond = 9;
    // The answer is true even though slice 9 does not exist; the start is dropped when the block
    // runs, and the last slice stays 2.
    EXPECT_TRUE(player->setData(SlicePlayer::kSequence, &beyond, 4));
    r.render(1.0, {}, nullptr, out);
    EXPECT_EQ(player->lastTriggered(), 2);
}

TEST_F(SliceTest, PathsTextsDropsAndReloads)
{
    std::int32_t size = 0;
    const auto* listed = static_cast<const NamedText*>(player->getData('N4ls', &size));
    ASSERT_NE(listed, nullptr);
    EXPECT_STREQ(listed->path, path.c_str());
    // With the sample loaded there is nothing to report as missing, so the answer is null.
    EXPECT_EQ(player->getData('N4ms', &size), nullptr);
    EXPECT_STREQ(static_cast<const char*>(player->getData(SlicePlayer::kContent, &size)), path.c_str());
    // the information text can be replaced; one byte clears it
    EXPECT_TRUE(player->setData(SlicePlayer::kContentInfo, "my loop", 8));
    EXPECT_STREQ(static_cast<const char*>(player->getData(SlicePlayer::kContentInfo, &size)), "my loop");
    // The length decides, not the character: a size of one leaves room for the terminator alone.
    EXPECT_TRUE(player->setData(SlicePlayer::kContentInfo, "x", 1));
    EXPECT_EQ(player->getData(SlicePlayer::kContentInfo, &size), nullptr);
    // reload keeps the same shared sample and rebuilds the table
    Sample* s = player->sample();
    EXPECT_TRUE(player->setData(SlicePlayer::kReload, nullptr, 0));
    EXPECT_EQ(player->sample(), s);
    EXPECT_EQ(player->sliceCount(), 4);
    // another path: nothing; the sample's path: dropped
    const char* other[2] = {"elsewhere.rx2", ""};
    EXPECT_FALSE(player->setData('N4sd', other, sizeof other));
    const char* record[2] = {path.c_str(), ""};
    EXPECT_TRUE(player->setData('N4sd', record, sizeof record));
    EXPECT_EQ(player->sample(), nullptr);
    EXPECT_EQ(player->sliceCount(), 0);
    EXPECT_EQ(player->getData(SlicePlayer::kSliceInfo, &size), nullptr);
    // A request without a record is refused instead of being read through a null pointer.
    EXPECT_FALSE(player->setData('N4sr', nullptr, 0));
}

TEST_F(SliceTest, AHandEditedListComesBackWithThePatch)
{
    // Chosen to differ from the loop's own grid: two slices with a gap of a beat between them, on
    // beats 0 and 3 of 6. If the list were lost on saving, the loop would come back with four
    // slices a beat apart.
    const std::string edited = "v30 2 slices 6000000 uBeats: x\r\n0 0 0 22050 22050 0 0 500 0\tx"
                               "\r\n3000000 44100 44100 66150 66150 0 2 250 1\tx";
    ASSERT_TRUE(readList(player, edited));
    std::int32_t length = 0;
    // Asks the patch for its saved XML, which is copied with the length it reports.
    const char* xml = static_cast<const char*>(r.patch()->getData('chnk', &length));
    ASSERT_NE(xml, nullptr);
    const std::string saved(xml, static_cast<std::size_t>(length));
    // A second renderer starts without any state of the first, so the slices found in it can only
    // come from the saved text. The loop file and the backend are still there, so the sample
    // itself loads.
    n4render::PatchRenderer again;
    std::string error;
    ASSERT_TRUE(again.loadPatchXml(saved, error)) << error;
    SlicePlayer* p = slicePlayerOf(again);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->sliceCount(), 2);
    EXPECT_FLOAT_EQ(p->slices()->records[1].beat, 3.0f);
    EXPECT_FLOAT_EQ(p->slices()->records[2].beat, 6.0f);
    EXPECT_EQ(p->slices()->records[1].muted, 1);
}

} // namespace
