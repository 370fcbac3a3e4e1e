// The shared instrument and sequencer base: one voice's control block with a full
// modulation matrix (16 rows plus the two patch LFO routes), and queueing into the
// sequencer base's timed queue at several fill levels (an entry is moved into its
// place, so the cost grows with the entries queued).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstdint>

#include "engine/core/N4MidiPartArp.h"
#include "engine/core/N4Synth.h"
#include "framework/zqStreamInfo.h"

namespace {

using namespace Zel::N4;

// The synth base with a voice start that takes no pool voice.
class BenchSynth : public N4Synth {
public:
    BenchSynth(zqStreamInfo* info) : N4Synth(nullptr, info)
    {
        prepare(info);
        applyDefaults();
    }
    void startNote(const N4Event&, bool) override {}
};

void BM_SynthVoiceTick(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    BenchSynth synth(&info);
    // Every row: LFO 3 through an operation to pitch, cutoff, amplitude or pan.
    const int destinations[4] = {kModDstPitch, kModDstCutoff, kModDstAmp, kModDstPan};
    for (int r = 0; r < rows; ++r) {
        const int base = N4Synth::kMatrixFirstRow + 5 * r;
        const zqParameterType* list = synth.modRowType(5 * r);
        synth.setParameter(base + 0, list->fromStep(kModSrcLfo3));
        synth.setParameter(base + 1, synth.modRowType(5 * r + 1)->fromStep(r % 2 ? kModOpSmooth : 0));
        synth.setParameter(base + 3, synth.modRowType(5 * r + 3)->fromStep(destinations[r % 4]));
        synth.setParameter(base + 4, 0.7f);
    }
    N4SynthVoice voice{};
    const N4Event note = N4Event::noteOn(60, 100, 1.0f);
    N4Synth::startVoice(&voice, note, &synth, false);
    voice.updateModulation();
    for (auto _ : state) {
        voice.tick();
        benchmark::DoNotOptimize(voice.leftIncrement);
    }
    state.counters["routes"] = voice.routeCount;
    // Control blocks per second of audio at 48 kHz: 1500.
    state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthVoiceTick)->Arg(0)->Arg(16);

// Queues `fill` entries, then one more per iteration (and takes the head off again).
class BenchSequencer : public N4MidiPartArp {
public:
    using N4MidiPartArp::N4MidiPartArp;
};

void BM_SequencerEnqueue(benchmark::State& state)
{
    const int fill = static_cast<int>(state.range(0));
    zqStreamInfo info;
    BenchSequencer seq(nullptr, &info);
    for (int i = 0; i < fill; ++i) {
        const N4TimedEvent e = N4TimedEvent::timer(1000 + 7 * i, i);
        seq.enqueue(&e);
    }
    std::int32_t due = 500;
    for (auto _ : state) {
        const N4TimedEvent e = N4TimedEvent::timer(due, 0);
        seq.enqueue(&e);
        seq.popHead();
        due = due == 500 ? 5000 : 500;
    }
    state.counters["queued"] = seq.queuedCount();
}
BENCHMARK(BM_SequencerEnqueue)->Arg(8)->Arg(64)->Arg(511);

} // namespace

TORVIX_BENCHMARK_MAIN();
