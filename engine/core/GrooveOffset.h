#pragma once
// The groove a beat-synchronised effect follows: sixteen offsets in beats, one per
// sixteenth of the bar (plus a copy of the first, so that the last sixteenth can
// interpolate towards the next bar's first), asked of the parent part with data code
// 'grve' from idle work every tenth call. A parent that keeps no groove answers nothing
// and the table keeps its values.
//
//   groove.poll(getOwner());                 // idle (UI thread)
//   double d = groove.offsetAt(boundary);    // audio thread: offset in beats
//
// The offsets are written and read whole (relaxedStore, relaxedLoad): the idle thread
// writes what the audio thread reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/RelaxedAccess.h"
#include "framework/IDSPInterface.h"

namespace Zel {
namespace N4 {

struct GrooveOffset {
    static constexpr std::int32_t kCode = 'grve';
    static constexpr int kSteps = 16;

    std::int32_t sixteenthsPerBar = 16;
    float offsets[kSteps + 1] = {};
    std::int32_t pollCountdown = 1;

    // Sixteenths per bar of a bar length in beats; never below 1 (a bar shorter than a
    // sixteenth would otherwise leave a zero divisor in the look-up).
    void setBarLength(double beats)
    {
        const double n = beats * 4.0 + 0.1;
        sixteenthsPerBar = n >= 1.0 ? static_cast<std::int32_t>(std::min(n, 1e6)) : 1;
    }

    // Idle work: polls the parent every tenth call (the first call polls).
    void poll(zelPlugin::IDSPParentInterface* parent)
    {
        if (--pollCountdown > 0)
            return;
        pollCountdown = 10;
        if (!parent)
            return;
        std::int32_t size = 0;
        const auto* answer = static_cast<const float*>(parent->getData(kCode, &size));
        if (!answer || size < static_cast<std::int32_t>(kSteps * sizeof(float)))
            return;
        for (int i = 0; i < kSteps; ++i) {
            float v;
            std::memcpy(&v, answer + i, sizeof v);
            relaxedStore(offsets[i], v);
        }
        relaxedStore(offsets[kSteps], relaxedLoad(offsets[0]));
    }

    // Offset in beats at a position in beats from the bar grid, interpolated between
    // the sixteenths around it.
    double offsetAt(double beats) const
    {
        const double q = beats * 4.0;
        const double whole = std::floor(q);
        std::int64_t s16 = static_cast<std::int64_t>(whole);
        std::int64_t j = s16 % sixteenthsPerBar;
        if (j < 0)
            j += sixteenthsPerBar;
        j &= 15;
        const float here = relaxedLoad(offsets[j]);
        return here + (relaxedLoad(offsets[j + 1]) - here) * (q - whole);
    }
};

} // namespace N4
} // namespace Zel
