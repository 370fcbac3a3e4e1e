// The instruments family's voices: 16 held voices of AnaloguePoly and of SuperAnalog
// rendered through the engine at 48 kHz in 512-frame blocks, reported as a real-time
// factor (seconds of audio per second of processing on one core; "x_realtime").
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <vector>

#include "bench/instrument_bench.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/instruments/AnaloguePoly.h"

namespace {

using namespace instrument_bench;

void holdSixteenVoices(benchmark::State& state, const char* type)
{
    n4render::PatchRenderer r(settings());
    zqDSP* part = loadInstrument(state, r, type);
    if (!part)
        return;
    if (std::string(type) == "AnaloguePoly") {
        // Its Polyphony row ends at 8; the voice limit is raised past it for the bench,
        // which plays the default sound (doubler on).
        part->setParameter(Zel::N4::AnaloguePoly::kPolyphony, 1.0f);
        dynamic_cast<Zel::N4::N4VoiceUser*>(part)->setMaxVoices(16);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    pressKeys(r, 16);
    r.renderBlock(nullptr, outs, kBlock);
    int voices = 0;
    if (auto* user = dynamic_cast<Zel::N4::N4VoiceUser*>(part))
        voices = user->ownVoiceCount();
    renderTimed(state, r, outs, voices);
}

void BM_AnaloguePoly16Voices(benchmark::State& state) { holdSixteenVoices(state, "AnaloguePoly"); }
void BM_SuperAnalog16Voices(benchmark::State& state) { holdSixteenVoices(state, "SuperAnalog"); }

BENCHMARK(BM_AnaloguePoly16Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuperAnalog16Voices)->Unit(benchmark::kMillisecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
