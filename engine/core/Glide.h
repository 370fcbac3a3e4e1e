#pragma once
// The effects' block glide: a value moves toward its target by a fixed step per sample,
// (target - value) times the ramp step, computed once per block; a step below 1e-6 in
// magnitude snaps the value to its target instead.
//
//   const float step = glideStep(drive, driveTarget, rampStep);
//   for (...) { drive += step; ... }
#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/core/SmoothValue.h" // the smooth glide, for a value that must not click where it sets off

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

// The same glide for a value whose last jump must stay inaudible (a filter coefficient,
// a gain on a loud signal): it takes its target only within 1e-5 of it, and its step
// never carries it past the target within a block of `frames`.
inline float fineGlideStep(float& value, float target, float rampStep, std::int32_t frames)
{
    const float distance = target - value;
    if (std::fabs(distance) < 1e-5f) {
        value = target;
        return 0.0f;
    }
    if (frames > 0 && rampStep * static_cast<float>(frames) > 1.0f)
        rampStep = 1.0f / static_cast<float>(frames);
    return distance * rampStep;
}

// N values that glide together by the fine block glide: a block takes the targets and
// computes each step once (begin), then every sample steps the values (advance). The
// targets may be set on another thread than the one that processes.
//
//   glide.setTarget(0, coefficientFor(v));      // set-parameter
//   glide.begin(rampStep, frames);              // process, once per block
//   for (...) { glide.advance(); y = run(x, glide.value[0]); }
template <int N>
struct GlideSet {
    // The values take their targets at once (prepare).
    void settle()
    {
        for (int i = 0; i < N; ++i) {
            value[i] = getTarget(i);
            step[i] = 0.0f;
        }
    }
    // Answers whether any value moves in this block of `frames` (none passes its target
    // in a block longer than the rate was made for).
    bool begin(float rampStep, std::int32_t frames)
    {
        bool moving = false;
        for (int i = 0; i < N; ++i) {
            step[i] = fineGlideStep(value[i], getTarget(i), rampStep, frames);
            moving = moving || step[i] != 0.0f;
        }
        return moving;
    }
    void advance()
    {
        for (int i = 0; i < N; ++i)
            value[i] += step[i];
    }

    void setTarget(int i, float v) { target[i].store(v, std::memory_order_relaxed); }
    float getTarget(int i) const { return target[i].load(std::memory_order_relaxed); }

    std::atomic<float> target[N] = {};
    float value[N] = {};
    float step[N] = {};
};

} // namespace N4
} // namespace Zel
