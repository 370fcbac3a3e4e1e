/*
 * Both delays run through one templated block loop; the dynamic one adds gains that follow the
 * input level. A parameter write stores the 0 to 1 value, maps it to glide targets, read offsets
 * or filter coefficients, and counts a change. The next block sees the pending crossfade and moves
 * offsets and gains to the new targets together. Within a frame the ring is read, filtered, mixed
 * to the output and then written with input plus feedback. prepare must run before process,
 * because it sizes the ring and replays the stored values against the sample rate.
 */
#include "engine/modules/time/Delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// The entry order must match the Mode enum, since toStep(v) is stored in mode_ as it is.
const zqParameterTypeString s_mode("Mono|Stereo|Cross");
const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zqParameterTypeExp s_envRate(nullptr, "s", 0.01f, 1.0f);

const char kRatioHelp[] = "Balance of left and right delay times";

const zqParameterInfo s_params[Delay::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", nullptr, nullptr, 0, nullptr}, // type follows Sync
    {3, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "L/R Ratio", &kDelayRatio, kRatioHelp, 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// Rows 0 to 7 must keep the order of Delay::Param, because mapDelayParameter handles them for both
// classes. Row 8 is Mix in the plain table but EnvFbk here, which is why the position of Mix is
// passed to the constructor.
const zqParameterInfo s_dynamicParams[DynamicDelay::kDynamicParamCount] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", nullptr, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "Ratio", &kDelayRatio, kRatioHelp, 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {8, "EnvFbk", 0, 0.25f, "Env > Fbk", &s_biPercent, nullptr, 0, nullptr},
    {9, "EnvMix", 0, 0.0f, "Env > Mix", &s_biPercent, nullptr, 0, nullptr},
    {10, "EnvRate", 0, 0.5f, "Env Rate", &s_envRate, nullptr, 0, nullptr},
    {11, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// Keeps the loop gain below 1 at full feedback. Even the boosted shorter lane stays under it: at
// an extreme ratio it gets the square root of 0.95, about 0.975.
constexpr float kFeedbackScale = 0.95f;
constexpr float kHighCutOpen = 0.99f;
// Added to what is written to the ring, so that decaying echoes settle at a tiny offset instead of
// sinking into slow denormal floats.
constexpr float kDenormal = 1e-8f;

// Envelope depth and base of one modulation knob (targets; a change crossfades in): depth 40 b |b|, base 1 - 2.2 b above
// the centre (so positive settings close the path on silence), else 1.
void envelopeLaw(float v, GlideValue& base, GlideValue& depth)
{
    // v = 0.75 gives b = 0.25, depth 2.5 and base 0.45, so the gain is 0.45 on silence and reaches
    // 1 at an envelope of 0.22. v = 0.25 gives depth -2.5 and base 1, so the gain falls to 0 at an
    // envelope of 0.4. The centre gives depth 0 and base 1, no modulation.
    const float b = v - 0.5f;
    depth.setTarget(40.0f * b * std::fabs(b));
    base.setTarget(b > 0.0f ? 1.0f - 2.2f * b : 1.0f);
}

} // namespace

// ---------------------------------------------------------------- Delay

Delay::Delay(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : Delay(parent, streamInfo, s_params, kParamCount, kMix) {}

Delay::Delay(zqDSP_Parent* parent, zqStreamInfo* info, const zqParameterInfo* table, int count, int mixIndex)
    : N4Effect(parent, info), mixIndex_(mixIndex)
{
    // Each instance needs its own copy because the type of its Time row changes with its Sync
    // setting. rows_ holds 12 entries, so a longer table needs a larger array.
    std::copy(table, table + count, rows_);
    rows_[kTime].type = noteValues17().type;
    setParameterTable(rows_, count, count);
}

Delay::~Delay() = default;

zqDSP* Delay::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Delay(parent, streamInfo); }
const zqParameterInfo* Delay::parameterTable() { return s_params; }

void Delay::setTimeRowType()
{
    rows_[kTime].type = sync_.load(std::memory_order_relaxed) ? static_cast<const zqParameterType*>(noteValues17().type)
                                                              : &kDelayTimeType;
}

const zqParameterInfo* Delay::getParameterInfo(std::int32_t index)
{
    // The Time row is refreshed on query, so a caller gets the type that fits the current Sync
    // state without setParameter touching the table.
    if (index == kTime)
        setTimeRowType();
    return zqDSP::getParameterInfo(index);
}

bool Delay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const int R = ring_.prepare(sampleRate, kRingSeconds);
    tailLength = R;
    bandL_.reset();
    bandR_.reset();
    // This comes after the ring is sized, because a synced time is limited by its length. The call
    // is virtual, so the envelope rows of DynamicDelay are mapped here too. The settle calls below
    // then make the targets current, so playback starts without a glide.
    for (std::int32_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    cuts_.settle();
    wet_.settle();
    dry_.settle();
    feedbackL_.settle();
    feedbackR_.settle();
    width_.settle();
    crossfade_.settle(R);
    peak_ = envelope_ = 0.0f;
    return true;
}

void Delay::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index < 0 || index >= totalCount)
        return;
    // The change is counted after its targets are stored, so a crossfade started by it finds the
    // new values.
    if (mapDelayParameter(index, v))
        crossfade_.countChange();
}

