#pragma once
// Measurements of rendered pitch-effect audio: a sine generator, the amplitude of one
// frequency (single-bin DFT over a window) and the frequency from upward zero crossings.
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/core/FFT.h"
#include "engine/modules/EffectRenderHarness.h"

namespace pitchtest {

inline effecttest::Stereo sine(double hz, double rate, std::size_t frames, float level = 0.5f, bool left = true,
                               bool right = true)
{
    effecttest::Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = level * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        s.left[i] = left ? v : 0.0f;
        s.right[i] = right ? v : 0.0f;
    }
    return s;
}

// A band-limited sawtooth (every harmonic below Nyquist at 1/h) peaking near level,
// or a sine of amplitude level, on both channels.
inline effecttest::Stereo harmonicTone(double hz, double rate, std::size_t frames, bool saw, float level = 0.5f)
{
    effecttest::Stereo s(frames);
    const int harmonics = saw ? static_cast<int>(0.5 * rate / hz - 1e-9) : 1;
    const double scale = saw ? 0.55 * level : level;
    for (int h = 1; h <= harmonics; ++h) {
        // A rotating phasor per harmonic, in double precision.
        const double w = 2.0 * M_PI * hz * h / rate, cw = std::cos(w), sw = std::sin(w), a = scale / h;
        double c = 1.0, sn = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            s.left[i] += static_cast<float>(a * sn);
            const double nc = c * cw - sn * sw;
            sn = sn * cw + c * sw;
            c = nc;
        }
    }
    s.right = s.left;
    return s;
}

// Amplitude of the component at hz in [from, from + count), Hann-windowed.
inline double amplitudeAt(const std::vector<float>& v, double hz, double rate, std::size_t from, std::size_t count)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (std::size_t i = 0; i < count && from + i < v.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count));
        const double ph = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
        re += w * v[from + i] * std::cos(ph);
        im += w * v[from + i] * std::sin(ph);
        wsum += w;
    }
    return wsum > 0.0 ? 2.0 * std::sqrt(re * re + im * im) / wsum : 0.0;
}

// Frequency from the interpolated upward zero crossings in [from, to).
inline double zeroCrossingHz(const std::vector<float>& v, double rate, std::size_t from, std::size_t to)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = from + 1; i < to && i < v.size(); ++i) {
        if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + v[i - 1] / (v[i - 1] - v[i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    }
    return count > 0 ? rate * count / (last - first) : 0.0;
}

// The frequency of a spectrum peak in [lo, hi]: a grid finer than the window's main
// lobe, then finer ones around its best point, down to stepHz.
inline double peakHz(const std::vector<float>& v, double rate, std::size_t from, std::size_t count, double lo,
                     double hi, double stepHz = 0.25)
{
    double step = std::max(stepHz, std::min((hi - lo) / 40.0, 0.5 * rate / static_cast<double>(count)));
    double best = lo;
    for (;;) {
        double bestA = -1.0, centre = best;
        for (double f = lo; f <= hi; f += step) {
            const double a = amplitudeAt(v, f, rate, from, count);
            if (a > bestA) {
                bestA = a;
                centre = f;
            }
        }
        best = centre;
        if (step <= stepHz)
            return best;
        lo = best - step;
        hi = best + step;
        step = std::max(stepHz, step / 8.0);
    }
}

// One row of a module's parameter table as the tests state it; a null text skips the
// text check.
struct TableRow {
    int index;
    const char* key;
    const char* name;
    float def;
    const char* text;
};

// Checks the rows' keys, names, defaults and default texts.
inline void expectRows(zqDSP& dsp, const std::vector<TableRow>& rows)
{
    char text[kParameterTextSize];
    for (const TableRow& r : rows) {
        const zqParameterInfo* row = dsp.getParameterInfo(r.index);
        ASSERT_NE(row, nullptr) << r.key;
        EXPECT_STREQ(row->key, r.key);
        EXPECT_STREQ(row->displayName, r.name);
        EXPECT_FLOAT_EQ(row->defaultValue, r.def) << r.key;
        if (r.text) {
            row->type->toString(text, r.def);
            EXPECT_STREQ(text, r.text) << r.key;
        }
    }
}

// Power spectrum of [from, from + n) under a four-term Blackman-Harris window (side lobes
// near -92 dB, main lobe +-4 bins); n a power of two. Bin k is k x rate / n Hz.
inline std::vector<double> powerSpectrum(const std::vector<float>& v, std::size_t from, int n)
{
    std::vector<float> data(2 * static_cast<std::size_t>(n), 0.0f);
    for (int i = 0; i < n && from + static_cast<std::size_t>(i) < v.size(); ++i) {
        const double t = 2.0 * M_PI * i / n;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        data[2 * static_cast<std::size_t>(i)] = static_cast<float>(w * v[from + static_cast<std::size_t>(i)]);
    }
    Zel::N4::fftInPlace(data.data(), n, false);
    std::vector<double> power(static_cast<std::size_t>(n / 2));
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = static_cast<double>(data[2 * k]) * data[2 * k] + static_cast<double>(data[2 * k + 1]) * data[2 * k + 1];
    return power;
}

// The energy that is not the tone of fundamental hz (its harmonics below Nyquist), in dB
// under the tone's, over [from, from + n).
inline double offToneDb(const std::vector<float>& v, double hz, double rate, std::size_t from, int n)
{
    const std::vector<double> power = powerSpectrum(v, from, n);
    const double binHz = rate / n;
    std::vector<bool> tone(power.size(), false);
    for (double h = hz; h < 0.5 * rate; h += hz) {
        const int centre = static_cast<int>(std::lround(h / binHz));
        for (int k = std::max(centre - 5, 1); k <= centre + 5 && k < static_cast<int>(power.size()); ++k)
            tone[static_cast<std::size_t>(k)] = true;
    }
    double on = 0.0, off = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k)
        (tone[k] ? on : off) += power[k];
    return 10.0 * std::log10((off + 1e-30) / (on + 1e-30));
}

