#pragma once
// Commands to a sequencer's own event queue (N4MidiPartArp): empty the queue, cancel the
// entries of one tag. Audio thread; nothing is allocated.
#include <cstdint>

#include "engine/core/N4Event.h"
#include "engine/core/N4MidiPartArp.h"

namespace Zel {
namespace N4 {

// A queue command (event 0x70) to the part's own queue.
inline void queueCommand(N4MidiPartArp& part, int sub, int argument)
{
    N4Event c;
    c.type = kN4SequencerCommand;
    c.data1 = static_cast<std::uint8_t>(sub);
    c.data2 = static_cast<std::uint8_t>(argument);
    part.N4MidiPartArp::midiEvent(&c);
}

} // namespace N4
} // namespace Zel
