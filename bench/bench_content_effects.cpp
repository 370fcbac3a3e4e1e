// The convolution rotary speaker with 1024-frame responses and the harmonizer with 8
// held notes, run through the engine at 48 kHz in 512-frame blocks on a 220 Hz input
// with harmonics; counter "x_realtime": seconds of audio per second of processing on
// one core.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/content/WavFileWriter.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/modulation/ConvolutionRotavox.h"
#include "tests/common/temp_folder.h"
#include "tools/n4render/N4Render.h"

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// Renders blocks of the patch with a sung-like input; notes are held first.
void runPatch(benchmark::State& state, const std::string& xml, const std::vector<int>& notes)
{
    n4render::RenderSettings s;
    s.sampleRate = kRate;
    s.blockSize = kBlock;
    n4render::PatchRenderer r(s);
    std::string error;
    if (!r.loadPatchXml(xml, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (int n : notes) {
        const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(n), 100};
        r.sendMidi(on);
    }
    int voices = 0;
    for (int k = 0; k < r.patch()->getPartCount(); ++k)
        if (auto* user = dynamic_cast<Zel::N4::N4VoiceUser*>(r.patch()->getPartObject(k)))
            voices += user->ownVoiceCount();
    std::vector<float> source(static_cast<std::size_t>(kBlock) * 100);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double ph = 2.0 * M_PI * 220.0 * static_cast<double>(i) / kRate;
        source[i] = static_cast<float>(0.3 * std::sin(ph) + 0.1 * std::sin(2.0 * ph) + 0.05 * std::sin(3.0 * ph));
    }
    std::vector<float> inL(kBlock), inR(kBlock), left(kBlock), right(kBlock);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {left.data(), right.data()};
    std::size_t at = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i)
            inL[static_cast<std::size_t>(i)] = inR[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
        at = (at + kBlock) % source.size();
        r.renderBlock(ins, outs, kBlock);
        benchmark::DoNotOptimize(left[0]);
        frames += kBlock;
    }
    state.counters["voices"] = voices;
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_ConvolutionRotavox1024(benchmark::State& state)
{
    // A table of 8 responses of 1024 frames (decaying noise-like values), written into
    // a fresh folder that becomes the working folder while the module loads it.
    testcommon::TempFolder folder("torvix_bench_rotavox");
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories(folder.file("tonewheels"));
    std::filesystem::current_path(folder.path());
    const int length = 1024, count = 8;
    std::vector<float> table(static_cast<std::size_t>(length * count));
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i * i % 9973)) * std::exp(-static_cast<double>(i % length) / 300.0));
    Zel::N4::WavFileWriter w;
    w.open(Zel::N4::ConvolutionRotavox::kContentPath, 48000, 32, 1);
    std::uint32_t smpl[15] = {};
    smpl[3] = 60;
    smpl[7] = 1;
    smpl[12] = length - 1;
    w.writeChunk('smpl', smpl, static_cast<std::int32_t>(sizeof smpl));
    w.writeChunk('data', table.data(), static_cast<std::int32_t>(table.size() * sizeof(float)));
    w.close();
    runPatch(state, "<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"ConvolutionRotavox\"/></N4Patch>", {});
    std::filesystem::current_path(previous);
}

void BM_Harmonizer8Notes(benchmark::State& state)
{
    runPatch(state, "<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"Harmonizer\"/></N4Patch>",
             {48, 52, 55, 60, 64, 67, 72, 76});
}

BENCHMARK(BM_ConvolutionRotavox1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Harmonizer8Notes)->Unit(benchmark::kMillisecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
