#pragma once
// A fade for a change that cannot glide (a new structure, a new routing, a reset): the
// old sound hands over to the new one along an S curve, s(p) = p^2 (3 - 2p), whose slope
// is 0 at both ends, so neither its start nor its end is heard as a corner. Its length
// is set in seconds, so it lasts as long at every sample rate.
//
//   fade.start(0.02f, sampleRate);                  // at the change
//   const float w = fade.advance();                 // per sample: the new sound's weight
//   y = old + (fresh - old) * w;                    // a crossfade, or
//   y = x * fade.outGain(); ...; y = x * fade.inGain();   // out, switch, in again
#include <algorithm>
#include <cstdint>

namespace Zel {
namespace N4 {

inline float sCurve(float p) { return p * p * (3.0f - 2.0f * p); }

struct SwitchFade {
    // Starts from the old sound (position 0); the fade takes `seconds`, at least a sample.
    void start(float seconds, float sampleRate)
    {
        position = 0.0f;
        step = 1.0f / std::max(1.0f, seconds * sampleRate);
    }
    // The new sound alone.
    void finish()
    {
        position = 1.0f;
        step = 0.0f;
    }
    bool running() const { return position < 1.0f; }
    // One sample on; answers the new sound's weight.
    float advance()
    {
        position = std::min(1.0f, position + step);
        return sCurve(position);
    }
    float weight() const { return sCurve(position); }
    float inGain() const { return weight(); }
    float outGain() const { return 1.0f - weight(); }

    float position = 1.0f;
    float step = 0.0f;
};

} // namespace N4
} // namespace Zel
