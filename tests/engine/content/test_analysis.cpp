// The sample analyses: beat analysis, onset detector and tempo estimate, pitch curve
// and period correlator, waveform overview. Signals are generated here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/OnsetDetector.h"
#include "engine/content/PeriodCorrelator.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/content/WaveformOverview.h"

using namespace Zel::N4;

namespace {

// A sample of float frames (mono unless channels says otherwise) holding a copy of x.
std::unique_ptr<Sample> floatSample(const std::vector<float>& x, float rate = 44100.0f, int channels = 1)
{
    void* data = std::malloc(x.size() * sizeof(float) + 4);
    std::memcpy(data, x.data(), x.size() * sizeof(float));
    auto s = std::make_unique<Sample>("gen.wav", data, static_cast<std::int32_t>(x.size() * sizeof(float)));
    s->rate = rate;
    s->channels = channels;
    s->frames = static_cast<std::int32_t>(x.size()) / channels;
    s->dataFormat = Sample::kFormatFloat;
    return s;
}

std::unique_ptr<Sample> int16Sample(const std::vector<std::int16_t>& x, float rate = 44100.0f, int channels = 1)
{
    void* data = std::malloc(x.size() * 2 + 4);
    std::memcpy(data, x.data(), x.size() * 2);
    auto s = std::make_unique<Sample>("gen.wav", data, static_cast<std::int32_t>(x.size() * 2));
    s->rate = rate;
    s->channels = channels;
    s->frames = static_cast<std::int32_t>(x.size()) / channels;
    s->dataFormat = Sample::kFormat16;
    return s;
}

// Clicks (decaying 2 kHz bursts over a low thump) every 60/bpm seconds.
std::vector<float> clickTrack(double bpm, double seconds, double rate = 44100.0)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
    const double period = 60.0 / bpm * rate;
    unsigned noise = 12345;
    for (double t = 0.0; t < x.size(); t += period) {
        const std::size_t start = static_cast<std::size_t>(t);
        for (std::size_t i = 0; i < 2000 && start + i < x.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double env = std::exp(-static_cast<double>(i) / 300.0);
            const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            x[start + i] += static_cast<float>(env * (0.5 * n + 0.5 * std::sin(2 * M_PI * 80.0 * i / rate)));
        }
    }
    return x;
}

std::vector<float> sine(double hz, int frames, double rate = 44100.0, double amplitude = 0.5)
{
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return x;
}

} // namespace

// ------------------------------------------------------------ beat analysis

TEST(BeatAnalysis, BlockCountAndLengthTempoAtTheTwentyBlockLimit)
{
    struct Case {
        int frames;
        int blocks;
        float lengthTempo;
    } cases[] = {
        {2559, 0, 120.0f},
        {2560, 20, 240.0f * 44100.0f / 2560.0f / 32.0f}, // 4134 halved five times
    };
    for (const Case& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(c.frames), 0.0f);
        auto s = floatSample(x);
        BeatAnalysis b(x.data(), s.get(), nullptr);
        EXPECT_EQ(b.blockLength, 128);
        EXPECT_EQ(b.blockCount, c.blocks) << c.frames;
        EXPECT_NEAR(b.lengthTempo, c.lengthTempo, 0.01f) << c.frames;
        EXPECT_EQ(b.beatCount, 1);
        EXPECT_EQ(b.beats[1].onset, c.frames);
    }
}

TEST(BeatAnalysis, BlockLengthFollowsTheRate)
{
    const struct {
        float rate;
        int block;
    } cases[] = {{22050, 64}, {32000, 64}, {44100, 128}, {48000, 128}, {88200, 256}, {96000, 256}};
    for (const auto& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(c.block * 30), 0.0f);
        auto s = floatSample(x, c.rate);
        BeatAnalysis b(x.data(), s.get(), nullptr);
        EXPECT_EQ(b.blockLength, c.block) << c.rate;
        EXPECT_EQ(b.blockCount, 30) << c.rate;
    }
}

