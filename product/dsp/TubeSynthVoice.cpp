#include "product/dsp/TubeSynthVoice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/crt_rand.h"
#include "product/dsp/TubeSynthPath.h"

using Zel::N4::N4Event;

// The per-sample loop is built for the baseline and, on x86-64 with GCC, for the
// AVX2/FMA and AVX-512 levels; the level is chosen once from the CPU's features (no
// ifunc resolvers, which run before the sanitizers and the C++ runtime are ready).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TUBE_SYNTH_CPU_LEVELS 1
#define TUBE_SYNTH_ALWAYS_INLINE __attribute__((always_inline))
#else
#define TUBE_SYNTH_CPU_LEVELS 0
#define TUBE_SYNTH_ALWAYS_INLINE
#endif

namespace {

constexpr float kMaxIncrement = 0.45f; // cycles per sample
constexpr float kPastAttack = 999.9f;  // envelope threshold once the attack is over
constexpr int kNoiseChunk = 512;

// Shape total -> (triangle or noise amount, saw/square mix, pulse width).
inline void mapShape(float a, float& first, float& mix, float& width)
{
    if (a < -1.0f) {
        first = 1.0f;
        mix = 1.0f;
        width = 0.5f;
    } else if (a < 0.0f) {
        first = -a;
        mix = 1.0f;
        width = 0.5f;
    } else if (a < 1.0f) {
        first = 0.0f;
        mix = 1.0f - a;
        width = 0.5f;
    } else {
        first = 0.0f;
        mix = 0.0f;
        width = std::min(a, 1.99f) * 0.5f;
    }
}

// The resonator's band-pass limit: |b + 1| - |b - 1| (a hard limit at +-2) followed by
// the cubic (0.5 - b^2 / 24) b, written as c - c^3 / 3 with c = b / 2 limited to +-1.
inline float saturate(float b)
{
    const float c = std::max(-1.0f, std::min(1.0f, b));
    return c - (c * c) * (c * (1.0f / 3.0f));
}

// Velocity curve: 1.0 at 127, 0.41 at 64.
inline float velocityCurve(int velocity)
{
    const float v = static_cast<float>(velocity) * 0.0048664f;
    return v * (1.0f + v);
}

inline float snapTo(float current, float wanted)
{
    return std::fabs(current - wanted) < 1e-6f ? wanted : current;
}

inline float glow(float increment, float output, float f)
{
    float g;
    if (increment > f) {
        g = 1.0f - 0.2f * std::log(increment / f);
    } else {
        const float o = output + 0.5f;
        g = o + (1.0f - o) * increment / f;
    }
    return std::min(std::max(g, 0.0f), 1.0f);
}

inline float notePitch(const N4Event& e)
{
    return (static_cast<float>(static_cast<int>(e.data1) + e.transpose - 60) + e.pitchOffset) *
           TubeSynthValues::kSemitone;
}

// int(song position in beats x 32) with 32-bit wrap-around.
inline std::uint32_t positionStamp(double songPosition)
{
    double v = songPosition * 32.0;
    if (!(v > -9.0e18 && v < 9.0e18))
        v = 0.0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

} // namespace

// ---------------------------------------------------------------- note handling

void TubeSynthVoice::resetSignalState(const TubeSynthValues& s)
{
    const float sr = s.sampleRate;
    period = std::max(1, static_cast<int>(sr * 0.001f));
    invPeriod = 1.0f / static_cast<float>(period);
    fifthOfPeriod = 0.2f * invPeriod;
    controlCountdown = 1; // the first sample runs a control tick
    idleCountdown = static_cast<std::int32_t>(sr * 8.0f);
    phaseReset = 1;

    for (float& v : sources)
        v = 0.0f;
    sources[TubeSynthValues::kSrcWheel] = s.wheelPos;
    sources[TubeSynthValues::kSrcAftertouch] = s.aftertouch;
    depth1 = s.mod1Depth;
    depth2 = s.mod2Depth;
    audioRateDepth = depth1 * 0.125f;
    lfo = s.lfoPhase - 1.0f;
    bend = s.bendPitch;
    drift1 = drift2 = 0.0f;

    ring1.clear();
    ring2.clear();
    ring3.clear();
    pulseHigh1 = triangleFirstHalf = pulseHigh2 = 1;
    triangle1 = 0.0f;
    squareMix1 = 1.0f;
    width1 = 0.5f;
    phase1 = 0.0f;
    increment1 = tickIncrement1 = 0.0f;
    out1 = 0.5f;
    triangleIntegrator = 0.5f;
    noise2 = 0.0f;
    squareMix2 = 1.0f;
    width2 = 0.5f;
    phase2 = 0.0f;
    increment2 = tickIncrement2 = 0.0f;
    squareOut2 = out2 = 0.5f;
    noiseClock = 1.0f;
    noiseIncrement = 0.0f;
    noiseSample = noiseHeldPrevious = noiseHeldNext = 0.0f;
    shape1 = s.osc1Shape;
    shapeTotal1 = 0.0f;
    shape2 = s.osc2Shape;
    envShape1 = s.osc1EnvShape;
    envShape2 = s.osc2EnvShape;
    oscPitch1 = s.osc1Pitch;
    oscPitch2 = s.osc2Pitch;
    previousModSource = 0.0f;

    level1 = s.mix1;
    level2 = s.mix2;
    ringLevel = s.ring;
    level1Step = level2Step = ringStep = 0.0f;
    mixerLow = 0.0f;
    // The one-pole coefficients f/sr are bounded by 1 (the pole stays in 0..1): at rates
    // below a few kHz a 3 kHz or 700 Hz low-pass is simply open, not unstable.
    mixerCoefficient = std::min(3000.0f / sr, 1.0f);
    drive = s.drive;
    driveBias = s.driveBias;
    mixerStage = TubeStage{1.0f, 0.0f, 0.5f};

    Filter* filters[2] = {&hp, &lp};
    const TubeFilterValues* values[2] = {&s.hp, &s.lp};
    for (int i = 0; i < 2; ++i) {
        Filter& f = *filters[i];
        const TubeFilterValues& v = *values[i];
        f = Filter{};
        f.cutoff = v.cutoff;
        f.envAmount = v.envAmount;
        f.keytrack = v.keytrack;
        f.slopePosition = v.slope;
        f.damping = v.damping;
        f.inputGain = (v.inputGain - v.damping) * 0.5f;
        f.resonatorLimit = 1.95f - 0.95f * v.damping;
        f.overdrive = v.overdrive;
    }
    decimator.reset();
    follower = 0.0f;
    previousOverdriveInput = 0.0f;
    overdriveStage = TubeStage{1.0f, -0.0f, 0.4f};
    overdriveActive = 0;
    slewScale = sr * 1.3e-4f;
    followerCoefficient = 300.0f / sr;

    ampLow = 0.0f;
    ampLowCoefficient = std::min(4398.23f / sr, 1.0f);
    ampShape = s.ampShape;
    c3 = 2.0833333f;
    c0 = 0.1f - 0.001f * c3;
    ampStage = TubeStage{-1.0f, 0.1f, 0.4f};
    amplitude = amplitudeStep = 0.0f;
    dcCoefficient = 100.0f / sr;
    dc = 0.0f;
}

void TubeSynthVoice::restartEnvelopes(const TubeSynthValues& s, float v)
{
    for (int i = 0; i < 2; ++i) {
        Envelope& e = env[i];
        e.peak = (v - 1.0f) * s.env[i].velocity + 1.0f;
        if (e.level <= e.peak) {
            e.threshold = e.peak;
            e.target = 1.5f * e.peak;
            e.stage = kAttack;
        } else { // retriggered from a louder note: straight to the decay
            e.threshold = kPastAttack;
            e.target = s.env[i].sustain * e.peak;
            e.stage = kDecay;
        }
    }
}

void TubeSynthVoice::setDust(const TubeSynthValues& s, int velocity, double songPosition)
{
    dustCountdown = s.dustCount;
    dustSeed = positionStamp(songPosition) * static_cast<std::uint32_t>(velocity) * static_cast<std::uint32_t>(note);
    dustDip = s.dustDip;
}

void TubeSynthVoice::start(const N4Event& event, TubeSynthValues& s, bool firstKey, double songPosition)
{
    synth_ = &s;
    note = event.data1;
    target = notePitch(event);
    const bool glide = s.glideMode == TubeSynthValues::kGlideOn || (s.glideMode == TubeSynthValues::kGlideHeld && !firstKey);
    pitch = glide ? s.lastPitch : target;
    dustPitchOffset = s.lastPitch - target;
    resetSignalState(s);

    const float v = velocityCurve(event.data2);
    env[0].level = env[1].level = 1e-6f;
    restartEnvelopes(s, v);
    setDust(s, event.data2, songPosition);
    dustJitter = 0.0f;
    dustAmp = 1.0f;
    ampGain = (v * s.dustAccent + 1.0f) * s.expressionLevel;
    eventGain = event.gain;
}

void TubeSynthVoice::retrigger(const N4Event& event, const TubeSynthValues& s, bool retriggerEnvelopes, bool newNote,
                               double songPosition)
{
    idleCountdown = static_cast<std::int32_t>(s.sampleRate * 8.0f);
    const float newTarget = notePitch(event);
    dustPitchOffset = target - newTarget;
    note = event.data1;
    target = newTarget;
    eventGain = event.gain;
    dustJitter = 0.0f;
    dustAmp = 1.0f;
    if (newNote)
        setDust(s, event.data2, songPosition);
    if (s.glideMode == TubeSynthValues::kGlideOff || (s.glideMode == TubeSynthValues::kGlideHeld && state <= kReleased))
        pitch = target;
    if (state <= kReleased || retriggerEnvelopes) {
        const float v = velocityCurve(event.data2);
        restartEnvelopes(s, v);
        // The accent lifts the gain the control ticks glide back to the expression level;
        // keys that retrigger faster than that glide (a chord part stacking one key many
        // times at one instant) do not compound it beyond a new key's accent.
        const float accent = v * s.dustAccent + 1.0f;
        ampGain = std::min(ampGain * accent, accent * s.expressionLevel);
    }
    state = kHeld;
}

void TubeSynthVoice::release()
{
    env[0].target = 0.0f;
    env[0].stage = kRelease;
    env[1].target = 0.0f;
    env[1].stage = kRelease;
    state = kReleased;
}

void TubeSynthVoice::hardStop()
{
    env[1].target = 0.0f;
    env[1].stage = kHardStop;
    state = kHardStopped;
}

void TubeSynthVoice::makeSilentPlaceholder()
{
    env[0].target = 0.0f;
    env[1].threshold = env[1].target = env[1].level = 0.0f;
    env[0].stage = env[1].stage = kRelease;
    state = kReleased;
    idleCountdown = -1;
}

void TubeSynthVoice::silence()
{
    if (!std::isfinite(target))
        target = 0.0f;
    pitch = target;
    resetSignalState(*synth_);
    for (Envelope& e : env) {
        e.level = e.target = e.threshold = 0.0f;
        e.peak = 1.0f;
        e.stage = kRelease;
    }
    dustCountdown = 0;
    dustJitter = 0.0f;
    dustAmp = 1.0f;
    ampGain = 0.0f;
    eventGain = 0.0f;
    state = kHardStopped;
}

bool TubeSynthVoice::isFinite() const
{
    return std::isfinite(dc) && std::isfinite(pitch) && std::isfinite(out1) && std::isfinite(out2) &&
           std::isfinite(lp.taps[0]) && std::isfinite(amplitude);
}

void TubeSynthVoice::randomizeStartPhase()
{
    const float r = static_cast<float>(plat::rand()) * 2.44148086e-05f + 0.1f; // 0.1..0.9
    phase2 = r;
    const float level = r >= width2 ? -0.5f : 0.5f;
    squareOut2 = out2 = (0.5f - r - level) * squareMix2 + level;
    pulseHigh2 = r < width2 ? 1 : 0;
}

// ---------------------------------------------------------------- control tick

void TubeSynthVoice::updateFilter(Filter& f, const TubeFilterValues& s, float modulation)
{
    const float o = invPeriod;
    f.cutoff += (s.cutoff - f.cutoff) * o;
    f.envAmount += (s.envAmount - f.envAmount) * o;
    f.keytrack += (s.keytrack - f.keytrack) * o;
    const float e = std::exp(f.keytrack * pitch + f.cutoff + f.envAmount * env[0].level + modulation);
    f.resonatorTarget = e > 1.5f ? 1.3515f : e - 0.044f * e * e * e;
    f.damping = s.damping;
    f.inputGain = (s.inputGain - f.damping) * 0.5f;
    f.resonatorLimit = 1.95f - 0.95f * f.damping;
    if (f.resonatorTarget > f.resonatorLimit)
        f.resonatorTarget = f.resonatorLimit;
    if (f.resonator > f.resonatorLimit)
        f.resonator = f.resonatorLimit;
    const float y = e * s.cascadeScale;
    f.cascadeTarget = std::min(1.0f, y > 0.4f ? (y - 0.4f) * 0.22f + 0.862f : y * ((y * y - y) * 17.2f + 6.2831855f));
    f.slopePosition += (s.slope - f.slopePosition) * o;
    int j = static_cast<int>(f.slopePosition);
    j = j < 0 ? 0 : (j > 3 ? 3 : j);
    f.tap = j;
    f.tapFraction = f.slopePosition - static_cast<float>(j);
}

void TubeSynthVoice::controlTick(TubeSynthValues& s)
{
    const float o = invPeriod;

    // envelopes
    for (int i = 0; i < 2; ++i) {
        Envelope& e = env[i];
        const TubeEnvelopeValues& ev = s.env[i];
        const float c = e.stage == kAttack ? ev.attack
                        : e.stage == kDecay ? ev.decay
                        : e.stage == kRelease ? ev.release
                                              : s.hardStop;
        e.level += (e.target - e.level) * c;
        if (e.level > e.threshold) {
            e.level = e.threshold;
            e.stage = kDecay;
            e.threshold = kPastAttack;
            e.target = ev.sustain * e.peak;
        }
    }

    // the common LFO (a parabolic sine)
    const float lfoValue = 4.0f * lfo * (1.0f - std::fabs(lfo));
    lfo += static_cast<float>(period) * s.lfoIncrement;
    if (lfo > 1.0f)
        lfo -= 2.0f;

    // modulation sources at tick rate (3 and 4 act only at audio rate)
    float& wheel = sources[TubeSynthValues::kSrcWheel];
    float& touch = sources[TubeSynthValues::kSrcAftertouch];
    wheel += (s.wheelPos - wheel) * o;
    touch += (s.aftertouch - touch) * o;
    sources[TubeSynthValues::kSrcEnv1] = env[0].level;
    sources[TubeSynthValues::kSrcEnv2] = env[1].level;
    sources[TubeSynthValues::kSrcLfo] = lfoValue;
    sources[TubeSynthValues::kSrcWheelLfo] = lfoValue * wheel;

    // modulation sums: 1 osc pitch, 2 osc 1 wave, 3 osc 2 pitch, 4 HPF, 5 LPF, 6 amplitude
    float m[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const int wheelDest = s.wheelDest;
    m[TubeSynthValues::kDestAmp] = wheelDest == TubeSynthValues::kDestAmp ? (1.0f - wheel) * eventGain : eventGain;
    m[wheelDest] += lfoValue * s.wheelDepth * wheel;
    m[s.mod1Dest] += depth1 * sources[s.mod1Source];
    depth1 += (s.mod1Depth - depth1) * o;
    audioRateDepth = depth1 * 0.125f;
    m[s.mod2Dest] += depth2 * sources[s.mod2Source];
    depth2 += (s.mod2Depth - depth2) * o;

    // glide (held voices only)
    if (state > kReleased)
        pitch += (target - pitch) * s.glideCoefficient;

    // drift from oscillator 2's latest noise draw
    const float n = noiseSample;
    const float k = s.driftAmount * 0.02f + 0.001f;
    drift1 += (n - drift1) * k;
    drift2 += ((n > 0.0f ? n - 1.0f : n + 1.0f) - drift2) * k;

    // dust: a bouncing key contact
    if (dustCountdown > 0) {
        --dustCountdown;
        if (dustCountdown == 0) {
            dustJitter = 0.0f;
            dustAmp = 1.0f;
        } else if ((dustCountdown & 7) == 0) {
            dustSeed = dustSeed * 196314165u + 907633515u;
            dustJitter = n * s.dustJitter;
            float factorTarget = 1.0f;
            if (dustSeed & 256u) {
                dustJitter += dustPitchOffset;
                factorTarget = dustDip;
            }
            dustAmp += (factorTarget - dustAmp) * s.env[1].attack;
        }
    }

    bend += (s.bendPitch - bend) * 2.0f * o;

    // oscillator pitches and increments
    oscPitch1 += (s.osc1Pitch - oscPitch1) * o;
    oscPitch2 += (s.osc2Pitch - oscPitch2) * o;
    // Oscillator 1 follows the key in every range, "Wide" included: there its Fine is an
    // offset of up to +-70 semitones from the played key. Only oscillator 2's "Lo" range
    // leaves the key out (an absolute rate, shown in Hz).
    const bool low = s.osc2RangePitch == 0.0f;
    const float common = bend + dustJitter + m[TubeSynthValues::kDestOscPitch];
    tickIncrement1 = std::min(std::exp(oscPitch1 + common + drift1 * s.driftAmount + pitch), kMaxIncrement);
    tickIncrement2 = std::min(std::exp(oscPitch2 + common + drift2 * s.driftAmount +
                                       m[TubeSynthValues::kDestOsc2Pitch] + (low ? 0.0f : pitch)),
                              kMaxIncrement);
    increment1 = tickIncrement1;
    increment2 = tickIncrement2;
    // At most one new noise value per sample (a 20 kHz clock below 20 kHz, or a fast "Lo"
    // oscillator 2), so that the clock phase, reduced once per sample, stays below 1.
    noiseIncrement = std::min(low ? 4.0f * tickIncrement2 : 20000.0f * s.invSampleRate, 1.0f);

    // shapes
    shape1 += (s.osc1Shape - shape1) * o;
    shape2 += (s.osc2Shape - shape2) * o;
    envShape1 += (s.osc1EnvShape - envShape1) * o;
    envShape2 += (s.osc2EnvShape - envShape2) * o;
    shapeTotal1 = shape1 + envShape1 * env[0].level + m[TubeSynthValues::kDestOsc1Wave];
    mapShape(shapeTotal1, triangle1, squareMix1, width1);
    mapShape(shape2 + envShape2 * env[0].level, noise2, squareMix2, width2);

    // mixer levels glide 20 % of the way per tick
    const float wanted[3] = {s.mix1, s.mix2, s.ring};
    float* levels[3] = {&level1, &level2, &ringLevel};
    float* steps[3] = {&level1Step, &level2Step, &ringStep};
    for (int i = 0; i < 3; ++i) {
        const float d = wanted[i] - *levels[i];
        if (std::fabs(d) > 1e-4f) {
            *steps[i] = d * fifthOfPeriod;
        } else {
            *levels[i] = wanted[i];
            *steps[i] = 0.0f;
        }
    }
    if (drive != s.drive) {
        if (std::fabs(s.drive - drive) >= 1e-6f) {
            drive += (s.drive - drive) * o;
            driveBias += (s.driveBias - driveBias) * o;
        } else {
            drive = s.drive;
            driveBias = s.driveBias;
        }
    }

    updateFilter(hp, s.hp, m[TubeSynthValues::kDestHpf]);
    updateFilter(lp, s.lp, m[TubeSynthValues::kDestLpf]);
    if (overdriveActive) {
        hp.overdrive += (s.hp.overdrive - hp.overdrive) * o;
        lp.overdrive += (s.lp.overdrive - lp.overdrive) * o;
    }

    // amplitude
    ampGain += (s.expressionLevel - ampGain) * o;
    const float j = ampGain * std::max(m[TubeSynthValues::kDestAmp], 0.0f) * env[1].level * dustAmp;
    if (j < 1e-6f) {
        amplitude = 0.0f;
        amplitudeStep = 0.0f;
    } else {
        amplitudeStep = (j - amplitude) * o;
        if (std::fabs(amplitudeStep) < 1e-8f) {
            amplitude = j;
            amplitudeStep = 0.0f;
        }
    }
    if (ampShape != s.ampShape) {
        ampShape += (s.ampShape - ampShape) * o * 0.3f;
        if (std::fabs(s.ampShape - ampShape) < 1e-6f)
            ampShape = s.ampShape;
    }
    c3 = ampShape <= 0.5f ? 2.0833333f : 4.1666665f - 4.1666665f * ampShape;
    c0 = 0.1f - 0.001f * c3;

    if (phaseReset) {
        phaseReset = 0;
        randomizeStartPhase();
        hp.resonator = hp.resonatorTarget;
        hp.cascade = hp.cascadeTarget;
        lp.resonator = lp.resonatorTarget;
        lp.cascade = lp.cascadeTarget;
    }
    hp.resonatorStep = (hp.resonatorTarget - hp.resonator) * o;
    hp.cascadeStep = (hp.cascadeTarget - hp.cascade) * o;
    lp.resonatorStep = (lp.resonatorTarget - lp.resonator) * o;
    lp.cascadeStep = (lp.cascadeTarget - lp.cascade) * o;
}

// ---------------------------------------------------------------- per sample

// The per-sample path works on local copies of the voice's state (written back at the
// end of the run) so that the compiler can keep it in registers. On x86-64 it is built
// for the baseline and for the AVX2/FMA and AVX-512 levels, chosen at load by the CPU
// (fused multiply-adds and more registers take about a third off its cost).
template <bool kAudioRate, bool kOverdrive, bool kDrive>
TUBE_SYNTH_ALWAYS_INLINE inline void TubeSynthVoice::renderSamplesBody(float* __restrict out,
                                                                       const float* __restrict noise, int n,
                                                                       int source, int destination)
{
    // coefficients and their ramps
    float gH = hp.resonator, t = hp.cascade, gL = lp.resonator, u = lp.cascade;
    const float gHStep = hp.resonatorStep, tStep = hp.cascadeStep;
    const float gLStep = lp.resonatorStep, uStep = lp.cascadeStep;
    const float gHLimit = hp.resonatorLimit, gLLimit = lp.resonatorLimit;
    std::int32_t readIndex = ring1.readIndex;
    // oscillator 1
    float inc1 = increment1;
    const float tick1 = tickIncrement1;
    float tri = triangle1, mix1 = squareMix1, w1 = width1;
    float ph1 = phase1, o1 = out1, triInt = triangleIntegrator;
    bool high1 = pulseHigh1 != 0, firstHalf = triangleFirstHalf != 0;
    // oscillator 2
    float inc2 = increment2;
    const float tick2 = tickIncrement2;
    const float noiseAmount = noise2, mix2 = squareMix2, w2 = width2;
    float ph2 = phase2, sq2 = squareOut2, o2 = out2;
    bool high2 = pulseHigh2 != 0;
    float clock = noiseClock, heldPrev = noiseHeldPrevious, heldNext = noiseHeldNext, noiseNow = noiseSample;
    const float clockInc = noiseIncrement;
    float prevSource = previousModSource;
    const float arDepth = audioRateDepth;
    const float shapeTotal = shapeTotal1;
    // mixer
    float lv1 = level1, lv2 = level2, lvRing = ringLevel;
    const float lv1Step = level1Step, lv2Step = level2Step, lvRingStep = ringStep;
    float mLow = mixerLow;
    const float mCoef = mixerCoefficient, dr = drive, bias = driveBias;
    TubeStage mStage = mixerStage;
    // filters; the slope taps are read through crossfade weights (two of five non-zero)
    float s0 = hp.states[0], s1 = hp.states[1], s2 = hp.states[2], s3 = hp.states[3];
    float h0 = hp.taps[0], h1 = hp.taps[1], h2 = hp.taps[2], h3 = hp.taps[3], h4 = hp.taps[4];
    float l0 = lp.taps[0], l1 = lp.taps[1], l2 = lp.taps[2], l3 = lp.taps[3], l4 = lp.taps[4];
    float wh[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, wl[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    wh[hp.tap] = 1.0f - hp.tapFraction;
    wh[hp.tap + 1] = hp.tapFraction;
    wl[lp.tap] = 1.0f - lp.tapFraction;
    wl[lp.tap + 1] = lp.tapFraction;
    const float wh0 = wh[0], wh1 = wh[1], wh2 = wh[2], wh3 = wh[3], wh4 = wh[4];
    const float wl0 = wl[0], wl1 = wl[1], wl2 = wl[2], wl3 = wl[3], wl4 = wl[4];
    tubepath::Resonator<float> rH = {hp.band, hp.low, hp.lowMid, hp.previousResonator};
    tubepath::Resonator<float> rL = {lp.band, lp.low, lp.lowMid, lp.previousResonator};
    const float kH = hp.inputGain, kL = lp.inputGain, dH = hp.damping, dL = lp.damping;
    HalfBandDecimator dec = decimator;
    const float odH = hp.overdrive, odL = lp.overdrive;
    float follow = follower, prevE = previousOverdriveInput;
    TubeStage odStage = overdriveStage;
    const float slew = slewScale, followCoef = followerCoefficient;
    // amplifier
    float amp = amplitude;
    const float ampStep = amplitudeStep;
    float aLow = ampLow;
    const float aCoef = ampLowCoefficient, shape = ampShape, k3 = c3, k0 = c0, dcCoef = dcCoefficient;
    TubeStage aStage = ampStage;
    float dcState = dc;
    const bool shaped = shape != 0.0f; // without shape the stage's output is not heard

    for (int i = 0; i < n; ++i) {
        gH += gHStep;
        t += tStep;
        gL += gLStep;
        u += uStep;
        float gHs = gH, ts = t, gLs = gL, us = u;

        if (kAudioRate) {
            const float src = source == TubeSynthValues::kSrcOsc1 ? o1 : o2;
            const float m = (src + prevSource) * arDepth;
            prevSource = src;
            const float g = std::exp(m);
            switch (destination) {
            case TubeSynthValues::kDestOscPitch:
                inc1 = std::min(tick1 * g, kMaxIncrement);
                inc2 = std::min(tick2 * g, kMaxIncrement);
                break;
            case TubeSynthValues::kDestOsc1Wave:
                mapShape(shapeTotal + m, tri, mix1, w1);
                break;
            case TubeSynthValues::kDestOsc2Pitch:
                inc2 = std::min(tick2 * g, kMaxIncrement);
                break;
            case TubeSynthValues::kDestHpf:
                gHs = std::min(gHs * g, gHLimit);
                ts = std::min(ts * g, 1.0f);
                break;
            default:
                gLs = std::min(gLs * g, gLLimit);
                us = std::min(us * g, 1.0f);
                break;
            }
        }

        // oscillator 1: falling ramp, pulse and rounded triangle from band-limited edges
        // (the three rings advance together: one read index, handed to a ring before an edge)
        ph1 += inc1;
        if (ph1 >= 1.0f) {
            ring1.readIndex = ring2.readIndex = readIndex;
            if (high1 && mix1 < 1.0f)
                ring2.addEdge((ph1 - w1) / inc1, mix1 - 1.0f);
            ph1 -= 1.0f;
            const float ago = ph1 / inc1;
            ring2.addEdge(ago, 1.0f);
            ring1.addEdge(ago, 6.0f);
            firstHalf = true;
            high1 = true;
        }
        if (high1 == (ph1 >= w1)) {
            ring2.readIndex = readIndex;
            ring2.addEdge((ph1 - w1) / inc1, high1 ? mix1 - 1.0f : 1.0f - mix1);
            high1 = !high1;
        }
        if (ph1 >= 0.5f && firstHalf) {
            ring1.readIndex = readIndex;
            ring1.addEdge((ph1 - 0.5f) / inc1, -6.0f);
            firstHalf = false;
        }
        const float corner = ring1.slots[readIndex];
        const float edge1 = ring2.slots[readIndex];
        ring1.slots[readIndex] = 0.0f;
        ring2.slots[readIndex] = 0.0f;
        tubepath::oscillatorOne(corner, edge1, inc1, mix1, tri, triInt, o1);

        // oscillator 2: ramp/pulse blended with held and interpolated noise
        ph2 += inc2;
        if (ph2 >= 1.0f) {
            ring3.readIndex = readIndex;
            if (high2 && mix2 < 1.0f)
                ring3.addEdge((ph2 - w2) / inc2, mix2 - 1.0f);
            ph2 -= 1.0f;
            ring3.addEdge(ph2 / inc2, 1.0f);
            high2 = true;
        }
        if (high2 == (ph2 >= w2)) {
            ring3.readIndex = readIndex;
            ring3.addEdge((ph2 - w2) / inc2, high2 ? mix2 - 1.0f : 1.0f - mix2);
            high2 = !high2;
        }
        const float edge2 = ring3.slots[readIndex];
        ring3.slots[readIndex] = 0.0f;
        readIndex = (readIndex + 1) & (Zel::N4::BlepBuffer::kTaps - 1);
        tubepath::oscillatorTwo(edge2, inc2, mix2, sq2);
        clock += clockInc;
        noiseNow = noise[i];
        if (clock >= 1.0f) {
            clock -= 1.0f;
            heldPrev = heldNext;
            heldNext = noiseNow;
        }
        o2 = tubepath::noiseBlend(sq2, heldPrev, heldNext, clock, noiseAmount);

        // mixer with ring modulation and tube drive
        const float mix = tubepath::mixer(o1, o2, lv1, lv2, lvRing, lv1Step, lv2Step, lvRingStep, mLow, mCoef);
        // (without drive the stage's input and state stay 0, so it can be left out)
        const float driven = kDrive ? mStage.process((10.0f * mLow * mLow + 10.0f * mLow * bias + mLow) * dr) : 0.0f;
        const float x = mix + driven - mLow * bias;

        tubepath::highPass(x, ts, s0, s1, s2, s3, h0, h1, h2, h3, h4);

        // low-pass cascade on the previous sample's decimator output
        l1 += us * (l0 - l1);
        l2 += us * (l1 - l2);
        l3 += us * (l2 - l3);
        l4 += us * (l3 - l4);

        const float d = h0 * wh0 + h1 * wh1 + h2 * wh2 + h3 * wh3 + h4 * wh4 + noiseNow * 1e-4f;
        const float lowOut = l0 * wl0 + l1 * wl1 + l2 * wl2 + l3 * wl3 + l4 * wl4;

        // saturating resonators, twice per sample into the half-band decimator
        l0 = tubepath::resonate(d, gHs, gLs, kH, kL, dH, dL, rH, rL, dec, [](float b) { return saturate(b); });

        if (kOverdrive) {
            const float e = rH.band * odH + rL.band * odL;
            follow += (std::fabs(e - prevE) * slew + 0.5f - follow) * followCoef;
            prevE = e;
            l0 += odStage.process((follow > 1.0f ? e / follow : e) + 0.2f) - 0.2f;
        }

        // tube amplifier with DC blocker
        amp += ampStep;
        const float a = tubepath::unfused(lowOut * amp);
        aLow += (a + 1e-8f - aLow) * aCoef;
        float y;
        if (shaped) {
            const float g = aStage.process(aLow * 5.0f - 0.1f);
            y = (k0 - k3 * g * g * g + g - aLow) * shape + a - dcState;
        } else {
            y = a - dcState;
        }
        dcState += y * dcCoef;
        out[i] = y;
    }
    if (!shaped && n > 0) {
        // The stage keeps nothing but its last input: its state is what it would be had it
        // run (the sign of the input as polarity, its magnitude as the previous value).
        const float last = aLow * 5.0f - 0.1f;
        if (last < 0.0f)
            aStage.polarity = -1.0f;
        else if (last > 0.0f)
            aStage.polarity = 1.0f;
        aStage.previous = aStage.polarity * last;
    }

    ring1.readIndex = ring2.readIndex = ring3.readIndex = readIndex;
    hp.resonator = gH;
    hp.cascade = t;
    lp.resonator = gL;
    lp.cascade = u;
    increment1 = inc1;
    triangle1 = tri;
    squareMix1 = mix1;
    width1 = w1;
    phase1 = ph1;
    out1 = o1;
    triangleIntegrator = triInt;
    pulseHigh1 = high1 ? 1 : 0;
    triangleFirstHalf = firstHalf ? 1 : 0;
    increment2 = inc2;
    phase2 = ph2;
    squareOut2 = sq2;
    out2 = o2;
    pulseHigh2 = high2 ? 1 : 0;
    noiseClock = clock;
    noiseHeldPrevious = heldPrev;
    noiseHeldNext = heldNext;
    noiseSample = noiseNow;
    previousModSource = prevSource;
    level1 = lv1;
    level2 = lv2;
    ringLevel = lvRing;
    mixerLow = mLow;
    mixerStage = mStage;
    hp.states[0] = s0;
    hp.states[1] = s1;
    hp.states[2] = s2;
    hp.states[3] = s3;
    const float hs[5] = {h0, h1, h2, h3, h4}, ls[5] = {l0, l1, l2, l3, l4};
    for (int k = 0; k < 5; ++k) {
        hp.taps[k] = hs[k];
        lp.taps[k] = ls[k];
    }
    hp.band = rH.band;
    lp.band = rL.band;
    hp.low = rH.low;
    lp.low = rL.low;
    hp.lowMid = rH.lowMid;
    lp.lowMid = rL.lowMid;
    hp.previousResonator = rH.previous;
    lp.previousResonator = rL.previous;
    decimator = dec;
    follower = follow;
    previousOverdriveInput = prevE;
    overdriveStage = odStage;
    amplitude = amp;
    ampLow = aLow;
    ampStage = aStage;
    dc = dcState;
}

// ---------------------------------------------------------------- block

void TubeSynthVoice::updateMeters(TubeSynthValues& s)
{
    const float f = 20.0f * s.invSampleRate;
    s.meters[TubeSynthValues::kMeterOsc1] = glow(increment1, out1, f);
    s.meters[TubeSynthValues::kMeterOsc2] = glow(increment2, out2, f);
    float& amp = s.meters[TubeSynthValues::kMeterAmp];
    amp = std::max(std::min((s.ampShape * 4.0f + 1.0f) * amplitude, 1.0f), std::max(amp - 0.3f, 0.0f));
}

template <bool kAudioRate, bool kOverdrive, bool kDrive>
void TubeSynthVoice::renderSamples(float* out, const float* noise, int n, int source, int destination)
{
    renderSamplesBody<kAudioRate, kOverdrive, kDrive>(out, noise, n, source, destination);
}

#if TUBE_SYNTH_CPU_LEVELS
template <bool kAudioRate, bool kOverdrive, bool kDrive>
__attribute__((target("arch=x86-64-v3"))) void TubeSynthVoice::renderSamplesV3(float* out, const float* noise,
                                                                                int n, int source, int destination)
{
    renderSamplesBody<kAudioRate, kOverdrive, kDrive>(out, noise, n, source, destination);
}

template <bool kAudioRate, bool kOverdrive, bool kDrive>
__attribute__((target("arch=x86-64-v4"))) void TubeSynthVoice::renderSamplesV4(float* out, const float* noise,
                                                                                int n, int source, int destination)
{
    renderSamplesBody<kAudioRate, kOverdrive, kDrive>(out, noise, n, source, destination);
}
#endif

#define TUBE_SYNTH_RENDERERS(name)                                                                              \
    {                                                                                                           \
        &TubeSynthVoice::name<false, false, false>, &TubeSynthVoice::name<false, false, true>,                  \
            &TubeSynthVoice::name<false, true, false>, &TubeSynthVoice::name<false, true, true>,                \
            &TubeSynthVoice::name<true, false, false>, &TubeSynthVoice::name<true, false, true>,                \
            &TubeSynthVoice::name<true, true, false>, &TubeSynthVoice::name<true, true, true>,                  \
    }

TubeSynthCpuLevel TubeSynthVoice::bestCpuLevel()
{
#if TUBE_SYNTH_CPU_LEVELS
    static const TubeSynthCpuLevel best = [] {
        __builtin_cpu_init();
        const bool hasV3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx");
        const bool hasV4 = hasV3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        return hasV4 ? TubeSynthCpuLevel::kAvx512 : hasV3 ? TubeSynthCpuLevel::kAvx2 : TubeSynthCpuLevel::kBaseline;
    }();
    return best;
#else
    return TubeSynthCpuLevel::kBaseline;
#endif
}

const TubeSynthVoice::Renderer* TubeSynthVoice::renderers(TubeSynthCpuLevel level)
{
    static const Renderer baseline[8] = TUBE_SYNTH_RENDERERS(renderSamples);
#if TUBE_SYNTH_CPU_LEVELS
    static const Renderer v3[8] = TUBE_SYNTH_RENDERERS(renderSamplesV3);
    static const Renderer v4[8] = TUBE_SYNTH_RENDERERS(renderSamplesV4);
    level = std::min(level, bestCpuLevel());
    return level == TubeSynthCpuLevel::kAvx512 ? v4 : level == TubeSynthCpuLevel::kAvx2 ? v3 : baseline;
#else
    (void)level;
    return baseline;
#endif
}
#undef TUBE_SYNTH_RENDERERS

namespace {
// The CPU level is chosen while the library loads, never on the audio thread.
const bool s_rendererLevelChosen = TubeSynthVoice::renderers(TubeSynthVoice::bestCpuLevel()) != nullptr;
} // namespace

int TubeSynthVoice::beginBlock(TubeSynthValues& s, int n)
{
    synth_ = &s;
    const int count = (idleCountdown < 0 && n > 0) ? std::max(1, n / 8) : std::max(n, 0);

    // snap smoothed values that are within reach
    if (std::fabs(bend) < 1e-6f)
        bend = 0.0f;
    pitch = snapTo(pitch, target);
    envShape1 = snapTo(envShape1, s.osc1EnvShape);
    envShape2 = snapTo(envShape2, s.osc2EnvShape);
    oscPitch1 = snapTo(oscPitch1, s.osc1Pitch);
    oscPitch2 = snapTo(oscPitch2, s.osc2Pitch);
    hp.envAmount = snapTo(hp.envAmount, s.hp.envAmount);
    lp.envAmount = snapTo(lp.envAmount, s.lp.envAmount);
    hp.keytrack = snapTo(hp.keytrack, s.hp.keytrack);
    lp.keytrack = snapTo(lp.keytrack, s.lp.keytrack);
    hp.overdrive = snapTo(hp.overdrive, s.hp.overdrive);
    lp.overdrive = snapTo(lp.overdrive, s.lp.overdrive);
    depth1 = snapTo(depth1, s.mod1Depth);
    depth2 = snapTo(depth2, s.mod2Depth);

    // live sustain: envelopes past their attack follow the sustain setting
    for (int i = 0; i < 2; ++i)
        if (env[i].threshold > 1.0f && env[i].target > 0.0f)
            env[i].target = s.env[i].sustain * env[i].peak;

    overdriveActive = (s.hp.overdrive + s.lp.overdrive + hp.overdrive + lp.overdrive) > 0.0f ? 1 : 0;
    c3 = ampShape <= 0.5f ? 2.0833333f : 4.1666665f - 4.1666665f * ampShape;
    c0 = 0.1f - 0.001f * c3;
    lfo = s.lfoPhase - 1.0f;
    return count;
}

void TubeSynthVoice::drawNoise(float* out, int n, int stride)
{
    int draws[kNoiseChunk];
    for (int i = 0; i < n; i += kNoiseChunk) {
        const int run = std::min(kNoiseChunk, n - i);
        plat::rand(draws, run);
        for (int k = 0; k < run; ++k)
            out[(i + k) * stride] = static_cast<float>(draws[k]) * (1.0f / 32767.0f) - 0.5f;
    }
}

bool TubeSynthVoice::tickIfDue(TubeSynthValues& s)
{
    if (controlCountdown > 1)
        return false;
    controlCountdown = period + 1;
    controlTick(s);
    return true;
}

bool TubeSynthVoice::render(TubeSynthValues& s, int voicesOfSynth, float* out, int n, int* written,
                            TubeSynthCpuLevel level)
{
    const int count = beginBlock(s, n);
    if (written)
        *written = count;

    const int source = s.mod1Source;
    const bool audioRate = source == TubeSynthValues::kSrcOsc1 || source == TubeSynthValues::kSrcOsc2;
    const int destination = s.mod1Dest;
    float noise[kNoiseChunk];
    const Renderer* const table = renderers(level);

    int i = 0;
    while (i < count) {
        tickIfDue(s);
        const int run = std::min(std::min(controlCountdown - 1, count - i), kNoiseChunk);
        drawNoise(noise, run, 1);
        const bool driven = drive != 0.0f || mixerStage.previous != 0.0f;
        (this->*table[(audioRate ? 4 : 0) + (overdriveActive ? 2 : 0) + (driven ? 1 : 0)])(
            out + i, noise, run, source, destination);
        controlCountdown -= run;
        i += run;
    }
    return endBlock(s, voicesOfSynth, n);
}

bool TubeSynthVoice::endBlock(TubeSynthValues& s, int voicesOfSynth, int n)
{
    if (std::fabs(dc) < 1e-8f)
        dc = 0.0f;
    if (voicesOfSynth <= 1)
        updateMeters(s);
    priority = static_cast<float>(state) + priorityClass + env[1].level;

    if (voicesOfSynth > 1) {
        if (std::fabs(dc) + env[1].level < 1e-6f) {
            s.lastPitch = pitch;
            return false;
        }
    } else if (amplitude == 0.0f && state <= kReleased) {
        // only the sign matters once the countdown has run out
        idleCountdown = idleCountdown < n - 1 ? -1 : idleCountdown - n;
    }
    return true;
}
