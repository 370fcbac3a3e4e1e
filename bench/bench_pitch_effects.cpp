// The pitch effects on a stereo block at 48 kHz, block 512, with a sung-like input (a
// 220 Hz tone with harmonics and slow vibrato). Counter "realtime_x": audio seconds
// per second of processing on one core.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/modules/modulation/AutoTune.h"
#include "engine/modules/modulation/FrequencyShifter.h"
#include "engine/modules/modulation/PitchShifter.h"
#include "engine/modules/modulation/VocalDoubler.h"
#include "engine/modules/modulation/VocalHarmonizer.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace {

using namespace Zel::N4;

constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

// Renders a looping vibrato tone through one module. The setup callback gets the concrete module
// type, so a caller can use that module's own parameter constants.
template <class Module>
void runModule(benchmark::State& state, const std::function<void(Module&)>& setup)
{
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(kFrames);
    std::unique_ptr<Module> m(new Module(nullptr, &info));
    m->prepare(&info);
    // Setup runs after prepare, so its parameter changes reach a module that already knows the
    // sample rate and block size.
    setup(*m);
    // 200 blocks are 102400 samples, about 2.13 s. That is not a whole number of tone or vibrato
    // cycles, so the waveform jumps once each time the loop wraps.
    std::vector<float> source(static_cast<std::size_t>(kFrames) * 200);
    double phase = 0.0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        // The phase is summed sample by sample because the frequency moves: 1 percent of vibrato
        // at 5 Hz swings it between 217.8 and 222.2 Hz. The harmonics use multiples of the same
        // phase and so stay locked to the tone.
        phase += 2.0 * M_PI * 220.0 * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.0 * i / kRate)) / kRate;
        source[i] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(2.0 * phase) + 0.05 * std::sin(3.0 * phase));
    }
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    std::size_t at = 0;
    // Declared outside the loop so that it covers every timed block and is not set up again in
    // each one.
    plat::ScopedNoDenormals noDenormals;
    for (auto _ : state) {
        // Both channels get the same samples, and they are refilled each time because the module
        // works in place.
        for (int i = 0; i < kFrames; ++i)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
        at = (at + kFrames) % source.size();
        std::uint32_t flags = 0;
        m->process(channels, channels, kFrames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // 512 / 48000 s of audio per iteration, which the library scales by the iteration count and
    // divides by the time.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FrequencyShifter(benchmark::State& s)
{
    runModule<FrequencyShifter>(s, [](FrequencyShifter& m) { m.setParameter(FrequencyShifter::kFreq, 0.7f); });
}
void BM_PitchShifter(benchmark::State& s)
{
    runModule<PitchShifter>(s, [](PitchShifter& m) { m.setParameter(PitchShifter::kShift, 0.625f); }); // +12
}
void BM_AutoTune(benchmark::State& s)
{
    // The empty setup leaves the module's default parameters in place.
    runModule<AutoTune>(s, [](AutoTune&) {});
}
void BM_VocalHarmonizer4(benchmark::State& s)
{
    runModule<VocalHarmonizer>(s, [](VocalHarmonizer&) {});
}
void BM_VocalDoubler(benchmark::State& s)
{
    // The argument is an item number from 0 to 8 mapped onto 0 to 1: 2 gives 0.25 and 8 gives 1.0.
    const int item = static_cast<int>(s.range(0));
    runModule<VocalDoubler>(s, [item](VocalDoubler& m) { m.setParameter(VocalDoubler::kVoiceNum, item / 8.0f); });
}

BENCHMARK(BM_FrequencyShifter);
BENCHMARK(BM_PitchShifter);
BENCHMARK(BM_AutoTune);
BENCHMARK(BM_VocalHarmonizer4);
BENCHMARK(BM_VocalDoubler)->Arg(2)->Arg(8); // 4 and 32 voices

} // namespace

TORVIX_BENCHMARK_MAIN();
