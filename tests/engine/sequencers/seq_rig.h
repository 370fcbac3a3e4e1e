#pragma once
// The sequencers' test harness: a patch from XML with a sequencer above a recording
// instrument ("MidiTestRecorder", which logs each event with its absolute sample), at
// 48 kHz and 120 bpm (24,000 samples a beat) in blocks of 512.
#include "engine/content/MidiFileWriter.h"
#include "engine/modules/midi/midi_rig.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "engine/sequencers/SequencerKit.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace seqrig {

using namespace midirig;
using Zel::N4::MonoStepSequencer;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr long long kBeat = 24000;

struct SeqRig : MidiRig {
    explicit SeqRig(const std::string& type = "MonoStepSequencer")
        : MidiRig("<N4Part Type=\"" + type + "\"/>" + rec(), kBlock, 120.0, static_cast<float>(kRate))
    {
    }
    explicit SeqRig(const std::string& xml, bool) : MidiRig(xml, kBlock, 120.0, static_cast<float>(kRate)) {}

    NoteRecorder& out() { return *recorder(1); }
    // The first part's text slot `code`, up to its terminator.
    std::string cstr(std::int32_t code)
    {
        std::int32_t size = 0;
        const char* p = static_cast<const char*>(part(0)->getData(code, &size));
        return p && size > 0 ? std::string(p, strnlen(p, static_cast<std::size_t>(size))) : std::string();
    }
    // (sample, note) of every note-on / note-off received, in order.
    std::vector<std::pair<long long, int>> ons()
    {
        std::vector<std::pair<long long, int>> v;
        for (const auto& e : out().entries)
            if (e.event.isNoteOn())
                v.emplace_back(e.sample, e.event.data1);
        return v;
    }
    std::vector<std::pair<long long, int>> offs()
    {
        std::vector<std::pair<long long, int>> v;
        for (const auto& e : out().entries)
            if (e.event.isNoteOff())
                v.emplace_back(e.sample, e.event.data1);
        return v;
    }
    int allNotesOffs()
    {
        int n = 0;
        for (const auto& e : out().entries)
            if (e.event.type == 0xB0 && e.event.data1 == 123)
                ++n;
        return n;
    }
    bool setBlob(int part, std::int32_t code, const void* data, std::int32_t size)
    {
        return this->part(part)->setData(code, data, size);
    }
    std::vector<std::uint8_t> blob(int part, std::int32_t code)
    {
        std::int32_t size = 0;
        const auto* p = static_cast<const std::uint8_t*>(this->part(part)->getData(code, &size));
        return p && size > 0 ? std::vector<std::uint8_t>(p, p + size) : std::vector<std::uint8_t>();
    }
};

// A pattern block to edit in tests and hand in through the pattern codes.
struct Pattern {
    MonoStepSequencer::PatternBlock block;
    Pattern()
    {
        for (int l = 0; l < 8; ++l)
            block.lanes[l].type = l == 0 ? 0 : 1;
    }
    MonoStepSequencer::LaneRecord& lane(int l) { return block.lanes[l]; }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> b(MonoStepSequencer::kPatternBytes);
        MonoStepSequencer::writePattern(block, b.data());
        return b;
    }
    bool send(SeqRig& rig, int pattern = 0) const
    {
        const auto b = bytes();
        return rig.setBlob(0, 26 + pattern, b.data(), static_cast<std::int32_t>(b.size()));
    }
};

// A two-track file of {beat, status, note, velocity} messages (song name `name`).
inline std::vector<std::uint8_t> smf(const std::vector<std::vector<double>>& messages, const char* name = "test")
{
    Zel::N4::MidiFileWriter w(8192);
    w.begin(name, nullptr);
    w.writeTempo(120.0);
    w.newTrack("notes");
    double last = 0.0;
    for (const auto& m : messages) {
        w.accumulator += (m[0] - last) * 480.0;
        last = m[0];
        w.writeEvent(static_cast<int>(m[1]), static_cast<int>(m[2]), static_cast<int>(m[3]));
    }
    std::int32_t n = 0;
    const std::uint8_t* b = w.finish(&n);
    return std::vector<std::uint8_t>(b, b + n);
}

inline MonoStepSequencer& seq(SeqRig& rig) { return *rig.as<MonoStepSequencer>(0); }

} // namespace seqrig
