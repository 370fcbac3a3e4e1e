#include "engine/modules/modulation/PitchShifter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EffectGlide.h"
#include "engine/core/RelaxedAccess.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeFloat s_shift("%.1f", "", -48.0f, 48.0f);
const zqParameterTypeString s_mode("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[PitchShifter::kParamCount] = {
    {0, "Shift", 0, 0.5f, "Shift", &s_shift, nullptr, 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {2, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// Per mode: grain factor, ring seconds, detection factor, long grains.
struct ModeRow {
    float grain, ringSeconds, detection;
    bool longGrain;
};
const ModeRow kModes[PitchShifter::kModeCount] = {
    {0.75f, 0.04f, 0.4f, false}, {0.75f, 0.02f, 0.3f, false}, {0.25f, 0.04f, 0.0f, false},
    {0.2f, 0.01f, 0.5f, false},  {1.0f, 0.08f, 0.5f, true},   {1.0f, 0.12f, 0.5f, true},
    {1.0f, 0.2f, 0.5f, true},
};

constexpr float kDenormal = 1e-8f;
constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12
constexpr float kFadeHz = 100.0f;            // 10 ms fades
constexpr float kSwitchRate = 0.4f;          // 25 ms each way through the dry signal
constexpr float kLongestPeriodSeconds = 0.025f; // 40 Hz
constexpr int kPatternCrossings = 4;            // crossings per period a pattern may hold
constexpr float kArmDepth = 0.25f;              // of the copy's recent deepest swing
constexpr float kPeakSeconds = 0.05f;           // the peak's decay time

inline float smoothstepOf(float position)
{
    const float t = 1.0f - position;
    return t * t * (3.0f - 2.0f * t);
}

} // namespace

PitchShifter::PitchShifter(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

PitchShifter::~PitchShifter() = default;

zqDSP* PitchShifter::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new PitchShifter(parent, streamInfo); }
const zqParameterInfo* PitchShifter::parameterTable() { return s_params; }

void PitchShifter::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kShift:
        shiftTarget_.store(std::exp(kSemitoneLog * s_shift.toPlain(v)) - 1.0f, std::memory_order_relaxed);
        break;
    case kMode:
        mode_.store(std::min(std::max(s_mode.toStep(v), 0), kModeCount - 1), std::memory_order_relaxed);
        break;
    case kMix:
        dry_.setTarget(1.0f - v * v);
        wet_.setTarget(v - 0.5f * v * v);
        break;
    default:
        break;
    }
}

void PitchShifter::init()
{
    const ModeRow& m = kModes[appliedMode_];
    longGrain_ = m.longGrain;
    grain_ = (0.019f * m.grain + 0.001f) * sampleRate;
    ringLength_ = std::max(4, static_cast<int>(m.ringSeconds * sampleRate));
    // Beyond the mode's own length the ring keeps room for the longest period above
    // the shortest grain, so a whole period always fits between two grains.
    ringSize_ = std::max(ringLength_, static_cast<int>(kLongestPeriodSeconds * sampleRate + 1.01f * grain_) + 4);
    physical_ = ringSize_ + RingSincRead::kTaps;
    detectK_ = (1225.0f * m.detection + 175.0f) / sampleRate;
    ringL_.resize(physical_ + 1, RingSincRead::kTaps - 1);
    ringR_.resize(physical_ + 1, RingSincRead::kTaps - 1);
    relaxedStore(tailLength, ringSize_ + RingSincRead::kLatency); // on the idle thread: runTail reads it
    sinceCrossing_ = period_ = 500.0f;
    intervalCount_ = intervalHead_ = 0;
    write_ = 0;
    s1_ = s2_ = detectY_ = 0.0f;
    detectPeak_ = 0.0f;
    detectDecay_ = std::exp(-1.0f / (kPeakSeconds * sampleRate));
    armed_ = true;
    wet_.settle();
    dry_.settle();
    lastIndex_ = static_cast<float>(ringLength_ - 1);
    minPeriod_ = 0.002f * sampleRate;
    posA_ = posB_ = 0.0f;
    xfadeStep_ = 0.0f;
    xfadePos_ = 1.0f;
    switching_ = false;
    switchPos_ = frozenShift_ = 0.0f;
    shift_ = shiftTarget_.load(std::memory_order_relaxed);
    prefilterOn_ = false;
    std::fill(std::begin(dryL_), std::end(dryL_), 0.0f);
    std::fill(std::begin(dryR_), std::end(dryR_), 0.0f);
    dryIndex_ = 0;
}