bool Delay::mapDelayParameter(std::int32_t index, float v)
{
    // Tested before the switch because the Mix row differs between the tables: 8 in Delay, 11 in
    // DynamicDelay.
    if (index == mixIndex_) {
        dry_.setTarget(mixDry(v));
        wet_.setTarget(mixWet(v));
        return true;
    }
    switch (index) {
    // The left and right feedback and the cross amount depend on the mode, so feedback is mapped
    // again once mode_ holds the new value.
    case kMode:
        mode_ = s_mode.toStep(v);
        setParameter(kFeedback, values[kFeedback]);
        return true;
    // The same stored time value means a note value or a free time depending on sync_, so sync_ is
    // set first and the time mapped again.
    case kSync:
        sync_ = zqParameterType::isOn(v);
        setParameter(kTime, values[kTime]);
        return true;
    case kTime: {
        const int R = ring_.length;
        const float T = sync_ ? syncedDelayFrames(noteValues17(), v, samplesPerBeat(streamInfo, sampleRate), 1.0f, R)
                              : freeDelayFrames(v, sampleRate);
        crossfade_.setTargets(ratioOffsets(T, values[kRatio]));
        return true;
    }
    case kFeedback: {
        const float c = kFeedbackScale * v;
        const int mode = mode_;
        float left = c, right = c;
        // The lower limit on v also keeps log(c) away from zero. With v = 0.5 and ratio 0.25, c is
        // 0.475 and the exponent 0.75, so the left, shorter lane gets about 0.57 while the right
        // keeps 0.475.
        if (mode == kStereo && v > 0.05f) {
            const float ratio = values[kRatio];
            const float shorter = std::exp((1.0f - std::fabs(ratio - 0.5f)) * std::log(c));
            if (ratio < 0.5f)
                left = shorter;
            else
                right = shorter;
        }
        feedbackL_.setTarget(left);
        feedbackR_.setTarget(right);
        cross_ = mode == kCross ? 1.0f : 0.0f;
        return true;
    }
    // The ratio enters both the feedback split and the read offsets, so both are mapped again.
    case kRatio:
        setParameter(kFeedback, values[kFeedback]);
        mapDelayParameter(kTime, values[kTime]);
        return true;
    case kWidth:
        // This is the share of the left/right difference moved across in run. Full width gives 0
        // and leaves the lanes alone; zero width gives 0.5, so both outputs become (yL + yR) / 2.
        width_.setTarget(0.5f - 0.5f * v * v);
        return true;
    case kLowCut:
        cuts_.low.setTarget(onePoleCoefficient(s_lowCut.toPlain(v) / sampleRate));
        return true;
    case kHighCut:
        cuts_.high.setTarget(v > kHighCutOpen ? 1.0f : onePoleCoefficient(s_highCut.toPlain(v) / sampleRate));
        return true;
    default:
        return false;
    }
}

void Delay::transport(std::uint32_t, double)
{
    // A synced time depends on the tempo, which may differ after a transport change; a free time
    // does not.
    if (sync_)
        setParameter(kTime, values[kTime]);
}

void Delay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    run<false>(inputs, outputs, frames, flags, offset);
}

