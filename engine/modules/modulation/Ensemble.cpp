/*
 * Mixes three swept taps of one mono delay line into a stereo ensemble. The work runs at two
 * rates: every kUpdate samples process advances the LFO and the time glides and lets aim give each
 * tap a slope towards its new delay, and in between the taps just follow that slope. write_ runs
 * downwards through the line, so a tap's delay is its distance above write_. gliding_ covers the
 * per-sample level glides, while depth, delay and shimmer step with the updates. prepare must come
 * before process, as it allocates the line.
 */
#include "engine/modules/modulation/Ensemble.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeSquared s_ms("%.2f", "ms", 0.0f, 24.0f);
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[Ensemble::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &s_ms, nullptr, 0, nullptr},
    {2, "Delay", 0, 0.0f, "Delay", &s_ms, nullptr, 0, nullptr},
    {3, "Shimmer", 0, 0.5f, "Shimmer", &s_percent, nullptr, 0, nullptr},
    {4, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {5, "Mix", 0, 0.75f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kMaxMs = 24.0f;
constexpr float kLineSeconds = 0.05f;
constexpr int kMinLine = 128;
constexpr float kPi = 3.14159265f;
constexpr float kDenormal = 1e-8f;
constexpr float kFeedback = 0.2f;
constexpr float kLevelGlideSeconds = 0.015f; // each stage
constexpr float kTimeGlideSeconds = 0.05f;   // depth and shimmer: slow enough to be heard as no pitch
constexpr float kDelayGlideSeconds = 0.1f;

// A tap's sweep: the slow shape (1 - |q|) q around its centre c, plus a shimmer at n
// times the LFO rate.
inline float sweep(float q, float n, float centre, float shimmer)
{
    // For q in -1..1 the slow part stays within +-0.25 and the shimmer within 0..2 x shimmer. With
    // a whole n the sine is 0 at both ends, so the jump of q from 1 to -1 makes no step.
    return (std::sin(q * n * kPi) + 1.0f) * shimmer + (1.0f - std::fabs(q)) * q + centre;
}

} // namespace

Ensemble::Ensemble(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

Ensemble::~Ensemble() = default;

zqDSP* Ensemble::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Ensemble(parent, streamInfo); }
const zqParameterInfo* Ensemble::parameterTable() { return s_params; }

bool Ensemble::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    length_ = std::max(kMinLine, static_cast<int>(kLineSeconds * sampleRate));
    line_.resize(length_, 1);
    // Makes the very first sample run an update, so the taps are aimed before they are read.
    countdown_ = 1;
    write_ = 0;
    for (Tap& t : taps_)
        t = Tap();
    phase_ = 0.0f;
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothValue* g : {&width_, &dry_, &wet_})
        g->setTime(kLevelGlideSeconds, sampleRate);
    // Stepped once per update.
    depth_.setTime(kTimeGlideSeconds, sampleRate / kUpdate);
    // The rate handed over is that of the updates; with the plain sample rate these glides would
    // take kUpdate times as long.
    shimmer_.setTime(kTimeGlideSeconds, sampleRate / kUpdate);
    delay_.setTime(kDelayGlideSeconds, sampleRate / kUpdate);
    for (SmoothValue* g : {&depth_, &delay_, &width_, &shimmer_, &dry_})
        g->settle();
    wet_.settle(0.0f); // the ensemble fades in after prepare
    gliding_ = true;
    return true;
}

void Ensemble::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    const float ms = 0.001f * sampleRate;
    switch (index) {
    // The phase moves once per update over a cycle of 2 units, hence both factors.
    case kRate: increment_ = 2.0f * kUpdate * kLfoRate001To10Hz.toPlain(x) / sampleRate; break;
    case kDepth: depth_.setTarget(kMaxMs * x * x * ms); break;
    // The extra 0.001 sample keeps the tap targets above zero when Depth and Delay are both 0.
    case kDelay: delay_.setTarget(kMaxMs * x * x * ms + 0.001f); break;
    case kShimmer: shimmer_.setTarget(0.1f * x); break;
    case kWidth: width_.setTarget(1.5f * x); break;
    case kMix:
        dry_.setTarget(1.0f - x * x);
        wet_.setTarget(0.3f * x - 0.15f * x * x);
        break;
    default: break;
    }
    if (index != kRate)
        gliding_ = true;
}