bool PitchShifter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    write_ = 0;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // The stored mode is built at once: a patch starts in its own mode rather than
    // fading in, out and in again through a mode change.
    appliedMode_ = mode_.load(std::memory_order_relaxed);
    init();
    shift_ = shiftTarget_.load(std::memory_order_relaxed);
    wet_.settle();
    dry_.settle();
    fadeGain_ = 0.0f;
    fadeState_.store(kFadingIn, std::memory_order_release);
    idleCountdown_.store(0, std::memory_order_relaxed);
    fadeRate_ = fadeStep_ = kFadeHz / sampleRate;
    return true;
}

void PitchShifter::idle()
{
    zqDSP::idle();
    // The silent state hands the rings to this thread: process touches neither them
    // nor the mode constants until it sees the rebuilt state.
    if (fadeState_.load(std::memory_order_acquire) != kSilent)
        return;
    const int left = idleCountdown_.load(std::memory_order_relaxed);
    if (left <= 0)
        return;
    idleCountdown_.store(left - 1, std::memory_order_relaxed);
    if (left - 1 == 0) {
        init();
        fadeState_.store(kRebuilt, std::memory_order_release);
    }
}

// The crossing intervals seen last: when they repeat in a pattern of several crossings,
// the period spans the whole pattern, averaged over up to four repeats.
void PitchShifter::noteCrossing(float interval)
{
    intervals_[intervalHead_] = interval;
    intervalHead_ = (intervalHead_ + 1) % kIntervals;
    intervalCount_ = std::min(intervalCount_ + 1, kIntervals);
    auto back = [this](int i) { return intervals_[(intervalHead_ - 1 - i + 2 * kIntervals) % kIntervals]; };
    auto close = [](float a, float b) { return std::fabs(a - b) <= 0.5f + 0.01f * b; };
    for (int j = 1; j <= kPatternCrossings && 2 * j <= intervalCount_; ++j) {
        bool repeats = true;
        for (int i = 0; i < j && repeats; ++i)
            repeats = close(back(i), back(i + j));
        if (!repeats)
            continue;
        float sum = 0.0f;
        for (int i = 0; i < j; ++i)
            sum += back(i);
        int periods = 1;
        while ((periods + 1) * j <= intervalCount_) {
            float next = 0.0f;
            for (int i = 0; i < j; ++i)
                next += back(periods * j + i);
            if (!close(next, sum / static_cast<float>(periods)))
                break;
            sum += next;
            ++periods;
        }
        period_ = sum / static_cast<float>(periods);
        return;
    }
    // No repeating pattern (an extra crossing came or went, or the input has no
    // pitch): the period found before holds.
}

// How far behind the write index grains may reach: the mode's ring, or more where a
// whole period and a grain need it, up to the ring's size.
double PitchShifter::reachFor(double period, double e) const
{
    const double need = period + grain_ * std::max(1.0, e + 0.01) + std::max(e, 0.0) + 2.0;
    return std::min(std::max(static_cast<double>(lastIndex_), need), static_cast<double>(ringSize_ - 1));
}

// A new grain while shifting up: a whole number of periods behind the active read.
void PitchShifter::planUp(double P, double e)
{
    const double reach = reachFor(P, e);
    double C = posA_ < grain_ * e ? 0.9 * posA_ / e : grain_;
    C = std::max(C, 1.0);
    double B = P + posA_ + e;
    auto atLeast = [&](double floor) {
        if (B < floor)
            B += std::ceil((floor - B) / P) * P;
    };
    if (longGrain_)
        atLeast(0.75 * ringLength_);
    atLeast(2.0 * C * e);
    // Fewer periods rather than a place off the period grid.
    if (B > reach) {
        const double spare = std::floor((B - (posA_ + e + P)) / P);
        B -= std::min(std::ceil((B - reach) / P), std::max(spare, 0.0)) * P;
    }
    if (B > reach) {
        // Not one period fits yet: the read moves toward the write index and makes
        // room, unless no room can come or the read is about to run out.
        if (P + e <= reach && posA_ > 2.0 * e)
            return;
        B = reach;
    }
    posB_ = B;
    xfadeStep_ = xfadePos_ = static_cast<float>(1.0 / C);
}

// A new grain while shifting down: the newest place a whole number of periods ahead.
void PitchShifter::planDown(double P, double e, double reach)
{
    const double speed = -e;
    double C = posA_ > reach - grain_ * speed ? 0.9 * (reach - posA_) / speed
                                               : std::min(0.4 * ringLength_, static_cast<double>(grain_));
    C = std::max(C, 1.0);
    double B = posA_ + e;
    if (B > P) {
        B -= (std::ceil(B / P) - 1.0) * P;
    } else {
        // No whole period ahead of the read (a period longer than the ring): the
        // nearest place that leaves the crossfade room.
        const double end = reach + 1.0;
        if (end - B < 2.1 * C)
            B = end - 2.1 * C;
        if (B <= 0.0)
            B = minPeriod_;
    }
    posB_ = B;
    xfadeStep_ = xfadePos_ = static_cast<float>(1.0 / C);
}

