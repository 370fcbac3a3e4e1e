/*
 * Adds a quiet tone to one of eight channels at a time, moving on about once per second, with a
 * ninth step that stays silent. process counts frames, picks the step and then mixes into the
 * existing output.
 */
#include "engine/modules/modulation/SurroundTester.h"

namespace Zel {
namespace N4 {

SurroundTester::SurroundTester(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info) {}

SurroundTester::~SurroundTester() = default;

zqDSP* SurroundTester::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new SurroundTester(parent, streamInfo); }

bool SurroundTester::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    stepLength_ = static_cast<std::int32_t>(sampleRate);
    counter_ = 0;
    step_ = 0;
    phase_ = 0.0f;
    increment_ = 0.0f;
    return true;
}

void SurroundTester::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    (void)inputs;
    if (flags) {
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
        *flags |= zelPlugin::kProcessLayoutMask;
    }
    if (frames <= 0 || !outputs)
        return;
    counter_ += frames;
    // At most one step is taken per block. The excess frames carry over, so the average step
    // length stays exact.
    if (counter_ > stepLength_) {
        step_ = (step_ + 1) % kSteps;
        counter_ -= stepLength_;
    }
    const int channel = step_ % 8;
    if (step_ == 8) {
        phase_ = 0.0f;
        increment_ = 0.0f;
    } else {
        // The phase spans 2 units, so 500 per step number gives multiples of 250 Hz.
        increment_ = static_cast<float>(step_ + 1) * 500.0f / sampleRate;
    }
    float* out = outputs[channel];
    if (!out)
        return;
    out += offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        phase_ += increment_;
        if (phase_ > 1.0f)
            phase_ -= 2.0f;
        // The cubic approximates a sine and peaks near 0.385, so the tone peaks near 0.125.
        out[i] += (phase_ - phase_ * phase_ * phase_) * 0.326f;
    }
}

} // namespace N4
} // namespace Zel
