// WAV writing and host regions rendered into the session folder.
#include "content_fixtures.h"

#include "engine/content/ProToolsRegion.h"
#include "engine/content/WavFileWriter.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

TEST(WavWriting, SixteenBitStereoTenFrames)
{
    TempDir dir;
    auto* s = new Sample("x", std::calloc(40, 1), 40);
    s->channels = 2;
    s->frames = 10;
    s->dataFormat = 16;
    const std::string path = dir.file("out.wav");
    EXPECT_TRUE(s->writeWav(path.c_str(), false));
    EXPECT_EQ(std::string(s->path), path);
    const Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 84u);
    EXPECT_EQ(le32(b, 4), 76u);
    EXPECT_EQ(le32(b, 40), 40u);
    s->release();
}

TEST(WavWriting, TwentyFourBitsHaveAPadByteAfterAnOddCount)
{
    TempDir dir;
    WavFileWriter w;
    ASSERT_TRUE(w.open(dir.file("d.wav").c_str(), 44100, 24, 1));
    const float values[3] = {0.5f, -0.5f, 1.5f};
    EXPECT_TRUE(w.write24BitData(values, 3));
    w.close();
    const Bytes b = readFile(dir.file("d.wav"));
    ASSERT_EQ(b.size(), 36u + 8u + 9u + 1u);
    EXPECT_EQ(le32(b, 40), 9u);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    const std::int32_t third = (b[52] << 16 | b[51] << 8 | b[50]);
    EXPECT_EQ(third, 8388607); // capped
}

TEST(WavWriting, OwnWriterRoundTripsThroughTheReader)
{
    TempDir dir;
    content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
    struct Case {
        int format;
        bool force24;
        double tolerance;
    } cases[] = {{16, false, 0.0}, {32, false, 0.0}, {32, true, 3.0 / 8388608.0}};
    for (const Case& c : cases) {
        const int frames = 64;
        const std::size_t bytes = static_cast<std::size_t>(frames) * 2 * (c.format / 8);
        auto* s = new Sample("x", std::malloc(bytes), static_cast<std::int32_t>(bytes));
        s->channels = 2;
        s->frames = frames;
        s->dataFormat = static_cast<std::int8_t>(c.format);
        s->rate = 48000.0f;
        for (int i = 0; i < frames * 2; ++i) {
            if (c.format == 16)
                static_cast<std::int16_t*>(s->data)[i] = static_cast<std::int16_t>(i * 300 - 20000);
            else
                static_cast<float*>(s->data)[i] = std::sin(i * 0.1f) * 0.9f;
        }
        s->allocateSlices(1);
        s->tempo = 128.0f;
        const std::string path = dir.file("rt" + std::to_string(c.format) + (c.force24 ? "x" : "") + ".wav");
        ASSERT_TRUE(s->writeWav(path.c_str(), c.force24));
        Sample* back = asSample(cache.load(path.c_str(), false, false));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->frames, frames);
        EXPECT_EQ(back->channels, 2);
        EXPECT_FLOAT_EQ(back->rate, 48000.0f);
        EXPECT_FLOAT_EQ(back->tempo, 128.0f);
        EXPECT_EQ(back->sourceFormat, c.force24 ? 24 : (c.format == 32 ? 48 : 16));
        for (int i = 0; i < frames * 2; ++i) {
            if (c.format == 16)
                EXPECT_EQ(static_cast<std::int16_t*>(back->data)[i], static_cast<std::int16_t*>(s->data)[i]);
            else
                EXPECT_NEAR(static_cast<float*>(back->data)[i], static_cast<float*>(s->data)[i], c.tolerance);
        }
        back->release();
        s->release();
    }
}

// Regions: a session folder with mono channel files.
struct RegionTest : ::testing::Test {
    TempDir dir;
    TestPathHandler* handler = new TestPathHandler();
    content cache{handler, nullptr, 1, 1};
    RegionTest()
    {
        handler->session = dir.path();
        handler->hasSession = true;
        dir.write("Gtr.L.wav", wav16({1000, 2000, 3000, 4000}));
        dir.write("Gtr.R.wav", wav16({-1000, -2000, -3000, -4000}));
        dir.write("Plain.wav", wav16({500, 500}));
    }
    std::string region(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string t = "\x01" "44100 " + name;
        for (const std::string& l : lines)
            t += "\n" + l;
        return t;
    }
};

