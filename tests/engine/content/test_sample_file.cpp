// The sample-file reader over every container and format, the loop, tuning, tempo and
// slice chunks, the vendor chunk, and samples' own description and zone.
#include "content_fixtures.h"

#include <limits>

#include "engine/content/PitchAnalysis.h"
#include "engine/content/SampleFile.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

struct Read {
    Sample* sample = nullptr;
    bool ok = false;
    std::string error;
    ~Read()
    {
        if (sample)
            sample->release();
    }
};

// Reads bytes through a file, as the cache does.
void readBytes(Read& r, const Bytes& bytes, std::uint8_t wide = 1, float preview = 0.0f)
{
    TempDir dir;
    const std::string path = dir.write("f.bin", bytes);
    N4File* file = N4File_stdio::open(path.c_str(), false);
    ASSERT_NE(file, nullptr);
    r.sample = new Sample(path.c_str(), nullptr, 0);
    SampleFile reader;
    r.ok = reader.read(r.sample, file, file->size(), wide, preview);
    r.error = reader.errorText();
    delete file;
}

float valueAt(const Sample& s, int i)
{
    return s.dataFormat == 16 ? static_cast<const std::int16_t*>(s.data)[i] / 32768.0f
                              : static_cast<const float*>(s.data)[i];
}

Bytes floats32(const std::vector<float>& v, bool big)
{
    Builder b(big);
    for (float f : v)
        b.f32(f);
    return b.b;
}

// 24-bit values in 4-byte containers: each value in the top three bytes, the low byte 0.
Bytes padded24(const std::vector<int>& v)
{
    Builder b;
    for (int x : v)
        b.u32(static_cast<std::uint32_t>(x) << 8);
    return b.b;
}

Bytes ints24(const std::vector<int>& v, bool big)
{
    Builder b;
    for (int x : v) {
        const auto u = static_cast<std::uint32_t>(x);
        if (big) b.u8(u >> 16).u8(u >> 8).u8(u);
        else b.u8(u).u8(u >> 8).u8(u >> 16);
    }
    return b.b;
}

// ---------------------------------------------------------------- formats

