// The electric piano, the live-input instrument and the two bass synthesizers rendered
// through the engine at 48 kHz in 512-frame blocks: 16 held voices of each polyphonic
// instrument, one held note of each bass synthesizer, reported as a real-time factor
// (seconds of audio per second of processing on one core; "x_realtime"). The bass
// synthesizers' notes are played again every half second so that they never fall silent.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cstdint>
#include <string>
#include <vector>

#include "bench/instrument_bench.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/instruments/AudioInputSynth.h"
#include "engine/modules/instruments/ElectricPianoModel.h"

namespace {

using namespace instrument_bench;

// Holds `notes` keys (from 36 in steps of 3) and renders blocks for as long as the
// benchmark asks. With `retrigger` the notes are played again every half second of
// audio, so that an instrument whose amplifier always decays keeps sounding.
void holdNotes(benchmark::State& state, const char* type, int notes, bool retrigger = false)
{
    n4render::PatchRenderer r(settings());
    zqDSP* part = loadInstrument(state, r, type);
    if (!part)
        return;
    const std::string name(type);
    if (name == "ElectricPianoModel") {
        part->setParameter(Zel::N4::ElectricPianoModel::kPolyphony, 15.0f / 47.0f); // 16 voices
        part->setParameter(Zel::N4::ElectricPianoModel::kDecay, 1.0f);
    } else if (name == "AudioInputSynth") {
        // Its Polyphony row ends at 8; the voice limit is raised past it for the bench.
        part->setParameter(Zel::N4::AudioInputSynth::kMode, 1.0f); // the resonators
        part->setParameter(Zel::N4::AudioInputSynth::kInput, 1.0f); // noise
        dynamic_cast<Zel::N4::N4VoiceUser*>(part)->setMaxVoices(16);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    r.renderBlock(nullptr, outs, kBlock);
    pressKeys(r, notes);
    r.renderBlock(nullptr, outs, kBlock);
    int voices = notes;
    if (auto* user = dynamic_cast<Zel::N4::N4VoiceUser*>(part))
        voices = user->ownVoiceCount();
    int block = 0;
    renderTimed(state, r, outs, voices, [&] {
        if (retrigger && ++block == 47) {
            block = 0;
            for (int k = 0; k < notes; ++k) {
                const std::uint8_t off[3] = {0x80, heldKey(k), 0};
                r.sendMidi(off);
                const std::uint8_t on[3] = {0x90, heldKey(k), 100};
                r.sendMidi(on);
            }
        }
    });
}

void BM_ElectricPiano16Voices(benchmark::State& state) { holdNotes(state, "ElectricPianoModel", 16); }
void BM_AudioInputSynth16Voices(benchmark::State& state) { holdNotes(state, "AudioInputSynth", 16); }
void BM_VintageBasslineOneNote(benchmark::State& state) { holdNotes(state, "VintageBassline", 1, true); }
void BM_BasslineMKIIOneNote(benchmark::State& state) { holdNotes(state, "BasslineMKII", 1, true); }

} // namespace

BENCHMARK(BM_ElectricPiano16Voices)->MinTime(0.5);
BENCHMARK(BM_AudioInputSynth16Voices)->MinTime(0.5);
BENCHMARK(BM_VintageBasslineOneNote)->MinTime(0.5);
BENCHMARK(BM_BasslineMKIIOneNote)->MinTime(0.5);

TORVIX_BENCHMARK_MAIN();
