// The chord processor's patterns as an editor reaches them: note operations, the loop
// repeated over four bars, bars copied and pasted, MIDI export and import, the pattern
// model (rows, values, undo, randomize) and the pattern-set model.
#include "chord_rig.h"

#include "engine/content/MidiFileReader.h"

#include <cmath>
#include <cstring>
#include <random>

using namespace seqrig;
using Zel::N4::MidiFileEvent;
using Zel::N4::MidiFileReader;
using CP = ChordProcessor;

namespace {

// Start and end of one note in beats, read back from its note-on and note-off pair. An end of -1
// means that no note-off was found for the note-on.
struct Note {
    float start, end;
    int key;
};

// Pairs note-ons with their note-offs through findNoteOff and keeps the order of the event array.
// An index into the result therefore counts note-ons, as the note numbers passed to deleteNote and
// moveNote do, and not events: with three notes stored as six events, note 1 is the second
// note-on.
std::vector<Note> notesOf(const ChordPattern& p)
{
    std::vector<Note> v;
    for (int i = 0; i < p.count; ++i)
        if (p.events[i].status == 0x90) {
            const int off = ChordPattern::findNoteOff(p, i);
            v.push_back({p.events[i].time, off >= 0 ? p.events[off].time : -1.0f, p.events[i].key});
        }
    return v;
}

std::vector<float> startsOf(const ChordPattern& p)
{
    std::vector<float> v;
    for (const Note& n : notesOf(p))
        v.push_back(n.start);
    return v;
}

// {tick, status, note, velocity} of the channel events of track t.
std::vector<std::vector<int>> trackEvents(const std::uint8_t* file, std::int32_t size, int t)
{
    // The reader parses this copy, which is declared first and so outlives it. Nothing the parser
    // does to its input can reach the caller's buffer.
    std::vector<std::uint8_t> copy(file, file + size);
    MidiFileReader reader(copy.data(), size);
    std::vector<std::vector<int>> v;
    // A null list counts as a track without events. Statuses from 0xF0 up, such as meta events,
    // are dropped, and the mask removes the channel. Beats become ticks by rounding, so an event
    // at beat 3.004 (1441.92 ticks) is reported at 1442.
    const MidiFileEvent* e = reader.events(t);
    for (int i = 0; e && i < reader.eventCount(t); ++i)
        if (e[i].status >= 0x80 && e[i].status < 0xF0)
            v.push_back({static_cast<int>(std::lround(e[i].time * 480)), e[i].status & 0xF0, e[i].data1, e[i].data2});
    return v;
}

} // namespace

// ---------------------------------------------------------------- operations

TEST(ChordPatternOps, AddNoteRefusesStartsInsideANoteOfItsKey)
{
    // The pattern already holds key 8 from beat 0 to 2. A start at 1.0 lies inside it and is
    // refused with -1, while 1.995, only 0.005 before the old end, is accepted. The result is the
    // index of the new note among the note-ons, and an accepted note is 0.249 beats long: 1.995 +
    // 0.249 = 2.244.
    struct Case {
        float at;
        int result;
        float end;
    } cases[] = {{1.0f, -1, 0.0f}, {1.995f, 1, 2.244f}, {-0.04f, -1, 0.0f}, {3.0f, 1, 3.249f}};
    for (const Case& c : cases) {
        ChordRig rig;
        rig.fill(0, {{0.0f, 2.0f, 8}});
        EXPECT_EQ(rig.cp().addNote(0, c.at, 8), c.result) << c.at;
        const ChordPattern& p = rig.cp().pattern(0);
        if (c.result < 0) {
            EXPECT_EQ(p.count, 2);
            continue;
        }
        ASSERT_EQ(p.count, 4);
        bool off = false;
        // The new note-off is looked up by time with a small tolerance, because its time is a
        // float sum and may miss the written constant by a rounding step.
        for (int i = 0; i < p.count; ++i)
            off = off || (p.events[i].status == 0x80 && std::fabs(p.events[i].time - c.end) < 1e-5f);
        EXPECT_TRUE(off) << c.at;
        for (int i = 0; i < p.count; ++i)
            if (p.events[i].status == 0x90 && p.events[i].time == c.at)
                EXPECT_EQ(p.events[i].velocity, 127); // no default velocity from the engine
    }
    // At the default length the new note would end at 2.249, past the start of the next note of
    // its key at 2.1. It is cut to 0.001 before that start, and it gets index 0 because it comes
    // first in time.
    ChordRig rig;
    rig.fill(0, {{2.1f, 2.5f, 10}});
    EXPECT_EQ(rig.cp().addNote(0, 2.0f, 10), 0);
    EXPECT_FLOAT_EQ(notesOf(rig.cp().pattern(0))[0].end, 2.099f); // ends before the next start
}

