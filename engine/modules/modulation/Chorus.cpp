/*
 * Turns seven 0..1 settings into glide targets and sweeps two taps over one mono delay line.
 * setParameter hands each known value to map, which sets a target in samples or gain, and gliding_
 * tells process that something has to be stepped. process picks that flag up once per block,
 * advances the glides sample by sample, reads both taps and then stores the new input with the
 * feedback. prepare has to run first, because it sizes the line and works out the targets that
 * depend on the sample rate.
 */
#include "engine/modules/modulation/Chorus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeSquared s_ms("%.2f", "ms", 0.0f, 24.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_wave("Tri|Sine");
const zqParameterTypeFloat s_phase("%+.0f", "deg", -180.0f, 180.0f);

const zqParameterInfo s_params[Chorus::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.25f, "Depth", &s_ms, nullptr, 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &s_ms, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "LfoWave", 0, 1.0f, "LFO Wave", &s_wave, nullptr, 0, nullptr},
    {5, "LfoPhase", 0, 0.75f, "Offset", &s_phase, nullptr, 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// Has to agree with the 24 ms top of s_ms, or the display and the delay drift apart. Depth and
// Delay at their tops add up to 48 ms, just inside the 50 ms line.
constexpr float kMaxMs = 24.0f;
constexpr float kFeedbackScale = 0.245f;
constexpr float kFeedbackFromMix = 0.01f; // below this Mix the line gets no feedback
constexpr float kEmphasis = 1.46f;
constexpr float kDenormal = 1e-8f;

constexpr float kLevelGlideSeconds = 0.015f; // mix and feedback, each stage
constexpr float kTimeGlideSeconds = 0.05f;   // depth, offset and wave: slow enough to be heard as no pitch
constexpr float kDelayGlideSeconds = 0.1f;

} // namespace

Chorus::Chorus(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

Chorus::~Chorus() = default;

zqDSP* Chorus::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Chorus(parent, streamInfo); }
const zqParameterInfo* Chorus::parameterTable() { return s_params; }

bool Chorus::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Replays the stored values because the depth and delay targets are in samples and the LFO
    // increment is per sample; the settles further down need those targets in place.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    line_.prepare(static_cast<int>(kLineSeconds * sampleRate));
    for (SmoothValue* g : {&dry_, &wet_, &feedback_})
        g->setTime(kLevelGlideSeconds, sampleRate);
    depth_.setTime(kTimeGlideSeconds, sampleRate);
    offset_.setTime(kTimeGlideSeconds, sampleRate);
    rounding_.setTime(kTimeGlideSeconds, sampleRate);
    delay_.setTime(kDelayGlideSeconds, sampleRate);
    dry_.settle();
    depth_.settle();
    delay_.settle();
    offset_.settle();
    rounding_.settle(sine_.load() ? 1.0f : 0.0f);
    line_.write = 0;
    leftOut_ = rightOut_ = 0.0f;
    phase_ = leftPhase_ = 0.0f;
    wet_.settle(0.0f); // the wet signal fades in after prepare
    feedback_.settle(0.0f);
    gliding_ = true;
    return true;
}

void Chorus::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index < 0 || index >= kParamCount)
        return;
    map(index, v);
    // Rate has no glide: process loads increment_ anew for each block it renders, so a rate change
    // alone need not wake a block that could be skipped.
    if (index != kRate)
        gliding_ = true;
}

void Chorus::map(std::int32_t index, float v)
{
    switch (index) {
    case kRate:
        increment_ = 2.0f * kLfoRate001To10Hz.toPlain(v) / sampleRate;
        break;
    case kDepth:
        // Squared for finer control of short times: v = 0.25 gives 24 x 0.0625 = 1.5 ms, or 72
        // samples at 48 kHz.
        depth_.setTarget(kMaxMs * v * v * 0.001f * sampleRate);
        break;
    case kPreDelay:
        delay_.setTarget(kMaxMs * v * v * 0.001f * sampleRate);
        break;
    case kFeedback:
        // Depends on the stored Mix as well as on v, so the target has to be worked out again
        // whenever either of them changes.
        feedback_.setTarget(values[kMix] >= kFeedbackFromMix ? kFeedbackScale * v : 0.0f);
        break;
    case kLfoWave:
        sine_ = s_wave.toStep(v) != 0;
        break;
    case kLfoPhase:
        // The LFO cycle is 2 units long, so 1..3 stands for -180..+180 degrees without going
        // negative: v = 0.5 gives 2.0, a full cycle and thus no offset, and v = 0.75 gives 2.5, a
        // quarter cycle.
        offset_.setTarget(2.0f * v + 1.0f);
        break;
    case kMix:
        // At v = 0.5 dry is 0.75 and wet 0.1875; at v = 1 dry is gone and wet reaches 0.25. The
        // wet gain scales what enters the line, not what leaves it, so sound already in the line
        // keeps its level.
        dry_.setTarget(1.0f - v * v);
        wet_.setTarget(0.5f * v - 0.25f * v * v);
        // Mix may have crossed the threshold below which the feedback is cut.
        map(kFeedback, values[kFeedback]);
        break;
    default:
        break;
    }
}

