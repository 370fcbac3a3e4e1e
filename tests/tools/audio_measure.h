#pragma once
// Measurements of rendered audio for the tests that compare renders: level and the
// frequency of the strongest partial.
#include "tools/WavFile.h"

#include <cmath>
#include <complex>
#include <vector>

namespace audiotest {

// Root mean square of one channel from frame first on.
inline double channelRms(const torvix::host::WavData& audio, int channel, std::size_t first = 0)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t f = first; f < audio.frames(); ++f, ++n) {
        const double s = audio.samples[f * static_cast<std::size_t>(audio.channels) + static_cast<std::size_t>(channel)];
        sum += s * s;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Frequency (Hz) of the strongest spectral peak of one channel: a Hann-windowed FFT of
// 2^15 frames from frame first on, refined between bins. 0 for silence.
inline double peakFrequency(const torvix::host::WavData& audio, int channel, std::size_t first = 0)
{
    const std::size_t size = 1u << 15;
    std::vector<std::complex<double>> x(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t f = first + i;
        const double s = f < audio.frames()
                             ? audio.samples[f * static_cast<std::size_t>(audio.channels) + static_cast<std::size_t>(channel)]
                             : 0.0;
        x[i] = s * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / size));
    }
    for (std::size_t i = 1, j = 0; i < size; ++i) { // bit reversal
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= size; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < size; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> a = x[i + k];
                const std::complex<double> b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
    std::size_t best = 1;
    for (std::size_t k = 1; k < size / 2; ++k)
        if (std::abs(x[k]) > std::abs(x[best]))
            best = k;
    if (std::abs(x[best]) < 1e-9)
        return 0.0;
    const double a = std::abs(x[best - 1]), b = std::abs(x[best]), c = std::abs(x[best + 1]);
    const double shift = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return (static_cast<double>(best) + shift) * audio.sampleRate / static_cast<double>(size);
}

} // namespace audiotest
