#include "tools/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace torvix::host;

std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "torvix_wav_" + name;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(WavFile, WrittenFilesReadBackInBothFormats)
{
    struct Case
    {
        WavSampleFormat format;
        int channels;
        float tolerance;
    };
    for (const Case& c : {Case{WavSampleFormat::Pcm16, 2, 1.0f / 32767.0f}, Case{WavSampleFormat::Pcm16, 1, 1.0f / 32767.0f},
                          Case{WavSampleFormat::Float32, 2, 0.0f}, Case{WavSampleFormat::Float32, 3, 0.0f}}) {
        SCOPED_TRACE(static_cast<int>(c.format) * 10 + c.channels);
        WavData in;
        in.sampleRate = 44100;
        in.channels = c.channels;
        in.format = c.format;
        for (int i = 0; i < 1001 * c.channels; ++i)
            in.samples.push_back(0.9f * static_cast<float>(std::sin(0.01 * i)));
        const std::string path = tempPath("roundtrip.wav");
        std::string error;
        ASSERT_TRUE(writeWavFile(path, in, error)) << error;
        WavData out;
        ASSERT_TRUE(readWavFile(path, out, error)) << error;
        EXPECT_EQ(out.sampleRate, 44100);
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.format, c.format);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        EXPECT_EQ(out.frames(), 1001u);
        for (std::size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_NEAR(out.samples[i], in.samples[i], c.tolerance) << i;
        std::remove(path.c_str());
    }
}

TEST(WavFile, SixteenBitSamplesAreClippedAndNonFiniteOnesSilenced)
{
    WavData in;
    in.channels = 1;
    in.samples = {2.0f, -3.0f, NAN, INFINITY, 0.5f};
    const std::string path = tempPath("clip.wav");
    std::string error;
    ASSERT_TRUE(writeWavFile(path, in, error)) << error;
    WavData out;
    ASSERT_TRUE(readWavFile(path, out, error)) << error;
    ASSERT_EQ(out.samples.size(), 5u);
    EXPECT_FLOAT_EQ(out.samples[0], 1.0f);
    EXPECT_FLOAT_EQ(out.samples[1], -1.0f);
    EXPECT_FLOAT_EQ(out.samples[2], 0.0f);
    EXPECT_FLOAT_EQ(out.samples[3], 0.0f);
    EXPECT_NEAR(out.samples[4], 0.5f, 1e-4f);
    std::remove(path.c_str());
}

TEST(WavFile, DamagedOrForeignFilesAndBadDataFailWithAReason)
{
    std::string error;
    WavData data;
    const std::string header = std::string("RIFF\x24\0\0\0WAVE", 12);
    const std::string fmt24 = std::string("fmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x03\0\x18\0", 24);
    struct Case
    {
        const char* label;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"not riff", "hello world, this is text", "not a RIFF/WAVE"},
        {"chunk past end", header + std::string("fmt \xFF\0\0\0", 8), "past the end"},
        {"24-bit", header + fmt24 + std::string("data\x03\0\0\0\0\0\0", 11), "unsupported sample format"},
        {"no data", header + fmt24, "no data chunk"},
        {"data first", header + std::string("data\0\0\0\0", 8), "data before format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = tempPath("bad.wav");
        writeBytes(path, c.bytes);
        error.clear();
        EXPECT_FALSE(readWavFile(path, data, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        std::remove(path.c_str());
    }
    EXPECT_FALSE(readWavFile(tempPath("absent.wav"), data, error));

    WavData uneven;
    uneven.channels = 2;
    uneven.samples = {0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(writeWavFile(tempPath("uneven.wav"), uneven, error));
    WavData ok;
    ok.samples = {0.0f, 0.0f};
    EXPECT_FALSE(writeWavFile("/nonexistent-folder/x.wav", ok, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

} // namespace
