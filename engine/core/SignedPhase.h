#pragma once
// Phases that run from -1 to 1, one cycle spanning 2, as the small oscillators of the
// instruments keep them. An increment may exceed a whole cycle (a high key at a low
// sample rate, a large ratio): the phase is brought back by floor, in one step, never
// by a loop of subtractions that a large value would keep running.
//
//   phase = wrapSignedPhase(phase + increment);

#include <cmath>

namespace Zel {
namespace N4 {

// p brought into -1..1 (1 itself maps to -1 only when above it).
inline float wrapSignedPhase(float p)
{
    if (p > 1.0f || p < -1.0f)
        p -= 2.0f * std::floor((p + 1.0f) * 0.5f);
    return p;
}

} // namespace N4
} // namespace Zel
