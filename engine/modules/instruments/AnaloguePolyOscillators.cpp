/*
 * Prepares the oscillators for the per-sample steps in the header: a shape value becomes the a, b,
 * w triple, reset clears phases and pending edges, and start puts oscillator 2 at a chosen phase.
 * reset has to come before start, because start leaves the edge ring and the noise as they are.
 */
#include "engine/modules/instruments/AnaloguePolyOscillators.h"

#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

ShapeTriple ShapeTriple::fromShape(float s)
{
    // Negated so that a NaN shape also lands on -1.
    if (!(s > -1.0f))
        s = -1.0f;
    if (s > 1.99f)
        s = 1.99f;
    ShapeTriple t;
    if (s < 0.0f) {
        t.a = -s;
        t.b = 1.0f;
        t.w = 0.5f;
    } else if (s < 1.0f) {
        t.a = 0.0f;
        t.b = 1.0f - s;
        t.w = 0.5f;
    } else {
        t.a = 0.0f;
        t.b = 0.0f;
        t.w = s * 0.5f;
    }
    return t;
}

// --- oscillator 1 ---

void AnaloguePolyOsc1::reset()
{
    phase = 0.0f;
    high = triangleArmed = false;
    pulse.clear();
    triangle.clear();
    y = 0.681337f;
    s = -2.24575f;
}


void AnaloguePolyQuadOsc1::reset()
{
    for (auto& p : parts)
        p.reset();
}


// --- oscillator 2 ---


void AnaloguePolyOsc2Part::reset()
{
    phase = 0.0f;
    high = false;
    ring.clear();
    y = 0.0f;
}

void AnaloguePolyOsc2Part::start(float x, const ShapeTriple& t)
{
    phase = x;
    const float s = x >= t.w ? -0.5f : 0.5f;
    // The saw and pulse mix at phase x: b = 1, w = 0.5, x = 0.25 gives s = 0.5 and y = 0.25.
    y = (0.5f - x - s) * t.b + s;
}


void AnaloguePolyOsc2::reset()
{
    part.reset();
    noise = NoiseHold{0.0f, 0.0f, 0.5f, 0.5f};
    last = 0.0f;
}

void AnaloguePolyOsc2::start(float x, const ShapeTriple& t)
{
    part.start(x, t);
    last = part.y;
}


void AnaloguePolyQuadOsc2::reset()
{
    for (auto& p : parts)
        p.reset();
    noise = NoiseHold{0.0f, 0.0f, 0.5f, 0.5f};
}

void AnaloguePolyQuadOsc2::start(const ShapeTriple& t)
{
    for (auto& p : parts)
        p.start(0.1f + 0.8f * static_cast<float>(plat::rand()) / 32767.0f, t);
}


} // namespace N4
} // namespace Zel
