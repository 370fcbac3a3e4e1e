#pragma once
// The glide of the effects' smoothed values: once per block the per-sample step toward
// the target is (target - current) * ramp step; a step below 1e-6 in magnitude puts the
// value at its target at once and answers 0.
//
//   const float step = glideStep(gainTarget, gain, rampStep);
//   for (...) { ...; gain += step; }
#include <cmath>

namespace Zel {
namespace N4 {

inline float glideStep(float target, float& current, float rampStep)
{
    const float step = (target - current) * rampStep;
    if (std::fabs(step) < 1e-6f) {
        current = target;
        return 0.0f;
    }
    return step;
}

} // namespace N4
} // namespace Zel
