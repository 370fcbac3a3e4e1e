/*
 * Renders the synthesizer's voices. start loads a voice from the module's derived values,
 * controlTick recomputes pitches, levels and filter coefficients about once a millisecond, and the
 * sample loops follow the resulting ramps in between. Sounding voices are rendered in groups: each
 * writes its oscillators into its own lane of a shared Pass, the filter code works on four voices
 * per vector, and emit adds the panned result to the outputs. A released voice goes on until
 * endBlock finds it silent, a killed one just fades its last output. start must come before
 * rendering, as it sets the module and the envelopes' coefficient pointers.
 */
#include "engine/modules/instruments/AnaloguePolyVoice.h"

#include <algorithm>
#include <cmath>

#include "engine/core/FourLanes.h"
#include "engine/core/RelaxedAccess.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kLn2Over12 = 0.057762265f;
constexpr float kMaxFrequency = 0.15f;
constexpr float kMinFrequency = 1e-7f;

inline float limitFrequency(float f)
{
    // Negated so that a NaN becomes the upper limit. The lower limit matters as well: the
    // oscillators divide by the frequency.
    if (!(f < kMaxFrequency))
        return kMaxFrequency;
    return f > kMinFrequency ? f : kMinFrequency;
}

inline float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Envelope 3's destinations: which record entry it writes and how.
void routeEnvelope3(int dest, float e, float* record)
{
    // Cleared first, so a destination outside 1..10 modulates nothing.
    for (int i = 0; i < 10; ++i)
        record[i] = 0.0f;
    switch (dest) {
    case 1: record[0] = 4.0f * e; break;
    case 2: record[1] = 4.0f * e; break;
    case 3: record[2] = e; break;
    case 4: record[3] = e; break;
    case 5: record[4] = 2.0f * e; break;
    case 6: record[5] = 2.0f * e; break;
    case 7: record[6] = 2.0f * e; break;
    // The mixer squares 1 + e for negative values, so anything below -1 would make the level rise
    // again.
    case 8: record[7] = std::max(e, -1.0f); break;
    case 9: record[8] = std::max(e, -1.0f); break;
    case 10: record[9] = std::max(e, -1.0f); break;
    default: break;
    }
}

// Offsets in natural-logarithm pitch, multiplied by the detune amount: 0.00504 at an amount of 1
// is about 8.7 cents sharp.
const float kQuad1Offsets[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
const float kQuad2Offsets[4] = {0.00604f, 0.0069f, -0.00127f, -0.01188f};
const float kSyncBeats[20] = {8.0f,  6.0f,   5.0f,       4.0f,       3.5f,   3.0f,        2.5f,
                              2.0f,  1.5f,   1.3333334f, 1.0f,       0.75f,  0.6666667f,  0.5f,
                              0.375f, 0.33333334f, 0.25f, 0.1875f, 0.16666667f, 0.125f};

} // namespace

// Semitones above 27.5 Hz, the reference setDoubler uses. With doubling on, its tuning offset is
// taken back out.
float AnaloguePolyVoice::noteFrequencyKey(const N4Event& event) const
{
    const AnaloguePolyValues& v = module->v;
    return (static_cast<float>(event.transpose + note - 9) + event.pitchOffset - (v.doubling ? v.doublingTune : 0.0f));
}

// Sets the lag at which the delayed copy jumps forward. It is four periods of the note, doubled or
// halved into a range that is 500 to 4000 samples at 44100 Hz. Key 60 without transpose or offsets
// gives 130.8 Hz and a lag of about 1348 samples, so the jump of half of that spans two whole
// periods and the two crossfaded reads stay in phase.
void AnaloguePolyVoice::setDoubler(const N4Event& event)
{
    const float fs = module->sampleRate;
    readRatio = module->v.readRatio;
    const float f = 27.5f * std::exp2(noteFrequencyKey(event) / 12.0f);
    float d = f > 0.0f ? 4.0f * fs / f : fs * 0.05f;
    for (int i = 0; i < 64 && d < fs * 0.011337869f; ++i)
        d *= 2.0f;
    // The count of 64 ends the loop even for an infinite distance, which halving would not shrink.
    for (int i = 0; i < 64 && d > fs * 0.09070295f; ++i)
        d *= 0.5f;
    // Above about 110 kHz the longest distance would not fit the ring.
    maxDistance = std::min(d, static_cast<float>(kDoublerLength - 2));
    jump = maxDistance * 0.5f;
}

