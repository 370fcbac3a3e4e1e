/*
 * Adds one steady tone equally to both output channels. Parameter changes become two atomics, a
 * phase increment and a target amplitude, which process loads once per block. Phase and running
 * amplitude carry over from block to block, so the wave stays continuous and level changes glide.
 * prepare sends each parameter through setParameter again because the increment depends on the
 * sample rate.
 */
#include "engine/modules/modulation/TuningReference.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeInt s_reference("%d", "Hz", 400, 80);
const zqParameterTypeNote s_note;
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[TuningReference::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Reference", 0, 0.5f, "Reference", &s_reference, nullptr, 0, nullptr},
    {1, "Note", 0, 0.5433f, "Note", &s_note, nullptr, 0, nullptr},
    {2, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
    {3, "On", 0, 0.0f, "Tone", &s_onOff, nullptr, 0, nullptr},
};

constexpr float kSemitone = 0.057762265f; // ln 2 / 12
constexpr float kPi = 3.14159265358979f;

} // namespace

TuningReference::TuningReference(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

TuningReference::~TuningReference() = default;

zqDSP* TuningReference::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new TuningReference(parent, streamInfo); }
const zqParameterInfo* TuningReference::parameterTable() { return s_params; }

bool TuningReference::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // Phase 0 is a zero of the wave and the amplitude ramps up from 0, so the tone starts without
    // a click.
    phase_ = 0.0f;
    amplitude_ = 0.0f;
    return true;
}

void TuningReference::updateAmplitude()
{
    const float level = values[kLevel];
    // Level acts as a square: 0.5 gives 1.3 * 0.25 = 0.325. At full level the wave's peak of 0.385
    // comes out at about 0.5.
    target_.store(!zqParameterType::isOn(values[kOn]) ? 0.0f : 1.3f * level * level, std::memory_order_relaxed);
}

void TuningReference::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index == kReference || index == kNote) {
        // Both values snap to whole steps: 0.5 gives int(40.5) = 40, so 440 Hz, and note 0.5433
        // gives 69, where the exponent is 0.
        const float reference = 400.0f + static_cast<float>(std::min(static_cast<int>(80.0f * values[kReference] + 0.5f), 80));
        const int note = std::min(static_cast<int>(127.0f * values[kNote] + 0.5f), 127);
        frequency_ = reference * std::exp(static_cast<float>(note - 69) * kSemitone);
        // A cycle spans 2 units of phase, from -1 to 1, hence the factor 2.
        increment_.store(2.0f * frequency_ / sampleRate, std::memory_order_relaxed);
    } else if (index == kLevel || index == kOn) {
        updateAmplitude();
    }
}

bool TuningReference::setData(std::int32_t code, const void* data, std::int32_t size)
{
    (void)data;
    (void)size;
    if (code != 'N4zz')
        return false;
    // This bypasses setParameter, so the observers and the target amplitude have to be updated
    // here, after the value is stored.
    values[kOn] = 0.0f;
    notifyObservers(1, kOn, 0.0f);
    updateAmplitude();
    return true;
}

void TuningReference::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset)
{
    (void)inputs;
    const float target = target_.load(std::memory_order_relaxed);
    // Testing the sum keeps the tone running after switch-off until its fade has died away.
    if (target + amplitude_ < 0.00000001f) {
        if (flags && !(*flags & zelPlugin::kProcessInputSilent))
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
        return;
    }
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    const float inc = increment_.load(std::memory_order_relaxed);
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Above 1 % of the sample rate the cubic fades into a sine of the same peak.
    const bool blend = inc >= 0.02f;
    // Example: an increment of 0.07 gives c = 0.5 and mix = 0.75. Below 0.02 c is negative, but
    // blend is then false and mix goes unused.
    const float c = inc > 0.12f ? 1.0f : (inc - 0.02f) * 10.0f;
    const float mix = c * (2.0f - c);
    float phase = phase_;
    float a = amplitude_;
    for (std::int32_t i = 0; i < frames; ++i) {
        phase += inc;
        if (phase > 1.0f)
            phase -= 2.0f;
        // The cubic is 0 at both -1 and 1, with equal slope, so the phase wrap makes no step.
        const float d = phase - phase * phase * phase;
        const float s = blend ? ((std::sin(phase * kPi) * 0.385f - d) * mix + d) * a : d * a;
        a += (target - a) * rampStep;
        outL[i] += s;
        outR[i] += s;
    }
    phase_ = phase;
    amplitude_ = a;
    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

} // namespace N4
} // namespace Zel
