// The piano roll's MIDI files: the export read back through our own reader, the quantize
// step and loop length of imports, the clipboard records that carry pan, filter, decay and
// glide, and the paths that an import accepts.
#include "roll_rig.h"

#include "engine/content/MidiFileReader.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace seqrig;
using Zel::N4::MidiFileEvent;
using Zel::N4::MidiFileReader;
using R = MonoPianoRoll;

namespace {

// {tick, status, key, velocity} of the note messages in track 2.
std::vector<std::vector<int>> exportedNotes(RollRig& rig)
{
    std::int32_t size = 0;
    const auto* file = static_cast<const std::uint8_t*>(rig.part(0)->getData(R::kExportCode, &size));
    if (!file)
        return {};
    // The reader needs bytes it may write to, and the part hands out const ones. The copy has to
    // outlive every use of the reader's events.
    std::vector<std::uint8_t> copy(file, file + size);
    MidiFileReader reader(copy.data(), size);
    EXPECT_EQ(reader.format(), 1u);
    EXPECT_EQ(reader.trackCount(), 2);
    std::vector<std::vector<int>> notes;
    const MidiFileEvent* e = reader.events(1);
    // Statuses are compared without the channel bits. Times come in beats and are turned back into
    // ticks at 480 a beat, rounded so that a small float error cannot move a note by one tick.
    for (int i = 0; i < reader.eventCount(1); ++i)
        if ((e[i].status & 0xF0) == 0x90 || (e[i].status & 0xF0) == 0x80)
            notes.push_back({static_cast<int>(std::lround(e[i].time * 480)), e[i].status & 0xF0, e[i].data1, e[i].data2});
    return notes;
}

// The process id keeps test runs that share a temporary directory from overwriting each other's
// files.
std::string tempPath(const char* name)
{
    return (std::string(::testing::TempDir()) + "/piano_roll_" + std::to_string(::getpid()) + "_" + name);
}

} // namespace

TEST(PianoRollMidi, ExportWritesTheLoopedUnmutedNotes)
{
    RollRig rig;
    rig.fill(0, {{0.5f, 0.25f, 12, 1.0f}});
    // Roll note 12 is MIDI key 60, an offset of 48. Beat 0.5 is tick 240, and the end at beat 0.75
    // is tick 360.
    EXPECT_EQ(exportedNotes(rig), (std::vector<std::vector<int>>{{240, 0x90, 60, 127}, {360, 0x80, 60, 0}}));

    // Just the second note is exported. The first has the mute flag 1, the third starts at the
    // loop end, and the fourth would be key 148. Velocity 0.5 is 63.5 of 127 and is cut to 63.
    rig.fill(0, {{0.0f, 0.5f, 10, 0.5f, 1}, {1.0f, 0.5f, 11, 0.5f}, {4.0f, 0.5f, 12}, {2.0f, 0.5f, 100}}, 4.0f);
    EXPECT_EQ(exportedNotes(rig), (std::vector<std::vector<int>>{{480, 0x90, 59, 63}, {720, 0x80, 59, 0}}));
}

