#pragma once
// The slice trigger that the slice and drum sequencers send to the slice instrument below
// them: an N4Event of type 0x60 followed by the note extension (pan, filter, decay, the
// length to play reversed) and one spare float. The receiver plays slice
// note - 48 + sliceBase, or explicitSlice - 1 when that is not 0.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/N4Event.h"

namespace Zel {
namespace N4 {

struct SliceTriggerEvent {
    N4Event event;          // type 0x60, note, velocity, spare byte; sliceBase, pitch, gain, choke
    float pan = 0.5f;
    float filter = 1.0f;
    float decay = 1.0f;
    float reverseLength = 0.0f; // beats played reversed; 0 forward
    float spare = 0.0f;

    // Byte offsets of the fields kept inside the event record.
    static constexpr int kExplicitSliceOffset = 20;
    static constexpr int kSpareWordsOffset = 24;

    // A trigger with every field set: the two spare words of the event go out zeroed.
    static SliceTriggerEvent make(int note, int velocity, std::uint8_t spareByte, float pitch, bool choke,
                                  std::int32_t explicitSlice, float pan, float filter, float decay,
                                  float reverseLength, float spare)
    {
        SliceTriggerEvent t;
        t.event.type = 0x60;
        t.event.data1 = static_cast<std::uint8_t>(note & 0xFF);
        t.event.data2 = static_cast<std::uint8_t>(velocity);
        t.event.reserved = spareByte;
        t.event.transpose = 0; // sliceBase
        t.event.pitchOffset = pitch;
        t.event.gain = 1.0f;
        t.event.voiceFlag = choke ? 1 : 0;
        std::memcpy(reinterpret_cast<unsigned char*>(&t.event) + kExplicitSliceOffset, &explicitSlice, 4);
        t.pan = pan;
        t.filter = filter;
        t.decay = decay;
        t.reverseLength = reverseLength;
        t.spare = spare;
        return t;
    }
    std::int32_t explicitSlice() const
    {
        std::int32_t v;
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(&event) + kExplicitSliceOffset, 4);
        return v;
    }
};
static_assert(sizeof(N4Event) == 32, "the note extension follows a 32-byte event");
static_assert(offsetof(SliceTriggerEvent, pan) == 32, "slice trigger layout");

} // namespace N4
} // namespace Zel
