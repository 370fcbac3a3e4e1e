/*
 * Checks the WAV writer and reader against each other, then against damaged input, and then the
 * writer's promises about the file system. Round trips show how exactly each sample format is
 * kept, and hand-made byte strings show which reason the reader gives. The last two tests hold the
 * writer to replacing a file completely or not at all, while keeping its permissions and any link
 * that leads to it. Small helpers read back bytes, modes and folder entries, so these checks do
 * not depend on the WAV reader.
 */
#include "tools/WavFile.h"

#include "common/file_size_limit.h"
#include "common/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace torvix::host;

// The name is the same on each run, so the tests remove what they create here.
std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "torvix_wav_" + name;
}

// Binary mode and an explicit length keep zero bytes intact. The stream closes on return, so the
// file is complete when the reader opens it.
void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Covers mono, stereo and three channels, and compares the header values as well as the samples.
TEST(WavFile, WrittenFilesReadBackInBothFormats)
{
    struct Case
    {
        WavSampleFormat format;
        int channels;
        // 16-bit storage may move a sample by up to one step, 1/32767; float storage must return
        // the exact value, so its tolerance is 0.
        float tolerance;
    };
    for (const Case& c : {Case{WavSampleFormat::Pcm16, 2, 1.0f / 32767.0f}, Case{WavSampleFormat::Pcm16, 1, 1.0f / 32767.0f},
                          Case{WavSampleFormat::Float32, 2, 0.0f}, Case{WavSampleFormat::Float32, 3, 0.0f}}) {
        // Puts both values in one number, format times ten plus channels, to tell the cases apart
        // in a failure.
        SCOPED_TRACE(static_cast<int>(c.format) * 10 + c.channels);
        WavData in;
        in.sampleRate = 44100;
        in.channels = c.channels;
        in.format = c.format;
        // The factor 0.9 keeps the samples below full scale, so clipping plays no part. The odd
        // count of 1001 frames is a length that no even buffer size divides.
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

// Finite values beyond full scale go to the nearest limit, while infinity becomes silence like NaN
// and not full scale. The format is left at its default, which is the 16-bit one.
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

// The reader has to refuse each file for the right reason, not just fail. The writer is tested
// too, with data that does not fit its channel count and with a folder that does not exist.
TEST(WavFile, DamagedOrForeignFilesAndBadDataFailWithAReason)
{
    std::string error;
    WavData data;
    // The length is given because the bytes include zeros, at which a plain C string would end.
    // The same holds for the pieces below.
    const std::string header = std::string("RIFF\x24\0\0\0WAVE", 12);
    const std::string fmt24 = std::string("fmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x03\0\x18\0", 24);
    struct Case
    {
        const char* label;
        std::string bytes;
        const char* reason;
    };
    // Two cases share the same 24-bit format chunk, yet the one without a data chunk must report
    // the missing data. The reader therefore cannot reject the format as soon as it meets it.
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
        // Cleared so that the reason found below belongs to this case.
        error.clear();
        EXPECT_FALSE(readWavFile(path, data, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        std::remove(path.c_str());
    }
    EXPECT_FALSE(readWavFile(tempPath("absent.wav"), data, error));

    // Three samples cannot be split into frames of two channels, so the writer must refuse them.
    WavData uneven;
    uneven.channels = 2;
    uneven.samples = {0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(writeWavFile(tempPath("uneven.wav"), uneven, error));
    WavData ok;
    ok.samples = {0.0f, 0.0f};
    EXPECT_FALSE(writeWavFile("/nonexistent-folder/x.wav", ok, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// Stream buffer iterators copy the bytes as they are, whitespace included. A file that cannot be
// opened gives an empty string.
std::string fileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Follows links, and keeps the permission bits along with set-user, set-group and sticky. Returns
// 0 if the path cannot be examined.
unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Sorted because a directory iterator promises no order, and the callers compare with a fixed
// list.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// WavData has two channels by default, hence two samples per frame. With 16-bit samples the file
// takes 44 + 4 * frames bytes. A level other than 0 gives a constant signal, used to make contents
// differ.
WavData silence(std::size_t frames, float level = 0.0f)
{
    WavData d;
    d.samples.assign(frames * 2, level);
    return d;
}

// Replaces a finished file under limits that stop the new one, then checks that content, mode and
// folder are as they were.
TEST(WavFile, AWriteThatFailsLeavesTheEarlierFileAsItWas)
{
    // A file-size limit cuts the new file short, as a full disk does; a limit of 0 lets
    // not even the first byte in.
    testcommon::TempFolder folder("torvix_wav");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("big.wav");
    std::string error;
    ASSERT_TRUE(writeWavFile(path, silence(4000, 0.25f), error)) << error;   // 16,044 bytes
    // 0640 differs from the mode a new file gets under the usual mask of 022, so a file that was
    // swapped and lost its mode would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string before = fileBytes(path);
    // The limits are nothing at all, less than the old file's 16,044 bytes, and more than the old
    // file but less than the new one's 384,044. The last would let a write in place cover the old
    // content completely before failing.
    for (rlim_t limit : {rlim_t(0), rlim_t(8192), rlim_t(20480)}) {
        SCOPED_TRACE(limit);
        // The number separates three outcomes: 2 for a write that wrongly succeeded, 1 for a
        // refusal naming the path, 0 for a refusal with another message.
        const int result = testcommon::underFileSizeLimit(limit, [&] {
            std::string why;
            const bool written = writeWavFile(path, silence(96000), why);   // 384,044 bytes
            return written ? 2 : why.find("cannot write " + path) != std::string::npos ? 1 : 0;
        });
        EXPECT_EQ(result, 1);   // refused, and said so
        const std::string after = fileBytes(path);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not thousands of
        // raw bytes.
        EXPECT_TRUE(after == before) << after.size() << " bytes, not the " << before.size() << " written before";
        EXPECT_EQ(modeOf(path), 0640u);
        EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"big.wav"});   // nothing left beside it
    }
    // No file where there was none.
    const std::string fresh = folder.file("fresh.wav");
    // 1000 frames need 4,044 bytes, so 100 lets the header and a few samples in before the write
    // fails. Neither fresh.wav nor a temporary file may remain.
    EXPECT_EQ(testcommon::underFileSizeLimit(100, [&] {
                  std::string why;
                  return writeWavFile(fresh, silence(1000), why) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"big.wav"});
}

// Uses one file, made.wav, all the way through, so each part starts from the content and mode that
// the previous one left.
TEST(WavFile, ReplacingKeepsPermissionsLinksAndRefusesWhatMayNotBeWritten)
{
    testcommon::TempFolder folder("torvix_wav");
    ASSERT_FALSE(folder.path().empty());
    std::string error;
    const WavData loud = silence(10, 0.5f);
    // The expected bytes come from a first write of the same data. The reference is removed again
    // because the folder's entries are compared at the end.
    const std::string loudBytes = [&] {
        const std::string p = folder.file("reference.wav");
        EXPECT_TRUE(writeWavFile(p, loud, error)) << error;
        const std::string b = fileBytes(p);
        std::remove(p.c_str());
        return b;
    }();

    // A new file gets the permissions of any new file; a replaced one keeps its own.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string made = folder.file("made.wav");
    ASSERT_TRUE(writeWavFile(made, silence(10), error)) << error;
    // With a mask of 022 this is 0644. The mask can be read only by setting it, which is why umask
    // is called twice above.
    EXPECT_EQ(modeOf(made), 0666u & ~static_cast<unsigned>(mask));
    for (unsigned mode : {0600u, 0664u, 0755u}) {
        ASSERT_EQ(::chmod(made.c_str(), mode), 0);
        ASSERT_TRUE(writeWavFile(made, loud, error)) << error;
        EXPECT_EQ(modeOf(made), mode);
        EXPECT_TRUE(fileBytes(made) == loudBytes);
    }

    // Through a link: the link stays, the file it leads to is replaced.
    const std::string linked = folder.file("link.wav");
    // The target is relative and is resolved from the link's own folder, so the writer must not
    // look for made.wav in the working folder.
    ASSERT_EQ(::symlink("made.wav", linked.c_str()), 0);
    ASSERT_TRUE(writeWavFile(linked, silence(10), error)) << error;
    struct stat st {};
    // lstat describes the link itself; stat would follow it and could not show that the link is
    // still there.
    ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(fileBytes(made) == loudBytes);
    // 0755 is the mode set in the last round of the loop above, and it must survive a write
    // through the link too.
    EXPECT_EQ(modeOf(made), 0755u);

    // A device holds nothing to lose: written straight.
    EXPECT_TRUE(writeWavFile("/dev/null", loud, error)) << error;

    // A file that may not be written, and a folder, are refused and stay.
    if (::geteuid() != 0) {
        // Skipped for root, who may write to a file whatever its permission bits say.
        ASSERT_EQ(::chmod(made.c_str(), 0444), 0);
        const std::string kept = fileBytes(made);
        EXPECT_FALSE(writeWavFile(made, loud, error));
        EXPECT_NE(error.find("cannot open " + made + " for writing"), std::string::npos) << error;
        EXPECT_TRUE(fileBytes(made) == kept);
    }
    EXPECT_FALSE(writeWavFile(folder.path(), loud, error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    // The extra parentheses keep the comma between the names from splitting the macro's arguments.
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"link.wav", "made.wav"}));
}

} // namespace
