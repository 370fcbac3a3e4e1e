/*
 * Delays each channel by a few swept milliseconds and mixes the result with the input, returning
 * part of it through a soft clip and a low cut. The smoothed parameters set targets and raise
 * gliding_; process() lowers that flag once per block and steps the smoothers only if it was up.
 * Both channels share one interleaved ring and one LFO phase in -1..1, which the right channel
 * reads at an offset. prepare() must come first, since it sizes the ring and converts the stored
 * values for the sample rate.
 */
#include "engine/modules/modulation/Flanger.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypeSquared s_ms("%.2f", "ms", 0.0f, 12.0f);
const zqParameterTypeBiPercent s_feedback;
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeFloat s_phase("%+.0f", "deg", -180.0f, 180.0f);

const zqParameterInfo s_params[Flanger::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Trigger", 'butn', 0.0f, "Trigger", &s_onOff, nullptr, 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {3, "Depth", 0, 0.5f, "Depth", &s_ms, nullptr, 0, nullptr},
    {4, "PreDelay", 0, 0.25f, "Delay", &s_ms, nullptr, 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &s_feedback, nullptr, 0, nullptr},
    {6, "Invert", 0, 0.0f, "Invert", &s_onOff, nullptr, 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {8, "LfoWave", 0, 0.0f, "LFO Wave", &s_percent, "Adjust from triangle to sine wave modulation", 0, nullptr},
    {9, "LfoPhase", 0, 0.5f, "Offset", &s_phase, nullptr, 0, nullptr},
    {10, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kMaxMs = 12.0f;
constexpr float kFeedbackSpan = 8.1f;
constexpr float kQuietFeedback = 3.0f;
// Delay and Depth can add up to 24 ms, so 40 ms leaves room: 1152 of 1920 frames at 48 kHz.
constexpr float kLineSeconds = 0.04f;
constexpr float kEmphasis = 1.32f;
constexpr float kDenormal = 1e-8f;

constexpr float kLevelGlideSeconds = 0.015f; // mix and feedback, each stage
constexpr float kTimeGlideSeconds = 0.05f;   // depth, offset and wave: slow enough to be heard as no pitch
constexpr float kDelayGlideSeconds = 0.1f;
constexpr float kLowCutGlideSeconds = 0.1f;
constexpr float kRestartSeconds = 0.02f;     // the old sweep fades out after a trigger

// The sweep shape of a phase in -1..1: 0 at the sweep minimum, 1 at its maximum.
inline float sweepShape(float phase, float wave)
{
    // wave blends three curves: t at 0, t^2 at 1 and 2t^2 - t^4 at 2. A phase of 0.5 gives 0.5,
    // 0.25 and 0.4375. Each one runs from 0 to 1, so LFO Wave changes the motion but not the
    // range.
    const float t = std::fabs(phase);
    if (wave < 1.0f)
        return t + (t * t - t) * wave;
    const float t2 = t * t;
    return t2 + (t2 - t2 * t2) * (wave - 1.0f);
}

} // namespace

Flanger::Flanger(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // Each instance needs its own copy, since getParameterInfo() rewrites the type of the Rate
    // row.
    std::copy(s_params, s_params + kParamCount, table_);
    setParameterTable(table_, kParamCount, kParamCount);
}

Flanger::~Flanger() = default;

zqDSP* Flanger::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Flanger(parent, streamInfo); }
const zqParameterInfo* Flanger::parameterTable() { return s_params; }

bool Flanger::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // At least a few samples of ring, whatever the sample rate.
    const int half = std::max(4, static_cast<int>(kLineSeconds * sampleRate));
    // Two floats per frame, left on even and right on odd indexes. The four spare floats repeat
    // the first two frames, so an interpolated read may run past the end without wrapping.
    ring_.resize(2 * half, 4);
    write_ = 2;
    phase_ = 0.0f;
    gliding_ = false;
    lastL_ = lastR_ = lowL_ = lowR_ = 0.0f;
    triggered_ = false;
    ramp_ = 0.0f;
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothValue* g : {&feedback_, &dry_, &wet_})
        g->setTime(kLevelGlideSeconds, sampleRate);
    for (SmoothValue* g : {&depth_, &wave_, &offset_})
        g->setTime(kTimeGlideSeconds, sampleRate);
    delay_.setTime(kDelayGlideSeconds, sampleRate);
    lowCutFrequency_.setTime(kLowCutGlideSeconds, sampleRate);
    for (SmoothValue* g : {&depth_, &delay_, &feedback_, &dry_, &wet_, &wave_, &offset_, &lowCutFrequency_})
        g->settle();
    lowCutNow_ = lowCut_.load();
    restart_.finish();
    triggered_ = false;
    ramp_ = 0.0f;
    // The setParameter() calls above raised the flag; with the smoothers settled there is nothing
    // to step.
    gliding_ = false;
    return true;
}

float Flanger::mixValue() const { return trigger_ ? 0.5f : static_cast<float>(values[kMix]); }

