#pragma once
// Delay: a stereo delay of up to 4 s with tempo sync, a left/right time ratio, three
// routings (Mono: the mono sum echoes with the longer lane fed back; Stereo: two lanes,
// the shorter one fed back harder so both decay alike; Cross: the lanes swap on every
// echo, ping-pong), a band-pass in the echo path, stereo width and a dry/wet mix.
// Every parameter change reaches the sound through one crossfade of the read positions
// (1/32 s), during which mix, width and feedback glide; the filters change at once.
// What is played in the first block after prepare enters the (cleared) ring in full.
//
// DynamicDelay: the same delay with an envelope follower on the input that modulates
// the feedback and the wet level (positive: opens while the input is loud; negative:
// ducks while it is loud). Data code 'PTKE' switches Sync off.
//
// Registered as "Delay" and "DynamicDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/TempoDelayTimes.h"

namespace Zel {
namespace N4 {

class Delay : public N4Effect {
public:
    enum Param { kMode = 0, kSync, kTime, kFeedback, kRatio, kWidth, kLowCut, kHighCut, kMix, kParamCount };
    enum Mode { kMono = 0, kStereo = 1, kCross = 2 };
    static constexpr float kRingSeconds = 4.0f;

    Delay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Delay() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // Read offsets (2 x frames left, 2 x frames - 1 right) the next crossfade moves to.
    StereoOffsets targetOffsets() const
    {
        return {crossfade_.targetLeft.load(), crossfade_.targetRight.load()};
    }
    float leftFeedbackTarget() const { return feedbackL_.getTarget(); }
    float rightFeedbackTarget() const { return feedbackR_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    float widthTarget() const { return width_.getTarget(); }
    float lowCutCoefficient() const { return cuts_.low.getTarget(); }
    float highCutCoefficient() const { return cuts_.high.getTarget(); }
    int ringLength() const { return ring_.length; }

protected:
    // Table positions of the shared roles; DynamicDelay moves Mix behind its own rows.
    Delay(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table, int count, int mixIndex);
    // Maps one row of the delay itself; answers false for rows it does not know.
    bool mapDelayParameter(std::int32_t index, float v);
    void setTimeRowType();
    template <bool Dynamic>
    void run(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset);

    // Envelope modulation; DynamicDelay sets these, Delay leaves depth 0 and base 1.
    float peak_ = 0.0f;
    float envelope_ = 0.0f;
    std::atomic<float> envCoeff_{0.0f};
    GlideValue fbBase_, fbDepth_, mixBase_, mixDepth_; // envelope laws: in use (current), set (target)

    zqParameterInfo rows_[12];
    int mixIndex_;
    std::atomic<int> mode_{kMono};
    std::atomic<bool> sync_{true};
    StereoDelayRing ring_;
    OffsetCrossfade crossfade_;
    GlideValue wet_, dry_, feedbackL_, feedbackR_, width_;
    std::atomic<float> cross_{0.0f};
    EchoBandCoefficients cuts_;
    EchoBandPass bandL_, bandR_;
};

class DynamicDelay : public Delay {
public:
    enum DynamicParam { kEnvFbk = 8, kEnvMix, kEnvRate, kDynamicMix, kDynamicParamCount };

    DynamicDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float envelope() const { return envelope_; }
    float feedbackBase() const { return fbBase_.getTarget(); }
    float feedbackDepth() const { return fbDepth_.getTarget(); }
    float mixBase() const { return mixBase_.getTarget(); }
    float mixDepth() const { return mixDepth_.getTarget(); }
    float envelopeCoefficient() const { return envCoeff_.load(); }
};

} // namespace N4
} // namespace Zel
