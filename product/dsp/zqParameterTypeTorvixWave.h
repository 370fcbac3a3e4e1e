#pragma once
// The oscillator shape display of the tube synth: 0..300 from the first wave (the name
// held in the format field, "Tri" or "Noise") through "Saw" and "Square" to "1% Pulse",
// with mixtures in between ("70% Tri, 30% Saw", "40% Saw, 60% Square", "35% Pulse").
// Parsing and the plain value are those of the float type; the unit is empty.
#include "framework/zqParameterType.h"

class zqParameterTypeTorvixWave : public zqParameterTypeFloat {
public:
    explicit zqParameterTypeTorvixWave(const char* firstWave);
    void toString(char* buffer, float x) const override;
};