TEST(PianoRollMidi, ImportQuantizeAndLoopLength)
{
    // The starts decide the step: thirds of a beat choose 1/6, the others 1/8. The loop is whole
    // bars, and a last start just past a bar line adds none: 4.4 stays at 4 beats, 4.6 gives 8.
    struct { std::vector<double> starts; double step; float loopEnd; } cases[] = {
        {{0, 1.0 / 3, 2.0 / 3, 1, 4.0 / 3}, 1.0 / 6, 4},   // triplets
        {{0, 0.25, 0.5, 0.75, 1.25}, 0.125, 4},             // straight sixteenths
        {{0, 7.4}, 0.125, 8},  {{0, 7.6}, 0.125, 8},  {{0, 4.4}, 0.125, 4},  {{0, 4.6}, 0.125, 8},
        {{4.0, 5.0}, 0.125, 4}, // starts at the first bar that holds a note
    };
    for (const auto& c : cases) {
        std::vector<std::vector<double>> messages;
        for (double t : c.starts) {
            messages.push_back({t, 0x90, 60, 100});
            messages.push_back({t + 0.1, 0x80, 60, 0});
        }
        // Vectors compare by their first element, so this orders the messages by time; at equal
        // times a note-off (0x80) comes before a note-on (0x90).
        std::sort(messages.begin(), messages.end());
        RollRig rig;
        const auto bytes = smf(messages);
        EXPECT_TRUE(rig.setBlob(0, R::kImportCode, bytes.data(), static_cast<std::int32_t>(bytes.size())));
        const PianoRollPhrase& r = rig.roll().phrase(0);
        EXPECT_FLOAT_EQ(r.loopEnd, c.loopEnd) << c.starts.back();
        // The bar line at or before the first note becomes beat 0 of the phrase: starts 4.0 and
        // 5.0 arrive at 0 and 1.
        const double s = c.starts[0] - std::fmod(c.starts[0], 4.0);
        for (int i = 0; i < r.eventCount; ++i) {
            const double t = c.starts[static_cast<std::size_t>(i)] - s;
            // Start and end are each rounded to the nearest step, and the length is their
            // difference. With a step of 0.125, a start at 7.4 goes to 7.375 and its end at 7.5
            // stays, so the length is 0.125.
            EXPECT_NEAR(r.events[i].time, std::floor((t + c.step / 2) / c.step) * c.step, 1e-5) << t;
            EXPECT_NEAR(r.events[i].length, std::floor((t + 0.1 + c.step / 2) / c.step) * c.step - r.events[i].time,
                        1e-5);
            EXPECT_EQ(r.events[i].note, 12);
        }
        EXPECT_EQ(std::memcmp(&r, &rig.roll().loadedPhrase(0), sizeof r), 0);
    }
}

TEST(PianoRollMidi, ClipboardRecordsCarryTheNoteValues)
{
    RollRig from;
    from.fill(0, {{0.0f, 0.5f, 12, 0.8f, 0}, {1.0f, 0.75f, 15, 0.6f, 2}}, 4.0f);
    PianoRollPhrase& r = from.roll().phrase(0);
    // These values are written straight into the phrase, past the editor commands, and must be in
    // place before the export and the records are read.
    r.events[0].pan = -0.5f;
    r.events[0].filter = 0.3f;
    r.events[0].decay = 0.7f;
    r.events[1].pan = 0.25f;
    std::int32_t fileSize = 0;
    const auto* file = static_cast<const std::uint8_t*>(from.part(0)->getData(R::kExportCode, &fileSize));
    ASSERT_NE(file, nullptr);
    const std::vector<std::uint8_t> bytes(file, file + fileSize);
    const auto records = from.blob(0, R::kClipboardCode);
    ASSERT_EQ(records.size(), 88u);
    // Each note has a record of 44 bytes, eleven floats; skipping one record lands on the second
    // note.
    Zel::N4::LeReader rec(records.data() + 44);
    const float expect[11] = {0, 1.0f, 1.0f, 1.0f, 0.25f, 0, 0, 0, 0.25f, 1.0f, 0};
    for (float f : expect)
        EXPECT_FLOAT_EQ(rec.f32(), f);

    RollRig to;
    // The records go in before the file, as the import that follows picks them up and adds the
    // values that the file's notes do not carry.
    EXPECT_TRUE(to.setBlob(0, R::kClipboardCode, records.data(), static_cast<std::int32_t>(records.size())));
    EXPECT_TRUE(to.setBlob(0, R::kImportCode, bytes.data(), fileSize));
    const PianoRollPhrase& got = to.roll().phrase(0);
    ASSERT_EQ(got.eventCount, 2);
    // Velocity is not compared, because the file holds it in whole steps of 1/127: 0.8 is written
    // as 101 and cannot come back exactly.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(got.events[i].time, r.events[i].time);
        EXPECT_FLOAT_EQ(got.events[i].length, r.events[i].length);
        EXPECT_EQ(got.events[i].note, r.events[i].note);
        EXPECT_FLOAT_EQ(got.events[i].pan, r.events[i].pan);
        EXPECT_FLOAT_EQ(got.events[i].filter, r.events[i].filter);
        EXPECT_FLOAT_EQ(got.events[i].decay, r.events[i].decay);
        EXPECT_EQ(got.events[i].flags, r.events[i].flags);
    }
    // The records were consumed: a second import uses the plain values.
    EXPECT_TRUE(to.setBlob(0, R::kImportCode, bytes.data(), fileSize));
    EXPECT_FLOAT_EQ(to.roll().phrase(0).events[0].pan, 0.0f);
}

