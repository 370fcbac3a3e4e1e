#pragma once
// StereoPanTrim: a 2 x 2 gain matrix for a stereo pair. Each input channel has a level
// (-100..+12 dB), a linear pan between the two outputs and a polarity switch per
// destination. Gains glide to new settings without clicks.
//
// Registered as "StereoPanTrim", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class StereoPanTrim : public N4Effect {
public:
    enum Param { kLevelL = 0, kPanL, kPhaseLL, kPhaseLR, kLevelR, kPanR, kPhaseRL, kPhaseRR, kParamCount };
    enum Gain { kLtoL = 0, kLtoR, kRtoL, kRtoR, kGainCount };

    StereoPanTrim(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~StereoPanTrim() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float gainTarget(int g) const { return gains_[g].getTarget(); }

private:
    SmoothValue gains_[kGainCount];
    std::atomic<bool> changed_{true};
};

} // namespace N4
} // namespace Zel
