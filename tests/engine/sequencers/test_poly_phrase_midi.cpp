// The poly phrase sequencer's MIDI files: export read back through our own reader, the
// loop length of imports, imports into every pattern, the clipboard records that carry
// pan, cutoff and decay, and bytes that are never changed by parsing.
#include "poly_rig.h"

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"

#include <cmath>

using namespace seqrig;
using Zel::N4::MidiFileEvent;
using Zel::N4::MidiFileReader;
using Zel::N4::MidiFileWriter;
using P = PolyPhraseSeq;


TEST(PolyPhraseMidi, ExportOfTheDefaultPhrase)
{
    PolyRig rig;
    std::int32_t size = 0;
    const std::uint8_t* file = rig.poly().exportMidi(0, &size);
    ASSERT_NE(file, nullptr);
    std::vector<std::uint8_t> copy(file, file + size);
    MidiFileReader reader(copy.data(), size);
    EXPECT_EQ(reader.format(), 1u);
    EXPECT_EQ(reader.trackCount(), 2);
    EXPECT_EQ(reader.division(), 480);
    EXPECT_FLOAT_EQ(reader.tempo(), 120.0f); // 500,000 microseconds a quarter
    const MidiFileEvent* e = reader.events(1);
    std::vector<std::vector<int>> notes; // {tick, status, key, velocity}
    for (int i = 0; i < reader.eventCount(1); ++i)
        if ((e[i].status & 0xF0) == 0x90 || (e[i].status & 0xF0) == 0x80)
            notes.push_back({static_cast<int>(std::lround(e[i].time * 480)), e[i].status & 0xF0, e[i].data1, e[i].data2});
    ASSERT_EQ(notes.size(), 16u);
    for (int k = 0; k < 8; ++k) {
        bool on = false, off = false;
        for (const auto& n : notes) {
            on |= n[0] == 480 * k && n[1] == 0x90 && n[2] == 48 + 3 * k && n[3] == 88;
            off |= n[0] == 480 * k + 960 && n[1] == 0x80 && n[2] == 48 + 3 * k;
        }
        EXPECT_TRUE(on && off) << k;
    }
    // At tick 960 the note-off of key 48 comes before the note-on of key 54.
    EXPECT_EQ(notes[2], (std::vector<int>{960, 0x80, 48, 0}));
    EXPECT_EQ(notes[3], (std::vector<int>{960, 0x90, 54, 88}));
    // A muted event is neither exported nor counted in the clipboard list.
    rig.poly().phrase(0).events[2].flags = PhraseEvent::Muted;
    ASSERT_NE(rig.poly().exportMidi(0, &size), nullptr);
    std::vector<std::uint8_t> second(rig.poly().exportMidi(0, &size), rig.poly().exportMidi(0, &size) + size);
    MidiFileReader again(second.data(), size);
    int ons = 0;
    for (int i = 0; i < again.eventCount(1); ++i)
        ons += (again.events(1)[i].status & 0xF0) == 0x90;
    EXPECT_EQ(ons, 7);
    rig.poly().buildClipboardRecords(0);
    std::int32_t bytes = 0;
    rig.poly().clipboardRecords(&bytes);
    EXPECT_EQ(bytes, 7 * 44);
}

TEST(PolyPhraseMidi, ImportLoopLengths)
{
    struct Case { double lastOff; float loopEnd; } cases[] = {{6.8, 8.0f}, {4.3, 4.0f}, {0.2, 1.0f}, {16.0, 16.0f}, {20.0, 1.0f}}; // past 16 beats counts not
    for (const auto& c : cases) {
        PolyRig rig;
        const auto file = smf({{0.0, 0x90, 60, 100}, {c.lastOff, 0x80, 60, 0}});
        ASSERT_TRUE(rig.poly().importMidi(1, file.data(), static_cast<std::int32_t>(file.size())));
        EXPECT_FLOAT_EQ(rig.poly().phrase(1).loopEnd, c.loopEnd) << c.lastOff;
        EXPECT_EQ(rig.poly().phrase(1).eventCount, 1);
        EXPECT_EQ(rig.poly().phrase(1).events[0].key, 12);
        EXPECT_NEAR(rig.poly().phrase(1).events[0].level, 100 / 127.0f, 1e-6);
    }
    PolyRig rig;
    const auto empty = smf({{0.0, 0xB0, 7, 100}});
    ASSERT_TRUE(rig.poly().importMidi(1, empty.data(), static_cast<std::int32_t>(empty.size())));
    EXPECT_EQ(rig.poly().phrase(1).eventCount, 0);
    EXPECT_FLOAT_EQ(rig.poly().phrase(1).loopEnd, 1.0f);
}

