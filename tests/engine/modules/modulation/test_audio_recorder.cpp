// The loop recorder through the engine at 44.1 kHz, 120 bpm, 4/4 (a bar is 88200
// samples): the stop at the bar line, the loop it plays, the WAV file it writes (read
// back with the engine's own sample reader and byte by byte), the overview codes and its
// hostile requests.
#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "engine/modules/modulation/AudioRecorder.h"
#include "tests/common/temp_folder.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Zel::N4;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441;
constexpr int kBar = 88200;

// The test signal: a slow ramp that names every sample, different on each channel.
float signalL(long n) { return static_cast<float>((n % 400000) + 1) * 1e-6f; }
float signalR(long n) { return -0.5f * signalL(n); }

class Recorder {
public:
    Recorder()
    {
        n4render::RenderSettings s;
        s.sampleRate = kRate;
        s.blockSize = kBlock;
        renderer = std::make_unique<n4render::PatchRenderer>(s);
        std::string error;
        EXPECT_TRUE(renderer->loadPatchXml("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"AudioRecorder\"/></N4Patch>", error))
            << error;
        module = renderer->patch() ? dynamic_cast<AudioRecorder*>(renderer->patch()->getPartObject(1)) : nullptr;
    }
    // Renders frames more of the test signal; answers the left and right outputs.
    void run(long frames, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr)
    {
        n4render::InputAudio input;
        input.channels = 2;
        input.samples.resize(static_cast<std::size_t>(frames) * 2);
        for (long i = 0; i < frames; ++i) {
            input.samples[static_cast<std::size_t>(2 * i)] = signalL(at + i);
            input.samples[static_cast<std::size_t>(2 * i + 1)] = signalR(at + i);
        }
        n4render::RenderResult out;
        ASSERT_TRUE(renderer->render(static_cast<double>(frames) / kRate, {}, &input, out));
        ASSERT_EQ(out.frames(), static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < out.frames(); ++i) {
            if (left)
                left->push_back(out.samples[2 * i]);
            if (right)
                right->push_back(out.samples[2 * i + 1]);
        }
        at += frames;
    }
    float playPosition()
    {
        std::int32_t size = 0;
        const auto* p = static_cast<const float*>(module->getData(AudioRecorder::kPlayPositionCode, &size));
        EXPECT_EQ(size, 4);
        return p ? *p : -2.0f;
    }
    std::int32_t counter()
    {
        std::int32_t size = 0;
        const auto* p = static_cast<const std::int32_t*>(module->getData(AudioRecorder::kCounterCode, &size));
        EXPECT_EQ(size, 4);
        return p ? *p : -1;
    }

    std::unique_ptr<n4render::PatchRenderer> renderer;
    AudioRecorder* module = nullptr;
    long at = 0;
};

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(AudioRecorder, PlayChosenMidBarStopsAtTheBarLineAndLoopsTheLastTwoBars)
{
    Recorder rec;
    ASSERT_NE(rec.module, nullptr);
    EXPECT_EQ(rec.module->bars(), 2);
    std::vector<float> left, right;
    rec.run(5 * kBar / 2, &left, &right); // two and a half bars of recording
    EXPECT_DOUBLE_EQ(rec.module->samplesPerBar(), static_cast<double>(kBar));
    EXPECT_FLOAT_EQ(rec.playPosition(), -1.0f);
    rec.module->setParameter(AudioRecorder::kMode, 1.0f); // "Play", mid-bar
    EXPECT_FLOAT_EQ(rec.playPosition(), -1.0f);
    rec.run(3 * kBar, &left, &right);
    // The engine's own output gain (its master level), from the first sample.
    const float g = left[0] / signalL(0);
    ASSERT_NEAR(g, 1.0f, 1e-3f);
    // Pass-through up to the bar line at 3 bars, then the loop of bars 2 and 3.
    for (long n = 0; n < 3 * kBar; ++n) {
        ASSERT_NEAR(left[static_cast<std::size_t>(n)], signalL(n) * g, 1e-9f) << n;
        ASSERT_NEAR(right[static_cast<std::size_t>(n)], signalR(n) * g, 1e-9f) << n;
    }
    for (long n = 3 * kBar; n < 11 * kBar / 2; ++n) {
        const long source = kBar + (n - 3 * kBar) % (2 * kBar);
        ASSERT_NEAR(left[static_cast<std::size_t>(n)], signalL(source) * g, 1e-9f) << n;
        ASSERT_NEAR(right[static_cast<std::size_t>(n)], signalR(source) * g, 1e-9f) << n;
    }
    // The loop's last sample is the one before the bar line.
    EXPECT_NEAR(left[5 * kBar - 1], signalL(3 * kBar - 1) * g, 1e-9f);
    EXPECT_EQ(rec.module->recordIndex(), 2 * 3 * kBar);
    // Half a loop played since the last restart.
    const float p = rec.playPosition();
    EXPECT_NEAR(p, 0.25f, 1e-4f);
}