TEST(SampleFormats, EveryContainerAndFormatLoadsAsSixteenBitsOrFloats)
{
    const std::vector<int> v16 = {0, 16384, -16384, 32767, -32768, 100};
    const std::vector<float> f = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.125f};
    const std::vector<int> v24 = {0, 4194304, -4194304, 2097152, -8388608, 1048576};
    const std::vector<float> e24 = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.125f};
    std::vector<float> e16;
    for (int x : v16)
        e16.push_back(x / 32768.0f);
    Builder d64;
    for (float x : f)
        d64.f64(x);
    Builder i32;
    for (float x : f)
        i32.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(x * 2147483647.0f)));

    struct Case {
        const char* name;
        Bytes file;
        int channels;
        int dataFormat;
        int sourceFormat;
        std::vector<float> expected;
    } cases[] = {
        {"WAV 16", container("RIFF", "WAVE", {fmtChunk(1, 2, 44100, 16), chunk("data", pcm16(v16), false)}, false), 2, 16, 16, e16},
        {"WAV 24", container("RIFF", "WAVE", {fmtChunk(1, 1, 44100, 24), chunk("data", ints24(v24, false), false)}, false), 1, 32, 24, e24},
        {"WAV 32 int", container("RIFF", "WAVE", {fmtChunk(1, 1, 44100, 32), chunk("data", i32.b, false)}, false), 1, 32, 32, f},
        {"WAV float", container("RIFF", "WAVE", {fmtChunk(3, 1, 44100, 32), chunk("data", floats32(f, false), false)}, false), 1, 32, 48, f},
        {"WAV double", container("RIFF", "WAVE", {fmtChunk(3, 1, 44100, 64), chunk("data", d64.b, false)}, false), 1, 32, 64, f},
        {"WAV extensible float", container("RIFF", "WAVE", {fmtChunk(0xFFFE, 2, 44100, 32, 0, 3), chunk("data", floats32(f, false), false)}, false), 2, 32, 48, f},
        {"WAV extensible 16", container("RIFF", "WAVE", {fmtChunk(0xFFFE, 2, 44100, 16, 0, 1), chunk("data", pcm16(v16), false)}, false), 2, 16, 16, e16},
        {"RF64 16", container("RF64", "WAVE", {fmtChunk(1, 1, 44100, 16), chunk("data", pcm16(v16), false)}, false), 1, 16, 16, e16},
        {"RF64 sizes in ds64", rf64(fmtChunk(1, 2, 44100, 16), pcm16(v16)), 2, 16, 16, e16},
        {"RF64 24 odd data", rf64(fmtChunk(1, 1, 44100, 24), ints24({0, 4194304, -4194304}, false)), 1, 32, 24, {0.0f, 0.5f, -0.5f}},
        {"WAV 24 in 4 bytes", container("RIFF", "WAVE", {fmtChunk(1, 2, 44100, 24, 8), chunk("data", padded24(v24), false)}, false), 2, 32, 24, e24},
        {"Wave64 16", w64({{"fmt ", fmtPayload(1, 2, 44100, 16)}, {"data", pcm16(v16)}}), 2, 16, 16, e16},
        {"Wave64 float", w64({{"fmt ", fmtPayload(3, 1, 44100, 32)}, {"data", floats32(f, false)}}), 1, 32, 48, f},
        {"AIFF 16", aiff("AIFF", 2, 3, 16, 44100, pcm16(v16, true)), 2, 16, 16, e16},
        {"AIFF 24", aiff("AIFF", 1, 6, 24, 44100, ints24(v24, true)), 1, 32, 24, e24},
        {"AIFC NONE", aiff("AIFC", 1, 6, 16, 44100, pcm16(v16, true), "NONE"), 1, 16, 16, e16},
        {"AIFC sowt 16", aiff("AIFC", 1, 6, 16, 44100, pcm16(v16, false), "sowt"), 1, 16, 16, e16},
        {"AIFC sowt 24", aiff("AIFC", 1, 6, 24, 44100, ints24(v24, false), "sowt"), 1, 32, 24, e24},
        {"AIFC fl32", aiff("AIFC", 1, 6, 32, 44100, floats32(f, true), "fl32"), 1, 32, 48, f},
        {"CAF 16", caf({{"desc", cafDesc(44100, 16, 2)}, {"data", [&] { Builder d(true); d.u32(0).bytes(pcm16(v16, true)); return d.b; }()}}), 2, 16, 16, e16},
        {"CAF 16 little", caf({{"desc", cafDesc(44100, 16, 1, true)}, {"data", [&] { Builder d(true); d.u32(0).bytes(pcm16(v16, false)); return d.b; }()}}), 1, 16, 16, e16},
        {"CAF 24", caf({{"desc", cafDesc(44100, 24, 1)}, {"data", [&] { Builder d(true); d.u32(0).bytes(ints24(v24, true)); return d.b; }()}}), 1, 32, 24, e24},
        {"CAF data to the end", cafDataToTheEnd(cafDesc(44100, 16, 2), [&] { Builder d(true); d.u32(0).bytes(pcm16(v16, true)); return d.b; }()), 2, 16, 16, e16},
    };
    for (const Case& c : cases) {
        Read r;
        readBytes(r, c.file);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        const Sample& s = *r.sample;
        EXPECT_EQ(s.channels, c.channels) << c.name;
        EXPECT_EQ(s.dataFormat, c.dataFormat) << c.name;
        EXPECT_EQ(s.sourceFormat, c.sourceFormat) << c.name;
        EXPECT_FLOAT_EQ(s.rate, 44100.0f) << c.name;
        ASSERT_EQ(s.frames * s.channels, static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(s.size, s.frames * s.channels * (s.dataFormat == 16 ? 2 : 4)) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(valueAt(s, static_cast<int>(i)), c.expected[i], 1e-6) << c.name << " value " << i;
    }
}

TEST(SampleFormats, EightBitSilenceIsZeroInWaveAndAiff)
{
    Read wave, aif;
    readBytes(wave, container("RIFF", "WAVE", {fmtChunk(1, 1, 22050, 8), chunk("data", Bytes{128, 255, 0}, false)}, false));
    readBytes(aif, aiff("AIFF", 1, 3, 8, 22050, Bytes{0, 127, 0x80}));
    ASSERT_TRUE(wave.ok && aif.ok);
    const auto* w = static_cast<const std::int16_t*>(wave.sample->data);
    const auto* a = static_cast<const std::int16_t*>(aif.sample->data);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 127 * 256);
    EXPECT_EQ(w[2], -128 * 256);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 127 * 256);
    EXPECT_EQ(a[2], -128 * 256);
    EXPECT_EQ(wave.sample->sourceFormat, 8);
    EXPECT_FLOAT_EQ(wave.sample->rate, 22050.0f);
}

TEST(SampleFormats, TwentyFourBitsInFourByteContainersAreTwentyFourBitData)
{
    // The value fills the top three bytes; such files are no wide data.
    Read r;
    readBytes(r, container("RIFF", "WAVE", {fmtChunk(1, 1, 44100, 24, 4), chunk("data", padded24({6291456, -2097152}), false)}, false),
              0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sample->sourceFormat, 24);
    EXPECT_EQ(r.sample->frames, 2);
    EXPECT_FLOAT_EQ(valueAt(*r.sample, 0), 0.75f);
    EXPECT_FLOAT_EQ(valueAt(*r.sample, 1), -0.25f);
}

