// The multi-tap, filter-tap, grain, diffusion and stutter delays on a stereo block at
// 48 kHz, block 512, with feedback on and a timing change now and then. Counter
// "realtime_x": audio seconds per second of processing on one core.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/modules/time/DiffusorDelayMKII.h"
#include "engine/modules/time/FilterTapDelay.h"
#include "engine/modules/time/GrainCloud.h"
#include "engine/modules/time/MultiTapDelay.h"
#include "engine/modules/time/MultiTapSurround.h"
#include "engine/modules/time/Stutter.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace {

// Runs each delay on stereo input in place, with one parameter switching between two values at
// intervals so that the cost of a change is included. The template prepares the module, lets the
// caller's setup raise its load, and then for each iteration refills the first two channels, makes
// the change if it is due and processes one block. Each benchmark function supplies the module,
// the parameter to switch, its two values and the setup.
constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

// `changeIndex` is set to alternating values every 50 blocks (-1: none); `setup` sets
// the module's heavier settings first.
template <class Module, class Setup>
void runModule(benchmark::State& state, int changeIndex, float a, float b, Setup setup)
{
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(kFrames);
    std::unique_ptr<Module> m(new Module(nullptr, &info));
    // The order here is prepare, then setup, so the setup's parameters reach a module that is
    // already prepared.
    m->prepare(&info);
    setup(*m);

    // Exactly 64 blocks, so a block never crosses the end and the copy below needs no wrap per
    // sample.
    std::vector<float> source(static_cast<std::size_t>(kFrames) * 64);
    // A tone of about 100 Hz whose level swings slowly, at about 1.6 Hz, peaking at 0.45 or less.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0.3f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)) *
                                              (1.0 + 0.5 * std::sin(0.00021 * static_cast<double>(i))));
    // Eight channels give valid pointers to modules with more than a stereo pair. Channels 2 to 7
    // start silent and are not refilled, so they keep what process leaves in them.
    std::vector<std::vector<float>> buffers(8, std::vector<float>(kFrames, 0.0f));
    float* channels[8];
    for (int c = 0; c < 8; ++c)
        channels[c] = buffers[static_cast<std::size_t>(c)].data();
    std::size_t at = 0;
    int block = 0;
    plat::ScopedNoDenormals noDenormals; // as the engine runs its parts
    for (auto _ : state) {
        // process overwrites its input, so the pair is written anew each time; the right is the
        // left inverted.
        for (int i = 0; i < kFrames; ++i) {
            buffers[0][static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
            buffers[1][static_cast<std::size_t>(i)] = -source[at + static_cast<std::size_t>(i)];
        }
        at = (at + kFrames) % source.size();
        // Block 50 sets a, block 100 sets b, block 150 a again: a change every 0.53 s of audio.
        // The count comes first in the condition, so it advances on every block.
        if (++block % 50 == 0 && changeIndex >= 0)
            m->setParameter(changeIndex, (block / 50) % 2 ? a : b);
        std::uint32_t flags = 0;
        m->process(channels, channels, kFrames, &flags, 0);
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

using namespace Zel::N4;

void BM_MultiTapDelay(benchmark::State& s)
{
    runModule<MultiTapDelay>(s, MultiTapDelay::tapRow(4, 1), 0.9f, 1.0f, [](MultiTapDelay& m) {
        m.setParameter(MultiTapDelay::kMix, 0.5f);
    });
}
void BM_MultiTapSurround(benchmark::State& s)
{
    runModule<MultiTapSurround>(s, MultiTapSurround::kTap1 + 1, 0.2f, 0.25f, [](MultiTapSurround& m) {
        // The taps' parameters lie five apart, so this writes the indices kTap1 + 4, + 9 and on to
        // + 24. The parameter switched during the run is kTap1 + 1, in the first tap's group.
        for (int n = 0; n < 5; ++n)
            m.setParameter(MultiTapSurround::kTap1 + 5 * n + 4, 0.5f); // every tap front and rear
    });
}
void BM_FilterTapDelay(benchmark::State& s)
{
    runModule<FilterTapDelay>(s, FilterTapDelay::kMasterDelay, 0.5f, 0.55f, [](FilterTapDelay& m) {
        m.setParameter(FilterTapDelay::kModMode, 1.0f); // pitch shifter
        m.setParameter(FilterTapDelay::kModDepth, 0.7f);
        m.setParameter(FilterTapDelay::kCutoffDepth, 0.5f);
    });
}
void BM_GrainCloud(benchmark::State& s)
{
    runModule<GrainCloud>(s, GrainCloud::kPitch, 0.6f, 0.7f, [](GrainCloud& m) {
        m.setParameter(GrainCloud::kLength, 1.0f); // eight overlapping grains
        m.setParameter(GrainCloud::kFeedback, 0.5f);
        m.setParameter(GrainCloud::kRandomPan, 1.0f);
    });
}
void BM_DiffusorDelayMKII(benchmark::State& s)
{
    // The empty setup leaves everything but the switched parameter at its default.
    runModule<DiffusorDelayMKII>(s, DiffusorDelayMKII::kDiffusion, 0.4f, 0.5f, [](DiffusorDelayMKII&) {});
}
void BM_DiffuserDelay(benchmark::State& s)
{
    runModule<DiffuserDelay>(s, DiffuserDelay::kFirstDiffusion, 0.4f, 0.5f, [](DiffuserDelay&) {});
}
void BM_Stutter(benchmark::State& s)
{
    runModule<Stutter>(s, Stutter::kNumSteps, 0.5f, 0.6f, [](Stutter& m) {
        m.setParameter(Stutter::kSweep, 0.8f);
        m.setParameter(Stutter::kWidth, 0.5f);
    });
}

BENCHMARK(BM_MultiTapDelay);
BENCHMARK(BM_MultiTapSurround);
BENCHMARK(BM_FilterTapDelay);
BENCHMARK(BM_GrainCloud);
BENCHMARK(BM_DiffusorDelayMKII);
BENCHMARK(BM_DiffuserDelay);
BENCHMARK(BM_Stutter);

} // namespace
TORVIX_BENCHMARK_MAIN();
