#pragma once
// The engine's note and control event, handed by pointer from part to part. Receivers
// classify an event by its type nibble (byte 0 AND 0xF0). An event whose type byte is a
// MIDI status (0x80..0xE0) carries a plain three-byte message in its first three bytes.
#include <cstddef>
#include <cstdint>

namespace Zel {
namespace N4 {

enum N4EventType : std::uint8_t {
    kN4NoteOnGain = 0x10,     // note on with transpose, pitch offset and gain
    kN4PitchState = 0x30,     // bend position and ranges, continuous pitch offset
    kN4NoteOnExtended = 0x60, // as 0x10, followed by an extension for some instruments
    kN4SequencerCommand = 0x70,
    kN4NoteOff = 0x80,
    kN4NoteOnRaw = 0x90,      // velocity 0 means note off
    kN4PolyPressure = 0xA0,
    kN4ControlChange = 0xB0,
    kN4ProgramChange = 0xC0,
    kN4ChannelPressure = 0xD0,
};

struct N4Event {
    std::uint8_t type = 0;     // event type; high nibble classifies
    std::uint8_t data1 = 0;    // key, controller number, or bend range up
    std::uint8_t data2 = 0;    // velocity, controller value, or bend range down
    std::uint8_t reserved = 0; // 0 in events the patch builds
    union {
        std::int32_t transpose; // 0x10/0x60: whole semitones added to the key
        float bendPosition;     // 0x30: -1.0..+1.0
    };
    float pitchOffset = 0.0f;  // 0x10: semitones added at voice start; 0x30: continuous offset
    float gain = 0.0f;         // 0x10: linear note gain 0..1
    std::uint8_t voiceFlag = 0; // 0x10: one-shot amplitude envelope
    std::uint8_t reserved2[11] = {};
    std::int32_t alternation = 0; // 0x10: alternation index + 1, 0 = none

    N4Event() : transpose(0) {}

    std::uint8_t kind() const { return static_cast<std::uint8_t>(type & 0xF0); }

    // A note on that receivers treat as such: 0x10, 0x60, or a raw 0x90 with velocity.
    bool isNoteOn() const
    {
        const std::uint8_t k = kind();
        return k == kN4NoteOnGain || k == kN4NoteOnExtended || (k == kN4NoteOnRaw && data2 > 0);
    }
    // A note off: 0x80, or a raw 0x90 with velocity 0.
    bool isNoteOff() const
    {
        const std::uint8_t k = kind();
        return k == kN4NoteOff || (k == kN4NoteOnRaw && data2 == 0);
    }

    // 0x30: the bend in semitones (position times the range of its side) plus the offset.
    float pitchStateSemitones() const
    {
        const float bend = bendPosition > 0.0f ? bendPosition * data1 : bendPosition * data2;
        return bend + pitchOffset;
    }

    // A note on with gain, every other field 0.
    static N4Event noteOn(std::uint8_t key, std::uint8_t velocity, float gain, std::int32_t transpose = 0)
    {
        N4Event e;
        e.type = kN4NoteOnGain;
        e.data1 = key;
        e.data2 = velocity;
        e.transpose = transpose;
        e.gain = gain;
        return e;
    }
    // A pitch state.
    static N4Event pitchState(std::uint8_t rangeUp, std::uint8_t rangeDown, float position, float offset)
    {
        N4Event e;
        e.type = kN4PitchState;
        e.data1 = rangeUp;
        e.data2 = rangeDown;
        e.bendPosition = position;
        e.pitchOffset = offset;
        return e;
    }
    // A plain three-byte message; every other field 0.
    static N4Event message(std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
    {
        N4Event e;
        e.type = status;
        e.data1 = d1;
        e.data2 = d2;
        return e;
    }
};

static_assert(sizeof(N4Event) == 32, "N4Event is a 32-byte record");
static_assert(offsetof(N4Event, transpose) == 4, "layout");
static_assert(offsetof(N4Event, pitchOffset) == 8, "layout");
static_assert(offsetof(N4Event, gain) == 12, "layout");
static_assert(offsetof(N4Event, voiceFlag) == 16, "layout");
static_assert(offsetof(N4Event, alternation) == 28, "layout");

} // namespace N4
} // namespace Zel
