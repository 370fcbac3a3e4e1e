// The instruments family's voices: 16 held voices of AnaloguePoly and of SuperAnalog
// rendered through the engine at 48 kHz in 512-frame blocks, reported as a real-time
// factor (seconds of audio per second of processing on one core; "x_realtime").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/N4Patch.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "framework/zqDSP.h"
#include "tools/n4render/N4Render.h"

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

void holdSixteenVoices(benchmark::State& state, const char* type)
{
    n4render::registerModules();
    n4render::RenderSettings s;
    s.sampleRate = kRate;
    s.blockSize = kBlock;
    n4render::PatchRenderer r(s);
    std::string error;
    if (!r.loadPatchXml(std::string("<N4Patch><N4Part Type=\"") + type + "\"/></N4Patch>", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    zqDSP* part = r.patch()->getPartObject(0);
    if (std::string(type) == "AnaloguePoly") {
        // Its Polyphony row ends at 8; the voice limit is raised past it for the bench,
        // which plays the default sound (doubler on).
        part->setParameter(Zel::N4::AnaloguePoly::kPolyphony, 1.0f);
        dynamic_cast<Zel::N4::N4VoiceUser*>(part)->setMaxVoices(16);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    for (int k = 0; k < 16; ++k) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(36 + 3 * k), 100};
        r.sendMidi(on);
    }
    r.renderBlock(nullptr, outs, kBlock);
    int voices = 0;
    if (auto* user = dynamic_cast<Zel::N4::N4VoiceUser*>(part))
        voices = user->ownVoiceCount();
    std::int64_t frames = 0;
    for (auto _ : state) {
        r.renderBlock(nullptr, outs, kBlock);
        benchmark::DoNotOptimize(left[0]);
        frames += kBlock;
    }
    state.counters["voices"] = voices;
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_AnaloguePoly16Voices(benchmark::State& state) { holdSixteenVoices(state, "AnaloguePoly"); }
void BM_SuperAnalog16Voices(benchmark::State& state) { holdSixteenVoices(state, "SuperAnalog"); }

BENCHMARK(BM_AnaloguePoly16Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuperAnalog16Voices)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
