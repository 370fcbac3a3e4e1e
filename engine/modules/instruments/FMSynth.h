#pragma once
// FMSynth: a small polyphonic FM instrument. A carrier's phase is pushed by two
// modulators, each running at an integer-plus-fine multiple of the note frequency;
// modulator 1 is steady, modulator 2 fades out after the note starts (factor 0.999 per
// sample at 44.1 kHz), so it colours only the attack. Held notes never decay; a note-off,
// or the pool taking the voice, fades it by 0.99 per sample at 44.1 kHz (both factors
// keep their times at other rates). The modulators' depths are given at 44.1 kHz and
// scaled to the rate, so a note's spectrum is the same at every rate while the
// modulators lie below half the rate: modulator 2 at its default ratio 16 passes it for
// notes above rate / 32 (key 89 at 44.1 kHz) and folds, and the phase it leaves the
// carrier, with it the held level (-15.2 to -11.1 dBFS), then varies from key to key
// and from rate to rate. Phases are wrapped by floor, so any ratio and key at any rate
// renders in constant time. Both output channels carry the same signal.
//
// Registered as "FMSynth", kind 2 (instrument). Pitch reference: key 69 sounds 440 Hz.
// Only the key and velocity bytes of a note event are read (0x10, 0x60 and 0x90 with a
// velocity above 0 start notes; 0x80 and velocity 0 release; controllers 120 and 123
// release every note). No data codes.
//
// Threads: setParameter may run on another thread than process; voices take the new
// ratios and depths at the start of their next render through the change counter.
#include <atomic>
#include <cstdint>

#include "engine/modules/instruments/PoolInstrument.h"

namespace Zel {
namespace N4 {

class FMSynth;

struct FMSynthVoice : N4Voice {
    float carrierPhase, carrierIncrement;
    float mod1Phase, mod1Increment, mod1Depth;
    float mod2Phase, mod2Increment, mod2Depth;
    FMSynth* module;
    std::int32_t seenCounter;
    float mod1Scale, mod2Scale;
    float mod2Envelope, mod2Decay;
    float amplitude, amplitudeDecay;
    std::int32_t key;
};

class FMSynth : public PoolInstrument {
public:
    enum Param : int { kM1Ratio = 0, kM1Fine, kM1Depth, kM1VelSens, kM2Ratio, kM2Fine, kM2Depth, kM2VelSens,
                       kParamCount };

    FMSynth(zqDSP* parent, zqStreamInfo* info);
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;

    // The derived values voices read.
    float mod1Ratio() const { return mod1Ratio_.load(std::memory_order_relaxed); }
    float mod2Ratio() const { return mod2Ratio_.load(std::memory_order_relaxed); }
    float mod1Depth() const { return mod1Depth_.load(std::memory_order_relaxed); }
    float mod2Depth() const { return mod2Depth_.load(std::memory_order_relaxed); }
    std::int32_t changeCounter() const { return counter_.load(std::memory_order_acquire); }

    // A voice given up to the pool fades out (state 0) instead of stopping at once.
    void releaseVoice(N4Voice* voice, float* report) override;

private:
    void noteOn(int key, int velocity);
    // The note-off fade per sample: 0.99 at 44.1 kHz, the same time at every rate.
    float releaseFactor() const;
    static bool renderVoice(FMSynthVoice* v, float* left, float* right, std::int32_t frames);

    std::atomic<std::int32_t> counter_{0};
    std::atomic<float> mod1Ratio_{0.0f}, mod1Depth_{0.0f}, mod2Ratio_{0.0f}, mod2Depth_{0.0f};
};

} // namespace N4
} // namespace Zel
