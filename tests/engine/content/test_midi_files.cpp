// Standard MIDI files: the writer's bytes, the reader's parse and merge, and both
// together.
#include "content_fixtures.h"

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

Bytes track(const Bytes& data)
{
    Builder t(true);
    t.tag("MTrk").u32(static_cast<std::uint32_t>(data.size())).bytes(data);
    return t.b;
}

Bytes smf(int format, int tracks, int div0, int div1, const std::vector<Bytes>& chunks)
{
    Builder f(true);
    f.tag("MThd").u32(6).u16(static_cast<unsigned>(format)).u16(static_cast<unsigned>(tracks)).u8(div0).u8(div1);
    for (const Bytes& c : chunks)
        f.bytes(c);
    return f.b;
}

const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

Bytes written(MidiFileWriter& w)
{
    std::int32_t size = 0;
    const std::uint8_t* b = w.finish(&size);
    return b ? Bytes(b, b + size) : Bytes();
}

TEST(MidiWriter, DeltaTimesAsVariableLengthQuantities)
{
    struct Case {
        double ticks;
        Bytes bytes;
    } cases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {16384, {0x81, 0x80, 0x00}}, {0x200000, {0x81, 0x80, 0x80, 0x00}}};
    for (const Case& c : cases) {
        MidiFileWriter w(256);
        w.begin(nullptr, nullptr);
        w.accumulator += c.ticks;
        w.writeEvent(0x90, 60, 100);
        Bytes b = written(w);
        ASSERT_GE(b.size(), 22u + c.bytes.size());
        EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 22 + static_cast<long>(c.bytes.size())), c.bytes) << c.ticks;
    }
}

TEST(MidiWriter, AccumulatedFractionsRoundToTheNearestTick)
{
    MidiFileWriter w(256);
    w.begin(nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        w.accumulator += 0.4;
        w.writeEvent(0x90, 60 + i, 100);
    }
    const Bytes b = written(w);
    const Bytes expected = {0x00, 0x90, 60, 100, 0x01, 61, 100, 0x00, 62, 100};
    EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 32), expected);
}

TEST(MidiWriter, RunningStatusAndWhatIsNotWritten)
{
    MidiFileWriter w(256);
    w.begin(nullptr, nullptr);
    w.writeEvent(0x90, 60, 100);
    w.writeEvent(0x90, 62, 100);
    const double before = w.accumulator += 10.0;
    const std::int32_t at = w.position;
    w.writeEvent(0xF0, 1, 2);
    w.writeEvent(0x7F, 1, 2);
    EXPECT_EQ(w.position, at);
    EXPECT_DOUBLE_EQ(w.accumulator, before);
    w.writeTempo(120.0);
    w.writeEvent(0x90, 64, 100);
    w.writeEvent(0xC0, 5, 99);
    const Bytes b = written(w);
    const Bytes expected = {0x00, 0x90, 60, 100, 0x00, 62, 100, 0x0A, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                            0x00, 0x90, 64, 100, 0x00, 0xC0, 5, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(Bytes(b.begin() + 22, b.end()), expected);
    EXPECT_EQ(b[21] | (b[20] << 8), static_cast<int>(expected.size()));
}

TEST(MidiWriter, LongTextAndFullBuffer)
{
    MidiFileWriter w(1024);
    w.begin(nullptr, nullptr);
    w.writeMetaText(std::string(200, 'x').c_str(), 1);
    Bytes b = written(w);
    EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 26), (Bytes{0x00, 0xFF, 0x01, 0x81}));
    EXPECT_EQ(b[26], 0x48);
    MidiFileReader r(b.data(), static_cast<std::int32_t>(b.size()));
    ASSERT_EQ(r.trackCount(), 1);
    EXPECT_EQ(r.events(0)[0].length, 200);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r.events(0)[0].payload)), 200u);

    MidiFileWriter small(64);
    small.begin("name", nullptr);
    for (int i = 0; i < 100; ++i)
        small.writeEvent(0x90, i & 127, 100);
    small.newTrack("after the limit");
    Bytes cut = written(small);
    EXPECT_LE(cut.size(), 64u);
    MidiFileWriter disabled(16);
    disabled.begin("x", nullptr);
    std::int32_t size = 5;
    EXPECT_EQ(disabled.finish(&size), nullptr);
    EXPECT_EQ(size, 0);
    MidiFileWriter empty(64);
    EXPECT_EQ(empty.finish(&size), nullptr);
}

