#pragma once
// Phaser: a stereo phaser built from chains of first-order allpass stages that share
// one coefficient, swept by an LFO on an exponential frequency scale around Center.
// 2, 4, 6 or 8 poles (each pair gives one notch), feedback through a low cut, a
// left/right LFO offset, an LFO shape from triangle to rounded, optional tempo sync
// locked to the host's bar, and a dry/wet mix. The coefficients are recomputed once per
// short update interval and ramped linearly in between; Depth, Center and Low Cut glide,
// and a new pole count crossfades from the old chains to the new ones.
//
// Registered as "Phaser", kind 4 (audio effect). No data codes, no MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SwitchFade.h"
#include "engine/core/SyncedLfoRate.h"

namespace Zel {
namespace N4 {

class Phaser : public N4Effect {
public:
    enum Param : int { kSync = 0, kRate, kDepth, kFeedback, kLowCut, kCentre, kPoles, kLfoWave, kOffset, kMix, kParamCount };
    static constexpr int kMaxStages = 8;

    Phaser(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Phaser() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int interval() const { return interval_; }
    double increment() const { return increment_; }
    float phase() const { return phase_; }
    int poles() const { return 2 * (poles_.load() + 1); }
    // The pole count whose chains sound (after a crossfade from a change).
    int appliedPoles() const { return 2 * (appliedPoles_ + 1); }
    float syncOffset() const { return syncOffset_; }

private:
    struct Channel {
        float coefficient = 0.0f, step = 0.0f;
        float in[2 * kMaxStages] = {}, out[2 * kMaxStages] = {};
        float feedback = 0.0f, low = 0.0f;
    };
    void applyRate();
    void applySweep();
    void update(float increment);
    void settleSweep();
    float sweepStep(float phase, const Channel& c) const;
    // One sample of one channel through the chains of a pole-count index.
    float run(Channel& s, float coefficient, int poles, float x, float lowCut);

    int interval_ = 16;
    float inverseInterval_ = 1.0f / 16.0f;
    int countdown_ = 1;
    std::atomic<bool> sync_{false}; // the editor's rate row follows it
    SyncedLfoRate rate_{2.0f};
    double increment_ = 0.0; // per update interval
    float syncOffset_ = 0.0f;
    float phase_ = 0.0f;
    std::atomic<float> wave_{0.0f};
    // Sweep span and base and the low-cut coefficient; they glide once per update interval.
    GlideSet<3> sweep_;
    float sweepMiddle_[3] = {};
    float sweepFactor_ = 1.0f; // of the remaining distance per update interval
    std::atomic<int> poles_{2};
    int appliedPoles_ = 2;
    int fadingPoles_ = 2;
    SwitchFade polesFade_;
    GlideValue offset_, feedback_, mix_, wet_, dry_;
    Channel left_, right_;
    Channel fadingLeft_, fadingRight_; // the chains of the pole count fading out
    zqParameterInfo table_[kParamCount];
};

} // namespace N4
} // namespace Zel
