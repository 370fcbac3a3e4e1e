#pragma once
// The analogue polysynth's own parameter types.
//
// zqParameterTypeTorvixWave: an oscillator shape 0..300 that reads as the wave it makes:
// 0 the oscillator's own first wave (its item name is the type's format: "Tri" or
// "Noise"), 100 "Saw", 200 "Square", 300 "1% Pulse", with mixes in between ("75% Tri",
// "60% Saw", "60% Sqr", "25% Pulse").
//
// zqParameterTypeWarpedExp: envelope times 0.001..100 s on an exponential curve warped
// by a signed square around the middle, so the knob's centre range is fine-grained.
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

class zqParameterTypeTorvixWave : public zqParameterTypeFloat {
public:
    explicit zqParameterTypeTorvixWave(const char* itemName);
    void toString(char* buffer, float x) const override;
};

class zqParameterTypeWarpedExp : public zqParameterTypeExp {
public:
    zqParameterTypeWarpedExp(const char* format = nullptr, const char* unit = "s", float min = 0.001f,
                             float max = 100.0f);
    // The exponential type's texts and units read toPlain, which warps.
    float fromString(const char* text, float current) const override;
    float toPlain(float x) const override;

    // The exponential curve's position for a knob value, and back.
    static float warp(float x);
    static float unwarp(float u);
};

} // namespace N4
} // namespace Zel
