#pragma once
// BlepLanes: the band-limited impulse rings (BlepBuffer) of W oscillators side by side,
// for voices rendered in the lanes of one vector register. Slot k of every lane lies
// together (slots[k][lane]), so one vector load reads the slot that all lanes output
// this sample; all lanes share one read index. An edge goes into its own lane with the
// same taps, added in the same order, as BlepBuffer::addEdge gives, so a lane's output is
// bit-equal to its oscillator's own ring.
//
//   BlepLanes<8> rings;
//   rings.take(lane, readIndex, voiceRing);        // a voice's pending impulses into a lane
//   rings.addEdge(lane, readIndex, ago, height);   // an edge of that lane's oscillator
//   // read slots[readIndex] for all lanes, zero it, advance readIndex (mod kTaps)
//   rings.give(lane, readIndex, voiceRing);        // and back
//
// Plain data; no allocation, audio thread only.
#include "engine/core/BlepBuffer.h"

namespace Zel {
namespace N4 {

template <int W> struct BlepLanes {
    static constexpr int kTaps = BlepBuffer::kTaps;

    alignas(4 * W) float slots[kTaps][W];

    // Lane `lane` takes ring's pending impulses, placed for the shared read index.
    void take(int lane, int readIndex, const BlepBuffer& ring)
    {
        for (int k = 0; k < kTaps; ++k)
            slots[(readIndex + k) & (kTaps - 1)][lane] = ring.slots[(ring.readIndex + k) & (kTaps - 1)];
    }

    // Hands lane `lane`'s impulses back to ring, whose read index becomes readIndex.
    void give(int lane, int readIndex, BlepBuffer& ring) const
    {
        for (int k = 0; k < kTaps; ++k)
            ring.slots[k] = slots[k][lane];
        ring.readIndex = readIndex;
    }

    // BlepBuffer::addEdge for one lane of rings whose read index is readIndex.
    BLEP_ALWAYS_INLINE void addEdge(int lane, int readIndex, float position, float height)
    {
        position = position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);
        if (height == 1.0f || height > 0.001f || height < -0.001f) {
            float c[kTaps];
            BlepBuffer::stepTaps(position, height, c);
            for (int i = 0; i < kTaps; ++i)
                slots[(readIndex + i) & (kTaps - 1)][lane] += c[i];
        }
    }
};

} // namespace N4
} // namespace Zel
