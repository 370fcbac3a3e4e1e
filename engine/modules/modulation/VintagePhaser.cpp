/*
 * Sends left and right through chains of first-order allpass stages and mixes the result with the
 * dry signal. setParameter turns control values into atomics and smoother targets, which process
 * and update pick up while audio runs. A countdown in the sample loops calls update every kUpdate
 * samples; it steps the sweep glides and both LFO phases, and aim then turns each phase into a
 * linear coefficient ramp. prepare must run first, because it derives the rate-dependent values
 * and settles the glides.
 */
#include "engine/modules/modulation/VintagePhaser.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeExp s_rate("%.2f", "Hz", 0.1f, 10.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeFloat s_degrees("%+.0f", "deg", -180.0f, 180.0f);
const zqParameterTypeExp s_ratePercent("%.0f", "%", 25.0f, 400.0f);
const zqParameterTypeString s_offsetType("Phase|Rate");
const zqParameterTypeString s_model("Vibe|Stone|Ninety|Tron");

const zqParameterInfo s_params[VintagePhaser::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Rate", 0, 0.5f, "Rate", &s_rate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &s_percent, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "Offset", 0, 0.5f, "Offset", &s_degrees, nullptr, 0, nullptr},
    {4, "OffsetType", 0, 0.0f, "Offset Type", &s_offsetType, nullptr, 0, nullptr},
    {5, "Model", 0, 0.67f, "Model", &s_model, nullptr, 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kLn100 = 4.605f;
constexpr float kInverseUpdate = 1.0f / VintagePhaser::kUpdate;
constexpr float kDenormal = 1e-8f;
constexpr float kHighestCoefficient = 0.99f;
constexpr float kLowCutHz = 750.0f;
constexpr float kGlideSeconds = 0.015f;      // mix and feedback, each stage
constexpr float kSweepGlideSeconds = 0.04f;  // the sweep's Depth, each stage
constexpr float kModelFadeSeconds = 0.03f;   // each way

// One allpass stage on state s.
inline float stage(float c, float v, float& s)
{
    // Transposed form of (c + z^-1) / (1 + c z^-1): the gain is 1 at every frequency and only the
    // phase turns. The pole lies at -c, so c must stay strictly between -1 and 1.
    const float y = c * v + s;
    s = v - c * y;
    return y;
}

} // namespace

VintagePhaser::VintagePhaser(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // Each instance needs its own copy because getParameterInfo switches the Offset row's type
    // with the mode, while s_params is shared and constant.
    std::copy(s_params, s_params + kParamCount, table_);
    setParameterTable(table_, kParamCount, kParamCount);
}

VintagePhaser::~VintagePhaser() = default;

zqDSP* VintagePhaser::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new VintagePhaser(parent, streamInfo); }
const zqParameterInfo* VintagePhaser::parameterTable() { return s_params; }

bool VintagePhaser::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // The increments and the sweep depend on sampleRate, so the values are applied again. The
    // order does no harm: kRate refreshes the right increment through kOffset, and kModel
    // recomputes the sweep that kDepth set with the previous model.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothValue* g : {&feedbackA_, &feedbackB_, &wet_, &dry_})
        g->setTime(kGlideSeconds, sampleRate);
    for (SmoothGlide* g : {&curveNow_, &spanNow_, &baseNow_})
        g->setTime(kSweepGlideSeconds, sampleRate / kUpdate);
    feedbackA_.settle();
    feedbackB_.settle();
    lowCut_ = std::min(1.0f, kLowCutHz / sampleRate);
    offset_.settle();
    countdown_ = 1;
    left_ = Channel();
    right_ = Channel();
    phase_ = rightPhase_ = 0.0f;
    const float m = mix_;
    wet_.setTarget(mixWet(m));
    dry_.setTarget(mixDry(m));
    wet_.settle();
    dry_.settle();
    appliedModel_ = model_.load();
    modelFade_.finish();
    const Sweep w = sweepOf(appliedModel_, values[kDepth], sampleRate);
    curveNow_.settle(w.curve);
    spanNow_.settle(w.span);
    baseNow_.settle(w.base);
    return true;
}

VintagePhaser::Sweep VintagePhaser::sweepOf(int model, float x, float sampleRate)
{
    // lo and hi are exponents: the stages' break frequency moves between 100 * 100^lo and 100 *
    // 100^hi Hz. Stone at depth 0.5 has lo 0.17 and hi 0.63, so about 219 to 1820 Hz. At depth 0
    // both are equal and the sweep stands still.
    float hi, lo;
    switch (model) {
    case kVibe:
        lo = 0.69f - 0.44f * x;
        hi = 0.69f + 0.287f * x + 0.1148f * (x - x * x);
        break;
    case kStone:
        lo = 0.34f - 0.34f * x;
        hi = 0.34f + 0.58f * x;
        break;
    case kNinety:
        lo = 0.5f - 0.4f * x;
        hi = 0.5f + 0.42f * x;
        break;
    default:
        lo = 0.77f - 0.56f * x;
        hi = 0.77f + 0.14f * (2.0f * x - x * x);
        break;
    }
    return {hi - lo, kLn100 * (hi - lo), std::log(6.2831855f / sampleRate) + kLn100 + kLn100 * hi};
}

