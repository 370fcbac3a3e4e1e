#pragma once
// Small pieces every time-based and modulation effect is built from:
//
// - GlideValue: a value that must not click. Set-parameter writes its target (from any
//   thread); once per block the audio thread computes the per-sample step
//   (target - current) * rate and adds it every sample. A step below 1e-6 in magnitude
//   puts the value on its target at once.
// - the dry/wet law of the mix knob: dry = 1 - m^2, wet = 2m - m^2.
// - the tail reload: while the input is flagged silent, any output sample above 1e-6
//   refills the tail countdown, so a recirculating echo is never cut.
//
//   GlideValue wet;
//   wet.setTarget(mixWet(v));              // setParameter
//   wet.beginBlock(rampStep);              // process, once per block
//   for (...) { wet.advance(); y = x * wet.current; }
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/Glide.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

struct GlideValue {
    static constexpr float kSnap = 1e-6f;

    void setTarget(float v) { target.store(v, std::memory_order_relaxed); }
    float getTarget() const { return target.load(std::memory_order_relaxed); }
    // The current value takes its target; no step.
    void settle()
    {
        current = getTarget();
        step = 0.0f;
    }
    // Step for this block at `rate` of the remaining distance per sample; snaps to the
    // target when the step is negligible. Answers whether the value still moves.
    bool beginBlock(float rate)
    {
        const float t = getTarget();
        step = (t - current) * rate;
        if (std::fabs(step) < kSnap) {
            current = t;
            step = 0.0f;
            return false;
        }
        return true;
    }
    // The same for a value whose last jump must stay inaudible (a filter coefficient, a
    // gain on a loud signal): it snaps only within 1e-5 of its target, and never passes
    // it in a block of `frames` (a block longer than the rate was made for).
    bool beginBlockFine(float rate, std::int32_t frames)
    {
        step = fineGlideStep(current, getTarget(), rate, frames);
        return step != 0.0f;
    }
    void advance() { current += step; }
    // A step that reaches the target in 1 / k samples (no snap).
    void stepOver(float k) { step = (getTarget() - current) * k; }
    // After a block: a value that went past its target (a block longer than the ramp
    // was made for) takes the target.
    void endBlock()
    {
        if (step != 0.0f && (current - getTarget()) * step > 0.0f)
            settle();
    }

    std::atomic<float> target{0.0f};
    float current = 0.0f;
    float step = 0.0f;
};

inline float mixDry(float m) { return 1.0f - m * m; }
inline float mixWet(float m) { return 2.0f * m - m * m; }

// Checks a stereo block's channel pointers. An effect that is not ready (not prepared)
// lets its input pass unchanged. Answers whether the effect is to process the block.
inline bool beginStereoBlock(bool ready, float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return false;
    if (ready)
        return true;
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != inputs[c])
            std::memmove(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<std::size_t>(frames));
    return false;
}

// True when any of the first `channels` outputs holds a sample above 1e-6 in magnitude
// within [offset, offset + frames).
inline bool outputAudible(float* const* outputs, int channels, std::int32_t offset, std::int32_t frames)
{
    if (!outputs)
        return false;
    for (int c = 0; c < channels; ++c) {
        const float* o = outputs[c];
        if (!o)
            continue;
        o += offset;
        for (std::int32_t i = 0; i < frames; ++i)
            if (std::fabs(o[i]) > 1e-6f)
                return true;
    }
    return false;
}

// The tail rule's second half, run at the end of a processed block: with the input
// flagged silent, an audible stereo output refills the tail countdown.
inline void reloadTailWhenAudible(N4Effect& effect, const std::uint32_t* flags, float* const* outputs,
                                  std::int32_t offset, std::int32_t frames)
{
    if (flags && (*flags & zelPlugin::kProcessInputSilent) && outputAudible(outputs, 2, offset, frames))
        effect.tailRemaining = effect.tailLength;
}

} // namespace N4
} // namespace Zel
