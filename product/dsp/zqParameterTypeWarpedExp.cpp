/*
 * Bends an exponential parameter's axis with a signed square in toPlain and undoes it with a
 * signed root in fromString, so both must change together.
 */
#include "product/dsp/zqParameterTypeWarpedExp.h"

#include <cmath>

zqParameterTypeWarpedExp::zqParameterTypeWarpedExp(const char* fmt, const char* u, float mn, float mx,
                                                   std::int32_t fl)
    : zqParameterTypeExp(fmt, u, mn, mx, fl)
{
}

float zqParameterTypeWarpedExp::toPlain(float x) const
{
    const float y = 2.0f * sanitize(x) - 1.0f;
    return min * std::exp(k * (std::fabs(y) * y + 1.0f) * 0.5f);
}

float zqParameterTypeWarpedExp::fromString(const char* text, float current) const
{
    const float u = zqParameterTypeExp::fromString(text, current);
    if (u == current)
        return current;
    // u = 0.625 gives y = 0.25, r = 0.25 and 0.75, which toPlain bends back.
    const float y = 2.0f * u - 1.0f;
    const float r = std::sqrt(std::fabs(y)) * 0.5f;
    return y < 0.0f ? 0.5f - r : 0.5f + r;
}
