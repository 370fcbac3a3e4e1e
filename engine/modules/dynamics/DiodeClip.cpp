/*
 * Replaces a stereo signal by plus or minus its own envelope and mixes the result with the dry
 * input. prepare sizes the work buffers and pushes the stored values through setParameter, which
 * turns them into filter designs, coefficients and targets; process then splits a block into
 * pieces that processChunk can hold. There the high-passed copies drive an envelope, a quantised
 * sample-and-hold and a slow tracker, which together pick the sign, before the output filters and
 * the mix. These states carry over between chunks, so chunks must run in order.
 */
#include "engine/modules/dynamics/DiodeClip.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GlideRamp.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeFloat s_inputHP("%.0f", "Hz", 200.0f, 800.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeFloat s_outputHP("%.0f", "Hz", 1000.0f, 4000.0f);
const zqParameterTypeFloat s_outputLP("%.0f", "Hz", 2000.0f, 12000.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);

const zqParameterInfo s_params[DiodeClip::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "InHP", 0, 0.5f, "Input HP", &s_inputHP, nullptr, 0, nullptr},
    {1, "EnvRate", 0, 0.5f, "Env Speed", &s_percent, nullptr, 0, nullptr},
    {2, "OutHP", 0, 0.33333f, "Output HP", &s_outputHP, nullptr, 0, nullptr},
    {3, "OutLP", 0, 0.4f, "Output LP", &s_outputLP, nullptr, 0, nullptr},
    {4, "Wide", 0, 0.0f, "Wide", &s_onOff, nullptr, 0, nullptr},
    {5, "Solo", 0, 0.0f, "Solo", &s_onOff, nullptr, 0, nullptr},
    {6, "Oversampling", 0, 1.0f, "Oversampling", &s_onOff, nullptr, 0, nullptr},
    {7, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
};

constexpr float kQuantiserScale = 8385381.0f;
constexpr float kQuantiserOffset = 100.12575f;
constexpr float kQuantiserStep = 1.1925516e-7f;
// The largest float below 2^31; anything above it would overflow the conversion to int.
constexpr float kIntLimit = 2147483520.0f;
// The smoothing filter's tuning, as a fraction of the sample rate.
constexpr float kSmoothingTune = 0.45f;
// The highest filter frequency, as a fraction of Nyquist (0.45 of the sample rate).
constexpr float kHighestFraction = 0.9f;

} // namespace

DiodeClip::DiodeClip(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    for (SmoothBiquad* s : {&inputHP1_, &inputHP2_, &outputHP_, &outputLP_})
        s->init(44100.0f);
    for (StageChain::Stage& s : chain_.stages)
        StageChain::init(s);
    StageChain::reset(chain_);
    setParameterTable(s_params, kParamCount, kParamCount);
}

DiodeClip::~DiodeClip() = default;

zqDSP* DiodeClip::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new DiodeClip(parent, streamInfo);
}

float DiodeClip::quantise(float x)
{
    // Truncation toward zero makes the steps. An input of 0 gives t = 100.12575 and n = 100, so
    // the result is -0.12575 steps, about -1.5e-8, and not exactly 0.
    float t = kQuantiserScale * x + kQuantiserOffset;
    t = std::min(std::max(t, -kIntLimit), kIntLimit);
    // The clamp lets a NaN through, and converting one to int is undefined, so it is caught here
    // and n becomes 0.
    const int n = std::isnan(t) ? 0 : static_cast<int>(t);
    return (static_cast<float>(n) - kQuantiserOffset) * kQuantiserStep;
}

bool DiodeClip::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    tailLength = static_cast<std::int32_t>(sampleRate);
    const int maxBlock = std::max(streamInfo ? streamInfo->getMaxBlockSize() : 0, 0);
    workA_.resize(maxBlock + 1, 0);
    workB_.resize(maxBlock + 1, 0);
    // A moving filter sets off without a corner and arrives nearly without one (its ramp
    // aims just below the point where it is caught).
    for (SmoothBiquad* s : {&inputHP1_, &inputHP2_, &outputHP_, &outputLP_}) {
        s->init(sampleRate);
        s->smoothStart = true;
        s->rampTarget = kGlideRampNearTarget;
        s->designedOnce = false;
    }
    StageChain::reset(chain_);
    chain_.type = 0;
    StageChain::tune(chain_, kSmoothingTune);
    // Starting at 1 makes the first sample compute holdPeriod_ before the hold uses it.
    counter_ = 1;
    holdPhase_ = 0.5f;
    held_[0] = held_[1] = tracker_[0] = tracker_[1] = 0.0f;
    rateLimit_ = sampleRate / 440.0f;
    // This equals log(sampleRate / 50000), as 4.60517 is log 100. processChunk takes its
    // exponential as the hold length in samples: 1.92 at 96 kHz, and 0.882 at 44.1 kHz, which is
    // raised to 1.
    logRate_ = -std::log(500.0f * inverseSampleRate) - 4.60517f;
    controlPeriod_ = std::max(1, static_cast<int>(0.00073f * sampleRate));
    trackerCoeff_ = 100.0f * inverseSampleRate;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothBiquad* s : {&inputHP1_, &inputHP2_, &outputHP_, &outputLP_})
        s->designedOnce = true;
    levelCurrent_ = levelTarget_;
    envelope_[0] = envelope_[1] = 1e-8f;
    previousV_[0] = previousV_[1] = 0.0f;
    return true;
}

