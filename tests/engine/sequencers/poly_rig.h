#pragma once
// The poly phrase sequencer above the recording instrument, with helpers to fill phrases.
#include "seq_rig.h"

#include "engine/sequencers/PolyPhraseSeq.h"

#include <cstring>
#include <string>
#include <vector>

namespace seqrig {

using Zel::N4::PhraseEvent;
using Zel::N4::PhraseRecord;
using Zel::N4::PolyPhraseSeq;

// Pattern p of seq holds the given {time, length, key[, level]} notes.
inline PhraseRecord& fillPhrase(PolyPhraseSeq& seq, int p, const std::vector<std::vector<float>>& notes,
                                float loopEnd = 8.0f, float loopStart = 0.0f)
{
    PhraseRecord& r = seq.phrase(p);
    r.eventCount = 0;
    r.loopEnd = loopEnd;
    r.loopStart = loopStart;
    for (const auto& n : notes) {
        PhraseEvent e;
        e.time = n[0];
        e.length = n[1];
        e.key = static_cast<int>(n[2]);
        e.level = n.size() > 3 ? n[3] : 1.0f;
        r.events[r.eventCount++] = e;
    }
    return r;
}

struct PolyRig : SeqRig {
    PolyRig() : SeqRig("PolyPhraseSeq") {}
    explicit PolyRig(const std::string& xml) : SeqRig(xml, true) {}
    PolyPhraseSeq& poly() { return *as<PolyPhraseSeq>(0); }
    // Pattern p holds the given {time, length, key[, level]} notes.
    PhraseRecord& fill(int p, const std::vector<std::vector<float>>& notes, float loopEnd = 8.0f,
                       float loopStart = 0.0f)
    {
        return fillPhrase(poly(), p, notes, loopEnd, loopStart);
    }
    // The model that a data code hands out, seen as its first interface Base.
    template <class Model, class Base> Model& model(std::int32_t code)
    {
        std::int32_t size = 0;
        auto* m = static_cast<Base*>(const_cast<void*>(part(0)->getData(code, &size)));
        EXPECT_EQ(size, static_cast<std::int32_t>(sizeof(Model)));
        return *static_cast<Model*>(m);
    }
    std::vector<int> keys(int p)
    {
        std::vector<int> k;
        for (int i = 0; i < poly().phrase(p).eventCount; ++i)
            k.push_back(poly().phrase(p).events[i].key);
        return k;
    }
};

} // namespace seqrig