template <bool Dynamic>
void Delay::run(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    if (!beginStereoBlock(ring_.ready(), inputs, outputs, offset, frames))
        return;

    const float s0 = rampStep;

    // The tail countdown follows every block, a crossfading one too: what is played
    // during a crossfade (the one a transport start or a row move begins right after
    // loading) refills it, so its echoes are not cut when the input then falls silent.
    // A crossfade still runs to its end on silent input.
    const bool pending = crossfade_.pending();
    if (!runTail(flags, frames) && !pending) {
        if (Dynamic)
            peak_ = envelope_ = 0.0f;
        return;
    }

    // Loaded once, so a mode change from another thread cannot switch the routing in the middle of
    // a block.
    const int mode = mode_.load(std::memory_order_relaxed);
    const bool mono = mode == kMono;
    const int R = ring_.length;
    float s = 0.0f;
    float x = crossfade_.x;
    if (pending) {
        s = crossfade_.begin(s0, frames, R);
        // k is the part of the remaining crossfade that one frame covers, so the gains arrive when
        // x reaches 1. With x = 0.5 and s = 0.001, 500 frames remain and k is 0.002. x must be
        // below 1 here.
        const float k = s / (1.0f - x);
        for (GlideValue* g : {&feedbackL_, &width_, &dry_, &wet_})
            g->stepOver(k);
        if (!mono)
            feedbackR_.stepOver(k);
        else
            feedbackR_.step = 0.0f;
    }

    float* ring = ring_.buffer.data; // written here; the heads read it
    StereoReadHeads heads;
    heads.start(ring_, crossfade_, 0);

    const bool cutsMoving = cuts_.beginBlock(rampStep, frames);
    const float cross = cross_.load(std::memory_order_relaxed);
    const float envC = envCoeff_.load(std::memory_order_relaxed);
    // A new envelope law is crossfaded in with the read positions: the gains of the old
    // law (current) and of the new one (target) both follow the envelope, x moves
    // between them.
    const bool lawsChange = Dynamic && pending;
    // The targets are read once, so the law stored when the crossfade finishes is the one the loop
    // faded to, even if a knob moves meanwhile.
    const float fbBaseNext = fbBase_.getTarget(), fbDepthNext = fbDepth_.getTarget();
    const float mixBaseNext = mixBase_.getTarget(), mixDepthNext = mixDepth_.getTarget();

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    int w = ring_.write;

    for (std::int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so a host may pass the same
        // buffers for input and output.
        const float xl = inL[i];
        const float xr = inR[i];
        float tapL, tapR;
        if (pending) {
            x += s;
            for (GlideValue* g : {&feedbackL_, &feedbackR_, &width_, &dry_, &wet_})
                g->advance();
        }
        heads.read(ring_, pending, x, tapL, tapR);
        if (cutsMoving)
            cuts_.advance();
        const float yL = bandL_.run(tapL, cuts_.high.current, cuts_.low.current);
        const float yR = bandR_.run(tapR, cuts_.high.current, cuts_.low.current);

        float g = 1.0f;
        float h = 1.0f;
        if (Dynamic) {
            // peak_ jumps up at once and falls exponentially; envelope_ smooths it with the same
            // coefficient. With envC = 0.01, a full-scale hit sets peak_ to 1 in one frame while
            // envelope_ rises from 0 to only 0.01. The small offset keeps the falling peak out of
            // denormals.
            const float p = std::max(std::fabs(xl) + 1e-8f, std::fabs(xr));
            if (p <= peak_)
                peak_ += (p - peak_) * envC;
            else
                peak_ = p;
            envelope_ += (peak_ - envelope_) * envC;
            // The clamp lets the envelope only lower feedback and wet level, never raise them
            // above the knob settings, so the loop gain stays below 1.
            g = std::min(std::max(fbBase_.current + fbDepth_.current * envelope_, 0.0f), 1.0f);
            h = std::min(std::max(mixBase_.current + mixDepth_.current * envelope_, 0.0f), 1.0f);
            if (lawsChange) {
                const float gNext = std::min(std::max(fbBaseNext + fbDepthNext * envelope_, 0.0f), 1.0f);
                const float hNext = std::min(std::max(mixBaseNext + mixDepthNext * envelope_, 0.0f), 1.0f);
                g += (gNext - g) * x;
                h += (hNext - h) * x;
            }
        }

        const float m = (yL - yR) * width_.current;
        const float wet = Dynamic ? wet_.current * h : wet_.current;
        const float dry = dry_.current;
        if (mono) {
            // Both ring sides get the same sample, so in Mono the outputs differ only through
            // their read offsets and dry input. Only the left feedback gain is used.
            const float f = crossfade_.longerLane(yL, yR, pending, x);
            const float in = (xl + xr) * 0.5f + g * feedbackL_.current * f + kDenormal;
            ring[w] = in;
            ring[w + 1] = in;
            outL[i] = (yL - m) * wet + xl * dry;
            outR[i] = (yR + m) * wet + xr * dry;
        } else {
            outL[i] = (yL - m) * wet + xl * dry;
            outR[i] = (yR + m) * wet + xr * dry;
            // Feedback takes the filtered taps before width and mix, so those two shape the output
            // but do not build up from echo to echo.
            const float a = xl + g * feedbackL_.current * yL + kDenormal;
            const float b = xr + g * feedbackR_.current * yR + kDenormal;
            // With cross = 1 the two writes swap: a = 0.8 and b = 0.2 give k = 0.6, so 0.2 goes
            // left and 0.8 right. With cross = 0 they stay in their lanes.
            const float k = (a - b) * cross;
            ring[w] = a - k;
            ring[w + 1] = b + k;
        }
        // The ring is interleaved, left then right, so w must stay even and wraps by whole frames.
        w += 2;
        if (w >= R)
            w = 0;
    }
    ring_.write = w;
    crossfade_.x = x;

    if (pending) {
        // Mono does not use the right gain, so it can jump to its target and is up to date when
        // another mode needs it.
        if (mono)
            feedbackR_.current = feedbackR_.getTarget();
        // Settling removes the rounding error left by the added steps.
        if (crossfade_.finish()) {
            feedbackL_.settle();
            feedbackR_.settle();
            width_.settle();
            dry_.settle();
            wet_.settle();
            if (Dynamic) {
                fbBase_.current = fbBaseNext;
                fbDepth_.current = fbDepthNext;
                mixBase_.current = mixBaseNext;
                mixDepth_.current = mixDepthNext;
            }
        }
        for (GlideValue* g : {&feedbackL_, &feedbackR_, &width_, &dry_, &wet_})
            g->step = 0.0f;
    }

    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    // Needs the finished output, so it runs after the loop.
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

// ---------------------------------------------------------------- DynamicDelay

DynamicDelay::DynamicDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : Delay(parent, streamInfo, s_dynamicParams, kDynamicParamCount, kDynamicMix)
{
}

zqDSP* DynamicDelay::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new DynamicDelay(parent, streamInfo); }
const zqParameterInfo* DynamicDelay::parameterTable() { return s_dynamicParams; }