TEST(PianoRollMidi, ImportIntoEveryPhraseAndFromFiles)
{
    const auto bytes = smf({{0.0, 0x90, 62, 100}, {0.5, 0x80, 62, 0}});
    RollRig rig;
    // This code fills all twelve phrases, whichever one is being viewed.
    EXPECT_TRUE(rig.setBlob(0, 'imai', bytes.data(), static_cast<std::int32_t>(bytes.size())));
    for (int p = 0; p < 12; ++p)
        EXPECT_EQ(rig.notes(p), std::vector<int>{14}) << p;

    const std::string path = tempPath("take.mid");
    {
        // The inner scope closes the stream, so the file is complete on disk before the part opens
        // it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    RollRig fromFile;
    fromFile.setStep(0, R::kViewPhrase, 4);
    // The length includes the terminator. The import goes to the viewed phrase 4 alone, and phrase
    // 3 stays empty.
    EXPECT_TRUE(fromFile.setBlob(0, R::kImportPathCode, path.c_str(), static_cast<std::int32_t>(path.size() + 1)));
    EXPECT_EQ(fromFile.notes(4), std::vector<int>{14});
    EXPECT_TRUE(fromFile.notes(3).empty());

    // Paths that are not a terminated name of a regular file up to 1 MB are refused and the
    // phrase stays as it was.
    const std::string big = tempPath("big.mid");
    {
        // Begins with a valid MIDI file, so its size, just over 1 MB with the filler, is the one
        // reason to refuse it.
        std::ofstream f(big, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string fill((1 << 20), '\0');
        f.write(fill.data(), static_cast<std::streamsize>(fill.size()));
    }
    const std::string dir = ::testing::TempDir();
    const std::string missing = tempPath("missing.mid");
    struct { std::string text; std::int32_t length; } refused[] = {
        {big, static_cast<std::int32_t>(big.size() + 1)},
        {dir, static_cast<std::int32_t>(dir.size() + 1)},
        {missing, static_cast<std::int32_t>(missing.size() + 1)},
        {path, static_cast<std::int32_t>(path.size())}, // no terminator within the length
        {"", 1},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(fromFile.setBlob(0, R::kImportPathAllCode, r.text.c_str(), r.length)) << r.text;
        EXPECT_EQ(fromFile.notes(4), std::vector<int>{14});
    }
    // Removed only after the loop, since the row without a terminator must name a file that still
    // exists.
    std::remove(path.c_str());
    std::remove(big.c_str());

    // Bytes that are no MIDI file leave an empty phrase of one bar.
    const std::uint8_t junk[5] = {'M', 'T', 'h', 'x', 0};
    // The bytes are accepted although their tag is not MThd, so unlike a refused path they replace
    // the note that phrase 4 held.
    EXPECT_TRUE(fromFile.setBlob(0, R::kImportCode, junk, 5));
    EXPECT_EQ(fromFile.roll().phrase(4).eventCount, 0);
    EXPECT_FLOAT_EQ(fromFile.roll().phrase(4).loopEnd, 4.0f);
}