TEST(ChordPatternOps, DeleteAndMoveNotes)
{
    ChordRig rig;
    rig.fill(0, {{0.0f, 1.0f, 8}, {1.0f, 2.0f, 10}, {2.0f, 3.0f, 8}});
    // Deleting note 1 takes both events of the key 10 note with it, so six events become four and
    // the key 8 note at beat 2 moves up to index 1.
    rig.cp().deleteNote(0, 1);
    ASSERT_EQ(notesOf(rig.cp().pattern(0)).size(), 2u);
    rig.cp().deleteNote(0, 7); // no such note: nothing changes
    EXPECT_EQ(rig.cp().pattern(0).count, 4);
    // Moving note 1 onto note 0 (same key, same start) removes note 0.
    EXPECT_EQ(rig.cp().moveNote(0, 1, 0.0f, 8), 0);
    // The move keeps the length of the moved note: 2.0 to 3.0 becomes 0.0 to 1.0. One note is
    // left, so a leftover note-off of the removed note would not go unnoticed as a second pair.
    auto notes = notesOf(rig.cp().pattern(0));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FLOAT_EQ(notes[0].end, 1.0f);
    // Moving a note into an earlier one of its key shortens the earlier one.
    rig.fill(0, {{0.0f, 2.0f, 8}, {3.0f, 3.5f, 8}});
    // The note now starts at 1.0, inside the note from 0 to 2. The earlier one is shortened to
    // 0.0001 before the new start, a smaller gap than the 0.001 that addNote leaves before a
    // following note.
    rig.cp().moveNote(0, 1, 1.0f, 8);
    notes = notesOf(rig.cp().pattern(0));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(notes[0].end, 0.9999f, 1e-5);
    EXPECT_FLOAT_EQ(notes[1].start, 1.0f);
}

TEST(ChordPatternOps, CopyPhraseToFourBarsRepeatsTheLoop)
{
    // Copies start at multiples of the loop length as long as they lie below beat 16. A loop of 3
    // gives six starts, the last at 15 although only one of its three beats still fits. A loop of
    // 16 already fills the four bars and gains nothing.
    struct Case {
        float loop;
        std::vector<float> starts;
    } cases[] = {
        {4.0f, {0, 4, 8, 12}},
        {3.0f, {0, 3, 6, 9, 12, 15}},
        {5.0f, {0, 5, 10, 15}},
        {16.0f, {0}},
        {0.5f, {0}}, // shorter than a beat: unchanged
    };
    for (const Case& c : cases) {
        ChordRig rig;
        rig.fill(0, {{0.0f, 0.5f, 8}}, c.loop);
        rig.cp().copyPhraseToFourBars(0);
        const ChordPattern& p = rig.cp().pattern(0);
        const auto starts = startsOf(p);
        EXPECT_EQ(starts, std::vector<float>(c.starts.begin(), c.starts.end())) << c.loop;
        if (c.loop >= 1.0f)
            EXPECT_EQ(p.loopEnd, 16.0f);
    }
    ChordRig rig;
    rig.fill(0, {{3.0f, 5.0f, 8}}, 4.0f); // copied to 15 with length 2: ends at 15.9999
    rig.cp().copyPhraseToFourBars(0);
    EXPECT_FLOAT_EQ(notesOf(rig.cp().pattern(0)).back().end, 15.9999f);
}

