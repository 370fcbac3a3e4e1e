#pragma once
// Parameter types that the engine's modules use in their parameter tables, besides the
// framework's own: a left/right delay ratio and an LFO-style rate whose midpoint is 1.
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// Left/right delay ratio: 0 shows "50:100", 0.5 "100:100", 1 "100:50".
class zqParameterTypeDelayRatio : public zqParameterTypeFloat {
public:
    zqParameterTypeDelayRatio(const char* format = "%.0f", const char* unit = nullptr, float min = 0.0f,
                              float max = 1.0f, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    // Reads "left:right"; text that does not parse keeps the current value.
    float fromString(const char* text, float current) const override;
};

// A rate mapped linearly below the midpoint and cubically above it: 0 gives the
// minimum, 0.5 gives 1 and 1 gives the maximum.
class zqParameterTypeLfoRate : public zqParameterTypeFloat {
public:
    zqParameterTypeLfoRate(const char* format, const char* unit, float min, float max, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;

    float getB() const { return b; }
    float getC() const { return c; }

protected:
    float b; // 2 (1 - min)
    float c; // 8 (max - 1 - b / 2)
};

// The rate types the engine defines; the modules' tables say which they use.
extern const zqParameterTypeLfoRate kLfoRate001To100Hz; // 0.01..100 Hz
extern const zqParameterTypeLfoRate kLfoRate01To20Hz;   // 0.1..20 Hz
extern const zqParameterTypeLfoRate kLfoRate001To10Hz;  // 0.01..10 Hz
extern const zqParameterTypeLfoRate kLfoRate001To20Hz;  // 0.01..20 Hz
extern const zqParameterTypeLfoRate kLfoRate0To10s;     // 0..10 s
extern const zqParameterTypeDelayRatio kDelayRatio;

} // namespace N4
} // namespace Zel
