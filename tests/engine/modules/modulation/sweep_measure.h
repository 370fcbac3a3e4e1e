#pragma once
// Measurements of swept effects from rendered audio: the delay at which each impulse of
// an impulse train comes back, the period of a swept quantity, an amplitude envelope,
// and the response of an impulse at one frequency.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace sweeptest {

// An impulse every `spacing` samples from `first` on.
inline std::vector<float> impulseTrain(std::size_t frames, std::size_t spacing, std::size_t first = 0)
{
    std::vector<float> v(frames, 0.0f);
    for (std::size_t i = first; i < frames; i += spacing)
        v[i] = 1.0f;
    return v;
}

struct Echo {
    double time;  // seconds of the impulse
    double delay; // samples until its largest reply
};

// For each impulse of the train, the distance to the largest magnitude in the window
// (minGap .. spacing) after it.
inline std::vector<Echo> echoDelays(const std::vector<float>& out, std::size_t spacing, double rate,
                                    std::size_t first = 0, std::size_t minGap = 1)
{
    std::vector<Echo> e;
    for (std::size_t at = first; at + spacing <= out.size(); at += spacing) {
        std::size_t best = at + minGap;
        for (std::size_t i = at + minGap; i < at + spacing; ++i)
            if (std::fabs(out[i]) > std::fabs(out[best]))
                best = i;
        e.push_back({static_cast<double>(at) / rate, static_cast<double>(best - at)});
    }
    return e;
}

// The period of a periodic sequence of (time, value): twice the mean spacing of its
// crossings of the middle of its range (a sweep that rises and falls once per cycle).
inline double crossingPeriod(const std::vector<Echo>& s, double skipSeconds = 0.0)
{
    double lo = 1e30, hi = -1e30;
    for (const Echo& e : s)
        if (e.time >= skipSeconds) {
            lo = std::min(lo, e.delay);
            hi = std::max(hi, e.delay);
        }
    const double mid = 0.5 * (lo + hi);
    std::vector<double> crossings;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1].time < skipSeconds)
            continue;
        const double a = s[i - 1].delay - mid, b = s[i].delay - mid;
        if ((a < 0.0) != (b < 0.0))
            crossings.push_back(s[i - 1].time + (s[i].time - s[i - 1].time) * a / (a - b));
    }
    if (crossings.size() < 3)
        return 0.0;
    return 2.0 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}

// RMS over consecutive frames of `hop` samples.
inline std::vector<double> envelope(const std::vector<float>& v, std::size_t hop, std::size_t from = 0)
{
    std::vector<double> e;
    for (std::size_t at = from; at + hop <= v.size(); at += hop) {
        double s = 0.0;
        for (std::size_t i = at; i < at + hop; ++i)
            s += static_cast<double>(v[i]) * v[i];
        e.push_back(std::sqrt(s / static_cast<double>(hop)));
    }
    return e;
}

// The lag (in envelope frames) in [lo, hi] where the envelope best matches itself.
inline std::size_t bestLag(const std::vector<double>& e, std::size_t lo, std::size_t hi)
{
    double mean = 0.0;
    for (double x : e)
        mean += x;
    mean /= static_cast<double>(e.size());
    std::size_t best = lo;
    double bestScore = -1e30;
    for (std::size_t lag = lo; lag <= hi && lag < e.size() / 2; ++lag) {
        double s = 0.0;
        const std::size_t n = e.size() - lag;
        for (std::size_t i = 0; i < n; ++i)
            s += (e[i] - mean) * (e[i + lag] - mean);
        s /= static_cast<double>(n);
        if (s > bestScore) {
            bestScore = s;
            best = lag;
        }
    }
    return best;
}

// The response at `hz` of an impulse response h (taken from index `from`).
inline std::complex<double> responseAt(const std::vector<float>& h, std::size_t from, std::size_t count, double hz,
                                       double rate)
{
    std::complex<double> s(0.0, 0.0);
    const double w = 2.0 * M_PI * hz / rate;
    for (std::size_t n = 0; n < count && from + n < h.size(); ++n)
        s += static_cast<double>(h[from + n]) * std::polar(1.0, -w * static_cast<double>(n));
    return s;
}

// A first-order allpass (z^-1 - c) / (1 - c z^-1) at angular frequency w.
inline std::complex<double> allpassAt(double c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return (z1 - c) / (1.0 - c * z1);
}

} // namespace sweeptest
