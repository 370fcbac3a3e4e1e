/*
 * Renders a one-voice bass synthesizer and adds the result to a stereo pair. Two oscillators,
 * built from band-limited steps and a leaky sum, pass with optional sines through a peaking boost,
 * a clipper, a filter with the amplifier, a drive stage and a high-pass. setParameter() turns 0..1
 * values into coefficients and targets, midiEvent() starts, glides and releases notes by setting
 * envelope state, and process() moves that state forward chunk by chunk. prepare() sets the sample
 * rate the coefficients depend on and replays the stored parameters, so it has to come before
 * process(). State that crosses a chunk or block border lives in members, while the stages work on
 * local copies and on the lines of a chunk.
 */
#include "engine/modules/instruments/BasslineMKII.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/FourLanes.h"
#include "engine/modules/instruments/InstrumentOutput.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

// The table below points at these objects, and setParameter() also converts with some of them:
// s_startPhase, s_eqFreq, s_hpf and s_bendRange. Changing a range there changes the sound as well
// as the text. The sound of the glide and cutoff knobs comes from separate formulas, so their
// ranges here affect the display alone.
const zqParameterTypeWaveform s_wave;
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_startPhase("Free|0 Degr|180 Degr");
const zqParameterTypeExp s_glide(nullptr, "s", 0.01f, 2.0f);
const zqParameterTypeFloat s_eqGain("%.1f", "dB", 0.0f, 48.0f);
const zqParameterTypeExp s_eqFreq("* %.1f", nullptr, 1.0f, 240.0f);
const zqParameterTypeEQEnv s_eqEnv;
const zqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeExp s_hpf(nullptr, "Hz", 10.0f, 500.0f);
const zqParameterTypeAttck s_attack;
const zqParameterTypeString s_driveType("Overdrive|Clip");
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeInt s_bendRange("%d", nullptr, 0, 12);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

// Row order is part of the contract: the index column runs 0 to 23, and the same index picks the
// entry of values and the case in setParameter(). Insert or move a row only together with the
// matching enumerator.
const zqParameterInfo s_params[BasslineMKII::kParamCount] = {
    // index, key, mapped index (group), default, display name, type, description, flags, short name
    {0, "Wave", 0, 0.5f, "Waveform", &s_wave, nullptr, 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &s_percent, nullptr, 0, nullptr},
    {2, "Fifth", 0, 0.0f, "Fifth", &s_percent, nullptr, 0, nullptr},
    {3, "StartPhaseMode", 0, 0.0f, "Start Phase", &s_startPhase, nullptr, 0, nullptr},
    {4, "Glide", 0, 0.5f, "Glide Time", &s_glide, nullptr, 0, nullptr},
    {5, "EQGain", 0, 0.0f, "Boost", &s_eqGain, nullptr, 0, nullptr},
    {6, "EQFreq", 0, 0.5f, "Boost Freq", &s_eqFreq, nullptr, 0, nullptr},
    {7, "EQEnv", 0, 0.5f, "Boost Env", &s_eqEnv, nullptr, 0, nullptr},
    {8, "Cutoff", 1, 0.5f, "Cutoff", &s_cutoff, nullptr, 0, nullptr},
    {9, "Reso", 1, 0.5f, "Reso", &s_percent, nullptr, 0, nullptr},
    {10, "EnvMod", 1, 0.75f, "Filter Env", &s_biPercent, nullptr, 0, nullptr},
    {11, "HPFCutoff", 1, 0.0f, "HP Cutoff", &s_hpf, nullptr, 0, nullptr},
    {12, "Attack", 2, 0.5f, "Attack", &s_attack, nullptr, 0, nullptr},
    {13, "AmpDecay", 2, 0.88413f, "Amp Decay", &s_percent, nullptr, 0, nullptr},
    {14, "FilterDecay", 2, 0.5f, "Filter Decay", &s_percent, nullptr, 0, nullptr},
    {15, "PitchAttack", 2, 0.0f, "Pitch Mod", &s_percent, nullptr, 0, nullptr},
    {16, "Drive", 3, 0.0f, "Drive", &s_percent, nullptr, 0, nullptr},
    {17, "DriveType", 3, 0.0f, "Drive Type", &s_driveType, nullptr, 0, nullptr},
    {18, "VeloToAmp", 4, 0.5f, "Velo-Amp", &s_percent, nullptr, 0, nullptr},
    {19, "VeloToFilter", 4, 0.0f, "Velo-Filter", &s_percent, nullptr, 0, nullptr},
    {20, "VeloToEQ", 4, 0.0f, "Velo-Boost", &s_percent, nullptr, 0, nullptr},
    {21, "RetriggerEnv", 5, 0.0f, "Env Retrigger", &s_onOff, nullptr, 0, nullptr},
    {22, "PitchBendRange", 5, 0.2f, "Bend Range", &s_bendRange, nullptr, 0, nullptr},
    {23, "Level", 5, 0.7071f, "Level", &s_level, nullptr, 0, nullptr},
};

// C two octaves below middle C; prepare() uses it as the pitch until a note arrives.
constexpr float kRestPitchHz = 65.406395f;
// noteOn() shapes velocity as v * (1 + v), and this scale makes the curve end at one: 0.618 *
// 1.618 = 1.0. Velocity 64 gives 0.311 * 1.311, about 0.41.
constexpr float kVelocityScale = 0.0048664f; // velocity 127 -> 0.618
// Frames over which renderBoost() blends to a new peak design. While a blend runs no other design
// is made, which limits the cos, sin and pow calls to one set in eight frames, jumps aside.
constexpr int kEqInterpolation = 8;
constexpr float kPi = 3.14159265358979f;

} // namespace

// The per-frame lines of one chunk, each stage reading the ones before it.
struct BasslineMKII::ChunkLines {
    float inc[kChunk];                     // pitch increment
    // A step is spread over several frames, so one near the end of the chunk spills into the extra
    // kTaps entries. keepPending() saves that spill and takePending() puts it at the start of the
    // next chunk.
    float main[kChunk + BlepBuffer::kTaps];  // the oscillators' band-limited steps, frame by frame
    float fifth[kChunk + BlepBuffer::kTaps];
    float sineMain[kChunk], sineRest[kChunk]; // the sines, when heard
    float preGain[kChunk], makeUp[kChunk]; // drive smoothing
    float attack[kChunk];                  // attack level
    float modGain[kChunk];                 // 1 + the smoothed mod wheel
    float osc[kChunk];                     // the oscillators' terms of the leaky sum
    float third[kChunk];                   // the filter's third-stage coefficient
    float amp[kChunk];                     // amplifier envelope times the attack
    float cutoff[kChunk];                  // filter frequency coefficient
    float level[kChunk], drive[kChunk];    // the level and drive ramps
    float e[kChunk + 1];                   // oscillators after the boost; e[0] the frame before
    float y[kChunk];                       // after the clipper pairs
    float u[kChunk + 1];                   // after the filter and amplifier; u[0] the frame before
    float z[kChunk];                       // after the drive, times the level (plus 1e-8)
};

