// The whole product patch (arpeggiator with the tube synth as its child, then the safety
// limiter) rendered through the product DSP at 48 kHz in 512-frame blocks, with 8 or 16
// keys held and the arpeggiator off or on. Counters: "realtime_x" is audio seconds per
// second of processing on one core (the real-time factor); "instance_bytes" is the
// memory one engine instance holds, its voice pool included.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/N4Instance.h"
#include "engine/core/N4Voice.h"
#include "product/dsp/TorvixDSP.h"
#include "tools/n4render/N4Render.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void BM_ProductPatch(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    const bool arp = state.range(1) != 0;

    n4render::RenderSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = kBlock;
    n4render::PatchRenderer renderer(settings);
    std::string error;
    if (!renderer.loadProductDsp(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    TorvixDSP* dsp = renderer.productDsp();
    dsp->setParameter(5, 1.0f); // Polyphony: 8 voices, the synth's maximum
    dsp->setParameter(TorvixDSP::kArpOn, arp ? 1.0f : 0.0f);
    dsp->setParameter(TorvixDSP::kArpRate, 1.0f); // 1/32 notes: the arpeggiator at its busiest
    for (int k = 0; k < keys; ++k) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(36 + 3 * k), 100};
        renderer.sendMidi(on);
    }

    std::vector<float> buffers[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> inputs[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    float* out[2] = {buffers[0].data(), buffers[1].data()};
    float* in[2] = {inputs[0].data(), inputs[1].data()};
    for (int i = 0; i < 20; ++i) // past the attacks
        renderer.renderBlock(in, out, kBlock);

    for (auto _ : state) {
        renderer.renderBlock(in, out, kBlock);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
    state.counters["instance_bytes"] = static_cast<double>(renderer.engine()->memoryFootprint());
    state.counters["voices"] = static_cast<double>(dsp->getVoiceManager()->activeCount());
}
BENCHMARK(BM_ProductPatch)
    ->ArgNames({"keys", "arp"})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({8, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
