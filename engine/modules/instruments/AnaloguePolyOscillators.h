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

} // namespace N4
} // namespace Zel