// portamento is the note to glide from, on the same shifted scale as note. A negative value starts
// the voice at its target pitch.
void AnaloguePolyVoice::start(const N4Event& event, AnaloguePoly& m, int portamento)
{
    module = &m;
    const AnaloguePolyValues& v = m.v;
    note = static_cast<int>(event.data1) + AnaloguePoly::kKeyOffset;
    pitchMultiplier = 1.0f;
    // 44 samples at 44100 Hz. At least 1, because the length is divided by and renderGroup
    // advances by it.
    tickLength = std::max(1, static_cast<int>(std::floor(m.sampleRate * 0.001f)));
    tickInverse = 1.0f / static_cast<float>(tickLength);
    rampRate = 0.2f * tickInverse;
    // Zero makes renderGroup run controlTick before the first sample. That tick sets the
    // frequencies, shapes and start phases that are still open here.
    tickCountdown = 0;
    osc1Countdown = osc2Countdown = 0;
    firstTick = true;
    const int velocity = event.data2;
    // An explicit gain wins over velocity; without one, velocity 100 gives 0.787.
    gain = event.gain > 0.0f ? event.gain : static_cast<float>(velocity) / 127.0f;
    panBase = 0.5f;
    cutoffOffset = 0.0f; // 3 * depth - 3 with the neutral depth 1
    levelFactor = 1.0f;  // decay factor 1
    levelMultiplier = 1.0f;

    fine1 = v.fine1;
    fine2 = v.fine2;
    cutoff = v.cutoff;
    envAmount = v.envAmount;
    keytrack = v.keytrack;
    slopePosition = v.slope;
    driveGain = v.driveGain;
    driveBias = v.driveBias;
    saturation = v.saturation;
    outputSaturation = v.outputSaturation;
    width = v.width;
    modDepth = v.modDepth;
    damping = v.damping;
    inputGain = (v.resonanceBase - v.damping) * 0.5f;

    // Held for the whole note. Switching over while it sounds would bring in oscillators that were
    // not given their start phases on the first tick.
    quad1 = v.quad1;
    quad2 = v.quad2;
    osc1.reset();
    quadOsc1.reset();
    osc2.reset();
    quadOsc2.reset();
    modHistory = 0.0f;
    // One draw seeds the voice's own generator. The factor 65537 puts the drawn value into both
    // the low and the high 16 bits.
    noiseState = static_cast<std::uint32_t>(plat::rand()) * 65537u + 1u;

    for (int k = 0; k < 2; ++k) {
        AnaloguePolyLfo& l = lfo[k];
        const float f = v.fade[k];
        // Above the middle the LFO fades in: 0.6 gives a step of 0.00025, so 4000 ticks. Around
        // the middle it runs at full depth from the start. Below, it fades out: 0.25 takes 2500
        // ticks for LFO 1 and 5000 for LFO 2.
        if (f > 0.505f) {
            l.fade = 0.0f;
            l.fadeTarget = 1.0f;
            l.fadeStep = std::min(2.5e-5f / (f - 0.5f), 1.0f);
            l.fading = true;
        } else if (f >= 0.495f) {
            l.fade = 1.0f;
            l.fading = false;
        } else {
            l.fade = 1.0f;
            l.fadeTarget = 0.0f;
            // The floor avoids a division by zero at knob 0, where the step is then limited to -1
            // and the LFO is gone after one tick.
            const float ff = std::max(f * f, 1e-12f);
            l.fadeStep = std::max(-0.001f / ((k == 0 ? 40.0f : 80.0f) * ff), -1.0f);
            l.fading = true;
        }
        l.depth = k == 0 ? v.lfo1Depth : v.lfo2Depth;
        l.drift = v.drift[k];
        l.syncOrDrift = v.syncOrDrift[k];
        // A synced LFO takes its phase from the song position, so notes started at different times
        // agree: a quarter of the way through the cycle gives -0.5. The second test keeps drift
        // LFOs out of this branch.
        if (l.syncOrDrift && !l.drift) {
            const double length = v.syncLength[k];
            l.phase = static_cast<float>(2.0 * std::fmod(std::fabs(m.position()), length) / length - 1.0);
        } else {
            l.phase = m.masterPhase[k] - 1.0f;
        }
        // Copied from the module's own drift state, so a new voice joins the sequence at the place
        // the module has reached.
        l.driftCountdown = m.masterDriftCountdown[k];
        l.driftCounter = m.masterDriftCounter[k];
        l.driftPrevious = m.masterDriftPrevious[k];
        l.driftNext = m.masterDriftNext[k];
        l.out = 0.0f;
    }

    const float doublingOffset = v.doubling ? v.doublingTune : 0.0f;
    // Pitches are natural logarithms relative to note 60, so modulations can simply be added
    // before one exp: an octave is 12 * 0.057762265 = 0.693147.
    targetPitch = (static_cast<float>(event.transpose + note - 60) + event.pitchOffset + doublingOffset) * kLn2Over12;
    currentPitch = targetPitch;
    if (portamento >= 0)
        currentPitch = (static_cast<float>(portamento + event.transpose - 60) + event.pitchOffset + doublingOffset) *
                       kLn2Over12;
    bend = m.pitchBend;

    // The attack heads for 1.5 but is cut off at 1, which it reaches after about 1.1 time
    // constants instead of creeping towards it. The coefficients are held as pointers, so a
    // changed time acts on notes that already sound.
    env1 = AnaloguePolyEnvelope{1e-6f, 1.0f, 1.5f, &v.env1Attack};
    env2 = AnaloguePolyEnvelope{1e-6f, 1.0f, 1.5f, &v.env2Attack};
    // A square that keeps its sign: -0.5 becomes -0.25.
    env3Start = v.env3Start >= 0.0f ? v.env3Start * v.env3Start : -v.env3Start * v.env3Start;
    env3 = env3Start;
    // A start time of 0 skips stage 0, which divides by that time.
    env3Stage = v.env3StartTime == 0.0f ? 1 : 0;
    env3T = 0.0f;
    env3Start2 = 0.0f;
    env3Dest = v.env3Dest;
    for (float& r : record)
        r = 0.0f;
    for (float& b : bus)
        b = 0.0f;

    const float vel = static_cast<float>(velocity);
    // x * (1 + x) with x = 0.0048664 * velocity: 127 gives 0.618 * 1.618 = 1, and 64 gives 0.311 *
    // 1.311 = 0.408.
    velocityCurve = (0.0048664f * vel + 1.0f) * 0.0048664f * vel;
    velocityCutoff = 5.0f * vel / 127.0f - 5.0f;
    // veloAmp blends between a level independent of velocity and the full curve: at 0.5, velocity
    // 64 gives a factor of 0.704.
    level0 = v.ampLevel * (v.veloAmp * velocityCurve + (1.0f - v.veloAmp));
    // Starting from zero lets the first tick ramp the level up over its length, which avoids a
    // click.
    amplitude = ampRamp = 0.0f;
    pan = panBase;
    lastLeft = lastRight = 0.0f;
    fadeFactor = m.fadeFactor;

    for (float& s : stage)
        s = 0.0f;
    bp = lp = 0.0f;
    svfCRamp = svfGRamp = 0.0f;
    driveState = outputState = dcState = 0.0f;
    satEnvelope = satPrevious = 0.0f;
    mixerStage = TubeStage{1.0f, -0.0f, 0.5f};
    filterStage = TubeStage{1.0f, -0.0f, 0.4f};
    // Starts where silence holds it: filterRun feeds the stage 5 * 0 - 0.1, which with polarity -1
    // is 0.1, so the first sample does not count as a change of sign.
    outputStage = TubeStage{-1.0f, 0.1f, 0.4f};
    for (int i = 0; i < 3; ++i)
        mixLevel[i] = mixRamp[i] = 0.0f;

    // The longest lag: the crossfade distance (at most 0.0907 fs) and what a crossfade
    // of fs / 4 samples at the slowest read ratio (0.9885) adds, under 0.094 fs.
    doublerSlots = m.sampleRate <= m.halfRingRate ? kDoublerLength / 2 : kDoublerLength;
    // One more than the slots, because doubler[0] holds a copy of the last slot for the
    // interpolation in emit.
    std::fill(doubler, doubler + doublerSlots + 1, 0.0f);
    writeIndex = 0;
    readPosition = readPosition2 = 0.0f;
    crossfade = 0.0f;
    crossfading = false;
    crossfadeRate = 4.0f * m.sampleRateInverse;
    setDoubler(event);
}

// Moves a sounding voice to another note. Oscillators, envelopes, filter and ring keep their state
// so the sound carries on, and currentPitch is left alone for controlTick to glide to the new
// target.
void AnaloguePolyVoice::retune(const N4Event& event)
{
    const AnaloguePolyValues& v = module->v;
    note = static_cast<int>(event.data1) + AnaloguePoly::kKeyOffset;
    pitchMultiplier = 1.0f;
    tickCountdown = 0;
    const float doublingOffset = v.doubling ? v.doublingTune : 0.0f;
    targetPitch = (static_cast<float>(event.transpose + note - 60) + event.pitchOffset + doublingOffset) * kLn2Over12;
    bend = module->pitchBend;
    const float vel = static_cast<float>(event.data2);
    velocityCurve = (0.0048664f * vel + 1.0f) * 0.0048664f * vel;
    velocityCutoff = 5.0f * vel / 127.0f - 2.5f;
    setDoubler(event);
    // States of 2 and above let controlTick glide. The number also enters the priority computed in
    // endBlock.
    state = 4;
    level0 = v.ampLevel * (v.veloAmp * velocityCurve + (1.0f - v.veloAmp));
}

// Sends envelopes 1 and 2 to zero at their release rates and starts the last slope of envelope 3
// from its present value. State 1 also stops the glide, so the pitch stays where the release found
// it.
void AnaloguePolyVoice::release()
{
    const AnaloguePolyValues& v = module->v;
    state = 1;
    env1.target = 0.0f;
    env1.coefficient = &v.env1Release;
    env2.target = 0.0f;
    env2.coefficient = &v.env2Release;
    env3Stage = 2;
    env3T = 0.0f;
    env3Start2 = env3;
}

// State 0 makes render fade the last output instead of running the voice. Without a module the
// factor is 0.99 per sample.
void AnaloguePolyVoice::kill()
{
    state = 0;
    fadeFactor = module ? module->fadeFactor : 0.99f;
}