namespace {

float sineShape(float p) { return p - 1.5f * p * p * p + 0.5f * p * p * p * p * p; }

// (Subtracting 0 leaves p as it is, so the wrap needs no branch.)
float wrapSine(float p) { return p - (p > 1.0f ? 2.0f : 0.0f); }

// Writes value to line frame by frame, stepping it after each frame.
void ramp(float* line, std::int32_t count, float& value, float step)
{
    if (step == 0.0f) {
        std::fill(line, line + count, value);
        return;
    }
    // Frame i receives value + i * step, so the first frame still has the old value. What is
    // stored back lies one step past the last frame, which is where the next chunk carries on.
    float v = value;
    for (std::int32_t i = 0; i < count; ++i) {
        line[i] = v;
        v += step;
    }
    value = v;
}

// Puts a smoothed value on its target once the gap is below float resolution; true when
// it sits there.
bool settle(float& value, float target)
{
    if (value == target)
        return true;
    // The gap allowed is relative to the target, for example 8e-6 for a target of 8. The small
    // absolute term covers a target of zero, where the relative part vanishes. Landing exactly on
    // the target lets later equality tests take their cheap paths.
    if (std::fabs(target - value) <= 1e-6f * std::fabs(target) + 1e-12f) {
        value = target;
        return true;
    }
    return false;
}

// A peaking biquad (RBJ form, alpha = 0.1 sin w), normalised: b0 b1 b2 a1 a2.
inline void designPeak(float* out, float hz, float gainDb, float isr)
{
    const float w = 2.0f * kPi * hz * isr;
    const float cw = std::cos(w);
    // With alpha = sin(w) / (2Q), the factor 0.1 means a fixed Q of 5.
    const float alpha = 0.1f * std::sin(w);
    // The divisor is 40 because a enters twice, once in the numerator and once in the denominator,
    // and the gain at the peak is a squared. For 24 dB, a is about 3.98 and the peak gain about
    // 15.8. At 0 dB a is 1, numerator and denominator become equal, and the filter passes its
    // input unchanged.
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float inv = 1.0f / (1.0f + alpha / a);
    out[0] = (1.0f + alpha * a) * inv;
    out[1] = -2.0f * cw * inv;
    out[2] = (1.0f - alpha * a) * inv;
    out[3] = -2.0f * cw * inv;
    out[4] = (1.0f - alpha / a) * inv;
}

} // namespace

// Names the two neighbouring shapes and their shares. x = 0.18 lies 0.15 below 0.33, which times
// 300 gives "45%Oct 55%Sw". These breakpoints serve the text alone; deriveWave() has its own. The
// buffer must hold kParameterTextSize characters.
void zqParameterTypeWaveform::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    x = sanitize(x);
    if (x < 0.01f)
        std::snprintf(buffer, kParameterTextSize, "Saw Oct");
    else if (x < 0.33f)
        std::snprintf(buffer, kParameterTextSize, "%.0f%%Oct %.0f%%Sw", (0.33f - x) * 300.0f, 100.0f - (0.33f - x) * 300.0f);
    else if (x < 0.34f)
        std::snprintf(buffer, kParameterTextSize, "Saw");
    else if (x < 0.66f)
        std::snprintf(buffer, kParameterTextSize, "%.0f%%Sw %.0f%%Squ", 100.0f - (x - 0.34f) * 300.0f, (x - 0.34f) * 300.0f);
    else if (x < 0.67f)
        std::snprintf(buffer, kParameterTextSize, "Square");
    else if (x < 0.99f)
        std::snprintf(buffer, kParameterTextSize, "%.0f%%Sq %.0f%%Sn", 100.0f - (x - 0.67f) * 300.0f, (x - 0.67f) * 300.0f);
    else
        std::snprintf(buffer, kParameterTextSize, "Sine");
}

// One knob carries two envelopes, split at the centre as in the kEQEnv case of setParameter().
// 0.75 reads "Freq 50%" and 0.25 reads "Gain 50%". The exact comparison works because 0.5 has an
// exact float form.
void zqParameterTypeEQEnv::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    x = sanitize(x);
    if (x > 0.5f)
        std::snprintf(buffer, kParameterTextSize, "Freq %.0f%%", (x - 0.5f) * 200.0f);
    else if (x == 0.5f)
        std::snprintf(buffer, kParameterTextSize, "Off");
    else
        std::snprintf(buffer, kParameterTextSize, "Gain %.0f%%", (0.5f - x) * 200.0f);
}

// Distance from the centre, doubled: 0.75 reads "50% Hard" and 0.25 "50% Soft". Soft means a rise
// from zero, hard a fall from above normal level; setParameter() derives both.
void zqParameterTypeAttck::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    x = sanitize(x);
    if (x > 0.5f)
        std::snprintf(buffer, kParameterTextSize, "%.0f%% Hard", (x - 0.5f) * 200.0f);
    else if (x == 0.5f)
        std::snprintf(buffer, kParameterTextSize, "Neutral");
    else
        std::snprintf(buffer, kParameterTextSize, "%.0f%% Soft", (0.5f - x) * 200.0f);
}

BasslineMKII::BasslineMKII(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    held_.mode = HeldNoteStack::kLast;
    volume_ = 1.0f;
    static const char kDefault[] = "Default";
    // The size includes the terminator, as storePath() expects. With no separator in the text,
    // path and name both become "Default".
    setData(kPathCode, kDefault, static_cast<std::int32_t>(sizeof kDefault));
}

BasslineMKII::~BasslineMKII() = default;

zqDSP* BasslineMKII::create(zqDSP* parent, zqStreamInfo* info) { return new BasslineMKII(parent, info); }
const zqParameterInfo* BasslineMKII::parameterTable() { return s_params; }

// Puts the voice in silence and derives everything again for the current sample rate. The order
// matters: sr_ and isr_ first, then the cleared state and fixed factors, then the parameters, and
// last the smoothed values, which copy targets the parameters have just produced.
bool BasslineMKII::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    sr_ = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    isr_ = 1.0f / sr_;
    // 20 kHz, or just below the Nyquist frequency where that lies lower: a peak above it
    // would have its poles outside the unit circle.
    eqCeiling_ = std::min(20000.0f, 0.49f * sr_);
    held_.clear();
    bend_ = 1.0f;
    modWheel_ = modSmoothed_ = 0.0f;
    blep_[0] = BlepBuffer();
    blep_[1] = BlepBuffer();
    sub_ = v_ = 0.0f;
    phase_[0] = phase_[1] = 0.5f;
    target_ = pitch_ = kRestPitchHz * isr_;
    pitchEnv_ = 0.0f;
    for (Osc& o : osc_)
        o = Osc();
    cutoff_ = previousY_ = 0.0f;
    filter_.reset();
    sine_[0] = sine_[1] = sine_[2] = 0.0f;
    attackLevel_ = 1.0f;
    attackStep_ = 0.0f;
    // With both envelope values at zero and no attack running, process() takes its silent path
    // until noteOn() sets h_ to 1.
    h_ = g_ = q_ = 0.0f;
    boostMultiple_ = 1000.0f;
    ampVelocity_ = 1.0f;
    // fixed values
    c_ = std::exp(-100.12f * isr_);
    // c_ is a decay factor with a time constant of about 10 ms. The fast factors close 25, 8 and 2
    // times as much of a gap per frame: at 44100 Hz c_ is about 0.9977, d 0.0023 and fast25_
    // 0.943.
    const float d = 1.0f - c_;
    fast25_ = 1.0f - 25.0f * d;
    fast8_ = 1.0f - 8.0f * d;
    fast2_ = 1.0f - 2.0f * d;
    // Multiplies the decay factor itself in a soft release, so the fall gets steeper from frame to
    // frame.
    accelerate_ = 1.0f - 0.01f * d;
    pitchEnvDecay_ = std::exp(-89.38f * isr_);
    // Fraction of the gap closed per frame by the drive, mod wheel and correction smoothers, with
    // a time constant of about 21 ms.
    smoothing_ = 1.0f - std::exp(-48.42422f * isr_);
    ampDecay_ = c_;
    ampMultiplier_ = 1.0f;
    ampSmoothing_ = c_;
    legato_ = false;
    // Replays the stored values so that coefficients containing isr_ match the new rate. The
    // assignments below read targets this loop derives.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    const int maxBlock = streamInfo ? streamInfo->getMaxBlockSize() : 0;
    // Share of the gap that the level and drive ramps cover per frame. The cap of one over the
    // largest block keeps a block of steps from passing the target. At 44100 Hz with 512 frames,
    // 32 / 44100 is the smaller value and a block covers about 37% of the gap.
    ramp_ = std::min(32.0f * isr_, maxBlock > 0 ? 1.0f / static_cast<float>(maxBlock) : 1.0f);
    // From here on smoothed values start on their targets, so the first note does not fade in from
    // settings left by an earlier run.
    preGain_ = preTarget_;
    makeUp_ = makeUpTarget_;
    drive_ = driveGain_;
    freqMultiple_ = boostMultiple_;
    eqGain_ = eqGainTarget_ = boostGain_;
    eqState_[0] = eqState_[1] = 0.0f;
    eqJump_ = true;
    eqCountdown_ = 0;
    designPeak(eq_, std::min(freqMultiple_ * pitch_ * sr_, eqCeiling_), eqGain_, isr_);
    level_ = volume_ * levelGain_;
    noteCutoff_ = baseCutoff_;
    startCutoff_ = (1.0f + envAmount_) * noteCutoff_;
    correction_ = 1.0f;
    previousE_ = previousU_ = tail_ = 0.0f;
    return true;
}

