// The FFT against a direct DFT, its phase step, and the overlapped frames' latency and gain.
#include "engine/core/FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "effect_rig.h"

using namespace Zel::N4;

namespace {

std::vector<std::complex<double>> dft(const std::vector<float>& data, int n, bool inverse)
{
    std::vector<std::complex<double>> out(static_cast<std::size_t>(n));
    const double sign = inverse ? 1.0 : -1.0;
    for (int k = 0; k < n; ++k)
        for (int t = 0; t < n; ++t)
            out[static_cast<std::size_t>(k)] +=
                std::complex<double>(data[2 * t], data[2 * t + 1]) * std::polar(1.0, sign * 2.0 * M_PI * k * t / n);
    return out;
}

TEST(FFT, MatchesADirectTransform)
{
    for (int n : {2, 4, 8, 16, 64}) {
        for (bool inverse : {false, true}) {
            std::vector<float> data(static_cast<std::size_t>(2 * n));
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = std::sin(0.37f * static_cast<float>(i * i) + 1.0f);
            const auto expected = dft(data, n, inverse);
            fftInPlace(data.data(), n, inverse);
            for (int k = 0; k < n; ++k) {
                EXPECT_NEAR(data[2 * k], expected[static_cast<std::size_t>(k)].real(), 1e-4) << n << " " << k;
                EXPECT_NEAR(data[2 * k + 1], expected[static_cast<std::size_t>(k)].imag(), 1e-4) << n << " " << k;
            }
        }
    }
}

TEST(FFT, ImpulseConstantAndRoundTrip)
{
    const int n = 2048;
    std::vector<float> impulse(2 * n, 0.0f);
    impulse[0] = 1.0f;
    fftInPlace(impulse.data(), n, false);
    for (int k = 0; k < n; ++k) {
        ASSERT_FLOAT_EQ(impulse[2 * k], 1.0f);
        ASSERT_FLOAT_EQ(impulse[2 * k + 1], 0.0f);
    }
    std::vector<float> constant(2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        constant[2 * i] = 1.0f;
    fftInPlace(constant.data(), n, false);
    EXPECT_NEAR(constant[0], static_cast<float>(n), 1e-3f);
    for (int k = 1; k < n; ++k)
        ASSERT_NEAR(std::hypot(constant[2 * k], constant[2 * k + 1]), 0.0f, 1e-3f);

    std::vector<float> x(2 * n), y;
    for (int i = 0; i < 2 * n; ++i)
        x[static_cast<std::size_t>(i)] = std::cos(0.011f * static_cast<float>(i)) * (i % 2 ? 0.0f : 1.0f);
    y = x;
    fftInPlace(y.data(), n, false);
    fftInPlace(y.data(), n, true);
    for (int i = 0; i < 2 * n; ++i)
        ASSERT_NEAR(y[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)] * n, 2e-2f);
}

TEST(FFT, PhaseStepKeepsMagnitudesAndSparesTheLowBins)
{
    const int n = 64;
    std::vector<float> table(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        table[static_cast<std::size_t>(i)] = -3.0f + 6.0f * static_cast<float>(i) / n;
    std::vector<float> x(2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        x[2 * static_cast<std::size_t>(i)] = std::sin(0.9f * static_cast<float>(i)) + 0.3f * std::cos(2.1f * static_cast<float>(i));
    std::vector<float> spectrum = x;
    fftInPlace(spectrum.data(), n, false);

    // Amount 0 or no table: the step is skipped.
    std::vector<float> a = spectrum, b = spectrum, c = spectrum;
    fftInPlace(a.data(), n, true);
    fftInPlace(b.data(), n, true, table.data(), 0.0f, 0);
    fftInPlace(c.data(), n, true, nullptr, 1.0f, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);

    // Above the start the phases turn; the result stays real, the magnitudes stay.
    const int start = 2 * 10; // float index of bin 10
    std::vector<float> d = spectrum;
    fftInPlace(d.data(), n, true, table.data(), 1.0f, start);
    std::vector<float> back = d;
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back[2 * static_cast<std::size_t>(i) + 1], 0.0f, 1e-3f);
    fftInPlace(back.data(), n, false);
    for (int k = 0; k < n; ++k) {
        const float m0 = std::hypot(spectrum[2 * k], spectrum[2 * k + 1]) * n;
        const float m1 = std::hypot(back[2 * k], back[2 * k + 1]);
        EXPECT_NEAR(m1, m0, 1e-2f * (1.0f + m0)) << k;
        if (k <= 10 || k >= n - 10) {
            EXPECT_NEAR(back[2 * k], spectrum[2 * k] * n, 1e-2f * (1.0f + m0)) << k;
        }
    }
}

class Identity : public OverlapFFT {
protected:
    void processSpectrum(float*, int) override { ++frames; }

public:
    int frames = 0;
};

TEST(OverlapFFT, LatencyGainAndFrameRate)
{
    Identity fft;
    fft.prepare();
    const int total = 2048 * 6;
    std::vector<float> in = effectrig::sine(1000.0f, 0.5f, total);
    std::vector<float> outL(static_cast<std::size_t>(total)), outR(static_cast<std::size_t>(total));
    float* ins[1] = {in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    fft.process(ins, outs, total);
    for (int i = 0; i < 683; ++i)
        ASSERT_EQ(outL[static_cast<std::size_t>(i)], 0.0f) << i; // no frame completes before the 683rd sample
    EXPECT_EQ(outL, outR);
    // After N samples the input returns at 2.249 .. 2.253 times its level.
    double ratioMin = 10.0, ratioMax = 0.0;
    for (int i = 4096; i < total; i += 7) {
        const float x = in[static_cast<std::size_t>(i - 2048)];
        if (std::fabs(x) < 0.3f)
            continue;
        const double r = outL[static_cast<std::size_t>(i)] / x;
        ratioMin = std::min(ratioMin, r);
        ratioMax = std::max(ratioMax, r);
    }
    EXPECT_GT(ratioMin, 2.2486 - 1e-3);
    EXPECT_LT(ratioMax, 2.2526 + 1e-3);
    EXPECT_NEAR(fft.frames, total * 3 / 2048, 1);
}

} // namespace