// Turns the module's values into what the sample loops use for the next tickLength samples. The
// order counts: envelope 3 is routed before the LFOs because it can shift their rates, and
// envelopes and LFOs come before pitch, shape, mixer, filter and level, which read them through
// record and bus.
void AnaloguePolyVoice::controlTick()
{
    AnaloguePoly& m = *module;
    const AnaloguePolyValues& v = m.v;
    // The smoothing factor of most knob values. With 44 samples per tick, each tick closes 1/44 of
    // the gap, nearly two thirds of it after 44 ticks.
    const float D = tickInverse;

    // 1. LFO depth fades
    for (auto& l : lfo) {
        if (!l.fading)
            continue;
        // The last step lands exactly on the target instead of passing it.
        if (std::fabs(l.fadeTarget - l.fade) <= std::fabs(l.fadeStep)) {
            l.fade = l.fadeTarget;
            l.fading = false;
        } else {
            l.fade += l.fadeStep;
        }
    }
    // 2. envelopes 1 and 2
    for (int k = 0; k < 2; ++k) {
        AnaloguePolyEnvelope& e = k == 0 ? env1 : env2;
        const float sustain = k == 0 ? v.env1Sustain : v.env2Sustain;
        // The limit doubles as the stage mark: 1 during the attack, 999.9 once the peak has been
        // reached. release sets the target to 0, which keeps this line from pulling a released
        // envelope back to its sustain.
        if (e.limit > 1.0f && e.target > 0.0f)
            e.target = sustain; // decaying: follows the current sustain
        e.value += (e.target - e.value) * *e.coefficient;
        if (e.value > e.limit) {
            // The attack passes its limit by part of a step, so the peak is set to exactly 1
            // before the decay takes over.
            e.value = e.limit;
            e.coefficient = k == 0 ? &v.env1Decay : &v.env2Decay;
            e.limit = 999.9f;
            e.target = sustain;
        }
    }
    // 3. level multiplier
    levelMultiplier *= levelFactor;
    // 4. envelope 3
    if (env3Stage == 0 && v.env3StartTime == 0.0f)
        env3Stage = 1;
    if (env3Stage == 0) {
        env3T += 1.0f / v.env3StartTime;
        // Two pieces that meet at env3T = 0.5, where both give a sixth of the start level: 1 / (10
        // * 0.5 + 1) and 1/3 - 0.5/3. The second piece reaches 0 at env3T = 1.
        env3 = env3T < 0.5f ? env3Start / (10.0f * env3T + 1.0f) : (1.0f / 3.0f - env3T / 3.0f) * env3Start;
        if (env3T >= 1.0f) {
            env3Stage = 1;
            env3T = 0.0f;
        }
    } else if (env3Stage == 1) {
        if (v.env3Slope1 >= 30000.0f) {
            env3 = 0.0f;
        } else {
            // An exponential that leaves from 0: after env3Slope1 ticks it stands at 0.075 * 1.718
            // = 0.129. Time stops advancing at about 20, which keeps exp finite however long the
            // note is held.
            env3 = 0.075f * (std::exp(env3T) - 1.0f);
            if (v.env3Slope1Falling)
                env3 = -env3;
            if (std::fabs(env3T) < 20.0f)
                env3T += 1.0f / v.env3Slope1;
        }
    } else if (v.env3Slope2 < 10000.0f) {
        // The same curve, added to or taken from the level that release stored. With a slope of
        // 10000 or more this branch is skipped and the envelope holds that level.
        const float d = 0.075f * (std::exp(env3T) - 1.0f);
        env3 = v.env3Slope2Falling ? env3Start2 - d : env3Start2 + d;
        if (std::fabs(env3T) < 20.0f)
            env3T += 1.0f / v.env3Slope2;
    }
    routeEnvelope3(env3Dest, env3, record);
    // 5. LFOs
    for (int k = 0; k < 2; ++k) {
        AnaloguePolyLfo& l = lfo[k];
        const float r = clampf(v.rate[k] + record[2 + k], 0.0f, 1.0f);
        if (l.drift) {
            const float w = 1.0f - r;
            // Ticks from one drift value to the next: at 44100 Hz driftScale is 500, so rate 0
            // takes 520 ticks, 0.5 takes 82 and 1 takes 20.
            const std::int32_t n = static_cast<std::int32_t>(std::floor(w * w * w * m.driftScale + 20.0f));
            if (l.driftCountdown <= 0) {
                l.driftCountdown = n;
                l.driftPrevious = l.driftNext;
                // The counter alone decides the value, so voices that copied the same counter move
                // through the same sequence.
                l.driftNext = (AnaloguePoly::parabolicSine(std::sqrt(AnaloguePoly::driftSequence(l.driftCounter)) *
                                                           1000.0f) + 1.0f) * 0.5f;
                ++l.driftCounter;
            }
            // Counted down before use, so the line ends exactly on driftNext and the following
            // segment continues from there. The clamp below covers a rate change in the middle of
            // a segment, when the countdown can exceed the new length.
            --l.driftCountdown;
            const float nn = static_cast<float>(std::max(n, 1));
            l.out = 2.0f * (l.driftPrevious + (l.driftNext - l.driftPrevious) *
                                                  clampf((nn - static_cast<float>(l.driftCountdown)) / nn, 0.0f, 1.0f)) - 1.0f;
        } else {
            // A parabola in place of a sine, for phases from -1 to 1: 0 at both ends and in the
            // middle, 1 at 0.5, -1 at -0.5.
            l.out = 4.0f * l.phase * (1.0f - std::fabs(l.phase));
            float step;
            if (l.syncOrDrift) {
                const int item = std::min(19, static_cast<int>(std::floor(19.0f * r + 0.5f)));
                // A cycle is 2 phase units long. The entry 1.0 with tempo960 at 0.125 gives a step
                // of 0.004, so 500 ticks a cycle.
                step = 0.032f / kSyncBeats[item] * m.tempo960;
            } else {
                // The squared rate spreads the slow end: a cycle takes about 69 ticks at 1 and
                // about 138000 at 0.
                step = 0.02901043f * r * r + 1.4512471e-5f;
            }
            l.phase += step;
            if (l.phase > 1.0f)
                l.phase -= 2.0f;
        }
    }
    // 6. modulation bus
    for (float& b : bus)
        b = 0.0f;
    AnaloguePolyLfo& l1 = lfo[0];
    AnaloguePolyLfo& l2 = lfo[1];
    l1.depth += (v.lfo1Depth - l1.depth) * D;
    const float d1 = l1.depth;
    // Entry 8 becomes the level in step 14 and starts from the note's gain. When LFO 1 is routed
    // there, its depth lowers the base to make room for the swing.
    bus[8] = v.lfo1Slot == 8 ? gain * (1.0f - d1) : gain;
    pan = clampf(panBase + (v.lfo1Slot == 9 ? 0.7f * l1.out * v.lfo1Scale * d1 : 0.0f), 0.0f, 1.0f);
    // The slot indexes the bus directly, so it has to be a valid entry, including 9, which the
    // line above reads as panning.
    bus[v.lfo1Slot] += l1.out * v.lfo1Scale * d1 * l1.fade;
    // Sources 3 and 4 are the oscillators themselves. They count as 0 here because oscillate
    // applies them sample by sample.
    const float source = v.modSource == 1 ? env1.value : (v.modSource == 2 ? env2.value : 0.0f);
    if (v.modDest >= 0 && v.modDest < 10)
        bus[v.modDest] += modDepth * source;
    modDepth += (v.modDepth - modDepth) * D;
    if (v.lfo2Slot >= 0 && v.lfo2Slot < 10)
        bus[v.lfo2Slot] += l2.depth * l2.out * l2.fade;
    l2.depth += (v.lfo2Depth - l2.depth) * D;
    // 7. glide, bend, fine
    if (state >= 2)
        currentPitch += (targetPitch - currentPitch) * v.glide;
    // Twice as fast as the other smoothing; the minimum prevents overshoot when a tick is a single
    // sample long.
    bend += (m.pitchBend - bend) * std::min(2.0f * D, 1.0f);
    fine1 += (v.fine1 - fine1) * D;
    fine2 += (v.fine2 - fine2) * D;
    if (firstTick) {
        fine1 = v.fine1;
        fine2 = v.fine2;
    }
    // 8. pitch
    const float h1 = fine1 + bend + bus[1] + bus[4] + currentPitch + record[0];
    // Bus entry 1 and record 0 bend both oscillators, bus 4 only the first, bus 5 and record 1
    // only the second. With lo2 the key is left out, so oscillator 2 keeps its pitch whatever note
    // is played.
    const float h2 = bend + fine2 + bus[1] + bus[5] + record[0] + record[1] + (v.lo2 ? 0.0f : currentPitch);
    // 9. frequencies, every second tick
    if (--osc1Countdown < 0) {
        osc1Countdown = 1;
        if (quad1) {
            const float a = record[4] + v.quadDetune1 + bus[7];
            // Grows with the square and keeps a minimum detune: 0 gives 0.5, 0.5 gives 2.5, and 1
            // gives the maximum of 8.5.
            const float q = clampf(a * a * 8.0f + 0.5f, 0.5f, 8.5f);
            for (int k = 0; k < 4; ++k)
                freq1[k] = limitFrequency(std::exp(h1 + q * kQuad1Offsets[k]) * pitchMultiplier);
        } else {
            freq1[0] = limitFrequency(std::exp(h1) * pitchMultiplier);
        }
    }
    if (--osc2Countdown < 0) {
        osc2Countdown = 1;
        const float previous = freq2[0];
        // New noise values per sample: four per cycle of oscillator 2 when lo2 is set, otherwise
        // 20000 a second, which is 0.454 at 44100 Hz.
        const float holdRate = v.lo2 ? 4.0f * previous : 20000.0f * m.sampleRateInverse;
        osc2.noise.rate = holdRate;
        quadOsc2.noise.rate = holdRate;
        if (quad2) {
            const float q = clampf(v.quadDetune2, 0.5f, 2.5f);
            for (int k = 0; k < 4; ++k)
                freq2[k] = limitFrequency(std::exp(h2 + q * kQuad2Offsets[k]) * pitchMultiplier);
        } else {
            freq2[0] = limitFrequency(std::exp(h2) * pitchMultiplier);
        }
    }
    // 10. shapes
    s1 = v.envShape1 * env1.value + v.shape1 + bus[2] + record[5];
    const float s2 = v.envShape2 * env1.value + v.shape2 + record[6] + bus[3];
    triple1 = ShapeTriple::fromShape(s1);
    triple2 = ShapeTriple::fromShape(s2);
    // 11. mixer levels
    const float bases[3] = {v.level1, v.level2, v.ring};
    for (int i = 0; i < 3; ++i) {
        const float mm = record[7 + i];
        // A positive modulation adds its square, a negative one scales the level down: from a base
        // of 0.5, +0.5 gives 0.75 and -0.5 gives 0.125.
        const float target = clampf((mm > 0.0f ? mm * mm + bases[i] : bases[i] * (mm + 1.0f) * (mm + 1.0f)) + 1e-8f,
                                    0.0f, 2.0f);
        const float diff = target - mixLevel[i];
        // The first tick sets the levels at once, as the amplitude still rises from zero and hides
        // the step.
        if (firstTick || std::fabs(diff) <= 1e-4f) {
            mixLevel[i] = target;
            mixRamp[i] = 0.0f;
        } else {
            // rampRate holds a fifth of a tick, so each tick closes 20 percent of the remaining
            // difference.
            mixRamp[i] = diff * rampRate;
        }
    }
    // 12. drive and smoothed values
    driveGain += (v.driveGain - driveGain) * D;
    driveBias += (v.driveBias - driveBias) * D;
    // Smoothing alone would only approach the target. Landing on it lets the gain become exactly
    // 0, which filterLanes needs to leave out the drive stage.
    if (std::fabs(v.driveGain - driveGain) <= 1e-6f) {
        driveGain = v.driveGain;
        driveBias = v.driveBias;
    }
    width += (v.width - width) * D;
    cutoff += (v.cutoff - cutoff) * D;
    envAmount += (v.envAmount - envAmount) * D;
    keytrack += (v.keytrack - keytrack) * D;
    // 13. filter coefficients
    const float p = std::exp(keytrack * currentPitch + cutoff + envAmount * env1.value + bus[6] +
                             v.veloLpf * velocityCutoff + cutoffOffset);
    damping = v.damping;
    inputGain = (v.resonanceBase - damping) * 0.5f;
    // The polynomial meets its cap: at p = 1.5 it gives 1.5 - 0.1485 = 1.3515.
    float c = p > 1.5f ? 1.3515f : p - 0.044f * p * p * p;
    // More damping allows less cutoff: the bound is 1.95 at damping 0 and 1 at damping 1.
    // filterLanes applies the same bound after audio-rate modulation.
    c = std::min(c, 1.95f - 0.95f * damping);
    const float x = p * v.cutoffScale;
    // The two pieces meet at x = 0.4 with 0.862. The cap of 1 below is where a low-pass stage
    // simply passes its input through, since its old value is weighted by 1 - g.
    float g = x <= 0.4f ? x * ((x * x - x) * 17.2f + 6.2831855f) : (x - 0.4f) * 0.22f + 0.862f;
    g = std::min(g, 1.0f);
    // The first tick has no earlier coefficients to ramp from, so it sets them directly.
    if (firstTick) {
        svfC = c;
        svfG = g;
        svfCRamp = svfGRamp = 0.0f;
    } else {
        svfCRamp = (c - svfC) * tickInverse;
        svfGRamp = (g - svfG) * tickInverse;
    }
    slopePosition += (v.slope - slopePosition) * D;
    if (saturation > 0.0f || v.saturation > 0.0f)
        saturation += (v.saturation - saturation) * D;
    // 14. amplitude
    level0 += (v.ampLevel * (v.veloAmp * velocityCurve + 1.0f - v.veloAmp) - level0) * D;
    // An LFO can push entry 8 below zero, and a negative level would invert the wave instead of
    // silencing it.
    const float target = std::max(bus[8], 0.0f) * level0 * env2.value * levelMultiplier;
    if (target >= 1e-6f) {
        // Measured from the amplitude actually reached, so rounding in the sample loop does not
        // build up over the ticks.
        ampRamp = (target - amplitude) * tickInverse;
        if (std::fabs(ampRamp) < 1e-8f) {
            amplitude = target;
            ampRamp = 0.0f;
        }
    } else {
        // A very small target ends the ramp too, otherwise the old slope would carry the amplitude
        // past zero.
        amplitude = ampRamp = 0.0f;
    }
    // 15. output saturation
    outputSaturation += (v.outputSaturation - outputSaturation) * 0.3f * D;
    if (std::fabs(v.outputSaturation - outputSaturation) <= 1e-6f)
        outputSaturation = v.outputSaturation;
    // Both forms give 2.083 at 0.5; above that, the cubic term shrinks and is gone at 1.
    satK = outputSaturation > 0.5f ? 4.1666665f * (1.0f - outputSaturation) : 2.0833333f;
    // Cancels the shaper's resting output: in silence T is -0.1, and satC0 + 0.001 * satK - 0.1 is
    // 0.
    satC0 = 0.1f - 0.001f * satK;
    // 16. first tick: oscillator 2's start phases
    if (firstTick) {
        // Oscillator 2 starts here and not in start, because its first value depends on the shape
        // worked out in this tick.
        if (quad2)
            quadOsc2.start(triple2);
        else
            osc2.start(v.phase2, triple2);
        firstTick = false;
    }
}

