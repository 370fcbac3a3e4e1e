#pragma once
// How a harmony voice chooses its pitch: the voice modes, the Note item list and the
// interval of each item per mode, and the shift in semitones a mode asks for, given
// the sung pitch, key, scale and held triad. Unlike pitch correction, a harmony keeps
// the singer's own intonation: except in Fixed mode it moves by whole semitones from
// the nearest note sung.
#include <cstdint>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace HarmonyRules {

enum Mode { kScale = 0, kChroma, kFixed, kTriad, kRoot, kRootScale, kModeCount };

// The mode list and the Note list type of each mode.
const zqParameterTypeString& modeType();
const zqParameterTypeString& noteType(int mode);
int itemOf(float x, int count);
// Interval of Note item `item` in `mode`.
int intervalOf(int mode, int item);
// Interval of a normalised Note value in `mode`.
int intervalOfValue(int mode, float x);

struct Context {
    float reference = 440.0f;
    int key = 0;
    int scale = 0;
    int rootSplitKey = 0;
    int triadIndex = 0; // root * 3 + quality (0 major, 1 minor, 2 sus4)
};

// The shift in semitones voice mode `mode` with interval `interval` asks for over a
// sung frequency of x Hz.
float shiftFor(int mode, int interval, float x, const Context& c);

} // namespace HarmonyRules

} // namespace N4
} // namespace Zel
