// The dynamics modules on a stereo block in place at 48 kHz: a sine whose level swings
// across the modules' thresholds, so that gains keep moving. Counter "realtime_x": audio
// seconds per second of processing.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/modules/dynamics/Compressor.h"
#include "engine/modules/dynamics/DeEsser.h"
#include "engine/modules/dynamics/Dyn3Compressor.h"
#include "engine/modules/dynamics/Gate.h"
#include "engine/modules/dynamics/Maximizer.h"
#include "engine/modules/dynamics/Transient.h"
#include "framework/zqStreamInfo.h"

namespace {

constexpr double kRate = 48000.0;

// One parameter setting applied before prepare.
struct Setting {
    std::int32_t index;
    float value;
};

// Module needs no common base here: any type compiles that has the (nullptr, &info) constructor,
// setParameter, prepare and process used below.
template <class Module>
void runModule(benchmark::State& state, std::vector<Setting> settings)
{
    const int frames = static_cast<int>(state.range(0));
    zqStreamInfo info;
    info.setSampleRate(static_cast<float>(kRate));
    info.setMaxBlockSize(frames);
    Module module(nullptr, &info);
    // An empty list leaves the module as its constructor set it; a parameter named twice keeps the
    // later call's value.
    for (const Setting& s : settings)
        module.setParameter(s.index, s.value);
    module.prepare(&info);

    // The length is a whole number of blocks, so the read position wraps exactly to 0 and at + i
    // stays in range. With 512 frames that is 65536 samples, about 1.37 s or four level swings.
    std::vector<float> source(static_cast<std::size_t>(frames) * 128);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double level = 0.5 * (1.0 + std::sin(2.0 * M_PI * 3.0 * t)); // swings 0..1 three times a second
        // Squaring the level deepens the swing: at level 0.5 the 220 Hz sine has amplitude 0.25.
        // The 7 kHz part stays at 0.05, so the input keeps high-frequency content while the low
        // sine fades out.
        source[i] = static_cast<float>(level * level * std::sin(2.0 * M_PI * 220.0 * t) +
                                       0.05 * std::sin(2.0 * M_PI * 7000.0 * t));
    }
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    float* channels[2] = {left.data(), right.data()};
    std::size_t at = 0;
    for (auto _ : state) {
        // Processing is in place, so the input must be copied in afresh each pass, or the module
        // would work on its own output. This copy is part of the measured time.
        for (int i = 0; i < frames; ++i) {
            left[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
            right[static_cast<std::size_t>(i)] = -0.7f * source[at + static_cast<std::size_t>(i)];
        }
        at = (at + static_cast<std::size_t>(frames)) % source.size();
        // Reset for each block because process gets a pointer to it, so nothing written there
        // carries into the next pass.
        std::uint32_t flags = 0;
        module.process(channels, channels, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // The value is per iteration; the library multiplies it by the iteration count and divides by
    // the time. 512 frames are 10.67 ms of audio, so 10.67 µs per pass reads as 1000.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

using namespace Zel::N4;

void BM_Compressor(benchmark::State& s) { runModule<Compressor>(s, {}); }
void BM_CompressorRmsSidechain(benchmark::State& s)
{
    runModule<Compressor>(s, {{Compressor::kMode, 0.5f}, {Compressor::kLowSens, 0.8f}, {Compressor::kHighSens, 0.2f}});
}
void BM_Dyn3Compressor(benchmark::State& s) { runModule<Dyn3Compressor>(s, {}); }
void BM_MaximizerLong(benchmark::State& s) { runModule<Maximizer>(s, {}); }
// Differs from BM_MaximizerLong in kLookAhead alone, so the two results compare directly.
void BM_MaximizerShort(benchmark::State& s) { runModule<Maximizer>(s, {{Maximizer::kLookAhead, 0.0f}}); }
void BM_Gate(benchmark::State& s) { runModule<Gate>(s, {}); }
void BM_GateKeyFilter(benchmark::State& s)
{
    runModule<Gate>(s, {{Gate::kKeyFilter, 0.5f}, {Gate::kLowpass, 0.6f}, {Gate::kHighpass, 0.3f}});
}
void BM_DeEsser(benchmark::State& s) { runModule<DeEsser>(s, {{DeEsser::kPressure, 0.5f}}); }
void BM_Transient(benchmark::State& s) { runModule<Transient>(s, {{Transient::kAttack, 0.8f}, {Transient::kSustain, 0.3f}}); }

// The argument arrives as state.range(0) and sets the block size and buffer lengths. It must be
// above 0, as the wrap divides by the source length.
BENCHMARK(BM_Compressor)->Arg(512);
BENCHMARK(BM_CompressorRmsSidechain)->Arg(512);
BENCHMARK(BM_Dyn3Compressor)->Arg(512);
BENCHMARK(BM_MaximizerLong)->Arg(512);
BENCHMARK(BM_MaximizerShort)->Arg(512);
BENCHMARK(BM_Gate)->Arg(512);
BENCHMARK(BM_GateKeyFilter)->Arg(512);
BENCHMARK(BM_DeEsser)->Arg(512);
BENCHMARK(BM_Transient)->Arg(512);

} // namespace
TORVIX_BENCHMARK_MAIN();