// Dry is 1 - m^2 and wet 2m - m^2, so a mix of 0.5 gives 0.75 of each. Strong feedback lowers the
// wet level by its sixth power: a feedback of 4.05 leaves about 0.46 of it. The feedback target is
// read here, so it must be set before the call.
void Flanger::mixUpdate(float m)
{
    dry_.setTarget(1.0f - m * m);
    float w = 2.0f * m - m * m;
    if (zqParameterType::isOn(values[kInvert]))
        w = -w;
    const float f = feedback_.getTarget();
    const float f2 = f * f;
    wet_.setTarget(w - w * 0.000122f * f2 * f2 * f2);
    gliding_ = true;
}

void Flanger::applyRate()
{
    const float x = values[kRate];
    const double bps = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
    rate_.update(x, sync_, bps, kLfoRate001To10Hz.toPlain(x), sampleRate);
}

void Flanger::setParameter(std::int32_t index, float value)
{
    // Values outside 0..1 (NaN among them) are stored as the nearest valid one.
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kTrigger: trigger_ = zqParameterType::isOn(x); break;
    case kSync:
        sync_ = s_onOff.toStep(x) != 0;
        applyRate();
        break;
    case kRate: applyRate(); break;
    case kDepth: depth_.setTarget(kMaxMs * x * x * 0.001f * sampleRate); break;
    case kPreDelay: delay_.setTarget(kMaxMs * x * x * 0.001f * sampleRate); break;
    case kFeedback:
        feedback_.setTarget(kFeedbackSpan * (x - 0.5f));
        mixUpdate(mixValue());
        break;
    case kInvert: mixUpdate(mixValue()); break;
    case kLowCut: {
        const float f = x >= 0.01f ? 20.0f * std::exp(3.912023f * x) : 5.0f;
        lowCut_ = onePoleCoefficient(f / sampleRate);
        lowCutFrequency_.setTarget(std::log(f / sampleRate));
        break;
    }
    case kLfoWave: wave_.setTarget(2.0f * x); break;
    // One unit is 180 degrees and 0.5 becomes 2, a whole cycle and so no offset. The range 1..3
    // keeps the sum with a phase from going negative, so readTaps() only has to wrap downwards.
    case kLfoPhase: offset_.setTarget(2.0f * x + 1.0f); break;
    case kMix: mixUpdate(mixValue()); break;
    default: break;
    }
    // Rate has no smoother. Elsewhere the flag goes up after the target is written, so the block
    // that clears it finds the new target.
    if (index != kRate)
        gliding_ = true;
}

const zqParameterInfo* Flanger::getParameterInfo(std::int32_t index)
{
    if (index == kRate)
        table_[kRate].type = syncedRateDisplayType(sync_, &kLfoRate001To10Hz);
    return N4Effect::getParameterInfo(index);
}

void Flanger::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    if (!sync_)
        return;
    applyRate();
    notifyObservers(1, kRate, values[kRate]);
}

bool Flanger::setData(std::int32_t code, const void* data, std::int32_t size)
{
    (void)data;
    (void)size;
    if (code != kQuietCode)
        return false;
    feedback_.setTarget(std::min(kQuietFeedback, std::max(-kQuietFeedback, feedback_.getTarget())));
    return true;
}

