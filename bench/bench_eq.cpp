// The EQ family and the amp simulator on stereo blocks of 512 at 48 kHz (the surround
// EQ on five channels): half a second of noise, half a second of silence (never flagged
// silent, so every block is computed), with settings that keep every band working, and
// the three-band EQ also at its defaults. Counter "realtime_x": audio seconds per second
// of processing on one core.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/N4Modules.h"
#include "framework/zqDSP.h"
#include "framework/zqStreamInfo.h"

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

struct Setup {
    const char* type;
    std::vector<std::pair<const char*, float>> values; // key, normalised value
};

const Setup kSetups[] = {
    {"ParametricEQ", {{"LowCutIn", 1}, {"LowCutType", 1}, {"LowGain", 0.7f}, {"LowMidGain", 0.3f}, {"HighMidGain", 0.8f},
                      {"HighGain", 0.4f}, {"HighCutIn", 1}, {"HighCutType", 1}, {"HighCutFreq", 0.8f}, {"Gain", 0.45f}}},
    {"SurroundParametricEQ", {{"LowCutIn", 1}, {"LowGain", 0.7f}, {"LowMidGain", 0.3f}, {"HighMidGain", 0.8f},
                              {"HighGain", 0.4f}, {"HighCutIn", 1}, {"Gain", 0.45f}}},
    {"ThreeBandEQ", {{"LowGain", 0.7f}, {"MidGain", 0.35f}, {"MidQ", 0.6f}, {"HighGain", 0.6f}}},
    {"ThreeBandEQ", {}}, // its defaults, as the peer runs at its own
    {"GraphicEQ", {{"Band63", 0.8f}, {"Band500", 0.3f}, {"Band4k", 0.7f}}},
    {"KillEQ", {{"MidGain", 0.8f}, {"HighGain", 0.3f}}},
    {"Enhancer", {{"LowGain", 0.5f}, {"HighGain", 0.5f}, {"Harmonics", 0.5f}}},
    {"AmpSimulator", {{"Drive", 0.5f}, {"SoftClip", 0.5f}, {"TopBoost", 0.4f}, {"Feedback", 0.3f}}},
    {"AmpSimulator", {{"Drive", 0.5f}, {"SoftClip", 0.5f}, {"TopBoost", 0.4f}, {"Stereo", 1}}},
};

void BM_EqModule(benchmark::State& state)
{
    static const bool provided = [] {
        Zel::N4::provideEngineModules();
        return true;
    }();
    (void)provided;
    const Setup& setup = kSetups[state.range(0)];
    zqStreamInfo info;
    info.setSampleRate(static_cast<float>(kRate));
    info.setMaxBlockSize(kBlock);
    Zel::N4::N4ModuleCreation made;
    if (!Zel::N4::N4ModuleRegistry::instantiate(setup.type, nullptr, &info, made)) {
        state.SkipWithError("type not available");
        return;
    }
    zqDSP* dsp = made.object;
    for (const auto& v : setup.values)
        dsp->setParameter(dsp->indexOfParameter(v.first, 0), v.second);
    dsp->prepare(&info);
    std::string label = setup.type;
    label += setup.values.empty() ? " (defaults)" : "";
    state.SetLabel(label);

    // One second of input, half noise and half silence, read block by block; the module
    // writes into separate output buffers, so nothing but its process is timed.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.4f, 0.4f);
    const int channels = 5;
    const std::size_t second = static_cast<std::size_t>(kRate);
    std::vector<std::vector<float>> source(channels, std::vector<float>(second + kBlock));
    for (auto& c : source)
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] = (i % second) < second / 2 ? u(rng) : 0.0f;
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(kBlock));
    float* in[channels];
    float* out[channels];
    for (int c = 0; c < channels; ++c)
        out[c] = buffers[static_cast<std::size_t>(c)].data();
    std::size_t at = 0;
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c)
            in[c] = source[static_cast<std::size_t>(c)].data() + at;
        at = (at + kBlock) % second;
        std::uint32_t flags = 0;
        dsp->process(in, out, kBlock, &flags, 0);
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    dsp->release();
}
BENCHMARK(BM_EqModule)->DenseRange(0, static_cast<int>(sizeof(kSetups) / sizeof(kSetups[0])) - 1);

} // namespace
TORVIX_BENCHMARK_MAIN();
