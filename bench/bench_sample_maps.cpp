// Loading large SFZ maps through the content cache: 100,000 one-key regions of one
// sample in a scattered key and velocity order, and as many as fit in a map just under
// the cache's whole-file limit. The time is that of one whole load (reading the text,
// finding the sample, ordering the zones); counter "zones": zones in the map.
//
// A map of 399,000 regions that take their sample from the group (just under the limit)
// is also loaded as the command-line renderer loads a starter instrument: by its
// relative name, found in the first of two content folders, so that each region's sample
// is looked for in the working folder and then in both folders; once with its sample
// beside it and once with the sample missing (no zones then). Counters
// "opens" and "failed_opens": the path handler's open calls in one load, and those that
// found no file.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/ContentFolder.h"
#include "engine/content/N4Content.h"
#include "engine/content/SampleMapBase.h"
#include "engine/content/WavFileWriter.h"
#include "tests/common/temp_folder.h"
#include "tools/contentgen/ContentBytes.h"

namespace {

void writeSample(const std::string& path)
{
    Zel::N4::WavFileWriter w;
    const std::vector<std::int16_t> frames(4410, 1000);
    w.open(path.c_str(), 44100, 16, 1);
    w.writeChunk('data', frames.data(), static_cast<std::int32_t>(frames.size() * sizeof(std::int16_t)));
    w.close();
}

void loadMap(benchmark::State& state, std::size_t maxBytes)
{
    const testcommon::TempFolder folder("torvix_bench_maps");
    writeSample(folder.file("a.wav"));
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

// The default handler, counting its open calls.
class CountingPathHandler : public Zel::N4::DefaultN4PathHandler {
public:
    Zel::N4::N4File* open(const char* path) override
    {
        ++opens;
        Zel::N4::N4File* file = DefaultN4PathHandler::open(path);
        failedOpens += file ? 0 : 1;
        return file;
    }
    long long opens = 0;
    long long failedOpens = 0;
};

void loadMapFromContentFolders(benchmark::State& state, bool withSample)
{
    const testcommon::TempFolder folder("torvix_bench_maps");
    const testcommon::TempFolder second("torvix_bench_maps");
    if (withSample)
        writeSample(folder.file("a.wav"));
    const std::string name = "torvix_bench_large_map.sfz"; // no such file in the working folder
    std::string text = "<group> sample=a.wav\n";
    std::uint32_t seed = 1;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        seed = seed * 1664525u + 1013904223u;
        text += "<region>key=" + std::to_string(seed >> 25) + " lovel=" + std::to_string((seed >> 18) % 100) + "\n";
    }
    if (text.size() > static_cast<std::size_t>(Zel::N4::content::kMaxWholeFile)) {
        state.SkipWithError("the map is over the whole-file limit");
        return;
    }
    contentgen::writeFile(folder.file(name), text);
    const std::vector<std::string> previous = Zel::N4::ContentFolder::get();
    Zel::N4::ContentFolder::set({folder.path(), second.path()});
    int zones = 0;
    long long opens = 0, failedOpens = 0;
    for (auto _ : state) {
        auto* handler = new CountingPathHandler();
        Zel::N4::content cache(handler, nullptr, 1, 1);
        auto* loaded = static_cast<Zel::N4::SampleMapBase*>(cache.load(name.c_str(), false, false));
        zones = loaded ? loaded->zoneCount() : 0;
        if (loaded)
            loaded->release();
        opens = handler->opens;
        failedOpens = handler->failedOpens;
    }
    Zel::N4::ContentFolder::set(previous);
    if (withSample && zones == 0)
        state.SkipWithError("the map did not load");
    state.counters["zones"] = zones;
    state.counters["opens"] = static_cast<double>(opens);
    state.counters["failed_opens"] = static_cast<double>(failedOpens);
}

void BM_SfzMapInAContentFolder(benchmark::State& state)
{
    loadMapFromContentFolders(state, true);
}

void BM_SfzMapInAContentFolderMissingItsSample(benchmark::State& state)
{
    loadMapFromContentFolders(state, false);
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
BENCHMARK(BM_SfzMapInAContentFolder)->Arg(399000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SfzMapInAContentFolderMissingItsSample)->Arg(399000)->Unit(benchmark::kMillisecond);

TORVIX_BENCHMARK_MAIN();
