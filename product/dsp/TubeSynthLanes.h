#pragma once
// TubeSynthLanes: several voices of one tube synth rendered side by side, one voice in
// each lane of a vector register: eight lanes with AVX2/FMA or AVX-512, four on the
// baseline. One vector instruction advances every voice of the group by one sample;
// each lane computes exactly what the voice's own per-sample loop computes, so a voice
// sounds the same whether it renders alone or in a group.
//
//   // voices: consecutive voices of the synth's list that render whole blocks, each
//   // after beginBlock(values, n)
//   lanes.render(voices, count, values, n, noise, out, level);
//   // out[k * n + i] is voice k's sample i; then endBlock for each voice
//
// For the duration of render the voices' per-sample state lives here, laid out lane by
// lane (every field an array with one entry per lane); each voice keeps its own control
// tick schedule (the group runs in stretches up to the next tick of any lane, and a
// lane's tick runs on the voice itself), draws its noise from the thread's random
// sequence in voice order before the group runs, and gets its band-limited edges, which
// are rare, in scalar code for its lane alone. Plain data; no allocation; audio thread.
#include <cstdint>

#include "engine/core/BlepLanes.h"
#include "product/dsp/TubeSynthVoice.h"

struct TubeSynthValues;

class TubeSynthLanes {
public:
    static constexpr int kMaxLanes = 8;
    // The longest stretch rendered at once (as the voice's own loop: its noise chunk).
    static constexpr int kMaxStretch = 512;

    // Lanes of a group at a level: 8 from AVX2 on, 4 on the baseline.
    static int width(TubeSynthCpuLevel level);

    // Renders count voices (1..width(level)) for n samples (n >= 1) into out, which holds
    // n * width(level) floats (sample i of voice k at k * n + i); noise is scratch of the
    // same size. The voices' blocks are begun and render all n samples.
    void render(TubeSynthVoice* const* voices, int count, TubeSynthValues& synth, int n, float* noise, float* out,
                TubeSynthCpuLevel level);

    // The per-sample state of a group, one entry per lane in every field.
    struct State {
        // filter coefficients and their ramps
        float gH[kMaxLanes], gHStep[kMaxLanes], gHLimit[kMaxLanes];
        float t[kMaxLanes], tStep[kMaxLanes];
        float gL[kMaxLanes], gLStep[kMaxLanes], gLLimit[kMaxLanes];
        float u[kMaxLanes], uStep[kMaxLanes];
        // oscillator 1
        float inc1[kMaxLanes], tick1[kMaxLanes], tri[kMaxLanes], mix1[kMaxLanes], w1[kMaxLanes];
        float ph1[kMaxLanes], o1[kMaxLanes], triInt[kMaxLanes];
        std::int32_t high1[kMaxLanes], firstHalf[kMaxLanes]; // all bits set: true
        // oscillator 2 and its noise
        float inc2[kMaxLanes], tick2[kMaxLanes], noiseAmount[kMaxLanes], mix2[kMaxLanes], w2[kMaxLanes];
        float ph2[kMaxLanes], sq2[kMaxLanes], o2[kMaxLanes];
        std::int32_t high2[kMaxLanes];
        float clock[kMaxLanes], clockInc[kMaxLanes], heldPrev[kMaxLanes], heldNext[kMaxLanes], noiseNow[kMaxLanes];
        // audio-rate modulation
        float prevSource[kMaxLanes], arDepth[kMaxLanes], shapeTotal[kMaxLanes];
        // mixer
        float lv1[kMaxLanes], lv2[kMaxLanes], lvRing[kMaxLanes];
        float lv1Step[kMaxLanes], lv2Step[kMaxLanes], lvRingStep[kMaxLanes];
        float mLow[kMaxLanes], mCoef[kMaxLanes], dr[kMaxLanes], bias[kMaxLanes];
        float mPol[kMaxLanes], mPrev[kMaxLanes], mKnee[kMaxLanes];
        // filters
        float s[4][kMaxLanes], h[5][kMaxLanes], l[5][kMaxLanes];
        float wh[5][kMaxLanes], wl[5][kMaxLanes];
        float bH[kMaxLanes], bL[kMaxLanes], qH[kMaxLanes], qL[kMaxLanes];
        float qMidH[kMaxLanes], qMidL[kMaxLanes], gPrevH[kMaxLanes], gPrevL[kMaxLanes];
        float kH[kMaxLanes], kL[kMaxLanes], dH[kMaxLanes], dL[kMaxLanes];
        float decOut1[kMaxLanes], decA[kMaxLanes], decState1[kMaxLanes], decDelayed1[kMaxLanes];
        float decOut2[kMaxLanes], decC[kMaxLanes], decState2[kMaxLanes], decDelayed2[kMaxLanes];
        float decPrevious[kMaxLanes];
        // resonance overdrive
        std::int32_t overdrive[kMaxLanes]; // all bits set: active this block
        float odH[kMaxLanes], odL[kMaxLanes], follow[kMaxLanes], prevE[kMaxLanes];
        float odPol[kMaxLanes], odPrev[kMaxLanes], odKnee[kMaxLanes];
        float slew[kMaxLanes], followCoef[kMaxLanes];
        // amplifier
        float amp[kMaxLanes], ampStep[kMaxLanes], aLow[kMaxLanes], aCoef[kMaxLanes];
        float shape[kMaxLanes], k3[kMaxLanes], k0[kMaxLanes];
        float aPol[kMaxLanes], aPrev[kMaxLanes], aKnee[kMaxLanes];
        float dcCoef[kMaxLanes], dc[kMaxLanes];
        // band-limited edges: oscillator 1's triangle corners and edges, oscillator 2's edges
        Zel::N4::BlepLanes<kMaxLanes> ring1, ring2, ring3;
        std::int32_t readIndex;
        // modulation 1 at audio rate: its source and destination (the same for the group)
        std::int32_t source;
        std::int32_t destination;
        // what one pass over a stretch hands the next, sample by sample: the filter input,
        // the decimator's output (after the overdrive) and the audio-rate factor
        float input[kMaxStretch][kMaxLanes];
        float decimated[kMaxStretch][kMaxLanes];
        float gain[kMaxStretch][kMaxLanes];
    };

private:
    // A voice's state into lane `lane` and back.
    void load(int lane, const TubeSynthVoice& v);
    void store(int lane, TubeSynthVoice& v) const;
    // What a control tick reads of the per-sample state, out to the voice, and what it
    // sets, back into the lane.
    void storeTickInputs(int lane, TubeSynthVoice& v) const;
    void loadTickOutputs(int lane, const TubeSynthVoice& v);
    void tick(int lane, TubeSynthVoice& v, TubeSynthValues& synth);

    alignas(32) State st_;
};
