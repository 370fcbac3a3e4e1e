#pragma once
// TranceGate: a tempo-synchronised step gate for a stereo signal. A pattern of 1 to 32
// steps gives every step its gate length, filter cutoff, resonance, level and pan; the
// pattern runs on the host's beat grid with swing and the groove of the parent part
// (asked for with 'grve' from idle work). Each step is shaped by an attack ramp, a hold
// point and an exponential release and sent through a filter (off, low-pass,
// band-pass, high-pass or a six-stage phaser) whose cutoff can also follow a stepped
// or random LFO and the level of the input. When a step starts, the one that was
// sounding keeps its filter and fades out under it. Thirty-two pattern slots are
// exchanged as 161-byte records through data codes; the 32 factory patterns appear
// after 'PTKE'.
//
// Registered as "TranceGate", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/EffectRandom.h"
#include "engine/core/GrooveOffset.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class TranceGate : public N4Effect {
public:
    enum Param { kPattern = 0, kRate, kSwing, kAttack, kGate, kRelease, kFilterMode, kCutoff, kReso, kEnvMod,
                 kLfoMod, kLfoSteps, kMix, kPublishedCount, kPatternRow1 = kPublishedCount,
                 kParamCount = kPatternRow1 + 32 };
    enum FilterMode { kOff = 0, kLowPass, kBandPass, kHighPass, kPhaser };
    static constexpr int kSlots = 32;
    static constexpr int kRecordBytes = 161;
    static constexpr int kNeutral = 75;
    static constexpr std::int32_t kSlotCode = 13;         // 13..44: host-set slots
    static constexpr std::int32_t kCurrentStepCode = 46;
    static constexpr std::int32_t kChangeCode = 47;
    static constexpr std::int32_t kStepCountCode = 48;
    static constexpr std::int32_t kMarkUserCode = 49;
    static constexpr std::int32_t kAnySlotCode = 50;      // 50..81: any slot
    static constexpr std::int32_t kFactoryCode = 'PTKE';

    struct Voice {
        float f = 0.0f, q = 0.0f, level = 0.0f, pan = 0.0f, hold = 0.0f;
        float band[2] = {}, low[2] = {};
        float a = 0.0f, feedback = 0.0f, wet = 0.0f;
        float chain[2][7] = {}; // x1, y1 .. y6 per channel
        void clearStates();
    };

    TranceGate(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~TranceGate() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static float stepsPerBeat(int item);
    static int lfoStepCount(int item);

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void idle() override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int currentPattern() const { return pattern_; }
    int currentStep() const { return step_; }
    float stepRate() const { return stepRate_; }
    float swing() const { return swing_; }
    int filterMode() const { return mode_; }
    int lfoSteps() const { return lfoSteps_; }
    float cutoffOffset() const { return cutoffOffset_; }
    float attackCoefficient() const { return attackCoeff_; }
    float releaseCoefficient() const { return releaseCoeff_; }
    const Voice& voice() const { return cur_; }
    const GrooveOffset& groove() const { return groove_; }
    const std::uint8_t* slot(int i) const { return slots_[i]; }

private:
    void startStep(std::int32_t i);
    void runVoice(Voice& v, const float* x, float* y);
    void clearUnusedStates(bool all);

    // Set on the audio thread, shown to the editor.
    std::atomic<int> pattern_{0};
    std::atomic<int> step_{0};
    std::uint8_t slots_[kSlots][kRecordBytes];
    std::uint8_t user_[kSlots] = {};
    std::atomic<std::int32_t> changeCounter_{1};
    bool factoryLoaded_ = false;
    std::int32_t stepCountReply_ = 0, stepReply_ = 0, changeReply_ = 0;
    GrooveOffset groove_;
    float stepRate_ = 4.0f;
    float swing_ = 0.0f;
    float attackCoeff_ = 1.0f, holdPush_ = 0.0f, releaseCoeff_ = 1.0f;
    int mode_ = kLowPass;
    float cutoffOffset_ = 0.0f, resoPush_ = 0.0f, envAmount_ = 0.0f, lfoAmount_ = 0.0f;
    int lfoSteps_ = 0;
    float mixTarget_ = 1.0f, mix_ = 1.0f;
    // The step clock in double precision: over a step of thousands of samples single
    // precision would move the step start off its grid line.
    double phase_ = 1.0, increment_ = 1.0;
    float ramp_ = 1.0f;
    float energy_ = 1e-8f;
    float prevInput_[2] = {};
    float logBase_ = 0.0f;
    Voice cur_, prev_;
    EffectRandom random_;
};

} // namespace N4
} // namespace Zel
