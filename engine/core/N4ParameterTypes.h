#pragma once
// Parameter types that the engine's modules use in their parameter tables, besides the
// framework's own: a left/right delay ratio, an LFO-style rate whose midpoint is 1, a
// linear gain shown in decibels, filter cutoffs whose end position reads "Off", and the
// list of tempo divisions of the tempo-synced LFOs.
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

// A send level whose normalised value is the linear gain itself (0 silent, 1 unity),
// shown and typed in decibels: max + 20 log10 x, values below min shown as the label.
class zqParameterTypeLin_dB : public zqParameterTypedB {
public:
    using zqParameterTypedB::zqParameterTypedB;
    float toPlain(float x) const override;
    // 10^((dB - max) / 20), limited to max; below min (or NaN) 0. The inherited parse
    // reads the text through it.
    float fromPlain(float dB) const override;
};

// A low-pass cutoff that switches its filter off at the top end: exactly 1 shows "Off"
// without a unit; everything else is the exponential type's.
class zqParameterTypeFilterLP_withOff : public zqParameterTypeExp {
public:
    using zqParameterTypeExp::zqParameterTypeExp;
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
};

// A high-pass cutoff that switches its filter off at the bottom end (exactly 0).
class zqParameterTypeFilterHP_withOff : public zqParameterTypeExp {
public:
    using zqParameterTypeExp::zqParameterTypeExp;
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
};

// An exponential range whose bottom end, below a given normalised value, stands for one
// fixed plain value (for instance an attack that acts at once, shown as 0, or a filter
// that sits far below the range); text, unit and plain value all follow it.
class zqParameterTypeExpWithFloor : public zqParameterTypeExp {
public:
    zqParameterTypeExpWithFloor(const char* format, const char* unit, float min, float max, float below,
                                float floorValue, std::int32_t flags = 0);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
    float toPlain(float x) const override;

    float getBelow() const { return below; }
    float getFloorValue() const { return floorValue; }

private:
    bool atFloor(float x) const { return sanitize(x) < below; }

    float below;
    float floorValue;
};

// The send levels: -100..0 dB, "%+.1f", "-Inf" below.
extern const zqParameterTypeLin_dB kLinearGainDecibels;
// 20 Hz..20 kHz cutoffs with "Off" at their end.
extern const zqParameterTypeFilterLP_withOff kFilterLPWithOff;
extern const zqParameterTypeFilterHP_withOff kFilterHPWithOff;
// The 16 tempo divisions of the synced LFOs ("8/4" .. "16"), and the LFO cycles per beat
// of the division that a normalised value selects (step min(15, int(15 x + 0.5))).
extern const zqParameterTypeString kSyncDivisions;
int syncDivisionStep(float x);
double syncCyclesPerBeat(float x);
// The display type of a 0.01..10 Hz LFO rate row: the divisions while the LFO is synced.
const zqParameterType* lfoRateDisplayType(bool synced);

// The rate types the engine defines; the modules' tables say which they use.
extern const zqParameterTypeLfoRate kLfoRate001To100Hz; // 0.01..100 Hz
extern const zqParameterTypeLfoRate kLfoRate01To20Hz;   // 0.1..20 Hz
extern const zqParameterTypeLfoRate kLfoRate001To10Hz;  // 0.01..10 Hz
extern const zqParameterTypeLfoRate kLfoRate001To20Hz;  // 0.01..20 Hz
extern const zqParameterTypeLfoRate kLfoRate0To10s;     // 0..10 s
extern const zqParameterTypeDelayRatio kDelayRatio;

} // namespace N4
} // namespace Zel