void Flanger::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    if (!beginStereoBlock(ring_.data != nullptr, inputs, outputs, offset, frames))
        return;
    const bool locked = sync_ && !triggered_ && streamInfo;
    if (!runTail(flags, frames)) {
        // Once the tail has run out the block is skipped, unless something still glides. The phase
        // moves on all the same, so the sweep is in place when sound returns.
        if (!gliding_) {
            if (locked)
                phase_ = static_cast<float>(
                    rate_.barPhase(std::fabs(streamInfo->getPosition() - streamInfo->getBarOffset()), 1.0));
            else
                phase_ = static_cast<float>(rate_.advanced(phase_, frames, -1.0));
            return;
        }
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }

    // Trigger: restart the sweep at its minimum; on release the mix returns over two beats.
    const double bps = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
    // ramp_ is 1 while the trigger is held and falls to 0 after release; a press during that fall
    // restarts the sweep too. This runs before gliding_ is read, so the new mix targets take
    // effect in this block.
    if (trigger_ && ramp_ < 1.0f) {
        triggered_ = true;
        ramp_ = 1.0f;
        mixUpdate(0.5f);
        // The new sweep starts at its minimum while the old one fades out.
        oldPhase_ = phase_;
        phase_ = 0.0f;
        restart_.start(kRestartSeconds, sampleRate);
    } else if (!trigger_ && ramp_ > 0.0f) {
        // At 120 bpm and 48 kHz, 480 frames take 0.01 off ramp_. The return is quadratic: with Mix
        // at 1, a ramp_ of 0.5 gives a mix of 0.875.
        ramp_ = std::max(0.0f, ramp_ - static_cast<float>(bps * frames * 0.5));
        const float mix = values[kMix];
        mixUpdate(ramp_ * ramp_ * (0.5f - mix) + mix);
    }

    double inc = rate_.increment;
    if (sync_ && !triggered_ && streamInfo) {
        const double t = rate_.barPhase(streamInfo->getPosition() - streamInfo->getBarOffset(), 1.0);
        // The lock steers the phase through its increment, since overwriting the phase would make
        // the delay jump.
        inc = rate_.lockedIncrement(phase_, t, sampleRate);
    }
    const float increment = static_cast<float>(inc);

    // Cleared before the smoothers are examined, so a change arriving during the block raises it
    // again for the next one.
    const bool stepping = gliding_.exchange(false);
    if (stepping) {
        bool again = false;
        // beginBlock() stands before the || so that it runs for every smoother, even when again is
        // already true.
        for (SmoothValue* g : {&feedback_, &offset_, &wave_, &wet_, &dry_, &depth_, &delay_, &lowCutFrequency_})
            again = g->beginBlock() || again;
        if (again)
            gliding_ = true;
    }
    if (restart_.running())
        gliding_ = true;

    const int R = ring_.lengthA;
    float* b = ring_.data;
    // The longest delay that stays inside the ring with its interpolation neighbours.
    const float longest = static_cast<float>(R / 2 - 3);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i];
        const float xr = inR[i];
        if (stepping) {
            for (SmoothValue* g : {&delay_, &depth_, &feedback_, &offset_, &wave_, &wet_, &dry_})
                g->advance();
            if (lowCutFrequency_.moving)
                lowCutNow_ = onePoleCoefficient(std::exp(lowCutFrequency_.advance()));
        }
        const float lowCut = lowCutNow_;
        const float fb = feedback_.current;
        // The cubic f - f^3/12 is flat at 2, so the clamp joins it without a corner. At most 0.25
        // * (2 - 8/12), a third, returns to the line, which bounds the loop even at a feedback of
        // 4.05, where the small-signal factor is 1.01.
        const float fl = std::min(2.0f, std::max(-2.0f, fb * lastL_));
        const float fr = std::min(2.0f, std::max(-2.0f, fb * lastR_));
        const float ul = 0.25f * (fl - fl * fl * fl / 12.0f) + xl;
        const float ur = 0.25f * (fr - fr * fr * fr / 12.0f) + xr;
        lowL_ += (ul + kDenormal - lowL_) * lowCut;
        lowR_ += (ur + kDenormal - lowR_) * lowCut;

        // The ring fills downwards, so a higher index is an older frame. At the wrap the two
        // newest frames, at 0..3, are copied behind the end, where they continue the frame about
        // to be written there.
        if (--write_ < 0) {
            for (int g = 0; g < 4; ++g)
                b[R + g] = b[g];
            write_ = R - 1;
        }
        b[write_] = ur - lowR_;
        --write_;
        b[write_] = ul - lowL_;

        phase_ += increment;
        if (phase_ > 1.0f)
            phase_ -= 2.0f;
        const float wave = wave_.current;
        // The taps of a sweep phase, read from the ring into y.
        auto readTaps = [&](float phase, float y[2]) {
            float q = phase + offset_.current;
            while (q > 1.0f)
                q -= 2.0f;
            const float shapes[2] = {sweepShape(phase, wave), sweepShape(q, wave)};
            for (int c = 0; c < 2; ++c) {
                const float D = std::min(longest, std::max(0.0f, shapes[c] * depth_.current + delay_.current));
                const int n = static_cast<int>(D);
                float u = D - static_cast<float>(n);
                int p = write_ + c + 2 * n;
                if (p >= R)
                    p -= R;
                const float a = b[p] + (b[p + 2] - b[p]) * u;
                // A second read half a sample further back is averaged in, so the treble loss
                // varies less with the fraction. A delay of 10.7 also reads at 11.2: u becomes
                // 1.2, then 0.2 from the next frame.
                u += 0.5f;
                int p2 = p;
                if (u > 1.0f) {
                    u -= 1.0f;
                    p2 = p + 2;
                }
                y[c] = 0.5f * (a + b[p2] + (b[p2 + 2] - b[p2]) * u);
            }
        };
        float y[2];
        readTaps(phase_, y);
        if (restart_.running()) {
            // The old sweep keeps moving at the same speed while w carries the output over to the
            // new one.
            oldPhase_ += increment;
            if (oldPhase_ > 1.0f)
                oldPhase_ -= 2.0f;
            float old[2];
            readTaps(oldPhase_, old);
            const float w = restart_.advance();
            for (int c = 0; c < 2; ++c)
                y[c] = old[c] + (y[c] - old[c]) * w;
        }
        // A factor above 1 overshoots and so lifts the treble, with a gain of 1 at DC and about
        // 1.94 at Nyquist. It stays stable because 1 - 1.32 is within -1..1.
        lastL_ += (y[0] - lastL_) * kEmphasis;
        lastR_ += (y[1] - lastR_) * kEmphasis;
        outL[i] = lastL_ * wet_.current + xl * dry_.current;
        outR[i] = lastR_ * wet_.current + xr * dry_.current;
    }

    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