TEST(BeatAnalysis, TempoGuessedFromTheLengthWithoutClearAttacks)
{
    const struct {
        double seconds;
        float tempo;
    } cases[] = {{1.5, 80.0f}, {2.0, 120.0f}, {0.5, 120.0f}, {0.05, 120.0f}};
    for (const auto& c : cases) {
        const auto x = sine(220.0, static_cast<int>(c.seconds * 44100), 44100.0, 0.3);
        auto s = floatSample(x);
        BeatAnalysis b(x.data(), s.get(), nullptr);
        EXPECT_NEAR(b.tempo, c.tempo, 0.01f) << c.seconds;
        EXPECT_EQ(b.beatCount, 1) << c.seconds;
        EXPECT_EQ(b.beats[0].onset, 0);
        EXPECT_EQ(b.beats[1].onset, s->frames);
        std::int32_t tag = 0, size = 0;
        const void* stored = b.serialize(&tag, &size);
        EXPECT_EQ(tag, 'B3ta');
        EXPECT_EQ(size, 4);
        EXPECT_EQ(*static_cast<const float*>(stored), b.tempo);
    }
}

TEST(BeatAnalysis, SlicesBecomeBeatsExceptThoseTooCloseAndTheFileTempoStays)
{
    std::vector<float> x(44100, 0.0f);
    auto s = floatSample(x);
    s->tempo = 97.0f;
    s->allocateSlices(4);
    const int positions[] = {0, 11025, 11025 + 1000, 33075};
    for (int i = 0; i < 4; ++i) {
        s->slices[i].position = positions[i];
        s->slices[i].beat = static_cast<float>(i);
    }
    s->slices[4].position = 44100;
    s->slices[4].beat = 4.0f;
    BeatAnalysis b(x.data(), s.get(), nullptr);
    ASSERT_EQ(b.beatCount, 3); // the slice 1000 frames (23 ms) after its neighbour is dropped
    EXPECT_EQ(b.beats[1].onset, 11025);
    EXPECT_EQ(b.beats[2].onset, 33075);
    EXPECT_EQ(b.beats[2].beat, 3.0f);
    EXPECT_EQ(b.beats[3].onset, 44100);
    EXPECT_EQ(b.beats[3].beat, 4.0f);
    EXPECT_FLOAT_EQ(b.tempo, 97.0f);
    // the re-analysis ignores slices and the file's tempo
    BeatAnalysis again(x.data(), s.get(), nullptr, true);
    EXPECT_EQ(again.beatCount, 1);
    EXPECT_EQ(again.lengthTempo, 0.0f);
}

TEST(BeatAnalysis, ClickTracksGiveTheirOnsetsAndTempo)
{
    // two bars of four beats each
    for (double bpm : {85.0, 90.0, 100.0, 120.0, 140.0, 160.0}) {
        const auto x = clickTrack(bpm, 8.0 * 60.0 / bpm);
        auto s = floatSample(x);
        BeatAnalysis b(x.data(), s.get(), nullptr);
        const double period = 60.0 / bpm * 44100.0;
        const int expected = static_cast<int>(std::ceil(x.size() / period));
        EXPECT_NEAR(b.beatCount, expected, 1) << bpm;
        int matched = 0;
        for (int i = 0; i < b.beatCount; ++i) {
            const double k = std::round(b.beats[i].onset / period);
            if (std::fabs(b.beats[i].onset - k * period) < 0.012 * 44100.0)
                ++matched;
        }
        EXPECT_GE(matched, b.beatCount - 1) << bpm;
        // the tempo or one of its octaves
        double t = b.tempo;
        while (t > bpm * 1.41)
            t *= 0.5;
        while (t < bpm / 1.41)
            t *= 2.0;
        EXPECT_NEAR(t, bpm, bpm * 0.01) << bpm << " analysed " << b.tempo;
        for (int i = 0; i < b.beatCount; ++i)
            EXPECT_NE(b.beats[i].beatClass, 0) << bpm << " beat " << i;
    }
}