TEST(AudioRecorder, WritesTheLoopAsA24BitWaveWithTheTempo)
{
    testcommon::TempFolder folder("torvix_recorder");
    Recorder rec;
    ASSERT_NE(rec.module, nullptr);
    rec.run(5 * kBar / 2); // recording runs: the file ends at the last bar line (2 bars)
    const std::string whileRecording = folder.file("running.wav");
    ASSERT_TRUE(rec.module->setData(AudioRecorder::kWriteCode, whileRecording.c_str(),
                                    static_cast<std::int32_t>(whileRecording.size() + 1)));
    rec.module->setParameter(AudioRecorder::kMode, 0.5f); // "Pause": stops at bar 3
    rec.run(kBar);
    const std::string afterStop = folder.file("stopped.wav");
    ASSERT_TRUE(rec.module->setData(AudioRecorder::kWriteCode, afterStop.c_str(), static_cast<std::int32_t>(afterStop.size() + 1)));

    struct Case {
        std::string path;
        long lastFrame; // the source sample of the file's last frame
    };
    for (const Case& k : {Case{whileRecording, 2L * kBar - 1}, Case{afterStop, 3L * kBar - 1}}) {
        const auto b = readBytes(k.path);
        ASSERT_EQ(b.size(), 1058476u) << k.path;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(le32(b, 4), 1058476u - 8);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(b[20] | (b[21] << 8), 1);
        EXPECT_EQ(b[22] | (b[23] << 8), 2);
        EXPECT_EQ(le32(b, 24), 44100u);
        EXPECT_EQ(le32(b, 28), 44100u * 6);
        EXPECT_EQ(b[32] | (b[33] << 8), 6);
        EXPECT_EQ(b[34] | (b[35] << 8), 24);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(le32(b, 40), 1058400u);
        const std::size_t acid = 44 + 1058400;
        EXPECT_EQ(std::string(b.begin() + static_cast<long>(acid), b.begin() + static_cast<long>(acid) + 4), "acid");
        EXPECT_EQ(le32(b, acid + 4), 24u);
        EXPECT_EQ(le32(b, acid + 8), 5u);
        EXPECT_EQ(b[acid + 24] | (b[acid + 25] << 8), 4);
        EXPECT_EQ(b[acid + 26] | (b[acid + 27] << 8), 4);
        float tempo;
        const std::uint32_t t = le32(b, acid + 28);
        std::memcpy(&tempo, &t, 4);
        EXPECT_EQ(tempo, 120.0f);

        // Read back with the engine's own reader: the last two bars before the end point.
        content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
        N4ContentItem* item = cache.load(k.path.c_str(), false, false);
        auto* s = dynamic_cast<Sample*>(item);
        ASSERT_NE(s, nullptr) << k.path;
        EXPECT_EQ(s->channels, 2);
        EXPECT_EQ(s->frames, 2 * kBar);
        EXPECT_FLOAT_EQ(s->tempo, 120.0f);
        ASSERT_EQ(s->dataFormat, Sample::kFormatFloat);
        const auto* v = static_cast<const float*>(s->data);
        for (long f = 0; f < 2 * kBar; f += 997) {
            const long source = k.lastFrame - (2 * kBar - 1) + f;
            ASSERT_NEAR(v[2 * f], signalL(source), 3.0f / 8388608.0f) << f;
            ASSERT_NEAR(v[2 * f + 1], signalR(source), 3.0f / 8388608.0f) << f;
        }
        item->release();
    }
}

TEST(AudioRecorder, RefusedWrites)
{
    testcommon::TempFolder folder("torvix_recorder");
    Recorder rec;
    rec.run(kBar);
    const std::string path = folder.file("x.wav");
    // A path whose terminator lies outside the given length is refused, nothing written.
    EXPECT_FALSE(rec.module->setData(AudioRecorder::kWriteCode, path.c_str(), static_cast<std::int32_t>(path.size())));
    EXPECT_FALSE(rec.module->setData(AudioRecorder::kWriteCode, nullptr, 10));
    EXPECT_FALSE(rec.module->setData(AudioRecorder::kWriteCode, path.c_str(), 0));
    EXPECT_TRUE(readBytes(path).empty());
    // A folder that does not exist: the file cannot be opened.
    const std::string missing = folder.file("no/such/folder.wav");
    EXPECT_FALSE(rec.module->setData(AudioRecorder::kWriteCode, missing.c_str(), static_cast<std::int32_t>(missing.size() + 1)));
    // A device that takes no data: the sample data cannot be written.
    const char full[] = "/dev/full";
    if (std::ifstream("/dev/full").good())
        EXPECT_FALSE(rec.module->setData(AudioRecorder::kWriteCode, full, sizeof full));
    EXPECT_FALSE(rec.module->setData(77, path.c_str(), static_cast<std::int32_t>(path.size() + 1)));
}

