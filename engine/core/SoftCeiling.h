#pragma once
// A level guard for effects whose gains can add up beyond any sane output (many taps,
// resonant filters, make-up gain and feedback at their tops): it passes a sample as it
// is up to the knee, then bends smoothly (no corner in its slope) toward the ceiling,
// which it never reaches. At the defaults the knee is +12 dBFS and the ceiling +18 dBFS,
// so it acts only where the sound is already far too loud.
//
//   y = softCeiling(y);              // a module's output sample
//   fb = softCeiling(fb);            // what a loop at unity gain feeds back
#include <cmath>

namespace Zel {
namespace N4 {

inline float softCeiling(float x, float knee = 4.0f, float ceiling = 8.0f)
{
    const float a = std::fabs(x);
    if (!(a > knee))
        return x;
    const float over = a - knee;
    const float y = knee + over / (1.0f + over / (ceiling - knee));
    return x < 0.0f ? -y : y;
}

} // namespace N4
} // namespace Zel
