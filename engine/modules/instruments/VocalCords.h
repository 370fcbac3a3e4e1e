#pragma once
// VocalCords: a vocal-source synthesizer. Each voice is a glottal pulse train
// (band-limited steps, leakily integrated and low-passed by a brightness filter) with
// breath and buzz noise, a state-variable resonance, a "body" high-pass, a pitch that
// scoops up into the note and drops at release, vibrato whose depth follows channel
// pressure, and random pitch jitter. Poly, or mono with legato glides; the sustain pedal
// holds notes.
//
// Registered as "VocalCords", kind 2 (instrument). Pitch reference: middle C (key 60 at
// octave 0) is 261.62558 Hz. Notes start from 0x10 events and from raw 0x90 events
// with a velocity above 0; 0x60 events are not taken; 0x80 and velocity 0 release.
// No data codes.
//
// Threads: setParameter stores the derived values as atomics and counts up the change
// counter; voices copy them at their next render when the counter moved.
#include <atomic>
#include <cstdint>

#include "engine/core/BlepBuffer.h"
#include "engine/modules/instruments/PoolInstrument.h"

namespace Zel {
namespace N4 {

class VocalCords;

struct VocalCordsVoice : N4Voice {
    VocalCords* module;
    std::int32_t seenCounter;
    std::int32_t semitones;
    float velocityAmplitude;
    std::int32_t countdown;
    float pitchDerivative, pitch, jitter, vibratoStep, vibratoDepth, vibratoPhase, glottalPhase, noteFrequency;
    BlepBuffer steps;
    float integrator, body, bodyCoefficient, brightOut, brightTarget, brightCurrent, buzz, breath, noise,
        noiseCoefficient, resonanceGain, resonanceCoefficient, low, band, previousBright, amplitude,
        amplitudeCoefficient, levelTarget;
};

class VocalCords : public PoolInstrument {
public:
    enum Param : int { kMono = 0, kOctave, kScoop, kJitter, kVibRate, kVibDepth, kVibAT, kBright, kKeyBright,
                       kVelBright, kVelLevel, kBreath, kBuzz, kNose, kBody, kParamCount };
    static constexpr int kControlStep = 32;

    VocalCords(zqDSP* parent, zqStreamInfo* info);
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;

    // The derived value of a parameter (for Body the body coefficient, for VibRate the
    // vibrato step per control step).
    float derived(int index) const { return derived_[index].load(std::memory_order_relaxed); }
    std::int32_t changeCounter() const { return counter_.load(std::memory_order_acquire); }
    float bendFactor() const { return bend_; }
    float pressure() const { return pressure_; }
    bool sustainPedal() const { return pedal_; }

private:
    void noteOn(const N4Event& e);
    void noteOff(const N4Event& e);
    void setNote(VocalCordsVoice* v, int key, int velocity);
    void fastRelease(VocalCordsVoice* v);
    void touchCounter() { counter_.fetch_add(1, std::memory_order_acq_rel); }
    bool renderVoice(VocalCordsVoice* v, float* left, float* right, std::int32_t frames);

    std::atomic<float> derived_[kParamCount];
    std::atomic<std::int32_t> counter_{0};
    HeldNoteStack held_;
    float bend_ = 1.0f, pressure_ = 0.0f, noiseCoefficient_ = 0.0f;
    bool pedal_ = false;
};

} // namespace N4
} // namespace Zel
