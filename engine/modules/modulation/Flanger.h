#pragma once
// Flanger: a stereo flanger. Each channel runs through a short delay line whose delay
// is swept by an LFO (a triangle that LFO Wave bends towards a rounded curve), with
// soft-clipped feedback through a low cut, a left/right LFO offset, an optional tempo
// sync that locks the sweep to the host's bar, a "Trigger" mode that restarts the sweep
// (and frees it from the bar until the next prepare), and a dry/wet mix whose wet part
// Invert turns over. Data code 'N4zz' (sent when the patch's MIDI input is disabled)
// limits the feedback to +-3.
//
// Registered as "Flanger", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"
#include "engine/core/SyncedLfoRate.h"

namespace Zel {
namespace N4 {

class Flanger : public N4Effect {
public:
    enum Param : int {
        kTrigger = 0, kSync, kRate, kDepth, kPreDelay, kFeedback, kInvert, kLowCut, kLfoWave, kLfoPhase, kMix,
        kParamCount
    };
    static constexpr std::int32_t kQuietCode = 'N4zz';

    Flanger(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Flanger() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    double increment() const { return rate_.increment; }
    float phase() const { return phase_; }
    bool triggered() const { return triggered_; }
    float feedbackTarget() const { return feedback_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }
    float lowCutCoefficient() const { return lowCut_.load(); }
    int ringLength() const { return ring_.lengthA; }

private:
    void applyRate();
    void mixUpdate(float m);
    float mixValue() const;

    DelayBuffer ring_;
    int write_ = 2;
    std::atomic<bool> sync_{false}; // the editor's rate row follows it
    SyncedLfoRate rate_{2.0f};
    float phase_ = 0.0f;
    std::atomic<bool> trigger_{false};
    bool triggered_ = false;
    float ramp_ = 0.0f;
    std::atomic<bool> gliding_{false};
    SmoothValue delay_, depth_, feedback_, offset_, wave_, wet_, dry_;
    std::atomic<float> lowCut_{0.0f};
    SmoothValue lowCutFrequency_; // ln(f / rate): the low cut glides on its octave scale
    float lowCutNow_ = 0.0f;      // its coefficient now
    // Trigger: the sweep restarts while the old one fades out.
    SwitchFade restart_;
    float oldPhase_ = 0.0f;
    float lastL_ = 0.0f, lastR_ = 0.0f;
    float lowL_ = 0.0f, lowR_ = 0.0f;
    zqParameterInfo table_[kParamCount];
};

} // namespace N4
} // namespace Zel
