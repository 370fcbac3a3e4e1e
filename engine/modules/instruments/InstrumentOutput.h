#pragma once
// Helpers the self-rendering instruments share at the top of their process call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/instruments/players/StretcherVoice.h"
#include "framework/IDSPInterface.h"

namespace Zel {
namespace N4 {

// Frames the self-rendering instruments compute into a local buffer before adding them
// to the outputs (so the compiler can keep their state in registers).
constexpr std::int32_t kChunk = 64;

// Zeroes the output pair when the caller marked it as holding nothing yet (and clears
// that mark), so the instrument can add into it. False when there is no pair to write.
inline bool takeOutputPair(float** outputs, std::int32_t frames, std::int32_t offset, std::uint32_t* flags)
{
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return false;
    if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
        std::memset(outputs[0] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(outputs[1] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    }
    return true;
}

// The level bound over the output pair after the voices are added: many keys at the top
// level stack, and the sum is held below +24 dBFS (untouched up to +18 dBFS).
inline void boundOutputPair(float** outputs, std::int32_t frames, std::int32_t offset)
{
    if (!outputs || !outputs[0] || !outputs[1])
        return;
    for (int c = 0; c < 2; ++c)
        boundLevel(outputs[c] + offset, frames, kLevelBoundHighKnee);
}

inline void markSounding(std::uint32_t* flags)
{
    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

// The extension fields of a sequencer note (0x60): pan, depth, decay, length/start.
inline const N4NoteExtension& noteExtension(const N4Event& e)
{
    return reinterpret_cast<const N4ExtendedNoteEvent&>(e).extension;
}

// The semitones a note-on asks for: key, transpose and fine tuning (a raw 0x90 carries
// only its key).
inline float noteSemitones(const N4Event& e)
{
    if (e.kind() == kN4NoteOnRaw)
        return static_cast<float>(e.data1);
    return static_cast<float>(static_cast<int>(e.data1) + e.transpose) + e.pitchOffset;
}

// The pitch of the mono bass synthesizers in cycles per sample: 110 Hz at 69
// semitones, at most 8 kHz.
inline float bassPitch(float semitones, float sampleRateInverse)
{
    return std::min(110.0f * std::exp2((semitones - 69.0f) / 12.0f), 8000.0f) * sampleRateInverse;
}

// The mono bass synthesizers' level gain for Level row value x at wave mix w.
inline float bassLevelGain(float x, float w)
{
    return 0.015f * x * x * w + 0.06f * x * x;
}

// A key of a mono bass synthesizer let go: it leaves held and, while keys are still held,
// target glides to the latest one's pitch (true). False when no key is held any more.
inline bool bassKeyReleased(HeldNoteStack& held, int key, float sampleRateInverse, float& target)
{
    held.remove(key);
    if (held.count > 0) {
        target = bassPitch(noteSemitones(held.entries[held.count - 1]), sampleRateInverse);
        return true;
    }
    return false;
}

// The answer of a getData: the pointer, with its length stored when asked for.
inline const void* dataAnswer(std::int32_t* size, const void* data, std::int32_t length)
{
    if (size)
        *size = length;
    return data;
}

} // namespace N4
} // namespace Zel