// Publishes the selected model's sweep for the accessors. process calls sweepOf itself with
// appliedModel_, since the two models differ during a fade.
void VintagePhaser::applyDepth()
{
    const Sweep w = sweepOf(model_.load(), values[kDepth], sampleRate);
    curve_ = w.curve;
    span_ = w.span;
    base_ = w.base;
}

void VintagePhaser::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kRate:
        // The phase covers 2 units a cycle, -1 to 1, and moves once per kUpdate samples. Rate 0.5
        // gives 1 Hz, at 48 kHz 2 * 64 / 48000 = 0.00267 per update. The right increment is a
        // multiple of this one, so kOffset has to follow.
        increment_ = 0.1f * std::exp(4.60517f * x) * 2.0f * kUpdate / sampleRate;
        setParameter(kOffset, values[kOffset]);
        break;
    case kDepth: applyDepth(); break;
    case kFeedback:
        // Settings 0..1 map to 0..-0.9 here and to 0..0.8 below (0.5 gives -0.675 and 0.3).
        // Magnitudes under 1 let the feedback loops decay.
        feedbackA_.setTarget(-0.9f * (2.0f * x - x * x));
        feedbackB_.setTarget(0.4f * (x * x + x));
        break;
    case kOffset:
        // Offset 0.5, shown as 0 degrees, gives 2, a whole cycle. The range 1..3 in place of -1..1
        // keeps the sum with the left phase above -1, so update only has to wrap downwards.
        offset_.setTarget(2.0f * x + 1.0f);
        rightIncrement_ = 25.0f * std::exp(2.772589f * x) * increment_ * 0.01f;
        break;
    case kOffsetType: rateMode_ = s_offsetType.toStep(x) != 0; break;
    case kModel:
        model_ = s_model.toStep(x);
        applyDepth();
        break;
    case kMix: mix_ = x; break;
    default: break;
    }
}

const zqParameterInfo* VintagePhaser::getParameterInfo(std::int32_t index)
{
    if (index == kOffset)
        table_[kOffset].type = rateMode_ ? static_cast<const zqParameterType*>(&s_ratePercent) : &s_degrees;
    return N4Effect::getParameterInfo(index);
}

// Sets the coefficient ramps towards the sweep's value at phase p. Each step is the gap from the
// current coefficient divided by kUpdate, so rounding left over from one ramp is made up by the
// next.
void VintagePhaser::aim(Channel& ch, float p, int model) const
{
    const float B = baseNow_.current;
    const float D = spanNow_.current;
    float q;
    float k = 1.0f;
    if (model == kTron || model == kVibe) {
        const float t = std::fabs(p);
        const float bend = model == kTron ? curveNow_.current : 0.3f;
        q = std::exp(B - D * (t + bend * (t * t - t)));
        k = 0.03f;
    } else {
        // The break is highest at p = 0 and lowest at both 1 and -1, so the phase wrap leaves the
        // sweep continuous. For p = 0.5, u is 0.25 and the shape is 0.4375 of the span.
        const float u = p * p;
        q = std::exp(B - D * (2.0f * u - u * u));
        k = model == kStone ? 1.0f : 0.39f;
    }
    // A break above about a third of the sample rate (a low rate, a wide sweep) would put
    // the stage's pole outside the unit circle.
    ch.c1Step = (std::min(kHighestCoefficient, q - 1.0f) - ch.c1) * kInverseUpdate;
    if (model != kTron)
        ch.c2Step = (std::min(kHighestCoefficient, k * q - 1.0f) - ch.c2) * kInverseUpdate;
}

void VintagePhaser::update(int model)
{
    const float inc = increment_.load(std::memory_order_relaxed);
    for (SmoothGlide* g : {&curveNow_, &spanNow_, &baseNow_})
        g->advance();
    phase_ += inc;
    if (phase_ > 1.0f)
        phase_ -= 2.0f;
    if (rateMode_.load(std::memory_order_relaxed)) {
        rightPhase_ += rightIncrement_.load(std::memory_order_relaxed);
    } else {
        offset_.current += (offset_.getTarget() - offset_.current) * inc;
        rightPhase_ = phase_ + offset_.current;
    }
    // Left phase plus offset can reach 1 + 3 = 4, which takes two wraps, hence a loop and not a
    // single test.
    while (rightPhase_ > 1.0f)
        rightPhase_ -= 2.0f;
    aim(left_, phase_, model);
    aim(right_, rightPhase_, model);
}

