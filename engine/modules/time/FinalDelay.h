#pragma once
// FinalDelay: a stereo feedback delay of up to 4 s with tempo sync, a left/right time
// ratio, a damped and resonant feedback path held in check by a limiter, a low cut on
// the echoes, stereo width and a dry/wet mix. With the ratio centred the lanes are
// cross-coupled and every echo changes side (ping-pong); off centre each lane has its
// own time and both are fed from the lane with the longer time, which is also turned
// down a little. Time changes crossfade the read positions. Data code 11 and
// controller 120 on the MIDI entry clear the ring.
//
// Registered as "FinalDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/BellFilter.h"
#include "engine/core/Glide.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SwitchedRow.h"
#include "engine/core/TempoDelayTimes.h"

namespace Zel {
namespace N4 {

class FinalDelay : public N4Effect {
public:
    enum Param {
        kRatio = 0, kSync, kTime, kFeedback, kDampFreq, kResonance, kResonanceFreq, kLowCut, kWidth, kMix,
        kParamCount
    };
    static constexpr float kRingSeconds = 4.0f;
    static constexpr std::int32_t kClearCode = 11;

    FinalDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~FinalDelay() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    bool midiEvent(const N4Event* event) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    StereoOffsets targetOffsets() const { return {crossfade_.targetLeft.load(), crossfade_.targetRight.load()}; }
    bool ratioActive() const { return ratioActive_.load(); }
    float leftGain() const { return gainL_.getTarget(); }
    float rightGain() const { return gainR_.getTarget(); }
    float compensation() const { return compensation_.load(); }
    float resonanceGain() const { return resoGain_; }
    float dampingCoefficient() const { return damp_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    int ringLength() const { return ring_.length; }

private:
    void map(std::int32_t index, float v);
    void updateDelayTime();
    void updateStereoRatio();
    void setResonance(bool reset);

    zqParameterInfo rows_[kParamCount];
    SwitchedRow<> timeRow_; // note values while synced, the sounding delay while free
    std::atomic<bool> sync_{true};
    std::atomic<bool> ratioActive_{false};
    std::atomic<bool> clearRequest_{false};
    StereoDelayRing ring_;
    OffsetCrossfade crossfade_;
    GlideValue wet_, dry_, width_, feedback_;
    float feedbackValue_ = 0.4f;
    std::atomic<float> compensation_{1.0f};
    GlideValue damp_, lowCut_, gainL_, gainR_; // coefficients and side gains, gliding
    float resoFreq_ = 1000.0f, resoGain_ = 1.0f;
    BellFilter bellDesign_;   // the resonance as set; the running filters glide to it
    GlideSet<5> bellGlide_;   // b0, b1, b2, a1, a2
    BellFilter bellL_, bellR_;
    bool modeFrom_ = false, modeTo_ = false; // ratio active before and after the running crossfade
    float dampL_ = 0.0f, dampR_ = 0.0f, lowL_ = 0.0f, lowR_ = 0.0f;
    float limiterEnvelope_ = 0.0f, attack_ = 0.0f, release_ = 0.0f;
};

} // namespace N4
} // namespace Zel
