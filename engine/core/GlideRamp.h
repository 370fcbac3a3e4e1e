#pragma once
// The ramp of the smoothed filter and gain blocks (SmoothBiquad, SmoothGain): a value r
// that falls from 1 toward its target (below 0) and is caught at 0, one step a sample.
// Plain, it moves by (target - r) * rate, so a glide sets off at its full speed; with a
// smooth start it follows a first stage (lead) that falls toward the target, each at
// twice the rate, so the glide sets off without a corner.

namespace Zel {
namespace N4 {

// A target an owner may give the ramp in place of its usual -0.2: a hair below the 0 at
// which it is caught, so that the glide arrives nearly without a corner (at a tenth of
// the speed), taking about twice as long.
constexpr float kGlideRampNearTarget = -0.02f;

inline float stepGlideRamp(float r, float& lead, float target, float rate, bool smoothStart)
{
    if (smoothStart) {
        lead += (target - lead) * (2.0f * rate);
        r += (lead - r) * (2.0f * rate);
    } else {
        r += (target - r) * rate;
    }
    return r < 0.0f ? 0.0f : r;
}

} // namespace N4
} // namespace Zel
