#pragma once
// Helpers of the reverb tests: impulse responses rendered through the engine (the
// dynamics tests' renderer, input part first), decay measurement, and a fixture that
// drives one module outside the engine with any number of channels.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/modules/dynamics/dynamics_render.h"
#include "framework/zqStreamInfo.h"

namespace revtest {

using dyntest::Renderer;
using dyntest::Stereo;

constexpr float kEngineGain = 1.000254f; // the patch output stage's own 0.002 dB

inline Stereo impulse(std::size_t frames, std::size_t at = 0, float left = 1.0f, float right = 0.0f)
{
    Stereo s = dyntest::constant(frames, 0.0f, 0.0f);
    s.left[at] = left;
    s.right[at] = right;
    return s;
}

// Deterministic white noise in -a..a.
inline Stereo noise(std::size_t frames, float a, std::uint32_t seed = 12345, bool mono = true)
{
    Stereo s = dyntest::constant(frames, 0.0f, 0.0f);
    std::uint32_t x = seed;
    auto next = [&x, a]() {
        x = x * 1664525u + 1013904223u;
        return a * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    };
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = next();
        s.right[i] = mono ? s.left[i] : next();
    }
    return s;
}

inline double energy(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        e += static_cast<double>(v[i]) * v[i];
    return e;
}

// Seconds until an impulse response's energy (both channels) is 60 dB down: where
// Schroeder's backward integral falls 60 dB below its start. The response must run on
// well beyond that point.
inline double decayTo60dB(const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    std::vector<double> back(left.size() + 1, 0.0);
    for (std::size_t i = left.size(); i-- > 0;)
        back[i] = back[i + 1] + static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    for (std::size_t i = 0; i < left.size(); ++i)
        if (back[i] < back[0] * 1e-6)
            return static_cast<double>(i) / rate;
    return static_cast<double>(left.size()) / rate;
}

// RT60 in seconds from an impulse response: Schroeder's backward integral, a line
// fitted from -5 dB to -25 dB and extended to -60 dB.
inline double rt60(const std::vector<float>& v, double rate, std::size_t from = 0)
{
    std::vector<double> back(v.size() - from + 1, 0.0);
    for (std::size_t i = v.size(); i-- > from;)
        back[i - from] = back[i - from + 1] + static_cast<double>(v[i]) * v[i];
    const double total = back[0];
    if (total <= 0.0)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i + 1 < back.size(); ++i) {
        const double db = 10.0 * std::log10(back[i] / total + 1e-300);
        if (db > -5.0 || db < -25.0)
            continue;
        const double t = static_cast<double>(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++n;
    }
    if (n < 2)
        return 0.0;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 1e9;
}

inline double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = from; i < to; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb + 1e-300);
}

// One module outside the engine with `channels` in-place channels.
template <class Module>
struct Direct {
    Direct(int maxBlock, int channels, float rate = 44100.0f) : buffers(static_cast<std::size_t>(channels))
    {
        info.setSampleRate(rate);
        info.setMaxBlockSize(maxBlock);
        module.reset(new Module(nullptr, &info));
        module->prepare(&info);
        for (auto& b : buffers)
            b.assign(static_cast<std::size_t>(maxBlock) * 4, 0.0f);
        for (auto& b : buffers)
            pointers.push_back(b.data());
    }
    // Processes `frames` of the current buffers in place; answers the flags word.
    std::uint32_t run(int frames, std::uint32_t flags = 0)
    {
        module->process(pointers.data(), pointers.data(), frames, &flags, 0);
        return flags;
    }
    void fill(int channel, float v)
    {
        std::fill(buffers[static_cast<std::size_t>(channel)].begin(), buffers[static_cast<std::size_t>(channel)].end(), v);
    }
    zqStreamInfo info;
    std::unique_ptr<Module> module;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

inline bool allFinite(const Stereo& s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!std::isfinite(s.left[i]) || !std::isfinite(s.right[i]))
            return false;
    return true;
}

} // namespace revtest
