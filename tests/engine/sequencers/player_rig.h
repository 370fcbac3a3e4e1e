#pragma once
// Helpers of the phrase, drum and REX players' tests: a player as a MIDI group with the
// recorder as its child, and a patch state carried into a fresh rig.
#include "seq_rig.h"

#include <string>

namespace playerrig {

using seqrig::SeqRig;

inline std::string group(const std::string& type, const std::string& extra = "")
{
    return "<N4Part Type=\"" + type + "\" Children=\"1\"" + extra + "/>" + midirig::rec();
}

// The parts of a saved patch state (the content of its root element).
inline std::string partsOf(const std::string& state)
{
    const std::size_t open = state.find("<N4Patch");
    const std::size_t start = open == std::string::npos ? std::string::npos : state.find('>', open);
    const std::size_t end = state.rfind("</N4Patch>");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return std::string();
    return state.substr(start + 1, end - start - 1);
}

inline std::string save(SeqRig& rig)
{
    int length = 0;
    const char* text = rig.patch->getState(&length);
    return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

} // namespace playerrig