// While shifting up the ring is fed through a low-pass whose stop band starts where
// the faster read would carry content to Nyquist.
void PitchShifter::updatePrefilter(bool up, float e)
{
    if (!up || e <= 0.0f) {
        prefilterOn_ = false;
        return;
    }
    if (!prefilterOn_) {
        prefilterL_.reset();
        prefilterR_.reset();
        prefilterOn_ = true;
    }
    const double edge = 0.5 / (1.0 + static_cast<double>(e));
    prefilterL_.setStopEdge(edge);
    prefilterR_.setStopEdge(edge);
}

void PitchShifter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    const int loaded = fadeState_.load(std::memory_order_acquire);
    // While silent the rings belong to idle's rebuild: not even their pointers are read.
    const bool ready = loaded == kSilent || (ringL_.data && ringR_.data);
    if (!beginStereoBlock(ready, inputs, outputs, offset, frames))
        return;
    int state = loaded;
    auto publish = [&]() {
        if (state != loaded) {
            if (state == kSilent)
                idleCountdown_.store(kIdleCallsBeforeRebuild, std::memory_order_relaxed);
            fadeState_.store(state, std::memory_order_release);
        }
    };

    const int mode = mode_.load(std::memory_order_relaxed);
    if (mode != appliedMode_ && state == kRunning) {
        fadeStep_ = -fadeRate_;
        fadeGain_ = 1.0f;
        state = kFadingOut;
        appliedMode_ = mode;
    }
    if (state == kRebuilt) {
        fadeStep_ = fadeRate_;
        state = kFadingIn;
        fadeGain_ = 0.0f;
    }
    const float shiftTarget = shiftTarget_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        if (state != kSilent) { // while silent, idle's rebuild settles them
            wet_.settle();
            dry_.settle();
        }
        if (state == kFadingOut) {
            state = kSilent;
            fadeGain_ = 0.0f;
        }
        publish();
        return;
    }

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (state == kSilent) {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        return;
    }

    wet_.beginBlock(rampStep);
    dry_.beginBlock(rampStep);

    // The shift glides over the ring's length; a block longer than that takes the
    // target rather than running past it.
    if (shift_ == 0.0f && shiftTarget != 0.0f)
        shift_ = shiftTarget;
    else
        shift_ += (shiftTarget - shift_) * std::min(1.0f, static_cast<float>(frames) / lastIndex_);
    float e = shift_;
    const bool d = e >= 0.0f;
    if (!switching_ && d != up_) {
        switchUp_ = up_;
        switching_ = true;
        switchPos_ = 0.0f;
        switchStep_ = kSwitchRate * fadeRate_;
    }
    if (switching_)
        e = frozenShift_;
    else
        frozenShift_ = e;
    updatePrefilter(switching_ ? switchUp_ : up_, e);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    const int ring = physical_;
    const float G = grain_;
    const float P0 = 1.0f; // a period is never shorter than one sample
    constexpr int kGuards = RingSincRead::kTaps - 1;

    for (std::int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];
        // The dry path waits for the read's latency, so the two stay aligned.
        const float dl = dryL_[dryIndex_];
        const float dr = dryR_[dryIndex_];
        dryL_[dryIndex_] = xl;
        dryR_[dryIndex_] = xr;
        if (++dryIndex_ == RingSincRead::kLatency)
            dryIndex_ = 0;

        fadeGain_ += fadeStep_;
        if (state == kFadingOut && fadeGain_ <= 0.0f) {
            // Silent from here: the rest of the block is zeros and nothing else runs
            // (a fade step left running would drive the gain ever further below 0).
            state = kSilent;
            fadeGain_ = 0.0f;
            fadeStep_ = 0.0f;
            std::fill(outL + n, outL + frames, 0.0f);
            std::fill(outR + n, outR + frames, 0.0f);
            break;
        } else if (state == kFadingIn && fadeGain_ >= 1.0f) {
            state = kRunning;
            fadeStep_ = 0.0f;
            fadeGain_ = 1.0f;
        }

        // Period detection on a band-limited mono copy.
        const float x = 0.5f * (xl + xr) + kDenormal;
        const float v = x - s1_ - s2_;
        s1_ += detectK_ * v;
        const float y = detectY_ + (v - detectY_) * detectK_;
        s2_ += detectK_ * s1_;
        // A crossing counts once the copy has swung well below zero since the last
        // one (against its recent deepest swing): shallow dips that come and go with
        // the sampling phase are passed over.
        detectPeak_ = std::max(-y, detectPeak_ * detectDecay_);
        if (-y > kArmDepth * detectPeak_)
            armed_ = true;
        if (armed_ && detectY_ < 0.0f && y * detectY_ < 0.0f && sinceCrossing_ > minPeriod_) {
            const float frac = detectY_ / (detectY_ - y);
            noteCrossing(sinceCrossing_ + frac);
            sinceCrossing_ = -frac;
            armed_ = false;
        }
        detectY_ = y;
        sinceCrossing_ += 1.0f;
        const float P = std::max(period_, P0);

        if (--write_ < 0) {
            write_ = ring;
            copyRingGuards(ringL_.data, ring, kGuards);
            copyRingGuards(ringR_.data, ring, kGuards);
        }
        const float wl = prefilterOn_ ? prefilterL_.process(xl) : xl;
        const float wr = prefilterOn_ ? prefilterR_.process(xr) : xr;
        ringL_.data[write_] = wl * fadeGain_;
        ringR_.data[write_] = wr * fadeGain_;

        const bool up = switching_ ? switchUp_ : up_;
        float g, f;
        if (up) {
            if (e == 0.0f) {
                posA_ = std::fabs(posA_) > 0.1 ? posA_ * 0.99 : 0.0;
                posB_ = std::fabs(posB_) > 0.1 ? posB_ * 0.99 : 0.0;
            }
            xfadePos_ += xfadeStep_;
            posA_ -= e;
            if ((xfadeStep_ != 0.0f && xfadePos_ >= 1.0f) || posA_ < 0.0) {
                posA_ = std::max(posB_ - e, 0.0);
                xfadeStep_ = 0.0f;
                xfadePos_ = 1.0f;
                shift_ = shiftTarget;
            }
            readA_.place(posA_, write_, ring);
            g = readA_.read(ringL_.data);
            f = readA_.read(ringR_.data);
            if (xfadeStep_ == 0.0f && e > 0.0f && posA_ < (e + 0.01f) * G)
                planUp(P, e);
            if (xfadePos_ < 1.0f && xfadeStep_ > 0.0f) {
                posB_ -= e;
                readB_.place(std::max(posB_, 0.0), write_, ring);
                const float g2 = readB_.read(ringL_.data);
                const float f2 = readB_.read(ringR_.data);
                const float s = smoothstepOf(xfadePos_);
                g = g2 + (g - g2) * s;
                f = f2 + (f - f2) * s;
            }
        } else {
            const double reach = reachFor(P, e);
            xfadePos_ += xfadeStep_;
            posA_ -= e;
            if ((xfadeStep_ != 0.0f && xfadePos_ >= 1.0f) || posA_ > reach) {
                posA_ = std::min(posB_ - e, reach);
                xfadeStep_ = 0.0f;
                xfadePos_ = 1.0f;
                shift_ = shiftTarget;
            }
            if (xfadeStep_ == 0.0f && posA_ >= reach - G)
                planDown(P, e, reach);
            readA_.place(posA_, write_, ring);
            g = readA_.read(ringL_.data);
            f = readA_.read(ringR_.data);
            if (xfadePos_ < 1.0f) {
                posB_ -= e;
                readB_.place(std::min(std::max(posB_, 0.0), reach), write_, ring);
                const float g2 = readB_.read(ringL_.data);
                const float f2 = readB_.read(ringR_.data);
                const float s = smoothstepOf(xfadePos_);
                g = g2 + (g - g2) * s;
                f = f2 + (f - f2) * s;
            }
        }
        // The ring read answers the sample itself; the wet gain expects twice that.
        g *= 2.0f;
        f *= 2.0f;

        if (switching_) {
            switchPos_ += switchStep_;
            g += (dl - g) * switchPos_;
            f += (dr - f) * switchPos_;
            if (switchStep_ > 0.0f && switchPos_ >= 1.0f) {
                switchUp_ = !switchUp_;
                e = frozenShift_ = shift_;
                switchStep_ = -switchStep_;
                switchPos_ = 1.0f;
                up_ = d;
                xfadeStep_ = 0.0f;
                xfadePos_ = 1.0f;
                posA_ = posB_ = 0.8f * static_cast<float>(ringLength_);
            } else if (switchStep_ < 0.0f && switchPos_ <= 0.0f) {
                switching_ = false;
            }
        }

        outL[n] = (dl * dry_.current + g * wet_.current) * fadeGain_;
        outR[n] = (dr * dry_.current + f * wet_.current) * fadeGain_;
        wet_.advance();
        dry_.advance();
    }
    publish();
}

} // namespace N4
} // namespace Zel