void BasslineMKII::setParameter(std::int32_t index, float value)
{
    // Values outside 0..1 (NaN among them) are stored as the nearest valid one, so that no
    // derived value and no running state turns non-finite.
    zqDSP::setParameter(index, zqParameterType::sanitize(value));
    // An index outside the table has no entry in values, so it must leave before the read below.
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kWave:
        // The level gain is computed from w_ as well as from the level knob, so it has to be
        // derived after the wave.
        deriveWave();
        deriveLevel();
        break;
    case kSub: subLevel_ = 0.71f * x; break;
    case kFifth: fifthLevel_ = x; break;
    case kStartPhaseMode: startPhaseMode_ = s_startPhase.toStep(x); break;
    // The per-frame share of a glide whose rate is exp(5.5 - 4x) per second: the time constant is
    // about 4 ms at 0 and 223 ms at 1.
    case kGlide: glide_ = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) * isr_); break;
    case kEQGain: deriveEQGain(); break;
    case kEQFreq: deriveEQFreq(); break;
    case kEQEnv: {
        // Above the centre the resting frequency drops while the note starts higher. x = 0.75
        // gives h = 0.5, an offset of -0.125 on the knob and a start at 7.25 times the resting
        // multiple. Below the centre the gain does the same: x = 0.25 lowers the resting boost by
        // 12 dB and starts up to 24 dB above it.
        const float h = x > 0.5f ? 2.0f * x - 1.0f : 0.0f;
        freqEnvOffset_ = -0.5f * h * h;
        freqEnvAmount_ = 100.0f * h * h * h * h;
        if (x < 0.5f) {
            gainEnvOffset_ = x - 0.5f;
            gainEnvAmount_ = 96.0f * (0.5f - x);
        } else {
            gainEnvOffset_ = gainEnvAmount_ = 0.0f;
        }
        // Both are derived whichever side is active, because crossing the centre has to take the
        // other side's offset out again.
        deriveEQFreq();
        deriveEQGain();
        break;
    }
    case kCutoff: deriveCutoff(); break;
    // Falls as the knob rises: 1.5 at 0, 0.39 at 0.5 and 0.02 at 1. process() also derives the
    // cutoff limit from it.
    case kReso: reso_ = 1.48f * (1.0f - x) * (1.0f - x) + 0.02f; break;
    case kEnvMod: {
        // Above the centre the cutoff starts higher than it rests: x = 0.75 gives h = 0.5 and a
        // start at 7.25 times the note's cutoff. Below it the sweep goes upward: x = 0.25 starts
        // at about 0.505 times. The factor -0.99 keeps 1 + envAmount_ at 0.01 or more, so the
        // start cutoff stays positive.
        const float h = std::fabs(2.0f * x - 1.0f);
        if (x < 0.5f) {
            cutoffEnvOffset_ = 0.5f * h * h;
            envAmount_ = -0.99f * h;
        } else {
            cutoffEnvOffset_ = -0.5f * h * h;
            envAmount_ = 100.0f * h * h * h * h;
        }
        deriveCutoff();
        break;
    }
    case kHPFCutoff: {
        // Cubic approximation of 1 - exp(-2 pi g), where g is the frequency over the sample rate.
        // 500 Hz at 44100 Hz gives g = 0.01134 and hp_ of about 0.069. The same coefficient is the
        // leak of the oscillator sum and the output high-pass, so this knob acts in two places.
        const float g = s_hpf.toPlain(x) * isr_;
        hp_ = ((g * g - g) * 17.7f + 6.2831855f) * g;
        break;
    }
    case kAttack:
        if (x < 0.5f) {
            attackStart_ = 0.0f;
            // A linear rise from 0 to 1 that lasts 50 ms at x = 0 and 25 ms at x = 0.25, shrinking
            // toward nothing near the centre.
            attackRate_ = 1.0f / ((0.05f - 0.1f * x) * sr_);
        } else if (x == 0.5f) {
            attackStart_ = 1.0f;
            attackRate_ = 0.0f;
        } else {
            attackStart_ = 7.0f * (2.0f * x - 1.0f) + 1.0f;
            // Only the sign is used: noteOn() sees a negative rate and computes the real step from
            // the note's pitch. The start level above ranges from just over 1 to 8.
            attackRate_ = -0.1f;
        }
        break;
    // The envelope falls at exp(4.5 - 5.7x) per second, about 90 at x = 0 and 5.2 at 0.5. Near the
    // top of the knob the factor is exactly 1 and a held note does not decay.
    case kAmpDecay: normalDecay_ = x > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * x) * isr_); break;
    case kFilterDecay:
        // This is the share of the gap closed per frame, not a decay factor, so 0 means standing
        // still. The cutoff then stays at its start value, and process() freezes the boost
        // envelope too.
        filterDecay_ = x > 0.995f ? 0.0f : 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) * isr_);
        break;
    case kPitchAttack: pitchEnvAmount_ = 7.0f * x * x; break;
    case kDrive:
        driveGain_ = 8.0f * x * x + 1.0f;
        // Limit for the overdrive's first term in renderDrive(). With the knob practically at zero
        // it is ten times wider, which leaves that term linear over a far larger range.
        clip_ = x >= 0.01f ? 4.0f : 40.0f;
        preTarget_ = 20.0f * x * x * x + 0.125f;
        // Below 0.21 the make-up gain cancels the pre-gain down to a product of 2.5. At x = 0.21
        // the pre-gain is 0.3102 and 2.5 / 0.3102 is 8.0588, so the constant joins the curve
        // without a jump. Above that point more pre-gain means a louder and dirtier sound.
        makeUpTarget_ = x < 0.21f ? 2.5f / preTarget_ : 8.058798f;
        break;
    case kDriveType: clipCharacter_ = zqParameterType::isOn(x); break;
    case kRetriggerEnv: retrigger_ = zqParameterType::isOn(x); break;
    // Heard from the next pitch event on, since bend_ is computed when that event arrives.
    case kPitchBendRange: bendRange_ = s_bendRange.toStep(x); break;
    case kLevel: deriveLevel(); break;
    default: break; // the velocity routings are read from the value array at note-on
    }
}

void BasslineMKII::deriveWave()
{
    const float x = values[kWave];
    if (x < 0.75f) {
        const float b = 4.0f * x / 3.0f;
        // w_ is how far an oscillator falls per cycle; renderEdges() makes up for it with a step
        // of 1 at the wrap and one of w_ - 1 inside the cycle. x = 0 gives 1.5 and two upward
        // steps, x = 0.375 gives 1 and a plain saw, and toward x = 0.75 it nears 0, where equal
        // steps up and down make a square.
        w_ = b >= 0.5f ? 2.0f - 2.0f * b : 1.5f - b;
        sineLevel_ = 0.0f;
        mainLevel_ = 1.0f;
    } else {
        const float c = 4.0f * (x - 0.75f);
        w_ = 0.0f;
        // The top quarter fades from the square to the sine. At x = 0.875, c is 0.5, the sine
        // level 1.25 and the main level 0.25.
        sineLevel_ = 2.5f * c;
        mainLevel_ = (1.0f - c) * (1.0f - c);
    }
}

void BasslineMKII::deriveEQGain()
{
    // The envelope offset is added in knob units before clamping: a knob at 0.5 with an offset of
    // -0.25 leaves 0.25, or 12 dB.
    boostGain_ = 48.0f * std::min(std::max(values[kEQGain] + gainEnvOffset_, 0.0f), 1.0f);
}

