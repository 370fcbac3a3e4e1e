#pragma once
// A value that glides to each new target along a smooth curve: two one-pole stages in
// series, stepped every sample. The move sets off and arrives without a corner (a block
// glide starts at its full speed, a corner that a loud signal under a gain or a mix makes
// heard at low sample rates), and its time constant is set in seconds, so a move lasts
// as long at every rate and block size.
//
//   SmoothValue wet;
//   wet.setTime(0.015f, sampleRate);       // prepare
//   wet.setTarget(mixWet(v));              // setParameter (any thread)
//   if (wet.beginBlock()) ...              // process, once per block: whether it moves
//   for (...) { y = x * wet.advance(); }
#include <atomic>
#include <cmath>

namespace Zel {
namespace N4 {

struct SmoothValue {
    static constexpr float kSnap = 1e-6f;

    void setTarget(float v) { target.store(v, std::memory_order_relaxed); }
    float getTarget() const { return target.load(std::memory_order_relaxed); }
    // Time constant of each stage.
    void setTime(float seconds, float sampleRate)
    {
        const float n = seconds * sampleRate;
        factor = n > 1.0f ? 1.0f - std::exp(-1.0f / n) : 1.0f;
    }
    // The value takes its target at once.
    void settle()
    {
        aim = current = middle = getTarget();
        moving = false;
    }
    // Takes the target up for a block; answers whether the value moves in it.
    bool beginBlock()
    {
        aim = getTarget();
        moving = current != aim || middle != aim;
        return moving;
    }
    // One sample on (call every sample of a block in which it moves); answers the value.
    float advance()
    {
        if (moving) {
            middle += (aim - middle) * factor;
            current += (middle - current) * factor;
            if (std::fabs(aim - current) < kSnap && std::fabs(aim - middle) < kSnap) {
                current = middle = aim;
                moving = false;
            }
        }
        return current;
    }

    std::atomic<float> target{0.0f};
    float aim = 0.0f;
    float middle = 0.0f;
    float current = 0.0f;
    float factor = 1.0f;
    bool moving = false;
};

} // namespace N4
} // namespace Zel
