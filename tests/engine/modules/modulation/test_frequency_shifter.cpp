// The frequency shifter: its table, the Hilbert pair's sideband rejection measured
// from rendered audio over each mode, the ring modulator, feedback, and the mode
// change's fade to dry.
#include "engine/modules/modulation/FrequencyShifter.h"

#include "PitchMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;
using namespace pitchtest;

namespace {

constexpr double kRate = 44100.0;

// Normalised Freq value of a shift in hertz.
std::string freqValue(double hz) { return std::to_string(std::log(hz / 0.01) / 13.81551); }

TEST(FrequencyShifter, TableAndMappings)
{
    zqStreamInfo info;
    info.setMaxBlockSize(512);
    FrequencyShifter* fs = new FrequencyShifter(nullptr, &info);
    fs->prepare(&info);
    EXPECT_EQ(fs->getParameterCount(false), 4);
    EXPECT_EQ(fs->getParameterCount(true), 4);
    expectRows(*fs, {{0, "Mode", "Mode", 0.0f, "Up"}, {1, "Freq", "Freq", 0.25f, nullptr},
                     {2, "Feedback", "Feedback", 0.0f, "0"}, {3, "Mix", "Mix", 1.0f, "100"}});
    char text[kParameterTextSize];
    const char* modes[] = {"Up", "Down", "Up & Down", "Stereo"};
    for (int m = 0; m < 4; ++m) {
        fs->getParameterInfo(0)->type->toString(text, m / 3.0f);
        EXPECT_STREQ(text, modes[m]);
    }
    EXPECT_NEAR(FrequencyShifter::frequencyOf(0.25f), 0.316f, 0.001f);
    EXPECT_NEAR(FrequencyShifter::frequencyOf(1.0f), 10000.0f, 1.0f);
    // 0.316 Hz: 2 f / rate is above 2e-6, so the oscillator turns.
    EXPECT_EQ(fs->phaseIncrement(), static_cast<std::uint32_t>(2.0f * 0.316228f / 44100.0f * 2147483648.0f));
    struct Inc { float x; std::uint32_t expected; } incs[] = {
        {0.0f, 0u},                                    // 0.01 Hz: below 1e-6 of the rate, standing still
        {1.0f, static_cast<std::uint32_t>(2.0f * 10000.0f / 44100.0f * 2147483648.0f)}, // 10 kHz
    };
    for (const Inc& c : incs) {
        fs->setParameter(FrequencyShifter::kFreq, c.x);
        EXPECT_NEAR(static_cast<double>(fs->phaseIncrement()), static_cast<double>(c.expected), 1e-5 * c.expected) << c.x;
    }
    fs->setParameter(FrequencyShifter::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(fs->feedbackTarget(), 0.95f);
    fs->release();
}

// Each mode moves a 1000 Hz sine by 200 Hz: the wanted sideband at full level, the
// other at least 38 dB lower.
TEST(FrequencyShifter, ModesMoveTheSineWithTheOtherSidebandSuppressed)
{
    struct Case { const char* mode; double wantL, unwantedL, wantR, unwantedR; } cases[] = {
        {"Up", 1200, 800, 1200, 800},
        {"Down", 800, 1200, 800, 1200},
        {"Stereo", 800, 1200, 1200, 800},
    };
    for (const Case& c : cases) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("FrequencyShifter", std::string("<Mode>") + c.mode + "</Mode><Freq>" +
                                                           freqValue(200.0) + "</Freq>",
                                   sine(1000.0, kRate, 44100), 1.0);
        ASSERT_EQ(out.nonFinite, 0);
        const std::size_t from = 11025, n = 16384;
        const double wl = amplitudeAt(out.left, c.wantL, kRate, from, n);
        const double ul = amplitudeAt(out.left, c.unwantedL, kRate, from, n);
        const double wr = amplitudeAt(out.right, c.wantR, kRate, from, n);
        const double ur = amplitudeAt(out.right, c.unwantedR, kRate, from, n);
        EXPECT_NEAR(wl, 0.5, 0.05) << c.mode;
        EXPECT_NEAR(wr, 0.5, 0.05) << c.mode;
        EXPECT_GT(dB(wl / ul), 38.0) << c.mode;
        EXPECT_GT(dB(wr / ur), 38.0) << c.mode;
        EXPECT_LT(amplitudeAt(out.left, 1000.0, kRate, from, n), 0.01) << c.mode;
    }
}

// Sideband rejection over the band, Up by 200 Hz.
TEST(FrequencyShifter, RejectionAcrossTheBand)
{
    for (double f : {150.0, 500.0, 2000.0, 6000.0, 12000.0}) {
        EffectRender r(kRate, 512, 120.0);
        const Rendered out = r.run("FrequencyShifter", "<Freq>" + freqValue(200.0) + "</Freq>",
                                   sine(f, kRate, 44100), 1.0);
        const double want = amplitudeAt(out.left, f + 200.0, kRate, 11025, 16384);
        const double other = amplitudeAt(out.left, f - 200.0 > 0 ? f - 200.0 : 200.0 - f, kRate, 11025, 16384);
        EXPECT_NEAR(want, 0.5, 0.05) << f;
        EXPECT_GT(dB(want / other), 38.0) << f;
    }
}

TEST(FrequencyShifter, RingModulatorGivesBothSidebandsAtFullLevel)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("FrequencyShifter", "<Mode>Up &amp; Down</Mode><Freq>" + freqValue(200.0) + "</Freq>",
                               sine(1000.0, kRate, 44100), 1.0);
    const double lo = amplitudeAt(out.left, 800.0, kRate, 11025, 16384);
    const double hi = amplitudeAt(out.left, 1200.0, kRate, 11025, 16384);
    EXPECT_NEAR(lo, 0.5, 0.05);
    EXPECT_NEAR(hi, 0.5, 0.05);
    EXPECT_LT(amplitudeAt(out.left, 1000.0, kRate, 11025, 16384), 0.01);
}

