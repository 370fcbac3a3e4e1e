#pragma once
// LadderFilter: the four-pole ladder low-pass of the synth-base instruments. Four
// trapezoid-like one-pole stages (each driven by the new and the previous output of the
// stage before it) with a cubic soft-clipped feedback from the last stage. design()
// takes the cutoff as an angular frequency per sample and a resonance of 0..1; the
// coefficients are meant to be set once per control block.
//
//   LadderFilter f;            // zero state
//   f.design(voice.cutoff, voice.resonance);
//   y = f.process(x);          // per sample; y is the fourth stage
//
// Plain data; audio thread.
#include <cstdint>
#include <cstring>

#include "engine/core/FourLanes.h"

namespace Zel {
namespace N4 {

// One sample of the ladder on T: float for one filter, FourLanes for four side by side.
template <class T, class Limit>
inline T ladderStep(T x, T g, T k, T& u1, T& y1, T& y2, T& y3, T& y4, T& feedback, Limit limitFeedback)
{
    x += 1e-8f;
    const T f = limitFeedback(y4 - x);
    feedback = f;
    const T u = x - k * (f - f * f * f * 0.083333f);
    const T p1 = y1, p2 = y2, p3 = y3;
    y1 += g * (u + u1 - 2.0f * y1);
    u1 = u;
    y2 += g * (y1 + p1 - 2.0f * y2);
    y3 += g * (y2 + p2 - 2.0f * y3);
    y4 += g * (y3 + p3 - 2.0f * y4);
    return y4;
}

struct LadderFilter {
    float g = 0.0f;  // stage coefficient
    float k = 0.0f;  // feedback
    float u1 = 0.0f; // previous ladder input
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
    float feedback = 0.0f; // the clipped difference of the last sample

    void reset() { u1 = y1 = y2 = y3 = y4 = feedback = 0.0f; }

    void design(float omega, float resonance)
    {
        float a = 0.278f * omega;
        a = a * (1.0f + 0.426f * a);
        if (!(a < 0.99f))
            a = 0.99f;
        if (!(a > 0.0f))
            a = 0.0f;
        g = a * (1.0f + 0.8f * (1.0f - a));
        const float c = (a - 0.366f) * (a - 0.366f);
        k = (20.0f * c * c + 7.0f * c + 2.5f) * (1.0576f * resonance) * (1.0f - a);
    }

    // |f| at or above 2 (and anything not finite) becomes 2 with f's sign: keeps the sign
    // bit and bit 30 of the float, which together are +-2.
    static float limitFeedback(float f)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        if (bits & 0x40000000u) {
            bits &= 0xC0000000u;
            std::memcpy(&f, &bits, sizeof bits);
        }
        return f;
    }

    float process(float x) { return ladderStep(x, g, k, u1, y1, y2, y3, y4, feedback, limitFeedback); }
};

// Four ladders side by side, one per lane (four voices, say): each lane gives exactly
// what LadderFilter::process gives for its own filter.
//
//   LadderLanes l;
//   l.load(0, voiceA.filter); ...           // lanes without a filter stay at zero
//   FourLanes y = l.process(x);             // per sample
//   l.store(0, voiceA.filter); ...
struct LadderLanes {
    FourLanes g = {}, k = {}, u1 = {}, y1 = {}, y2 = {}, y3 = {}, y4 = {}, feedback = {};

    void load(int lane, const LadderFilter& f)
    {
        g[lane] = f.g;
        k[lane] = f.k;
        u1[lane] = f.u1;
        y1[lane] = f.y1;
        y2[lane] = f.y2;
        y3[lane] = f.y3;
        y4[lane] = f.y4;
        feedback[lane] = f.feedback;
    }
    void store(int lane, LadderFilter& f) const
    {
        f.u1 = u1[lane];
        f.y1 = y1[lane];
        f.y2 = y2[lane];
        f.y3 = y3[lane];
        f.y4 = y4[lane];
        f.feedback = feedback[lane];
    }

    // LadderFilter::limitFeedback, lane by lane.
    static FourLanes limitFeedback(FourLanes f)
    {
        const FourMasks bits = reinterpret_cast<FourMasks>(f);
        const FourMasks big = (bits & 0x40000000) != 0;
        const FourMasks limited = bits & static_cast<std::int32_t>(0xC0000000u);
        return reinterpret_cast<FourLanes>((limited & big) | (bits & ~big));
    }

    FourLanes process(FourLanes x) { return ladderStep(x, g, k, u1, y1, y2, y3, y4, feedback, limitFeedback); }
};

} // namespace N4
} // namespace Zel
