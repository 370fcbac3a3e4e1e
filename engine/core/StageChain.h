#pragma once
// A small chain of state-variable filter stages that share one tuning: the header holds
// the filter type and the tuned coefficients, each stage the state of one channel (or
// one section). Owners tune the chain once per parameter change and advance each stage
// per sample with advance(), then form their own output from the stage's states.
//
//   StageChain chain;           // stages emptied, header reset
//   chain.type = 6;             // the owner's filter type
//   StageChain::tune(chain, 100.0f / 48000.0f);
//   const float h = chain.advance(chain.stages[0], x); // high-pass residue of x
#include <cstdint>

namespace Zel {
namespace N4 {

struct StageChain {
    static constexpr int kMaxStages = 8;

    struct Stage {
        // Links into the owner's state; an empty stage points both at its own zero cell.
        const float* input = &zero;
        float* output = &zero;
        float previous = 0.0f; // the last input, plus the chain's input offset
        float low = 0.0f;
        float band = 0.0f;
        float out = 0.0f;      // the owner's output state (a one-pole follower)
        float smooth = 0.0f;   // a second output state for owners that smooth twice
        float zero = 0.0f;

        Stage() = default;
        Stage(const Stage&) = delete;
        Stage& operator=(const Stage&) = delete;
    };

    StageChain();
    StageChain(const StageChain&) = delete;
    StageChain& operator=(const StageChain&) = delete;

    // Header to type 1 and both offsets to 1e-8; every stage's state and links emptied.
    // The tuning (f, f2, damping, fm) is left as it is.
    static void reset(StageChain& chain);
    // Empties one stage: links at its own zero cell, state 0.
    static void init(Stage& stage);
    // Tunes the chain to x, a frequency as a fraction of the sample rate, for the
    // chain's type; answers the clamped coefficient fm = min(f, 1).
    static float tune(StageChain& chain, float x);

    // One state-variable step of a stage: answers the high-pass residue h of the input
    // and moves the band and low states; the caller forms its output from h or the states.
    float advance(Stage& s, float input) const
    {
        const float h = input - s.low - damping * s.band + s.previous;
        s.band += f * h;
        s.low += f2 * s.band;
        s.previous = input + inputOffset;
        return h;
    }

    std::int32_t type = 1;
    float spareOffset = 1e-8f;
    float f = 0.0f;        // frequency coefficient
    float f2 = 0.0f;       // second coefficient: f, or f with the type's compensation
    float damping = 1.5f;  // c
    float fm = 0.0f;       // min(f, 1)
    float inputOffset = 1e-8f;
    Stage stages[kMaxStages];
};

} // namespace N4
} // namespace Zel
