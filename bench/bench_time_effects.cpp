// The delays and the chorus on a stereo block at 48 kHz, block 512, each with echoes
// recirculating (feedback on, a crossfade now and then). Counter "realtime_x": audio
// seconds per second of processing on one core.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/modules/modulation/Chorus.h"
#include "engine/modules/time/Delay.h"
#include "engine/modules/time/FinalDelay.h"
#include "engine/modules/time/TapeDelay.h"
#include "engine/modules/time/TorvixDelay.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace {

// Measures the delays and the chorus on a stereo pair processed in place. The template prepares a
// module, then for each iteration copies in the next stretch of a looping test tone, sometimes
// moves one parameter, and processes the block. The benchmark functions choose the module class
// and which parameter moves.
constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

// timeIndex names the parameter to move during the run; a negative index would leave the settings
// alone.
template <class Module>
void runModule(benchmark::State& state, int timeIndex)
{
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(kFrames);
    std::unique_ptr<Module> m(new Module(nullptr, &info));
    m->prepare(&info);
    if (timeIndex == Zel::N4::TapeDelay::kTime) // all four heads playing
        for (int t = 0; t < 4; ++t)
            m->setParameter(Zel::N4::TapeDelay::kTap1 + 5 * t, 1.0f);

    // 32768 samples, about 0.68 s. The length is a multiple of the block size, so each copy stays
    // inside the source.
    std::vector<float> source(static_cast<std::size_t>(kFrames) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0.3f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)) *
                                              (1.0 + 0.5 * std::sin(0.00021 * static_cast<double>(i))));
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    std::size_t at = 0;
    int block = 0;
    plat::ScopedNoDenormals noDenormals; // as the engine runs its parts
    for (auto _ : state) {
        // The block holds the module's output after process, so without this refill the next call
        // would take that output as its input.
        for (int i = 0; i < kFrames; ++i) {
            left[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
            right[static_cast<std::size_t>(i)] = -source[at + static_cast<std::size_t>(i)];
        }
        at = (at + kFrames) % source.size();
        // Block 50 sets 0.3 and block 100 sets 0.35. As the two values alternate, each write is a
        // real change.
        if (++block % 50 == 0 && timeIndex >= 0) // a time change: one crossfade or glide
            m->setParameter(timeIndex, (block / 50) % 2 ? 0.3f : 0.35f);
        std::uint32_t flags = 0;
        m->process(channels, channels, kFrames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // The audio length of one block, 10.67 ms, scaled by the iterations and divided by the time:
    // 0.1 ms per block would read about 107.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Delay(benchmark::State& s) { runModule<Zel::N4::Delay>(s, Zel::N4::Delay::kTime); }
void BM_DynamicDelay(benchmark::State& s) { runModule<Zel::N4::DynamicDelay>(s, Zel::N4::Delay::kTime); }
void BM_FinalDelay(benchmark::State& s) { runModule<Zel::N4::FinalDelay>(s, Zel::N4::FinalDelay::kTime); }
void BM_TorvixDelay(benchmark::State& s) { runModule<Zel::N4::TorvixDelay>(s, Zel::N4::TorvixDelay::kTime); }
void BM_TapeDelay(benchmark::State& s) { runModule<Zel::N4::TapeDelay>(s, Zel::N4::TapeDelay::kTime); }
// The chorus has its depth moved, where the delays have their time moved.
void BM_Chorus(benchmark::State& s) { runModule<Zel::N4::Chorus>(s, Zel::N4::Chorus::kDepth); }

BENCHMARK(BM_Delay);
BENCHMARK(BM_DynamicDelay);
BENCHMARK(BM_FinalDelay);
BENCHMARK(BM_TorvixDelay);
BENCHMARK(BM_TapeDelay);
BENCHMARK(BM_Chorus);

} // namespace
TORVIX_BENCHMARK_MAIN();
