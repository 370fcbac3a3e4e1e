#pragma once
// The instrument benches' shared steps: one instrument alone in a patch rendered through
// the engine at 48 kHz in 512-frame blocks, held keys from 36 in steps of 3 at velocity
// 100, and the real-time factor report (seconds of audio per second of processing on
// one core; "x_realtime").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/core/N4Patch.h"
#include "framework/zqDSP.h"
#include "tools/n4render/N4Render.h"

namespace instrument_bench {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

inline n4render::RenderSettings settings()
{
    n4render::registerModules();
    n4render::RenderSettings s;
    s.sampleRate = kRate;
    s.blockSize = kBlock;
    return s;
}

// The patch of one part of type; null (the benchmark skipped with the error) when it
// does not load.
inline zqDSP* loadInstrument(benchmark::State& state, n4render::PatchRenderer& r, const char* type)
{
    std::string error;
    if (!r.loadPatchXml(std::string("<N4Patch><N4Part Type=\"") + type + "\"/></N4Patch>", error)) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return r.patch()->getPartObject(0);
}

// Key k of the held keys: 36 + 3k.
inline std::uint8_t heldKey(int k)
{
    return static_cast<std::uint8_t>(36 + 3 * k);
}

inline void pressKeys(n4render::PatchRenderer& r, int count)
{
    for (int k = 0; k < count; ++k) {
        const std::uint8_t on[3] = {0x90, heldKey(k), 100};
        r.sendMidi(on);
    }
}

// Renders blocks for as long as the benchmark asks (beforeBlock runs before each) and
// reports the voice count and the real-time factor.
template <class BeforeBlock>
void renderTimed(benchmark::State& state, n4render::PatchRenderer& r, float** outs, int voices,
                 BeforeBlock beforeBlock)
{
    std::int64_t frames = 0;
    for (auto _ : state) {
        beforeBlock();
        r.renderBlock(nullptr, outs, kBlock);
        benchmark::DoNotOptimize(outs[0][0]);
        frames += kBlock;
    }
    state.counters["voices"] = voices;
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / r.settings().sampleRate, benchmark::Counter::kIsRate);
}

inline void renderTimed(benchmark::State& state, n4render::PatchRenderer& r, float** outs, int voices)
{
    renderTimed(state, r, outs, voices, [] {});
}

} // namespace instrument_bench
