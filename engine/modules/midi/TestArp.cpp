#include "engine/modules/midi/TestArp.h"

#include "engine/core/N4Event.h"

namespace Zel {
namespace N4 {

TestArp::TestArp(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo) {}

zqDSP* TestArp::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new TestArp(parent, streamInfo);
}

bool TestArp::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    if (kind != kN4NoteOnGain && kind != kN4NoteOff && kind != kN4NoteOnRaw)
        return N4MidiPart::midiEvent(event);
    N4Event mirrored = *event;
    mirrored.data1 = static_cast<std::uint8_t>(127 - (event->data1 & 0x7F));
    return N4MidiPart::midiEvent(&mirrored);
}

} // namespace N4
} // namespace Zel