// Fades from the last rendered sample instead of stopping dead, which would click. Returns false
// once both sides are below 1e-6: from 1.0 with a factor of 0.99 that takes about 1375 samples.
bool AnaloguePolyVoice::renderFade(float* left, float* right, std::int32_t frames)
{
    float l = lastLeft, r = lastRight;
    for (std::int32_t n = 0; n < frames; ++n) {
        l *= fadeFactor;
        r *= fadeFactor;
        left[n] += l;
        right[n] += r;
    }
    lastLeft = l;
    lastRight = r;
    return std::fabs(l) >= 1e-6f || std::fabs(r) >= 1e-6f;
}

// Reads the routing and switches once, so the sample loops do not see them change in the middle of
// a block.
void AnaloguePolyVoice::beginBlock()
{
    const AnaloguePolyValues& v = module->v;
    const float fs = module->sampleRate;
    // One-pole coefficients as angular frequency over sample rate: 4398.23 is 2 pi * 700 Hz, and
    // the 100 of the DC blocker is about 16 Hz.
    block.driveCoefficient = 3000.0f / fs;
    block.outputCoefficient = 4398.23f / fs;
    block.dcCoefficient = 100.0f / fs;
    block.satCoefficient = 300.0f / fs;
    block.satScale = fs * 0.00013f;
    // With a depth of zero the voice can take the cheaper oscillator path.
    block.audioRate = (v.modSource == 3 || v.modSource == 4) && v.modDepth != 0.0f;
    block.sourceIsOsc1 = v.modSource == 3;
    block.modDest = v.modDest;
    block.doubling = v.doubling;
    block.sync = v.sync;
    block.x1 = 0.0f; // the source oscillator's previous output, 0 at the block start
}