void DiodeClip::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    // Filter frequencies as fractions of Nyquist, kept below it at low sample rates.
    const auto fraction = [&](const zqParameterTypeFloat& type) {
        // At 44.1 kHz 12000 Hz gives 0.544; at 22.05 kHz it would give 1.088, past Nyquist, and is
        // held at 0.9.
        return std::min(2.0f * type.toPlain(x) * inverseSampleRate, kHighestFraction);
    };
    switch (index) {
    case kInputHP:
        inputHP1_.design(fraction(s_inputHP), 1.414f, 0.0f, SmoothBiquad::OnePoleHighpass, true);
        inputHP2_.design(fraction(s_inputHP), 1.111f, 0.0f, SmoothBiquad::TwoPoleHighpass, true);
        break;
    // The envelope closes its gap at a rate of exp(12 - 12 x) per second, so a higher value is
    // slower: 0 gives a time constant of about 6 microseconds, 0.5 about 2.5 ms, and 1 a full
    // second.
    case kEnvSpeed: envCoeff_ = 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) * inverseSampleRate); break;
    case kOutputHP: outputHP_.design(fraction(s_outputHP), 1.414f, 0.0f, SmoothBiquad::TwoPoleHighpass, true); break;
    case kOutputLP: outputLP_.design(fraction(s_outputLP), 1.414f, 0.0f, SmoothBiquad::OnePoleLowpass, true); break;
    case kWide: wide_ = zqParameterType::isOn(x); break;
    case kSolo: dry_ = zqParameterType::isOn(x) ? 0.0f : 1.0f; break;
    case kOversampling: oversampling_ = zqParameterType::isOn(x); break;
    case kLevel: levelTarget_ = 10.0f * x * x; break;
    default: break;
    }
}

// One sub-step of the smoothing low-pass at twice the rate; a and b are the stage's
// two smoothing states.
float DiodeClip::smoothStep(StageChain::Stage& s, float input)
{
    // advance must run first, as the two integrators below take its low output and fm. They settle
    // when s.smooth is 0 and s.out equals s.low, so a steady level passes unchanged.
    chain_.advance(s, input);
    const float fm = chain_.fm;
    s.smooth += (s.low - s.out - s.smooth) * fm;
    s.out += s.smooth * fm;
    return s.out;
}

void DiodeClip::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        envelope_[0] = envelope_[1] = 1e-8f;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;
    // The work buffers hold one maximum block; a longer block is clipped in pieces of
    // that size rather than overrunning them.
    const int capacity = std::min(workA_.lengthA, workB_.lengthA);
    if (!workA_.data || !workB_.data || capacity <= 0)
        return;
    for (int start = 0; start < frames; start += capacity) {
        const int n = std::min(capacity, frames - start);
        const int at = offset + start;
        processChunk(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n);
    }
}

void DiodeClip::processChunk(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    float* a = workA_.data;
    float* b = workB_.data;
    std::copy(inL, inL + frames, a);
    std::copy(inR, inR + frames, b);
    inputHP1_.process(a, b, frames);
    inputHP2_.process(a, b, frames);

    float* work[2] = {a, b};
    for (int i = 0; i < frames; ++i) {
        const float x[2] = {a[i], b[i]};
        for (int c = 0; c < 2; ++c)
            envelope_[c] += (std::fabs(x[c]) + 1e-8f - envelope_[c]) * envCoeff_;
        if (--counter_ <= 0) {
            counter_ = controlPeriod_;
            holdPeriod_ = std::min(std::max(std::exp(logRate_), 1.0f), rateLimit_);
        }
        holdPhase_ -= 1.0f;
        // The period added may be fractional, so captures average out to it: at 1.92 samples they
        // mostly fall two samples apart, with now and then two in a row.
        if (holdPhase_ < 0.0f) {
            holdPhase_ += holdPeriod_;
            held_[0] = quantise(x[0]);
            held_[1] = quantise(x[1]);
        }
        for (int c = 0; c < 2; ++c) {
            tracker_[c] += (held_[c] - tracker_[c]) * trackerCoeff_;
            // With a hold of one sample, held_ nearly matches x, so v is close to minus the
            // tracker. With a longer hold, the movement of x since the capture adds to it.
            const float v = held_[c] - tracker_[c] - x[c];
            const float e = envelope_[c];
            if (!oversampling_) {
                work[c][i] = v >= 0.0f ? e : -e;
            } else {
                StageChain::Stage& s = chain_.stages[c];
                // The first half-step uses the midpoint of the last and present v, so the sign can
                // flip between samples: -0.2 then 0.6 gives 0.2, already positive. Its output is
                // dropped; the second half-step supplies the sample.
                smoothStep(s, (v + previousV_[c]) * 0.5f >= 0.0f ? e : -e);
                work[c][i] = 0.5f * smoothStep(s, v >= 0.0f ? e : -e);
                previousV_[c] = v;
            }
        }
    }

    outputHP_.process(a, b, frames);
    outputLP_.process(a, b, frames);

    // Wide inverts the right channel's wet part alone; the dry part keeps its polarity.
    const float sign = wide_ ? -1.0f : 1.0f;
    for (int i = 0; i < frames; ++i) {
        levelCurrent_ += (levelTarget_ - levelCurrent_) * rampStep;
        outL[i] = inL[i] * dry_ + a[i] * levelCurrent_;
        outR[i] = inR[i] * dry_ + sign * b[i] * levelCurrent_;
    }
    for (float& t : tracker_)
        if (std::fabs(t) < 1e-8f)
            t = 0.0f;
}

} // namespace N4
} // namespace Zel
