// Real-time factors of the spectral, analysis and vocal modules at 48 kHz stereo, and
// for the modules that compute in bursts (the spectral effect, the vocoders) the worst
// single block against its real-time budget.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/modules/modulation/ChordDisplay.h"
#include "engine/modules/modulation/PitchDetector.h"
#include "engine/modules/modulation/Spectral.h"
#include "engine/modules/modulation/StereoWidth.h"
#include "engine/modules/modulation/TalkBox.h"
#include "engine/modules/modulation/Vinyl.h"
#include "engine/modules/modulation/Vocoder.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace {

// Two measurements share this code. The general one passes four seconds of sines through a module
// in whole blocks, timing each process call for the worst case and the complete iteration for the
// real-time factor. The other feeds noise to the pitch detector over a grid of sample rates and
// block sizes and divides processing time by audio time. The program has its own main, which holds
// a denormal guard around all the runs.
constexpr float kRate = 48000.0f;

// One iteration is the whole four-second signal, not one block. The module is built once and keeps
// its state from one iteration to the next. A null setup leaves the settings as constructed.
template <class Effect> void run(benchmark::State& state, void (*setup)(Effect&))
{
    const int block = static_cast<int>(state.range(0));
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(block);
    auto effect = std::make_unique<Effect>(nullptr, &info);
    if (setup)
        setup(*effect);
    effect->prepare(&info);
    const int seconds = 4;
    const int total = static_cast<int>(kRate) * seconds;
    std::vector<float> l(static_cast<std::size_t>(total)), r(static_cast<std::size_t>(total));
    // Roughly 435 Hz plus 2368 Hz on the left and 160 Hz on the right, so the two channels carry
    // different material; the left peaks below 0.4.
    for (int i = 0; i < total; ++i) {
        l[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.057f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
        r[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.021f * static_cast<float>(i));
    }
    std::vector<float> outL(static_cast<std::size_t>(block)), outR(static_cast<std::size_t>(block));
    double worst = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        // Stops before a block that would read past the signal. Both block sizes in use divide the
        // 192000 frames evenly, into 3000 blocks of 64 or 375 of 512.
        for (int at = 0; at + block <= total; at += block) {
            float* ins[2] = {l.data() + at, r.data() + at};
            // Just the first two outputs have buffers; the other six pointers are null.
            float* outs[8] = {outL.data(), outR.data()};
            std::uint32_t flags = 0;
            // The clock encloses the process call alone, so a burst shows up in its own block
            // instead of being averaged away over the signal.
            const auto t0 = std::chrono::steady_clock::now();
            effect->process(ins, outs, block, &flags, 0);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, took);
            // Moves the stream position on by the block just processed, outside the per-block
            // timing but inside the iteration's.
            info.advance(block);
            frames += block;
        }
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    // The budget is the block's own duration, 10.67 ms for 512 frames and 1.33 ms for 64. A worst
    // block of 2 ms gives 0.19 for the first and 1.5 for the second; above 1 the block took longer
    // than it lasts.
    state.counters["worst_block_of_budget"] = worst / (block / kRate);
}

void toAnalog(Zel::N4::Vocoder& v) { v.setParameter(Zel::N4::Vocoder::kMode, 1.0f); }
void toDigital(Zel::N4::Vocoder& v) { v.setParameter(Zel::N4::Vocoder::kMode, 0.0f); }
void midiToAnalog(Zel::N4::MIDIVocoder& v) { v.setParameter(Zel::N4::Vocoder::kMode, 1.0f); }

} // namespace

// These functions bear the names of the classes they run, so the classes need their full Zel::N4
// qualification; a using directive here would make the names ambiguous.
static void Spectral(benchmark::State& s) { run<Zel::N4::Spectral>(s, nullptr); }
static void VocoderAnalog(benchmark::State& s) { run<Zel::N4::Vocoder>(s, &toAnalog); }
static void VocoderDigital(benchmark::State& s) { run<Zel::N4::Vocoder>(s, &toDigital); }
static void MIDIVocoder(benchmark::State& s) { run<Zel::N4::MIDIVocoder>(s, &midiToAnalog); }
static void ChordDisplay(benchmark::State& s) { run<Zel::N4::ChordDisplay>(s, nullptr); }
static void PitchDetector(benchmark::State& s) { run<Zel::N4::PitchDetector>(s, nullptr); }
static void TalkBox(benchmark::State& s) { run<Zel::N4::TalkBox>(s, nullptr); }
static void Vinyl(benchmark::State& s) { run<Zel::N4::Vinyl>(s, nullptr); }
static void StereoWidth(benchmark::State& s) { run<Zel::N4::StereoWidth>(s, nullptr); }

// The small block matters for modules that work in bursts: the same burst weighs eight times as
// much against a budget of 64 frames as against one of 512.
BENCHMARK(Spectral)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(VocoderAnalog)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(VocoderDigital)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(MIDIVocoder)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(ChordDisplay)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(PitchDetector)->Arg(512)->Unit(benchmark::kMillisecond);

// The pitch detector on noise (its search finds the most candidates there), in its
// widest range, at each rate and block size; "of_realtime" is the processing time per
// second of audio (to stay below 0.1), which must not grow with the number of blocks.
static void PitchDetectorOnNoise(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    zqStreamInfo info;
    info.setSampleRate(rate);
    info.setMaxBlockSize(block);
    auto effect = std::make_unique<Zel::N4::PitchDetector>(nullptr, &info);
    effect->prepare(&info);
    effect->setParameter(Zel::N4::PitchDetector::kRange, 0.0f); // "Very Low": the most lags
    // Rounded down to whole blocks, since the loop below has no partial last block: at 22050 Hz
    // with blocks of 4096 it is 5 blocks, 20480 frames.
    const int total = static_cast<int>(rate) / block * block;
    std::vector<float> noise(static_cast<std::size_t>(total));
    std::uint32_t seed = 1;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    std::vector<float> out(static_cast<std::size_t>(block));
    double spent = 0.0, audio = 0.0;
    for (auto _ : state) {
        // Timed once per pass, so the clock reads add next to nothing even with 64-frame blocks.
        const auto t0 = std::chrono::steady_clock::now();
        for (int at = 0; at < total; at += block) {
            float* ins[2] = {noise.data() + at, noise.data() + at};
            float* outs[2] = {out.data(), out.data()};
            std::uint32_t flags = 0;
            effect->process(ins, outs, block, &flags, 0);
        }
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        audio += total / rate;
        benchmark::DoNotOptimize(out.data());
    }
    // The inverse of a real-time factor, so lower is better: 0.05 means 50 ms of work per second
    // of audio.
    state.counters["of_realtime"] = audio > 0.0 ? spent / audio : 0.0;
}
BENCHMARK(PitchDetectorOnNoise)
    ->ArgsProduct({{22050, 44100, 96000, 192000, 384000}, {64, 512, 4096}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TalkBox)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(Vinyl)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(StereoWidth)->Arg(512)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // A named object, so it lasts until main returns and covers the benchmarks; an unnamed
    // temporary would end at once.
    const plat::ScopedNoDenormals noDenormals;
    return torvixbench::runBenchmarks(argc, argv);
}