TEST(ChordPatternOps, CopyAndPasteBars)
{
    ChordRig rig;
    // With four beats to a bar, bar 0 holds the note at 0.5, bar 1 those at 4.0 and 5.0, bar 2 the
    // one at 8.5, and bar 3 is empty.
    rig.fill(0, {{0.5f, 1.0f, 8}, {4.0f, 4.5f, 10}, {5.0f, 6.0f, 12}, {8.5f, 9.0f, 14}}, 16.0f);
    auto& model = rig.cp().patternModel();
    // Action 1 copies a bar and action 2 pastes one. The position is counted in bars and nudged by
    // 0.1 before its fraction is dropped, so a value just short of a bar line, such as 0.95, still
    // selects the bar that begins there.
    model.runAction(1, 0.95f); // bar 1 (0.95 + 0.1)
    EXPECT_EQ(rig.cp().barClipboardCount(), 2);
    // Clipboard starts are relative to the copied bar: 4.0 and 5.0 are held as 0.0 and 1.0.
    // Pasting adds four beats per target bar, which gives 12.0 and 13.0 for bar 3.
    EXPECT_FLOAT_EQ(rig.cp().barClipboard(0).start, 0.0f);
    EXPECT_FLOAT_EQ(rig.cp().barClipboard(1).start, 1.0f);
    model.runAction(2, 3.0f); // into the empty bar 3: appended at 12
    auto starts = startsOf(rig.cp().pattern(0));
    EXPECT_EQ(starts, (std::vector<float>{0.5f, 4.0f, 5.0f, 8.5f, 12.0f, 13.0f}));
    model.runAction(2, 2.0f); // over bar 2: its note is replaced
    starts = startsOf(rig.cp().pattern(0));
    EXPECT_EQ(starts, (std::vector<float>{0.5f, 4.0f, 5.0f, 8.0f, 9.0f, 12.0f, 13.0f}));
    EXPECT_TRUE(model.canUndo());
    model.undo(); // back before the paste over bar 2 (quick edits may share one step)
    for (float t : startsOf(rig.cp().pattern(0)))
        EXPECT_NE(t, 8.0f);
    // Index 3 follows 0.5, 4.0 and 5.0 whether or not the undo also took back the paste into bar
    // 3. That is why the check looks at this one start and not at the whole list.
    EXPECT_EQ(startsOf(rig.cp().pattern(0))[3], 8.5f);
}

// ---------------------------------------------------------------- MIDI files

TEST(ChordPatternMidi, ExportPlaysTheChordNotesAtTheirTicks)
{
    ChordRig rig;
    rig.plain(0);
    // The chord is known as soon as the keys are pressed; no audio block has to run before the
    // export.
    rig.pressAll({48, 52, 55}, 90); // C major: N0 = 36
    rig.fill(1, {{1.0f, 2.0f, 8}, {2.0f, 3.0f, 12}}, 4.0f);
    std::int32_t size = 0;
    const std::uint8_t* file = rig.cp().exportMidi(rig.cp().pattern(1), &size);
    ASSERT_NE(file, nullptr);
    std::vector<std::uint8_t> copy(file, file + size);
    MidiFileReader reader(copy.data(), size);
    EXPECT_EQ(reader.trackCount(), 2);
    EXPECT_EQ(reader.division(), 480);
    EXPECT_FLOAT_EQ(reader.tempo(), 120.0f);
    // A missing track name is replaced by empty text, since building a std::string from a null
    // pointer is undefined.
    EXPECT_EQ(std::string(reader.firstTrackName() ? reader.firstTrackName() : ""), "Quillfer");
    const auto events = trackEvents(file, size, 1);
    // Beats 1, 2 and 3 become ticks 480, 960 and 1440. At tick 960 the note-off of the first note
    // comes before the note-on of the second, and the note-ons carry the chord's velocity of 90.
    const std::vector<std::vector<int>> expected = {
        {480, 0x90, 36, 90}, {960, 0x80, 36, 0}, {960, 0x90, 76, 90}, {1440, 0x80, 76, 0}};
    EXPECT_EQ(events, expected); // key 12 picks N[order[0]] of set 0, mode 3 (n = 7: N5)
}

