#pragma once
// The chord processor (or chord detection) above the recording instrument, with helpers
// to fill chord patterns and to write small MIDI files.
#include "seq_rig.h"

#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/ChordModels.h"
#include "engine/sequencers/ChordProcessor.h"

#include <string>
#include <vector>

namespace seqrig {

using Zel::N4::ChordDetection;
using Zel::N4::ChordPattern;
using Zel::N4::ChordPatternEvent;
using Zel::N4::ChordProcessor;
using Zel::N4::ChordSeqMultiPatternModel;
using Zel::N4::ChordSeqPatternModel;

// A note of a chord pattern: start, end, command key, velocity, strum type, flags.
struct CNote {
    float start, end;
    int key;
    int velocity = 90;
    int strum = 0;
    int flags = 0;
};

struct ChordRig : SeqRig {
    explicit ChordRig(const std::string& type = "ChordProcessor") : SeqRig(type) {}
    ChordRig(const std::string& xml, bool) : SeqRig(xml, true) {}
    // The parts of this patch's saved state, ready for a new rig.
    std::string savedParts()
    {
        std::int32_t size = 0;
        const char* state = static_cast<const char*>(patch->getData('chnk', &size));
        const std::string xml = state ? std::string(state, static_cast<std::size_t>(size)) : std::string();
        const std::size_t open = xml.find('>', xml.find("<N4Patch"));
        const std::size_t close = xml.rfind("</N4Patch>");
        EXPECT_TRUE(open != std::string::npos && close != std::string::npos);
        return open == std::string::npos || close == std::string::npos ? std::string()
                                                                       : xml.substr(open + 1, close - open - 1);
    }
    ChordProcessor& cp() { return *as<ChordProcessor>(0); }
    ChordDetection& cd() { return *as<ChordDetection>(0); }

    // Pattern p becomes the given notes (sorted by time), loop start..end.
    ChordPattern& fill(int p, const std::vector<CNote>& notes, float loopEnd = 4.0f, float loopStart = 0.0f)
    {
        ChordPattern& r = cp().pattern(p);
        r.count = 0;
        r.loopStart = loopStart;
        r.loopEnd = loopEnd;
        for (const CNote& n : notes) {
            r.events[r.count++] = ChordPatternEvent{0x90, static_cast<std::uint8_t>(n.key),
                                                    static_cast<std::uint8_t>(n.velocity),
                                                    static_cast<std::uint8_t>(n.strum), n.start, n.flags};
            r.events[r.count++] = ChordPatternEvent{0x80, static_cast<std::uint8_t>(n.key), 0, 0, n.end, 0};
        }
        ChordPattern::sortByTime(r, -1);
        return r;
    }
    // Humanize off (its default varies velocities), playing mode and chord mode by item.
    void plain(int mode = 1)
    {
        setStep(0, ChordProcessor::kHumanizeDepth, 0);
        setStep(0, ChordProcessor::kMode, mode);
    }
    void pressAll(const std::vector<int>& keys, int velocity = 90)
    {
        for (int k : keys)
            send(0, Zel::N4::N4Event::message(0x90, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(velocity)));
    }
    void releaseAll(const std::vector<int>& keys)
    {
        for (int k : keys)
            release(0, k);
    }
    std::string name(std::int32_t code) { return cstr(code); }
    // Note-ons received from sample `from` on: (sample, key).
    std::vector<std::pair<long long, int>> onsFrom(long long from)
    {
        std::vector<std::pair<long long, int>> v;
        for (const auto& e : ons())
            if (e.first >= from)
                v.push_back(e);
        return v;
    }
};

// A Standard MIDI File of {beat, status, note, velocity} messages on its second track.
inline std::vector<std::uint8_t> chordSmf(const std::vector<std::vector<double>>& messages)
{
    return smf(messages, "chord test");
}

} // namespace seqrig
