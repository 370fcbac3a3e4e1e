/*
 * Records the stereo input into two pairs of rings and plays steps of it back through two slots,
 * the current step and the one fading out. Two counters drive the loop: T_ holds the frames left
 * in the cycle and S_ those left in the step. When either runs out, the current slot is copied to
 * the previous one and the crossfade restarts. Settings that shape the cycle only raise a flag,
 * and process() derives the new lengths at a cycle start. While a cycle is frozen, the second pair
 * of rings stands still and is replayed.
 */
#include "engine/modules/time/Stutter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/OnePole.h"
#include "engine/core/TempoDelayTimes.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_notes("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4");
const zqParameterTypeSquared s_ms("%.0f", "ms", 10.0f, 1000.0f);
const zqParameterTypeString s_steps("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64");
const zqParameterTypePercent s_percent;
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeExp s_decay(nullptr, "s", 0.05f, 100.0f);
const zqParameterTypeFloat s_freezeVol("%.1f", "dB", -12.0f, 6.0f);

// Lengths in beats, index for index with s_notes: 1/32T is two thirds of 0.125, or 1/12.
const float s_noteBeats[13] = {0.0625f, 1.0f / 12.0f, 0.09375f, 0.125f, 1.0f / 6.0f, 0.1875f, 0.25f,
                               1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f};
const int s_stepCounts[19] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};

