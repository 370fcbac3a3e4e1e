// Truncations and byte flips of every fixture, in a bounded deterministic loop: the
// readers never crash, never read or write outside their data, and what they accept is
// consistent.
#include "content_fixtures.h"

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"
#include "engine/content/SampleFile.h"
#include "engine/content/SampleMapBase.h"
#include "engine/content/SampleMapHalion.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

constexpr int kFlipsPerFixture = 400;

struct Lcg {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

std::vector<std::pair<std::string, Bytes>> audioFixtures()
{
    std::vector<int> values(700);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int>(i * 40) - 14000;
    Builder smpl;
    smpl.zeros(12).u32(60).u32(0).zeros(8).u32(1).zeros(12).u32(100).u32(599).zeros(8);
    Builder acid;
    acid.u32(6).u16(62).u16(0).f32(0.1f).zeros(8).f32(140.0f);
    Builder vendor;
    vendor.tag("StPi").u32(4).zeros(4).tag("PitA").u32(32);
    for (int i = 0; i < 8; ++i)
        vendor.f32(1.0f);
    Builder inst(true);
    inst.u8(60).u8(0).zeros(6).u16(1).u16(1).u16(2).zeros(6);
    Builder mark(true);
    mark.u16(2).u16(1).u32(10).u8(1).text("a").u16(2).u32(300).u8(1).text("b");
    Builder basc(true);
    basc.u32(1).u32(4).u16(0).u16(0).u16(4).u16(4).u16(0);
    Builder trns(true);
    trns.zeros(74).u16(2).zeros(4).u32(0).zeros(20).u32(200).zeros(20);
    Builder cinst(true);
    cinst.f32(60.25f);
    Builder cmark(true);
    cmark.u32(0).u32(2).tag("slbg").f64(5.0).zeros(16).tag("slen").f64(200.0).zeros(16);
    Builder cdata(true);
    cdata.u32(0).bytes(pcm16(values, true));
    const std::vector<float> f(300, 0.25f);
    Builder fdata;
    for (float x : f)
        fdata.f32(x);
    return {
        {"wav", wav16(values, 2, {chunk("smpl", smpl.b, false), chunk("acid", acid.b, false), chunk("Qhem", vendor.b, false),
                                  chunk("minf", Bytes(2, 0), false)})},
        {"wav float extensible", container("RIFF", "WAVE", {fmtChunk(0xFFFE, 1, 44100, 32, 0, 3), chunk("data", fdata.b, false)}, false)},
        {"rf64", container("RF64", "WAVE", {fmtChunk(1, 1, 44100, 16), chunk("data", pcm16(values), false)}, false)},
        {"wave64", w64({{"fmt ", fmtPayload(1, 1, 44100, 24)}, {"data", Bytes(600, 0x40)}})},
        {"aiff", aiff("AIFF", 1, 700, 16, 44100, pcm16(values, true), nullptr,
                      {chunk("INST", inst.b, true), chunk("MARK", mark.b, true), chunk("basc", basc.b, true), chunk("trns", trns.b, true)})},
        {"aifc sowt", aiff("AIFC", 1, 700, 16, 44100, pcm16(values), "sowt", {}, 4)},
        {"aifc fl32", aiff("AIFC", 1, 300, 32, 44100, [&] { Builder b(true); for (float x : f) b.f32(x); return b.b; }(), "fl32")},
        {"caf", caf({{"desc", cafDesc(44100, 16, 1)}, {"inst", cinst.b}, {"mark", cmark.b}, {"data", cdata.b}})},
    };
}

void checkRead(const Bytes& bytes, const std::string& what)
{
    MemoryFile file(bytes);
    auto* s = new Sample("fuzz.wav", nullptr, 0);
    SampleFile reader;
    const bool ok = reader.read(s, &file, file.size(), 1, 0.0f);
    if (ok) {
        ASSERT_TRUE(s->dataFormat == 16 || s->dataFormat == 32) << what;
        ASSERT_GT(s->frames, 0) << what;
        ASSERT_GT(s->channels, 0) << what;
        ASSERT_NE(s->data, nullptr) << what;
        ASSERT_EQ(static_cast<std::int64_t>(s->size),
                  static_cast<std::int64_t>(s->frames) * s->channels * (s->dataFormat == 16 ? 2 : 4)) << what;
        ASSERT_GE(s->loopLength, 0) << what;
        ASSERT_LE(s->loopLength, s->loopEnd) << what;
        ASSERT_LE(s->loopEnd, s->frames) << what;
        // Touch every value, so that a short block shows under the sanitizers.
        double sum = 0.0;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(s->frames) * s->channels; ++i)
            sum += s->dataFormat == 16 ? static_cast<const std::int16_t*>(s->data)[i] : static_cast<const float*>(s->data)[i];
        (void)sum;
    }
    char* text = nullptr;
    s->describe(&text);
    std::free(text);
    s->release();
}