TEST(PolyPhraseMidi, ImportIntoEveryPatternAndFromACopy)
{
    PolyRig rig;
    auto file = smf({{0.0, 0x90, 40, 90}, {0.5, 0x90, 62, 90}, {1.0, 0x80, 62, 0}, {1.0, 0x80, 40, 0},
                     {2.0, 0x90, 64, 80}, {3.0, 0x80, 64, 0}});
    const auto before = file;
    ASSERT_TRUE(rig.poly().importMidi(-1, file.data(), static_cast<std::int32_t>(file.size())));
    EXPECT_EQ(file, before); // the caller's bytes are not touched by parsing
    const auto first = rig.blob(0, 19);
    EXPECT_EQ(rig.poly().phrase(0).eventCount, 2); // note 40 lies below the phrase keys
    for (int p = 0; p < 12; ++p) {
        EXPECT_EQ(rig.blob(0, 19 + p), first) << p;
        EXPECT_EQ(rig.poly().loadedPhrase(p).eventCount, 2) << p;
    }
    EXPECT_FLOAT_EQ(rig.poly().phrase(5).events[0].length, 0.5f);
    // 'imai' imports into the current pattern.
    const auto one = smf({{0.0, 0x90, 50, 127}, {1.0, 0x80, 50, 0}});
    ASSERT_TRUE(rig.setBlob(0, 'imai', one.data(), static_cast<std::int32_t>(one.size())));
    EXPECT_EQ(rig.poly().phrase(0).eventCount, 1);
    EXPECT_EQ(rig.poly().phrase(3).eventCount, 2);
    // Bytes that are no MIDI file change nothing.
    const std::uint8_t junk[16] = {1, 2, 3};
    EXPECT_FALSE(rig.poly().importMidi(0, junk, 16));
    EXPECT_EQ(rig.poly().phrase(0).eventCount, 1);
}

TEST(PolyPhraseMidi, ClipboardRecordsCarrySoundValues)
{
    PolyRig rig;
    PhraseRecord& r = rig.fill(0, {{0.0f, 1.0f, 0}, {1.0f, 1.0f, 5}}, 4.0f);
    r.events[0].pan = 0.2f;
    r.events[0].cutoff = 0.3f;
    r.events[0].decay = 0.4f;
    r.events[1].pan = 0.9f;
    std::int32_t size = 0;
    std::vector<std::uint8_t> file(rig.poly().exportMidi(0, &size), rig.poly().exportMidi(0, &size) + size);
    rig.poly().buildClipboardRecords(0);
    std::int32_t bytes = 0;
    const std::uint8_t* recs = rig.poly().clipboardRecords(&bytes);
    ASSERT_EQ(bytes, 88);
    std::vector<std::uint8_t> records(recs, recs + bytes);
    Zel::N4::LeReader rec(records.data());
    EXPECT_EQ(rec.i32(), 0);
    EXPECT_FLOAT_EQ(rec.f32(), 0.4f);
    EXPECT_FLOAT_EQ(rec.f32(), 0.3f);
    EXPECT_FLOAT_EQ(rec.f32(), 1.0f);
    EXPECT_FLOAT_EQ(rec.f32(), 0.2f);
    rig.poly().setClipboardRecords(records.data(), bytes);
    ASSERT_TRUE(rig.poly().importMidi(4, file.data(), size));
    const PhraseRecord& in = rig.poly().phrase(4);
    ASSERT_EQ(in.eventCount, 2);
    EXPECT_FLOAT_EQ(in.events[0].pan, 0.2f);
    EXPECT_FLOAT_EQ(in.events[0].cutoff, 0.3f);
    EXPECT_FLOAT_EQ(in.events[0].decay, 0.4f);
    EXPECT_FLOAT_EQ(in.events[1].pan, 0.9f);
    EXPECT_EQ(rig.poly().clipboardRecords(&bytes), nullptr); // an import uses the list up
    // Without a matching list the defaults come back.
    ASSERT_TRUE(rig.poly().importMidi(4, file.data(), size));
    EXPECT_FLOAT_EQ(rig.poly().phrase(4).events[0].pan, 0.5f);
}