void BasslineMKII::deriveEQFreq()
{
    // The result is a multiple of the note's pitch, so the peak follows the keyboard and the
    // glide.
    boostMultiple_ = s_eqFreq.toPlain(std::min(std::max(values[kEQFreq] + freqEnvOffset_, 0.0f), 1.0f));
}

void BasslineMKII::deriveCutoff()
{
    // 220 Hz at 0 and about 4419 Hz at 0.5, stored as a fraction of the sample rate. It can exceed
    // what the filter takes; renderStages() caps the value frame by frame.
    baseCutoff_ = 220.0f * std::exp(6.0f * (values[kCutoff] + cutoffEnvOffset_)) * isr_;
}

void BasslineMKII::deriveLevel()
{
    levelGain_ = bassLevelGain(values[kLevel], w_);
}


bool BasslineMKII::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const N4Event& e = *event;
    const std::uint8_t kind = e.kind();
    if (kind == kN4NoteOnGain || kind == kN4NoteOnRaw) {
        // A note-on with velocity 0 counts as a release, as is usual in MIDI. Keys 0 and 1 take
        // the release branch too.
        if (e.data2 > 0 && e.data1 >= 2)
            noteOn(e);
        else
            noteOff(e.data1);
        return true;
    }
    if (kind == kN4NoteOff) {
        noteOff(e.data1);
        return true;
    }
    if (kind == kN4PitchState) {
        // Converts semitones to a frequency factor: a range of 2 with the bend at 1 and no offset
        // gives 2^(2/12), about 1.122.
        bend_ = std::exp2((static_cast<float>(bendRange_) * e.bendPosition + e.pitchOffset) / 12.0f);
        return true;
    }
    if (kind == kN4ControlChange) {
        switch (e.data1) {
        // Full wheel is 20, which renderControls() turns into a cutoff factor of 21.
        case 1: modWheel_ = static_cast<float>(e.data2) * 20.0f / 127.0f; break;
        // A square law scaled to reach 1 at 127; 64 gives about 0.25.
        case 7: volume_ = static_cast<float>(e.data2) * static_cast<float>(e.data2) * 6.200012e-5f; break;
        // The standard All Sound Off and All Notes Off controllers. Both forget the held keys, so
        // the next note starts a new phrase, and both use the hard release.
        case 120:
        case 123:
            held_.clear();
            release(true);
            break;
        default: break;
        }
        return true;
    }
    return false;
}

void BasslineMKII::noteOn(const N4Event& e)
{
    held_.push(e);
    target_ = bassPitch(noteSemitones(e), isr_);
    // The event has already been pushed, so a count of 1 means no other key is held.
    const bool phrase = held_.count == 1;
    if (!phrase && !retrigger_)
        return; // glide, nothing restarts
    const float v = static_cast<float>(e.data2) * kVelocityScale;
    const float curve = v * (1.0f + v);
    // 1. a new phrase over a silent amplifier restarts the oscillators
    if (phrase && h_ + g_ < 0.001f) {
        phase_[0] = phase_[1] = 0.5f;
        blep_[0] = BlepBuffer();
        blep_[1] = BlepBuffer();
        v_ = q_ = 0.0f;
        // Mode 1 starts at mid cycle, before the inner step; mode 2 starts at phase 0, so the
        // first frame wraps at once. In mode 0 the phases are reset as well, but the half-cycle
        // flags, the sub and the sine phases carry on from where they were.
        if (startPhaseMode_ == 1) {
            osc_[0].halfCycle = osc_[1].halfCycle = false;
            sub_ = 0.0f;
            sine_[0] = sine_[1] = sine_[2] = 0.5f;
        } else if (startPhaseMode_ == 2) {
            phase_[0] = phase_[1] = 0.0f;
            osc_[0].halfCycle = osc_[1].halfCycle = true;
            sub_ = 0.0f;
            sine_[0] = sine_[1] = sine_[2] = 0.0f;
        }
        filter_.reset();
        // This and the two previous frames cleared below feed the averages of neighbouring frames.
        // Left alone, they would bring the end of the last phrase into the first frame of this
        // one.
        previousY_ = 0.0f;
        eqState_[0] = eqState_[1] = 0.0f;
        previousE_ = previousU_ = 0.0f;
        eqJump_ = true;
        eqCountdown_ = 0;
        preGain_ = preTarget_;
        makeUp_ = makeUpTarget_;
        // The smoothed amplifier starts at the attack's own start level, so a hard attack is at
        // full strength from the first frame instead of being rounded off.
        g_ = attackStart_;
        modSmoothed_ = modWheel_;
    }
    // 2. attack
    attackLevel_ = attackStart_;
    // The falling attack covers its whole distance in a third of a cycle of the note, whatever its
    // height: at 65.4 Hz that is about 5.1 ms. The soft attack uses its rate as it stands.
    attackStep_ = attackRate_ < 0.0f ? -3.0f * (target_ * sr_) * (attackStart_ - 1.0f) * isr_ : attackRate_;
    // 3. velocity to amplitude
    const float va = values[kVeloToAmp];
    // Blends between a constant 1 and the velocity curve. With the knob at 0.5 and velocity 64 the
    // result is 0.5 * 0.41 + 0.5, about 0.70.
    ampVelocity_ = va * curve + 1.0f - va;
    // 4. cutoff
    const float vf = values[kVeloToFilter];
    // Velocity scales the cutoff knob, not the frequency. With no velocity routing the factor is
    // 0.8 + 0.2 = 1; with full routing it is 1 at velocity 127 and about 0.60 at 64.
    noteCutoff_ = 220.0f *
                  std::exp(6.0f * (values[kCutoff] * (vf * static_cast<float>(e.data2) * 0.8f / 127.0f +
                                                     (1.0f - vf) * 0.8f + 0.2f) +
                                   cutoffEnvOffset_)) *
                  isr_;
    // Makes the correction target in process() come out as 1 for the fresh note. A later cutoff
    // change moves baseCutoff_ alone, and the correction carries the difference into the running
    // note.
    baseCutoff_ = noteCutoff_;
    cutoff_ = startCutoff_ = (1.0f + envAmount_) * noteCutoff_;
    // The correction climbs from 0 to its target, so the filter opens over some 20 ms instead of
    // jumping to the start cutoff.
    correction_ = 0.0f;
    // 5. boost
    freqMultiple_ = (1.0f + freqEnvAmount_) * boostMultiple_;
    const float ve = values[kVeloToEQ];
    const float eg = ve * curve + 1.0f - ve;
    eqGainTarget_ = eg * boostGain_;
    // Velocity scales the resting boost and the envelope on top of it alike; the sum is held to 48
    // dB, the top of the boost range.
    eqGain_ = std::min(eqGainTarget_ + eg * gainEnvAmount_, 48.0f);
    // The new note's peak is taken over at once. Without this the coefficients would blend for
    // eight frames from the previous note's design.
    eqJump_ = true;
    eqCountdown_ = 0;
    // 6. pitch and amplifier
    pitchEnv_ = pitchEnvAmount_;
    // A restarted note begins on its pitch. Glide is what happens when target_ moves without this
    // line, as in the early return above.
    pitch_ = target_;
    h_ = 1.0f;
    ampDecay_ = normalDecay_;
    ampMultiplier_ = 1.0f;
    ampSmoothing_ = c_;
    legato_ = !phrase;
}

void BasslineMKII::noteOff(int key)
{
    // The soft release starts only when bassKeyReleased() answers false.
    if (!bassKeyReleased(held_, key, isr_, target_))
        release(false);
}

// Changes rates, not levels, so the sound falls from wherever the envelope stands. A hard release
// keeps the constant factor c_; a soft one starts at the same rate, steepens through accelerate_
// and is followed by a quicker smoother.
void BasslineMKII::release(bool hard)
{
    ampDecay_ = c_;
    ampMultiplier_ = hard ? 1.0f : accelerate_;
    ampSmoothing_ = hard ? c_ : fast8_;
    legato_ = false;
}

