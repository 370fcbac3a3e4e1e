#pragma once
// BlepBuffer: a 16-sample ring of band-limited impulses. An oscillator writes every
// waveform edge or slope corner into the ring as a band-limited impulse (taken from a
// 64-phase table of one windowed-sinc pulse) and feeds the ring's output into a leaky
// integrator, which turns the impulses into alias-reduced steps. The pulse is centred
// about 8 samples after the edge, a fixed latency common to every oscillator using it.
//
//   BlepBuffer ring;                 // zero
//   ring.addEdge(ago, height);       // an edge that happened `ago` samples (0..1) before now
//   integrator += ring.next() ...;   // one sample out of the ring
//
// Plain data; no allocation, audio thread only.
#include <cstdint>

// Edge insertion is always inlined, so that a caller built for a wider instruction set
// computes every edge's taps the same way (an out-of-line copy is built for the baseline).
#if defined(__GNUC__)
#define BLEP_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define BLEP_ALWAYS_INLINE inline
#endif

namespace Zel {
namespace N4 {

class BlepBuffer {
public:
    static constexpr int kTaps = 16;
    static constexpr int kPhases = 64;
    static constexpr int kTableSize = kTaps * kPhases; // 1024

    // Returns the slot at the read index, clears it and advances.
    float next()
    {
        const float v = slots[readIndex];
        slots[readIndex] = 0.0f;
        readIndex = (readIndex + 1) & (kTaps - 1);
        return v;
    }

    // Adds a step of `height` that happened `position` samples ago (0..1): 16 taps of the
    // pulse, linearly interpolated between adjacent phases; tap 0 lands in the slot that
    // the next call of next() returns.
    BLEP_ALWAYS_INLINE void addStep(float position, float height)
    {
        float c[kTaps];
        stepTaps(position, height, c);
        const int first = kTaps - readIndex; // taps before the ring wraps
        for (int i = 0; i < first; ++i)
            slots[readIndex + i] += c[i];
        for (int i = first; i < kTaps; ++i)
            slots[i - first] += c[i];
    }

    // Rendering a run of frames at once: takePending lays the 16 pending slots out in the
    // order next() would return them (into line[0..15]) and empties the ring. The caller
    // extends the line with zeros, adds the steps of frame i with addStepAt(line + i, ...),
    // reads frame i as line[i], and after n frames hands line[n..n+15] back with
    // keepPending. The frames come out exactly as next() and addStep give them.
    void takePending(float* line)
    {
        for (int i = 0; i < kTaps; ++i) {
            line[i] = slots[(readIndex + i) & (kTaps - 1)];
            slots[(readIndex + i) & (kTaps - 1)] = 0.0f;
        }
        readIndex = 0;
    }
    void keepPending(const float* line)
    {
        for (int i = 0; i < kTaps; ++i)
            slots[i] = line[i];
        readIndex = 0;
    }
    static void addStepAt(float* line, float position, float height)
    {
        float c[kTaps];
        stepTaps(position, height, c);
        for (int i = 0; i < kTaps; ++i)
            line[i] += c[i];
    }
    BLEP_ALWAYS_INLINE void addUnitStep(float position) { addStep(position, 1.0f); }
    // Clamps the position to 0..1; height exactly 1 adds a unit step, |height| > 0.001 a
    // step, anything smaller nothing.
    BLEP_ALWAYS_INLINE void addEdge(float position, float height)
    {
        position = position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);
        if (height == 1.0f)
            addUnitStep(position);
        else if (height > 0.001f || height < -0.001f)
            addStep(position, height);
    }

    void clear();

    // The impulse table, tap-major: entry 64 * tap + phase. Reads outside 0..1023 count
    // as 0.
    static float tableEntry(int index);

    std::int32_t readIndex = 0;
    float slots[kTaps] = {};

    // The table by phase, for d = -1..64 in rows 0..65 (16 taps each; entries outside the
    // table are 0). Filled at library load.
    static float phaseRows[kPhases + 2][kTaps];

    // The 16 taps of a step of `height` `position` samples ago (0..1), tap 0 first.
    BLEP_ALWAYS_INLINE static void stepTaps(float position, float height, float* c)
    {
        const float x = position * static_cast<float>(kPhases);
        int d = static_cast<int>(x);
        d = d < 0 ? 0 : (d > kPhases ? kPhases : d);
        const float f = x - static_cast<float>(d);
        // Row d + 1 holds phase d; the step reads phases d - 1 and d.
        const float* a = phaseRows[d];
        const float* b = phaseRows[d + 1];
        for (int i = 0; i < kTaps; ++i)
            c[i] = (a[i] + (b[i] - a[i]) * f) * height;
    }
};

} // namespace N4
} // namespace Zel