// The voice's noise sample from its generator (0..32767, like the platform's rand, made
// -0.5..0.5): the classic generator's step, kept in the voice.
static inline float nextNoise(std::uint32_t& state)
{
    // The unsigned overflow is intended. Bits 16 to 30 are used because the low bits of such a
    // generator repeat after short periods.
    state = state * 214013u + 2531011u;
    return static_cast<float>((state >> 16) & 0x7FFFu) * (1.0f / 32767.0f) - 0.5f;
}

void AnaloguePolyVoice::oscillateSingle(Pass& pass, int lane, std::int32_t n)
{
    // The steps of oscillate for its usual case, with the oscillators in locals: the
    // writes into the pass cannot then touch them, so they stay in registers.
    AnaloguePolyOsc1 a = osc1;
    AnaloguePolyOsc2 b = osc2;
    const ShapeTriple t1 = triple1, t2 = triple2;
    const float f1 = freq1[0], f2 = freq2[0];
    const bool sync = block.sync;
    std::uint32_t noiseLocal = noiseState;
    for (std::int32_t k = 0; k < n; ++k) {
        const float noise = nextNoise(noiseLocal);
        float trigger;
        const float o1 = a.next(f1, t1, trigger);
        // Oscillator 1 has to run first: its trigger tells where in this same sample oscillator 2
        // restarts.
        const float o2 = b.next(f2, sync ? trigger : -1.0f, noise, t2);
        pass.osc1[k][lane] = o1;
        pass.osc2[k][lane] = o2;
        pass.noise[k][lane] = noise;
    }
    osc1 = a;
    osc2 = b;
    noiseState = noiseLocal;
}

