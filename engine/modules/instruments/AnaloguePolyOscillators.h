#pragma once
// The two oscillators of the analogue polysynth voice, single and four-fold ("quad":
// four parts at slightly different frequencies, summed). Oscillator 1 morphs from a
// triangle through sawtooth and square to a narrow pulse; oscillator 2 from a noise
// through the same saw/pulse range, and can be hard-synced to oscillator 1. Every edge
// goes into a BlepBuffer as a band-limited impulse and the oscillator integrates what it
// reads back, with leaky integrators that keep the outputs free of offset.
//
// Frequencies are in cycles per sample (the voice keeps them at or below 0.15). The
// shape triple (a, b, w): a = share of the first wave (triangle / noise), b = sawtooth
// share of the saw/pulse wave, w = pulse width. Plain data; audio thread only.
#include <cstdint>

#include "engine/core/BlepBuffer.h"

namespace Zel {
namespace N4 {

struct ShapeTriple {
    float a = 0.0f, b = 1.0f, w = 0.5f;
    // From a shape value, clamped to -1..1.99: -1 first wave, 0 saw, 1 square, 1.99 pulse.
    static ShapeTriple fromShape(float s);
};

struct AnaloguePolyOsc1 {
    float phase;
    bool high, triangleArmed;
    BlepBuffer pulse, triangle;
    float s, y;

    void reset();
    // Returns the output; trigger = fraction of the sample at which the phase wrapped,
    // or -1.
    float next(float freq, const ShapeTriple& t, float& trigger);
};

struct AnaloguePolyQuadOsc1 {
    AnaloguePolyOsc1 parts[4];
    void reset();
    float next(const float* freq, const ShapeTriple& t, float* triggers);
};

struct NoiseHold {
    float phase, rate, previous, next;
    float step(float r);
};

struct AnaloguePolyOsc2Part {
    float phase;
    bool high;
    BlepBuffer ring;
    float y;

    void reset();
    void start(float x, const ShapeTriple& t);
    // The wave of this part (hard-synced when trigger > -1).
    float wave(float freq, float trigger, const ShapeTriple& t);
};

struct AnaloguePolyOsc2 {
    AnaloguePolyOsc2Part part;
    NoiseHold noise;
    float last;

    void reset();
    void start(float x, const ShapeTriple& t);
    float next(float freq, float trigger, float r, const ShapeTriple& t);
};

struct AnaloguePolyQuadOsc2 {
    AnaloguePolyOsc2Part parts[4];
    NoiseHold noise;

    void reset();
    // Four random start phases 0.1..0.9 (one draw per part).
    void start(const ShapeTriple& t);
    float next(const float* freq, const float* triggers, float r, const ShapeTriple& t);
};


// --- per-sample steps, inline for the voice's loop ---

inline float AnaloguePolyOsc1::next(float A, const ShapeTriple& t, float& trigger)
{
    trigger = -1.0f;
    float c = phase + A;
    if (c >= 1.0f) {
        const float inv = 1.0f / A;
        trigger = (1.0f - c + A) * inv;
        if (high && t.b < 1.0f)
            pulse.addEdge((c - t.w) * inv, t.b - 1.0f);
        c -= 1.0f;
        pulse.addEdge(c * inv, 1.0f);
        triangle.addEdge(c * inv, 6.0f);
        high = triangleArmed = true;
    }
    if (high == (c >= t.w)) {
        pulse.addEdge((c - t.w) / A, high ? t.b - 1.0f : 1.0f - t.b);
        high = !high;
    }
    if (c >= 0.5f && triangleArmed) {
        triangle.addEdge((c - 0.5f) / A, -6.0f);
        triangleArmed = false;
    }
    phase = c;
    const float p = pulse.next();
    const float q = triangle.next();
    s = s + q - A * s;
    y = y + (p - A * t.b) * (1.0f - t.a) - t.a * A * s - 0.1f * A * y;
    return y;
}

inline float AnaloguePolyQuadOsc1::next(const float* freq, const ShapeTriple& t, float* triggers)
{
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
        sum += parts[k].next(freq[k], t, triggers[k]);
    return sum;
}

inline float NoiseHold::step(float r)
{
    phase += rate;
    if (phase >= 1.0f) {
        previous = next;
        next = r;
        phase -= 1.0f;
        if (phase >= 1.0f)
            phase = 0.0f; // a rate above one value per sample holds no history
    }
    return previous + (next - previous) * phase;
}

inline float AnaloguePolyOsc2Part::wave(float A, float trigger, const ShapeTriple& t)
{
    float c = phase;
    if (trigger > -1.0f) {
        const float inv = 1.0f / A;
        float e = A * trigger + c; // the phase at the sync point
        if (e >= 1.0f) {
            if (high && t.b < 1.0f)
                ring.addEdge((e - t.w) * inv, t.b - 1.0f);
            e -= 1.0f;
            ring.addEdge(e * inv, 1.0f);
            high = true;
        }
        if (high == (e >= t.w)) {
            ring.addEdge((e - t.w) * inv, high ? t.b - 1.0f : 1.0f - t.b);
            high = !high;
        }
        const float jump = 0.5f - ((1.0f - t.b) * (high ? 0.5f : -0.5f) + (0.5f - e) * t.b);
        ring.addEdge(1.0f - trigger, jump);
        high = true;
        c = (1.0f - trigger) * A;
    } else {
        c += A;
    }
    if (c >= 1.0f) {
        const float inv = 1.0f / A;
        if (high && t.b < 1.0f)
            ring.addEdge((c - t.w) * inv, t.b - 1.0f);
        c -= 1.0f;
        ring.addEdge(c * inv, 1.0f);
        high = true;
    }
    if (high == (c >= t.w)) {
        ring.addEdge((c - t.w) / A, high ? t.b - 1.0f : 1.0f - t.b);
        high = !high;
    }
    phase = c;
    const float p = ring.next();
    y = y + p - A * t.b - 0.1f * A * y;
    return y;
}

inline float AnaloguePolyOsc2::next(float A, float trigger, float r, const ShapeTriple& t)
{
    const float y = part.wave(A, trigger, t);
    const float n = noise.step(r);
    last = y + (n - y) * t.a;
    return last;
}

inline float AnaloguePolyQuadOsc2::next(const float* freq, const float* triggers, float r, const ShapeTriple& t)
{
    const float n = noise.step(r);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const float y = parts[k].wave(freq[k], triggers[k], t);
        sum += y + (n - y) * t.a;
    }
    return sum;
}

} // namespace N4
} // namespace Zel
