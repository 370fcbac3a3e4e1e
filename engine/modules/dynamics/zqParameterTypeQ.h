#pragma once
// zqParameterTypeQ: the resonance parameter type of the three-band EQ's mid band. The
// normalised value x reads as the Q 1 / (2 - 1.9 x) (0.50 at 0, 0.95 at 0.5, 10.00 at
// 1); typed text is mapped back through the inverse. The plain value (toPlain) stays
// the linear min + x (max - min) of the float type; the module reads x itself.
// Texts print and parse with a '.' decimal point whatever the process locale.
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

class zqParameterTypeQ : public zqParameterTypeFloat {
public:
    zqParameterTypeQ(const char* format = "%.2f", const char* unit = nullptr, float min = 0.5f, float max = 10.0f,
                     std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    // Below 0.5 gives 0, above 10 gives 1, otherwise (2 - 1/Q) / 1.9. Text without a
    // number gives min + x (max - min) of the current value.
    float fromString(const char* text, float current) const override;

    // The Q a normalised value shows.
    static float qOf(float x) { return 1.0f / (2.0f - 1.9f * x); }
};

} // namespace N4
} // namespace Zel
