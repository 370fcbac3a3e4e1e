// The modulation effects (flangers, phasers, choruses, ensemble, rotary speaker) on a
// stereo block at 48 kHz, block 512, 120 bpm with the transport running. Counter
// "realtime_x": audio seconds per second of processing on one core.
#include "bench/bench_main.h"
#include "engine/modules/modulation/Ensemble.h"
#include "engine/modules/modulation/Flanger.h"
#include "engine/modules/modulation/MultiChorus.h"
#include "engine/modules/modulation/Phaser.h"
#include "engine/modules/modulation/RotarySpeaker.h"
#include "engine/modules/modulation/VintageChorus.h"
#include "engine/modules/modulation/VintageFlanger.h"
#include "engine/modules/modulation/VintagePhaser.h"
#include "stereo_effect_bench.h"

namespace {

using stereobench::runModule;
using namespace Zel::N4;

// Each brace pair is a parameter index and its value. Anything not listed is left to the module
// and to runModule.
void BM_Flanger(benchmark::State& s) { runModule<Flanger>(s, {{Flanger::kLfoWave, 0.7f}, {Flanger::kFeedback, 0.8f}}); }
// Sets neither the wave nor the feedback that BM_Flanger sets, so the difference between the two
// results is not the cost of syncing alone.
void BM_FlangerSynced(benchmark::State& s) { runModule<Flanger>(s, {{Flanger::kSync, 1.0f}, {Flanger::kRate, 0.6f}}); }
void BM_Phaser8Poles(benchmark::State& s) { runModule<Phaser>(s, {{Phaser::kPoles, 1.0f}, {Phaser::kLfoWave, 0.8f}}); }
// Besides the lower pole setting this one turns sync on and leaves the LFO wave alone, so it
// differs from the 8-pole case in three parameters.
void BM_Phaser4Poles(benchmark::State& s) { runModule<Phaser>(s, {{Phaser::kPoles, 0.34f}, {Phaser::kSync, 1.0f}}); }
void BM_MultiChorus6Sine(benchmark::State& s) { runModule<MultiChorus>(s, {{MultiChorus::kMode, 1.0f}}); }
// Repeats the mode of the sine case and adds only the LFO wave at 0. The sine case does not set
// the wave, so it depends on the module's default.
void BM_MultiChorus6Tri(benchmark::State& s)
{
    runModule<MultiChorus>(s, {{MultiChorus::kMode, 1.0f}, {MultiChorus::kLfoWave, 0.0f}});
}
void BM_VintageChorus(benchmark::State& s) { runModule<VintageChorus>(s, {{VintageChorus::kMix, 0.8f}}); }
void BM_Ensemble(benchmark::State& s) { runModule<Ensemble>(s, {}); }
void BM_VintageFlanger(benchmark::State& s) { runModule<VintageFlanger>(s, {{VintageFlanger::kFeedback, 0.8f}}); }
// The two VintagePhaser cases both set kModel explicitly, at opposite values, so neither depends
// on which model is the default.
void BM_VintagePhaserTron(benchmark::State& s) { runModule<VintagePhaser>(s, {{VintagePhaser::kModel, 1.0f}}); }
void BM_VintagePhaserVibe(benchmark::State& s) { runModule<VintagePhaser>(s, {{VintagePhaser::kModel, 0.0f}}); }
// Runs with no settings, so it measures whatever model the module starts with; the B case sets
// kModel to 1.
void BM_RotarySpeakerA(benchmark::State& s) { runModule<RotarySpeaker>(s, {}); }
void BM_RotarySpeakerB(benchmark::State& s) { runModule<RotarySpeaker>(s, {{RotarySpeaker::kModel, 1.0f}}); }

// A benchmark runs only if it is registered here; a new function above needs its own line.
BENCHMARK(BM_Flanger);
BENCHMARK(BM_FlangerSynced);
BENCHMARK(BM_Phaser8Poles);
BENCHMARK(BM_Phaser4Poles);
BENCHMARK(BM_MultiChorus6Sine);
BENCHMARK(BM_MultiChorus6Tri);
BENCHMARK(BM_VintageChorus);
BENCHMARK(BM_Ensemble);
BENCHMARK(BM_VintageFlanger);
BENCHMARK(BM_VintagePhaserTron);
BENCHMARK(BM_VintagePhaserVibe);
BENCHMARK(BM_RotarySpeakerA);
BENCHMARK(BM_RotarySpeakerB);

} // namespace
TORVIX_BENCHMARK_MAIN();
