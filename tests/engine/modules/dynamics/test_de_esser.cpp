#include "engine/modules/dynamics/DeEsser.h"

#include "dynamics_render.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zel::N4;
using dyntest::Renderer;

namespace {

constexpr float kEngineGain = 1.000254f; // the patch output stage's own 0.002 dB
constexpr float kThreshold = 0.0316228f; // -30 dB

dyntest::Stereo renderDeEsser(const std::string& settings, const dyntest::Stereo& in, DeEsser** module = nullptr)
{
    return dyntest::renderModule<DeEsser>("DeEsser", settings, in, module);
}

} // namespace

TEST(DeEsser, TableAndCoefficients)
{
    zqStreamInfo info;
    DeEsser d(nullptr, &info);
    d.prepare(&info);
    EXPECT_EQ(d.getParameterCount(false), 4);
    EXPECT_EQ(d.getParameterCount(true), 4);
    dyntest::expectRows(d, {
        {"Mode", "Key Listen", 0.0f, 0, "Off", ""},      {"Freq", "Tune", 0.5f, 0, "3.00", "kHz"},
        {"Thresh", "Threshold", 0.5f, 0, "-30.0", "dB"}, {"Pressure", "Pressure", 0.0f, 0, "0.0", "dB"},
    });
    // Fixed 0.1 ms attack and 31.6 ms release.
    EXPECT_NEAR(d.attackCoefficient(), 1.0 - std::exp(-1.0 / (0.0001 * 44100.0)), 1e-5);
    EXPECT_NEAR(d.releaseCoefficient(), 1.0 - std::exp(-1.0 / (0.0316228 * 44100.0)), 1e-6);
    EXPECT_EQ(d.mode(), DeEsser::kSplitBand);
    EXPECT_NEAR(d.splitFrequency(), 4000.0f * 1.5f / 44100.0f, 1e-6f); // split at 3 kHz
    EXPECT_NEAR(d.thresholdScale(), 1.0f / kThreshold, 0.01f);
    d.setParameter(DeEsser::kPressure, 1.0f);
    EXPECT_NEAR(d.pressure(), 10.0f, 1e-3f);
    d.setParameter(DeEsser::kMode, 1.0f);
    EXPECT_EQ(d.mode(), DeEsser::kListen);
}

// Key Listen outputs the high band only: a low tone vanishes, a high one stays (6 kHz
// lies in the flat part of the high band, which passes it at 0.997).
TEST(DeEsser, ListenOutputsTheHighBand)
{
    const auto low = renderDeEsser("<Mode>1</Mode>", dyntest::sine(9600, 300.0, 48000.0, 0.01f));
    EXPECT_LT(dyntest::peakOf(low.left, 4800, 9600), 0.01f * 0.05f);
    const auto high = renderDeEsser("<Mode>1</Mode>", dyntest::sine(9600, 6000.0, 48000.0, 0.01f));
    EXPECT_NEAR(dyntest::peakOf(high.left, 4800, 9600), 0.01f, 0.01f * 0.05f);
}

// Below the threshold at Pressure 0 dB the output is the crossover's recombined signal.
TEST(DeEsser, QuietHighBandPassesRecombined)
{
    dyntest::Stereo in = dyntest::sine(4800, 5000.0, 48000.0, 0.01f);
    for (std::size_t i = 0; i < in.size(); ++i)
        in.left[i] += 0.01f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    const auto out = renderDeEsser("", in);
    AllpassCrossover x;
    x.init();
    x.setFrequency(4000.0 * 1.5 / 48000.0);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float low = x.processLowpass(in.left[i] + 1e-8f);
        const float high = static_cast<float>(x.y1a - x.z1);
        ASSERT_NEAR(out.left[i], (low + high) * kEngineGain, 1e-6f) << i;
    }
}

// A loud high band is held at the threshold; Pressure lifts a quiet one up to it.
TEST(DeEsser, HighBandHeldAtTheThreshold)
{
    struct Case { const char* settings; float amplitude; float expectedPeak; } cases[] = {
        {"", 2.0f * kThreshold, kThreshold},                           // twice the threshold: back to it
        {"<Pressure>1</Pressure>", 0.001f, 0.01f},                     // +20 dB: ten times, below the threshold
        {"<Pressure>1</Pressure>", 0.01f, kThreshold},                 // +20 dB would pass it: held there
        {"<Thresh>0.75</Thresh>", 0.3f, std::pow(10.0f, -0.75f)},      // -15 dB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings << " amplitude " << c.amplitude);
        DeEsser* d = nullptr;
        const auto out = renderDeEsser(c.settings, dyntest::sine(9600, 6000.0, 48000.0, c.amplitude), &d);
        EXPECT_NEAR(dyntest::peakOf(out.left, 4800, 9600), c.expectedPeak, c.expectedPeak * 0.06f);
        // The meter reads the lowest gain since the previous read; a second read with no
        // block in between returns the same value.
        const float meter = dyntest::readFloat(d, DeEsser::kMeterCode);
        EXPECT_FLOAT_EQ(dyntest::readFloat(d, DeEsser::kMeterCode), meter);
        if (c.expectedPeak < c.amplitude * 0.9f) {
            EXPECT_LT(meter, 0.6f);
        }
    }
    // A low tone far above the threshold passes untouched by the gain.
    DeEsser* d = nullptr;
    const auto out = renderDeEsser("", dyntest::sine(9600, 200.0, 48000.0, 0.5f), &d);
    EXPECT_NEAR(dyntest::peakOf(out.left, 4800, 9600), 0.5f, 0.01f);
    EXPECT_GT(dyntest::readFloat(d, DeEsser::kMeterCode), 0.9f);
    std::int32_t size = 2;
    EXPECT_EQ(d->getData('metr', &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(DeEsser, SilenceAfterTheTail)
{
    dyntest::BlockRunner<DeEsser> f;
    DeEsser& d = *f.module;
    std::vector<float> l(512), r(512);
    float* ch[2] = {l.data(), r.data()};
    for (int i = 0; i < 512; ++i)
        l[i] = r[i] = static_cast<float>(std::sin(2.0 * M_PI * 0.3 * i)); // loud high tone
    std::uint32_t flags = 0;
    d.process(ch, ch, 512, &flags, 0);
    EXPECT_LT(d.gain(), 0.5f);
    int processed = 0;
    for (int b = 0; b < 40; ++b) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        flags = zelPlugin::kProcessInputSilent;
        d.process(ch, ch, 512, &flags, 0);
        if (flags & zelPlugin::kProcessOutputSilent)
            break;
        ++processed;
    }
    EXPECT_EQ(processed, 18); // 8820 samples of tail in blocks of 512
    EXPECT_EQ(flags, static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent));
    EXPECT_EQ(d.gain(), 1.0f);
    EXPECT_FLOAT_EQ(dyntest::readFloat(&d, DeEsser::kMeterCode), 1.0f);
}
