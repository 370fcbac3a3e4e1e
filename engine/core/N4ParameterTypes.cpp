#include "engine/core/N4ParameterTypes.h"

#include "platform/classic_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/N4Lfo.h"
#include "framework/NumberText.h"

namespace Zel {
namespace N4 {

const zqParameterTypeLfoRate kLfoRate001To100Hz("%.2f", "Hz", 0.01f, 100.0f);
const zqParameterTypeLfoRate kLfoRate01To20Hz("%.2f", "Hz", 0.1f, 20.0f);
const zqParameterTypeLfoRate kLfoRate001To10Hz("%.2f", "Hz", 0.01f, 10.0f);
const zqParameterTypeLfoRate kLfoRate001To20Hz("%.2f", "Hz", 0.01f, 20.0f);
const zqParameterTypeLfoRate kLfoRate0To10s("%.2f", "s", 0.0f, 10.0f);
const zqParameterTypeDelayRatio kDelayRatio;

// ---- delay ratio ----

zqParameterTypeDelayRatio::zqParameterTypeDelayRatio(const char* fmt, const char* u, float mn, float mx,
                                                     std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

void zqParameterTypeDelayRatio::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    x = sanitize(x);
    const plat::ClassicNumbers numbers;
    if (x > 0.5f)
        std::snprintf(buffer, kParameterTextSize, "100:%.0f", 150.0f - 100.0f * x);
    else
        std::snprintf(buffer, kParameterTextSize, "%.0f:100", 100.0f * x + 50.0f);
}

float zqParameterTypeDelayRatio::fromString(const char* text, float current) const
{
    float left = 100.0f;
    float right = 100.0f;
    const char* end = nullptr;
    if (!parseNumberText(text, left, &end))
        return current;
    if (*end == ':')
        parseNumberText(end + 1, right);
    float r;
    if (left >= right)
        r = left > 0.1f ? 1.5f - right / left : left;
    else
        r = right > 0.1f ? left / right - 0.5f : left;
    return std::clamp(r, 0.0f, 1.0f);
}

// ---- LFO rate ----

zqParameterTypeLfoRate::zqParameterTypeLfoRate(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl), b(2.0f * (1.0f - mn)), c(8.0f * (mx - 1.0f - b * 0.5f))
{
}

float zqParameterTypeLfoRate::toPlain(float x) const
{
    const float y = sanitize(x) - 0.5f;
    return y >= 0.0f ? 1.0f + b * y + c * y * y * y : 1.0f + b * y;
}

void zqParameterTypeLfoRate::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const float v = toPlain(x);
    const plat::ClassicNumbers numbers;
    std::snprintf(buffer, kParameterTextSize, v >= 9.95f ? "%.1f" : "%.2f", v);
}

float zqParameterTypeLfoRate::fromString(const char* text, float current) const
{
    float v = 0.0f;
    if (!parseNumberText(text, v))
        return current;
    if (v < 1.0f) {
        if (b == 0.0f)
            return 0.0f;
        return std::max((v - 1.0f) / b + 0.5f, 0.0f);
    }
    if (v > max)
        return 1.0f;
    float e = 0.25f;
    for (int i = 0; i < 4; ++i) {
        const float slope = b + 3.0f * c * e * e;
        if (slope == 0.0f)
            break;
        e -= (1.0f + b * e + c * e * e * e - v) / slope;
    }
    return e + 0.5f;
}

// ---------------------------------------------------------------- linear gain in dB

float zqParameterTypeLin_dB::toPlain(float x) const
{
    x = sanitize(x);
    return x < 1e-20f ? -200.0f : max + 20.0f * std::log10(x);
}

float zqParameterTypeLin_dB::fromPlain(float dB) const
{
    if (std::isnan(dB) || dB < min)
        return 0.0f;
    return sanitize(std::pow(10.0f, (std::min(dB, max) - max) * 0.05f));
}

const zqParameterTypeLin_dB kLinearGainDecibels("%+.1f", "dB", -100.0f, 0.0f);

// ---------------------------------------------------------------- cutoffs with "Off"

namespace {
void writeText(char* buffer, const char* text)
{
    if (buffer)
        std::snprintf(buffer, kParameterTextSize, "%s", text);
}
} // namespace

void zqParameterTypeFilterLP_withOff::toString(char* buffer, float x) const
{
    if (x == 1.0f)
        writeText(buffer, "Off");
    else
        zqParameterTypeExp::toString(buffer, x);
}

void zqParameterTypeFilterLP_withOff::unitText(char* buffer, float x) const
{
    if (x == 1.0f)
        writeText(buffer, "");
    else
        zqParameterTypeExp::unitText(buffer, x);
}

void zqParameterTypeFilterHP_withOff::toString(char* buffer, float x) const
{
    if (x == 0.0f)
        writeText(buffer, "Off");
    else
        zqParameterTypeExp::toString(buffer, x);
}

void zqParameterTypeFilterHP_withOff::unitText(char* buffer, float x) const
{
    if (x == 0.0f)
        writeText(buffer, "");
    else
        zqParameterTypeExp::unitText(buffer, x);
}

zqParameterTypeExpWithFloor::zqParameterTypeExpWithFloor(const char* fmt, const char* u, float mn, float mx,
                                                         float belowValue, float floorPlain, std::int32_t fl)
    : zqParameterTypeExp(fmt, u, mn, mx, fl), below(belowValue), floorValue(floorPlain)
{
}

float zqParameterTypeExpWithFloor::toPlain(float x) const
{
    return atFloor(x) ? floorValue : zqParameterTypeExp::toPlain(x);
}

void zqParameterTypeExpWithFloor::toString(char* buffer, float x) const
{
    if (atFloor(x) && floorValue == 0.0f)
        writeText(buffer, "0");
    else
        zqParameterTypeExp::toString(buffer, x); // prints toPlain
}

void zqParameterTypeExpWithFloor::unitText(char* buffer, float x) const
{
    if (atFloor(x) && floorValue == 0.0f)
        writeText(buffer, unit ? unit : "");
    else
        zqParameterTypeExp::unitText(buffer, x);
}

const zqParameterTypeFilterLP_withOff kFilterLPWithOff(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypeFilterHP_withOff kFilterHPWithOff(nullptr, "Hz", 20.0f, 20000.0f);

// ---------------------------------------------------------------- tempo divisions

const zqParameterTypeString kSyncDivisions(ModulatorParams::kSyncDivisionList);

int syncDivisionStep(float x)
{
    if (!(x > 0.0f))
        return 0;
    return std::min(15, static_cast<int>(15.0f * std::min(x, 1.0f) + 0.5f));
}

double syncCyclesPerBeat(float x)
{
    return ModulatorParams::kSyncCyclesPerBeat[syncDivisionStep(x)];
}

const zqParameterType* lfoRateDisplayType(bool synced)
{
    return synced ? static_cast<const zqParameterType*>(&kSyncDivisions) : &kLfoRate001To10Hz;
}

} // namespace N4
} // namespace Zel
