/*
 * Mixes two inputs into two outputs through four gliding gains. setParameter turns level, pan and
 * polarity into gain targets and raises changed_; process takes that flag, starts the glides and
 * raises it again while a gain is still moving. The flag also keeps blocks running after the tail
 * has ended, so a glide can finish.
 */
#include "engine/modules/modulation/StereoPanTrim.h"

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_phase("+|-");

const zqParameterInfo s_params[StereoPanTrim::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "LevelL", 0, 0.5f, "Left Level", &s_level, nullptr, 0, nullptr},
    {1, "PanL", 0, 0.0f, "Left Pan", &s_percent, nullptr, 0, nullptr},
    {2, "PhaseLL", 0, 0.0f, "L>L Phase", &s_phase, nullptr, 0, nullptr},
    {3, "PhaseLR", 0, 0.0f, "L>R Phase", &s_phase, nullptr, 0, nullptr},
    {4, "LevelR", 0, 0.5f, "Right Level", &s_level, nullptr, 0, nullptr},
    {5, "PanR", 0, 1.0f, "Right Pan", &s_percent, nullptr, 0, nullptr},
    {6, "PhaseRL", 0, 0.0f, "R>L Phase", &s_phase, nullptr, 0, nullptr},
    {7, "PhaseRR", 0, 0.0f, "R>R Phase", &s_phase, nullptr, 0, nullptr},
};

// The sign is part of the gain target, so a polarity switch glides through zero instead of
// jumping.
inline float polarity(float v) { return v >= 0.5f ? -1.0f : 1.0f; }

constexpr float kGlideSeconds = 0.015f; // levels, pans and polarities glide

} // namespace

StereoPanTrim::StereoPanTrim(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

StereoPanTrim::~StereoPanTrim() = default;

zqDSP* StereoPanTrim::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new StereoPanTrim(parent, streamInfo); }
const zqParameterInfo* StereoPanTrim::parameterTable() { return s_params; }

// Targets are replayed before settle, so the gains start at their settings rather than gliding
// there.
bool StereoPanTrim::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (auto& g : gains_) {
        g.setTime(kGlideSeconds, sampleRate);
        g.settle();
    }
    return true;
}

void StereoPanTrim::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index >= 0 && index <= kPhaseLR) {
        // Level 0.5 gives 1, and 1 gives 4 (about +12 dB). With level 0.5 and pan 0.25, 0.75 goes
        // left and 0.25 right; the two magnitudes add up to the level. A change to one of the four
        // settings recomputes both gains from the stored values.
        const float a = 4.0f * values[kLevelL] * values[kLevelL];
        gains_[kLtoL].setTarget((1.0f - values[kPanL]) * a * polarity(values[kPhaseLL]));
        gains_[kLtoR].setTarget(values[kPanL] * a * polarity(values[kPhaseLR]));
    } else if (index >= kLevelR && index < kParamCount) {
        const float b = 4.0f * values[kLevelR] * values[kLevelR];
        gains_[kRtoL].setTarget((1.0f - values[kPanR]) * b * polarity(values[kPhaseRL]));
        gains_[kRtoR].setTarget(values[kPanR] * b * polarity(values[kPhaseRR]));
    }
    changed_.store(true, std::memory_order_release);
}

void StereoPanTrim::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!beginStereoBlock(true, inputs, outputs, offset, frames))
        return;
    // Cleared before the targets are picked up: a setting that arrives later raises the flag again
    // and is handled in the next block.
    bool changed = changed_.exchange(false, std::memory_order_acq_rel);
    // runTail stands first so that it is called even when a change is pending.
    if (!runTail(flags, frames) && !changed)
        return;
    if (changed) {
        bool moving = false;
        for (auto& g : gains_)
            moving |= g.beginBlock();
        if (moving)
            changed_.store(true, std::memory_order_release);
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        for (auto& g : gains_)
            g.advance();
        // Both inputs are read before either output is written, which keeps processing in place
        // correct.
        const float l = inL[i], r = inR[i];
        outL[i] = l * gains_[kLtoL].current + r * gains_[kRtoL].current;
        outR[i] = l * gains_[kLtoR].current + r * gains_[kRtoR].current;
    }
}

} // namespace N4
} // namespace Zel
