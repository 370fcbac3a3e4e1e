#pragma once
// The note events of a Standard MIDI File (format 0 or 1), timed in seconds through the
// file's tempo map. Only note-on and note-off messages are kept (note-on with velocity 0
// is a note-off). The reader checks every length against the bytes it has and gives up
// with a reason rather than read past them.
#include <cstdint>
#include <string>
#include <vector>

namespace n4render {

// One MIDI message at a time from the start of the render.
struct TimedMidi {
    double seconds = 0.0;
    std::uint8_t bytes[3] = {};
};

struct MidiFileLimits {
    std::size_t maxFileBytes = 16u * 1024u * 1024u;
    std::size_t maxEvents = 1u << 20; // note and tempo events together
    int maxTracks = 1024;
};

// Reads the notes of the file's bytes; events come out sorted by time (note-offs before
// note-ons at the same time). False with a reason for anything that is not a format 0/1
// file or is damaged.
bool readMidiFileNotes(const std::vector<std::uint8_t>& bytes, std::vector<TimedMidi>& events, std::string& error,
                       const MidiFileLimits& limits = MidiFileLimits());
// The same from a file.
bool readMidiFileNotes(const std::string& path, std::vector<TimedMidi>& events, std::string& error,
                       const MidiFileLimits& limits = MidiFileLimits());

} // namespace n4render
