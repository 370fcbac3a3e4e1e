#pragma once
// NonLinearReverb: the two classic non-linear reverb shapes from allpass chains laid
// end to end in one ring. "Gated": a dense burst of equal-level echoes that stops after
// the reverb time. "Reverse": three chains with long, prime-ratio delays forming a mid
// and a side signal. The mono sum of the input is pre-delayed and band-limited before
// the chains; a separately delayed dry signal is mixed with the wet one. Time,
// pre-delay, shape and dry-delay changes are made under a fade of the affected path.
// Data code 'PTKE': this instance becomes fully wet (its "Mix" default and value 100 %).
//
// Registered as "NonLinearReverb", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/Glide.h"
#include "engine/modules/time/reverbs/CompactReverb.h"

namespace Zel {
namespace N4 {

class NonLinearReverb : public CompactReverb {
public:
    enum Param { kDryDelay = 0, kPreDelay, kRevTime, kDiffusion, kLowCut, kHighCut, kWidth, kShape, kMix, kParamCount };
    enum Shape { kGated = 0, kReverse = 1 };
    static constexpr int kTaps = 17;

    NonLinearReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~NonLinearReverb() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    bool reverse() const { return reverse_; }
    std::int32_t chainRingLength() const { return chainLength_; }
    // Distance of tap j from the chain base, in frames.
    std::int32_t tapOffset(int j) const { return offsets_[j]; }
    int tapCount() const { return tapCount_; }
    std::int32_t dryDelayFloats() const { return dryDelay_; }
    std::int32_t preDelayFloats() const { return preDelay_; }
    float lowCutCoefficient() const { return lowCut_; }
    float highCutCoefficient() const { return highCut_; }
    bool gateReady() const { return gateReady_; }

    // The longest span of chain taps the shapes can ask for at a rate (frames).
    static std::int32_t longestChain(float rate);

private:
    void configure();
    void takeTargets();
    std::int32_t dryDelayFromValue() const;

    DelayBuffer input_, chain_;
    std::int32_t inputLast_ = 0;   // 2M + 1
    std::int32_t chainLength_ = 0; // ring G length
    std::int32_t write_ = 1;
    std::int32_t base_ = 0;
    std::int32_t offsets_[kTaps] = {};
    int tapCount_ = 0;
    std::int32_t preDelay_ = 0, dryDelay_ = 0;
    float high1_ = 0.0f, high2_ = 0.0f, low_ = 0.0f;
    float highCut_ = 1.0f, lowCut_ = 0.0f;
    bool gateReady_ = true;
    bool reverse_ = false;
    bool dryPending_ = false, reverbPending_ = false;
    GlideSet<3> glide_;      // high cut, low cut, diffusion as they glide
    float inputFade_ = 1.0f; // rises from 0 after the chain was emptied for a new setup
};

} // namespace N4
} // namespace Zel
