// The drum synthesizer through the engine: a 16-hit pattern (sixteenth notes at
// 120 bpm, two seconds at 48 kHz) with the default kick (the nine kick on, so every hit
// is synthesised) and with the plain kick alone (the render cache replays the hits).
// The counter "realtime" is seconds of audio per second of processing.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "tools/n4render/N4Render.h"

namespace {

namespace fs = std::filesystem;
using namespace Zel::N4;

// A noise library of 16-bit noise files under a temporary folder, removed at exit.
struct NoiseFolder {
    NoiseFolder()
    {
        root = (fs::temp_directory_path() / ("torvix_drum_bench_" + std::to_string(::getpid()))).string() + "/";
        fs::create_directories(root + "Noises");
        write("NoiseBand100Hz.wav", 44100, 1);
        const char* sets[3] = {"NoiseBand", "OP", "RD"};
        const int frames[3] = {88200, 45061, 56623};
        char name[32];
        for (int s = 0; s < 3; ++s)
            for (int j = 0; j < 12; ++j) {
                std::snprintf(name, sizeof name, "%s%02d.wav", sets[s], j);
                write(name, frames[s], 2);
            }
        for (int c = 0; c < 7; ++c) {
            std::snprintf(name, sizeof name, "CY%02d.wav", c);
            write(name, 22050, 2);
        }
    }
    ~NoiseFolder()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void write(const char* name, int frames, int channels)
    {
        const std::size_t count = static_cast<std::size_t>(frames) * channels;
        auto* data = static_cast<std::int16_t*>(std::malloc(count * 2));
        std::uint32_t seed = 12345;
        for (std::size_t i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            data[i] = static_cast<std::int16_t>((seed >> 16) & 0x3FFF) - 8192;
        }
        Sample s(nullptr, data, static_cast<std::int32_t>(count * 2));
        s.channels = channels;
        s.frames = frames;
        s.dataFormat = Sample::kFormat16;
        s.writeWav((root + "Noises/" + name).c_str(), false);
    }
    std::string root;
};

void BM_DrumPattern(benchmark::State& state)
{
    static NoiseFolder noise;
    const bool cached = state.range(0) != 0;
    n4render::PatchRenderer renderer;
    std::string error;
    if (!renderer.loadPatchXml("<N4Patch><N4Part Type=\"DrumSynth\"/></N4Patch>", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto* drum = dynamic_cast<DrumSynth*>(renderer.patch()->getPartObject(0));
    drum->setData(DrumSynth::kDataContentRoot, noise.root.c_str(), static_cast<std::int32_t>(noise.root.size() + 1));
    if (cached)
        drum->asDSPInterface()->setParameter(DrumSynth::kMK9On, 0.0f);
    std::vector<n4render::TimedMidi> pattern;
    for (int i = 0; i < 16; ++i) {
        n4render::TimedMidi m;
        m.seconds = 0.125 * i;
        m.bytes[0] = 0x90;
        m.bytes[1] = 48;
        m.bytes[2] = static_cast<std::uint8_t>(i % 4 == 0 ? 127 : 90);
        pattern.push_back(m);
    }
    double audio = 0.0, spent = 0.0;
    for (auto _ : state) {
        n4render::RenderResult r;
        renderer.render(2.0, pattern, nullptr, r);
        audio += r.audioSeconds;
        spent += r.processSeconds;
        benchmark::DoNotOptimize(r.peak);
    }
    state.counters["realtime"] = spent > 0.0 ? audio / spent : 0.0;
}
BENCHMARK(BM_DrumPattern)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