TEST(ChordPatternMidi, ExportStrumsAndCutsOverlaps)
{
    ChordRig rig;
    rig.plain(0);
    rig.setStep(0, CP::kChordLayout, 5); // 3-Note: C major 36 55 64
    rig.pressAll({48, 52, 55});
    rig.fill(0, {{0.0f, 2.0f, 8}, {1.0f, 2.0f, 8}, {3.0f, 3.5f, 14, 90, 1}}, 4.0f);
    // The second key-8 note starts inside the first: two separate notes.
    std::int32_t size = 0;
    const std::uint8_t* file = rig.cp().exportMidi(rig.cp().pattern(0), &size);
    const auto events = trackEvents(file, size, 1);
    // Note 36 is the lowest note of this layout, so it appears in both key 8 notes and again in
    // the strum. The first note, written as beats 0 to 2, has to end at tick 480 where the second
    // begins; otherwise two note-ons of 36 would overlap and share one note-off.
    std::vector<std::vector<int>> n36;
    for (const auto& e : events)
        if (e[2] == 36)
            n36.push_back({e[0], e[1]});
    EXPECT_EQ(n36, (std::vector<std::vector<int>>{{0, 0x90}, {480, 0x80}, {480, 0x90}, {960, 0x80},
                                                  {1440, 0x90}, {1680, 0x80}}));
    // The strum: 96 frames apart = 96 / 24000 beats = 1.92 ticks.
    std::vector<int> strumOns;
    for (const auto& e : events)
        if (e[1] == 0x90 && e[0] >= 1440)
            strumOns.push_back(e[0]);
    EXPECT_EQ(strumOns.size(), 3u);
}

TEST(ChordPatternMidi, ExportWithoutAChordWritesNoNotes)
{
    ChordRig rig;
    rig.fill(0, {{0.0f, 1.0f, 8}, {1.0f, 2.0f, 10}, {2.0f, 3.0f, 14}});
    std::int32_t size = 0;
    // With no chord held there is nothing to pick notes from. A valid file with an empty note
    // track is still expected, not a null result.
    const std::uint8_t* file = rig.cp().exportMidi(rig.cp().pattern(0), &size);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(trackEvents(file, size, 1).empty());
}

TEST(ChordPatternMidi, ImportSetsTheLoopToWholeBars)
{
    // The loop end is the last event's time rounded up to a multiple of four beats. A last event
    // exactly on a bar line adds no bar, so 8.0 stays 8, while 12.1 needs a fourth bar and gives
    // 16.
    struct Case {
        double last;
        float loopEnd;
    } cases[] = {{5.5, 8.0f}, {8.0, 8.0f}, {0.5, 4.0f}, {12.1, 16.0f}};
    for (const Case& c : cases) {
        ChordRig rig;
        const auto file = chordSmf({{0.0, 0x90, 60, 100}, {c.last, 0x80, 60, 0}});
        EXPECT_TRUE(rig.setBlob(0, CP::kImportCode, file.data(), static_cast<std::int32_t>(file.size())));
        const ChordPattern& p = rig.cp().pattern(0);
        EXPECT_EQ(p.count, 2);
        EXPECT_EQ(p.loopEnd, c.loopEnd) << c.last;
    }
}

TEST(ChordPatternMidi, ImportOfCommandFiles)
{
    ChordRig rig;
    const auto file = chordSmf({{0.0, 0x90, 8, 100},
                                {0.0, 0x90, 6, 90},
                                {0.5, 0x80, 6, 0},
                                {1.0, 0x90, 12, 100},
                                {2.0, 0x80, 8, 0},
                                {2.0, 0x80, 12, 0}});
    const auto kept = file;
    rig.setBlob(0, CP::kImportCode, file.data(), static_cast<std::int32_t>(file.size()));
    EXPECT_EQ(file, kept); // parsed from a copy
    const ChordPattern& p = rig.cp().pattern(0);
    // Six messages go in. The note-offs of keys 8 and 12 at beat 2.0 are left out, which leaves
    // three note-ons and the note-off of key 6.
    ASSERT_EQ(p.count, 4); // the two note-offs at the very end are dropped
    // A short strum key: its note-off moves to +0.03 and its velocity is a third.
    int strumOn = -1;
    for (int i = 0; i < p.count; ++i)
        if (p.events[i].key == 6 && p.events[i].status == 0x90)
            strumOn = i;
    ASSERT_GE(strumOn, 0);
    // The strum key came in with velocity 90 and a length of 0.5 beats, so it is stored with 90 /
    // 3 = 30 and its note-off follows directly behind it.
    EXPECT_EQ(p.events[strumOn].velocity, 30);
    EXPECT_FLOAT_EQ(p.events[strumOn + 1].time, 0.03f);
    EXPECT_EQ(p.loopEnd, 4.0f);
}

