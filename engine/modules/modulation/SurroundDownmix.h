#pragma once
// SurroundDownmix: folds a 5.1 signal (L, R, Ls, Rs, C, LFE) down towards stereo. Each
// channel has its own level, the front and rear pairs a width, and the rear pair, the
// centre and the LFE can each be mixed into L and R (then cleared from their own
// outputs and from the block's channel bits) or kept. Works in place.
//
// Registered as "SurroundDownmix", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class SurroundDownmix : public N4Effect {
public:
    enum Param { kLevelL = 0, kLevelR, kWidthLR, kLevelLs, kLevelRs, kWidthLsRs, kDownmixLsRs, kLevelC, kDownmixC,
                 kLevelLFE, kDownmixLFE, kOutput, kParamCount };
    // The gliding values: gains and the two widths.
    enum Value { kGainL = 0, kGainR, kFrontWidth, kGainLs, kGainRs, kRearWidth, kGainC, kGainLFE, kValueCount };

    SurroundDownmix(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SurroundDownmix() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float target(int v) const { return values_[v].getTarget(); }

private:
    void setLevel(int value, std::int32_t param);

    SmoothValue values_[kValueCount];
    std::atomic<bool> downmixRear_{true}, downmixCentre_{true}, downmixLfe_{true};
    std::atomic<float> outputGain_{1.0f};
    std::atomic<bool> changed_{true};
};

} // namespace N4
} // namespace Zel
