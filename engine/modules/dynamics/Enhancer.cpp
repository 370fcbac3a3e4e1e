/*
 * Adds three bands to each channel's dry signal: a low-passed mono sum, a state-variable treble
 * term and rectified harmonics. A parameter change only stores a target, a coefficient or a
 * frequency ratio; process takes these up at the start of a block, moves the four gains sample by
 * sample and carries the filter states over to the next block. The high frequency takes a separate
 * path, through a counter that tells process when to recompute its filters. prepare must run
 * before process, as the coefficients depend on the sample rate.
 */
#include "engine/modules/dynamics/Enhancer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/LevelBound.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// The amounts show 12 x with a dB unit; the mapping below is not in decibels.
zqParameterTypeFloat s_amount("%.1f", "dB", 0.0f, 12.0f);
zqParameterTypeExp s_lowFreq(nullptr, "Hz", 40.0f, 640.0f);
zqParameterTypeExp s_highFreq(nullptr, "Hz", 1000.0f, 10000.0f);
zqParameterTypeString s_phase("+|-");
zqParameterTypedB s_output("%+.1f", "dB", -100.0f, 0.0f, "-Inf");

const zqParameterInfo s_params[Enhancer::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "LowGain", 0, 0.0f, "Low Gain", &s_amount, nullptr, 0, nullptr},
    {1, "LowFreq", 0, 0.5f, "Low Freq", &s_lowFreq, nullptr, 0, nullptr},
    {2, "HighGain", 0, 0.0f, "High Gain", &s_amount, nullptr, 0, nullptr},
    {3, "HighFreq", 0, 0.5f, "High Freq", &s_highFreq, nullptr, 0, nullptr},
    {4, "Harmonics", 0, 0.0f, "Harmonics", &s_amount, nullptr, 0, nullptr},
    {5, "HarmPhase", 0, 0.0f, "Harm. Phase", &s_phase, nullptr, 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &s_output, nullptr, 0, nullptr},
};

constexpr float kSplitHz = 750.0f;
// Added to each input sample, so that the filters are fed a tiny constant and not exact zeros when
// the input is silent.
constexpr float kInputOffset = 1e-8f;
constexpr float kRectifyFloor = 1e-8f;

} // namespace

Enhancer::Enhancer(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    for (AllpassCrossover& c : crossovers_)
        c.init();
    setParameterTable(s_params, kParamCount, kParamCount);
}

Enhancer::~Enhancer() = default;

zqDSP* Enhancer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Enhancer(parent, streamInfo);
}

const zqParameterInfo* Enhancer::parameterTable()
{
    return s_params;
}

bool Enhancer::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (int s = 0; s < 4; s += 2) {
        crossovers_[s].init();
        // The frequency is given as a fraction of half the sample rate: at 48000 Hz, 2 * 750 /
        // 48000 = 0.03125. The odd crossovers get theirs from applyHighFrequency below.
        crossovers_[s].setFrequency(2.0f * kSplitHz * inverseSampleRate);
        crossovers_[s + 1].init();
    }
    bassU_ = bassT_ = 0.0f;
    for (auto& ch : svf_)
        ch[0] = ch[1] = 0.0f;
    for (std::int32_t i = 0; i < publishedCount; ++i) {
        notifyObservers(1, i, values[i]);
        mapParameter(i);
    }
    // mapParameter has only noted the new ratio, so the filters are set here; the two counters can
    // then start out equal. Copying the targets makes the first block start at its final gains,
    // without a glide.
    applyHighFrequency();
    std::copy(target_, target_ + kGainCount, current_);
    highCount_ = appliedCount_ = 0;
    changed_ = false;
    return true;
}

void Enhancer::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    mapParameter(index);
    changed_ = true;
}

