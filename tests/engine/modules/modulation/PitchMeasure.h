#pragma once
// Measurements of rendered pitch-effect audio: a sine generator, the amplitude of one
// frequency (single-bin DFT over a window) and the frequency from upward zero crossings.
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <vector>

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

inline double dB(double ratio) { return 20.0 * std::log10(ratio + 1e-30); }

} // namespace pitchtest
