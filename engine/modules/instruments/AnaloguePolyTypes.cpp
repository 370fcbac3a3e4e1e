/*
 * Turns knob positions into the texts and times of two parameter types. The wave type rounds the
 * knob to 0..300 and names the nearer of two neighbouring waves. The warped type bends the knob
 * before the exponential base class reads it, and bends a typed value back to a knob position.
 */
#include "engine/modules/instruments/AnaloguePolyTypes.h"

#include <cmath>
#include <cstdio>

namespace Zel {
namespace N4 {

zqParameterTypeTorvixWave::zqParameterTypeTorvixWave(const char* itemName)
    : zqParameterTypeFloat(itemName, nullptr, 0.0f, 300.0f)
{
}

void zqParameterTypeTorvixWave::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const char* item = format ? format : "";
    // A knob of 0.8 gives a = 240 and b = 40, which reads as 30% Pulse.
    const int a = static_cast<int>(std::floor(300.0f * sanitize(x) + 0.5f));
    const int b = a % 100;
    if (a <= 0)
        std::snprintf(buffer, kParameterTextSize, "%s", item);
    else if (a == 100)
        std::snprintf(buffer, kParameterTextSize, "Saw");
    else if (a == 200)
        std::snprintf(buffer, kParameterTextSize, "Square");
    else if (a >= 300)
        std::snprintf(buffer, kParameterTextSize, "1%% Pulse");
    else if (a < 100)
        b <= 50 ? std::snprintf(buffer, kParameterTextSize, "%d%% %s", 100 - b, item)
                : std::snprintf(buffer, kParameterTextSize, "%d%% Saw", b);
    else if (a < 200)
        b <= 50 ? std::snprintf(buffer, kParameterTextSize, "%d%% Saw", 100 - b)
                : std::snprintf(buffer, kParameterTextSize, "%d%% Sqr", b);
    else
        std::snprintf(buffer, kParameterTextSize, "%d%% Pulse", 50 - b / 2);
}

zqParameterTypeWarpedExp::zqParameterTypeWarpedExp(const char* fmt, const char* u, float mn, float mx)
    : zqParameterTypeExp(fmt, u, mn, mx)
{
}

float zqParameterTypeWarpedExp::warp(float x)
{
    const float y = 2.0f * sanitize(x) - 1.0f;
    // A knob of 0.75 gives y = 0.5 and the position 0.625. The slope is 0 at the middle.
    return (std::fabs(y) * y + 1.0f) * 0.5f;
}

float zqParameterTypeWarpedExp::unwarp(float u)
{
    const float d = 2.0f * u - 1.0f;
    const float s = d > 0.0f ? 1.0f : (d < 0.0f ? -1.0f : 0.0f);
    return 0.5f + s * 0.5f * std::sqrt(std::fabs(d));
}

float zqParameterTypeWarpedExp::toPlain(float x) const { return zqParameterTypeExp::toPlain(warp(x)); }

float zqParameterTypeWarpedExp::fromString(const char* text, float current) const
{
    current = sanitize(current);
    const float u0 = warp(current);
    const float u = zqParameterTypeExp::fromString(text, u0);
    // An unchanged position returns the knob itself, since a trip through unwarp could round it to
    // a neighbouring value.
    if (u == u0)
        return current;
    return sanitize(unwarp(u));
}

} // namespace N4
} // namespace Zel
