#pragma once
// A small instrument on the synth base, for the tests only: registered as
// "BaseSynthProbe" (kind 2), on the derived parameter layout the real instruments use
// (its rows 0..2 before the synth's 192, row 3 after). Each voice is a sine or a saw
// at 261.6256 Hz x the voice's pitch ratio, through a one-pole low-pass at the voice's
// cutoff, with the synth base's left and right gains. The voice's priority follows its
// loudness, so the quietest voice is stolen first.
#include <cstddef>

#include "engine/core/N4Synth.h"

namespace synthprobe {

constexpr const char* kTypeName = "BaseSynthProbe";
enum Row : int { kWave = 0, kDetune = 1, kGain = 2, kMarker = 3 };

struct ProbeVoice : Zel::N4::N4SynthVoice {
    double phase;
    float lowpass;
    long long started; // the probe's sample count when the voice started
};

class SynthProbe : public Zel::N4::N4Synth {
public:
    SynthProbe(zqDSP* parent, zqStreamInfo* info);
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    // Registers the type (once) and supplies the engine's modules.
    static void registerModule();

    void startNote(const Zel::N4::N4Event& event, bool glide) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int wave = 0;
    float detune = 1.0f;
    float gain = 1.0f;
    long long samples = 0; // rendered so far
    int started = 0;       // voices started
};

} // namespace synthprobe
