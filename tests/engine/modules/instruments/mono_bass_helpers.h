#pragma once
// Direct note and block helpers for the instruments that render one voice themselves:
// events handed straight to the module, blocks rendered into local buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/N4Event.h"
#include "engine/modules/instruments/players/StretcherVoice.h"
#include "framework/IDSPInterface.h"
#include "framework/zqDSP.h"

namespace monotest {

inline Zel::N4::N4Event raw(std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
{
    return Zel::N4::N4Event::message(status, d1, d2);
}

// A sequencer note (0x60) with its extension fields.
inline Zel::N4::N4ExtendedNoteEvent sequencerNote(std::uint8_t key, std::uint8_t velocity, float pan = 0.5f,
                                                   float depth = 1.0f, float decay = 1.0f, float length = 1.0f)
{
    Zel::N4::N4ExtendedNoteEvent e;
    e.event = Zel::N4::N4Event::noteOn(key, velocity, 1.0f);
    e.event.type = Zel::N4::kN4NoteOnExtended;
    e.extension.pan = pan;
    e.extension.cutoffFactor = depth;
    e.extension.decayFactor = decay;
    e.extension.start = length;
    return e;
}

struct Block {
    std::vector<float> left, right;
    std::uint32_t flags = 0;
};

// One block of the module into zeroed buffers, the flags starting as given.
inline Block renderBlock(zqDSP* dsp, int frames, std::uint32_t flags = zelPlugin::kProcessOutputSilent)
{
    Block b;
    b.left.assign(static_cast<std::size_t>(frames), 0.0f);
    b.right.assign(static_cast<std::size_t>(frames), 0.0f);
    float* outs[2] = {b.left.data(), b.right.data()};
    b.flags = flags;
    dsp->process(nullptr, outs, frames, &b.flags, 0);
    return b;
}

} // namespace monotest
