/*
 * Turns one kN4NoteOnGain event into one call of the base class's midiEvent for each enabled
 * voice. Parameter rows come in groups of four per voice, and applySetting converts a 0..1 value
 * once into the atomics of voices_. midiEvent then only adds ready-made offsets. The atomics are
 * relaxed and read one by one, so a setting changed during a chord may reach only its later
 * voices.
 */
#include "engine/modules/midi/MidiChord.h"

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_onOff;
zqParameterTypeInt s_semi("%+d", nullptr, -24, 48);
zqParameterTypeFloat s_cent("%+.0f", nullptr, -100.0f, 100.0f);
zqParameterTypeInt s_vel("%+d", nullptr, -64, 128);

#define N4_CHORD_VOICE(n, on, semi)                                                                        \
    {4 * (n - 1) + 0, "On" #n, 0, on, "Note " #n, &s_onOff, nullptr, 0, nullptr},                          \
        {4 * (n - 1) + 1, "Semi" #n, 0, semi, "Note " #n " Semi", &s_semi, nullptr, 0, nullptr},           \
        {4 * (n - 1) + 2, "Cent" #n, 0, 0.5f, "Note " #n " Cents", &s_cent, nullptr, 0, nullptr},          \
        {4 * (n - 1) + 3, "Vel" #n, 0, 0.5f, "Note " #n " Vel", &s_vel, nullptr, 0, nullptr}

const zqParameterInfo s_params[MidiChord::kParamCount] = {
    N4_CHORD_VOICE(1, 1.0f, 0.5f), N4_CHORD_VOICE(2, 1.0f, 0.56f), N4_CHORD_VOICE(3, 1.0f, 0.65f),
    N4_CHORD_VOICE(4, 0.0f, 0.5f), N4_CHORD_VOICE(5, 0.0f, 0.5f),  N4_CHORD_VOICE(6, 0.0f, 0.5f),
};
#undef N4_CHORD_VOICE

} // namespace

MidiChord::MidiChord(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
}

zqDSP* MidiChord::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new MidiChord(parent, streamInfo);
}

const zqParameterInfo* MidiChord::parameterTable()
{
    return s_params;
}

bool MidiChord::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    return true;
}

void MidiChord::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void MidiChord::applySetting(std::int32_t index, float value)
{
    // Callers keep index within 0..23. Index 9, for example, gives voices_[2] and remainder 1, the
    // semitones of voice 3.
    Voice& v = voices_[index / kParamsPerVoice];
    const zqParameterType* type = s_params[index].type;
    switch (index % kParamsPerVoice) {
    case kOn:
        v.on.store(type->toStep(value) > 0, std::memory_order_relaxed);
        break;
    case kSemi:
        v.semitones.store(type->toStep(value), std::memory_order_relaxed);
        break;
    case kCent:
        // Cents stay continuous instead of going through toStep: 0.5 gives 0 and 0.75 gives +0.5
        // semitone.
        v.pitchOffset.store(2.0f * zqParameterType::sanitize(value) - 1.0f, std::memory_order_relaxed);
        break;
    case kVel:
        v.velocityOffset.store(type->toStep(value), std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

bool MidiChord::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (event->kind() != kN4NoteOnGain)
        return N4MidiPart::midiEvent(event);
    // Each voice forwards a copy with its offsets; the caller's event stays unchanged.
    N4Event e = *event;
    for (const Voice& v : voices_) {
        if (!v.on.load(std::memory_order_relaxed))
            continue;
        // Offsets start from the incoming event each time, so reusing e does not add up one
        // voice's offsets into the next.
        e.transpose = event->transpose + v.semitones.load(std::memory_order_relaxed);
        e.pitchOffset = event->pitchOffset + v.pitchOffset.load(std::memory_order_relaxed);
        int vel = event->data2 + v.velocityOffset.load(std::memory_order_relaxed);
        // The floor of 1 matters because MIDI reads a note-on with velocity 0 as a note-off.
        vel = vel < 1 ? 1 : (vel > 127 ? 127 : vel);
        e.data2 = static_cast<std::uint8_t>(vel);
        N4MidiPart::midiEvent(&e);
    }
    // The note counts as handled even when no voice is on, and is then silently dropped.
    return true;
}

} // namespace N4
} // namespace Zel