TEST(Fuzz, AudioFixturesSurviveTruncationAndByteFlips)
{
    Lcg rng{12345};
    for (const auto& fx : audioFixtures()) {
        {
            // The untouched fixture reads.
            MemoryFile file(fx.second);
            auto* s = new Sample("f", nullptr, 0);
            SampleFile reader;
            EXPECT_TRUE(reader.read(s, &file, file.size(), 1, 0.0f)) << fx.first << ": " << reader.errorText();
            s->release();
        }
        for (std::size_t n = 0; n < fx.second.size(); n += 1 + fx.second.size() / 300)
            checkRead(Bytes(fx.second.begin(), fx.second.begin() + static_cast<long>(n)), fx.first + " cut at " + std::to_string(n));
        for (int i = 0; i < kFlipsPerFixture; ++i) {
            Bytes b = fx.second;
            const int flips = 1 + static_cast<int>(rng.next() % 4);
            for (int k = 0; k < flips; ++k) {
                // Header and chunk headers are where the damage matters most.
                const std::size_t at = (rng.next() & 1) ? rng.next() % std::min<std::size_t>(b.size(), 120) : rng.next() % b.size();
                b[at] = static_cast<std::uint8_t>(rng.next());
            }
            checkRead(b, fx.first + " flip " + std::to_string(i));
        }
    }
}

TEST(Fuzz, SampleMapsSurviveTruncationAndByteFlips)
{
    TempDir dir;
    dir.write("a.wav", wav16({1, 2, 3}));
    content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
    const std::string sfz = "<group> lovel=10\n<region> sample=a.wav key=c4 volume=-6 tune=10\n"
                            "<region> sample=a.wav lokey=a0 hikey=g#9 pitch_keytrack=0 // comment\n";
    Lcg rng{777};
    for (int i = 0; i < 150; ++i) {
        std::string t = sfz.substr(0, rng.next() % (sfz.size() + 1));
        for (int k = 0; k < 2 && !t.empty(); ++k)
            t[rng.next() % t.size()] = static_cast<char>(rng.next());
        N4ContentItem* item = cache.load(dir.write("m" + std::to_string(i) + ".sfz", t).c_str(), false, false);
        if (item) {
            auto* map = static_cast<SampleMap*>(static_cast<SampleMapBase*>(item));
            for (int key = 0; key < 128; key += 7) {
                if (SampleZone* z = map->findZone(key, 64)) {
                    EXPECT_NE(z->sample, nullptr);
                }
            }
            item->release();
        }
    }
    for (int i = 0; i < 10; ++i)
        cache.update();
}

TEST(Fuzz, MidiFilesSurviveTruncationAndByteFlips)
{
    MidiFileWriter w(2048);
    w.begin("name", "notice");
    w.writeTempo(90.0);
    w.newTrack("notes");
    for (int i = 0; i < 30; ++i) {
        w.writeEvent(0x90 | (i & 3), 40 + i, 100);
        w.accumulator += 60.0;
        w.writeEvent(0x80 | (i & 3), 40 + i, 0);
    }
    w.writeMetaText("text at the end", 1);
    std::int32_t size = 0;
    const std::uint8_t* bytes = w.finish(&size);
    ASSERT_NE(bytes, nullptr);
    const Bytes file(bytes, bytes + size);
    Lcg rng{99};
    auto check = [](Bytes b) {
        MidiFileReader r(b.data(), static_cast<std::int32_t>(b.size()));
        r.mergeTracks();
        for (int t = 0; t < r.trackCount(); ++t)
            for (int i = 0; i < r.eventCount(t); ++i) {
                const MidiFileEvent& e = r.events(t)[i];
                if (e.payload) {
                    ASSERT_GE(e.payload, b.data());
                    ASSERT_LE(e.payload + e.length, b.data() + b.size());
                }
            }
    };
    for (std::size_t n = 0; n <= file.size(); ++n)
        check(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
    for (int i = 0; i < 1000; ++i) {
        Bytes b = file;
        b[rng.next() % b.size()] = static_cast<std::uint8_t>(rng.next());
        check(b);
    }
}

} // namespace

namespace {

TEST(Fuzz, HalionProgramsSurviveTruncationAndByteFlips)
{
    TempDir dir;
    dir.write("a.wav", wav16({1, 2, 3}));
    content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
    const Bytes file = halionFile({{4000, "C:\\Lib\\Samples\\a.wav", 0, 127, 1, 127, 60, 0, 5, 0, 0.0f, 1.0},
                                   {4111, "a.wav", 10, 20, 0, 127, 60, 0, 5, 0, 0.0f, 1.0}});
    const std::string path = dir.file("p.fxp");
    Lcg rng{4242};
    for (int i = 0; i < 300; ++i) {
        Bytes b = file;
        if (i % 3 == 0)
            b.resize(rng.next() % b.size());
        for (int k = 0; k < 3 && !b.empty(); ++k)
            b[rng.next() % std::min<std::size_t>(b.size(), 3000)] = static_cast<std::uint8_t>(rng.next());
        char* copy = static_cast<char*>(std::malloc(b.size() + 1));
        if (!b.empty())
            std::memcpy(copy, b.data(), b.size());
        auto* map = new SampleMapHalion(path.c_str(), copy, static_cast<std::int32_t>(b.size()), &cache);
        for (int key = 0; key < 128; key += 5) {
            if (SampleZone* z = map->findZone(key, 64)) {
                ASSERT_NE(z->sample, nullptr);
            }
        }
        delete map;
    }
    for (int i = 0; i < 10; ++i)
        cache.update();
    EXPECT_EQ(cache.firstItem(), nullptr);
}

} // namespace
