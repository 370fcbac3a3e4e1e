/*
 * Turns a normalised value into a delay time, its text and unit, and typed text back into a value.
 * toString() and unitText() both go through toPlain(), so number and unit agree.
 */
#include "engine/modules/time/TapCrossfade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/NumberText.h"
#include "platform/classic_numbers.h"

namespace Zel {
namespace N4 {

zqParameterTypeDelay::zqParameterTypeDelay() : zqParameterTypeFloat("%.2f", "s", 0.0f, 4.0f) {}

void zqParameterTypeDelay::configure(float maximumValue, bool sync, bool squaredLaw)
{
    max = maximumValue;
    syncDisplay = sync;
    squared = squaredLaw;
}

float zqParameterTypeDelay::toPlain(float x) const
{
    x = sanitize(x);
    if (syncDisplay)
        return max * x;
    return squared ? max * x * x : max * x;
}

void zqParameterTypeDelay::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const plat::ClassicNumbers numbers;
    const float t = toPlain(x);
    // The switch lies at 0.9995 s because 999.5 ms and more would round to 1000 ms.
    if (syncDisplay || t >= 0.9995f)
        std::snprintf(buffer, kParameterTextSize, "%.2f", static_cast<double>(t));
    else
        std::snprintf(buffer, kParameterTextSize, "%.0f", static_cast<double>(t * 1000.0f));
}

void zqParameterTypeDelay::unitText(char* buffer, float x) const
{
    if (!buffer)
        return;
    const char* unit = syncDisplay ? "/16th" : (toPlain(x) >= 0.9995f ? "s" : "ms");
    std::snprintf(buffer, kParameterTextSize, "%s", unit);
}

float zqParameterTypeDelay::fromString(const char* text, float current) const
{
    float a = (max - min) * sanitize(current) + min;
    float v = 0.0f;
    if (text && parseNumberText(text, v))
        a = v;
    if (a < 0.0f)
        a = 0.0f;
    // With a maximum of 4 s, a typed 250 lies above it and becomes 0.25 s; 0.25 / 4 = 0.0625, and
    // the squared law's root gives 0.25.
    if (a > max)
        a = std::min(a * 0.001f, max);
    // An empty range would divide by zero below.
    if (max == min)
        return 0.0f;
    float n = (a - min) / (max - min);
    n = std::min(std::max(n, 0.0f), 1.0f);
    if (squared && !syncDisplay)
        n = std::sqrt(n);
    return n;
}

} // namespace N4
} // namespace Zel
