// The tempo-grid effects on a stereo block at 48 kHz, block 512, 120 bpm, with the
// transport running so that steps, slices and loops turn over. Counter "realtime_x":
// audio seconds per second of processing on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/modules/modulation/Metronome.h"
#include "engine/modules/modulation/Pumper.h"
#include "engine/modules/modulation/Slicer.h"
#include "engine/modules/modulation/TranceGate.h"
#include "engine/modules/time/BeatCutter.h"
#include "engine/modules/time/HalfTime.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace {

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

using namespace Zel::N4;

void BM_Pumper(benchmark::State& s) { runModule<Pumper>(s, {{Pumper::kSpeed, 0.7f}}); }
void BM_Metronome(benchmark::State& s) { runModule<Metronome>(s, {{Metronome::kOn, 1.0f}}); }
void BM_TranceGateLowPass(benchmark::State& s) { runModule<TranceGate>(s, {{TranceGate::kLfoMod, 0.5f}}); }
void BM_TranceGatePhaser(benchmark::State& s) { runModule<TranceGate>(s, {{TranceGate::kFilterMode, 1.0f}}); }
void BM_BeatCutter(benchmark::State& s)
{
    runModule<BeatCutter>(s, {{BeatCutter::kRepeat, 0.6f},
                              {BeatCutter::kGate, 0.5f},
                              {BeatCutter::kScratch, 0.5f},
                              {BeatCutter::kFreeze, 0.5f}});
}
void BM_HalfTime(benchmark::State& s)
{
    runModule<HalfTime>(s, {{HalfTime::kOn, 1.0f}, {HalfTime::kHpf, 0.3f}, {HalfTime::kLpf, 0.7f}});
}
void BM_Slicer(benchmark::State& s) { runModule<Slicer>(s, {{Slicer::kPattern, 16.0f / 19.0f}}); }

BENCHMARK(BM_Pumper);
BENCHMARK(BM_Metronome);
BENCHMARK(BM_TranceGateLowPass);
BENCHMARK(BM_TranceGatePhaser);
BENCHMARK(BM_BeatCutter);
BENCHMARK(BM_HalfTime);
BENCHMARK(BM_Slicer);

} // namespace
BENCHMARK_MAIN();
