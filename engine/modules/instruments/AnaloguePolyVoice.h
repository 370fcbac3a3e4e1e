#pragma once
// AnaloguePolyVoice: one note of the analogue polysynth. It reads the module's derived
// values (AnaloguePolyValues), smooths them at a control tick of one millisecond, and
// renders per sample: two band-limited oscillators (single or quad), ring modulation,
// mixer drive, a low-pass of zero to four one-pole stages with a resonant state-variable
// section, the amplitude envelope, an output saturator with DC blocker, an optional
// doubler (a slowly detuned delayed copy) and panning with stereo width. Three envelopes,
// two LFOs and one modulation slot drive it.
//
// The record holds every state, the doubler's ring of 10000 samples included (over
// 40 KB), so the engine's voice slots must be sized for it. Audio thread only.
#include <cstdint>

#include "engine/core/N4Event.h"
#include "engine/core/N4Voice.h"
#include "engine/core/TubeStage.h"
#include "engine/modules/instruments/AnaloguePolyOscillators.h"

namespace Zel {
namespace N4 {

class AnaloguePoly;

// What setParameter derives for the voices (plain floats read at their control ticks).
struct AnaloguePolyValues {
    bool doubling = true;
    float doublingTune = 0.04f;     // semitones
    float readRatio = 1.0f;         // doubler
    float glide = 1.0f;             // per-tick coefficient
    float range1 = 0.0f, range2 = 0.0f;
    bool wide1 = false, lo2 = false;
    float fine1 = 0.0f, fine2 = 0.0f; // log pitch offsets (with range and base pitch)
    float shape1 = 0.0f, shape2 = 0.0f, envShape1 = 0.0f, envShape2 = 0.0f;
    bool quad1 = false, quad2 = false, sync = false;
    float quadDetune1 = 0.25f, quadDetune2 = 1.0f, phase2 = 0.0f;
    float level1 = 1.0f, level2 = 1.0f, ring = 0.0f;
    float driveGain = 0.0f, driveBias = 0.0f;
    float cutoff = 0.0f;            // log angular frequency
    float damping = 1.0f, slope = 4.0f, resonanceBase = 1.021f, cutoffScale = 0.6366f, saturation = 0.0f;
    float envAmount = 0.0f, keytrack = 1.0f;
    float env1Attack = 0.0f, env1Decay = 0.0f, env1Sustain = 0.0f, env1Release = 0.0f;
    float env2Attack = 0.0f, env2Decay = 0.0f, env2Sustain = 1.0f, env2Release = 0.0f;
    float env3Start = 0.0f, env3StartTime = 0.0f, env3Slope1 = 30100.0f, env3Slope2 = 10020.0f;
    bool env3Slope1Falling = false, env3Slope2Falling = false;
    std::int32_t env3Dest = 0;
    std::int32_t lfo1Slot = 0;
    float lfo1Scale = 0.0f, lfo1Depth = 0.0f;
    std::int32_t modSource = 1, modDest = 1, lfo2Slot = 2;
    float modDepth = 0.0f, lfo2Depth = 0.0f;
    float fade[2] = {0.5f, 0.5f};
    bool drift[2] = {false, false}, syncOrDrift[2] = {false, false};
    float rate[2] = {0.524f, 0.524f};
    float syncLength[2] = {1.0f, 1.0f};
    float masterIncrement[2] = {0.0f, 0.0f};
    std::int32_t driftPeriod[2] = {20, 20};
    float outputSaturation = 0.0f, ampLevel = 0.25f, width = 0.7f, veloAmp = 0.0f, veloLpf = 0.0f;
};

struct AnaloguePolyEnvelope {
    float value, limit, target;
    const float* coefficient;
};

struct AnaloguePolyLfo {
    float phase, out;
    float fade, fadeStep, fadeTarget;
    bool fading;
    float depth;
    bool drift, syncOrDrift;
    std::int32_t driftCountdown, driftCounter;
    float driftPrevious, driftNext;
};

struct AnaloguePolyVoice : N4Voice {
    static constexpr int kDoublerLength = 10000;