TEST(BeatAnalysis, MixdownSumsChannelsAndScalesIntegers)
{
    const std::vector<std::int16_t> x = {16384, -8192, 32767, 0};
    float* mono = mixdownToMono(x.data(), 16, 2, 2);
    ASSERT_NE(mono, nullptr);
    EXPECT_FLOAT_EQ(mono[0], 0.25f);
    EXPECT_NEAR(mono[1], 1.0f, 1e-4f);
    delete[] mono;
    EXPECT_EQ(mixdownToMono(x.data(), 24, 2, 2), nullptr);
}

TEST(BeatAnalysis, MirrorPointKeepsShortSlicesAndFindsTheSymmetricPoint)
{
    std::vector<float> x(4000, 0.0f);
    auto s = floatSample(x);
    std::int32_t end = 100;
    EXPECT_EQ(findMirrorPoint(x.data(), s.get(), 44100.0, 0, end, 44), 0.0f);
    EXPECT_EQ(end, 100);
    // a parabola is symmetric about its vertex only: the mirror point lands there
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>((static_cast<double>(i) - 3000.0) * (static_cast<double>(i) - 3000.0) * 1e-4);
    end = 3500;
    const float tail = findMirrorPoint(x.data(), s.get(), 44100.0, 0, end, 44);
    EXPECT_EQ(end - 22, 3000);
    EXPECT_FLOAT_EQ(tail, std::min(0.2f * 44100.0f / end, 0.35f));
    // without a signal the sample's frames are read
    auto t = floatSample(x);
    std::int32_t end2 = 3500;
    findMirrorPoint(nullptr, t.get(), 44100.0, 0, end2, 44);
    EXPECT_EQ(end2, end);
    EXPECT_EQ(findMirrorPoint(nullptr, nullptr, 44100.0, 0, end2, 44), 0.0f);
}

// ------------------------------------------------------------ onset detector

TEST(OnsetDetector, SilenceReportsNothing)
{
    auto d = std::make_unique<OnsetDetector>();
    d->init(44100.0);
    for (int i = 0; i < 44100; ++i) {
        std::int32_t p = i;
        float st = 0;
        ASSERT_FALSE(d->process(1e-8f, p, st, false));
        ASSERT_EQ(d->detectionValue(), 0.0);
    }
    std::int32_t p = 44100;
    float st = 0;
    EXPECT_FALSE(d->process(0.0f, p, st, true));
    EXPECT_EQ(d->onsetCount(), 0);
    // fewer than two onsets: 4 x rate / samples fed
    EXPECT_NEAR(d->estimateTempo(), 4.0, 1e-9);
}

TEST(OnsetDetector, TwoOnsetsThirtyMillisecondsApartGiveOneReport)
{
    std::vector<float> x(44100, 0.0f);
    for (int start : {10000, 10000 + 1323}) // 30 ms
        for (int i = 0; i < 400; ++i)
            x[static_cast<std::size_t>(start + i)] += static_cast<float>(std::exp(-i / 100.0) * ((i & 1) ? 0.8 : -0.8));
    auto d = std::make_unique<OnsetDetector>();
    d->init(44100.0);
    std::vector<std::int32_t> reports;
    for (int i = 0; i < 44100; ++i) {
        std::int32_t p = i;
        float st = 0;
        if (d->process(x[static_cast<std::size_t>(i)] + 1e-8f, p, st, false))
            reports.push_back(p);
    }
    std::int32_t p = 44100;
    float st = 0;
    if (d->process(0.0f, p, st, true))
        reports.push_back(p);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0], 10000, 0.012 * 44100);
}

TEST(OnsetDetector, StrengthGrowsWithTheAttack)
{
    float last = 0.0f;
    for (float amplitude : {0.05f, 0.2f, 0.9f}) {
        auto d = std::make_unique<OnsetDetector>();
        d->init(44100.0);
        float strength = 0.0f;
        for (int i = 0; i < 22050; ++i) {
            const float v = i >= 8000 && i < 8400 ? amplitude * static_cast<float>(std::exp(-(i - 8000) / 100.0) * ((i & 1) ? 1 : -1)) : 0.0f;
            std::int32_t p = i;
            float st = 0;
            if (d->process(v + 1e-8f, p, st, false))
                strength = st;
        }
        EXPECT_GT(strength, last) << amplitude;
        EXPECT_LT(strength, 1.0f);
        last = strength;
    }
}