void VintagePhaser::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!beginStereoBlock(true, inputs, outputs, offset, frames))
        return;
    const float m = mix_.load(std::memory_order_relaxed);
    wet_.setTarget(mixWet(m));
    dry_.setTarget(mixDry(m));
    const int wanted = model_.load(std::memory_order_relaxed);
    // Nothing is rendered on this path, so the glides jump to their targets and a new model is
    // taken over without a fade; the next rendered block starts on the current settings.
    if (!runTail(flags, frames)) {
        for (SmoothValue* g : {&feedbackA_, &feedbackB_, &wet_, &dry_})
            g->settle();
        offset_.settle();
        if (wanted != appliedModel_) {
            appliedModel_ = wanted;
            left_ = Channel();
            right_ = Channel();
        }
        modelFade_.finish();
        const Sweep w = sweepOf(appliedModel_, values[kDepth], sampleRate);
        curveNow_.settle(w.curve);
        spanNow_.settle(w.span);
        baseNow_.settle(w.base);
        return;
    }
    // A new model: the wet signal fades out, the model switches at the bottom of the
    // fade (its stages start afresh on the new sweep) and the wet signal fades in.
    if (modelFade_.atBottom()) {
        appliedModel_ = wanted;
        left_ = Channel();
        right_ = Channel();
        const Sweep w = sweepOf(appliedModel_, values[kDepth], sampleRate);
        curveNow_.settle(w.curve);
        spanNow_.settle(w.span);
        baseNow_.settle(w.base);
        countdown_ = 1;
        modelFade_.resume();
    } else if (wanted != appliedModel_) {
        modelFade_.start(kModelFadeSeconds, 0.0f, sampleRate);
    }
    // The targets come from the applied model, not the wanted one, so the old voicing keeps its
    // own range while it fades out.
    const Sweep w = sweepOf(appliedModel_, values[kDepth], sampleRate);
    curveNow_.begin(w.curve);
    spanNow_.begin(w.span);
    baseNow_.begin(w.base);
    wet_.beginBlock();
    dry_.beginBlock();
    feedbackA_.beginBlock();
    feedbackB_.beginBlock();
    const int model = appliedModel_;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    Channel* ch[2] = {&left_, &right_};
    // The wet level under a model change's fade.
    auto wetNow = [&]() { return wet_.advance() * modelFade_.advance(); };
    if (model == kTron) {
        for (std::int32_t n = 0; n < frames; ++n) {
            const float fb = feedbackB_.advance();
            // Called once per frame, outside the channel loop: each call steps both the glide and
            // the fade, and the channels must share one level.
            const float wet = wetNow();
            const float dry = dry_.advance();
            if (--countdown_ <= 0) {
                countdown_ = kUpdate;
                update(model);
            }
            for (int c = 0; c < 2; ++c) {
                Channel& s = *ch[c];
                s.c1 += s.c1Step;
                const float x = in[c][n];
                float y = s.feedback * fb + x + kDenormal;
                for (int st = 0; st < kStages; ++st)
                    y = stage(s.c1, y, s.stage[st]);
                // Subtracting a one-pole low pass takes the bass out of the feedback; the output
                // below uses y before that cut.
                s.feedback = y - s.low;
                s.low += s.feedback * lowCut_;
                out[c][n] = x * dry + y * wet;
            }
        }
        // This model does not use feedbackA_, so it jumps to its target and a later model change
        // does not begin on an old value.
        feedbackA_.settle();
    } else {
        // Vibe and Ninety keep a little negative feedback even at 0 (the glide's value
        // is mapped, so it glides too).
        for (std::int32_t n = 0; n < frames; ++n) {
            const float a = feedbackA_.advance();
            const float fa = model == kStone ? a : 0.6f * a - 0.1f;
            const float wet = wetNow();
            const float dry = dry_.advance();
            if (--countdown_ <= 0) {
                countdown_ = kUpdate;
                update(model);
            }
            for (int c = 0; c < 2; ++c) {
                Channel& s = *ch[c];
                s.c1 += s.c1Step;
                s.c2 += s.c2Step;
                const float v = in[c][n] + kDenormal;
                float y = stage(s.c2, stage(s.c1, v, s.stage[0]), s.stage[1]);
                // Feedback enters after the second stage, so the loop encloses only the last two
                // stages and carries the previous sample's output.
                y = y + s.feedback * fa;
                y = stage(s.c2, stage(s.c1, y, s.stage[2]), s.stage[3]);
                s.feedback = y;
                out[c][n] = v * dry + y * wet;
            }
        }
        feedbackB_.settle();
        left_.low = right_.low = 0.0f;
    }
}

} // namespace N4
} // namespace Zel
