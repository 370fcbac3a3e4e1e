#include "engine/modules/instruments/AnaloguePolyOscillators.h"

#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

ShapeTriple ShapeTriple::fromShape(float s)
{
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

float AnaloguePolyOsc1::next(float A, const ShapeTriple& t, float& trigger)
{
    trigger = -1.0f;
    float c = phase + A;
    const float inv = 1.0f / A;
    if (c >= 1.0f) {
        trigger = (1.0f - c + A) * inv;
        if (high && t.b < 1.0f)
            pulse.addEdge((c - t.w) * inv, t.b - 1.0f);
        c -= 1.0f;
        pulse.addEdge(c * inv, 1.0f);
        triangle.addEdge(c * inv, 6.0f);
        high = triangleArmed = true;
    }
    if (high == (c >= t.w)) {
        pulse.addEdge((c - t.w) * inv, high ? t.b - 1.0f : 1.0f - t.b);
        high = !high;
    }
    if (c >= 0.5f && triangleArmed) {
        triangle.addEdge((c - 0.5f) * inv, -6.0f);
        triangleArmed = false;
    }
    phase = c;
    const float p = pulse.next();
    const float q = triangle.next();
    s = s + q - A * s;
    y = y + (p - A * t.b) * (1.0f - t.a) - t.a * A * s - 0.1f * A * y;
    return y;
}

void AnaloguePolyQuadOsc1::reset()
{
    for (auto& p : parts)
        p.reset();
}

float AnaloguePolyQuadOsc1::next(const float* freq, const ShapeTriple& t, float* triggers)
{
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
        sum += parts[k].next(freq[k], t, triggers[k]);
    return sum;
}

// --- oscillator 2 ---

float NoiseHold::step(float r)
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
    y = (0.5f - x - s) * t.b + s;
}

float AnaloguePolyOsc2Part::wave(float A, float trigger, const ShapeTriple& t)
{
    const float inv = 1.0f / A;
    float c = phase;
    if (trigger > -1.0f) {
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
        if (high && t.b < 1.0f)
            ring.addEdge((c - t.w) * inv, t.b - 1.0f);
        c -= 1.0f;
        ring.addEdge(c * inv, 1.0f);
        high = true;
    }
    if (high == (c >= t.w)) {
        ring.addEdge((c - t.w) * inv, high ? t.b - 1.0f : 1.0f - t.b);
        high = !high;
    }
    phase = c;
    const float p = ring.next();
    y = y + p - A * t.b - 0.1f * A * y;
    return y;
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

float AnaloguePolyOsc2::next(float A, float trigger, float r, const ShapeTriple& t)
{
    const float y = part.wave(A, trigger, t);
    const float n = noise.step(r);
    last = y + (n - y) * t.a;
    return last;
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

float AnaloguePolyQuadOsc2::next(const float* freq, const float* triggers, float r, const ShapeTriple& t)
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