TEST(ChordPatternMidi, ImportStopsAtThePatternCapacity)
{
    ChordRig rig;
    std::vector<std::vector<double>> messages;
    // 300 notes make 600 messages, more than a pattern holds. The import keeps what fits and
    // stops; it does not reject the file, unlike a saved pattern blob whose count is too large,
    // which empties the pattern.
    for (int k = 0; k < 300; ++k) {
        messages.push_back({k * 0.05, 0x90, 60, 100});
        messages.push_back({k * 0.05 + 0.02, 0x80, 60, 0});
    }
    const auto file = chordSmf(messages);
    rig.setBlob(0, CP::kImportCode, file.data(), static_cast<std::int32_t>(file.size()));
    EXPECT_EQ(rig.cp().pattern(0).count, ChordPattern::kCapacity);
}

// ---------------------------------------------------------------- models

TEST(ChordPatternModel, EventsRowsAndValues)
{
    ChordRig rig;
    rig.fill(0, {{1.0f, 1.5f, 12, 100, 1}, {2.0f, 3.0f, 30}, {3.0f, 3.5f, 5}});
    auto& m = rig.cp().patternModel();
    m.notifyEventsChanged();
    ASSERT_EQ(m.eventCount(), 3);
    auto e = m.eventInfo(0, 0);
    EXPECT_FLOAT_EQ(e.time, 1.0f);
    EXPECT_FLOAT_EQ(e.length, 0.5f);
    EXPECT_EQ(e.state, 1);
    // The three values are the row divided by 127, the velocity divided by 127 and the strum type
    // divided by 2. Key 12 lies in row 2, and strum type 1 gives 0.5.
    EXPECT_EQ(e.values, (std::vector<float>{2.0f / 127.0f, 100 * 0.007874016f, 0.5f}));
    // Key 30 belongs to no row, which is reported as row -1 in the same scaling.
    EXPECT_FLOAT_EQ(m.eventInfo(0, 1).values[0], -1.0f / 127.0f);
    EXPECT_EQ(m.setEventValue(0, 2, 0, 4.0f / 127.0f), 2); // row 4: key 14
    // Changing the row rewrites the key in the note-on and in the note-off. If one of them kept
    // the old key 5, the pair could no longer be matched and the note would lose its end.
    EXPECT_EQ(rig.cp().pattern(0).events[4].key, 14);
    EXPECT_EQ(rig.cp().pattern(0).events[5].key, 14);
    m.setEventValue(0, 0, 2, 1.0f);
    m.setEventValue(0, 0, 6, 1.0f);
    EXPECT_EQ(rig.cp().pattern(0).events[0].velocity, 127);
    EXPECT_EQ(rig.cp().pattern(0).events[0].strum, 2);
    EXPECT_EQ(m.setEventValue(0, 0, 1, 0.5f), 0);
    EXPECT_EQ(m.moveEvent(0, 0, 2.0f), -1);
    // Value number 6 is the strum type and sits in the third place of the values list; number 3
    // has no place there.
    EXPECT_EQ(m.valueColumn(6), 2);
    EXPECT_EQ(m.valueColumn(3), -1);
    m.setEventFlag(0, 0, 2, true);
    // The state goes from 1 to 2 and not to 3, so flags are not simply added to the state.
    EXPECT_EQ(m.eventInfo(0, 0).state, 2);
    EXPECT_EQ(m.keyRangeTop(), 127);
    // The new note starts at 0, before the existing ones, so it becomes note 0 and its note-on
    // moves to the front of the event array.
    EXPECT_EQ(m.addEvent(0.0f, 0.0f, 1.0f), 0); // row 1: key 10 at 0
    EXPECT_EQ(rig.cp().pattern(0).events[0].key, 10);
}

