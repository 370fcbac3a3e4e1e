#pragma once
// The bundle with the default MIDI controller assignments,
// ":/MIDIAssignments/Default.zelMIDI" (an assignment stream, stored zlib-compressed).

namespace torvix {

// Registers the bundle once per process; later calls do nothing.
void initMidiAssignmentResources();

} // namespace torvix
