#pragma once
// DiodeClip: a stereo hard clipper that squares the signal up. The high-passed input is
// replaced by a square wave whose polarity follows the input and whose height follows
// the input's envelope, optionally smoothed by a state-variable low-pass run at twice
// the sample rate (StageChain), then shaped by an output high-pass and low-pass
// (SmoothBiquad) and mixed with the dry input. A fine quantiser sampled at no more than
// 50 kHz decides the polarity.
//
// Registered as "DiodeClip", kind 4 (audio effect). No latency, no data codes.
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothBiquad.h"
#include "engine/core/StageChain.h"

namespace Zel {
namespace N4 {

class DiodeClip : public N4Effect {
public:
    enum Param { kInputHP = 0, kEnvSpeed, kOutputHP, kOutputLP, kWide, kSolo, kOversampling, kLevel, kParamCount };

    DiodeClip(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~DiodeClip() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The polarity quantiser: (int(8385381 x + 100.12575) - 100.12575) * 1.1925516e-7, the
    // sum limited to the int range before the conversion.
    static float quantise(float x);

    const StageChain& smoothingChain() const { return chain_; }
    float envelopeCoefficient() const { return envCoeff_; }
    float levelTarget() const { return levelTarget_; }
    float holdPeriod() const { return holdPeriod_; }
    float dryGain() const { return dry_; }

private:
    void processChunk(const float* inL, const float* inR, float* outL, float* outR, int frames);
    float smoothStep(StageChain::Stage& s, float input);

    DelayBuffer workA_, workB_;
    SmoothBiquad inputHP1_, inputHP2_, outputHP_, outputLP_;
    StageChain chain_;
    float envelope_[2] = {1e-8f, 1e-8f};
    float envCoeff_ = 0.0f;
    float previousV_[2] = {};
    float levelTarget_ = 2.5f, levelCurrent_ = 2.5f;
    float dry_ = 1.0f;
    bool wide_ = false, oversampling_ = true;
    float holdPeriod_ = 1.0f, holdPhase_ = 0.5f;
    float rateLimit_ = 100.0f;
    float logRate_ = 0.0f;
    int counter_ = 1, controlPeriod_ = 32;
    float held_[2] = {};
    float tracker_[2] = {};
    float trackerCoeff_ = 0.0f;
};

} // namespace N4
} // namespace Zel