TEST(ChordPatternModel, LengthsLoopAndGestures)
{
    ChordRig rig;
    // The notes are given out of order but stored by start time: index 0 is the one at 2.0, index
    // 1 the one at 3.0 and index 2 the one at 15.5.
    rig.fill(0, {{15.5f, 15.7f, 8}, {2.0f, 2.5f, 10}, {3.0f, 3.5f, 10}}, 16.0f);
    auto& m = rig.cp().patternModel();
    m.setEventLength(0, 1, 2.0f); // the 15.5 note (third note-on after sorting is index 2)
    m.setEventLength(0, 0, 2.0f); // the 2.0 note, next note-on of its key at 3.0
    auto notes = notesOf(rig.cp().pattern(0));
    // A length of 2 would end this note at 4.0, but the next note of key 10 starts at 3.0, so the
    // end is held 0.001 before it. The last note is limited in the same way by the end of the four
    // bars: 17.5 becomes 15.999.
    EXPECT_FLOAT_EQ(notes[0].end, 2.999f);
    m.setEventLength(0, 2, 2.0f);
    notes = notesOf(rig.cp().pattern(0));
    EXPECT_FLOAT_EQ(notes[2].end, 15.999f);
    // Loop positions are given as fractions of the 16 beats: 0.97 is 15.52 beats and is stored as
    // the whole beat 15. The loop end asked for next, 0, would lie before that start, so the end
    // stays one beat behind it at 16.
    m.setLoopStart(0.97f);
    EXPECT_EQ(rig.cp().pattern(0).loopStart, 15.0f);
    m.setLoopEnd(0.0f);
    EXPECT_EQ(rig.cp().pattern(0).loopEnd, 16.0f);
    // The velocity change is made between edit commands 0 and 1, and afterwards the note has its
    // old velocity of 90 again: command 1 takes the gesture back.
    m.editCommand(0);
    m.setEventValue(0, 0, 2, 0.0f);
    m.editCommand(1);
    EXPECT_EQ(rig.cp().pattern(0).events[0].velocity, 90);
    const auto loop = m.loopRange();
    EXPECT_EQ(loop, (std::vector<float>{15.0f / 16.0f, 1.0f}));
    EXPECT_EQ(m.playPosition(), -1.0f);
}

TEST(ChordPatternModel, RandomizeCategoriesAndHistory)
{
    ChordRig rig;
    rig.fill(0, {{0.0f, 0.5f, 8, 100}, {1.0f, 1.5f, 14, 100}, {2.0f, 2.5f, 5, 100}});
    auto& m = rig.cp().patternModel();
    // Only "Velo", step 0.1: each velocity moves by at most 5 %.
    rig.part(0)->setParameter(CP::kRandDepth, 0.2f);
    m.setRandomizeCategory(0, 0.0f);
    m.setRandomizeCategory(2, 1.0f);
    const auto cats = m.randomizeCategories();
    ASSERT_EQ(cats.size(), 3u);
    EXPECT_EQ(cats[0].name, "Arpeggio");
    EXPECT_EQ(cats[0].on, 0.0f);
    EXPECT_EQ(cats[1].on, 1.0f);
    EXPECT_EQ(cats[2].name, "Strum Type");
    m.setRandomizeCategory(3, 1.0f); // nothing
    // The limits are checked after each of the five rounds, so repeated randomizing may not add up
    // to a larger drift than a single round is allowed.
    for (int round = 0; round < 5; ++round) {
        m.randomize();
        const ChordPattern& p = rig.cp().pattern(0);
        for (int i = 0; i < p.count; ++i)
            if (p.events[i].status == 0x90) {
                EXPECT_GE(p.events[i].velocity, 95);
                EXPECT_LE(p.events[i].velocity, 101);
                EXPECT_EQ(p.events[i].strum, 0); // step 0.1: strum types stay
            }
    }
    // Five rounds leave five steps to undo. Undoing one moves it to the redo side, which the
    // argument true counts.
    EXPECT_EQ(m.randomizeHistoryCount(false), 5);
    m.undoRandomize();
    EXPECT_EQ(m.randomizeHistoryCount(true), 1);
    // With the generator on, every note lands on one of the five rows, sorted by time.
    m.setRandomizeCategory(0, 1.0f);
    rig.part(0)->setParameter(CP::kRandDepth, 1.0f);
    m.randomize();
    const ChordPattern& p = rig.cp().pattern(0);
    EXPECT_GT(p.count, 0);
    for (int i = 0; i < p.count; ++i) {
        EXPECT_GE(ChordSeqPatternModel::keyRow(p.events[i].key), 0);
        if (i > 0)
            EXPECT_GE(p.events[i].time, p.events[i - 1].time);
    }
}

