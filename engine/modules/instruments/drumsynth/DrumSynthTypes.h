#pragma once
// The value types of the drum synthesizer's parameter table (DrumSynthTable.cpp).
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {
namespace drumtypes {

// Exponential glide time whose lowest values read "Off" (no unit).
class GlideType : public zqParameterTypeExp {
public:
    using zqParameterTypeExp::zqParameterTypeExp;
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
};

extern zqParameterTypePercent percent;
extern zqParameterTypeBiPercent biPercent;
extern zqParameterTypeOnOff onOff;
extern zqParameterTypedB level;
extern zqParameterTypeFloat hold, kickFreq, membraneFreq, membraneFreq10, attack10, fade100, time50, time200;
extern zqParameterTypeFloat partialFreq, ratio, micro;
extern zqParameterTypeExp startFreq, modRatio, grainRate, fadeIn;
extern GlideType glide;
extern zqParameterTypeString instrument;
extern zqParameterTypeString models[8];
extern zqParameterTypeString velocityTarget, membraneSpectrum, grainNoise, grainBandpass, grainMode, sample, clip,
    clipLowPass, nineMode;

// An item list's step: min(items - 1, integer part of x (items - 1) + 0.5).
int stepIndex(const zqParameterTypeString& type, float x);

} // namespace drumtypes
} // namespace N4
} // namespace Zel
