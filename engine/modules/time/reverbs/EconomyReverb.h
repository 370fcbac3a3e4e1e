#pragma once
// EconomyReverb: a low-cost stereo reverb. The mono sum of the input is band-limited,
// diffused by six allpass sections sharing one ring (which also holds the pre-delay),
// and fed to a four-line feedback network with damping; two difference taps of the
// network give the stereo tail, and the diffused signal is added to both outputs.
// Pre-delay and size changes are made under a short mute of the wet signal.
//
// Registered as "EconomyReverb", kind 4 (audio effect). No data codes.
#include <cstdint>

#include "engine/core/Glide.h"

#include "engine/core/DelayBuffer.h"
#include "engine/modules/time/reverbs/CompactReverb.h"
#include "engine/modules/time/reverbs/DecayTimeType.h"

namespace Zel {
namespace N4 {

class EconomyReverb : public CompactReverb {
public:
    enum Param { kPreDelay = 0, kRevTime, kLowCut, kHighCut, kDamping, kSize, kWidth, kMix, kParamCount };

    // The Time row: the decay the tank gives at x and the instance's Size (full size
    // when unbound).
    class TimeType : public DecayTimeType {
    public:
        TimeType() : DecayTimeType(0.5f, 10.0f) {}
        void bind(const EconomyReverb* owner) { owner_ = owner; }
        float seconds(float x) const override;

    private:
        const EconomyReverb* owner_ = nullptr;
    };

    EconomyReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~EconomyReverb() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float tankGain() const { return gain_; }
    float diffusion1() const { return k1_; }
    float diffusion2() const { return k2_; }
    float lowCutCoefficient() const { return lowCut_; }
    float highCutCoefficient() const { return highCut_; }
    float dampingCoefficient() const { return damping_; }
    float tankLength() const { return tankLength_; }
    bool changePending() const { return pending_; }

private:
    void configure();
    void takeTargets();
    void clearLines();

    DelayBuffer ring_;
    DelayBuffer lines_[4];
    std::int32_t ringLast_ = 0;  // ring length - 1
    std::int32_t lineLength_ = 0;
    std::int32_t base_ = 0;
    std::int32_t taps_[7] = {};  // t1..t6 and the pre-delay tap, ring indexes
    std::int32_t write_ = 0;     // tank write index
    float tankLength_ = 0.0f;
    float highState_ = 0.0f, lowState_ = 0.0f;
    float highCut_ = 1.0f, lowCut_ = 0.0f, damping_ = 1.0f;
    float gain_ = 0.0f, k1_ = 0.35f, k2_ = 0.3f;
    float feedback_[4] = {};
    TimeType timeType_; // this instance's Time text
    float inputFade_ = 1.0f; // rises from 0 after the lines were emptied for a new setup
    GlideSet<6> glide_; // high cut, low cut, damping, tank gain, k1, k2 as they glide
    bool pending_ = false;
};

} // namespace N4
} // namespace Zel