bool DynamicDelay::prepare(zqStreamInfo* info)
{
    Delay::prepare(info);
    peak_ = envelope_ = 0.0f;
    // Delay::prepare has only set the targets of the envelope laws; without this the first block
    // would still use the previous ones.
    for (GlideValue* g : {&fbBase_, &fbDepth_, &mixBase_, &mixDepth_})
        g->settle();
    return true;
}

void DynamicDelay::setParameter(std::int32_t index, float v)
{
    if (index == kEnvFbk || index == kEnvMix || index == kEnvRate) {
        zqDSP::setParameter(index, v);
        // The follower rate is exp(5 - 4v) per second, a time constant of about 6.7 ms at v = 0,
        // 50 ms at 0.5 and 368 ms at 1. Dividing by the sample rate keeps it the same at any rate.
        if (index == kEnvFbk)
            envelopeLaw(v, fbBase_, fbDepth_);
        else if (index == kEnvMix)
            envelopeLaw(v, mixBase_, mixDepth_);
        else
            envCoeff_ = static_cast<float>(1.0 - std::exp(-std::exp(5.0 - 4.0 * static_cast<double>(v)) /
                                                          static_cast<double>(sampleRate)));
        crossfade_.countChange();
        return;
    }
    Delay::setParameter(index, v);
}

bool DynamicDelay::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != 'PTKE' || totalCount <= 1)
        return Delay::setData(code, data, size);
    // sync_ must be off before the time is mapped, so that the stored value is read as a free
    // time. Observers are told because the value is written directly, and one counted change
    // covers the whole switch.
    values[kSync] = 0.0f;
    notifyObservers(1, kSync, 0.0f);
    sync_ = zqParameterType::isOn(values[kSync]);
    mapDelayParameter(kTime, values[kTime]);
    crossfade_.countChange();
    return true;
}

void DynamicDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    run<true>(inputs, outputs, frames, flags, offset);
}

} // namespace N4
} // namespace Zel
