// Cost of the tube synth's voices at 48 kHz: one voice, and 16 held voices (two synths
// of 8, the synth's polyphony limit), with the default sound and with every per-sample
// option on (mixer drive, resonance overdrive, audio-rate modulation, amplifier shape).
// The counter "xRT" is audio seconds rendered per second of processing time; "allocs"
// counts heap allocations made inside the timed loop (must stay 0).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/N4Event.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4Voice.h"
#include "framework/zqStreamInfo.h"
#include "product/dsp/TorvixTubeSynth.h"
#include "product/dsp/TubeSynthValues.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using V = TubeSynthValues;
constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 256;

class PatchParent : public zqDSP {
public:
    explicit PatchParent(Zel::N4::N4Patch* patch) : zqDSP(nullptr, nullptr), patch_(patch) {}
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        if (code == 0x4E347070) { // 'N4pp'
            *size = 8;
            return patch_;
        }
        return zqDSP::getData(code, size);
    }

private:
    Zel::N4::N4Patch* patch_;
};

struct Rig {
    Rig(int synths, int voicesEach, bool everything)
    {
        Zel::N4::N4VoiceManager::setVoiceSize(TorvixTubeSynth::voiceRecordSize());
        info.setSampleRate(kSampleRate);
        info.setMaxBlockSize(kBlock);
        pool = std::make_unique<Zel::N4::N4VoiceManager>();
        patch = std::make_unique<Zel::N4::N4Patch>(nullptr, &info, nullptr, pool.get(), nullptr);
        patch->maxPolyphony = 0;
        parent = std::make_unique<PatchParent>(patch.get());
        for (int s = 0; s < synths; ++s) {
            auto synth = std::make_unique<TorvixTubeSynth>(parent.get(), &info);
            synth->prepare(&info);
            synth->setParameter(V::kPolyphony, 1.0f);
            if (everything) {
                synth->setParameter(V::kMixDrive, 0.8f);
                synth->setParameter(V::kLpfDrive, 0.8f);
                synth->setParameter(V::kHpfDrive, 0.7f);
                synth->setParameter(V::kLpfReso, 0.7f);
                synth->setParameter(V::kLpfSlope, 0.6f);
                synth->setParameter(V::kMixRing, 0.5f);
                synth->setParameter(V::kMod1Source, 2.0f / 3.0f); // Osc 1 at audio rate
                synth->setParameter(V::kMod1Dest, 1.0f);          // LPF cutoff
                synth->setParameter(V::kMod1Depth, 0.7f);
                synth->setParameter(V::kAmpShape, 0.8f);
                synth->setParameter(V::kOsc2Shape, 0.1f);        // noise blend
            }
            for (int v = 0; v < voicesEach; ++v) {
                const Zel::N4::N4Event e = Zel::N4::N4Event::noteOn(static_cast<std::uint8_t>(48 + 3 * v + s), 100, 1.0f);
                synth->midiEvent(&e);
            }
            synths_.push_back(std::move(synth));
        }
        left.assign(kBlock, 0.0f);
        right.assign(kBlock, 0.0f);
        block(); // the placeholder voices end here
        block();
    }
    ~Rig() { synths_.clear(); }
    void block()
    {
        float* ch[2] = {left.data(), right.data()};
        std::uint32_t flags = zelPlugin::kProcessClearOutputs;
        for (auto& s : synths_)
            s->process(nullptr, ch, kBlock, &flags, 0);
    }

    zqStreamInfo info;
    std::unique_ptr<Zel::N4::N4VoiceManager> pool;
    std::unique_ptr<Zel::N4::N4Patch> patch;
    std::unique_ptr<PatchParent> parent;
    std::vector<std::unique_ptr<TorvixTubeSynth>> synths_;
    std::vector<float> left, right;
};

void run(benchmark::State& state, int synths, int voicesEach, bool everything)
{
    Rig rig(synths, voicesEach, everything);
    const long before = g_allocations.load();
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::ClobberMemory();
    }
    const long allocations = g_allocations.load() - before;
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kSampleRate;
    state.counters["xRT"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["allocs"] = static_cast<double>(allocations);
    state.counters["voices"] = static_cast<double>(rig.pool->activeCount());
    state.SetItemsProcessed(state.iterations() * kBlock * synths * voicesEach);
}

void BM_TubeSynthOneVoice(benchmark::State& state) { run(state, 1, 1, false); }
void BM_TubeSynth16Voices(benchmark::State& state) { run(state, 2, 8, false); }
void BM_TubeSynthOneVoiceEverythingOn(benchmark::State& state) { run(state, 1, 1, true); }
void BM_TubeSynth16VoicesEverythingOn(benchmark::State& state) { run(state, 2, 8, true); }

BENCHMARK(BM_TubeSynthOneVoice);
BENCHMARK(BM_TubeSynth16Voices);
BENCHMARK(BM_TubeSynthOneVoiceEverythingOn);
BENCHMARK(BM_TubeSynth16VoicesEverythingOn);

} // namespace

TORVIX_BENCHMARK_MAIN();
