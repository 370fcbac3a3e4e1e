#pragma once
// The level bound of the effects whose settings can stack gains far past full scale (an
// equaliser's bands on top of its output gain, an amp's tone and cabinet sections): a
// sample passes untouched up to +12 dBFS (4.0); above, a soft knee (tanh, slope 1 at the
// knee) approaches 15.0 (+23.5 dBFS) and never reaches it. So full-scale input stays
// below +24 dBFS whatever the settings, and any level a sensible setting gives keeps its
// sound.
#include <cmath>

namespace Zel {
namespace N4 {

constexpr float kLevelBoundKnee = 4.0f;
constexpr float kLevelBoundCeiling = 15.0f;

// The same bend from another knee (below the ceiling), for an effect whose own output
// gain reaches further than +12 dB and whose loud settings should keep their sound up to
// that knee.
inline float boundLevel(float y, float knee)
{
    const float a = std::fabs(y);
    if (!(a > knee)) // NaN passes through unchanged
        return y;
    const float span = kLevelBoundCeiling - knee;
    return std::copysign(knee + span * std::tanh((a - knee) / span), y);
}

inline float boundLevel(float y)
{
    return boundLevel(y, kLevelBoundKnee);
}

// A knee at +18 dBFS (8.0).
constexpr float kLevelBoundHighKnee = 8.0f;

// In place over a block.
inline void boundLevel(float* x, int frames, float knee = kLevelBoundKnee)
{
    for (int i = 0; i < frames; ++i)
        x[i] = boundLevel(x[i], knee);
}

// In place over a block that a gain (above 0) lifts afterwards, as a part's output stage
// does: a sample bends as the lifted sample would, so that after the gain it stays below
// the ceiling; a sample the gain leaves at or below the knee is untouched.
inline void boundLevelBeforeGain(float* x, int frames, float gain, float knee)
{
    if (!(gain > 0.0f))
        return;
    const float reach = knee / gain;
    const float inverse = 1.0f / gain;
    for (int i = 0; i < frames; ++i)
        if (std::fabs(x[i]) > reach)
            x[i] = boundLevel(gain * x[i], knee) * inverse;
}

} // namespace N4
} // namespace Zel
