#include "engine/modules/dynamics/RatioTypes.h"

#include "framework/NumberText.h"
#include "platform/classic_numbers.h"

#include <cstdio>

namespace Zel {
namespace N4 {

namespace {
constexpr float kRatioSpan = 0.99f;
constexpr float kInverseSpan = 1.010101f; // 1 / 0.99
constexpr float kWholeNumbersAbove = 0.906f;
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void printNumberPortable(char* buffer, const char* format, float value)
{
    if (!buffer)
        return;
    const plat::ClassicNumbers numbers;
    std::snprintf(buffer, kParameterTextSize, format ? format : "%g", static_cast<double>(value));
}
#pragma GCC diagnostic pop

// ---- compressor ratio ----

zqParameterTypeCompressorRatio::zqParameterTypeCompressorRatio(const char* fmt, const char* u, float mn, float mx,
                                                               std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

float zqParameterTypeCompressorRatio::ratioOf(float x)
{
    return 1.0f / (1.0f - kRatioSpan * sanitize(x));
}

float zqParameterTypeCompressorRatio::parseRatio(const char* text, float current)
{
    // A text without a number keeps the current value itself (its plain value 1 + 99 x
    // is not the ratio shown, so reading that back would move the setting).
    current = sanitize(current);
    float ratio = 0.0f;
    if (!parseNumberText(text, ratio))
        return current;
    if (!(ratio >= 1.0f)) // NaN too
        return 0.0f;
    if (ratio > 100.0f)
        return 1.0f;
    return sanitize((1.0f - 1.0f / ratio) * kInverseSpan);
}

void zqParameterTypeCompressorRatio::toString(char* buffer, float x) const
{
    x = sanitize(x);
    printNumberPortable(buffer, x > kWholeNumbersAbove ? "%.0f:1" : format, ratioOf(x));
}

float zqParameterTypeCompressorRatio::fromString(const char* text, float current) const
{
    return parseRatio(text, current);
}

// ---- soft-knee compressor ratio ----

zqParameterTypeRatioDyn3::zqParameterTypeRatioDyn3(const char* fmt, const char* u, float mn, float mx,
                                                   std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

void zqParameterTypeRatioDyn3::toString(char* buffer, float x) const
{
    printNumberPortable(buffer, format, zqParameterTypeCompressorRatio::ratioOf(x));
}

float zqParameterTypeRatioDyn3::fromString(const char* text, float current) const
{
    return zqParameterTypeCompressorRatio::parseRatio(text, current);
}

} // namespace N4
} // namespace Zel