TEST(SampleFormats, RatesThatAreNoSampleRateRefuseTheFile)
{
    const Bytes cafData = [] { Builder d(true); d.u32(0).bytes(pcm16({1, 2, 3}, true)); return d.b; }();
    auto wav = [](std::uint32_t rate) {
        return container("RIFF", "WAVE", {fmtChunk(1, 1, rate, 16), chunk("data", pcm16({1, 2, 3}), false)}, false);
    };
    // An AIFF file whose 80-bit rate gets another sign and exponent (bytes 28 and 29).
    auto aiffExponent = [](unsigned high, unsigned low) {
        Bytes f = aiff("AIFF", 1, 3, 16, 44100, pcm16({1, 2, 3}, true));
        f[28] = static_cast<std::uint8_t>(high);
        f[29] = static_cast<std::uint8_t>(low);
        return f;
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
    } cases[] = {
        {"WAV 0", wav(0), false},
        {"WAV 999", wav(999), false},
        {"WAV 4294967295", wav(0xFFFFFFFFu), false},
        {"WAV 1000", wav(1000), true},
        {"WAV 1000000", wav(1000000), true},
        {"AIFF -44100", aiffExponent(0xC0, 0x0E), false},
        {"AIFF above every float", aiffExponent(0x7F, 0xFE), false},
        {"AIFF 44100", aiffExponent(0x40, 0x0E), true},
        {"CAF -44100", caf({{"desc", cafDesc(-44100, 16, 1)}, {"data", cafData}}), false},
        {"CAF +inf", caf({{"desc", cafDesc(inf, 16, 1)}, {"data", cafData}}), false},
        {"CAF NaN", caf({{"desc", cafDesc(std::nan(""), 16, 1)}, {"data", cafData}}), false},
        {"CAF 1e12", caf({{"desc", cafDesc(1e12, 16, 1)}, {"data", cafData}}), false},
        {"CAF 1e-300", caf({{"desc", cafDesc(1e-300, 16, 1)}, {"data", cafData}}), false},
        {"CAF 44100.5", caf({{"desc", cafDesc(44100.5, 16, 1)}, {"data", cafData}}), true},
    };
    for (const Case& c : cases) {
        Read r;
        readBytes(r, c.file);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (c.ok)
            EXPECT_TRUE(r.sample->rate >= 1000.0f && r.sample->rate <= 1000000.0f) << c.name;
        else
            EXPECT_EQ(r.error, "Invalid sample rate") << c.name;
    }
}

TEST(SampleFormats, FloatValuesThatAreNoNumbersPlayAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Builder d64;
    for (double x : {0.5, 1e300, static_cast<double>(nan), -1e300, 0.25})
        d64.f64(x);
    const std::vector<float> f = {0.5f, nan, inf, -inf, 0.25f};
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"WAV float", container("RIFF", "WAVE", {fmtChunk(3, 1, 44100, 32), chunk("data", floats32(f, false), false)}, false)},
        {"AIFC fl32", aiff("AIFC", 1, 5, 32, 44100, floats32(f, true), "fl32")},
        {"WAV double", container("RIFF", "WAVE", {fmtChunk(3, 1, 44100, 64), chunk("data", d64.b, false)}, false)},
    };
    for (const Case& c : cases) {
        Read r;
        readBytes(r, c.file);
        ASSERT_TRUE(r.ok) << c.name;
        ASSERT_EQ(r.sample->frames, 5) << c.name;
        const float expected[] = {0.5f, 0.0f, 0.0f, 0.0f, 0.25f};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(valueAt(*r.sample, i), expected[i]) << c.name << " value " << i;
    }
}

