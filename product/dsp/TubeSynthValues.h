#pragma once
// TubeSynthValues: the tube synth's working values, derived from its 51 normalised
// parameters, and the shared state that its voices read at every control tick (sample
// rate terms, bend, aftertouch, expression, the common LFO phase, the last pitch for
// glide) and write (meters, last pitch).
//
// Pitches are natural logarithms of frequency (a semitone is ln2/12); exp of an
// oscillator's pitch is its phase increment in cycles per sample. Each value is one
// 32-bit store: the UI thread may replace it while voices read it at their next tick.
#include <cstdint>

struct TubeFilterValues {
    float cutoff = 0.0f;       // ln(2 pi f / sr) of the nominal cutoff
    float damping = 0.0f;      // resonator damping, -0.02 at full resonance
    float slope = 0.0f;        // one-pole stages, 0 to just under 4
    float inputGain = 0.0f;    // resonator input gain before the damping term
    float cascadeScale = 0.0f; // cascade coefficient per unit of E
    float overdrive = 0.0f;    // overdrive amount of the resonance
    float envAmount = 0.0f;    // envelope 1 depth, ln units
    float keytrack = 0.0f;     // 0..1
};

struct TubeEnvelopeValues {
    float attack = 0.0f;  // per-tick coefficients
    float decay = 0.0f;
    float sustain = 0.0f; // level relative to the peak
    float release = 0.0f;
    float velocity = 0.0f; // velocity sensitivity
};

struct TubeSynthValues {
    // Parameter rows.
    enum Row : int {
        kPolyphony = 0, kGlideMode, kGlideTime, kEnvRetrig, kOsc1Range, kOsc1Fine, kOsc1Shape, kOsc1EnvShape,
        kOsc2Range, kOsc2Fine, kOsc2Shape, kOsc2EnvShape, kMixOsc1, kMixOsc2, kMixRing, kMixDrive,
        kHpfCutoff, kHpfReso, kHpfSlope, kHpfDrive, kHpfEnv, kHpfKey,
        kLpfCutoff, kLpfReso, kLpfSlope, kLpfDrive, kLpfEnv, kLpfKey,
        kEnv1Att, kEnv1Dec, kEnv1Sus, kEnv1Rel, kEnv1Vel, kEnv2Att, kEnv2Dec, kEnv2Sus, kEnv2Rel, kEnv2Vel,
        kMod1Source, kMod1Depth, kMod1Dest, kMod2Source, kMod2Depth, kMod2Dest, kModWheelDest, kModLfoRate,
        kAmpShape, kAmpLevel, kDrift, kDust, kModWheelPos,
        kRowCount // 51
    };
    enum GlideMode : int { kGlideOff = 0, kGlideHeld = 1, kGlideOn = 2 };
    // Modulation sources (slot 1: 1..4, slot 2: 5..8) and destinations (1..5; 6 the
    // amplitude base, reached by the mod wheel's Trem only).
    enum Source : int { kSrcEnv1 = 1, kSrcEnv2, kSrcOsc1, kSrcOsc2, kSrcLfo, kSrcWheelLfo, kSrcWheel, kSrcAftertouch };
    enum Destination : int { kDestNone = 0, kDestOscPitch, kDestOsc1Wave, kDestOsc2Pitch, kDestHpf, kDestLpf, kDestAmp };
    enum Meter : int { kMeterOsc1 = 0, kMeterOsc2, kMeterMixer, kMeterHpf, kMeterLpf, kMeterAmp, kMeterLfo, kMeterCount };

    static constexpr float kSemitone = 0.057762265f; // ln2 / 12
    static constexpr float kLn2 = 0.6931472f;

    // Sample-rate terms: sr, 1/sr, ln(20/sr), ln(10/sr), ln(261.62558/sr) and the hard-stop
    // coefficient.
    void setSampleRate(float sr);
    // The rate coefficient 1 - exp(-R(w)/sr), R(w) = exp(5.7564626 (1 - s(2w - 1))).
    float rateCoefficient(float w) const;
    // Sets the working values of one row from its normalised value w and its step a
    // (0 for continuous rows). Rows that depend on another row (4 -> 5, 8 -> 9,
    // 40 -> 39, 43 -> 42) are re-applied by the caller.
    void apply(int row, float w, int a);
    // The LFO rate in hertz of the rate row's value w.
    static float lfoHertz(float w) { return 0.01f + 19.99f * w * w; }

    float sampleRate = 44100.0f;
    float invSampleRate = 1.0f / 44100.0f;
    float ln20 = 0.0f;
    float ln10 = 0.0f;
    float ln261 = 0.0f;

    float meters[kMeterCount] = {};

    int polyphony = 1;
    int glideMode = kGlideOff;
    float glideCoefficient = 1.0f;
    bool retrigger = false;
    float osc1RangePitch = 0.0f; // 0 while the range is "Wide"
    float osc1Pitch = 0.0f;
    float osc1Shape = 0.0f;
    float osc1EnvShape = 0.0f;
    float osc2RangePitch = 0.0f; // 0 while the range is "Lo"
    float osc2Pitch = 0.0f;
    float osc2Shape = 0.0f;
    float osc2EnvShape = 0.0f;
    float mix1 = 0.0f;
    float mix2 = 0.0f;
    float ring = 0.0f;
    float drive = 0.0f;
    float driveBias = 0.0f;
    TubeFilterValues hp;
    TubeFilterValues lp;
    TubeEnvelopeValues env[2];
    float hardStop = 0.0f;
    int mod1Source = kSrcEnv1;
    int mod1Dest = kDestOscPitch;
    int mod2Source = kSrcLfo;
    int mod2Dest = kDestOscPitch;
    int wheelDest = kDestNone;
    float mod1Depth = 0.0f;
    float mod2Depth = 0.0f;
    float wheelPos = 0.0f;
    float wheelDepth = 0.0f;
    float lfoIncrement = 0.0f; // per sample; the phase runs 0..2
    float lfoPhase = 0.0f;
    float ampShape = 0.0f;
    float ampLevel = 0.0f;
    float driftAmount = 0.0f;
    float dustAccent = 0.0f;
    float dustDip = 1.0f;
    int dustCount = 0;
    float dustJitter = 0.0f;

    // Controllers.
    float bendOffset = 0.0f;  // semitones
    float bendPitch = 0.0f;   // ln units
    float aftertouch = 0.0f;
    float expression = 1.0f;
    float expressionLevel = 0.0f; // expression x amp level
    float lastPitch = 0.0f;       // where glide starts from
    bool sustainPedal = false;
};
