#pragma once
// A fade for a change that cannot glide (a new structure, a new routing, a reset): the
// old sound hands over to the new one along an S curve, s(p) = p^2 (3 - 2p), whose slope
// is 0 at both ends, so neither its start nor its end is heard as a corner. Its length
// is set in seconds, so it lasts as long at every sample rate.
//
//   fade.start(0.02f, sampleRate);                  // at the change
//   const float w = fade.advance();                 // per sample: the new sound's weight
//   y = old + (fresh - old) * w;                    // a crossfade
//
// FadeOutIn is the other way: a change that must happen in silence (a new mode that
// resets a filter, a new structure) fades the sound out, lets the owner switch at the
// bottom, waits a hold (what the old setting left in a line passes unheard) and fades
// the sound in again.
//
//   if (fader.atBottom()) { switchNow(); fader.resume(); }    // once per block
//   else if (wanted != applied) fader.start(0.03f, 0.01f, sampleRate);
//   y *= fader.advance();                                      // per sample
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

struct FadeOutIn {
    enum Stage { kIdle = 0, kOut, kBottom, kHold, kIn };

    // Begins the fade out (a fade in under way turns round from where it is); a fade
    // already going out, or at its bottom, goes on.
    void start(float seconds, float holdSeconds, float sampleRate)
    {
        holdLength = static_cast<std::int32_t>(holdSeconds * sampleRate);
        if (stage == kHold) {
            stage = kBottom; // silent already: the owner may switch again at once
            return;
        }
        if (stage == kOut || stage == kBottom)
            return;
        const float from = stage == kIn ? 1.0f - fade.position : 0.0f;
        fade.start(seconds, sampleRate);
        fade.position = from;
        length = seconds;
        rate = sampleRate;
        stage = kOut;
    }
    // The sound is out: the owner switches now, then calls resume.
    bool atBottom() const { return stage == kBottom; }
    void resume()
    {
        stage = kHold;
        hold = holdLength;
    }
    // No fade: the sound at full level.
    void finish()
    {
        stage = kIdle;
        fade.finish();
    }
    bool running() const { return stage != kIdle; }
    // One sample on; answers the sound's gain.
    float advance()
    {
        switch (stage) {
        case kOut: {
            const float w = fade.advance();
            if (!fade.running())
                stage = kBottom;
            return 1.0f - w;
        }
        case kBottom:
            return 0.0f;
        case kHold:
            if (--hold <= 0) {
                stage = kIn;
                fade.start(length, rate);
            }
            return 0.0f;
        case kIn: {
            const float w = fade.advance();
            if (!fade.running())
                stage = kIdle;
            return w;
        }
        default:
            return 1.0f;
        }
    }
    // The gain now, without stepping.
    float gain() const
    {
        return stage == kIdle ? 1.0f : stage == kOut ? fade.outGain() : stage == kIn ? fade.inGain() : 0.0f;
    }

    Stage stage = kIdle;
    SwitchFade fade;
    float length = 0.0f, rate = 44100.0f;
    std::int32_t hold = 0, holdLength = 0;
};

} // namespace N4
} // namespace Zel
