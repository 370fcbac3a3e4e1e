#pragma once
// Standard MIDI Files made by the tests: a list of (beat, status, data1, data2) written
// with the engine's own writer (one named track, 480 ticks per quarter note).
#include "engine/content/MidiFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace phrasefiles {

struct MidiEv {
    double beat;
    int status;
    int data1;
    int data2;
};

inline std::vector<std::uint8_t> smf(std::vector<MidiEv> events, const char* name = "Phrase")
{
    std::stable_sort(events.begin(), events.end(), [](const MidiEv& a, const MidiEv& b) { return a.beat < b.beat; });
    Zel::N4::MidiFileWriter w(65536);
    w.begin(name, nullptr);
    double at = 0.0;
    for (const MidiEv& e : events) {
        w.accumulator += (e.beat - at) * w.ticksPerQuarter;
        at = e.beat;
        w.writeEvent(e.status, e.data1, e.data2);
    }
    std::int32_t size = 0;
    const std::uint8_t* file = w.finish(&size);
    return file ? std::vector<std::uint8_t>(file, file + size) : std::vector<std::uint8_t>();
}

// A note from beat on to beat off.
inline void note(std::vector<MidiEv>& v, double on, double off, int key, int velocity = 100, int channel = 0)
{
    v.push_back({on, 0x90 | channel, key, velocity});
    v.push_back({off, 0x80 | channel, key, 0});
}

} // namespace phrasefiles
