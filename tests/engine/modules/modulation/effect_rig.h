#pragma once
// Runs one audio effect directly on stereo buffers, block by block, with its own
// stream information.
#include "framework/zqDSP.h"
#include "framework/zqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace effectrig {

// An effect built and prepared on its own stream information.
template <class Effect> struct PreparedEffect {
    explicit PreparedEffect(float rate = 44100.0f, int block = 512) : block(block)
    {
        info.setSampleRate(rate);
        info.setMaxBlockSize(block);
        effect = std::make_unique<Effect>(nullptr, &info);
        effect->prepare(&info);
    }
    zqStreamInfo info;
    std::unique_ptr<Effect> effect;
    int block;
};

template <class Effect> struct EffectRig : PreparedEffect<Effect> {
    using PreparedEffect<Effect>::PreparedEffect;
    using PreparedEffect<Effect>::info;
    using PreparedEffect<Effect>::effect;
    using PreparedEffect<Effect>::block;
    // Processes left/right in blocks; answers the outputs.
    std::pair<std::vector<float>, std::vector<float>> run(const std::vector<float>& left, const std::vector<float>& right,
                                                         bool silentFlag = false)
    {
        std::vector<float> outL(left.size()), outR(right.size());
        for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at));
            std::vector<float> inL(left.begin() + static_cast<long>(at), left.begin() + static_cast<long>(at) + n);
            std::vector<float> inR(right.begin() + static_cast<long>(at), right.begin() + static_cast<long>(at) + n);
            std::vector<float> oL(static_cast<std::size_t>(n)), oR(static_cast<std::size_t>(n));
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[8] = {oL.data(), oR.data()};
            std::uint32_t flags = silentFlag ? 1u : 0u;
            effect->process(ins, outs, n, &flags, 0);
            std::copy(oL.begin(), oL.end(), outL.begin() + static_cast<long>(at));
            std::copy(oR.begin(), oR.end(), outR.begin() + static_cast<long>(at));
            info.advance(n);
        }
        return {outL, outR};
    }
};

inline std::vector<float> sine(float hz, float amplitude, int frames, float rate = 44100.0f, float phase = 0.0f)
{
    std::vector<float> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<std::size_t>(i)] = amplitude * std::sin(6.283185307179586f * hz * static_cast<float>(i) / rate + phase);
    return s;
}

inline float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > v.size())
        to = v.size();
    float p = 0.0f;
    for (std::size_t i = from; i < to; ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

// Goertzel power of a frequency over a stretch.
inline double bandPower(const std::vector<float>& v, double hz, double rate, std::size_t from, std::size_t to)
{
    const double w = 6.283185307179586 * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = v[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(to - from);
}

} // namespace effectrig