TEST(SampleFormats, RefusedFormatsWithTheirMessages)
{
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t wide;
        const char* error;
    } cases[] = {
        {"data before fmt", container("RIFF", "WAVE", {chunk("data", pcm16({1}), false), fmtChunk(1, 1, 44100, 16)}, false), 1, "Unknown data format"},
        {"32-bit without wide samples", container("RIFF", "WAVE", {fmtChunk(1, 1, 44100, 32), chunk("data", Bytes(8, 0), false)}, false), 0, "Unsupported bit depth (32)"},
        {"float without wide samples", container("RIFF", "WAVE", {fmtChunk(3, 1, 44100, 32), chunk("data", Bytes(8, 0), false)}, false), 0, "Unsupported bit depth (48)"},
        {"ADPCM", container("RIFF", "WAVE", {fmtChunk(2, 1, 44100, 4), chunk("data", Bytes(8, 0), false)}, false), 1, "Unsupported data format (2)"},
        {"64-bit integers", container("RIFF", "WAVE", {fmtChunk(1, 1, 44100, 64), chunk("data", Bytes(8, 0), false)}, false), 1, "Unsupported bit depth (64)"},
        {"extensible a-law", container("RIFF", "WAVE", {fmtChunk(0xFFFE, 1, 44100, 8, 0, 6), chunk("data", Bytes(8, 0), false)}, false), 1, "Unsupported data format (6)"},
        {"CAF float", caf({{"desc", cafDesc(44100, 32, 1, false, true)}, {"data", Bytes(8, 0)}}), 1, "Unsupported bit depth (32)"},
        {"CAF aac", caf({{"desc", cafDesc(44100, 16, 1, false, false, "aac ")}, {"data", Bytes(8, 0)}}), 1, "Unsupported data format (aac )"},
        {"AIFC sowt 8", aiff("AIFC", 1, 2, 8, 44100, Bytes(2, 0), "sowt"), 1, "Unsupported bit depth (-8)"},
        {"AIFC ulaw", aiff("AIFC", 1, 2, 16, 44100, Bytes(4, 0), "ulaw"), 1, "Unsupported data format (ulaw)"},
        {"maker instrument", wav16({1, 2}, 1, {chunk("zeli", Bytes(4, 0), false)}), 1, "Unsupported Quarnelle file"},
        {"SSND offset past its chunk", aiff("AIFF", 1, 2, 16, 44100, Bytes(4, 0), nullptr, {}, 0) , 1, ""},
    };
    // The last case gets an offset that points past its chunk.
    Bytes& ssnd = cases[sizeof cases / sizeof cases[0] - 1].file;
    for (std::size_t i = 0; i + 4 < ssnd.size(); ++i)
        if (std::memcmp(&ssnd[i], "SSND", 4) == 0) {
            ssnd[i + 8] = 0x7F;
            break;
        }
    cases[sizeof cases / sizeof cases[0] - 1].error = "File is corrupt";
    for (const Case& c : cases) {
        Read r;
        readBytes(r, c.file, c.wide);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST(SampleFormats, FrameCountIsTheSmallerOfTheDeclaredAndTheHeld)
{
    Read r;
    readBytes(r, aiff("AIFF", 1, 1000000, 16, 44100, pcm16({1, 2, 3})));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->frames, 3);
    Read fewer;
    readBytes(fewer, aiff("AIFF", 1, 2, 16, 44100, pcm16({1, 2, 3}, true)));
    ASSERT_TRUE(fewer.ok);
    EXPECT_EQ(fewer.sample->frames, 2);
}

TEST(SampleFormats, CorruptChunkAfterTheDataLeavesAUsableSample)
{
    Bytes file = wav16({1, 2, 3, 4});
    Builder tail;
    tail.tag("junk").u32(1000).zeros(4);
    file.insert(file.end(), tail.b.begin(), tail.b.end());
    const auto riffSize = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    Read r;
    readBytes(r, file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "File is corrupt");
    EXPECT_EQ(r.sample->frames, 4);
}

