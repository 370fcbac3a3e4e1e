// The safety limiter on a stereo block in place: a hot signal that keeps the gain moving
// and a quiet one that passes at unity. Counter "realtime_x": audio seconds per second
// of processing at 48 kHz.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/modules/dynamics/SafetyLimiter.h"
#include "framework/zqStreamInfo.h"

namespace {

// The first argument is the block length in frames; the second selects the hot signal when it is
// not zero.
void BM_SafetyLimiter(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    // The slow modulation below scales the sine by up to 1.5, so with 512-frame blocks the peaks
    // reach about 6.0 for the hot signal and 0.375 for the quiet one.
    const float level = state.range(1) != 0 ? 4.0f : 0.25f;
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(frames);
    Zel::N4::SafetyLimiter limiter(nullptr, &info);
    limiter.prepare(&info);

    // Always 64 blocks whatever the block length, so the read position wraps exactly at the end:
    // 32768 samples for 512 frames, 4096 for 64.
    std::vector<float> source(static_cast<std::size_t>(frames) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = level * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)) *
                                               (1.0 + 0.5 * std::sin(0.00021 * static_cast<double>(i))));
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    float* channels[2] = {left.data(), right.data()};
    std::size_t at = 0;
    for (auto _ : state) {
        // The limiter overwrites the block, so a fresh copy is needed each time; without it, later
        // passes would get an already limited signal. The right channel is the left one inverted,
        // so both have the same peaks.
        for (int i = 0; i < frames; ++i) {
            left[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
            right[static_cast<std::size_t>(i)] = -source[at + static_cast<std::size_t>(i)];
        }
        at = (at + static_cast<std::size_t>(frames)) % source.size();
        std::uint32_t flags = 0;
        limiter.process(channels, channels, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // One iteration is 10.67 ms of audio at 512 frames but 1.33 ms at 64, so the factor stays
    // comparable between block lengths.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SafetyLimiter)->Args({512, 1})->Args({512, 0})->Args({64, 1});

} // namespace
TORVIX_BENCHMARK_MAIN();
