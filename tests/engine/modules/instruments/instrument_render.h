#pragma once
// Plays notes on one instrument of a patch through the n4render library and measures
// the rendered audio: pitch by zero crossings or autocorrelation, levels by windows, spectral lines by the
// Goertzel filter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/N4Patch.h"
#include "tools/n4render/N4Render.h"

namespace insttest {

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

class Player {
public:
    explicit Player(double rate = 48000.0, int block = 512)
    {
        n4render::registerModules();
        n4render::RenderSettings s;
        s.sampleRate = rate;
        s.blockSize = block;
        renderer_.reset(new n4render::PatchRenderer(s));
    }

    // A patch of one part of the type, with the given children (parameter elements).
    bool load(const std::string& type, const std::string& children = std::string())
    {
        std::string error;
        const std::string xml = "<N4Patch><N4Part Type=\"" + type + "\">" + children + "</N4Part></N4Patch>";
        const bool ok = renderer_->loadPatchXml(xml, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    template <class T> T* part(int index = 0) const
    {
        return dynamic_cast<T*>(renderer_->patch()->getPartObject(index));
    }

    Stereo render(double seconds, const std::vector<n4render::TimedMidi>& events = {})
    {
        n4render::RenderResult result;
        renderer_->render(seconds, events, nullptr, result);
        Stereo out;
        const std::size_t frames = result.frames();
        out.left.resize(frames);
        out.right.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            out.left[i] = result.samples[i * static_cast<std::size_t>(result.channels)];
            out.right[i] = result.samples[i * static_cast<std::size_t>(result.channels) + 1];
        }
        nonFinite_ += result.nonFiniteSamples;
        return out;
    }

    Stereo play(const std::vector<int>& notes, double hold, double seconds, int velocity = 100)
    {
        return render(seconds, n4render::chordEvents(notes, velocity, hold));
    }

    void idle() { renderer_->idle(); }
    double rate() const { return renderer_->settings().sampleRate; }
    n4render::PatchRenderer& renderer() { return *renderer_; }
    int nonFinite() const { return nonFinite_; }

private:
    std::unique_ptr<n4render::PatchRenderer> renderer_;
    int nonFinite_ = 0;
};

inline std::vector<float> slice(const std::vector<float>& x, double rate, double from, double to)
{
    const auto a = static_cast<std::size_t>(std::max(0.0, from * rate));
    const auto b = std::min(x.size(), static_cast<std::size_t>(to * rate));
    return a < b ? std::vector<float>(x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b))
                 : std::vector<float>();
}

inline double rms(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

inline float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// Frequency from the rising zero crossings of x (after removing its mean), with
// sub-sample interpolation between the first and the last crossing.
// Renders summed sample by sample in double (the voices rendered one at a time), and
// the largest difference between another render and that sum.
struct StereoSum {
    std::vector<double> left, right;
    void add(const Stereo& x)
    {
        left.resize(std::max(left.size(), x.size()));
        right.resize(left.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            left[i] += x.left[i];
            right[i] += x.right[i];
        }
    }
    double worstAgainst(const Stereo& x) const
    {
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size() && i < left.size(); ++i)
            worst = std::max({worst, std::fabs(x.left[i] - left[i]), std::fabs(x.right[i] - right[i])});
        return worst;
    }
};

inline double zeroCrossingFrequency(const std::vector<float>& x, double rate)
{
    double mean = 0.0;
    for (float v : x)
        mean += v;
    mean /= std::max<std::size_t>(x.size(), 1);
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0.0 && b >= 0.0) {
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

// Frequency between low and high from the strongest autocorrelation lag of x, with
// parabolic interpolation around it.
inline double autocorrelationPitch(const std::vector<float>& x, double rate, double low, double high)
{
    const int minLag = static_cast<int>(rate / high), maxLag = static_cast<int>(rate / low);
    const int n = static_cast<int>(x.size()) - maxLag - 1;
    std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < n; ++i)
            r[static_cast<std::size_t>(lag)] +=
                static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i + lag)];
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)])
            best = lag;
    const double a = r[static_cast<std::size_t>(best - 1)], b = r[static_cast<std::size_t>(best)],
                 c = r[static_cast<std::size_t>(best + 1)];
    const double d = a - 2.0 * b + c;
    return rate / (best + (d != 0.0 ? 0.5 * (a - c) / d : 0.0));
}

// Magnitude of one frequency in x (Goertzel over a Hann window), normalised so that a
// full-scale sine reads about 0.5.
inline double lineLevel(const std::vector<float>& x, double rate, double frequency)
{
    const double pi = 3.14159265358979323846;
    const double w = 2.0 * pi * frequency / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
        const double s = x[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return std::sqrt(re * re + im * im) / (static_cast<double>(n) * 0.5);
}

// The strongest line within +-width Hz of frequency (1 Hz steps).
inline double lineAround(const std::vector<float>& x, double rate, double frequency, double width = 3.0)
{
    double best = 0.0;
    for (double f = frequency - width; f <= frequency + width; f += 1.0)
        best = std::max(best, lineLevel(x, rate, f));
    return best;
}

// Seconds from `from` until x last rises above the level `drop` below the peak of the
// `window` seconds before `from` (0 when it never falls that far inside x).
inline double fallTime(const std::vector<float>& x, double rate, double from, double drop = 1e-3,
                       double window = 0.005)
{
    const float reference = peak(slice(x, rate, from - window, from));
    const auto start = static_cast<std::size_t>(from * rate);
    std::size_t last = start;
    for (std::size_t i = start; i < x.size(); ++i)
        if (std::fabs(x[i]) > reference * drop)
            last = i;
    if (last + 1 >= x.size())
        return 0.0;
    return static_cast<double>(last + 1 - start) / rate;
}

} // namespace insttest
