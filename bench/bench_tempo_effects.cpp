// The tempo-grid effects on a stereo block at 48 kHz, block 512, 120 bpm, with the
// transport running so that steps, slices and loops turn over. Counter "realtime_x":
// audio seconds per second of processing on one core.
#include "bench/bench_main.h"
#include "engine/modules/modulation/Metronome.h"
#include "engine/modules/modulation/Pumper.h"
#include "engine/modules/modulation/Slicer.h"
#include "engine/modules/modulation/TranceGate.h"
#include "engine/modules/time/BeatCutter.h"
#include "engine/modules/time/HalfTime.h"
#include "stereo_effect_bench.h"

namespace {

using stereobench::runModule;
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
TORVIX_BENCHMARK_MAIN();
