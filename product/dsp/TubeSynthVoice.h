#pragma once
// TubeSynthVoice: one voice of the tube synth, living in an engine voice slot. Two
// band-limited oscillators (triangle/saw/square/pulse and noise/saw/square/pulse), a
// mixer with ring modulation and a tube drive, a high-pass and a low-pass section
// (one-pole cascades with a saturating resonator each, run twice per sample into a
// half-band decimator), resonance overdrive and a tube amplifier with a DC blocker.
// Envelopes, LFO, modulation, glide, drift and dust run at a control tick once per
// millisecond (int(sr * 0.001) samples), with per-sample ramps in between.
//
//   TubeSynthVoice* v = slot->become<TubeSynthVoice>();
//   v->start(event, values, firstKey, songPosition);
//   bool alive = v->render(values, voicesOfSynth, out, frames, &written); // audio thread
//
// The voice is mono; render writes (does not add) its samples. All state is plain data
// (the voice slot is reused without destruction). render is beginBlock, the per-sample
// work and endBlock; TubeSynthLanes runs the per-sample work of several voices at once
// between the same two steps.
#include <cstdint>

#include "engine/core/BlepBuffer.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Voice.h"
#include "product/dsp/HalfBandDecimator.h"
#include "engine/core/TubeStage.h"
#include "product/dsp/TubeSynthValues.h"

class TubeSynthLanes;

// The instruction-set levels the per-sample work is built for (x86-64 with GCC; elsewhere
// only the baseline): the baseline, AVX2 with FMA (x86-64-v3) and AVX-512 (x86-64-v4).
enum class TubeSynthCpuLevel : int { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

class TubeSynthVoice : public Zel::N4::N4Voice {
public:
    // Voice states (the pool hands a voice out with 4).
    enum State : std::int32_t { kHardStopped = 0, kReleased = 1, kSustained = 2, kHeld = 4 };
    // Which of the synth's coefficients an envelope uses.
    enum Stage : std::int32_t { kAttack = 0, kDecay = 1, kRelease = 2, kHardStop = 3 };

    struct Envelope {
        float level;
        float threshold;
        float target;
        float peak;
        std::int32_t stage;
    };

    struct Filter {
        float cutoff;      // smoothed working values
        float envAmount;
        float keytrack;
        float slopePosition;
        float resonatorTarget;
        float resonator;   // current resonator coefficient
        float resonatorStep;
        float resonatorLimit;
        float damping;
        float inputGain;
        float cascadeTarget;
        float cascade;     // current cascade coefficient
        float cascadeStep;
        float overdrive;   // smoothed overdrive amount
        float band;        // resonator band-pass state
        float low;         // resonator low-pass state
        float lowMid;      // the low-pass state after the first of the two passes
        float previousResonator; // the resonator coefficient of the previous sample
        float taps[5];     // cascade input and the outputs of its four stages
        float states[4];   // high-pass cascade states
        std::int32_t tap;  // int(slope position)
        float tapFraction;
    };

    // Starts a note: envelopes, oscillators, filters and amplifier from the synth's
    // working values. firstKey: no other key was held (glide mode Held).
    void start(const Zel::N4::N4Event& event, TubeSynthValues& synth, bool firstKey, double songPosition);
    // Mono: takes over a new note (newNote) or falls back to a held one, keeping the
    // oscillators running; the envelopes restart when the voice was released or when
    // retrigger is set.
    void retrigger(const Zel::N4::N4Event& event, const TubeSynthValues& synth, bool retriggerEnvelopes,
                   bool newNote, double songPosition);
    // Note stop: both envelopes to their release.
    void release();
    // Cut within a few milliseconds (voice manager requests, all notes off, velocity 128).
    void hardStop();
    // The synth's placeholder voice: released, silent, rendering in idle mode.
    void makeSilentPlaceholder();
    // A voice whose state turned non-finite: every signal state cleared, hard-stopped and
    // silent, so that it ends (or idles as the synth's single voice).
    void silence();

    // Renders n samples into out (overwriting). Idle voices (countdown negative) render
    // only max(1, n / 8) samples; `written` receives the count. voicesOfSynth decides the
    // end test and the meters (only a synth's single voice updates them). Answers false
    // when the voice has ended (its pitch is then the synth's last pitch).
    bool render(TubeSynthValues& synth, int voicesOfSynth, float* out, int n, int* written,
                TubeSynthCpuLevel level = bestCpuLevel());

    // The steps of render around its per-sample work. beginBlock answers how many of the
    // n samples the voice renders (n, or max(1, n / 8) in idle mode); endBlock answers
    // whether the voice lives on.
    int beginBlock(TubeSynthValues& synth, int n);
    bool endBlock(TubeSynthValues& synth, int voicesOfSynth, int n);
    // Whether the voice renders whole blocks (it is not in idle mode).
    bool rendersWholeBlocks() const { return idleCountdown >= 0; }

    // This CPU's best level (chosen once, when the library loads).
    static TubeSynthCpuLevel bestCpuLevel();

    // Oscillator 2's next n noise values (-0.5..0.5) from the thread's random sequence,
    // into out[0], out[stride], ...
    static void drawNoise(float* out, int n, int stride);