TEST(MidiFiles, WrittenFileReadsBackAsTwoTracks)
{
    MidiFileWriter w(4096);
    w.begin("Slice Sequence", "notice");
    w.writeTempo(100.0);
    w.newTrack("Notes");
    w.writeEvent(0x90, 36, 100);
    w.accumulator += 0.5 * w.ticksPerQuarter;
    w.writeEvent(0x80, 36, 0);
    w.accumulator += 1.5 * w.ticksPerQuarter;
    w.writeEvent(0x91, 38, 90);
    Bytes b = written(w);
    MidiFileReader r(b.data(), static_cast<std::int32_t>(b.size()));
    EXPECT_EQ(r.format(), 1u);
    ASSERT_EQ(r.trackCount(), 2);
    EXPECT_EQ(r.division(), 480);
    EXPECT_FLOAT_EQ(r.tempo(), 100.0f);
    EXPECT_STREQ(r.firstTrackName(), "Slice Sequence");
    std::vector<std::pair<double, int>> notes;
    for (int i = 0; i < r.eventCount(1); ++i)
        if (r.events(1)[i].status >= 0x80)
            notes.push_back({r.events(1)[i].time, r.events(1)[i].data1});
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_DOUBLE_EQ(notes[1].first, 0.5);
    EXPECT_DOUBLE_EQ(notes[2].first, 2.0);
    EXPECT_EQ(notes[2].second, 38);
}

TEST(MidiReader, HeaderVariants)
{
    const Bytes t = track(Bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00});
    MidiFileReader smpte(smf(0, 1, 0xE7, 0x28, {t}).data(), 0);
    Bytes s = smf(0, 1, 0xE7, 0x28, {t});
    MidiFileReader r(s.data(), static_cast<std::int32_t>(s.size()));
    EXPECT_EQ(r.division(), 600);
    EXPECT_EQ(r.trackCount(), 1);

    std::vector<Bytes> many(40, t);
    Bytes forty = smf(1, 40, 0x01, 0xE0, many);
    MidiFileReader m(forty.data(), static_cast<std::int32_t>(forty.size()));
    EXPECT_EQ(m.trackCount(), 32);
    EXPECT_EQ(m.eventCount(31), 2);

    Bytes missing = smf(1, 2, 0x01, 0xE0, {t});
    MidiFileReader f(missing.data(), static_cast<std::int32_t>(missing.size()));
    EXPECT_EQ(f.trackCount(), 0);
    EXPECT_EQ(f.eventCount(0), 0);

    // The track count is all 16 bits of its field: 257 announced, the first 32 read.
    Bytes many257 = smf(1, 257, 0x01, 0xE0, many);
    MidiFileReader wide(many257.data(), static_cast<std::int32_t>(many257.size()));
    EXPECT_EQ(wide.trackCount(), 32);
    EXPECT_EQ(wide.eventCount(31), 2);

    // Chunks of other kinds before and between the tracks are skipped.
    Builder other(true);
    other.tag("XFIH").u32(5).text("abcde");
    Bytes between = smf(1, 2, 0x01, 0xE0, {other.b, t, other.b, t});
    MidiFileReader skipped(between.data(), static_cast<std::int32_t>(between.size()));
    EXPECT_EQ(skipped.trackCount(), 2);
    EXPECT_EQ(skipped.eventCount(1), 2);
    Bytes overlong = smf(0, 1, 0x01, 0xE0, {[] { Builder b(true); b.tag("XFIH").u32(1000).text("abc"); return b.b; }(), t});
    MidiFileReader cut(overlong.data(), static_cast<std::int32_t>(overlong.size()));
    EXPECT_EQ(cut.trackCount(), 0);

    Bytes zeroDivision = smf(0, 1, 0, 0, {t});
    MidiFileReader z(zeroDivision.data(), static_cast<std::int32_t>(zeroDivision.size()));
    EXPECT_EQ(z.trackCount(), 0);
}

