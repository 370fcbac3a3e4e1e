#include "engine/modules/midi/SustainResonance.h"

#include <cmath>

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

// The two rates are shown as their time constants in seconds (1 / |rate|).
zqParameterTypeExp s_timeToLevel("%.01f", "s", std::exp(6.78f), std::exp(6.78f - 9.22f));
zqParameterTypeExp s_timeToVelocity("%.01f", "s", std::exp(4.61f), std::exp(4.61f - 9.22f));
zqParameterTypePercent s_percent("%.0f");

const zqParameterInfo s_params[SustainResonance::kParamCount] = {
    {0, "TimeToLevel", 0, 0.5f, "Time To Level", &s_timeToLevel, nullptr, 0, nullptr},
    {1, "TimeToVelocity", 0, 0.5f, "Time To Velocity", &s_timeToVelocity, nullptr, 0, nullptr},
    {2, "TimeKeytrack", 0, 0.5f, "Time Keytrack", &s_percent, nullptr, 0, nullptr},
    {3, "SlowDelay", 0, 0.5f, "Slow Delay", &s_percent, nullptr, 0, nullptr},
    {4, "SlowDecay", 0, 0.5f, "Slow Decay", &s_percent, nullptr, 0, nullptr},
};

} // namespace

SustainResonance::SustainResonance(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        inverseRate_ = 1.0f / streamInfo->getSampleRate();
}

zqDSP* SustainResonance::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SustainResonance(parent, streamInfo);
}

const zqParameterInfo* SustainResonance::parameterTable()
{
    return s_params;
}

bool SustainResonance::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    held_.clear();
    pedal_ = false;
    counter_ = 0;
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        inverseRate_ = 1.0f / streamInfo->getSampleRate();
    return true;
}

void SustainResonance::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void SustainResonance::applySetting(std::int32_t index, float value)
{
    const float x = zqParameterType::sanitize(value);
    switch (index) {
    case kTimeToLevel:
        levelRate_.store(-std::exp(9.22f * x - 6.78f), std::memory_order_relaxed);
        break;
    case kTimeToVelocity:
        velocityRate_.store(-std::exp(9.22f * x - 4.61f), std::memory_order_relaxed);
        break;
    case kTimeKeytrack:
        keytrack_.store(0.05775f * x, std::memory_order_relaxed);
        break;
    case kSlowDelay:
        slowDelay_.store(10.0f * x * x, std::memory_order_relaxed);
        break;
    case kSlowDecay:
        slowFactor_.store(x * x, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void SustainResonance::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset)
{
    counter_ += static_cast<std::uint32_t>(frames > 0 ? frames : 0);
    N4MidiPart::process(inputs, outputs, frames, flags, offset);
}

// The pedal went down: every held key sounds, softer and quieter the longer ago it was
// struck.
void SustainResonance::sound()
{
    const float velocityRate = velocityRate_.load(std::memory_order_relaxed);
    const float levelRate = levelRate_.load(std::memory_order_relaxed);
    const float keytrack = keytrack_.load(std::memory_order_relaxed);
    const float slowDelay = slowDelay_.load(std::memory_order_relaxed);
    const float slowFactor = slowFactor_.load(std::memory_order_relaxed);
    for (int i = 0; i < held_.count; ++i) {
        const int k = held_.keys[i];
        const Struck& s = keys_[k];
        float t = static_cast<float>(counter_ - s.time) * inverseRate_ * std::exp(static_cast<float>(k - 60) * keytrack);
        const int velocity = static_cast<int>(velocityRate * t + static_cast<float>(s.velocity));
        if (velocity <= 0)
            continue;
        if (t > slowDelay)
            t = (t - slowDelay) * slowFactor + slowDelay;
        N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(velocity > 127 ? 127 : velocity),
                                     std::exp(levelRate * t) * s.gain, s.transpose);
        on.pitchOffset = s.pitchOffset;
        N4MidiPart::midiEvent(&on);
    }
}

bool SustainResonance::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    if (kind == kN4NoteOnGain || kind == kN4NoteOnExtended) {
        const int k = event->data1 & 0x7F;
        held_.add(k);
        keys_[k] = {counter_, event->data2, event->transpose, event->pitchOffset, event->gain};
        return pedal_ ? N4MidiPart::midiEvent(event) : true;
    }
    if (kind == kN4NoteOff || kind == kN4NoteOnRaw) {
        held_.remove(event->data1);
        return true;
    }
    if (kind == kN4ControlChange) {
        if (event->data1 == 64) {
            const bool pressed = event->data2 > 63;
            if (pressed != pedal_) {
                pedal_ = pressed;
                if (!pressed) {
                    const N4Event allNotesOff = N4Event::message(kN4ControlChange, 123, 0);
                    N4MidiPart::midiEvent(&allNotesOff);
                } else {
                    sound();
                }
            }
        } else if (event->data1 == 120 || event->data1 == 123) {
            held_.clear();
        }
    }
    return N4MidiPart::midiEvent(event);
}

} // namespace N4
} // namespace Zel
