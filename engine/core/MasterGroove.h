#pragma once
// The patch's master groove as its groove part hands it to the players: the sixteen base
// offsets (in beats, one per sixteenth of the bar) as a sequence-numbered copy that the
// editing side publishes, and the groove depth that set-parameter stores. A player reads
// the effective offsets, base x (2 depth - 1), into an array of its own, on any thread.
//
//   float offsets[16];
//   if (readMasterGroove(getOwner(), offsets)) ...   // the part's patch
#include <atomic>
#include <cstdint>

#include "engine/core/PublishedWords.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

struct PublishedGroove {
    // Data code of the patch (and of the groove part) that answers this record.
    static constexpr std::int32_t kCode = 'mgrp';
    static constexpr int kSteps = 16;

    PublishedWords<kSteps> base;
    std::atomic<float> depth{0.5f};

    // The effective offsets; false when the writer stayed busy.
    bool read(float* out) const
    {
        if (!base.readFloats(out))
            return false;
        const float factor = 2.0f * depth.load(std::memory_order_relaxed) - 1.0f;
        for (int i = 0; i < kSteps; ++i)
            out[i] *= factor;
        return true;
    }
};

// The master groove of a patch (asked with PublishedGroove::kCode); false when the
// patch has no groove part.
inline bool readMasterGroove(zqDSP_Parent* patch, float* out)
{
    std::int32_t size = 0;
    const void* p = patch ? patch->getData(PublishedGroove::kCode, &size) : nullptr;
    if (!p || size != static_cast<std::int32_t>(sizeof(PublishedGroove)))
        return false;
    return static_cast<const PublishedGroove*>(p)->read(out);
}

} // namespace N4
} // namespace Zel