TEST(MidiReader, StatusBytesThatFailTheFile)
{
    const Bytes bad[] = {
        {0x00, 0xF7, 0x01, 0x02},
        {0x00, 0xF8},
        {0x00, 0x40, 0x40},               // data before any status
        {0x00, 0x90, 60},                 // event cut by the end of the track
        {0x00, 0xFF, 0x01, 0x10, 'a'},    // text longer than the track
        {0x80, 0x80, 0x80, 0x80, 0x00},   // delta of five bytes
    };
    for (const Bytes& data : bad) {
        Bytes file = smf(0, 1, 0x01, 0xE0, {track(data)});
        MidiFileReader r(file.data(), static_cast<std::int32_t>(file.size()));
        EXPECT_EQ(r.trackCount(), 0);
        EXPECT_EQ(r.firstTrackName(), nullptr);
        EXPECT_FLOAT_EQ(r.tempo(), 0.0f);
    }
}

TEST(MidiReader, MetaAndSystemExclusiveEvents)
{
    Bytes data = {0x00, 0xFF, 0x03, 0x02, 'A', 'B',             // name
                  0x00, 0xFF, 0x01, 0x01, 'c',                    // text; terminates the name
                  0x00, 0xFF, 0x58, 0x04, 3, 3, 24, 8,            // 3/8
                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // 120 bpm
                  0x00, 0xFF, 0x21, 0x01, 0x05,                   // port 5
                  0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7,             // system exclusive
                  0x00, 0xC3, 10, 0x00, 0xFF, 0x2F, 0x00};
    Bytes file = smf(0, 1, 0x00, 0x60, {track(data)});
    MidiFileReader r(file.data(), static_cast<std::int32_t>(file.size()));
    ASSERT_EQ(r.trackCount(), 1);
    EXPECT_STREQ(r.firstTrackName(), "AB");
    EXPECT_FLOAT_EQ(r.barLength(), 1.5f);
    EXPECT_FLOAT_EQ(r.tempo(), 120.0f);
    const MidiFileEvent* e = r.events(0);
    ASSERT_EQ(r.eventCount(0), 8);
    EXPECT_EQ(e[2].status, 0x58);
    EXPECT_FLOAT_EQ(e[2].value, 1.5f);
    EXPECT_FLOAT_EQ(e[3].value, 120.0f);
    EXPECT_EQ(e[4].data1, 5);
    EXPECT_EQ(e[5].status, 0xF0);
    EXPECT_EQ(e[5].length, 4);
    EXPECT_EQ(e[5].payload[0], 0xF0);
    EXPECT_EQ(e[5].payload[3], 0xF7);
    EXPECT_EQ(e[6].status, 0xC3);
    EXPECT_EQ(e[6].data2, 0);
}

TEST(MidiReader, MergePutsTrackZeroFirstOnTiesAndEndsWithItsEndOfTrack)
{
    Bytes t0 = track({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    Bytes t1 = track({0x00, 0x91, 62, 100, 0x30, 0x81, 62, 0, 0x30, 0x91, 64, 1, 0x00, 0xFF, 0x2F, 0x00});
    Bytes file = smf(1, 2, 0x00, 0x60, {t0, t1});
    MidiFileReader r(file.data(), static_cast<std::int32_t>(file.size()));
    r.mergeTracks();
    ASSERT_EQ(r.trackCount(), 1);
    ASSERT_EQ(r.eventCount(0), 6);
    const MidiFileEvent* e = r.events(0);
    EXPECT_EQ(e[0].status, 0x90);
    EXPECT_EQ(e[1].status, 0x91);
    EXPECT_EQ(e[2].status, 0x81);
    EXPECT_EQ(e[3].status, 0x80); // 1.0 against track 1's 1.0: track 0 first
    EXPECT_EQ(e[4].data1, 64);
    EXPECT_EQ(e[5].status, 0x2F);
    EXPECT_EQ(r.eventCount(1), 0);
}

TEST(MidiReader, FromAPathAndGrowth)
{
    TempDir dir;
    Bytes data;
    for (int i = 0; i < 100; ++i)
        data.insert(data.end(), {0x01, 0x90, 60, 100});
    data.insert(data.end(), kEnd.begin(), kEnd.end());
    const std::string path = dir.write("x.mid", smf(0, 1, 0x01, 0xE0, {track(data)}));
    MidiFileReader r(path.c_str());
    ASSERT_EQ(r.trackCount(), 1);
    EXPECT_EQ(r.eventCount(0), 101);
    EXPECT_EQ(r.eventCapacity(0), 128);
    MidiFileReader none(dir.file("none.mid").c_str());
    EXPECT_EQ(none.trackCount(), 0);
}

} // namespace
