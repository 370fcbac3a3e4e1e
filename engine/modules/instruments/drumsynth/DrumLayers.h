#pragma once
// The synthesis layers of the drum synthesizer. Each layer has a block of values that
// the module derives from its normalised parameters (the "...Params" records, written by
// the module's setParameter) and a per-hit state that lives in the drum voice (the
// "...Layer" records: start copies the block, next computes one sample). The voice
// wraps every layer in its amplitude envelope and velocity gain.
//
//   K      sine kick with a falling pitch, rumble, harmonics and a shaper (mono)
//   MK9    kick in four characters: triangle, attack curve, noise burst, pulse (mono)
//   MKt    membrane: fundamental and five partials, pitch envelope, two FMs (stereo)
//   MGn    noise grains through up to three ladder filters (stereo)
//   MSm    cymbal recording with fade-in, spike, clip or swing treatment (stereo)
//   MRm    three sine partials with noisy pitch, clip, low- and high-pass (mono)
//
// All records are plain values (no pointers into themselves), so a voice is copied by
// assignment. Noise data pointers refer to the module's noise library.
#include <cstdint>

#include "engine/modules/instruments/drumsynth/DrumDsp.h"

namespace Zel {
namespace N4 {

// A 16-bit recording of the noise library as the layers read it.
struct DrumNoise {
    const std::int16_t* data = nullptr;
    std::int32_t frames = 0;
    std::int32_t channels = 0;
};

// rate(c, s): exp(-0.3 exp(c - s x) / sr), a per-sample decay factor.
float drumRate(float c, float s, float x, float sampleRate);
// 1 - exp(-exp(8.16 - y 9.21) T), the glide speeds of the pitch envelopes.
float drumSpeed(float y, float period);

// The K and MK9 weighting of the body by frequency (high and mid weights).
float drumWeighting(float f, float highWeight, float midWeight, bool& frozen);

// ---------------------------------------------------------------- K

struct KickParams {
    float level = 0, hold = 0, decay = 0, click = 0, bodyFreq = 0, startFreq = 0;
    float speed = 0, tweak = 1, highWeight = 0, midWeight = 0, rumble = 0, drive = 0;
    bool alternate = false, harmTrack = false;
    float harm2 = 0, harmDecay = 0, harm3 = 0, rumbleFadeMs = 0, weightFadeMs = 0;
};

struct KickLayer {
    KickParams p;
    float x = 0, y = 0, z = 0, T = 0;
    DrumLoopReader reader;
    float current = 0, harm2 = 0, harm3 = 0, inc2 = 0, inc3 = 0, body = 0;
    float rumbleDepth = 1, rumbleFactor = 1, drive = 0, driveFactor = 1;
    float rumbleFade = 1, rumbleStep = 0, weightFade = 1, weightStep = 1;
    bool frozen = false;

    void start(const KickParams& params, float period, float ratio, const DrumNoise& noise);
    void wrap();
    float next();
};

// ---------------------------------------------------------------- MK9

struct NineKickParams {
    float level = 0, bodyLevel = 0, hold = 0, decay = 0, bodyFreq = 0, postKnee = 0, startFreq = 0;
    float speed = 0, tweak = 1, highWeight = 0, midWeight = 0, satGain = 1, satKnee = 0;
    float noiseLevel = 0, noiseLP = 0, noiseReso = 0, postGain = 1, outTrim = 1, noiseDecay = 0;
    float noiseAttack = 0, pulseLevel = 0, pulseDecay = 0, attackBlend = 0, startPhase = 0;
    float alpha = 0, alphaDecay = 1, balance = 1;
    bool nine = false, new808 = false, new909 = false;
};

// The band noise player of MK9 and of the grain layers: two neighbouring bands of a set
// of twelve recordings, time-interpolated and cross-faded.
struct DrumBandPlayer {
    const DrumNoise* bands = nullptr; // twelve recordings
    float position = 0, step = 1.2f, bandPosition = 1, bandBase = 1, bandDecay = 1, bandOffset = 0;
    float width = 0, endPosition = 0, dither = 1e-8f;
    std::int32_t frames = 0;
    bool loop = true, ended = false;

    // Both channels (MK9 reads the left one); advances the position and the band.
    void next(float& left, float& right);
};

struct NineKickLayer {
    NineKickParams p;
    float T = 0, sr = 0, elapsed = 0, attackTime = 0, noiseEnv = 1, pulse = 0, current = 0;
    float glideFreq = 0, glideTarget = 0, glideCoefficient = 1;
    DrumTriangle triangle;
    float mainPhase = 0;
    DrumSoftKnee saturation, post;
    DrumLadderFilter filter;
    DrumBandPlayer noise;
    float alpha = 0, a0 = 0, normaliser = 1, outGain = 0, highEnv = 1;
    bool normalised = false, frozen = false;

