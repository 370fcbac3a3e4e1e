#pragma once
// VintagePhaser: a stereo phaser with four voicings ("Vibe", "Stone", "Ninety",
// "Tron") that differ in stage count, stage spread, sweep range, LFO curve and feedback
// path. The right channel runs either at a phase offset from the left LFO or at its own
// rate, a multiple of the left one. Coefficients are recomputed every 64 samples and
// ramped linearly in between.
//
// Registered as "VintagePhaser", kind 4 (audio effect). No data codes, no MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class VintagePhaser : public N4Effect {
public:
    enum Param : int { kRate = 0, kDepth, kFeedback, kOffset, kOffsetType, kModel, kMix, kParamCount };
    enum Model : int { kVibe = 0, kStone, kNinety, kTron };
    static constexpr int kUpdate = 64;
    static constexpr int kStages = 6;

    VintagePhaser(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VintagePhaser() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int model() const { return model_.load(); }
    float increment() const { return increment_.load(); }
    float rightIncrement() const { return rightIncrement_.load(); }
    float phase() const { return phase_; }
    float rightPhase() const { return rightPhase_; }
    float sweepBase() const { return base_.load(); }
    float sweepSpan() const { return span_.load(); }
    float curve() const { return curve_.load(); }
    float feedbackATarget() const { return feedbackA_.getTarget(); }
    float feedbackBTarget() const { return feedbackB_.getTarget(); }

private:
    struct Channel {
        float c1 = 0.0f, c1Step = 0.0f, c2 = 0.0f, c2Step = 0.0f;
        float stage[kStages] = {};
        float feedback = 0.0f, low = 0.0f;
    };
    void applyDepth();
    struct Sweep {
        float curve, span, base;
    };
    // The sweep of a model at a Depth setting.
    static Sweep sweepOf(int model, float depth, float sampleRate);
    void aim(Channel& ch, float p, int model) const;
    void update(int model);

    std::atomic<int> model_{1};
    std::atomic<float> mix_{0.5f};
    SmoothValue wet_, dry_;
    int countdown_ = 1;
    std::atomic<float> increment_{0.0f};
    float phase_ = 0.0f;
    std::atomic<bool> rateMode_{false};
    GlideValue offset_;
    // The model that sounds; a new one fades the wet signal out and in again.
    int appliedModel_ = 1;
    FadeOutIn modelFade_;
    SmoothGlide curveNow_, spanNow_, baseNow_; // the applied model's sweep, stepped once per update
    std::atomic<float> rightIncrement_{0.0f};
    float rightPhase_ = 0.0f;
    std::atomic<float> base_{0.0f}, span_{0.0f}, curve_{0.0f};
    SmoothValue feedbackA_, feedbackB_;
    float lowCut_ = 0.0f;
    Channel left_, right_;
    zqParameterInfo table_[kParamCount];
};

} // namespace N4
} // namespace Zel
