#pragma once
// The piano roll above the recording instrument, with helpers to fill phrases and send
// editor commands.
#include "seq_rig.h"

#include "engine/sequencers/EditUndoBuffer.h"
#include "engine/sequencers/MonoPianoRoll.h"

#include <cstring>
#include <string>
#include <vector>

namespace seqrig {

using Zel::N4::MonoPianoRoll;
using Zel::N4::PianoRollEvent;
using Zel::N4::PianoRollPhrase;

// Phrase p of roll holds the given {time, length, note[, velocity[, flags]]} events.
inline PianoRollPhrase& fillPhrase(MonoPianoRoll& roll, int p, const std::vector<std::vector<float>>& notes,
                                   float loopEnd = 8.0f, float loopStart = 0.0f)
{
    PianoRollPhrase& r = roll.phrase(p);
    r.eventCount = 0;
    r.loopEnd = loopEnd;
    r.loopStart = loopStart;
    for (const auto& n : notes) {
        PianoRollEvent e;
        e.time = n[0];
        e.length = n[1];
        e.note = static_cast<int>(n[2]);
        e.velocity = n.size() > 3 ? n[3] : 1.0f;
        e.flags = n.size() > 4 ? static_cast<std::uint32_t>(n[4]) : 0u;
        r.events[r.eventCount++] = e;
    }
    for (int k = 0; k < 12; ++k)
        roll.updateFirstEvent(k);
    return r;
}

struct RollRig : SeqRig {
    RollRig() : SeqRig("MonoPianoRoll") {}
    explicit RollRig(const std::string& xml) : SeqRig(xml, true) {}
    MonoPianoRoll& roll() { return *as<MonoPianoRoll>(0); }
    // Phrase p holds the given {time, length, note[, velocity[, flags]]} events.
    PianoRollPhrase& fill(int p, const std::vector<std::vector<float>>& notes, float loopEnd = 8.0f,
                          float loopStart = 0.0f)
    {
        return fillPhrase(roll(), p, notes, loopEnd, loopStart);
    }
    void command(int cmd, int a = 0, int b = 0, int c = 0)
    {
        const std::int32_t v[4] = {cmd, a, b, c};
        EXPECT_TRUE(part(0)->setData(MonoPianoRoll::kCommandCode, v, 16));
    }
    void setFloat(std::int32_t code, float v) { EXPECT_TRUE(part(0)->setData(code, &v, 4)); }
    std::vector<int> notes(int p)
    {
        std::vector<int> k;
        for (int i = 0; i < roll().phrase(p).eventCount; ++i)
            k.push_back(roll().phrase(p).events[i].note);
        return k;
    }
    std::vector<float> times(int p)
    {
        std::vector<float> t;
        for (int i = 0; i < roll().phrase(p).eventCount; ++i)
            t.push_back(roll().phrase(p).events[i].time);
        return t;
    }
};

} // namespace seqrig
