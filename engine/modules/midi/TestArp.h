#pragma once
// TestArp: mirrors note numbers (key 127 - key) for note-ons and note-offs; every other
// event passes unchanged.
//
// Registered as "TestArp", kind 1 (MIDI processor).
#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class TestArp : public N4MidiPart {
public:
    TestArp(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool midiEvent(const N4Event* event) override;
};

} // namespace N4
} // namespace Zel
