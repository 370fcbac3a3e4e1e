#pragma once
// Runs one stereo effect module directly on 512-frame blocks at 48 kHz, 120 bpm, with
// the transport running, on a sine input (negated on the right). Counter "realtime_x":
// audio seconds per second of processing on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace stereobench {

constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

template <class Module>
void runModule(benchmark::State& state, std::vector<std::pair<int, float>> settings)
{
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(kFrames);
    info.setTempo(120.0);
    std::unique_ptr<Module> m(new Module(nullptr, &info));
    m->prepare(&info);
    for (const auto& s : settings)
        m->setParameter(s.first, s.second);

    std::vector<float> source(static_cast<std::size_t>(kFrames) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0.3f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)));
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    std::size_t at = 0;
    plat::ScopedNoDenormals noDenormals;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            left[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
            right[static_cast<std::size_t>(i)] = -source[at + static_cast<std::size_t>(i)];
        }
        at = (at + kFrames) % source.size();
        std::uint32_t flags = 0;
        m->process(channels, channels, kFrames, &flags, 0);
        info.position += kFrames * info.beatsPerSample;
        if (info.position > 1e6)
            info.position = 0.0;
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace stereobench