TEST(ChordPatternModel, RandomizerSteps)
{
    using R = Zel::N4::ChordSeqRandomize;
    R::Line line;
    line.add({0.0f, 1.0f, 8, 90, 0, 0});
    line.add({0.00005f, 1.0f, 8, 90, 0, 0});
    line.add({0.5f, 0.2f, 8, 90, 0, 0});
    line.add({2.0f, 0.5f, 10, 90, 0, 0});
    // The second field of a line note is its length. The note at 0.00005 practically shares the
    // first one's start, and the one at 0.5 lies inside its span of 0 to 1. Both have key 8 and
    // are dropped, while key 10 stays.
    R::removeDuplicates(line);
    ASSERT_EQ(line.count, 2);
    EXPECT_EQ(line.notes[0].start, 0.0f);
    EXPECT_EQ(line.notes[1].key, 10);
    // The generated range end follows the old pattern's last event.
    struct Case {
        float last, rangeEnd;
    } cases[] = {{13.0f, 16.0f}, {2.0f, 4.0f}, {8.5f, 12.0f}};
    for (const Case& c : cases) {
        ChordPattern p;
        p.count = 2;
        p.loopEnd = 16.0f;
        p.events[0] = ChordPatternEvent{0x90, 8, 100, 0, 0.0f, 0};
        p.events[1] = ChordPatternEvent{0x80, 8, 0, 0, c.last, 0};
        R r;
        r.generate(p);
        EXPECT_EQ(r.rangeEnd, c.rangeEnd);
        for (int i = 0; i < p.count; ++i)
            if (p.events[i].status == 0x90)
                EXPECT_LT(p.events[i].time, c.rangeEnd);
    }
}

TEST(ChordPatternSet, SelectionCopyPasteClearAndExport)
{
    ChordRig rig;
    rig.plain(1);
    rig.info.position = 0.0;
    auto& set = rig.cp().multiModel();
    EXPECT_EQ(set.patternName(3), "");
    int count = 0;
    const int* playing = set.playingPatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(*playing, 0);
    rig.fill(2, {{0.0f, 1.0f, 8}}, 8.0f);
    set.copyPattern(2);
    set.pastePattern(4);
    EXPECT_EQ(rig.cp().pattern(4).count, 2);
    EXPECT_EQ(rig.cp().pattern(4).loopEnd, 8.0f);
    // Clearing removes the events but keeps the loop length, unlike loading an empty pattern blob,
    // which sets the loop end to 4.
    set.clearPattern(4);
    EXPECT_EQ(rig.cp().pattern(4).count, 0);
    EXPECT_EQ(rig.cp().pattern(4).loopEnd, 8.0f);
    // The odd starting value shows that a refused request leaves the size argument untouched; a
    // zero could not tell this from a size that was written.
    int size = 7;
    EXPECT_EQ(set.getClipboardEvents(0, &size), nullptr);
    EXPECT_EQ(size, 7);

    set.selectPattern(2, 0); // presses the pattern's key at the next block
    rig.run(512);
    EXPECT_EQ(rig.cp().currentPattern(), 2);
    EXPECT_TRUE(rig.cp().isRunning());
    set.applyPendingSelection(); // and releases it at the next
    rig.run(1024);
    EXPECT_FALSE(rig.cp().isRunning());
    EXPECT_NE(set.exportMidiFile(2, &size), nullptr);
}