    // Whether the voice's signal state is finite (checked once per block).
    bool isFinite() const;

    // --- read access for the synth and tests ---
    float currentPitch() const { return pitch; }
    float targetPitch() const { return target; }
    const Envelope& envelope(int i) const { return env[i & 1]; }
    float amplitudeValue() const { return amplitude; }
    float dcState() const { return dc; }
    std::int32_t idleCountdownValue() const { return idleCountdown; }
    void setIdleCountdown(std::int32_t n) { idleCountdown = n; }
    void clearEventGain() { eventGain = 0.0f; }

private:
    friend class TubeSynthLanes;

    void controlTick(TubeSynthValues& synth);
    // Reloads the control countdown and runs the control tick when it is due.
    bool tickIfDue(TubeSynthValues& synth);
    void restartEnvelopes(const TubeSynthValues& synth, float v);
    void setDust(const TubeSynthValues& synth, int velocity, double songPosition);
    void resetSignalState(const TubeSynthValues& synth);
    void randomizeStartPhase();
    void updateFilter(Filter& f, const TubeFilterValues& s, float modulation);
    // The per-sample loop; renderSamples is its baseline build, renderSamplesV3 and
    // renderSamplesV4 the same loop built for the AVX2/FMA and AVX-512 levels.
    template <bool kAudioRate, bool kOverdrive, bool kDrive>
    inline void renderSamplesBody(float* out, const float* noise, int n, int source, int destination);
    template <bool kAudioRate, bool kOverdrive, bool kDrive>
    void renderSamples(float* out, const float* noise, int n, int source, int destination);
    template <bool kAudioRate, bool kOverdrive, bool kDrive>
    void renderSamplesV3(float* out, const float* noise, int n, int source, int destination);
    template <bool kAudioRate, bool kOverdrive, bool kDrive>
    void renderSamplesV4(float* out, const float* noise, int n, int source, int destination);

public:
    using Renderer = void (TubeSynthVoice::*)(float*, const float*, int, int, int);
    // The eight variants (audio-rate modulation, overdrive, mixer drive) built for a level
    // (lowered to this CPU's best).
    static const Renderer* renderers(TubeSynthCpuLevel level);

private:
    void updateMeters(TubeSynthValues& synth);

    TubeSynthValues* synth_;
    std::uint8_t phaseReset;
    std::int32_t idleCountdown;
    std::int32_t controlCountdown;
    std::int32_t period;
    float invPeriod;
    float fifthOfPeriod; // 0.2 / period

    // --- control tick (envelopes, LFO, modulation, glide, drift, dust) ---
    Envelope env[2];
    float sources[9];    // modulation sources 1..8
    float depth1;        // smoothed modulation depths
    float depth2;
    float audioRateDepth; // depth 1 x 0.125
    float lfo;           // local LFO position, -1..1
    float target;        // target pitch
    float pitch;         // current pitch
    float bend;          // smoothed bend
    float drift1;
    float drift2;
    std::int32_t dustCountdown;
    float dustPitchOffset; // last pitch - target pitch of this note
    float dustJitter;
    float dustDip;
    float dustAmp;
    std::uint32_t dustSeed;
    float eventGain;

    // --- oscillators ---
    Zel::N4::BlepBuffer ring1; // oscillator 1 triangle corners
    Zel::N4::BlepBuffer ring2; // oscillator 1 edges
    Zel::N4::BlepBuffer ring3; // oscillator 2 edges
    std::uint8_t pulseHigh1;
    std::uint8_t triangleFirstHalf;
    std::uint8_t pulseHigh2;
    float triangle1;     // triangle amount
    float squareMix1;    // saw/square mix
    float width1;
    float phase1;
    float increment1;    // this sample's increment
    float tickIncrement1;
    float out1;
    float triangleIntegrator;
    float noise2;        // noise amount
    float squareMix2;
    float width2;
    float phase2;
    float increment2;
    float tickIncrement2;
    float squareOut2;
    float out2;
    float noiseClock;
    float noiseIncrement;
    float noiseSample;   // current draw, -0.5..0.5
    float noiseHeldPrevious;
    float noiseHeldNext;
    float shape1;        // smoothed shape inputs
    float shapeTotal1;
    float shape2;
    float envShape1;
    float envShape2;
    float oscPitch1;
    float oscPitch2;
    float previousModSource;

    // --- mixer ---
    float level1, level2, ringLevel;
    float level1Step, level2Step, ringStep;
    float mixerLow;
    float mixerCoefficient; // 3000 / sr
    float drive;
    float driveBias;
    TubeStage mixerStage;

    // --- filters ---
    Filter hp;
    Filter lp;
    HalfBandDecimator decimator;
    float follower;
    float previousOverdriveInput;
    TubeStage overdriveStage;
    std::uint8_t overdriveActive; // decided at the start of every block
    float slewScale; // sr x 1.3e-4
    float followerCoefficient; // 300 / sr

    // --- amplifier ---
    float ampLow;
    float ampLowCoefficient; // 4398.23 / sr (700 Hz)
    float ampShape;
    float c3;
    float c0;
    TubeStage ampStage;
    float ampGain;
    float amplitude;
    float amplitudeStep;
    float dcCoefficient; // 100 / sr
    float dc;
};
