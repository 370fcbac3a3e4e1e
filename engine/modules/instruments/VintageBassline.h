#pragma once
// VintageBassline: a monophonic bass synthesizer. One band-limited oscillator morphs
// from a saw with an added octave through a plain saw to a square, with a square one
// octave below mixed in; a resonant two-pole low-pass with a decaying filter envelope,
// an exponentially decaying amplifier, a drive of two characters ("Full", "Bright"),
// level and pan follow. Velocities above 100 are accents (louder, with their own filter
// decay); overlapping notes glide without retriggering. Key 69 sounds 55 Hz.
//
// Registered as "VintageBassline", kind 2 (instrument). It renders its one voice itself
// and takes no voices from the engine's pool. Data: 'rand' the sound randomizer,
// 'CADi' a fixed descriptor, 'CADs' the animation frame; setData accepts nothing.
//
// Threads: setParameter derives plain floats that the audio thread reads at its next
// frame; MIDI and processing run on the audio thread and allocate nothing.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/BassFilter.h"
#include "engine/core/BlepBuffer.h"
#include "engine/core/N4Voice.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class VintageBasslineRandomizer;

class VintageBassline : public zqDSP {
public:
    enum Param : int {
        kWave = 0, kSub, kGlide, kCutoff, kReso, kEnvMod, kInvert, kDecay, kAccentDecay, kAccentLevel, kDrive,
        kDriveType, kLevel, kParamCount
    };

    VintageBassline(zqDSP* parent, zqStreamInfo* info);
    ~VintageBassline() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;

    // Derived values, read by tests and the editor.
    float waveMix() const { return w_; }
    float clickCoefficient() const { return click_; }
    float subLevel() const { return subLevel_; }
    float glideCoefficient() const { return glide_; }
    float baseCutoff() const { return baseCutoff_; }
    float resonance() const { return reso_; }
    float envelopeAmount() const { return envAmount_; }
    float decayCoefficient() const { return decay_; }
    float accentDecayCoefficient() const { return accentDecay_; }
    float accentBoost() const { return accentBoost_; }
    float driveGain() const { return driveGain_; }
    float clipLevel() const { return clip_; }
    bool brightDrive() const { return bright_; }
    float levelGain() const { return levelGain_; }
    // Running state.
    float amplifier() const { return h_; }
    float targetPitch() const { return target_; }
    float currentPitch() const { return pitch_; }
    float activeDecay() const { return activeDecay_ ? *activeDecay_ : 0.0f; }
    float clickInUse() const { return clickInUse_; }
    float normalDecayFactor() const { return normalDecay_; }
    int heldCount() const { return held_.count; }
    VintageBasslineRandomizer* randomizer() const { return randomizer_.get(); }

private:
    void noteOn(const N4Event& e);
    void noteOff(int key);
    void releaseNote();
    void deriveReso();
    void deriveCutoff();
    void deriveLevel();

    std::unique_ptr<VintageBasslineRandomizer> randomizer_;
    HeldNoteStack held_;
    BlepBuffer blep_;
    // derived
    float sr_ = 44100.0f, isr_ = 1.0f / 44100.0f;
    float w_ = 1.0f, click_ = 0.0f, subLevel_ = 0.0f, glide_ = 0.0f, baseCutoff_ = 0.0f, reso_ = 0.0f;
    float envAmount_ = 0.0f, decay_ = 0.0f, accentDecay_ = 0.0f, accentBoost_ = 0.0f;
    float driveGain_ = 1.0f, clip_ = 40.0f, levelGain_ = 0.0f;
    bool bright_ = false;
    // running
    float target_ = 0.0f, pitch_ = 0.0f, bend_ = 0.5f, increment_ = 0.0f;
    float phase_ = 0.5f, threshold_ = 0.5f, sub_ = 0.0f, osc_ = 0.0f, previous_ = 0.0f;
    bool halfCycle_ = false;
    float cutoff_ = 0.0f;
    BassFilter filter_;
    float h_ = 0.0f, g_ = 0.0f;
    const float* activeDecay_ = nullptr;
    float normalDecay_ = 1.0f, fastDecay_ = 1.0f, clickInUse_ = 0.0f;
    float drive_ = 1.0f, level_ = 0.0f, driveStep_ = 0.0f, levelStep_ = 0.0f;
    float volume_ = 1.0f;
    float panTarget_ = 0.5f, pan_ = 0.5f, panCoefficient_ = 0.0f, dc_ = 0.0f, dcCoefficient_ = 0.0f;
    float sinceRelease_ = 100.0f;
    bool startPending_ = false, lastTie_ = false;
    float ramp_ = 0.0f;
    std::int32_t cadDescriptor_[5] = {1, 1, 1, 1, 4};
    std::int32_t cadFrame_ = 0;
    std::atomic<std::int32_t> shownLamp_{0};
    void publishLamp();
};

} // namespace N4
} // namespace Zel
