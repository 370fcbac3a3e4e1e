#pragma once
// SustainResonance: drives a resonance sound placed as its child. Notes played without
// the sustain pedal are remembered; when the pedal goes down all held keys sound as
// resonance, their velocity and level reduced by the time since they were struck (a
// slower decay after a delay); notes played while the pedal is down sound at once;
// releasing the pedal ends all resonance.
//
// Registered as "SustainResonance", kind 0 (MIDI group).
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class SustainResonance : public N4MidiPart {
public:
    enum Param { kTimeToLevel = 0, kTimeToVelocity, kTimeKeytrack, kSlowDelay, kSlowDecay, kParamCount };

    SustainResonance(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;

    // Derived settings (per second, seconds, factors).
    float levelRate() const { return levelRate_.load(std::memory_order_relaxed); }
    float velocityRate() const { return velocityRate_.load(std::memory_order_relaxed); }
    float keytrack() const { return keytrack_.load(std::memory_order_relaxed); }
    float slowDelay() const { return slowDelay_.load(std::memory_order_relaxed); }
    float slowFactor() const { return slowFactor_.load(std::memory_order_relaxed); }

private:
    void applySetting(std::int32_t index, float value);
    void sound();

    struct Struck {
        std::uint32_t time = 0;
        int velocity = 0;
        std::int32_t transpose = 0;
        float pitchOffset = 0.0f;
        float gain = 0.0f;
    };

    std::atomic<float> levelRate_{0.0f};
    std::atomic<float> velocityRate_{0.0f};
    std::atomic<float> keytrack_{0.0f};
    std::atomic<float> slowDelay_{0.0f};
    std::atomic<float> slowFactor_{0.0f};

    Struck keys_[128];
    std::uint32_t counter_ = 0;
    bool pedal_ = false;
    float inverseRate_ = 1.0f / 44100.0f;
    HeldNotes held_;
};

} // namespace N4
} // namespace Zel
