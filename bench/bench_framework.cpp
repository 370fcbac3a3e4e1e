// Costs on the audio path: a parameter store with its observer notification (parked
// off the GUI thread), and the text conversions the editor and host ask for.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <thread>

#include "framework/N4ObserverChain.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace {

const zqParameterTypeExp kFreq(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterInfo kRows[] = {
    {0, "Cutoff", 0, 0.5f, "Cutoff", &kFreq, nullptr, 0, nullptr},
    {1, "Res", 0, 0.5f, "Res", &kFreq, nullptr, 0, nullptr},
};

struct DSP : zqDSP {
    DSP() : zqDSP(nullptr, nullptr) { setParameterTable(kRows, 2, 2); }
};

struct Sink : zqObserver {
    void notify(zqDSP*, int, int, float, void*, int) override { ++count; }
    int count = 0;
};

void BM_SetParameterParked(benchmark::State& state)
{
    DSP dsp;
    Sink sink;
    dsp.ensureObserverChain()->add(&sink);
    // This benchmark thread is not the GUI thread, so every value is parked.
    Zel::N4::setGuiThreadId(0xFFFFFFFFu);
    float v = 0.0f;
    for (auto _ : state) {
        dsp.setParameter(0, v);
        v = v < 1.0f ? v + 0.001f : 0.0f;
    }
    benchmark::DoNotOptimize(sink.count);
}
BENCHMARK(BM_SetParameterParked);

void BM_ExpToStringWithUnit(benchmark::State& state)
{
    char buffer[kParameterTextSize];
    float v = 0.0f;
    for (auto _ : state) {
        kFreq.toStringWithUnit(buffer, v);
        benchmark::DoNotOptimize(buffer);
        v = v < 1.0f ? v + 0.001f : 0.0f;
    }
}
BENCHMARK(BM_ExpToStringWithUnit);

} // namespace

TORVIX_BENCHMARK_MAIN();