    void start(const NineKickParams& params, float period, float ratio, const DrumNoise* bands);
    void wrap() { mainPhase = wrapPhase(mainPhase); }
    float next();
};

// ---------------------------------------------------------------- MKt

struct MembraneParams {
    float level = 0, frequency = 0, decay = 0, release = 0, curveTime = 0, fadeTime = 0;
    float spike = 1, spikeTrim = 1, spikeSpeed = 0, partialLevel = 0, damping = 1, tilt = 1, width = 0;
    std::int32_t spectrum = 0;
    float harmonizeSpeed = 0, pitchStart = 1, pitchSpeed = 0;
    float fm1Amount = 0, fm1Ratio = 1, fm1Shape = 0, fm1Decay = 1;
    float fm2Amount = 0, fm2Ratio = 1, fm2Shape = 0, fm2Decay = 1;
    bool fm1Track = false, fm2Track = false, fm2ToFm1 = false;
    float drive = 0, driveDecay = 1, hold = 0;
};

struct MembraneLayer {
    MembraneParams p;
    float T = 0, base = 0, current = 0;
    float first[6] = {}, second[6] = {}, amplitude[6] = {};
    float spike = 1, drive = 0, fm1Phase = 0, fm2Phase = 0, fm1Depth = 0, fm2Depth = 0;
    float harmonize = 0, elapsed = 0, random = 0, smoothing = 0, fade = 1, fadeStep = 0, outGain = 0;
    std::int32_t variant = 0;
    bool fm = true, shaper = true, stereo = true;
    std::int32_t partialSets = 2; // 0 none, 1 first set, 2 both
    std::uint32_t rng = 1;        // the noisy modulator's generator (seeded by the module)

    void start(const MembraneParams& params, float period, float ratio);
    void wrap();
    void next(float& left, float& right);
};

// ---------------------------------------------------------------- MGn

struct GrainParams {
    float level = 0, width = 0, hold = 0, decay = 0, release = 0, centre = 0, bandMix = 0, span = 0;
    float lowpass = 0, resonance = 0, filterDecay = 0, filterDepth = 0, smoothing = 0, grainDecay = 0;
    float grainRate = 0, variation = 0, boost = 0, boostDecay = 0, countStepBase = 0;
    std::int32_t count = 1;
    float bandBase = 0, bandOffset = 0, bandDecay = 0, tune = 1, startGain = 1;
    float spike = 1, spikeTrim = 1, rampMs = 0, spikeSpeed = 1, startMs = 0, trim = 0;
    bool spikeBelowHalf = false;
    std::int32_t noiseSet = 0, arrangement = 0, mode = 0;
};

struct GrainLayer {
    GrainParams p;
    float T = 0;
    DrumBandPlayer player;
    float env = 1, smoothed = 0, envFactor = 0, rate = 0, multiplier = 1, phase = 0, decayPosition = 0;
    float countStep = 0;
    std::int32_t done = 1;
    std::uint32_t random = 1234;
    bool countMode = false, advance = true;
    DrumLadderFilter filter[3];
    std::int32_t counter = 0;
    float spike = 1, ramp = 1, rampStep = 0, selfGain = 1, outGain = 0;

    void start(const GrainParams& params, float period, const DrumNoise* bands, std::int32_t setFrames, bool loops);
    void next(float& left, float& right);
};

// ---------------------------------------------------------------- MSm

struct SampleLayerParams {
    std::int32_t sample = 0;
    float tune = 1, level = 0, fadeInMs = 0, spike = 1, spikeTrim = 1, spikeSpeed = 0, hold = 0, decay = 0;
    float linearStep = 0, holdDecay = 0, release = 0, swingOffset = 0, width = 0, highPass = 0;
    float highPassReso = 0, trim = 0, lowpass = 0, lowpassReso = 0;
    std::int32_t treatment = 0, slope = 0;
    bool linearDecay = false;
};

struct SampleLayer {
    SampleLayerParams p;
    DrumNoise noise;
    float position = 0, step = 0, endPosition = 0, dither = 1e-8f;
    bool loop = false, ended = false, highPassOn = false, thirdStage = true;
    float fade = 0, fadeStep = 1, spike = 1, outGain = 0, previousL = 0, previousR = 0;
    DrumLadderFilter highPass[2];
    DrumLadderFilter pulseLowPass;
    DrumBiquad chain[6];

    void start(const SampleLayerParams& params, float period, const DrumNoise& recording, std::int32_t index);
    // One stereo sample at gain g; answers whether the fade-in is complete.
    bool next(float g, float& left, float& right);
};

// ---------------------------------------------------------------- MRm

struct PartialParams {
    float f1 = 100, ratio2 = 1, ratio3 = 1, attack = 0, level[3] = {}, decay[3] = {}, clipGain = 1;
    float lowpass = 0, linearStep = 0, highPass = 0, noiseDepth = 0, fadeStep = 1, flam = 0, factor = 1;
};

struct PartialLayer {
    PartialParams p;
    float T = 0;
    float phase[3] = {}, increment[3] = {}, amplitude[3] = {}, attackLevel1 = 0, attackLevel23 = 0;
    float t1 = 0, t2 = 0, previous = 0, fade = 0, fadeStep = 1;
    DrumLoopReader reader;
    DrumLadderFilter lowPass, highPass;

    void start(const PartialParams& params, float period, float ratio, const DrumNoise& noise);
    void wrap();
    // One sample; both reports whether all three partials are past their attack.
    float next(bool& both);
};

} // namespace N4
} // namespace Zel
