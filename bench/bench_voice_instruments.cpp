// The small voice-pool instruments and the organ: 16 held voices (16 held keys for the
// organ, all nine drawbars out) rendered through the engine at 48 kHz in 512-frame
// blocks, reported as a real-time factor (seconds of audio per second of processing on
// one core; "x_realtime"). The plucked-string model excites its strings with a short
// noise burst and the organ reads a wheel file of sines, both written to a temporary
// folder at start.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/instrument_bench.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Voice.h"

namespace {

using namespace instrument_bench;

std::string scratchFolder()
{
    static std::string folder;
    if (folder.empty()) {
        char name[] = "/tmp/torvix_bench_voicesXXXXXX";
        const char* made = mkdtemp(name);
        folder = made ? made : "/tmp";
    }
    return folder;
}

std::string pluckFile()
{
    const std::string path = scratchFolder() + "/pluck.wav";
    const int frames = 240;
    void* data = std::malloc(frames * sizeof(std::int16_t));
    auto* v = static_cast<std::int16_t*>(data);
    std::uint32_t seed = 1;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 17) - 16384);
    }
    auto* s = new Zel::N4::Sample(path.c_str(), data, frames * 2);
    s->rate = 48000.0f;
    s->channels = 1;
    s->frames = frames;
    s->dataFormat = Zel::N4::Sample::kFormat16;
    s->writeWav(path.c_str(), false);
    s->release();
    return path;
}

std::string wheelFile()
{
    const std::string path = scratchFolder() + "/bench.wheels";
    const int frames = 4800;
    std::vector<std::int16_t> units(56 + 12 * frames * 8, 0);
    const float exponent = std::log(48000.0f / 44100.0f);
    std::memcpy(&units[2], &exponent, 4);
    for (int g = 0; g < 12; ++g) {
        const std::int32_t start = 56 + g * frames * 8, length = frames * 8;
        std::memcpy(&units[8 + 2 * g], &start, 4);
        std::memcpy(&units[32 + 2 * g], &length, 4);
        for (int i = 0; i < frames; ++i)
            for (int k = 0; k < 8; ++k)
                units[static_cast<std::size_t>(start + i * 8 + k)] = static_cast<std::int16_t>(
                    16000.0 * std::sin(2.0 * 3.14159265 * 10.0 * (g + 12 * k + 1) * i / frames));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(units.data(), 2, units.size(), f);
        std::fclose(f);
    }
    return path;
}

void holdSixteen(benchmark::State& state, const char* type, int contentCode, const std::string& content)
{
    n4render::PatchRenderer r(settings());
    zqDSP* part = loadInstrument(state, r, type);
    if (!part)
        return;
    if (contentCode >= 0 &&
        !part->setData(contentCode, content.c_str(), static_cast<std::int32_t>(content.size() + 1))) {
        state.SkipWithError("content not loaded");
        return;
    }
    if (std::string(type) == "TonewheelOrgan")
        for (int d = 0; d < 9; ++d)
            part->setParameter(d, 1.0f);
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    pressKeys(r, 16);
    r.renderBlock(nullptr, outs, kBlock);
    r.idle();
    r.renderBlock(nullptr, outs, kBlock);
    int voices = 16;
    if (auto* user = dynamic_cast<Zel::N4::N4VoiceUser*>(part))
        voices = user->ownVoiceCount();
    renderTimed(state, r, outs, voices);
}

void BM_FMSynth16Voices(benchmark::State& state) { holdSixteen(state, "FMSynth", -1, ""); }
void BM_TestSynth16Voices(benchmark::State& state) { holdSixteen(state, "TestSynth", -1, ""); }
void BM_VocalCords16Voices(benchmark::State& state) { holdSixteen(state, "VocalCords", -1, ""); }
void BM_PhysicalModel16Voices(benchmark::State& state) { holdSixteen(state, "PhysicalModel", 3, pluckFile()); }
void BM_TonewheelOrgan16Keys(benchmark::State& state) { holdSixteen(state, "TonewheelOrgan", 11, wheelFile()); }

// The 25 highest keys at velocity 127 with the default ratios (modulator 2 at 16 times
// the note, a whole cycle per sample and more from key 103 at 48 kHz): every phase wraps
// in one step, so they render in constant time at every rate (argument: the rate).
void BM_FMSynthHighKeys(benchmark::State& state)
{
    n4render::RenderSettings s = settings();
    s.sampleRate = static_cast<double>(state.range(0));
    n4render::PatchRenderer r(s);
    if (!loadInstrument(state, r, "FMSynth"))
        return;
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    for (int key = 103; key <= 127; ++key) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(key), 127};
        r.sendMidi(on);
    }
    r.renderBlock(nullptr, outs, kBlock);
    renderTimed(state, r, outs, 25);
}

BENCHMARK(BM_FMSynth16Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FMSynthHighKeys)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestSynth16Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VocalCords16Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysicalModel16Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TonewheelOrgan16Keys)->Unit(benchmark::kMillisecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
