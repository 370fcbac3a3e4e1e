#pragma once
// Steps of a tube-synth voice's per-sample filter path, written once for one voice
// (T = float) and for voices side by side in the lanes of a vector register (T = a GCC
// vector of floats), so that TubeSynthVoice and TubeSynthLanes compute, and round, the
// same. What branches in the voice and selects in the lanes (edges, tube stages, clamps)
// stays with each; the resonators take their saturation as an argument.
//
//   tubepath::highPass(x, t, s0, s1, s2, s3, h0, h1, h2, h3, h4);
//   l0 = tubepath::resonate(d, gH, gL, kH, kL, dH, dL, high, low, decimator, saturate);
//
// Plain arithmetic; audio thread.
#include "product/dsp/HalfBandDecimator.h"

#if defined(__GNUC__)
#define TUBE_PATH_INLINE __attribute__((always_inline)) inline
#else
#define TUBE_PATH_INLINE inline
#endif

namespace tubepath {

// A product that no multiply-add may absorb. Builds with fused multiply-adds fuse a
// product into the sums that use it only where all of them sit in one branch of the
// code; the voice's loop branches where the lanes select, so the few products that
// feed more than one sum are kept whole in both, and both round them alike.
template <class T> TUBE_PATH_INLINE T unfused(T x)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(x));
#endif
    return x;
}

// The state of one saturating resonator: band-pass, low-pass, the low-pass after the
// first of the two passes, and the coefficient of the previous sample.
template <class T> struct Resonator {
    T band;
    T low;
    T lowMid;
    T previous;
};

// Oscillator 1 after its edges: the triangle's corner integrator and the output's leaky
// integrator (ramp and pulse edges, triangle amount tri).
template <class T> TUBE_PATH_INLINE void oscillatorOne(T corner, T edge, T inc, T mix, T tri, T& triInt, T& out)
{
    triInt = corner + triInt * (1.0f - inc);
    out += (edge - inc * mix) * (1.0f - tri) - tri * triInt * inc - 0.1f * inc * out;
}

// Oscillator 2's ramp/pulse after its edges, and its blend with the held noise
// interpolated at the clock phase.
template <class T> TUBE_PATH_INLINE void oscillatorTwo(T edge, T inc, T mix, T& square)
{
    square += edge - inc * mix - 0.1f * inc * square;
}
template <class T> TUBE_PATH_INLINE T noiseBlend(T square, T heldPrev, T heldNext, T clock, T amount)
{
    return square + (heldPrev + (heldNext - heldPrev) * clock - square) * amount;
}

// The mixer: its levels advance by their steps; answers the mix with ring modulation and
// moves the mixer's low-pass (coefficient lowCoef) toward it.
template <class T>
TUBE_PATH_INLINE T mixer(T o1, T o2, T& level1, T& level2, T& ring, T step1, T step2, T stepRing, T& low, T lowCoef)
{
    level1 += step1;
    level2 += step2;
    ring += stepRing;
    const T mix = level1 * o1 + level2 * o2 + ring * o1 * o2;
    low += (mix + 1e-8f - low) * lowCoef;
    return mix;
}

// The high-pass cascade on x (taps h0 = x, h1..h4; states s0..s3; coefficient t).
template <class T>
TUBE_PATH_INLINE void highPass(T x, T t, T& s0, T& s1, T& s2, T& s3, T& h0, T& h1, T& h2, T& h3, T& h4)
{
    h0 = x;
    h1 = h0 - s0;
    s0 += t * h1;
    s1 += t * (h1 - s1);
    h2 = h1 - s1;
    h3 = h2 - s2;
    s2 += t * h3;
    s3 += t * (h3 - s3);
    h4 = h3 - s3;
}

// Both resonators (coefficients gH, gL; input gains kH, kL; dampings dH, dL) twice per
// sample on d, each pass into the half-band decimator; answers the second pass's
// decimator output. Each pass is b += g (d k - b damping - q); b = saturate(b);
// q += g b. The passes are rearranged (same algebra) so that the band value feeds the
// next pass through one multiply-add: with A = 1 - g damping,
//   pass 1: b = b2prev (A - g gprev) + g d k - g q1prev
//   pass 2: b = b1 (A - g^2) + g d k - g q2prev
// where q1 and q2 are the low-pass states after the first and the second pass.
template <class T, class Saturate>
TUBE_PATH_INLINE T resonate(T d, T gH, T gL, T kH, T kL, T dH, T dL, Resonator<T>& high, Resonator<T>& low,
                            HalfBandDecimatorOf<T>& decimator, Saturate saturate)
{
    const T aH = 1.0f - gH * dH, aL = 1.0f - gL * dL;
    const T gdkH = unfused(gH * d * kH), gdkL = unfused(gL * d * kL);
    const T b1H = saturate(high.band * (aH - gH * high.previous) + (gdkH - gH * high.lowMid));
    const T b1L = saturate(low.band * (aL - gL * low.previous) + (gdkL - gL * low.lowMid));
    const T q1H = high.low + gH * b1H;
    const T q1L = low.low + gL * b1L;
    decimator.process(d + b1H + b1L); // the first pass's output is not kept
    high.band = saturate(b1H * (aH - gH * gH) + (gdkH - gH * high.low));
    low.band = saturate(b1L * (aL - gL * gL) + (gdkL - gL * low.low));
    high.lowMid = q1H;
    low.lowMid = q1L;
    high.low = q1H + gH * high.band;
    low.low = q1L + gL * low.band;
    high.previous = gH;
    low.previous = gL;
    return decimator.process(d + high.band + low.band);
}

} // namespace tubepath
