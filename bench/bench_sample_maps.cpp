// Loading large SFZ maps through the content cache: 100,000 one-key regions of one
// sample in a scattered key and velocity order, and as many as fit in a map just under
// the cache's whole-file limit. The time is that of one whole load (reading the text,
// finding the sample, ordering the zones); counter "zones": zones in the map.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/N4Content.h"
#include "engine/content/SampleMapBase.h"
#include "engine/content/WavFileWriter.h"
#include "tests/common/temp_folder.h"
#include "tools/contentgen/ContentBytes.h"

namespace {

void loadMap(benchmark::State& state, std::size_t maxBytes)
{
    const testcommon::TempFolder folder("torvix_bench_maps");
    {
        Zel::N4::WavFileWriter w;
        const std::vector<std::int16_t> frames(4410, 1000);
        w.open(folder.file("a.wav").c_str(), 44100, 16, 1);
        w.writeChunk('data', frames.data(), static_cast<std::int32_t>(frames.size() * sizeof(std::int16_t)));
        w.close();
    }
    const std::string map = folder.file("large.sfz");
    contentgen::writeFile(map, contentgen::scatteredSfzRegions("a.wav", static_cast<int>(state.range(0)), maxBytes));
    int zones = 0;
    for (auto _ : state) {
        Zel::N4::content cache(Zel::N4::DefaultN4PathHandler::create(), nullptr, 1, 1);
        auto* loaded = static_cast<Zel::N4::SampleMapBase*>(cache.load(map.c_str(), false, false));
        if (!loaded) {
            state.SkipWithError("the map did not load");
            return;
        }
        zones = loaded->zoneCount();
        loaded->release();
    }
    state.counters["zones"] = zones;
}

void BM_SfzHundredThousandRegions(benchmark::State& state)
{
    loadMap(state, std::string::npos);
}

void BM_SfzMapAtTheWholeFileLimit(benchmark::State& state)
{
    loadMap(state, static_cast<std::size_t>(Zel::N4::content::kMaxWholeFile));
}

} // namespace

BENCHMARK(BM_SfzHundredThousandRegions)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SfzMapAtTheWholeFileLimit)->Arg(1000000)->Unit(benchmark::kMillisecond);

TORVIX_BENCHMARK_MAIN();