// Adds to the outputs and leaves what is already in them. Fading and silent voices are handled
// first; a sounding voice gets its per-block values here, and then its chunks run through the
// stages.
void BasslineMKII::process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    // The feedback states decay toward zero, where subnormal floats would make the arithmetic much
    // slower.
    plat::ScopedNoDenormals noDenormals;
    if (!takeOutputPair(outputs, frames, offset, flags))
        return;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const bool attacking = attackStep_ != 0.0f;
    if (!attacking && h_ + g_ < 0.01f) {
        // Below 0.01 the rest of the envelope fades at twice the usual rate, so that the voice
        // reaches the silent path soon.
        ampDecay_ = ampSmoothing_ = fast2_;
        legato_ = false;
    }
    if (!attacking && h_ + g_ < 0.001f) {
        // Nothing is heard here, so level and drive go straight to their targets and the next note
        // does not begin with a ramp.
        level_ = volume_ * levelGain_ * ampVelocity_;
        drive_ = driveGain_;
        // A note can die out while its key is still down. Forgetting the keys makes the next note
        // count as a new phrase, which restarts the oscillators.
        held_.clear();
        if (tail_ != 0.0f) {
            // The last output sample fades with a time constant of about 50 ms instead of being
            // cut off, which would click. It is set to zero below 1e-8, and later blocks then skip
            // this loop.
            const float k = 1.0f - 0.2f * (1.0f - c_);
            for (std::int32_t i = 0; i < frames; ++i) {
                tail_ *= k;
                if (std::fabs(tail_) < 1e-8f)
                    tail_ = 0.0f;
                out0[i] += tail_;
                out1[i] += tail_;
            }
            markSounding(flags);
        }
        return;
    }
    const float targetLevel = volume_ * levelGain_ * ampVelocity_;
    // The gap is measured again for each block, so the level approaches its target in ever smaller
    // ramps.
    const float levelStep = std::fabs(targetLevel - level_) < 1e-8f ? 0.0f : (targetLevel - level_) * ramp_;
    const float driveStep = std::fabs(driveGain_ - drive_) < 1e-8f ? 0.0f : (driveGain_ - drive_) * ramp_;
    const float w = w_;
    const float a = reso_;
    // The largest filter coefficient allowed depends on the resonance setting: 0.75 at a = 1.5 and
    // 1.934 at a = 0.02.
    const float fMax = 1.95f - 0.8f * a;
    // Ratio of the start cutoff the current knobs would give to the one the note began with. It
    // lets cutoff and envelope changes reach a running note without restarting its sweep. The test
    // guards the division.
    const float correctionTarget = startCutoff_ != 0.0f ? (1.0f + envAmount_) * baseCutoff_ / startCutoff_ : 1.0f;
    // Position of the step inside the cycle. It lies in the middle at w = 0, at 0.475 for w = 0.5,
    // and nears 0.4 as w approaches 1, where the size of the step shrinks to nothing.
    const float thresholdAfterWrap = w >= 1.0f ? 0.5f : 0.5f - 0.1f * w * w;
    // Smoothers that have arrived (within float resolution) sit at their targets for the
    // block instead of being stepped every frame.
    const bool driveMoving = !settle(preGain_, preTarget_) || !settle(makeUp_, makeUpTarget_);
    const bool boostMoving =
        filterDecay_ != 0.0f && (!settle(freqMultiple_, boostMultiple_) || !settle(eqGain_, eqGainTarget_));
    if (settle(modSmoothed_, modWheel_))
        settle(correction_, correctionTarget); // the correction snaps only under a settled mod wheel
    // Each chunk runs in stages, each a plain loop over the chunk's frames: the smoothers
    // that do not depend on the sound, the oscillator edges, the oscillator sum with the
    // cutoff and amplifier envelopes, the boost, the clipper pairs, the filter with the
    // amplifier, the drive, the output high-pass. Three of them run in one loop, a chunk
    // apart (the sum of chunk j, the filter of chunk j - 1, the output of chunk j - 2), so
    // that their frame-to-frame chains overlap; each chunk alternates between two sets of
    // lines.
    const VoiceBlock block{levelStep, driveStep, driveMoving};
    ChunkLines lines[2];
    float lastE = previousE_, lastU = previousU_;
    const std::int32_t chunks = (frames + kChunk - 1) / kChunk;
    // Zero for chunk numbers outside the block, which lets the first and last rounds run with some
    // stages idle.
    const auto countOf = [frames, chunks](std::int32_t k) {
        return k < 0 || k >= chunks ? 0 : std::min(kChunk, frames - k * kChunk);
    };
    // Two extra rounds empty the pipeline. With three chunks, the last is summed in round 2,
    // filtered in round 3 and put out in round 4.
    for (std::int32_t j = 0; j < chunks + 2; ++j) {
        ChunkLines& front = lines[j & 1];      // chunk j; its z holds the output of chunk j - 2
        ChunkLines& back = lines[(j + 1) & 1]; // chunk j - 1
        const std::int32_t nFront = countOf(j), nBack = countOf(j - 1), nOut = countOf(j - 2);
        bool steady = false;
        if (nFront > 0) {
            // These three stages fill other lines of front but leave z alone, because it still
            // contains the finished output of chunk j - 2 that renderStages() is about to read.
            steady = renderControls(front, nFront, block);
            renderEdges(front, nFront, thresholdAfterWrap);
            oscillatorTerms(front, nFront);
        }
        // With no output due, j - 2 may be negative, so the pointer stays at the start of the
        // buffer instead of being moved before it.
        float* left = nOut > 0 ? out0 + (j - 2) * kChunk : out0;
        float* right = nOut > 0 ? out1 + (j - 2) * kChunk : out1;
        const StageFrame at{fMax, correctionTarget};
        // The joined loops need equal frame counts. A short last chunk falls through to the
        // separate calls, which may run one after another because the three stages share no
        // running state.
        if (nFront == nBack && nBack == nOut)
            renderStages<true, true, true>(front, back, nFront, left, right, at);
        else if (nFront == nBack && nOut == 0)
            renderStages<true, true, false>(front, back, nFront, left, right, at);
        else if (nBack == nOut && nFront == 0)
            renderStages<false, true, true>(front, back, nBack, left, right, at);
        else {
            if (nFront > 0)
                renderStages<true, false, false>(front, back, nFront, left, right, at);
            if (nBack > 0)
                renderStages<false, true, false>(front, back, nBack, left, right, at);
            if (nOut > 0)
                renderStages<false, false, true>(front, back, nOut, left, right, at);
        }
        if (nFront > 0) {
            // Boost and clipper finish chunk j in this round, since its filter stage in the next
            // round reads y. The last frame is saved after the boost, before the lines are reused.
            renderBoost(front.inc, front.e + 1, nFront, boostMoving, steady);
            front.e[0] = lastE;
            clipPairs(front, nFront);
            lastE = front.e[nFront];
        }
        if (nBack > 0) {
            back.u[0] = lastU;
            renderDrive(back, nBack);
            lastU = back.u[nBack];
        }
    }
    previousE_ = lastE;
    previousU_ = lastU;
    markSounding(flags);
}