// Fills one lane of the pass with n samples of both oscillators and the noise. The plain case is
// handed on; this loop serves quad oscillators and audio-rate modulation, where each sample
// depends on the ones before it.
void AnaloguePolyVoice::oscillate(Pass& pass, int lane, std::int32_t n)
{
    if (!block.audioRate && !quad1 && !quad2) {
        oscillateSingle(pass, lane, n);
        return;
    }
    std::uint32_t noiseLocal = noiseState;
    for (std::int32_t k = 0; k < n; ++k) {
        const float noise = nextNoise(noiseLocal);
        const float* f1 = freq1;
        const float* f2 = freq2;
        float mf1[4], mf2[4];
        if (block.audioRate) {
            // The mean of the source's last two outputs times a quarter of the depth. Averaging
            // damps the alternation between samples that feedback can build up when an oscillator
            // modulates itself.
            const float e = (block.x1 + modHistory) * modDepth * 0.125f;
            const float F = AnaloguePoly::fastExp(e);
            const int count1 = quad1 ? 4 : 1, count2 = quad2 ? 4 : 1;
            switch (block.modDest) {
            case 1: // pitch
                for (int q = 0; q < count1; ++q)
                    mf1[q] = std::min(freq1[q] * F, kMaxFrequency);
                for (int q = 0; q < count2; ++q)
                    mf2[q] = std::min(freq2[q] * F, kMaxFrequency);
                f1 = mf1;
                f2 = mf2;
                break;
            // s1 is the shape without this modulation, kept by controlTick, so the offsets do not
            // add up from sample to sample.
            case 2: triple1 = ShapeTriple::fromShape(s1 + e); break;
            case 4:
                for (int q = 0; q < count1; ++q)
                    mf1[q] = std::min(freq1[q] * F, kMaxFrequency);
                f1 = mf1;
                break;
            case 5:
                for (int q = 0; q < count2; ++q)
                    mf2[q] = std::min(freq2[q] * F, kMaxFrequency);
                f2 = mf2;
                break;
            // Written for this destination only; filterLanes puts 1 into the other lanes when any
            // voice of the group modulates its filter.
            case 6: pass.mod[k][lane] = F; break; // the filter lanes scale their coefficients
            default: break;
            }
        }
        // oscillators
        float triggers[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        float o1;
        if (quad1) {
            o1 = quadOsc1.next(f1, triple1, triggers);
        } else {
            o1 = osc1.next(f1[0], triple1, triggers[0]);
            // A single oscillator 1 syncs the four parts of a quad oscillator 2 together. In the
            // opposite case the single oscillator 2 follows part 0.
            triggers[1] = triggers[2] = triggers[3] = triggers[0];
        }
        if (!block.sync)
            triggers[0] = triggers[1] = triggers[2] = triggers[3] = -1.0f;
        const float o2 =
            quad2 ? quadOsc2.next(f2, triggers, noise, triple2) : osc2.next(f2[0], triggers[0], noise, triple2);
        if (block.audioRate) {
            // Both are updated after the oscillators have run, so the modulation uses outputs of
            // earlier samples.
            modHistory = block.x1;
            block.x1 = block.sourceIsOsc1 ? o1 : o2;
        }
        pass.osc1[k][lane] = o1;
        pass.osc2[k][lane] = o2;
        pass.noise[k][lane] = noise;
    }
    noiseState = noiseLocal;
}

// The first stage of the slope tap's pair (0..3).
inline int slopeIndex(float position)
{
    // Position 2.25 gives stage 2 and a fraction of 0.25. Position 4 stays at index 3 with a
    // fraction of 1, which is stage 4 and not a read past it.
    const int i = static_cast<int>(position);
    return i < 0 ? 0 : (i > 3 ? 3 : i);
}

// The filter and output state of four voices, one per lane, held while a pass runs.
struct AnaloguePolyVoice::Flags {
    float driveCoefficient, outputCoefficient, dcCoefficient;
    bool driving, modulating, saturating;
};

struct AnaloguePolyVoice::FilterLanes {
    FourLanes mix0, mix1, mix2, mixRamp0, mixRamp1, mixRamp2, drive, driveGain, driveBias;
    FourLanes mixPolarity, mixPrevious, mixKnee; // the mixer's drive stage (a TubeStage per lane)
    FourLanes s0, s1, s2, s3, s4, bp, lp, c, g, cRamp, gRamp, limit, damping, inputGain, fraction;
    FourLanes amplitude, ampRamp, output, dc, outputSaturation, satK, satC0;
    FourLanes polarity, previous, knee; // the output saturator (a TubeStage per lane)
    FourMasks slope0, slope1, slope2, filterMod;
};

namespace {

// TubeStage::process, lane by lane.
inline FourLanes tubeLanes(FourLanes& polarity, FourLanes& previous, FourLanes knee, FourLanes x)
{
    // The stage limits y to the knee and returns the mean of that limited value along the straight
    // line from the previous input to the present one, which reduces aliasing. Polarity folds
    // negative inputs onto the same curve.
    const FourMasks flip = ~(polarity * x >= 0.0f); // negative, or not comparable
    polarity = laneNegateWhere(flip, polarity);
    // After a change of sign the previous input lies on the negative side, and no further out than
    // the knee: 0.8 with a knee of 0.5 becomes -0.5.
    previous = laneSelect(flip, -laneMin(previous, knee), previous);
    const FourLanes y = polarity * x;
    const FourLanes p = previous;
    const FourLanes k = knee;
    const FourMasks below = y < k, wasBelow = p < k;
    // Rising past the knee and falling back from above it share one form: the square of
    // y - k equals that of k - y, and p - y is y - p negated.
    const FourLanes d = k - laneSelect(below, y, p);
    const FourLanes span = laneNegateWhere(~below, p - y);
    // The mean when the line crosses the knee. With k = 0.5, p = 0.4 and y = 0.6, d is 0.1 and
    // span 0.2, giving 0.5 - 0.01 / 0.4 = 0.475.
    const FourLanes bent = k - d * d / (2.0f * span);
    // Where both inputs lie on one side, bent is dropped. Its span can be 0 there, so its value
    // may not be finite.
    const FourLanes o = laneSelect(~(below ^ wasBelow), laneSelect(below, (p + y) * 0.5f, k), bent);
    previous = y;
    return polarity * o;
}

// clampf(x, -1, 1) lane by lane.
inline FourLanes clampLanes(FourLanes x)
{
    return laneMax(laneMin(x, laneBroadcast(1.0f)), laneBroadcast(-1.0f));
}

// The slope tap: between stage `from` and the next by the fraction.
template <int Tap>
inline FourLanes tapLanes(const FourLanes* s, FourLanes fraction, FourMasks slope0, FourMasks slope1, FourMasks slope2)
{
    if (Tap >= 0)
        return s[Tap] + (s[Tap + 1] - s[Tap]) * fraction;
    // The voices' taps differ: each lane picks its own pair.
    const FourLanes from = laneSelect(slope0, s[0], laneSelect(slope1, s[1], laneSelect(slope2, s[2], s[3])));
    const FourLanes to = laneSelect(slope0, s[1], laneSelect(slope1, s[2], laneSelect(slope2, s[3], s[4])));
    return from + (to - from) * fraction;
}

} // namespace

// The filter state carried from pass to pass: move(lanes, lane, field) for each.
template <class Move>
void AnaloguePolyVoice::carried(FilterLanes& L, int i, AnaloguePolyVoice& x, Move move)
{
    // filterLanes loads and stores through this one list, so both directions cover the same
    // fields. A new state field has to be added here, or it would start each pass from zero.
    move(L.mix0, i, x.mixLevel[0]);
    move(L.mix1, i, x.mixLevel[1]);
    move(L.mix2, i, x.mixLevel[2]);
    move(L.drive, i, x.driveState);
    move(L.mixPolarity, i, x.mixerStage.polarity);
    move(L.mixPrevious, i, x.mixerStage.previous);
    move(L.s0, i, x.stage[0]);
    move(L.s1, i, x.stage[1]);
    move(L.s2, i, x.stage[2]);
    move(L.s3, i, x.stage[3]);
    move(L.s4, i, x.stage[4]);
    move(L.bp, i, x.bp);
    move(L.lp, i, x.lp);
    move(L.c, i, x.svfC);
    move(L.g, i, x.svfG);
    move(L.amplitude, i, x.amplitude);
    move(L.output, i, x.outputState);
    move(L.dc, i, x.dcState);
    move(L.polarity, i, x.outputStage.polarity);
    move(L.previous, i, x.outputStage.previous);
}

template <int V, int Tap>
void AnaloguePolyVoice::filterRun(FilterLanes* lanes, Pass& pass, std::int32_t n, const Flags& flags)
{
    FilterLanes f[V]; // a copy the compiler can keep in registers
    for (int q = 0; q < V; ++q)
        f[q] = lanes[q];
    for (std::int32_t k = 0; k < n; ++k) {
        for (int q = 0; q < V; ++q) {
            FilterLanes& L = f[q];
            // Added before use, so the coefficients arrive at the tick's targets on its last
            // sample.
            L.c += L.cRamp;
            L.g += L.gRamp;
            FourLanes c = L.c, g = L.g;
            if (flags.modulating) {
                const FourLanes F = laneLoad(&pass.mod[k][4 * q]);
                const FourLanes fc = F * c, fg = F * g;
                // Works on copies, which leaves the ramps undisturbed, and applies the bounds of
                // controlTick again because the factor can exceed 1.
                c = laneSelect(L.filterMod, laneMin(fc, L.limit), c);
                g = laneSelect(L.filterMod, laneMin(fg, laneBroadcast(1.0f)), g);
            }
            // mixer and drive
            const FourLanes o1 = laneLoad(&pass.osc1[k][4 * q]), o2 = laneLoad(&pass.osc2[k][4 * q]);
            L.mix0 += L.mixRamp0;
            L.mix1 += L.mixRamp1;
            L.mix2 += L.mixRamp2;
            const FourLanes mix = o1 * L.mix0 + o2 * L.mix1 + o1 * o2 * L.mix2;
            // The tiny constant keeps the state from decaying into denormal numbers, which are
            // slow to compute with.
            L.drive += ((mix + 1e-8f) - L.drive) * flags.driveCoefficient;
            const FourLanes bd = L.drive * L.driveBias;
            FourLanes t = {};
            if (flags.driving) {
                // Without drive the stage settles at 0 after one sample and then gives
                // exactly 0; a lane in that state leaves its stage alone.
                const FourLanes zero = {};
                const FourMasks active = (L.driveGain != zero) | (L.mixPrevious != zero);
                FourLanes polarity = L.mixPolarity, previous = L.mixPrevious;
                const FourLanes shaped = tubeLanes(polarity, previous, L.mixKnee,
                                                   (10.0f * L.drive * L.drive + 10.0f * bd + L.drive) * L.driveGain);
                L.mixPolarity = laneSelect(active, polarity, L.mixPolarity);
                L.mixPrevious = laneSelect(active, previous, L.mixPrevious);
                t = laneSelect(active, shaped, zero);
            }
            L.s0 = mix + t - bd;
            const FourLanes s0 = L.s0;
            const FourLanes noise = laneLoad(&pass.noise[k][4 * q]);
            // low-pass stages and the slope tap
            const FourLanes hold = 1.0f - g;
            // Each stage reads the value just computed for the stage before it, so no extra sample
            // of delay creeps in between them.
            L.s1 = L.s1 * hold + s0 * g;
            L.s2 = L.s2 * hold + L.s1 * g;
            L.s3 = L.s3 * hold + L.s2 * g;
            L.s4 = L.s4 * hold + L.s3 * g;
            const FourLanes stages[5] = {s0, L.s1, L.s2, L.s3, L.s4};
            const FourLanes tap = tapLanes<Tap>(stages, L.fraction, L.slope0, L.slope1, L.slope2);
            // resonant section, twice
            // v = bp + c (u - damping bp - lp) and bp = (0.5 - w^2 / 24) w with w = 2 clamp(v),
            // written so that the serial path through bp and lp holds as few steps as possible.
            const FourLanes u = (tap + 0.0001f * noise) * L.inputGain;
            const FourLanes cu = c * u, keep = 1.0f - c * L.damping;
            // Both rounds use the same input, so the resonant section runs at twice the sample
            // rate.
            for (int r = 0; r < 2; ++r) {
                const FourLanes z = clampLanes(L.bp * keep + (cu - c * L.lp));
                // At the clamp, z = 1 gives 2/3 with a slope of 0, so the curve runs smoothly into
                // its limit.
                L.bp = z - (z * z) * (z * (1.0f / 3.0f));
                L.lp = L.lp + c * L.bp;
            }
            if (flags.saturating)
                laneStore(&pass.bp[k][4 * q], L.bp);
            // amplitude and output saturation
            L.amplitude += L.ampRamp;
            const FourLanes x = (2.0f * tap + 2.0f * L.bp + 0.0002f * noise) * L.amplitude;
            L.output += ((x + 1e-8f) - L.output) * flags.outputCoefficient;
            const FourLanes T = tubeLanes(L.polarity, L.previous, L.knee, 5.0f * L.output - 0.1f);
            // Adds the difference between the shaped and the smoothed signal, so with a saturation
            // of 0 the sample passes unchanged.
            const FourLanes xs = x + (L.satC0 - L.satK * T * T * T + T - L.output) * L.outputSaturation;
            // DC blocker
            const FourLanes z = xs - L.dc;
            L.dc += z * flags.dcCoefficient;
            laneStore(&pass.out[k][4 * q], z);
        }
    }
    for (int q = 0; q < V; ++q)
        lanes[q] = f[q];
}

// Gathers the voices into vectors, runs the filter and writes the state back. Voice j sits in
// vector j / 4 at lane j % 4, so voice 6 is lane 2 of vector 1. V must be large enough to hold
// count voices.
template <int V>
void AnaloguePolyVoice::filterLanes(AnaloguePolyVoice* const* v, int count, Pass& pass, std::int32_t n)
{
    FilterLanes f[V] = {}; // a lane without a voice runs on zeros, its output unread
    bool driving = false, saturating = false, modulating = false;
    for (int j = 0; j < 4 * V; ++j) {
        FilterLanes& L = f[j / 4];
        const int i = j % 4;
        if (j >= count) {
            // Spare lanes are computed along with the others, so they get silent input and a
            // neutral factor.
            for (std::int32_t k = 0; k < n; ++k)
                pass.osc1[k][j] = pass.osc2[k][j] = pass.noise[k][j] = 0.0f, pass.mod[k][j] = 1.0f;
            continue;
        }
        AnaloguePolyVoice& x = *v[j];
        carried(L, i, x, [](FourLanes& lanes, int lane, float& field) { lanes[lane] = field; });
        L.mixRamp0[i] = x.mixRamp[0];
        L.mixRamp1[i] = x.mixRamp[1];
        L.mixRamp2[i] = x.mixRamp[2];
        L.driveGain[i] = x.driveGain;
        L.driveBias[i] = x.driveBias;
        L.mixKnee[i] = x.mixerStage.knee;
        // One voice with drive, or with a stage that has not settled, switches the stage on for
        // the group; filterRun masks out the idle lanes.
        driving = driving || x.driveGain != 0.0f || x.mixerStage.previous != 0.0f;
        L.cRamp[i] = x.svfCRamp;
        L.gRamp[i] = x.svfGRamp;
        L.limit[i] = 1.95f - 0.95f * x.damping;
        L.damping[i] = x.damping;
        L.inputGain[i] = x.inputGain;
        const int slope = slopeIndex(x.slopePosition);
        L.fraction[i] = x.slopePosition - static_cast<float>(slope);
        L.slope0[i] = slope == 0 ? -1 : 0;
        L.slope1[i] = slope == 1 ? -1 : 0;
        L.slope2[i] = slope == 2 ? -1 : 0;
        L.ampRamp[i] = x.ampRamp;
        L.outputSaturation[i] = x.outputSaturation;
        L.satK[i] = x.satK;
        L.satC0[i] = x.satC0;
        L.knee[i] = x.outputStage.knee;
        const bool mod = x.block.audioRate && x.block.modDest == 6;
        L.filterMod[i] = mod ? -1 : 0;
        modulating = modulating || mod;
        saturating = saturating || x.saturation > 0.0f;
    }
    if (modulating) // the lanes without the modulation read a factor of 1
        for (int j = 0; j < count; ++j)
            if (!(v[j]->block.audioRate && v[j]->block.modDest == 6))
                for (std::int32_t k = 0; k < n; ++k)
                    pass.mod[k][j] = 1.0f;
    // The block coefficients depend on the sample rate alone: alike in every voice.
    const Block& b = v[0]->block;
    // Voices of one slope tap (the usual case) take their stages without choosing.
    int tap = -1;
    for (int j = 0; j < count; ++j) {
        const int t = slopeIndex(v[j]->slopePosition);
        // -2 matches no index, so one differing voice settles the matter: taps 1, 1, 2, 2 end at
        // -2 and take the general version.
        tap = j == 0 || t == tap ? t : -2;
    }
    const Flags flags{b.driveCoefficient, b.outputCoefficient, b.dcCoefficient, driving, modulating, saturating};
    switch (tap) {
    case 0: filterRun<V, 0>(f, pass, n, flags); break;
    case 1: filterRun<V, 1>(f, pass, n, flags); break;
    case 2: filterRun<V, 2>(f, pass, n, flags); break;
    case 3: filterRun<V, 3>(f, pass, n, flags); break;
    default: filterRun<V, -1>(f, pass, n, flags); break;
    }
    for (int j = 0; j < count; ++j) {
        const int i = j % 4;
        AnaloguePolyVoice& x = *v[j];
        carried(f[j / 4], i, x, [](FourLanes& lanes, int lane, float& field) { field = lanes[lane]; });
        // Has to follow the store above, because it works on the voice's own fields.
        if (saturating && x.saturation > 0.0f)
            x.saturateFilter(pass, j, n);
    }
}

void AnaloguePolyVoice::saturateFilter(const Pass& pass, int lane, std::int32_t n)
{
    // Filter saturation: shapes a copy of the band-pass into the stored input, which the
    // next sample overwrites before the stages read it.
    float add = 0.0f;
    for (std::int32_t k = 0; k < n; ++k) {
        float sv = pass.bp[k][lane] * saturation;
        satEnvelope += ((std::fabs(sv - satPrevious) * block.satScale + 0.5f) - satEnvelope) * block.satCoefficient;
        satPrevious = sv;
        if (satEnvelope > 1.0f)
            sv /= satEnvelope;
        add = filterStage.process(sv + 0.2f) - 0.2f;
    }
    stage[0] += add;
}

void AnaloguePolyVoice::emit(const Pass& pass, int lane, std::int32_t n, float* __restrict left,
                             float* __restrict right)
{
    // The doubler and panning state in locals: the writes into the ring cannot then touch
    // them, so they stay in registers.
    const float p = pan, w = width;
    float outLeft = lastLeft, outRight = lastRight;
    // Stereo: the dry signal z takes the pan side, the delayed copy d (z without
    // doubling) the other.
    auto stereo = [&](std::int32_t k, float z, float d) {
        // With width 1, left is z * p and right is d * (1 - p); with width 0 both get the mean. At
        // pan 0.5 without doubling, both sides are z / 2 for any width.
        const float e = d * (1.0f - p);
        const float mid = (z * p + e) * 0.5f;
        const float side = (z * p - e) * 0.5f * w;
        outLeft = mid + side;
        outRight = mid - side;
        left[k] += outLeft;
        right[k] += outRight;
    };
    if (!block.doubling) {
        for (std::int32_t k = 0; k < n; ++k)
            stereo(k, pass.out[k][lane], pass.out[k][lane]);
        lastLeft = outLeft;
        lastRight = outRight;
        return;
    }
    float* const ring = doubler + 1; // ring[-1] is the copy of the last slot
    // Positions wrap at kDoublerLength even when only half the slots are in use; slot folds them
    // onto the ring. This holds as long as the lag stays shorter than the ring.
    constexpr float length = static_cast<float>(kDoublerLength);
    const std::int32_t slots = doublerSlots;
    auto slot = [slots](std::int32_t i) { return i >= slots ? i - slots : i; }; // i below 2 slots
    auto read = [ring, slot](float pos) {
        int i = static_cast<int>(pos);
        // Guards the index at both ends of the position range, before it is folded.
        i = i < 0 ? 0 : (i >= kDoublerLength ? kDoublerLength - 1 : i);
        const float f = pos - static_cast<float>(i);
        const std::int32_t s = slot(i);
        // Interpolates between a slot and the one before it. For slot 0 that neighbour is
        // ring[-1], which is why a write to the last slot is repeated in doubler[0].
        return (1.0f - f) * ring[s - 1] + f * ring[s];
    };
    auto wrap = [](float pos) { return pos >= length ? pos - length : pos; };
    std::int32_t at = writeIndex;
    float position = readPosition, position2 = readPosition2, fade = crossfade;
    bool fading = crossfading;
    const float distanceLimit = maxDistance, ratio = readRatio, fadeRate = crossfadeRate;
    for (std::int32_t k = 0; k < n; ++k) {
        const float z = pass.out[k][lane];
        float d = z;
        const std::int32_t written = slot(at);
        ring[written] = z;
        if (written == slots - 1)
            doubler[0] = z;
        at = at + 1 == kDoublerLength ? 0 : at + 1;
        if (!fading) {
            // The read position moves 0.995 per sample, so the copy sounds about 8.7 cents flat
            // and falls behind by 0.005 samples each time. At the distance limit a second reader
            // starts half that distance closer to the write position, and the sound crossfades to
            // it.
            float distance = static_cast<float>(at) - position;
            if (distance < 0.0f)
                distance += length;
            if (distance >= distanceLimit) {
                position2 = wrap(jump + position);
                fade = 0.0f;
                fading = true;
            } else {
                position = wrap(position + 0.995f);
                d = read(position);
            }
        }
        // Not an else: the sample that starts a crossfade must also be read through it.
        if (fading) {
            position = wrap(position + ratio);
            position2 = wrap(position2 + ratio);
            d = read(position) * (1.0f - fade) + read(position2) * fade;
            fade += fadeRate;
            if (fade >= 1.0f) {
                // The second reader takes over as the main one, and its lag starts to grow again.
                position = position2;
                fading = false;
            }
        }
        stereo(k, z, d);
    }
    writeIndex = at;
    readPosition = position;
    readPosition2 = position2;
    crossfade = fade;
    crossfading = fading;
    lastLeft = outLeft;
    lastRight = outRight;
}

bool AnaloguePolyVoice::endBlock()
{
    // Flushed to zero, so a silent voice does not carry a tiny remainder along.
    if (std::fabs(dcState) < 1e-8f)
        dcState = 0.0f;
    AnaloguePoly& m = *module;
    const float meter = std::min(1.0f, (4.0f * m.getParameter(AnaloguePoly::kAmpShape) + 1.0f) * amplitude);
    // The loudest voice sets the meter, since a lower value does not replace a higher one.
    if (meter > m.meter_)
        relaxedStore(m.meter_, meter); // the editor reads it
    // Among voices of equal state and class, the one with the higher envelope ranks first.
    priority = static_cast<float>(state) + priorityClass + env2.value;
    // The voice is kept until both the amplitude envelope and the DC state have died away, so a
    // tail is not cut off.
    return std::fabs(dcState) + env2.value >= 1e-6f;
}

bool AnaloguePolyVoice::render(float* __restrict left, float* __restrict right, std::int32_t frames)
{
    if (state == 0)
        return renderFade(left, right, frames);
    AnaloguePolyVoice* self = this;
    renderSounding(&self, 1, left, right, frames);
    // Set by endBlock through renderGroup: false tells the caller that the voice has fallen
    // silent.
    return keep;
}

// Renders a group in passes during which no control value is recomputed. Within a pass the
// oscillators of the whole group run first, then the shared filter, then the output of each voice.
template <int V>
void AnaloguePolyVoice::renderGroup(AnaloguePolyVoice* const* v, int count, float* __restrict left,
                                    float* __restrict right, std::int32_t frames)
{
    for (int j = 0; j < count; ++j)
        v[j]->beginBlock();
    Pass pass;
    for (std::int32_t i = 0; i < frames;) {
        std::int32_t n = std::min(frames - i, static_cast<std::int32_t>(kStretch));
        for (int j = 0; j < count; ++j) {
            if (v[j]->tickCountdown <= 0) {
                v[j]->controlTick();
                v[j]->tickCountdown = v[j]->tickLength;
            }
            // A pass ends at the nearest tick of any voice: with 44 and 10 samples left it is at
            // most 10 long, after which the first voice has 34 left and the second ticks.
            n = std::min(n, v[j]->tickCountdown);
        }
        for (int j = 0; j < count; ++j)
            v[j]->oscillate(pass, j, n);
        filterLanes<V>(v, count, pass, n);
        // Voice after voice, as if each were rendered alone.
        for (int j = 0; j < count; ++j) {
            v[j]->emit(pass, j, n, left + i, right + i);
            v[j]->tickCountdown -= n;
        }
        i += n;
    }
    for (int j = 0; j < count; ++j)
        v[j]->keep = v[j]->endBlock();
}

void AnaloguePolyVoice::renderSounding(AnaloguePolyVoice* const* voices, int count, float* __restrict left,
                                       float* __restrict right, std::int32_t frames)
{
    for (int i = 0; i < count; i += kLanes) {
        const int n = std::min(count - i, kLanes);
        // Picks the smallest number of four-lane vectors that holds the group: 9 voices take three
        // vectors and leave three lanes spare.
        if (n > 12)
            renderGroup<4>(voices + i, n, left, right, frames);
        else if (n > 8)
            renderGroup<3>(voices + i, n, left, right, frames);
        else if (n > 4)
            renderGroup<2>(voices + i, n, left, right, frames);
        else
            renderGroup<1>(voices + i, n, left, right, frames);
    }
}

} // namespace N4
} // namespace Zel
