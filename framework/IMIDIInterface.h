#pragma once
// MIDI faces of DSP objects and of the MIDI assignments.
#include <cstdint>

namespace Zel {
namespace N4 {
struct N4Event; // the engine's 32-byte event record
}
} // namespace Zel

namespace zelPlugin {

class IMIDIInterface {
public:
    virtual ~IMIDIInterface();
    // One MIDI message (status first; system exclusive up to its end byte) for a bus.
    virtual bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) = 0;
    // One engine event; a plain three-byte message travels with its status as type byte.
    virtual bool midiEvent(const Zel::N4::N4Event* event) = 0;
    // Work after a block on the UI thread's timer.
    virtual void idle() = 0;
    // The index-th message produced in the last block with its length and sample
    // offset; null (size 0) ends the list.
    virtual const std::uint8_t* getMidiOutput(std::int32_t index, std::int32_t frames, std::int32_t* size,
                                              std::int32_t* offset) = 0;
};

// MIDI from any thread (the on-screen keyboard) queued for the audio thread.
class IDSPAsyncMidiInterface {
public:
    virtual ~IDSPAsyncMidiInterface();
    // Queues one three-byte message; false when the queue is full.
    virtual bool pushMidi(const std::uint8_t* message) = 0;
    // Feeds the queued messages to the DSP (audio thread).
    virtual void drainMidi() = 0;
};

} // namespace zelPlugin
