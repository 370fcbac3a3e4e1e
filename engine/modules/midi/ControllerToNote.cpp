#include "engine/modules/midi/ControllerToNote.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/N4Event.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

// Notes -1..127; -1 is none.
zqParameterTypeNote s_note("%s%d", nullptr, -1, 128);
zqParameterTypeInt s_userCC("%d", nullptr, 1, 118);
zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[ControllerToNote::kParamCount] = {
    {0, "SusDown", 0, 0.28125f, "Sus Down", &s_note, nullptr, 0, nullptr},
    {1, "SusUp", 0, 0.0f, "Sus Up", &s_note, nullptr, 0, nullptr},
    {2, "SostDown", 0, 0.296875f, "Sost Down", &s_note, nullptr, 0, nullptr},
    {3, "SostUp", 0, 0.0f, "Sost Up", &s_note, nullptr, 0, nullptr},
    {4, "SoftDown", 0, 0.3125f, "Soft Down", &s_note, nullptr, 0, nullptr},
    {5, "SoftUp", 0, 0.0f, "Soft Up", &s_note, nullptr, 0, nullptr},
    {6, "UserCC", 0, 0.0f, "User CC", &s_userCC, nullptr, 0, nullptr},
    {7, "UserDown", 0, 0.476562f, "User On", &s_note, nullptr, 0, nullptr},
    {8, "UserUp", 0, 0.0f, "User Off", &s_note, nullptr, 0, nullptr},
    {9, "UserTrigger", 'butn', 0.0f, "User Trigger", &s_onOff, "Trigger the user-defined note(s)", 0, nullptr},
};

constexpr int kNone = -1;

} // namespace

ControllerToNote::ControllerToNote(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    for (int i = 0; i < kParamCount; ++i)
        steps_[i].store(s_params[i].type->toStep(values[i]), std::memory_order_relaxed);
}

zqDSP* ControllerToNote::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new ControllerToNote(parent, streamInfo);
}

const zqParameterInfo* ControllerToNote::parameterTable()
{
    return s_params;
}

bool ControllerToNote::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    const N4Event allNotesOff = N4Event::message(kN4ControlChange, 123, 0);
    N4MidiPart::midiEvent(&allNotesOff);
    for (int s = 0; s < kSourceCount; ++s) {
        lastValue_[s] = 0;
        lastTime_[s] = 0;
    }
    counter_ = 0;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    changed_.store(false, std::memory_order_relaxed);
    appliedTrigger_ = 0;
    return true;
}

void ControllerToNote::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    steps_[index].store(s_params[index].type->toStep(value), std::memory_order_relaxed);
    if (index != kUserTrigger)
        changed_.store(true, std::memory_order_relaxed);
}

int ControllerToNote::sourceOf(int controller) const
{
    switch (controller) {
    case 64:
        return kSustain;
    case 66:
        return kSostenuto;
    case 67:
        return kSoft;
    default:
        return controller == step(kUserCC) ? kUser : -1;
    }
}

void ControllerToNote::sendNoteOff(int key)
{
    if (key == kNone)
        return;
    const N4Event off = N4Event::message(kN4NoteOnRaw, static_cast<std::uint8_t>(key), 0);
    N4MidiPart::midiEvent(&off);
}

void ControllerToNote::sendNoteOn(int key, int velocity, std::uint8_t voiceFlag)
{
    if (key == kNone)
        return;
    N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), 1.0f);
    on.voiceFlag = voiceFlag;
    N4MidiPart::midiEvent(&on);
}

bool ControllerToNote::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const int source = event->kind() == kN4ControlChange ? sourceOf(event->data1) : -1;
    if (source >= 0) {
        const int value = event->data2 & 0x7F;
        const bool pressed = (value & 0x40) != 0;
        if (pressed != ((lastValue_[source] & 0x40) != 0)) {
            const std::int64_t dt = counter_ - lastTime_[source];
            lastTime_[source] = counter_;
            const int down = step(source == kUser ? kUserDown : kSusDown + 2 * source);
            const int up = step(source == kUser ? kUserUp : kSusUp + 2 * source);
            // A press stops the release note and starts the press note; a release the
            // other way round.
            sendNoteOff(pressed ? up : down);
            int velocity = 64;
            const int last = lastValue_[source];
            if (last != 0 && last != 127 && dt > 0) {
                const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
                double v = std::abs(last - value) * 0.1 * rate / static_cast<double>(dt);
                v = v < 1.0 ? 1.0 : (v > 127.0 ? 127.0 : v);
                velocity = static_cast<int>(v);
            }
            // Released notes carry the one-shot flag; pressed ones do not.
            sendNoteOn(pressed ? down : up, velocity, pressed ? 0 : 1);
            lastValue_[source] = value;
        }
    }
    return N4MidiPart::midiEvent(event);
}

void ControllerToNote::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset)
{
    if (changed_.exchange(false, std::memory_order_relaxed)) {
        const N4Event allNotesOff = N4Event::message(kN4ControlChange, 123, 0);
        midiEvent(&allNotesOff);
    }
    const int trigger = step(kUserTrigger);
    if (trigger != appliedTrigger_) {
        appliedTrigger_ = trigger;
        if (trigger == 0)
            sendNoteOff(step(kUserDown));
        if (trigger != 0)
            sendNoteOn(step(kUserDown), 64, 0);
        else
            sendNoteOn(step(kUserUp), 64, 1);
    }
    counter_ += frames > 0 ? frames : 0;
    N4MidiPart::process(inputs, outputs, frames, flags, offset);
}

} // namespace N4
} // namespace Zel
