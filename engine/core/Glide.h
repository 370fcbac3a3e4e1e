#pragma once
// The effects' block glide: a value moves toward its target by a fixed step per sample,
// (target - value) times the ramp step, computed once per block; a step below 1e-6 in
// magnitude snaps the value to its target instead.
//
//   const float step = glideStep(drive, driveTarget, rampStep);
//   for (...) { drive += step; ... }
#include <cmath>

namespace Zel {
namespace N4 {

inline float glideStep(float& value, float target, float rampStep)
{
    const float step = (target - value) * rampStep;
    if (std::fabs(step) < 0.000001f) {
        value = target;
        return 0.0f;
    }
    return step;
}

} // namespace N4
} // namespace Zel
