#include "engine/modules/time/reverbs/DecayTimeType.h"

#include <cmath>
#include <cstdio>

#include "framework/NumberText.h"
#include "platform/classic_numbers.h"

namespace Zel {
namespace N4 {

void DecayTimeType::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const float t = seconds(sanitize(x));
    const plat::ClassicNumbers numbers;
    if (!std::isfinite(t))
        std::snprintf(buffer, kParameterTextSize, "+inf");
    else if (t < 0.995f)
        std::snprintf(buffer, kParameterTextSize, "%.2f", static_cast<double>(t));
    else
        printPlain(buffer, t);
}

float DecayTimeType::fromString(const char* text, float current) const
{
    float v = 0.0f;
    if (!parseNumberText(text, v) || std::isnan(v))
        return current;
    if (v <= seconds(0.0f))
        return 0.0f;
    if (v >= seconds(1.0f))
        return 1.0f;
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        (seconds(mid) < v ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

} // namespace N4
} // namespace Zel