bool BasslineMKII::renderControls(ChunkLines& c, std::int32_t count, const VoiceBlock& block)
{
    const std::int32_t n = count;
    // pitch
    bool steady = pitch_ == target_ && pitchEnv_ == 0.0f;
    if (steady) {
        // Arrived, and no pitch envelope left: the increment holds for the chunk.
        std::fill(c.inc, c.inc + n, pitch_ * bend_ * (1.0f + pitchEnv_));
    } else {
        float pitch = pitch_, env = pitchEnv_;
        const float target = target_, glide = glide_, bend = bend_, decay = pitchEnvDecay_;
        for (std::int32_t i = 0; i < n; ++i) {
            // Moves before it is used, so the first frame after a new target already glides.
            pitch += (target - pitch) * glide;
            c.inc[i] = pitch * bend * (1.0f + env);
            env *= decay;
        }
        pitch_ = pitch;
        pitchEnv_ = env;
    }
    // drive smoothing
    const float smoothing = smoothing_;
    if (block.driveMoving) {
        float pre = preGain_, makeUp = makeUp_;
        const float preTarget = preTarget_, makeUpTarget = makeUpTarget_;
        for (std::int32_t i = 0; i < n; ++i) {
            pre += (preTarget - pre) * smoothing;
            makeUp += (makeUpTarget - makeUp) * smoothing;
            c.preGain[i] = pre;
            c.makeUp[i] = makeUp;
        }
        preGain_ = pre;
        makeUp_ = makeUp;
    } else {
        std::fill(c.preGain, c.preGain + n, preGain_);
        std::fill(c.makeUp, c.makeUp + n, makeUp_);
    }
    // the attack
    if (attackStep_ != 0.0f) {
        float attack = attackLevel_, attackStep = attackStep_;
        for (std::int32_t i = 0; i < n; ++i) {
            // Tested per frame because the attack can end inside a chunk. It stops at exactly 1
            // from either direction, and the remaining frames keep that level.
            if (attackStep != 0.0f) {
                attack += attackStep;
                if ((attackStep > 0.0f && attack > 1.0f) || (attackStep < 0.0f && attack < 1.0f)) {
                    attackStep = 0.0f;
                    attack = 1.0f;
                }
            }
            c.attack[i] = attack;
        }
        attackLevel_ = attack;
        attackStep_ = attackStep;
    } else {
        std::fill(c.attack, c.attack + n, attackLevel_);
    }
    // the mod wheel
    if (modSmoothed_ != modWheel_) {
        float mod = modSmoothed_;
        const float modWheel = modWheel_;
        for (std::int32_t i = 0; i < n; ++i) {
            mod += (modWheel - mod) * smoothing;
            c.modGain[i] = 1.0f + mod;
        }
        modSmoothed_ = mod;
    } else {
        std::fill(c.modGain, c.modGain + n, 1.0f + modSmoothed_);
    }
    // level and drive ramps
    ramp(c.level, n, level_, block.levelStep);
    ramp(c.drive, n, drive_, block.driveStep);
    return steady;
}

// Moves the phases and writes the oscillators' steps as impulses; the leaky sum in renderStages()
// turns them into the waveform. Each phase falls from 1 to 0, with one step at the threshold and
// one at the wrap.
void BasslineMKII::renderEdges(ChunkLines& c, std::int32_t count, float thresholdAfterWrap)
{
    const float* inc = c.inc;
    const float w = w_, wave = w - 1.0f;
    const float fifthLevel = fifthLevel_, subLevel = subLevel_, sineLevel = sineLevel_;
    const bool sines = sineLevel > 0.0f;
    // The phases: edges go into the two rings' pending impulses, laid out frame by
    // frame, and the sines (when heard) into their own lines.
    float* main = c.main;
    float* fifth = c.fifth;
    float* sineMain = c.sineMain;
    float* sineRest = c.sineRest;
    // The lines still contain an earlier chunk's data. The first kTaps entries are taken from the
    // ring, and the fills below clear the rest before steps are added.
    blep_[0].takePending(main);
    blep_[1].takePending(fifth);
    std::fill(main + BlepBuffer::kTaps, main + count + BlepBuffer::kTaps, 0.0f);
    std::fill(fifth + BlepBuffer::kTaps, fifth + count + BlepBuffer::kTaps, 0.0f);
    // Phases only fall and sine phases only rise, so a chunk whose last frame meets no
    // edge and no wrap has none in any frame: such a chunk (most of them, for low notes)
    // steps its phases without the tests.
    {
        // (Adding a negated step is subtracting it; the four phases step in one lane each.)
        FourLanes lanes = {phase_[0], phase_[1], sine_[0], sine_[1]};
        // Phase change per unit of main pitch. The fifth runs at 3:2. The sines span -1..1, twice
        // the length of a cycle, hence 2 and 3; the sub's sine advances by 1, half the main
        // frequency.
        const FourLanes rates = {-1.0f, -1.5f, 2.0f, 3.0f};
        float s2 = sine_[2];
        if (sines) {
            for (std::int32_t i = 0; i < count; ++i) {
                const float step = inc[i];
                lanes += rates * step;
                s2 += step;
                sineMain[i] = sineShape(lanes[2]) * sineLevel;
                sineRest[i] = (sineShape(lanes[3]) * fifthLevel + sineShape(s2) * subLevel) * sineLevel;
            }
        } else {
            for (std::int32_t i = 0; i < count; ++i) {
                const float step = inc[i];
                lanes += rates * step;
                s2 += step;
            }
        }
        const float p0 = lanes[0], p1 = lanes[1], s0 = lanes[2], s1 = lanes[3];
        const bool edge = (!osc_[0].halfCycle && p0 <= osc_[0].threshold) || p0 < 0.0f ||
                          (!osc_[1].halfCycle && p1 <= osc_[1].threshold) || p1 < 0.0f;
        // The loops above worked on copies. If an edge or wrap turned up, the copies are dropped
        // and the loop below starts again from the members, rewriting the sine lines.
        if (!edge && !(s0 > 1.0f) && !(s1 > 1.0f) && !(s2 > 1.0f)) {
            phase_[0] = p0;
            phase_[1] = p1;
            sine_[0] = s0;
            sine_[1] = s1;
            sine_[2] = s2;
            blep_[0].keepPending(main + count);
            blep_[1].keepPending(fifth + count);
            return;
        }
    }
    {
        float p0 = phase_[0], p1 = phase_[1], t0 = osc_[0].threshold, t1 = osc_[1].threshold;
        bool half0 = osc_[0].halfCycle, half1 = osc_[1].halfCycle;
        float sub = sub_;
        float sMain = sine_[0], sFifth = sine_[1], sSub = sine_[2];
        for (std::int32_t i = 0; i < count; ++i) {
            const float step = inc[i];
            const float fifthStep = 1.5f * step;
            p0 -= step;
            p1 -= fifthStep;
            sMain = wrapSine(sMain + 2.0f * step);
            sFifth = wrapSine(sFifth + 3.0f * step);
            sSub = wrapSine(sSub + step);
            // edges: the main oscillator with its sub, the fifth without (one test for the
            // frames without any)
            const bool edge0 = !half0 & (p0 <= t0), edge1 = !half1 & (p1 <= t1);
            if (edge0 | (p0 < 0.0f) | edge1 | (p1 < 0.0f)) {
                if (edge0) {
                    // The first factor tells how long ago, in frames, the crossing took place:
                    // with t0 = 0.5, p0 = 0.497 and a step of 0.01 it is 0.3. Placing the step
                    // between frames is what keeps the pitch and the edges precise.
                    BlepBuffer::addStepAt(main + i, (t0 - p0) / step, wave);
                    half0 = true;
                } else if (p0 < 0.0f) {
                    BlepBuffer::addStepAt(main + i, -p0 / step, sub + 1.0f);
                    // The sub adds its value to one wrap and takes it away at the next, a square
                    // wave one octave down. A new sub level is picked up only when sub is not
                    // positive, so each step down equals the step up before it.
                    sub = sub > 0.0f ? -sub : subLevel;
                    p0 += 1.0f;
                    // At w = 1 the step inside the cycle has size zero, so the flag is not armed
                    // again and the test for it is spared.
                    if (w != 1.0f)
                        half0 = false;
                    // A changed wave moves the threshold at the wrap only, so the edge cannot
                    // shift in the middle of a cycle.
                    t0 = thresholdAfterWrap;
                }
                if (edge1) {
                    BlepBuffer::addStepAt(fifth + i, (t1 - p1) / fifthStep, wave);
                    half1 = true;
                } else if (p1 < 0.0f) {
                    BlepBuffer::addStepAt(fifth + i, -p1 / fifthStep, 1.0f);
                    p1 += 1.0f;
                    if (w != 1.0f)
                        half1 = false;
                    t1 = thresholdAfterWrap;
                }
            }
            if (sines) {
                sineMain[i] = sineShape(sMain) * sineLevel;
                sineRest[i] = (sineShape(sFifth) * fifthLevel + sineShape(sSub) * subLevel) * sineLevel;
            }
        }
        phase_[0] = p0;
        phase_[1] = p1;
        osc_[0].threshold = t0;
        osc_[1].threshold = t1;
        osc_[0].halfCycle = half0;
        osc_[1].halfCycle = half1;
        sub_ = sub;
        sine_[0] = sMain;
        sine_[1] = sFifth;
        sine_[2] = sSub;
    }
    blep_[0].keepPending(main + count);
    blep_[1].keepPending(fifth + count);
}

