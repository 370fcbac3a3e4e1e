#pragma once
// Drives an effect directly on up to eight channel buffers (in place, as the patch does),
// with its own stream information.
#include "effect_rig.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace surroundrig {

template <class Effect> struct BusRig : effectrig::PreparedEffect<Effect> {
    using effectrig::PreparedEffect<Effect>::PreparedEffect;
    using effectrig::PreparedEffect<Effect>::info;
    using effectrig::PreparedEffect<Effect>::effect;
    using effectrig::PreparedEffect<Effect>::block;
    // One block over the channels (frames = their common length, at most the block
    // size) in place; answers the flags after processing.
    std::uint32_t runInPlace(std::array<std::vector<float>, 8>& ch, std::uint32_t flags = 0)
    {
        float* p[8];
        for (int c = 0; c < 8; ++c)
            p[c] = ch[static_cast<std::size_t>(c)].data();
        const int frames = static_cast<int>(ch[0].size());
        effect->process(p, p, frames, &flags, 0);
        info.advance(frames);
        return flags;
    }
    // The same signal pattern, long: each channel's samples produced by gen(channel, i);
    // runs block by block; answers all eight outputs.
    template <class Gen> std::array<std::vector<float>, 8> runLong(int frames, Gen gen, std::uint32_t flags = 0)
    {
        std::array<std::vector<float>, 8> out;
        for (auto& o : out)
            o.reserve(static_cast<std::size_t>(frames));
        for (int at = 0; at < frames; at += block) {
            const int n = std::min(block, frames - at);
            std::array<std::vector<float>, 8> ch;
            for (int c = 0; c < 8; ++c) {
                ch[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i)
                    ch[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = gen(c, at + i);
            }
            lastFlags = runInPlace(ch, flags);
            for (int c = 0; c < 8; ++c)
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), ch[static_cast<std::size_t>(c)].begin(),
                                                         ch[static_cast<std::size_t>(c)].end());
        }
        return out;
    }
    std::uint32_t lastFlags = 0;
};

// Eight channels of frames samples, each holding value[c].
inline std::array<std::vector<float>, 8> constantBus(int frames, const std::array<float, 8>& value)
{
    std::array<std::vector<float>, 8> ch;
    for (int c = 0; c < 8; ++c)
        ch[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(frames), value[static_cast<std::size_t>(c)]);
    return ch;
}

} // namespace surroundrig
