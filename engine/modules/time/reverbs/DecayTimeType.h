#pragma once
// The decay-time row of a reverb: its text is the decay time (RT60) the module's gains
// give at the row's value x, worked out by the derived type from x and whatever other
// settings act on the decay; typed seconds map back to the x that gives them (0 or 1
// outside the range the row reaches). Texts below 1 s show two decimals, "+inf" a
// decay that never ends.
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

class DecayTimeType : public zqParameterTypeFloat {
public:
    // min and max: the plain range a host sees (the row's nominal seconds).
    DecayTimeType(float min, float max) : zqParameterTypeFloat("%.1f", "s", min, max) {}
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    // Seconds of decay at x; grows with x.
    virtual float seconds(float x) const = 0;
};

} // namespace N4
} // namespace Zel
