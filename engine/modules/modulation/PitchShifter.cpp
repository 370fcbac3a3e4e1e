#include "engine/modules/modulation/PitchShifter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EffectGlide.h"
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
constexpr int kGuard = 2;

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
    detectK_ = (1225.0f * m.detection + 175.0f) / sampleRate;
    ringL_.resize(ringLength_ + 1, kGuard);
    ringR_.resize(ringLength_ + 1, kGuard);
    tailLength = ringLength_;
    sinceCrossing_ = period_ = 500.0f;
    write_ = 0;
    s1_ = s2_ = detectY_ = 0.0f;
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
}

bool PitchShifter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    write_ = 0;
    init();
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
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

float PitchShifter::readLeft(float position, float width) const
{
    return readRingInterpolated(position, width, write_, ringL_.data, ringLength_);
}

float PitchShifter::readRight(float position, float width) const
{
    return readRingInterpolated(position, width, write_, ringR_.data, ringLength_);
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

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    const int L = ringLength_;
    const float G = grain_;
    const float P0 = 1.0f; // a period is never shorter than one sample

    for (std::int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];

        fadeGain_ += fadeStep_;
        if (state == kFadingOut && fadeGain_ <= 0.0f) {
            state = kSilent;
            fadeGain_ = 0.0f;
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
        if (detectY_ < 0.0f && y * detectY_ < 0.0f && sinceCrossing_ > minPeriod_) {
            const float frac = detectY_ / (detectY_ - y);
            period_ = sinceCrossing_ + frac;
            sinceCrossing_ = -frac;
        }
        detectY_ = y;
        sinceCrossing_ += 1.0f;
        const float P = std::max(period_, P0);

        if (--write_ < 0) {
            write_ = L;
            for (int g = 0; g < kGuard; ++g) {
                ringL_.data[L + 1 + g] = ringL_.data[g];
                ringR_.data[L + 1 + g] = ringR_.data[g];
            }
        }
        ringL_.data[write_] = xl * fadeGain_;
        ringR_.data[write_] = xr * fadeGain_;

        const bool up = switching_ ? switchUp_ : up_;
        const float W = (e + 1.0f) * 0.5f;
        float g, f;
        if (up) {
            if (e == 0.0f) {
                posA_ = std::fabs(posA_) > 0.1f ? posA_ * 0.99f : 0.0f;
                posB_ = std::fabs(posB_) > 0.1f ? posB_ * 0.99f : 0.0f;
            }
            xfadePos_ += xfadeStep_;
            posA_ -= e;
            if ((xfadeStep_ != 0.0f && xfadePos_ >= 1.0f) || posA_ < 0.0f) {
                posA_ = std::max(posB_ - e, 0.0f);
                xfadeStep_ = 0.0f;
                xfadePos_ = 1.0f;
                shift_ = shiftTarget;
            }
            g = readLeft(posA_, W);
            f = readRight(posA_, W);
            if (xfadeStep_ == 0.0f && e > 0.0f && posA_ < (e + 0.01f) * G) {
                posB_ = P + posA_ + e;
                if (longGrain_)
                    while (posB_ < 0.75f * static_cast<float>(L))
                        posB_ += P;
                float C = posA_ < G * e ? 0.9f * posA_ / e : G;
                C = std::max(C, 1.0f);
                while (posB_ < 2.0f * C * e)
                    posB_ += P;
                posB_ = std::min(posB_, lastIndex_);
                xfadeStep_ = xfadePos_ = 1.0f / C;
            }
            if (xfadePos_ < 1.0f && xfadeStep_ > 0.0f) {
                posB_ -= e;
                const float b = std::max(posB_, 0.0f);
                const float g2 = readLeft(b, W);
                const float f2 = readRight(b, W);
                const float s = smoothstepOf(xfadePos_);
                g = g2 + (g - g2) * s;
                f = f2 + (f - f2) * s;
            }
        } else {
            xfadePos_ += xfadeStep_;
            posA_ -= e;
            if ((xfadeStep_ != 0.0f && xfadePos_ >= 1.0f) || posA_ > lastIndex_) {
                posA_ = std::min(posB_ - e, lastIndex_);
                xfadeStep_ = 0.0f;
                xfadePos_ = 1.0f;
                shift_ = shiftTarget;
            }
            if (xfadeStep_ == 0.0f && posA_ >= lastIndex_ - G) {
                float C = posA_ > G * e + lastIndex_ ? 0.9f * (posA_ - lastIndex_) / e
                                                     : std::min(0.4f * static_cast<float>(L), G);
                C = std::max(C, 1.0f);
                posB_ = posA_ + e;
                while (posB_ > P)
                    posB_ -= P;
                if (static_cast<float>(L) - posB_ < 2.1f * C)
                    posB_ = static_cast<float>(L) - 2.1f * C;
                if (posB_ <= 0.0f)
                    posB_ = minPeriod_;
                xfadeStep_ = xfadePos_ = 1.0f / C;
            }
            g = readLeft(posA_, W);
            f = readRight(posA_, W);
            if (xfadePos_ < 1.0f) {
                posB_ -= e;
                const float b = std::min(std::max(posB_, 0.0f), lastIndex_);
                const float g2 = readLeft(b, W);
                const float f2 = readRight(b, W);
                const float s = smoothstepOf(xfadePos_);
                g = g2 + (g - g2) * s;
                f = f2 + (f - f2) * s;
            }
        }

        if (switching_) {
            switchPos_ += switchStep_;
            g += (xl - g) * switchPos_;
            f += (xr - f) * switchPos_;
            if (switchStep_ > 0.0f && switchPos_ >= 1.0f) {
                switchUp_ = !switchUp_;
                e = frozenShift_ = shift_;
                switchStep_ = -switchStep_;
                switchPos_ = 1.0f;
                up_ = d;
                xfadeStep_ = 0.0f;
                xfadePos_ = 1.0f;
                posA_ = posB_ = 0.8f * static_cast<float>(L);
                sinceCrossing_ = period_ = 0.5f * static_cast<float>(L);
            } else if (switchStep_ < 0.0f && switchPos_ <= 0.0f) {
                switching_ = false;
            }
        }

        outL[n] = (xl * dry_.current + g * wet_.current) * fadeGain_;
        outR[n] = (xr * dry_.current + f * wet_.current) * fadeGain_;
        wet_.advance();
        dry_.advance();
    }
    publish();
}

} // namespace N4
} // namespace Zel