void Enhancer::mapParameter(std::int32_t index)
{
    const float x = values[index];
    switch (index) {
    case kLowGain: target_[kLow] = 2.0f * x * x; break;
    case kLowFreq: bassCoef_ = onePoleCoefficient(s_lowFreq.toPlain(x) * inverseSampleRate); break;
    case kHighGain: target_[kHigh] = 0.75f * x * x; break;
    case kHighFreq:
        // Only the ratio is stored and the counter raised. The filters keep their old setting
        // until process compares the counters, so a block is never rendered with half of a change.
        ratio_ = s_highFreq.toPlain(x) * inverseSampleRate;
        ++highCount_;
        break;
    case kHarmonics:
    case kHarmPhase: {
        // Amount and phase share one signed gain, so a change of either recomputes it from both.
        // Amount 0.5 gives 1.0 with phase \"+\" and -1.0 with \"-\"; a change of phase therefore
        // glides through zero.
        const float h = values[kHarmonics];
        target_[kHarm] = 2.0f * h * h * (values[kHarmPhase] < 0.5f ? 2.0f : -2.0f);
        break;
    }
    case kOutput: target_[kOut] = x * x; break;
    default: break;
    }
}

void Enhancer::applyHighFrequency()
{
    crossovers_[1].setFrequency(2.0f * ratio_);
    crossovers_[3].setFrequency(2.0f * ratio_);
    highCoef_ = onePoleCoefficient(ratio_);
    highDamping_ = 2.16f - 0.9f * highCoef_ * highCoef_;
}

void Enhancer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                       std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        // With nothing to render, the gains jump to their targets, so that the next sound does not
        // begin with a leftover glide.
        std::copy(target_, target_ + kGainCount, current_);
        changed_ = false;
        return;
    }
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;

    if (highCount_ != appliedCount_) {
        appliedCount_ = highCount_;
        applyHighFrequency();
    }
    float step[kGainCount] = {};
    // A block longer than the prepared maximum ends its glide at the target, never past it.
    const float rate = std::min(rampStep, 1.0f / static_cast<float>(frames));
    if (changed_) {
        changed_ = false;
        for (int g = 0; g < kGainCount; ++g) {
            step[g] = fineGlideStep(current_[g], target_[g], rate, frames);
            // Stays true while at least one gain still moves, so the next block works out new
            // steps from the gains reached. Once the steps are all zero, the gliding branch is
            // skipped.
            changed_ = changed_ || step[g] != 0.0f;
        }
    }
    const bool gliding = changed_;
    float g[kGainCount];
    std::copy(current_, current_ + kGainCount, g);
    const float c = bassCoef_;
    const float k = highCoef_;
    const float damping = highDamping_;
    float u = bassU_, t = bassT_;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (std::int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int j = 0; j < kGainCount; ++j)
                g[j] += step[j];
        const float xs[2] = {in[0][i] + kInputOffset, in[1][i] + kInputOffset};
        // Both channels feed one pair of cascaded one-pole low-passes. On a steady input u and t
        // become equal, and the bass settles at 0.85 of that level.
        u += c * ((xs[0] + xs[1]) * g[kLow] - u);
        t += c * (u - t);
        const float bass = t - 0.15f * u;
        for (int ch = 0; ch < 2; ++ch) {
            const float x = xs[ch];
            double a, o;
            crossovers_[2 * ch].processBranches(x, a, o);
            const float d = static_cast<float>(a - o);
            // Rectification comes before the gain's sign matters: d is tested first and then
            // scaled, so a negative harmonics gain flips the polarity of the pulses and does not
            // select the other half-wave.
            const float j = d > kRectifyFloor ? d * g[kHarm] : kRectifyFloor;
            crossovers_[2 * ch + 1].processBranches(j, a, o);
            const float harmonics = static_cast<float>(a - o);
            float& s1 = svf_[ch][0];
            float& s2 = svf_[ch][1];
            // h uses the states of the previous sample, while s2 below uses the s1 just updated;
            // swapping these lines changes the filter. A constant input settles with h and s1 at
            // zero, so the presence term adds nothing there.
            const float h = (damping * x - s1) * damping - s2;
            s1 += k * h;
            s2 += k * s1;
            const float presence = (h - s1) * g[kHigh];
            // The three bands on top of the output gain: the level bound holds the sum.
            out[ch][i] = boundLevel((presence + bass + x + harmonics) * g[kOut]);
        }
    }
    bassU_ = u;
    bassT_ = t;
    std::copy(g, g + kGainCount, current_);
}

} // namespace N4
} // namespace Zel
