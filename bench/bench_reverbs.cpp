// The reverbs on a stereo block in place at 48 kHz, block 512: noise bursts (so that the
// tails keep ringing through the silences). Counter "realtime_x": audio seconds per
// second of processing. The surround reverb runs five channels.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/modules/time/reverbs/EconomyReverb.h"
#include "engine/modules/time/reverbs/NonLinearReverb.h"
#include "engine/modules/time/reverbs/SpringReverb.h"
#include "engine/modules/time/reverbs/StereoReverb.h"
#include "engine/modules/time/reverbs/SurroundReverb.h"
#include "framework/zqStreamInfo.h"

namespace {

// Times each reverb through one template, which constructs the module, applies its settings,
// prepares it and then feeds it blocks from a one-second source that is mostly silence. Input and
// output are the same buffers, so every iteration writes fresh input before it calls process, and
// that copying is part of the measured time. The benchmark functions differ just in module class,
// channel count and settings.
constexpr double kRate = 48000.0;

struct Setting {
    std::int32_t index;
    float value;
};

template <class Module>
void runModule(benchmark::State& state, int channels, std::vector<Setting> settings)
{
    const int frames = static_cast<int>(state.range(0));
    zqStreamInfo info;
    info.setSampleRate(static_cast<float>(kRate));
    info.setMaxBlockSize(frames);
    Module module(nullptr, &info);
    // Applied before prepare, so the module is prepared with its final settings.
    for (const Setting& s : settings)
        module.setParameter(s.index, s.value);
    module.prepare(&info);

    // 0.25 s of noise every second.
    std::vector<float> source(static_cast<std::size_t>(kRate));
    // The fixed seed gives the same noise in every run, which keeps results comparable.
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < source.size() / 4; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits, divided by 2^23, span 0 to just under 2; after the shift and the gain
        // the noise lies within ±0.3.
        source[i] = 0.3f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    std::size_t at = 0;
    for (auto _ : state) {
        // Odd channels get the source inverted and at 0.7 of its level, so that neighbouring
        // channels differ.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                    (c & 1 ? -0.7f : 1.0f) * source[(at + static_cast<std::size_t>(i)) % source.size()];
        // 48000 is no multiple of 512: the block starting at 47616 crosses the end and the next
        // starts at 128. This is why the copy above wraps each sample index.
        at = (at + static_cast<std::size_t>(frames)) % source.size();
        std::uint32_t flags = 0;
        module.process(pointers.data(), pointers.data(), frames, &flags, 0);
        benchmark::DoNotOptimize(pointers[0]);
        benchmark::ClobberMemory();
    }
    // One iteration is 512 / 48000 s, or 10.67 ms of audio; this counter kind multiplies it by the
    // iteration count before dividing by the time.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

using namespace Zel::N4;

void BM_StereoReverb(benchmark::State& s) { runModule<StereoReverb>(s, 2, {{NetworkReverb::kERType, 11.0f / 15.0f}}); }
void BM_SurroundReverb(benchmark::State& s) { runModule<SurroundReverb>(s, 5, {{NetworkReverb::kERType, 11.0f / 15.0f}}); }
void BM_SpringReverb(benchmark::State& s) { runModule<SpringReverb>(s, 2, {}); }
void BM_NonLinearGated(benchmark::State& s) { runModule<NonLinearReverb>(s, 2, {}); }
void BM_NonLinearReverse(benchmark::State& s) { runModule<NonLinearReverb>(s, 2, {{NonLinearReverb::kShape, 1.0f}}); }
void BM_EconomyReverb(benchmark::State& s) { runModule<EconomyReverb>(s, 2, {}); }

// The argument is the block size that runModule reads with state.range(0).
BENCHMARK(BM_StereoReverb)->Arg(512);
BENCHMARK(BM_SurroundReverb)->Arg(512);
BENCHMARK(BM_SpringReverb)->Arg(512);
BENCHMARK(BM_NonLinearGated)->Arg(512);
BENCHMARK(BM_NonLinearReverse)->Arg(512);
BENCHMARK(BM_EconomyReverb)->Arg(512);

} // namespace
TORVIX_BENCHMARK_MAIN();