// Phase (radians) of the component at hz in [from, from + count), Hann-windowed.
inline double phaseAt(const std::vector<float>& v, double hz, double rate, std::size_t from, std::size_t count)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < count && from + i < v.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count));
        const double ph = 2.0 * M_PI * hz * static_cast<double>(from + i) / rate;
        re += w * v[from + i] * std::cos(ph);
        im -= w * v[from + i] * std::sin(ph);
    }
    return std::atan2(im, re);
}

// The average frequency of the component near hz (within a quarter of a cycle per span)
// from its phase advance between windows at from and from + span.
inline double phaseHz(const std::vector<float>& v, double hz, double rate, std::size_t from, std::size_t span,
                      std::size_t window = 8192)
{
    double turn = phaseAt(v, hz, rate, from + span, window) - phaseAt(v, hz, rate, from, window);
    turn -= 2.0 * M_PI * std::round(turn / (2.0 * M_PI));
    return hz + turn * rate / (2.0 * M_PI * static_cast<double>(span));
}

// The frequency of the strongest component within 6 % of near: the spectrum's peak over
// [from, from + n) (parabolic on log power), refined by the phase advance over span.
inline double toneHz(const std::vector<float>& v, double near, double rate, std::size_t from, int n,
                     std::size_t span)
{
    const std::vector<double> power = powerSpectrum(v, from, n);
    const double binHz = rate / n;
    const int lo = std::max(1, static_cast<int>(near * 0.94 / binHz));
    const int hi = std::min(static_cast<int>(power.size()) - 2, static_cast<int>(near * 1.06 / binHz) + 1);
    int best = lo;
    for (int k = lo; k <= hi; ++k)
        if (power[static_cast<std::size_t>(k)] > power[static_cast<std::size_t>(best)])
            best = k;
    const double a = std::log(power[static_cast<std::size_t>(best - 1)] + 1e-30);
    const double b = std::log(power[static_cast<std::size_t>(best)] + 1e-30);
    const double c = std::log(power[static_cast<std::size_t>(best + 1)] + 1e-30);
    const double denom = a - 2.0 * b + c;
    const double coarse = (best + (denom < 0.0 ? 0.5 * (a - c) / denom : 0.0)) * binHz;
    return phaseHz(v, coarse, rate, from, span);
}

inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

inline double dB(double ratio) { return 20.0 * std::log10(ratio + 1e-30); }

} // namespace pitchtest