TEST(ChordPatternOps, WorkListsStayWithinTheirCapacity)
{
    ChordRig rig;
    std::vector<CNote> dense;
    // 200 notes 0.02 beats apart start between 0 and 3.98, all in bar 0. That is more than the
    // clipboard takes, and four copies of their 400 events would be far more than a pattern takes,
    // so both limits are reached.
    for (int k = 0; k < 200; ++k) {
        const float t = 0.02f * k;
        dense.push_back({t, t + 0.01f, 8 + (k % 3) * 2});
    }
    rig.fill(0, dense, 4.0f);
    rig.cp().copyBar(0, 0);
    EXPECT_EQ(rig.cp().barClipboardCount(), CP::kClipboardNotes);
    rig.cp().pasteBar(0, 2);
    EXPECT_LE(rig.cp().pattern(0).count, ChordPattern::kCapacity);
    rig.cp().copyPhraseToFourBars(0);
    EXPECT_LE(rig.cp().pattern(0).count, ChordPattern::kCapacity);
    EXPECT_GT(rig.cp().pattern(0).count, 0);
    // A full pattern takes no further note.
    ChordPattern& p = rig.cp().pattern(1);
    // Only the count is raised; the events behind it are not filled in. addNote has to give up on
    // the count alone, even though beat 15 is free.
    p.count = ChordPattern::kCapacity;
    EXPECT_EQ(rig.cp().addNote(1, 15.0f, 8), -1);
}

TEST(ChordPatternModel, MarkedRowsAndPlayPositionWhilePlaying)
{
    ChordRig rig;
    rig.plain(1);
    rig.info.position = 0.0;
    rig.fill(0, {{0.0f, 2.0f, 8}, {1.0f, 1.5f, 10}, {3.0f, 3.5f, 12, 90, 0, 1}}, 4.0f);
    auto& m = rig.cp().patternModel();
    rig.pressAll({48, 52, 55});
    // After 1.25 beats the notes of keys 8 and 10 are both sounding, which marks rows 0 and 1. The
    // third note is neither reached nor audible. The tolerance of 0.01 of the four-beat loop
    // equals 960 frames.
    rig.run(kBeat + kBeat / 4);
    rig.part(0)->idle();
    const auto marks = m.markedRows();
    EXPECT_EQ(marks.rows, (std::vector<int>{0, 1}));
    EXPECT_NEAR(m.playPosition(), 1.25f / 4.0f, 0.01f);
}

// Random blobs, files and keys: every part keeps running, nothing reads past its input.
TEST(ChordPatternFuzz, RandomInputKeepsThePartsRunning)
{
    // The fixed seed makes a failing run repeat with the same input when built with the same
    // standard library.
    std::mt19937 gen(38);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const char* type : {"ChordProcessor", "ChordDetection"}) {
        ChordRig rig(type);
        rig.setStep(0, 0, 1);
        for (int round = 0; round < 60; ++round) {
            // Sizes run from 1 to 766 bytes in steps of 3, so many blobs end in the middle of a
            // 12-byte event and none is empty.
            std::vector<std::uint8_t> blob(static_cast<std::size_t>(byte(gen) * 3 + 1));
            for (auto& b : blob)
                b = static_cast<std::uint8_t>(byte(gen));
            if (round % 3 == 0 && blob.size() > 20) {
                const std::int32_t n = byte(gen) % 40;
                std::memcpy(blob.data(), &n, 4); // a plausible count over random events
            }
            if (round % 5 == 1) {
                blob = chordSmf({{0.0, 0x90, static_cast<double>(byte(gen) % 128), 100},
                                 {0.5, 0x80, static_cast<double>(byte(gen) % 128), 0}});
                blob.resize(blob.size() - static_cast<std::size_t>(byte(gen) % 8)); // cut short
            }
            // Codes 7 to 46 include the pattern blobs, whose codes are 22 plus the pattern index,
            // next to codes that mean something else or nothing to the part.
            const std::int32_t code = 7 + byte(gen) % 40;
            rig.setBlob(0, code, blob.data(), static_cast<std::int32_t>(blob.size()));
            for (int k = 0; k < 4; ++k) {
                const int key = byte(gen) % 128;
                if (byte(gen) & 1)
                    rig.pressAll({key}, 1 + byte(gen) % 127);
                else
                    rig.release(0, key);
            }
            rig.part(0)->setParameter(byte(gen) % 39, byte(gen) / 255.0f);
            rig.run(1024);
            rig.part(0)->idle();
        }
        // Reaching this point is the whole test: no particular state is expected after random
        // input.
        SUCCEED();
    }
}