const void* Chorus::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kLfoCode) {
        if (size)
            *size = static_cast<std::int32_t>(sizeof(float));
        return indicator_.answer();
    }
    if (size)
        *size = 0;
    return nullptr;
}

void Chorus::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                     std::int32_t offset)
{
    if (!beginStereoBlock(line_.ready(), inputs, outputs, offset, frames))
        return;
    if (!runTail(flags, frames)) {
        // With the tail over, the block is skipped unless a glide is pending; then it is rendered
        // after all and the silent mark is taken back. A skipped block leaves the LFO phase where
        // it was.
        if (!gliding_)
            return;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }

    // Cleared before the targets are looked at, so that a setParameter arriving during this block
    // raises the flag again and is served by the next one.
    const bool stepping = gliding_.exchange(false);
    if (stepping) {
        bool again = false;
        for (SmoothValue* g : {&dry_, &wet_, &feedback_, &offset_, &depth_, &delay_})
            again = g->beginBlock() || again;
        again = rounding_.begin(sine_.load(std::memory_order_relaxed) ? 1.0f : 0.0f) || again;
        if (again)
            gliding_ = true;
    }

    const float inc = increment_.load(std::memory_order_relaxed);
    const float longest = line_.longestDelay();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i];
        const float xr = inR[i];
        if (stepping) {
            for (SmoothValue* g : {&depth_, &delay_, &feedback_, &offset_, &dry_, &wet_})
                g->advance();
            rounding_.advance();
        }
        const float rounding = rounding_.current;

        phase_ = wrapPhase2(phase_ + inc);
        leftPhase_ = wrapPhase2(phase_ + offset_.current);

        float t = lfoTriangle(leftPhase_);
        t += (lfoRounded(t) - t) * rounding;
        const float y1 = line_.readDoubled(std::min(std::max(depth_.current * t + delay_.current, 0.0f), longest));
        // A coefficient above 1 overshoots and so lifts the treble: a step from 0 to 1 gives 1.46,
        // 0.79, 1.10 and settles on 1. It stays stable because the state is multiplied by 1 - 1.46
        // = -0.46 per sample.
        leftOut_ += (y1 - leftOut_) * kEmphasis;

        // The offset is applied a second time, which puts the right tap one offset past the left
        // and two past phase_.
        const float q = wrapPhase2(leftPhase_ + offset_.current);
        t = lfoTriangle(q);
        t += (lfoRounded(t) - t) * rounding;
        const float y2 = line_.readDoubled(std::min(std::max(depth_.current * t + delay_.current, 0.0f), longest));
        rightOut_ += (y2 - rightOut_) * kEmphasis;

        line_.stepBack();
        // Feedback at its top rings the line up on a tone: the level bound holds the output.
        outL[i] = boundLevel(xl * dry_.current + leftOut_, kLevelBoundHighKnee);
        outR[i] = boundLevel(xr * dry_.current + rightOut_, kLevelBoundHighKnee);
        // Feedback takes the plain taps, not leftOut_ and rightOut_, so the treble lift does not
        // build up on each pass through the line. The tiny constant keeps a fading line out of
        // denormal numbers.
        line_.store((y1 + y2) * feedback_.current + (xl + xr) * wet_.current + kDenormal);
    }
    // Sampled once per rendered block, from the phase of its last frame.
    indicator_.publish(leftPhase_ > 1.0f ? 1.0f : 0.0f);

    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