TEST(SampleFormats, EveryFieldIsCheckedAgainstItsChunk)
{
    // Chunks too short for the fields they should hold: the short metadata chunks are
    // skipped, short format chunks refuse the file, and nothing is read past a chunk.
    const std::vector<int> v(16, 7);
    Builder badVendor;
    badVendor.tag("PitA").u32(1000).zeros(8);
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        const char* error;
        int slices = 0; // positions that fit in the chunk
    } cases[] = {
        {"smpl of 10 bytes", wav16(v, 1, {chunk("smpl", Bytes(10, 0xFF), false)}), true, ""},
        {"smpl without room for its loop", wav16(v, 1, {chunk("smpl", [] { Builder b; b.zeros(28).u32(1).zeros(4); return b.b; }(), false)}), true, ""},
        {"acid of 2 bytes", wav16(v, 1, {chunk("acid", Bytes(2, 0xFF), false)}), true, ""},
        {"acid flags only", wav16(v, 1, {chunk("acid", Bytes{6, 0, 0, 0}, false)}), true, ""},
        {"vendor record longer than its chunk", wav16(v, 1, {chunk("Qhem", badVendor.b, false)}), true, ""},
        {"fmt of 14 bytes", container("RIFF", "WAVE", {chunk("fmt ", Bytes(14, 1), false), chunk("data", pcm16(v), false)}, false), false, ""},
        {"INST of 3 bytes", aiff("AIFF", 1, 16, 16, 44100, pcm16(v, true), nullptr, {chunk("INST", Bytes(3, 0x7F), true)}), true, ""},
        {"MARK of 1 byte", aiff("AIFF", 1, 16, 16, 44100, pcm16(v, true), nullptr, {chunk("MARK", Bytes{9}, true)}), true, ""},
        {"MARK counting more markers than it holds", aiff("AIFF", 1, 16, 16, 44100, pcm16(v, true), nullptr,
                                                          {chunk("INST", [] { Builder b(true); b.zeros(8).u16(1).u16(1).u16(2).zeros(6); return b.b; }(), true),
                                                           chunk("MARK", Bytes{0, 200, 0, 1, 0, 0, 0, 4}, true)}), true, ""},
        {"basc of 5 bytes", aiff("AIFF", 1, 16, 16, 44100, pcm16(v, true), nullptr, {chunk("basc", Bytes(5, 1), true)}), true, ""},
        {"basc with denominator 0", aiff("AIFF", 1, 16, 16, 44100, pcm16(v, true), nullptr, {chunk("basc", [] { Builder b(true); b.u32(1).u32(8).zeros(8); return b.b; }(), true)}), true, ""},
        {"trns counting more than it holds", aiff("AIFF", 1, 16, 16, 44100, pcm16(v, true), nullptr, {chunk("trns", [] { Builder b(true); b.zeros(74).u16(500).zeros(4).u32(3); return b.b; }(), true)}), true, "", 1},
        {"COMM of 10 bytes", container("FORM", "AIFF", {chunk("COMM", Bytes(10, 1), true), chunk("SSND", Bytes(40, 0), true)}, true), false, "File is corrupt"},
        {"SSND of 4 bytes", container("FORM", "AIFF", {chunk("COMM", [] { Builder b(true); b.u16(1).u32(2).u16(16).extended(44100); return b.b; }(), true), chunk("SSND", Bytes(4, 0), true)}, true), false, "File is corrupt"},
        {"desc of 20 bytes", caf({{"desc", Bytes(20, 0)}, {"data", Bytes(8, 0)}}), false, "File is corrupt"},
        {"CAF data without its edit count", caf({{"desc", cafDesc(44100, 16, 1)}, {"data", Bytes(3, 0)}}), false, ""},
        {"mark counting more than it holds", caf({{"desc", cafDesc(44100, 16, 1)}, {"mark", [] { Builder b(true); b.u32(0).u32(1000).tag("slen").f64(1e300); return b.b; }()},
                                                  {"data", [&] { Builder d(true); d.u32(0).bytes(pcm16(v, true)); return d.b; }()}}), true, ""},
        {"inst of 2 bytes", caf({{"desc", cafDesc(44100, 16, 1)}, {"inst", Bytes(2, 0x7F)}, {"data", [&] { Builder d(true); d.u32(0).bytes(pcm16(v, true)); return d.b; }()}}), true, ""},
    };
    for (const Case& c : cases) {
        Read r;
        readBytes(r, c.file);
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (r.ok) {
            EXPECT_EQ(r.sample->frames, 16) << c.name;
            EXPECT_EQ(r.sample->loopEnd, c.slices ? 16 : 0) << c.name; // slices loop the whole sample
            EXPECT_EQ(r.sample->sliceCount, c.slices) << c.name;
            EXPECT_FLOAT_EQ(r.sample->tempo, 0.0f) << c.name;
        }
    }
}

TEST(SampleFormats, FormatChunkAfterTheDataChangesNothing)
{
    Bytes file = container("RIFF", "WAVE", {fmtChunk(1, 1, 44100, 16), chunk("data", pcm16({1, 2, 3, 4}), false), fmtChunk(1, 2, 22050, 24)}, false);
    Read r;
    readBytes(r, file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->channels, 1);
    EXPECT_EQ(r.sample->frames, 4);
    EXPECT_EQ(r.sample->dataFormat, 16);
}

// ---------------------------------------------------------------- loops, tuning, tempo

Bytes smpl(int root, std::uint32_t fraction, int loops, std::uint32_t start, std::uint32_t end)
{
    Builder s;
    s.u32(0).u32(0).u32(22675).u32(static_cast<std::uint32_t>(root)).u32(fraction).u32(0).u32(0);
    s.u32(static_cast<std::uint32_t>(loops)).u32(0);
    s.u32(0).u32(0).u32(start).u32(end).u32(0x80000000u).u32(0);
    return chunk("smpl", s.b, false);
}

