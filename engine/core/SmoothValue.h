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
//
// SmoothGlide is the same glide toward an aim its owner hands over (begin(aim)) where
// the target lives elsewhere.
#include <algorithm>
#include <atomic>
#include <cmath>

namespace Zel {
namespace N4 {

// The glide itself, toward an aim the owner hands over once per block.
struct SmoothGlide {
    static constexpr float kSnap = 1e-6f;
    // A gain's usual time constant per stage: 63 % of the way after about 1/30 s.
    static constexpr float kSeconds = 1.0f / 64.0f;

    // Time constant of each stage.
    void setTime(float seconds, float sampleRate)
    {
        const float n = seconds * sampleRate;
        factor = n > 1.0f ? 1.0f - std::exp(-1.0f / n) : 1.0f;
    }
    // The value is v at once.
    void settle(float v)
    {
        aim = current = v;
        first = second = 0.0f;
        moving = false;
    }
    // Takes an aim up for a block; answers whether the value moves in it.
    bool begin(float t)
    {
        if (t != aim) {
            // The stages keep where they are: only their distances to the aim change.
            first += aim - t;
            second += aim - t;
            aim = t;
        }
        moving = first != 0.0f || second != 0.0f;
        return moving;
    }
    // One sample on (call every sample of a block in which it moves); answers the value.
    float advance()
    {
        if (moving) {
            // Distances to the aim decay (a float sum would stall short of the aim).
            first -= first * factor;
            second += (first - second) * factor;
            if (std::fabs(first) < kSnap && std::fabs(second) < kSnap) {
                first = second = 0.0f;
                moving = false;
            }
            current = aim + second;
        }
        return current;
    }

    float aim = 0.0f;
    float current = 0.0f;
    float first = 0.0f;  // the first stage's distance to the aim
    float second = 0.0f; // the second's: current - aim
    float factor = 1.0f;
    bool moving = false;
};

// A gain that glides by its logarithm (a move in decibels as fast up as down): the owner
// hands over ln of the gain it aims at.
//
//   out.settle(std::log(g));                // prepare
//   const bool moves = out.begin(lnAim);    // process, once per block
//   for (...) { y = x * (moves ? out.advance() : out.gain); }
struct SmoothLogGain {
    void setTime(float seconds, float sampleRate) { glide.setTime(seconds, sampleRate); }
    void settle(float ln)
    {
        glide.settle(ln);
        gain = std::exp(ln);
    }
    bool begin(float ln)
    {
        const bool moves = glide.begin(ln);
        if (!moves)
            gain = std::exp(glide.current);
        return moves;
    }
    float advance()
    {
        gain = std::exp(glide.advance());
        return gain;
    }

    SmoothGlide glide;
    float gain = 1.0f;
};

// A value that moves to each new aim along a raised-cosine curve of a fixed length: it sets
// off and arrives without a corner and stands exactly on its aim at the end, with no tail
// creeping on (a gain heard through a bend, where the last thousandth of a glide's way
// still reads). A new aim mid-move starts a new curve from where the value stands.
//
//   out.setTime(SmoothRamp::kSeconds, sampleRate);  // prepare
//   out.settle(gain);
//   const bool moves = out.begin(aim);              // process, once per block
//   for (...) { y = x * (moves ? out.advance() : out.current); }
struct SmoothRamp {
    static constexpr float kSeconds = 0.05f;

    void setTime(float seconds, float sampleRate)
    {
        length = std::max(1, static_cast<int>(seconds * sampleRate));
        inverseLength = 1.0f / static_cast<float>(length);
    }
    void settle(float v)
    {
        aim = from = current = v;
        left = 0;
    }
    bool begin(float t)
    {
        if (t != aim) {
            from = current;
            aim = t;
            left = length;
        }
        return left > 0;
    }
    float advance()
    {
        if (left > 0) {
            --left;
            const float p = static_cast<float>(left) * inverseLength; // 1 .. 0
            current = left > 0 ? aim + (from - aim) * 0.5f * (1.0f - std::cos(3.14159265f * p)) : aim;
        }
        return current;
    }

    float aim = 0.0f, from = 0.0f, current = 0.0f;
    float inverseLength = 1.0f;
    int length = 1, left = 0;
};

// A glide whose target any thread sets.
struct SmoothValue : SmoothGlide {
    using SmoothGlide::settle;
    void setTarget(float v) { target.store(v, std::memory_order_relaxed); }
    float getTarget() const { return target.load(std::memory_order_relaxed); }
    // The value takes its target at once.
    void settle() { SmoothGlide::settle(getTarget()); }
    // Takes the target up for a block; answers whether the value moves in it.
    bool beginBlock() { return begin(getTarget()); }

    std::atomic<float> target{0.0f};
};

} // namespace N4
} // namespace Zel