void BasslineMKII::oscillatorTerms(ChunkLines& c, std::int32_t count) const
{
    // The two oscillators' terms of the leaky sum. (A silent fifth would add a zero,
    // which leaves the main oscillator's term as it is: that term is never a negative
    // zero.)
    const float w = w_, fifthWave = 1.5f * w, fifthLevel = fifthLevel_;
    // Each frame loses w * inc, 1.5 times that for the faster fifth. Over a cycle that removes w,
    // and the steps of 1 and w - 1 add the same amount back, so the sum does not drift.
    if (fifthLevel != 0.0f) {
        for (std::int32_t i = 0; i < count; ++i)
            c.osc[i] = (c.fifth[i] - fifthWave * c.inc[i]) * fifthLevel + (c.main[i] - w * c.inc[i]);
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            c.osc[i] = c.main[i] - w * c.inc[i];
    }
}

void BasslineMKII::mixSines(ChunkLines& c, std::int32_t count) const
{
    // The sines, when heard, beside the leaky sum.
    const float mainLevel = mainLevel_;
    float* e = c.e + 1;
    if (!(sineLevel_ > 0.0f))
        return;
    // The main level scales e and not v_, so the running sum keeps its full size and returning
    // from the sine needs no build-up.
    if (fifthLevel_ + subLevel_ > 0.0f) {
        for (std::int32_t i = 0; i < count; ++i)
            e[i] = c.sineMain[i] + e[i] * mainLevel + c.sineRest[i];
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            e[i] = c.sineMain[i] + e[i] * mainLevel;
    }
}

// The flags pick at compile time which stages run, so a joined loop has no per-frame branches for
// them. The sum writes to front, the filter reads back, and the output reads front.z. Running
// state is copied to locals and written back only for the stages that ran.
template <bool kSum, bool kFilter, bool kOutput>
void BasslineMKII::renderStages(ChunkLines& front, ChunkLines& back, std::int32_t count, float* __restrict left,
                                float* __restrict right, const StageFrame& at)
{
    // the oscillator sum with its leak, and the cutoff and amplifier envelopes (A
    // settled correction sits on its target, where a step leaves it unchanged.)
    const float hp = hp_, noteCutoff = noteCutoff_, filterDecay = filterDecay_, multiplier = ampMultiplier_;
    const float smoothing = smoothing_, correctionTarget = at.correctionTarget, fMax = at.fMax;
    float v = v_, cutoff = cutoff_, correction = correction_, h = h_, decay = ampDecay_;
    const auto sum = [&](std::int32_t i) {
        // Adds this frame's term and lets the share hp of the old sum leak away, which removes any
        // constant offset over time.
        v = front.osc[i] - v * hp + v;
        front.e[i + 1] = v;
        correction += (correctionTarget - correction) * smoothing;
        cutoff += (noteCutoff - cutoff) * filterDecay;
        // Envelope, knob correction and mod wheel multiply, so the limit has to come last.
        const float f = std::min(cutoff * correction * front.modGain[i], fMax);
        front.cutoff[i] = f;
        front.third[i] = BassFilter::thirdStage(f);
        // Read before the decay is applied, so a note's first frame gets the full envelope. The
        // decay factor changes below too, though its multiplier is 1 except in a soft release.
        front.amp[i] = h * front.attack[i];
        h *= decay;
        decay *= multiplier;
    };
    // the filter and the amplifier; a legato retrigger rises faster while the envelope
    // lies above the smoothed one
    const float a = reso_, fast25 = fast25_, ampSmoothing = ampSmoothing_;
    const bool legato = legato_;
    float previousY = previousY_, g = g_;
    BassFilter filter = filter_;
    const auto voice = [&](std::int32_t i) {
        filter.step(back.y[i] + previousY, a, back.cutoff[i], back.third[i]);
        previousY = back.y[i];
        const float ha = back.amp[i];
        // The factor is the share of the gap that remains. At 44100 Hz a legato retrigger keeps
        // about 0.943 per frame while rising, against 0.998 normally, so its new attack is not
        // blurred by the smoother.
        const float sm = legato && ha > g ? fast25 : ampSmoothing;
        g = ha + (g - ha) * sm;
        back.u[i + 1] = g * filter.s3;
    };
    // the output high-pass
    float q = q_, m = tail_;
    const auto output = [&](std::int32_t i) {
        // q follows the slow part of the signal and m is what remains. The last m goes to tail_,
        // from which process() fades once the voice is silent.
        m = front.z[i] - q;
        q += m * hp;
        left[i] += m;
        right[i] += m;
    };
    for (std::int32_t i = 0; i < count; ++i) {
        if (kSum)
            sum(i);
        if (kFilter)
            voice(i);
        if (kOutput)
            output(i);
    }
    if (kSum) {
        // Has to follow the loop, because it rescales the sums the loop has written to e.
        mixSines(front, count);
        v_ = v;
        cutoff_ = cutoff;
        correction_ = correction;
        h_ = h;
        ampDecay_ = decay;
    }
    if (kFilter) {
        previousY_ = previousY;
        g_ = g;
        filter_ = filter;
    }
    if (kOutput) {
        q_ = q;
        tail_ = m;
    }
}

// Filters e in place with the peaking biquad while its frequency and gain move toward their
// targets. Coefficients, blend steps and countdown carry over between calls, so a blend may cross
// a chunk border.
void BasslineMKII::renderBoost(const float* inc, float* e, std::int32_t count, bool moving, bool steady)
{
    // At 0 dB with nothing moving the peak passes the signal unchanged and needs no design.
    if (!moving && steady && !eqJump_ && eqCountdown_ == 0 && designedGain_ == 0.0f && eqGain_ == designedGain_ &&
        freqMultiple_ * inc[0] == designedStep_)
        return;
    float multiple = freqMultiple_, gain = eqGain_;
    const float multipleTarget = boostMultiple_, gainTarget = eqGainTarget_, decay = filterDecay_;
    float c[5], cStep[5];
    std::copy(eq_, eq_ + 5, c);
    std::copy(eqStep_, eqStep_ + 5, cStep);
    float z0 = eqState_[0], z1 = eqState_[1];
    int countdown = eqCountdown_;
    float designedGain = designedGain_, designedStep = designedStep_;
    bool jump = eqJump_;
    for (std::int32_t i = 0; i < count; ++i) {
        if (moving) {
            multiple += (multipleTarget - multiple) * decay;
            gain += (gainTarget - gain) * decay;
        }
        // A running blend is finished first; changes in pitch or gain in the meantime are picked
        // up by the design that follows it.
        if (countdown > 0) {
            for (int k = 0; k < 5; ++k)
                c[k] += cStep[k];
            --countdown;
        } else if (jump || gain != designedGain || multiple * inc[i] != designedStep) {
            // A new design only when what it depends on moved since the last one.
            designedGain = gain;
            designedStep = multiple * inc[i];
            float next[5];
            // The multiple times the increment times the sample rate is the peak in Hz: a multiple
            // of 4 on a 110 Hz note gives 440 Hz.
            designPeak(next, std::min(designedStep * sr_, eqCeiling_), gain, isr_);
            if (jump) {
                std::copy(next, next + 5, c);
                jump = false;
            } else {
                // Each coefficient covers an eighth of its way per frame. The first eighth is
                // applied right here, so the countdown starts at seven.
                for (int k = 0; k < 5; ++k)
                    cStep[k] = (next[k] - c[k]) / static_cast<float>(kEqInterpolation);
                for (int k = 0; k < 5; ++k)
                    c[k] += cStep[k];
                countdown = kEqInterpolation - 1;
            }
        }
        if (countdown > 0 || designedGain != 0.0f) { // at 0 dB the peak passes the signal unchanged
            const float x = e[i];
            // Transposed direct form II: two state values are enough, and they suit coefficients
            // that change while the filter runs.
            const float out = c[0] * x + z0;
            z0 = c[1] * x - c[3] * out + z1;
            z1 = c[2] * x - c[4] * out;
            e[i] = out;
        }
    }
    freqMultiple_ = multiple;
    eqGain_ = gain;
    std::copy(c, c + 5, eq_);
    std::copy(cStep, cStep + 5, eqStep_);
    eqState_[0] = z0;
    eqState_[1] = z1;
    eqCountdown_ = countdown;
    designedGain_ = designedGain;
    designedStep_ = designedStep;
    eqJump_ = jump;
}