Bytes acid(std::uint32_t flags, int root, float fine, float tempo)
{
    Builder a;
    a.u32(flags).u16(static_cast<unsigned>(root)).u16(0x8000).f32(fine).u32(8).u16(4).u16(4).f32(tempo);
    return chunk("acid", a.b, false);
}

TEST(SampleMetadata, SamplerLoopAndPitchFraction)
{
    std::vector<int> values(3000, 0);
    Read r;
    readBytes(r, wav16(values, 1, {smpl(64, 0xC0000000u, 1, 1000, 1999)}));
    ASSERT_TRUE(r.ok);
    const Sample& s = *r.sample;
    EXPECT_EQ(s.loopEnd, 2000);
    EXPECT_EQ(s.loopLength, 1000);
    EXPECT_FLOAT_EQ(s.loopFraction, 0.5f);
    EXPECT_EQ(s.rootKey, 65); // 64.75 becomes 65 - 0.25
    EXPECT_FLOAT_EQ(s.fineTune, -0.25f);
    EXPECT_TRUE(r.error.empty());
}

TEST(SampleMetadata, LoopPastTheEndIsCutWithAMessage)
{
    Read r;
    readBytes(r, wav16(std::vector<int>(100, 0), 1, {smpl(60, 0, 1, 50, 499)}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->loopEnd, 100);
    EXPECT_EQ(r.sample->loopLength, 100);
    EXPECT_EQ(r.error, "Invalid loop end");
    Read backwards;
    readBytes(backwards, wav16(std::vector<int>(100, 0), 1, {smpl(60, 0, 1, 80, 10)}));
    ASSERT_TRUE(backwards.ok);
    EXPECT_EQ(backwards.sample->loopLength, 0);
    EXPECT_EQ(backwards.sample->loopEnd, 0);
}

TEST(SampleMetadata, AcidTempoStrictlyBetweenTwentyAndAThousand)
{
    struct Case {
        std::uint32_t flags;
        float tempo;
        float expected;
        int root;
    } cases[] = {{4, 1000.0f, 0.0f, 60}, {4, 999.9f, 999.9f, 60}, {4, 20.0f, 0.0f, 60}, {6, 120.0f, 120.0f, 50}, {0, 120.0f, 0.0f, 60}};
    for (const Case& c : cases) {
        Read r;
        readBytes(r, wav16({1, 2}, 1, {acid(c.flags, 50 | 0x80, 0.25f, c.tempo)}));
        ASSERT_TRUE(r.ok);
        EXPECT_FLOAT_EQ(r.sample->tempo, c.expected) << c.tempo;
        EXPECT_EQ(r.sample->rootKey, c.root) << c.flags;
    }
}

TEST(SampleMetadata, AiffInstrumentMarkersBeatsAndTransients)
{
    contentgen::AiffInstrument inst;
    inst.baseNote = 48;
    inst.detune = -20;
    inst.sustainMode = 1;
    inst.sustainBegin = 1;
    inst.sustainEnd = 2;
    Builder basc(true);
    basc.u32(1).u32(8).u16(0).u16(0).u16(4).u16(4).u16(0);
    Builder trns(true);
    trns.zeros(74).u16(3).zeros(4);
    for (std::uint32_t pos : {0u, 300u, 600u})
        trns.u32(pos).zeros(20);
    Read r;
    readBytes(r, aiff("AIFF", 1, 1200, 16, 48000, Bytes(2400, 0), nullptr,
                      {chunk("INST", contentgen::aiffInstPayload(inst), true),
                       chunk("MARK", contentgen::aiffMarkPayload({{1, 100, "beg"}, {2, 900, "en"}}), true),
                       chunk("basc", basc.b, true),
                       chunk("trns", trns.b, true)}));
    ASSERT_TRUE(r.ok) << r.error;
    const Sample& s = *r.sample;
    EXPECT_EQ(s.rootKey, 48);
    EXPECT_FLOAT_EQ(s.fineTune, -0.2f);
    EXPECT_EQ(s.loopEnd, 900);
    EXPECT_EQ(s.loopLength, 800);
    ASSERT_EQ(s.sliceCount, 3);
    EXPECT_EQ(s.slices[1].position, 300);
    EXPECT_FLOAT_EQ(s.slices[1].beat, 8.0f / 1200.0f * 300.0f);
    EXPECT_EQ(s.slices[3].position, 1200);
    EXPECT_FLOAT_EQ(s.slices[3].beat, 8.0f);
    EXPECT_FLOAT_EQ(s.tempo, 8.0f * 48000.0f * 60.0f / 1200.0f);
}

TEST(SampleMetadata, CafInstrumentAndMarkers)
{
    Builder data(true);
    data.u32(0).bytes(pcm16(std::vector<int>(64, 0), true));
    Read r;
    readBytes(r, caf({{"desc", cafDesc(44100, 16, 1)}, {"inst", contentgen::cafInstPayload(61.75f)},
                     {"mark", contentgen::cafMarkPayload({{"slbg", 10.0}, {"slen", 50.0}})},
                     {"minf", Bytes(4, 0)}, {"data", data.b}}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sample->rootKey, 62);
    EXPECT_FLOAT_EQ(r.sample->fineTune, -0.25f);
    EXPECT_EQ(r.sample->loopEnd, 50);
    EXPECT_EQ(r.sample->loopLength, 40);
    EXPECT_EQ(r.sample->minfFlag, 1);
}

Bytes vendorChunk(const std::vector<std::pair<std::string, Bytes>>& records)
{
    Builder v;
    for (const auto& rec : records)
        v.tag(rec.first.c_str()).u32(static_cast<std::uint32_t>(rec.second.size())).bytes(rec.second);
    return chunk("Qhem", v.b, false);
}

TEST(SampleMetadata, VendorPitchRecordAfterAnotherRecordBecomesAPitchAnalysis)
{
    const int frames = 600; // 600 / 256 + 2 = 4 entries
    Builder curve;
    for (int i = 0; i < 4; ++i)
        curve.f32(100.0f + i).f32(0.9f);
    Read r;
    readBytes(r, wav16(std::vector<int>(frames, 0), 1, {vendorChunk({{"StPi", Bytes(12, 7)}, {"PitA", curve.b}})}));
    ASSERT_TRUE(r.ok);
    auto* pitch = static_cast<PitchAnalysis*>(r.sample->findMetadata('PitA'));
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(pitch->lastIndex, 3);
    EXPECT_FLOAT_EQ(pitch->curve[2].period, 102.0f);
    EXPECT_EQ(r.sample->vendorBytes, nullptr);
    std::int32_t tag = 0, size = 0;
    EXPECT_EQ(pitch->serialize(&tag, &size), pitch->curve);
    EXPECT_EQ(tag, 'PitA');
    EXPECT_EQ(size, 32);

    Read other;
    readBytes(other, wav16(std::vector<int>(frames, 0), 1, {vendorChunk({{"StPi", Bytes(12, 7)}})}));
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.sample->findMetadata('PitA'), nullptr);
    EXPECT_EQ(other.sample->vendorSize, 8 + 12);
}

TEST(SampleMetadata, PitchRecordOfTheWrongSizeOrASecondOneAddsNothing)
{
    Sample s("x.wav", nullptr, 0);
    s.frames = 600;
    const std::vector<float> five(10, 1.0f), four(8, 2.0f);
    s.readMetadataRecord('PitA', 40, reinterpret_cast<const std::uint8_t*>(five.data()), false);
    EXPECT_EQ(s.metadata, nullptr);
    s.readMetadataRecord('PitA', 32, reinterpret_cast<const std::uint8_t*>(four.data()), false);
    ASSERT_NE(s.metadata, nullptr);
    s.readMetadataRecord('PitA', 32, reinterpret_cast<const std::uint8_t*>(four.data()), false);
    EXPECT_EQ(s.metadata->next, nullptr);
}

// ---------------------------------------------------------------- the sample itself

TEST(SampleItself, FreshSampleDescription)
{
    Sample s("x.wav", nullptr, 0);
    char* text = nullptr;
    s.describe(&text);
    EXPECT_STREQ(text, "0 bit, 0 channel, 44100 Hz, 0.0 sec (0 frames)");
    s.tempo = 120.5f;
    s.describe(&text); // the old text is freed
    EXPECT_STREQ(text, "0 bit, 0 channel, 44100 Hz, 0.0 sec (0 frames), 120.5 bpm");
    std::free(text);
}

TEST(SampleItself, PreviewOfALongFileDescribesItsWholeLength)
{
    // 60 seconds of mono at 4000 Hz, read with the 20-second preview limit.
    Read r;
    readBytes(r, container("RIFF", "WAVE", {fmtChunk(1, 1, 4000, 16), chunk("data", Bytes(4000 * 60 * 2, 0), false)}, false), 1,
              20.0f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->frames, 80000);
    char* text = nullptr;
    r.sample->describe(&text);
    EXPECT_STREQ(text, "16 bit, 1 channel, 4000 Hz, 60.0 sec (80000 frames)");
    std::free(text);
}

TEST(SampleItself, FloatFilesDescribeTheirBits)
{
    struct Case {
        unsigned bits;
        const char* text;
    } cases[] = {{32, "32 bit, 1 channel, 44100 Hz, 0.0 sec (2 frames)"}, {64, "64 bit, 1 channel, 44100 Hz, 0.0 sec (2 frames)"}};
    for (const Case& c : cases) {
        Read r;
        readBytes(r, container("RIFF", "WAVE", {fmtChunk(3, 1, 44100, c.bits), chunk("data", Bytes(c.bits / 4, 0), false)}, false));
        ASSERT_TRUE(r.ok);
        char* text = nullptr;
        r.sample->describe(&text);
        EXPECT_STREQ(text, c.text);
        std::free(text);
    }
}

TEST(SampleItself, OwnZoneCoversEveryKeyAndVelocity)
{
    Sample s("x.wav", nullptr, 0);
    const int probes[][2] = {{0, 1}, {127, 127}, {60, 0}};
    for (const auto& p : probes) {
        SampleZone* z = s.findZone(p[0], p[1]);
        ASSERT_EQ(z, &s.ownZone);
        EXPECT_EQ(z->sample, &s);
        EXPECT_EQ(z->rootKey, 60);
        EXPECT_FLOAT_EQ(z->gain, 1.0f);
    }
}

TEST(SampleItself, NamedTextCopiesBothTexts)
{
    std::string path = "a.wav", text = "info";
    NamedText n(path.c_str(), text.c_str());
    path[0] = 'b';
    EXPECT_STREQ(n.path, "a.wav");
    EXPECT_STREQ(n.text, "info");
    EXPECT_EQ(n.next, nullptr);
    NamedText bare("c.wav", nullptr);
    EXPECT_EQ(bare.text, nullptr);
}

TEST(SampleItself, OneDecimalIgnoresTheProcessLocale)
{
    char out[32];
    struct Case {
        double v;
        const char* text;
    } cases[] = {{0.0, "0.0"}, {1.25, "1.3"}, {-0.04, "0.0"}, {-2.5, "-2.5"}, {999.96, "1000.0"}};
    for (const Case& c : cases) {
        formatOneDecimal(out, sizeof out, c.v);
        EXPECT_STREQ(out, c.text) << c.v;
    }
}

} // namespace

