#pragma once
// The ceiling of a module whose gains, each within its own range, can stack past
// +24 dBFS for a full-scale input at the extremes of its rows (a drive into a resonance,
// several level rows at their tops). Up to +18 dBFS (8.0) a sample passes unchanged; above
// that it bends smoothly (slope 1 at the knee) toward +21.6 dBFS (12.0), which it never
// reaches. Nothing at ordinary levels changes.
#include <cmath>

namespace Zel {
namespace N4 {

constexpr float kOutputKnee = 8.0f;
constexpr float kOutputRoom = 4.0f; // the ceiling lies this far above the knee

inline float boundOutput(float x)
{
    const float a = std::fabs(x);
    if (a <= kOutputKnee)
        return x;
    const float over = a - kOutputKnee;
    return std::copysign(kOutputKnee + kOutputRoom * over / (kOutputRoom + over), x);
}

} // namespace N4
} // namespace Zel