void BasslineMKII::clipPairs(ChunkLines& c, std::int32_t count) const
{
    // A chunk that stays inside the clipper's linear part (the mean of two frames never
    // lies further out than the two) passes it unchanged.
    const float* e = c.e + 1; // e[-1] the frame before
    std::int32_t outside = 0; // (NaN counts as outside)
    // Starts at -1 because the first output averages the frame before the chunk with frame 0.
    for (std::int32_t i = -1; i < count; ++i)
        outside += !(std::fabs(e[i]) <= kClipSecondLinear);
    if (outside == 0) {
        // The clipper is applied at two points per frame, the midpoint between neighbours and the
        // frame itself, and the results are averaged to soften aliasing. Here it drops out,
        // leaving a quarter of the old frame and three quarters of the new: 0.2 then 0.4 gives
        // 0.35.
        for (std::int32_t i = 0; i < count; ++i)
            c.y[i] = 0.5f * (0.5f * (e[i] + e[i - 1]) + e[i]);
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            c.y[i] = 0.5f * (clipSecond(0.5f * (e[i] + e[i - 1])) + clipSecond(e[i]));
    }
}

void BasslineMKII::renderDrive(ChunkLines& c, std::int32_t count) const
{
    const float* u = c.u + 1; // u[-1] the frame before
    std::int32_t outside = 0; // the overdrive's second term beyond the clipper's linear part
    for (std::int32_t i = 0; i < count; ++i)
        outside += !(std::fabs(c.preGain[i] * u[i]) <= kClipFirstLinear);
    if (!clipCharacter_ && outside == 0) {
        // The difference of the two absolute values is a hard limiter: 2x within the limit and
        // twice the limit beyond it. With clip = 4, x = 3 gives 7 - 1 = 6, and x = 10 gives 14 - 6
        // = 8. This branch is the overdrive with clipFirst() left out, as every frame lies in its
        // linear part.
        const float clip = clip_;
        for (std::int32_t i = 0; i < count; ++i) {
            const float av = 0.5f * (u[i] + u[i - 1]);
            const float d = c.drive[i];
            c.z[i] = c.level[i] * (0.8040001f * (std::fabs(clip + d * av) - std::fabs(d * av - clip) + av) +
                                   1.2f * (c.preGain[i] * u[i])) +
                     1e-8f;
        }
    } else if (clipCharacter_) {
        // The clip type sends both half-frame points through the clipper at the pre-gain and then
        // applies the make-up gain. At low drive the two gains multiply to 2.5, so quiet signals
        // keep their level as the knob moves.
        for (std::int32_t i = 0; i < count; ++i)
            c.z[i] = c.level[i] * (c.makeUp[i] * 0.5f * (clipFirst(c.preGain[i] * 0.5f * (u[i] + u[i - 1])) +
                                                       clipFirst(c.preGain[i] * u[i]))) +
                     1e-8f;
    } else {
        // Loud overdrive: the same sum as in the first branch, with the second term clipped.
        const float clip = clip_;
        for (std::int32_t i = 0; i < count; ++i) {
            const float av = 0.5f * (u[i] + u[i - 1]);
            const float d = c.drive[i];
            c.z[i] = c.level[i] * (0.8040001f * (std::fabs(clip + d * av) - std::fabs(d * av - clip) + av) +
                                   1.2f * clipFirst(c.preGain[i] * u[i])) +
                     1e-8f;
        }
    }
}

// The size counts the terminator, so anything below 2 means empty text. strnlen() stops at the
// given size, so text without a terminator is not read past its end, and longer names are cut to
// fit. Observers are told after the new name is in place.
void BasslineMKII::storeName(const char* text, std::int32_t size)
{
    if (!text || size < 2) {
        name_[0] = '\0';
    } else {
        const std::size_t n = std::min<std::size_t>(strnlen(text, static_cast<std::size_t>(size)), kNameCapacity - 1);
        std::memcpy(name_, text, n);
        name_[n] = '\0';
    }
    notifyObservers(5, kNameCode, 0.0f);
}

void BasslineMKII::storePath(const char* text, std::int32_t size)
{
    if (!text || size < 2) {
        path_[0] = '\0';
        // Clears the name along with the path, so no name remains from the previous path.
        storeName(nullptr, 0);
    } else {
        const std::size_t n = std::min<std::size_t>(strnlen(text, static_cast<std::size_t>(size)), kPathCapacity - 1);
        std::memcpy(path_, text, n);
        path_[n] = '\0';
        std::size_t from = 0;
        // Searches backwards for the last separator of either style. For "banks/Deep" it is found
        // at 5, so from is 6 and the name is passed with size 10 - 6 + 1 = 5, terminator included.
        // A path ending in a separator leaves size 1, which empties the name.
        for (std::size_t i = n; i-- > 1;)
            if (path_[i] == '/' || path_[i] == '\\') {
                from = i + 1;
                break;
            }
        storeName(path_ + from, static_cast<std::int32_t>(n - from + 1));
    }
    notifyObservers(5, kPathCode, 0.0f);
}

bool BasslineMKII::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const char* text = static_cast<const char*>(data);
    switch (code) {
    case kPathCode: storePath(text, size); return true;
    case kNameCode: storeName(text, size); return true;
    case 'chna':
    case 'chnk': {
        std::int32_t magic = 0;
        // A block of another size or with another leading number leaves path and name untouched,
        // though the code still counts as handled.
        if (data && size == kBlockSize) {
            std::memcpy(&magic, data, sizeof magic);
            if (magic == kBlockMagic) {
                // Room for the block without its four leading bytes, plus a terminator, since the
                // stored path need not end in one.
                char path[kBlockSize - 3];
                std::memcpy(path, text + 4, kBlockSize - 4);
                path[kBlockSize - 4] = '\0';
                // The added 1 stands for the terminator. An empty path therefore arrives as size
                // 1, and storePath() clears both texts.
                storePath(path, static_cast<std::int32_t>(strnlen(path, kBlockSize - 4) + 1));
            }
        }
        return true;
    }
    default: return false;
    }
}

const void* BasslineMKII::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) { return dataAnswer(size, p, n); };
    switch (code) {
    case kNameCode:
        // Sizes include the terminator, matching what setData() expects, so an answer can be
        // passed straight back. Empty text is answered with null and 0.
        return name_[0] ? answer(name_, static_cast<std::int32_t>(std::strlen(name_) + 1)) : answer(nullptr, 0);
    case kPathCode:
        return path_[0] ? answer(path_, static_cast<std::int32_t>(std::strlen(path_) + 1)) : answer(nullptr, 0);
    case 'chna':
    case 'chnk': {
        // The answer points into this member, so the next request for a block overwrites it.
        // Zeroing first fills the space after the path.
        std::memset(block_, 0, sizeof block_);
        const std::int32_t magic = kBlockMagic;
        std::memcpy(block_, &magic, sizeof magic);
        // Four bytes go to the leading number and one is kept back, so the block ends in a zero
        // even when a long path is cut.
        const std::size_t n = std::min<std::size_t>(std::strlen(path_), kBlockSize - 5);
        std::memcpy(block_ + 4, path_, n);
        return answer(block_, kBlockSize);
    }
    default: return answer(nullptr, 0);
    }
}

} // namespace N4
} // namespace Zel