// ------------------------------------------------------------ pitch analysis

TEST(PitchAnalysis, EntryCountAndShortSamples)
{
    std::vector<float> x(1000, 0.0f);
    PitchAnalysis p(x.data(), 1000, 44100.0, nullptr);
    EXPECT_EQ(p.lastIndex + 1, 5);
    for (int k = 0; k <= p.lastIndex; ++k) {
        EXPECT_EQ(p.curve[k].period, 75.0f * 6) << k;
        EXPECT_EQ(p.curve[k].clarity, 0.0f);
    }
    std::int32_t tag = 0, size = 0;
    EXPECT_EQ(p.serialize(&tag, &size), p.curve);
    EXPECT_EQ(tag, 'PitA');
    EXPECT_EQ(size, 40);
}

TEST(PitchAnalysis, SineGivesItsPeriodWithClarityNearOne)
{
    const struct {
        double hz;
        double rate;
    } cases[] = {{441.0, 44100.0}, {220.5, 44100.0}, {480.0, 48000.0}, {100.0, 11025.0}};
    for (const auto& c : cases) {
        const int frames = static_cast<int>(c.rate);
        const auto x = sine(c.hz, frames, c.rate);
        PitchAnalysis p(x.data(), frames, c.rate, nullptr);
        const double expected = c.rate / c.hz;
        for (int k = 0; k < p.lastIndex - 10; ++k) {
            EXPECT_NEAR(p.curve[k].period, expected, expected * 0.02) << c.hz << " entry " << k;
            EXPECT_GT(std::fabs(p.curve[k].clarity), 0.9f) << c.hz << " entry " << k;
        }
        EXPECT_NEAR(p.pitchAt(5000.0), expected, expected * 0.02);
    }
}

TEST(PitchAnalysis, SilenceHasNoClarity)
{
    const struct {
        double rate;
        float period;
    } cases[] = {{44100.0, 3.0f}, {11025.0, static_cast<float>(static_cast<int>(11025 / 1100.0))}};
    for (const auto& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(c.rate), 0.0f);
        PitchAnalysis p(x.data(), static_cast<int>(c.rate), c.rate, nullptr);
        for (int k = 0; k <= p.lastIndex; ++k) {
            EXPECT_EQ(p.curve[k].clarity, 0.0f);
            EXPECT_EQ(p.curve[k].period, c.period) << c.rate;
        }
    }
}

TEST(PitchAnalysis, ReadsAcrossEntriesUnlessMarked)
{
    auto* curve = new PitchAnalysis::Entry[5]{{100, 1}, {110, 1}, {120, 1}, {240, 1}, {240, 1}};
    PitchAnalysis p(curve, 4, nullptr);
    EXPECT_FLOAT_EQ(p.pitchAt(600.0), 120.0f + (600.0f / 256.0f - 2.0f) * 120.0f);
    curve[2].clarity = -1.0f; // a jump from entry 2 to 3
    EXPECT_FLOAT_EQ(p.pitchAt(600.0), 120.0f);
    EXPECT_FLOAT_EQ(p.pitchAt(-5.0), 100.0f);
    EXPECT_FLOAT_EQ(p.pitchAt(5000.0), 100.0f);
}

TEST(PitchAnalysis, APeriodThatDoublesMarksTheEarlierEntry)
{
    // 441 Hz for the first half second, then 220.5 Hz
    std::vector<float> x = sine(441.0, 22050);
    const auto low = sine(220.5, 22050);
    x.insert(x.end(), low.begin(), low.end());
    PitchAnalysis p(x.data(), static_cast<int>(x.size()), 44100.0, nullptr);
    int marks = 0;
    for (int k = 0; k < p.lastIndex; ++k)
        if (p.curve[k].clarity < 0.0f) {
            ++marks;
            EXPECT_GT(p.curve[k + 1].period, 1.25f * p.curve[k].period);
            EXPECT_FLOAT_EQ(p.pitchAt(k * 256.0 + 200.0), p.curve[k].period);
        }
    EXPECT_GE(marks, 1);
}