TEST_F(RegionTest, MarkedLeftAndRightFilesMakeAStereoRegion)
{
    const std::string text = region("Verse", {"10 0 4\t" + dir.file("Gtr.L.wav"), "10 0 4\t" + dir.file("Gtr.R.wav")});
    Sample* s = asSample(cache.load(text.c_str(), true, false));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->frames, 4);
    EXPECT_EQ(s->dataFormat, 32);
    EXPECT_EQ(std::string(s->path), dir.file("Verse.wav"));
    const float* f = static_cast<const float*>(s->data);
    EXPECT_FLOAT_EQ(f[0], 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(f[1], -1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(f[7], -4000.0f / 32768.0f);
    EXPECT_EQ(readFile(dir.file("Verse.wav")).size(), 36u + 8u + 32u);
    EXPECT_EQ(cache.firstItem(), s);
    s->release();
}

TEST_F(RegionTest, UnmarkedRepeatedLineTakesTheOtherChannelAndPartsArePlaced)
{
    const std::string text = region("Two", {"0 0 2\t" + dir.file("Plain.wav"), "0 0 2\t" + dir.file("Plain.wav"),
                                            "5 0 1\t" + dir.file("missing.wav")});
    Sample* s = asSample(cache.load(text.c_str(), false, false));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->channels, 2);
    EXPECT_EQ(s->frames, 6);
    const float* f = static_cast<const float*>(s->data);
    EXPECT_FLOAT_EQ(f[0], 500.0f / 32768.0f);
    EXPECT_FLOAT_EQ(f[1], 500.0f / 32768.0f);
    EXPECT_FLOAT_EQ(f[10], 0.0f);
    EXPECT_EQ(s->owner, nullptr);
    s->release();
}

TEST_F(RegionTest, OverlongRegionKeepsItsLengthWithoutData)
{
    ProToolsRegion r(&cache, "\x01" "44100 Long\n0 0 45000001\tnowhere.wav");
    EXPECT_EQ(r.frames, 45000001);
    EXPECT_EQ(r.data, nullptr);
    ProToolsRegion slow(&cache, "\x01" "22050 Slow\n0 0 10\tnowhere.wav");
    EXPECT_EQ(slow.frames, 0);
    // A rate no sample file may have: the rendered file could never be read back.
    ProToolsRegion fast(&cache, "\x01" "2000000 Fast\n0 0 10\tnowhere.wav");
    EXPECT_EQ(fast.frames, 0);
    ProToolsRegion none(&cache, "44100 NoMark");
    EXPECT_EQ(none.frames, 0);
}

TEST_F(RegionTest, PartsBeyondTheFramesAFileCanHoldAreSkipped)
{
    // A part that starts at the last 32-bit frame and ends past it holds no frames of any
    // file: alone it leaves no region; beside a real part it adds nothing.
    const std::string far = "0 2147483647 2147483747\t" + dir.file("Plain.wav");
    ProToolsRegion alone(&cache, region("Far", {far}).c_str());
    EXPECT_EQ(alone.frames, 0);
    ProToolsRegion beside(&cache, region("Far", {"0 0 2\t" + dir.file("Plain.wav"), far}).c_str());
    ASSERT_EQ(beside.frames, 2);
    ASSERT_NE(beside.data, nullptr);
    EXPECT_NEAR(static_cast<const float*>(beside.data)[1], 500.0f / 32768.0f, 1e-6f);
}

TEST_F(RegionTest, TakenNamesAreNumbered)
{
    dir.write("Take.wav", Bytes{1});
    dir.write("Take.1.wav", Bytes{1});
    const std::string text = region("Take", {"0 0 2\t" + dir.file("Plain.wav")});
    Sample* s = asSample(cache.load(text.c_str(), true, false));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->path), dir.file("Take.2.wav"));
    Sample* again = asSample(cache.load(text.c_str(), true, false));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again->path), dir.file("Take.3.wav")); // every load writes a new file
    s->release();
    again->release();
}

TEST_F(RegionTest, RefusedRegions)
{
    DebugCapture debug;
    const std::string part = "0 0 2\t" + dir.file("Plain.wav");
    const char* unsafe[] = {"../escape", "a/b", "a\\b", "C:x", "..", "x..y"};
    for (const char* name : unsafe) {
        EXPECT_EQ(cache.load(region(name, {part}).c_str(), true, false), nullptr) << name;
    }
    EXPECT_EQ(readFile(dir.path() + "/../escape.wav").size(), 0u);
    EXPECT_EQ(cache.load(region(std::string(1100, 'n'), {part}).c_str(), true, false), nullptr);

    handler->session = dir.file("no such folder");
    EXPECT_EQ(cache.load(region("Lost", {part}).c_str(), true, false), nullptr);
    EXPECT_EQ(cache.firstItem(), nullptr); // not written, so not listed

    handler->hasSession = false;
    EXPECT_EQ(cache.load(region("NoSession", {part}).c_str(), true, false), nullptr);
    EXPECT_TRUE(debug.has("Render PT regions: No session path"));
}

TEST(RegionNames, SafeNames)
{
    EXPECT_TRUE(isSafeRegionName("Verse 1"));
    EXPECT_TRUE(isSafeRegionName("a.b"));
    EXPECT_FALSE(isSafeRegionName("a/b"));
    EXPECT_FALSE(isSafeRegionName(".."));
    EXPECT_FALSE(isSafeRegionName(nullptr));
}

} // namespace
