/*
 * Converts a resonance knob position to Q text and back. Both directions limit what they are
 * given, so a wild input still ends at a usable number.
 */
#include "engine/modules/dynamics/zqParameterTypeQ.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

namespace {
// Digits after the point of a "%.Nf" format; 2 for anything else.
int precisionOf(const char* format)
{
    if (format) {
        const char* dot = std::strchr(format, '.');
        if (dot && dot[1] >= '0' && dot[1] <= '9')
            return dot[1] - '0';
    }
    return 2;
}
} // namespace

zqParameterTypeQ::zqParameterTypeQ(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

void zqParameterTypeQ::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    // Limiting the position to 0..1 first keeps the divisor 2 - 1.9 x at 0.1 or more.
    const double q = qOf(sanitize(x));
    // to_chars writes no terminator, so one byte of the buffer is held back for it.
    auto r = std::to_chars(buffer, buffer + kParameterTextSize - 1, q, std::chars_format::fixed, precisionOf(format));
    *r.ptr = '\0';
}

float zqParameterTypeQ::fromString(const char* text, float current) const
{
    float value = min + sanitize(current) * (max - min);
    if (text) {
        const char* p = text;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        // from_chars refuses a leading plus sign.
        if (*p == '+')
            ++p;
        float parsed = 0.0f;
        const auto r = std::from_chars(p, p + std::strlen(p), parsed);
        if (r.ec == std::errc() && !std::isnan(parsed))
            value = parsed;
    }
    if (value < 0.5f)
        return 0.0f;
    if (value > 10.0f)
        return 1.0f;
    // 0.5263158 is 1 / 1.9; a Q of 2 gives 1.5 / 1.9 = 0.789.
    return (2.0f - 1.0f / value) * 0.5263158f;
}

} // namespace N4
} // namespace Zel
