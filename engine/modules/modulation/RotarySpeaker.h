#pragma once
// RotarySpeaker: a two-rotor rotating loudspeaker cabinet. An overdrive stage and a
// crossover split a mono sum of the input into a low band for the rotating drum (only
// amplitude-modulated) and a high band for the rotating horn, which one of two horn
// models colours before it is written into a short delay line and read back by two
// modulated taps (Doppler) for the left and right outputs, with amplitude modulation,
// a little direct and cross-fed horn signal, stereo width and a dry/wet mix. Both
// rotors accelerate and brake at fixed rates and come to rest at fixed positions on
// "Stop".
//
// Registered as "RotarySpeaker", kind 4 (audio effect). No data codes, no MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"
#include "engine/core/LatticeFilter.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class RotarySpeaker : public N4Effect {
public:
    enum Param : int {
        kSpeed = 0, kSlow, kFast, kXover, kBalance, kDrive, kWidth, kMix, kModel, kChorus, kFlaDepth, kChoDepth,
        kParamCount
    };
    static constexpr int kPublished = 9;
    static constexpr int kUpdate = 16;   // samples between rotor updates
    static constexpr int kOrder = 20;    // horn resonator order
    static constexpr float kHornRest = 2.2f;
    static constexpr float kDrumRest = 0.33f;

    RotarySpeaker(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~RotarySpeaker() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float hornPosition() const { return hornPosition_; }
    float drumPosition() const { return drumPosition_; }
    float hornSpeed() const { return hornSpeed_; }
    float drumSpeed() const { return drumSpeed_; }
    float hornTarget() const { return hornTarget_.load(); }
    float drumTarget() const { return drumTarget_.load(); }
    int resonatorRows() const { return resonator_.rows; }
    float resonatorGain() const { return resonatorGain_; }
    const float* resonatorCoefficients() const { return resonator_.reflection; }

private:
    struct Tap {
        int index = 0;
        float fraction = 0.0f;
        float step = 0.0f;
        float gain = 0.0f, gainStep = 0.0f;
    };
    void applySpeed();
    void aim(Tap& tap, float v, float baseDelay) const;
    // The model the setting asks for starts to sound, from fresh filter states.
    void switchModel();
    float read(Tap& tap) const;
    void rotorUpdate();
    void levels();

    DelayBuffer line_;
    int length_ = 0;
    int write_ = 0;
    Tap left_, right_;
    float drumTargetA_ = 0.0f, drumTargetB_ = 0.0f, drumA_ = 0.0f, drumB_ = 0.0f;
    float hornPosition_ = 0.0f, hornSpeed_ = 0.0f;
    std::atomic<float> hornTarget_{0.0f};
    float drumPosition_ = 0.0f, drumSpeed_ = 0.0f;
    std::atomic<float> drumTarget_{0.0f};
    float hornAcceleration_ = 0.0f, drumAcceleration_ = 0.0f;
    int countdown_ = 1;
    int startup_ = 2;
    float baseDelay_ = 0.0f;
    std::atomic<float> chorusDepth_{0.0f};
    std::atomic<float> crossover_{0.0f};
    std::atomic<float> damping_{0.0f};
    std::atomic<float> driveFilter_{0.0f};
    std::atomic<float> width_{0.0f};
    std::atomic<bool> modelB_{false};
    GlideValue balance_;
    SmoothValue mix_, driveAmount_, driveMix_;
    SmoothGlide crossoverNow_; // ln of the crossover coefficient: it glides on its octave scale
    SmoothGlide widthNow_;
    // The model that sounds; a new one fades the speaker out, switches and fades it in.
    bool appliedModelB_ = false;
    FadeOutIn modelFade_;
    float crossBand_ = 0.0f, crossLow_ = 0.0f, hornBand_ = 0.0f, hornLow_ = 0.0f, drive_ = 0.0f;
    float aBand_ = 0.0f, aLow_ = 0.0f, aSmooth_ = 0.0f;
    float b_ = 0.0f, cross_ = 0.0f, direct_ = 0.0f;
    LatticeFilter resonator_;
    float resonatorGain_ = 0.3556f;
};

} // namespace N4
} // namespace Zel