TEST(FrequencyShifter, FeedbackAddsFurtherShiftsAndStaysBounded)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("FrequencyShifter", "<Freq>" + freqValue(200.0) + "</Freq><Feedback>1</Feedback>",
                               sine(1000.0, kRate, 44100), 1.0);
    ASSERT_EQ(out.nonFinite, 0);
    // A second trip through the network lands at 1400 Hz.
    EXPECT_GT(amplitudeAt(out.left, 1400.0, kRate, 11025, 16384), 0.1);
    float peak = 0.0f;
    for (float v : out.left)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 20.0f);
}

// With full feedback a tail spirals up or down by the shift on every pass; where it
// reaches the networks' band edges (near Nyquist, and near 0 Hz, an edge that moves up
// with the rate) it would gain on every pass and run away (+8 dB and growing at 48 kHz
// for 40 Hz up, +69 dBFS at 192 kHz for 0.6 Hz down). Fed back within that band only, a
// full-scale noise burst's tail dies away at every rate.
TEST(FrequencyShifter, FeedbackTailsDieAwayAtEveryRate)
{
    for (double rate : {48000.0, 192000.0, 384000.0})
        for (const char* mode : {"Up", "Down", "Stereo"})
            for (double hz : {0.6, 40.0, 10000.0}) {
                EffectRender r(rate, 512, 120.0);
                const std::size_t burst = static_cast<std::size_t>(0.2 * rate);
                Stereo in(burst);
                unsigned seed = 5;
                for (std::size_t i = 0; i < burst; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    in.left[i] = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
                    seed = seed * 1103515245u + 12345u;
                    in.right[i] = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
                }
                const Rendered out = r.run("FrequencyShifter", std::string("<Mode>") + mode + "</Mode><Freq>" +
                                                                   freqValue(hz) + "</Freq><Feedback>1</Feedback>",
                                           in, 1.2);
                ASSERT_EQ(out.nonFinite, 0);
                float loudest = 0.0f, last = 0.0f;
                for (std::size_t i = 0; i < out.frames(); ++i) {
                    const float v = std::max(std::fabs(out.left[i]), std::fabs(out.right[i]));
                    loudest = std::max(loudest, v);
                    if (i + static_cast<std::size_t>(0.1 * rate) >= out.frames())
                        last = std::max(last, v);
                }
                EXPECT_LT(loudest, 15.8f) << rate << " " << mode << " " << hz; // +24 dBFS
                EXPECT_LT(last, 0.01f) << rate << " " << mode << " " << hz;
            }
}

TEST(FrequencyShifter, ModeChangeFadesToDryBeforeTheReset)
{
    zqStreamInfo info;
    info.setMaxBlockSize(64);
    FrequencyShifter* fs = new FrequencyShifter(nullptr, &info);
    fs->prepare(&info);
    fs->setParameter(FrequencyShifter::kFreq, 0.7168f);
    std::vector<float> l(64), rr(64);
    float* ch[2] = {l.data(), rr.data()};
    double t = 0.0;
    auto block = [&]() {
        for (int i = 0; i < 64; ++i, t += 1.0)
            l[i] = rr[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * t / 44100.0));
        std::uint32_t flags = 0;
        fs->process(ch, ch, 64, &flags, 0);
    };
    for (int b = 0; b < 20; ++b)
        block();
    EXPECT_FLOAT_EQ(fs->mixCurrent(), 1.0f);
    fs->setParameter(FrequencyShifter::kMode, 1.0f / 3.0f);
    int blocks = 0;
    while (fs->appliedMode() != FrequencyShifter::kDown && blocks < 200) {
        EXPECT_GE(fs->mixCurrent(), 0.0f);
        block();
        ++blocks;
    }
    EXPECT_EQ(fs->appliedMode(), FrequencyShifter::kDown);
    EXPECT_GT(blocks, 1); // a fade, not a jump
    EXPECT_LT(fs->mixCurrent(), 0.01f);
    for (int b = 0; b < 200; ++b)
        block();
    EXPECT_NEAR(fs->mixCurrent(), 1.0f, 1e-5f);
    fs->release();
}

} // namespace
