// The time-stretch player at 48 kHz stereo: one grain voice, eight grain voices (eight
// players, one voice each, as the grain modes play one voice per player) and eight
// varispeed voices of one player, each playing a generated two-second stereo loop that
// repeats. The real-time factor is seconds of audio per second of processing.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/content/Sample.h"
#include "tools/n4render/N4Render.h"

namespace {

// Measures how much faster than real time the stretch player renders. On first use a two-tone loop
// with decaying accents is written to a temporary folder, and its path goes into a patch of one or
// more players. The patch is loaded and rendered briefly, the notes are sent, and the timed loop
// then renders block after block. A patch that fails to load ends the run before that loop.
const std::string& loopFile()
{
    // The static initialiser runs once per process. The library may enter a benchmark function
    // several times while it settles the iteration count, and all those runs share this one file.
    static const std::string path = [] {
        char pattern[] = "/tmp/torvix_bench_players_XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array. On failure
        // it returns null and the loop goes straight into /tmp.
        const char* dir = mkdtemp(pattern);
        const std::string file = std::string(dir ? dir : "/tmp") + "/loop.wav";
        const int frames = 88200;
        auto* data = static_cast<float*>(std::malloc(sizeof(float) * 2 * frames));
        for (int i = 0; i < frames; ++i) {
            // The accent restarts every half second: 1.0 on the beat, about 0.53 after 60 ms, then
            // down towards 0.25.
            const double accent = 0.25 + 0.75 * std::exp(-std::fmod(i / 44100.0, 0.5) / 0.06);
            // Both tones fit whole cycles into the two seconds (880 and 1320), so the wave joins
            // up where the loop repeats.
            data[2 * i] = static_cast<float>(0.5 * accent * std::sin(2 * M_PI * 440.0 * i / 44100.0));
            data[2 * i + 1] = static_cast<float>(0.5 * accent * std::sin(2 * M_PI * 660.0 * i / 44100.0));
        }
        Zel::N4::Sample s("loop", data, static_cast<std::int32_t>(sizeof(float) * 2 * frames));
        s.rate = 44100.0f;
        s.channels = 2;
        s.frames = frames;
        s.dataFormat = Zel::N4::Sample::kFormatFloat;
        s.writeWav(file.c_str(), false);
        return file;
    }();
    return path;
}

void runPlayers(benchmark::State& state, int players, int notes, const char* mode)
{
    n4render::RenderSettings settings;
    settings.sampleRate = 48000.0;
    settings.tempo = 97.0; // not the loop's own tempo: the grains stretch it
    n4render::PatchRenderer r(settings);
    std::string xml = "<N4Patch>";
    for (int p = 0; p < players; ++p)
        xml += "<N4Part Type=\"Stretcher\"><Content>" + loopFile() + "</Content><Mode>" + mode +
               "</Mode><LoopMode>Looped</LoopMode></N4Part>";
    xml += "</N4Patch>";
    std::string error;
    if (!r.loadPatchXml(xml, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<n4render::TimedMidi> none;
    n4render::RenderResult warm;
    r.render(0.01, none, nullptr, warm);
    // Sent once and with no note-offs. One note is key 55; eight run from 55 to 69 in steps of
    // two.
    for (int n = 0; n < notes; ++n) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(55 + 2 * n), 100};
        r.sendMidi(on);
    }
    const int block = 512;
    std::vector<float> left(block), right(block), inL(block), inR(block);
    float* outs[2] = {left.data(), right.data()};
    float* ins[2] = {inL.data(), inR.data()};
    for (auto _ : state) {
        r.renderBlock(ins, outs, block);
        benchmark::DoNotOptimize(left[0]);
    }
    // 1000 iterations are 10.67 s of audio, which kIsRate then divides by the measured time.
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(block) / 48000.0 * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_StretcherOneVoice(benchmark::State& state)
{
    runPlayers(state, 1, 1, "Polyphonic");
}
BENCHMARK(BM_StretcherOneVoice)->Unit(benchmark::kMicrosecond);

void BM_StretcherEightVoices(benchmark::State& state)
{
    runPlayers(state, 8, 1, "Polyphonic");
}
BENCHMARK(BM_StretcherEightVoices)->Unit(benchmark::kMicrosecond);

void BM_StretcherEightVarispeedVoices(benchmark::State& state)
{
    runPlayers(state, 1, 8, "Varispeed");
}
BENCHMARK(BM_StretcherEightVarispeedVoices)->Unit(benchmark::kMicrosecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