void Ensemble::aim(Tap& tap, float target) const
{
    // The distance wraps with the line: for a length of 2400, a tap at 10 and write_ at 2390 give
    // -2380, which becomes 20.
    int d = tap.index - write_;
    if (d < 0)
        d += length_;
    // write_ drops by 1 per sample, so a step of -1 holds the delay. A target longer by half of
    // kUpdate gives -0.5 and arrives at the next update. The limit at 0 lets a delay grow by at
    // most one sample per sample, and what is left is made up later, since each call measures the
    // real position again. process relies on steps that are not positive.
    tap.step = std::min(0.0f, (target - static_cast<float>(d) - tap.fraction) / kUpdate - 1.0f);
}

void Ensemble::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                       std::int32_t offset)
{
    if (!beginStereoBlock(line_.data != nullptr, inputs, outputs, offset, frames))
        return;
    if (!runTail(flags, frames)) {
        if (!gliding_)
            return;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
    const bool stepping = gliding_.exchange(false);
    if (stepping) {
        bool again = false;
        for (SmoothValue* g : {&width_, &dry_, &wet_})
            again = g->beginBlock() || again;
        if (again)
            gliding_ = true;
    }
    // Begun in each rendered block whatever gliding_ says, because the updates below advance them
    // without asking for stepping.
    for (SmoothValue* g : {&depth_, &delay_, &shimmer_})
        g->beginBlock();
    const float inc = increment_.load(std::memory_order_relaxed);
    const int L = length_;
    float* b = line_.data;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t n = 0; n < frames; ++n) {
        if (stepping)
            for (SmoothValue* g : {&width_, &dry_, &wet_})
                g->advance();
        if (--countdown_ <= 0) {
            countdown_ = kUpdate;
            phase_ += inc;
            for (SmoothValue* g : {&depth_, &delay_, &shimmer_})
                g->advance();
            if (phase_ > 1.0f)
                phase_ -= 2.0f;
            const float depth = depth_.current, delay = delay_.current, shimmer = shimmer_.current;
            const float q1 = phase_;
            // Adds 0.64 and wraps into the -1..1 cycle: 0.5 becomes -0.86. The next line does the
            // same with 1.27, which spaces the three taps roughly a third of a cycle apart.
            const float q2 = phase_ > 0.36f ? phase_ - 1.36f : phase_ + 0.64f;
            const float q3 = phase_ > -0.27f ? phase_ - 0.73f : phase_ + 1.27f;
            // At the top settings no target exceeds about 45.6 ms (0.9 x 24 + 24 for this tap), so
            // the taps stay within the 50 ms line.
            aim(taps_[0], sweep(q1, 5.0f, 0.45f, shimmer) * depth + delay);
            aim(taps_[1], sweep(q2, 6.0f, 0.4f, shimmer) * depth + 0.9f * delay);
            aim(taps_[2], sweep(q3, 7.0f, 0.35f, shimmer) * depth + 1.1f * delay);
        }
        float y[3];
        for (int t = 0; t < 3; ++t) {
            Tap& tap = taps_[t];
            const int i = tap.index;
            y[t] = b[i] + (b[i + 1] - b[i]) * tap.fraction;
            tap.fraction += tap.step;
            // A step below -1, as when a delay shortens, can cross more than one sample, so this
            // has to be a loop.
            while (tap.fraction < 0.0f) {
                if (--tap.index < 0)
                    tap.index = L - 1;
                tap.fraction += 1.0f;
            }
        }
        const float c = y[0] + y[1] + y[2];
        // Left gets y[0] (1 + width) + y[1] (1 - width) + y[2], and right the same with the first
        // two swapped. The difference cancels in a mono sum, and at width 0 both sides carry the
        // same wet signal.
        const float e = (y[0] - y[1]) * width_.current;
        const float xl = inL[n];
        const float xr = inR[n];
        outL[n] = xl * dry_.current + c + e;
        outR[n] = xr * dry_.current + c - e;
        if (--write_ < 0) {
            write_ = L - 1;
            // Refreshes the spare cell behind the line, so a tap at L - 1 can interpolate towards
            // b[i + 1] without a wrap test.
            b[L] = b[0];
        }
        // Three taps at 0.2 each give a loop gain of at most 0.6, so the echoes die away.
        b[write_] = (xl + xr) * wet_.current + kDenormal + kFeedback * c;
    }
}

} // namespace N4
} // namespace Zel