const zqParameterInfo s_params[Stutter::kParamCount] = {
    {0, "On", 0, 1.0f, "On", &s_onOff, nullptr, 0, nullptr},
    {1, "IntervalLength", 0, 0.5f, "IntervalLength", &s_notes, nullptr, 0, nullptr},
    {2, "NumSteps", 0, 0.18f, "NumSteps", &s_steps, nullptr, 0, nullptr},
    {3, "Width", 0, 0.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {4, "Length", 0, 1.0f, "Length", &s_percent, nullptr, 0, nullptr},
    {5, "Sweep", 0, 0.5f, "Sweep", &s_biPercent, nullptr, 0, nullptr},
    {6, "Decay", 0, 0.65f, "Freeze Decay", &s_decay, nullptr, 0, nullptr},
    {7, "Freeze", 0, 0.0f, "Freeze", &s_onOff, nullptr, 0, nullptr},
    {8, "FreezeVol", 0, 0.6f, "Freeze Vol", &s_freezeVol, nullptr, 0, nullptr},
    {9, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {10, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
};

} // namespace

Stutter::Stutter(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    std::copy(s_params, s_params + kParamCount, rows_);
    setParameterTable(rows_, kParamCount, kParamCount);
}

Stutter::~Stutter() = default;

zqDSP* Stutter::create(zqDSP* parent, zqStreamInfo* info) { return new Stutter(parent, info); }
const zqParameterInfo* Stutter::parameterTable() { return s_params; }

const zqParameterInfo* Stutter::getParameterInfo(std::int32_t index)
{
    // The row shows notes or milliseconds, so its type follows the current sync state at each
    // query.
    if (index == kIntervalLength)
        rows_[kIntervalLength].type = sync_ ? static_cast<const zqParameterType*>(&s_notes) : &s_ms;
    return zqDSP::getParameterInfo(index);
}

bool Stutter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // recompute() holds an interval to one second, so 1.1 seconds leaves room to read back a whole
    // cycle.
    F_ = std::max(static_cast<int>(sampleRate * 1.1f), 8);
    for (DelayBuffer* b : {&captureL_, &captureR_, &freezeL_, &freezeR_})
        b->resize(F_ + 1, 2);
    if (!captureL_.data || !captureR_.data || !freezeL_.data || !freezeR_.data)
        F_ = 0;
    captureWrite_ = freezeWrite_ = 0;
    tailLength = F_;
    crossfade_ = 1.0f;
    crossfadeStep_ = 0.0f;
    T_ = S_ = 0.0f;
    stepIndex_ = 0;
    interval_ = 1000.0f;
    step_ = 250.0f;
    // The first cycle's crossfade needs a step: taken from these starting lengths, so
    // the first step after prepare does not stay at crossfade position 0 (silent).
    crossfadeLength_ = std::min(sampleRate * 0.004f, step_ * 0.8f);
    crossfadeReciprocal_ = 1.0f / crossfadeLength_;
    samplesPerBeat_ = samplesPerBeat(streamInfo, sampleRate);
    current_ = Slot();
    previous_ = Slot();
    freezeReset_ = false;
    // kSync is the last row and re-sends the interval, which row 1 may have worked out with an
    // older sync state.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    wet_.setTime(SmoothValue::kSeconds, sampleRate);
    dry_.setTime(SmoothValue::kSeconds, sampleRate);
    wet_.settle();
    dry_.settle();
    current_.frozen = false;
    for (float& h : hp_)
        h = 0.0f;
    hpCoeff_ = onePoleCoefficient(100.0f / sampleRate);
    return true;
}

void Stutter::setParameter(std::int32_t index, float x)
{
    zqDSP::setParameter(index, x);
    switch (index) {
    case kOn:
        on_ = zqParameterType::isOn(x);
        setParameter(kMix, values[kMix]);
        // Holds any freeze off until a cycle has started with the effect on again, so switching
        // off drops the frozen loop.
        if (!on_)
            freezeReset_ = true;
        break;
    case kIntervalLength:
        noteOrMs_ = sync_ ? s_noteBeats[s_notes.toStep(x)] : (1000.0f - 10.0f) * x * x + 10.0f;
        recompute_ = true;
        break;
    case kNumSteps:
        steps_ = s_stepCounts[s_steps.toStep(x)];
        recompute_ = true;
        break;
    case kWidth:
        widthValue_ = x;
        recompute_ = true;
        break;
    case kLength:
        // The part of a step, counted from its end, for which the gate is closing or closed: 0 at
        // full length, 0.495 at half.
        lengthFactor_ = 0.99f - 0.99f * x;
        recompute_ = true;
        break;
    case kSweep: {
        // c is in semitones, up to 5 either way, and the result is the speed change added at each
        // repeat: x = 1 gives 2^(5/12) - 1, about 0.335, and x = 0 about -0.251.
        const float c = x >= 0.5f ? 5.0f * (2.0f * x - 1.0f) * (2.0f * x - 1.0f)
                                  : -5.0f * (1.0f - 2.0f * x) * (1.0f - 2.0f * x);
        sweepIncrement_ = std::exp(0.0577622652f * c) - 1.0f;
        break;
    }
    case kDecay:
        decayTime_ = 0.05f * std::exp(7.600903f * x);
        recompute_ = true;
        break;
    case kFreeze:
        freezeRequest_ = zqParameterType::isOn(x);
        break;
    case kFreezeVol:
        freezeVolume_ = std::pow(10.0f, (-12.0f + 18.0f * x) / 20.0f);
        break;
    case kMix:
        if (on_) {
            // Slots are read at twice the signal level, so the wet gain of 0.5 at full mix brings
            // the steps back to the input's level.
            dry_.setTarget(1.0f - x * x);
            wet_.setTarget(x - 0.5f * x * x);
        } else {
            dry_.setTarget(1.0f);
            wet_.setTarget(0.0f);
        }
        break;
    case kSync:
        sync_ = zqParameterType::isOn(x);
        setParameter(kIntervalLength, values[kIntervalLength]);
        break;
    default:
        break;
    }
}

void Stutter::transport(std::uint32_t, double)
{
    samplesPerBeat_ = samplesPerBeat(streamInfo, sampleRate);
    recompute_ = true;
}

// Derives the cycle, step, gate, crossfade, width and decay values from the settings. frame is the
// position in the current block, needed to align longer notes to the bar.
void Stutter::recompute(int frame)
{
    const float sr = sampleRate;
    const bool sync = sync_.load(std::memory_order_relaxed);
    const float note = noteOrMs_.load(std::memory_order_relaxed);
    auto fit = [sr](float t) {
        // samples per beat is bounded (tempo at least 1 bpm), so this ends; the cap
        // guards against anything not finite.
        for (int i = 0; i < 64 && t > sr; ++i)
            t *= 0.5f;
        return t;
    };
    float interval = fit(sync ? note * samplesPerBeat_ : note * 0.001f * sr);
    if (sync && note > 0.25f && streamInfo) {
        const float beatsPerSample = 1.0f / samplesPerBeat_;
        const float at = static_cast<float>(streamInfo->getPosition() - streamInfo->getBarOffset()) +
                         beatsPerSample * static_cast<float>(frame);
        // e is how far the cycle start lies into the note grid. Past the middle, the cycle runs on
        // to the line after next, else it ends on the next line. For a note that was not halved, a
        // start at 0.9 lasts 1.1 notes and one at 0.1 lasts 0.9.
        float e = std::fmod(at, note) / note;
        if (e < 0.0f)
            e += 1.0f;
        if (e > 0.5f)
            interval += (1.0f - e) * note * samplesPerBeat_;
        else
            interval -= e * note * samplesPerBeat_;
        interval = fit(std::max(interval, 1.0f));
    }
    interval_ = interval;
    step_ = interval / static_cast<float>(std::max(steps_.load(), 1));
    gatePoint_ = step_ * lengthFactor_.load();
    // At most 80 percent of a step, so one crossfade ends before the next begins: 192 frames at 48
    // kHz, or 80 for a step of 100.
    crossfadeLength_ = std::min(sr * 0.004f, step_ * 0.8f);
    crossfadeReciprocal_ = crossfadeLength_ > 0.0f ? 1.0f / crossfadeLength_ : 1.0f;
    const float gateSpan = std::min(step_ * 0.4f, crossfadeLength_);
    gateFadeRate_ = gateSpan > 0.0f ? 1.0f / gateSpan : 1.0f;
    const float W = widthValue_.load();
    // stepSetup() swaps these two at each step, so full width (0 and 1.5) throws the steps from
    // side to side.
    gL_ = 1.0f - W;
    gR_ = 1.0f + 0.5f * W;
    // The gain falls to a hundredth over the decay time: with steps of 0.1 s and a decay of 1 s,
    // each step keeps about 0.63.
    decayFactor_ = std::pow(0.01f, step_ / (sr * std::max(decayTime_.load(), 1e-3f)));
}

// The index runs downwards, so a sample p frames old lies p places above it. On passing 0, the
// first two samples are copied behind the end before the index restarts at F_, which lets a read
// there continue without a wrap.
void Stutter::write(DelayBuffer& l, DelayBuffer& r, int& index, float xl, float xr)
{
    if (--index < 0) {
        index = F_;
        l.data[F_ + 1] = l.data[0];
        l.data[F_ + 2] = l.data[1];
        r.data[F_ + 1] = r.data[0];
        r.data[F_ + 2] = r.data[1];
    }
    l.data[index] = xl;
    r.data[index] = xr;
}

void Stutter::readSlot(const Slot& s, float width, float xl, float xr, float& l, float& r) const
{
    if (s.live) {
        l = 2.0f * xl;
        r = 2.0f * xr;
        return;
    }
    const float p = std::min(std::max(s.position, 0.0f), static_cast<float>(F_ - 2));
    if (s.frozen) {
        l = readRingInterpolated(p, width, freezeWrite_, freezeL_.data, F_);
        r = readRingInterpolated(p, width, freezeWrite_, freezeR_.data, F_);
    } else {
        l = readRingInterpolated(p, width, captureWrite_, captureL_.data, F_);
        r = readRingInterpolated(p, width, captureWrite_, captureR_.data, F_);
    }
}

void Stutter::stepSetup()
{
    std::swap(current_.left, current_.right);
    // Speed is an offset from normal playback: 0 is the original pitch and -1 a standstill. A
    // downward sweep that gets there is muted and held.
    if (current_.speed <= -1.0f) {
        current_.gate = 0.0f;
        current_.speed = -1.0f;
    }
    const float m = current_.frozen ? 1.0f : 0.0f;
    const float p = current_.position;
    // Checks whether the read would pass the newest sample before the step and its crossfade are
    // over; a frozen ring does not grow, which costs one more sample per frame (m). If so, the
    // slot fades out over q frames: 9000 samples at speed 0.5 give 9000 / 1.5 - 1 = 5999. With q
    // at 5 or less the slot ends at once.
    if (p - (crossfadeLength_ + step_) * (current_.speed + m) < 0.0f) {
        const float q = p / (current_.speed + 1.0f) - 1.0f;
        if (q > 5.0f)
            current_.fadeRate = -1.0f / q;
        else
            current_.ended = true;
    }
}

void Stutter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    if (!beginStereoBlock(F_ > 0, inputs, outputs, offset, frames))
        return;
    if (!runTail(flags, frames)) {
        wet_.settle();
        dry_.settle();
        return;
    }
    const bool wetMoving = wet_.beginBlock();
    const bool dryMoving = dry_.beginBlock();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const bool sync = sync_.load(std::memory_order_relaxed);
    const float note = noteOrMs_.load(std::memory_order_relaxed);
    for (std::int32_t k = 0; k < frames; ++k) {
        const float xl = inL[k], xr = inR[k];
        write(captureL_, captureR_, captureWrite_, xl, xr);
        // The freeze rings stop while a frozen slot is playing or still fading out, since a write
        // would shift the audio under its read position.
        if (!current_.frozen && !(crossfadeStep_ != 0.0f && previous_.frozen))
            write(freezeL_, freezeR_, freezeWrite_, xl, xr);
        // The read's widening spans at most one sample: faster repeats (speed above 1)
        // would otherwise be read louder the faster they run.
        const float widthCurrent = std::min((1.0f + current_.speed) * 0.5f, 1.0f);
        const float widthPrevious = std::min((1.0f + previous_.speed) * 0.5f, 1.0f);
        current_.position -= current_.speed;
        previous_.position -= previous_.speed;

        // T_ keeps its fraction when the next interval is added, so lengths average out: an
        // interval of 1000.4 gives cycles of 1000 and then 1001 frames. This test comes before the
        // step test because both counters run out together at the end of a cycle.
        if (T_ < 0.5f) {
            if (sync && note > 0.25f)
                recompute(k);
            previous_ = current_;
            crossfadeStep_ = crossfadeReciprocal_;
            crossfade_ = 0.0f;
            current_.frozen = freezeRequest_.load(std::memory_order_relaxed) && !freezeReset_.load();
            if (on_.load(std::memory_order_relaxed))
                freezeReset_ = false;
            if (!current_.frozen && recompute_.exchange(false))
                recompute(0);
            stepIndex_ = 0;
            S_ = step_;
            current_.gate = 1.0f;
            current_.fadeRate = 0.0f;
            current_.fadeGain = 1.0f;
            current_.ended = false;
            T_ += interval_;
            current_.live = !current_.frozen;
            // A frozen cycle keeps speed and decay from the one before, so sweep and decay go on
            // across cycles; a live one resets them.
            if (!current_.frozen) {
                current_.decay = 1.0f;
                current_.speed = 0.0f;
                current_.level = 1.0f;
                current_.position = 0.0f;
            } else {
                current_.level = freezeVolume_.load(std::memory_order_relaxed);
                current_.position = interval_;
            }
            current_.left = gL_;
            current_.right = gR_;
            stepSetup();
        } else if (S_ < 0.1f) {
            previous_ = current_;
            crossfadeStep_ = crossfadeReciprocal_;
            crossfade_ = 0.0f;
            current_.gate = 1.0f;
            current_.live = false;
            current_.speed += sweepIncrement_.load(std::memory_order_relaxed);
            if (current_.frozen) {
                current_.decay *= decayFactor_;
                if (current_.decay < 1e-6f)
                    current_.decay = 0.0f;
            }
            ++stepIndex_;
            S_ += step_;
            current_.fadeRate = 0.0f;
            current_.fadeGain = 1.0f;
            current_.ended = false;
            // Both lead back to the start of the cycle: the capture ring has grown by the steps
            // played, so step 3 of 200 frames starts 600 back, while the frozen ring has not
            // moved.
            current_.position = current_.frozen ? interval_ : static_cast<float>(stepIndex_) * step_;
            stepSetup();
        }

        if (current_.gate > 0.0f && gatePoint_ > S_)
            current_.gate = std::max(current_.gate - gateFadeRate_, 0.0f);
        for (Slot* s : {&current_, &previous_})
            if (!s->ended) {
                s->fadeGain += s->fadeRate;
                if (s->fadeGain <= 0.001f)
                    s->ended = true;
            }
        crossfade_ += crossfadeStep_;
        if (crossfade_ > 1.0f) {
            crossfade_ = 1.0f;
            crossfadeStep_ = 0.0f;
            previous_.ended = true;
        }
        // Repeats (wl, wr) are high-passed; the live step (ll, lr) is not.
        float wl = 0.0f, wr = 0.0f, ll = 0.0f, lr = 0.0f;
        // A negative position lies past the newest sample; both slots stay silent until the next
        // step restarts the current one.
        if ((!current_.ended && current_.position < 0.0f) || (!previous_.ended && previous_.position < 0.0f)) {
            current_.ended = previous_.ended = true;
        } else {
            float l, r;
            if (!current_.ended) {
                readSlot(current_, widthCurrent, xl, xr, l, r);
                const float g = current_.fadeGain * current_.decay * current_.gate * crossfade_ * current_.level;
                (current_.live ? ll : wl) += l * g * current_.left;
                (current_.live ? lr : wr) += r * g * current_.right;
            }
            if (!previous_.ended && crossfadeStep_ != 0.0f) {
                readSlot(previous_, widthPrevious, xl, xr, l, r);
                const float g =
                    previous_.level * previous_.decay * previous_.fadeGain * previous_.gate * (1.0f - crossfade_);
                (previous_.live ? ll : wl) += l * g * previous_.left;
                (previous_.live ? lr : wr) += r * g * previous_.right;
            }
        }
        // Two low-passes in a row are subtracted from the repeats. They also run during live
        // steps, so their state carries on without a jump.
        hp_[0] += (wl - hp_[0]) * hpCoeff_;
        hp_[1] += (hp_[0] - hp_[1]) * hpCoeff_;
        wl += ll - hp_[1];
        hp_[2] += (wr - hp_[2]) * hpCoeff_;
        hp_[3] += (hp_[2] - hp_[3]) * hpCoeff_;
        wr += lr - hp_[3];
        T_ -= 1.0f;
        S_ -= 1.0f;
        // The frozen ring stands still, so even normal speed needs one sample of movement per
        // frame; for the capture ring each write does that.
        if (current_.frozen)
            current_.position -= 1.0f;
        if (previous_.frozen)
            previous_.position -= 1.0f;
        outL[k] = wet_.current * wl + dry_.current * xl;
        outR[k] = wet_.current * wr + dry_.current * xr;
        if (wetMoving)
            wet_.advance();
        if (dryMoving)
            dry_.advance();
    }
    // With a silent input an audible output (a frozen loop) keeps the effect running.
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