TEST(PeriodCorrelator, WithoutNegativeCorrelationAnswersTheLagCount)
{
    PeriodCorrelator c;
    c.setup(85, 75);
    std::vector<float> flat(200, 1.0f);
    float clarity = 5.0f;
    EXPECT_EQ(c.analyze(flat.data(), 75, &clarity), 75.0f);
    EXPECT_EQ(clarity, 0.0f);
    const auto x = sine(44100.0 / 6.0 / 20.0, 400, 44100.0 / 6.0); // 20 samples per cycle
    EXPECT_NEAR(c.analyze(x.data(), 75, &clarity), 20.0f, 0.2f);
    EXPECT_GT(clarity, 0.95f);
}

// ------------------------------------------------------------ waveform overview

TEST(WaveformOverview, GainAndColumnsFromThePeak)
{
    {
        std::vector<float> x(400, 0.0f);
        auto s = floatSample(x);
        WaveformOverview o(s.get(), nullptr);
        EXPECT_NEAR(o.gain, std::sqrt(1000.0f), 1e-3f);
        EXPECT_EQ(o.columnCount, 10);
        for (int i = 0; i < o.columnCount; ++i) {
            EXPECT_EQ(o.columns[i].min, 0);
            EXPECT_EQ(o.columns[i].max, 0);
        }
        std::int32_t tag = 1, size = 1;
        o.serialize(&tag, &size);
        EXPECT_EQ(tag, 'WfOv');
        EXPECT_EQ(size, 0);
    }
    {
        std::vector<float> x(80, 0.0f);
        x[3] = 1.0f;
        x[50] = -1.0f;
        auto s = floatSample(x);
        WaveformOverview o(s.get(), nullptr);
        EXPECT_FLOAT_EQ(o.gain, 1.0f);
        EXPECT_EQ(o.columns[0].max, 32767);
        EXPECT_EQ(o.columns[1].min, -32767);
    }
    {
        std::vector<std::int16_t> x(160, 0);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = (i & 1) ? 16384 : -16384;
        auto s = int16Sample(x, 44100.0f, 2);
        WaveformOverview o(s.get(), nullptr);
        EXPECT_NEAR(o.gain, std::sqrt(2.0f), 1e-5f);
        EXPECT_EQ(o.columnCount, 2); // one column per 40 stereo frames
        EXPECT_NEAR(o.columns[0].max, 23170, 1);
        EXPECT_NEAR(o.columns[0].min, -23170, 1);
    }
}

TEST(WaveformOverview, RenderReadsColumnsOrTheFrames)
{
    std::vector<float> x(4000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 40 < 20) ? 0.5f : -0.5f;
    auto s = floatSample(x);
    WaveformOverview o(s.get(), nullptr);
    std::vector<WaveformOverview::Column> out(10);
    o.render(0.0, 1.0, 200.0f, 10, out.data()); // 100 columns for 10: zoomed out
    const float expected = 0.5f * o.gain * 32767.0f * 200.0f / 65536.0f;
    for (const auto& c : out) {
        EXPECT_NEAR(c.max, expected, 1.5f);
        EXPECT_NEAR(c.min, -expected - 0.5f, 1.5f);
    }
    std::vector<WaveformOverview::Column> fine(50);
    o.render(0.0, 0.1, 200.0f, 50, fine.data()); // 10 columns for 50: the frames are read
    for (int i = 1; i < 50; ++i)
        EXPECT_LE(std::abs(fine[static_cast<std::size_t>(i)].max), static_cast<int>(0.5f * o.gain * 0.5f * 200.0f) + 1);
    // quiet floats draw as 0 when they scale below 1
    std::vector<float> quiet(4000, 0.0001f);
    auto q = floatSample(quiet);
    WaveformOverview oq(q.get(), nullptr);
    oq.render(0.0, 0.01, 2.0f, 20, fine.data());
    EXPECT_EQ(fine[3].max, 0);
}
