#pragma once
// An exponential time or rate whose normalised axis is bent by a signed square around
// its middle: plain = min * exp(k * (s(2w - 1) + 1) / 2), s(y) = |y| y. Text and unit are
// the exponential type's (automatic precision and SI prefixes).
#include "framework/zqParameterType.h"

class zqParameterTypeWarpedExp : public zqParameterTypeExp {
public:
    zqParameterTypeWarpedExp(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    float toPlain(float x) const override;
    // The exponential type's reading, unbent; an unreadable text keeps the current value.
    float fromString(const char* text, float current) const override;
};