    AnaloguePoly* module;
    bool keep = true; // the last render's result: false once the voice has ended
    // control tick
    std::int32_t tickLength, tickCountdown, osc1Countdown, osc2Countdown;
    float tickInverse, rampRate;
    bool firstTick;
    // per note
    float gain, panBase, cutoffOffset, levelFactor, levelMultiplier, pitchMultiplier;
    float velocityCurve, velocityCutoff;
    float targetPitch, currentPitch, bend;
    AnaloguePolyEnvelope env1, env2;
    float env3, env3Start, env3T, env3Start2;
    std::int32_t env3Stage, env3Dest;
    float record[10];
    AnaloguePolyLfo lfo[2];
    float bus[10];
    // smoothed copies of the module's values
    float fine1, fine2, cutoff, envAmount, keytrack, slopePosition, driveGain, driveBias, saturation,
        outputSaturation, width, modDepth, level0;
    float s1; // oscillator 1 shape of the last tick, unclamped
    // oscillators
    bool quad1, quad2;
    AnaloguePolyOsc1 osc1;
    AnaloguePolyQuadOsc1 quadOsc1;
    AnaloguePolyOsc2 osc2;
    AnaloguePolyQuadOsc2 quadOsc2;
    float freq1[4], freq2[4];
    ShapeTriple triple1, triple2;
    float mixLevel[3], mixRamp[3];
    float modHistory; // the source oscillator's output two samples back
    std::uint32_t noiseState; // the voice's own 15-bit generator, seeded at note start
    // filter
    float stage[5], bp, lp, svfC, svfG, svfCRamp, svfGRamp, damping, inputGain;
    float driveState, outputState, dcState;
    float satEnvelope, satPrevious;
    TubeStage mixerStage, filterStage, outputStage;
    float satK, satC0;
    // amplitude and output
    float amplitude, ampRamp, pan, lastLeft, lastRight, fadeFactor;
    // doubler: slot 0 is a copy of the last ring slot. The positions run over
    // kDoublerLength slots; the reads lag the write by less than a tenth of a second, so
    // at rates up to 50 kHz the slots are kept modulo half of that (doublerSlots), which
    // halves the memory the voice runs through.
    float doubler[kDoublerLength + 1];
    std::int32_t doublerSlots;
    std::int32_t writeIndex;
    float readPosition, readPosition2, crossfade;
    bool crossfading;
    float maxDistance, jump, readRatio, crossfadeRate;
    // Values fixed for one block.
    struct Block {
        float driveCoefficient, outputCoefficient, dcCoefficient, satCoefficient, satScale, x1;
        std::int32_t modDest;
        bool audioRate, sourceIsOsc1, doubling, sync;
    } block;

    // A new note (portamento: the key to glide from, or -1).
    void start(const N4Event& event, AnaloguePoly& m, int portamento);
    // Legato change of note.
    void retune(const N4Event& event);
    void release();
    void kill();
    // Adds the voice into the buffers; false when it has ended.
    bool render(float* __restrict left, float* __restrict right, std::int32_t frames);
    // Adds sounding voices (none fading out), up to kLanes at a time: the oscillators run
    // voice by voice over a stretch of samples, the filter and output stages of the group
    // run side by side in vector lanes (each lane the same arithmetic as one voice alone),
    // then each voice's doubler and panning add it to the buffers. The sum is the one of
    // rendering the voices one after another; each voice's result goes to its `keep`.
    static constexpr int kLanes = 16;
    static constexpr int kStretch = 64; // samples per pass (the control tick splits it further)
    static void renderSounding(AnaloguePolyVoice* const* voices, int count, float* __restrict left,
                               float* __restrict right, std::int32_t frames);

private:
    // One pass's samples, lane-major: [sample][voice of the group].
    struct alignas(16) Pass {
        float osc1[kStretch][kLanes];  // the oscillators' outputs
        float osc2[kStretch][kLanes];
        float noise[kStretch][kLanes]; // the voice's noise sample
        float mod[kStretch][kLanes];   // audio-rate factor on the filter (when it applies)
        float bp[kStretch][kLanes];    // the band-pass (for the filter saturation)
        float out[kStretch][kLanes];   // after the DC blocker
    };
    template <int V>
    static void renderGroup(AnaloguePolyVoice* const* v, int count, float* __restrict left,
                            float* __restrict right, std::int32_t frames);
    struct FilterLanes;
    template <class Move>
    static void carried(FilterLanes& L, int i, AnaloguePolyVoice& x, Move move);
    struct Flags;
    template <int V, int Tap>
    static void filterRun(FilterLanes* f, Pass& pass, std::int32_t n, const Flags& flags);
    template <int V>
    static void filterLanes(AnaloguePolyVoice* const* v, int count, Pass& pass, std::int32_t n);
    void oscillate(Pass& pass, int lane, std::int32_t n);
    void oscillateSingle(Pass& pass, int lane, std::int32_t n);
    void saturateFilter(const Pass& pass, int lane, std::int32_t n);
    void emit(const Pass& pass, int lane, std::int32_t n, float* __restrict left, float* __restrict right);
    bool renderFade(float* left, float* right, std::int32_t frames);
    void beginBlock();
    bool endBlock();
    void controlTick();
    void setDoubler(const N4Event& event);
    float noteFrequencyKey(const N4Event& event) const;
};

} // namespace N4
} // namespace Zel