namespace {

TEST(SampleFormats, EveryContainerLoadsThroughTheCache)
{
    TempDir dir;
    content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
    const std::vector<int> v = {100, -100, 200, -200};
    Builder cafData(true);
    cafData.u32(0).bytes(pcm16(v, true));
    const std::pair<const char*, Bytes> files[] = {
        {"a.wav", wav16(v)},
        {"b.rf64", container("RF64", "WAVE", {fmtChunk(1, 1, 44100, 16), chunk("data", pcm16(v), false)}, false)},
        {"c.w64", w64({{"fmt ", fmtPayload(1, 1, 44100, 16)}, {"data", pcm16(v)}})},
        {"d.aif", aiff("AIFF", 1, 4, 16, 44100, pcm16(v, true))},
        {"e.aifc", aiff("AIFC", 1, 4, 16, 44100, pcm16(v), "sowt")},
        {"f.caf", caf({{"desc", cafDesc(44100, 16, 1)}, {"data", cafData.b}})},
    };
    for (const auto& f : files) {
        Sample* s = asSample(cache.load(dir.write(f.first, f.second).c_str(), true, false));
        ASSERT_NE(s, nullptr) << f.first;
        ASSERT_EQ(s->frames, 4) << f.first;
        EXPECT_EQ(s->dataFormat, 16) << f.first;
        EXPECT_EQ(static_cast<const std::int16_t*>(s->data)[3], -200) << f.first;
        s->release();
    }
}

} // namespace

namespace {

TEST(SampleFormats, StreamedFileReadsTheSameAsAWholeOne)
{
    // 2.7 million 16-bit values: above the whole-read limit, so the reader streams.
    std::vector<int> values(2700000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int>((i * 7919) % 65536) - 32768;
    Read r;
    readBytes(r, wav16(values, 2, {smpl(61, 0, 1, 10, 99), chunk("Qhem", Bytes{'S', 't', 'P', 'i', 0, 0, 0, 0}, false)}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sample->frames, 1350000);
    EXPECT_EQ(r.sample->loopEnd, 100);
    EXPECT_EQ(r.sample->rootKey, 61);
    EXPECT_EQ(r.sample->vendorSize, 8);
    const auto* d = static_cast<const std::int16_t*>(r.sample->data);
    for (std::size_t i = 0; i < values.size(); i += 99991)
        ASSERT_EQ(d[i], values[i]) << i;
    EXPECT_EQ(d[values.size() - 1], values.back());
}

} // namespace
