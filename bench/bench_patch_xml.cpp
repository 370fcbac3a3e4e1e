// Loading patch XML with many controller assignments on one source: the time per
// assignment must stay flat as the count grows (appending never walks the chain).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <string>

#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqStreamInfo.h"

namespace {

void BM_LoadAssignments(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::string xml = "<N4Patch>";
    for (int i = 0; i < n; ++i)
        xml += state.range(1) ? "<N4Assign Source=\"CC20\" Dest=\"Pan\" Mode=\"Relative\"/>"
                              : "<N4Assign Source=\"CC20\" Dest=\"Pan\" Min=\"0.25\"/>";
    xml += "</N4Patch>";
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(512);
    Zel::N4::N4StreamManager streams;
    streams.prepare(512, 2, 2);
    for (auto _ : state) {
        Zel::N4::N4Patch patch(nullptr, &info, nullptr, nullptr, &streams);
        benchmark::DoNotOptimize(patch.setData('chnk', xml.c_str(), static_cast<int>(xml.size())));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// Second argument: 1 for relative assignments, which also chain by destination.
BENCHMARK(BM_LoadAssignments)
    ->ArgsProduct({{1000, 10000, 100000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