TEST(AudioRecorder, OverviewPointsCountAndCodes)
{
    Recorder rec;
    const std::int32_t before = rec.counter();
    rec.module->setParameter(AudioRecorder::kBars, 0.0f); // "1 Bar" counts as a change
    EXPECT_EQ(rec.counter(), before + 1);
    EXPECT_EQ(rec.module->bars(), 1);

    struct Case {
        std::int32_t asked;
        std::int32_t size;
        bool accepted;
        int points;
    };
    const Case cases[] = {{200, 4, true, 200}, {0, 4, true, 1}, {-5, 4, true, 1}, {1000, 4, true, 320}, {100, 3, false, 320}, {100, 8, false, 320}};
    for (const auto& k : cases) {
        std::int32_t buf[2] = {k.asked, 0};
        EXPECT_EQ(rec.module->setData(AudioRecorder::kPointsCode, buf, k.size), k.accepted) << k.asked << "/" << k.size;
        rec.run(kBlock); // the audio path takes the new count over
        EXPECT_EQ(rec.module->points(), k.points) << k.asked << "/" << k.size;
        std::int32_t size = 0;
        EXPECT_NE(rec.module->getData(AudioRecorder::kOverviewCode, &size), nullptr);
        EXPECT_EQ(size, 4 * k.points);
    }
    EXPECT_EQ(rec.module->getData(12345, nullptr), nullptr);
}

TEST(AudioRecorder, OverviewFollowsTheRecordingAndReturnToRecordClearsInTheAudioPath)
{
    Recorder rec;
    rec.module->setParameter(AudioRecorder::kOverviewScrollMode, 1.0f); // continuous
    rec.module->setParameter(AudioRecorder::kBars, 0.0f);               // one bar: level 1
    const std::int32_t n = rec.module->points();
    ASSERT_EQ(n, 160);
    const std::int32_t before = rec.counter();
    rec.run(kBar);
    // One point per bar / N samples; the counter counts each level-1 point and each
    // level-3 point.
    EXPECT_EQ(rec.counter() - before, n + n / 4);
    std::int32_t size = 0;
    const auto* p = static_cast<const AudioRecorder::Point*>(rec.module->getData(AudioRecorder::kOverviewCode, &size));
    ASSERT_EQ(size, 4 * n);
    // The ramp rises through the bar: every point's maximum is positive (the mono value
    // is (L + R) / 2 = L / 4 > 0), the newest the largest.
    for (int j = 0; j < n; ++j)
        ASSERT_GT(p[j].maximum, 0) << j;
    EXPECT_GE(p[n - 1].maximum, p[0].maximum);
    // Pause, then back to Record: the overview stays until the audio path clears it.
    rec.module->setParameter(AudioRecorder::kMode, 0.5f);
    rec.run(kBar);
    rec.module->setParameter(AudioRecorder::kMode, 0.0f);
    p = static_cast<const AudioRecorder::Point*>(rec.module->getData(AudioRecorder::kOverviewCode, &size));
    int nonZero = 0;
    for (int j = 0; j < n; ++j)
        nonZero += p[j].maximum != 0;
    EXPECT_GT(nonZero, n / 2);
    rec.run(kBlock);
    p = static_cast<const AudioRecorder::Point*>(rec.module->getData(AudioRecorder::kOverviewCode, &size));
    nonZero = 0;
    for (int j = 0; j < n; ++j)
        nonZero += p[j].maximum != 0;
    EXPECT_LE(nonZero, 2);
}

TEST(AudioRecorder, SilentCompensationPlaysSilence)
{
    Recorder rec;
    rec.module->setParameter(AudioRecorder::kCompensateVolume, 0.0f);
    std::vector<float> left;
    rec.run(kBar, &left);
    rec.module->setParameter(AudioRecorder::kMode, 1.0f);
    rec.run(3 * kBar, &left);
    for (long n = 2 * kBar; n < 4 * kBar; n += 101)
        ASSERT_EQ(left[static_cast<std::size_t>(n)], 0.0f) << n;
    EXPECT_GT(rec.playPosition(), 0.0f);
}

} // namespace
