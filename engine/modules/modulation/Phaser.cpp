/*
 * Shifts the phase of each channel through a chain of allpass stages whose shared coefficient is
 * swept by an LFO, and mixes the result with the input so that notches form. update runs once per
 * interval to move the glides and the phase and to set a coefficient step for each channel;
 * process adds that step per sample and calls run, which holds the stages, the feedback and the
 * mix. A new pole count runs old and new chains side by side for a crossfade. prepare sets the
 * interval before it applies the settings, because the LFO increment is scaled by it.
 */
#include "engine/modules/modulation/Phaser.h"

#include <algorithm>
#include <cmath>

#include "engine/core/LevelBound.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_centre(nullptr, "Hz", 100.0f, 10000.0f);
const zqParameterTypeString s_poles("2|4|6|8");
const zqParameterTypeFloat s_offset("%+.0f", "deg", -180.0f, 180.0f);

const zqParameterInfo s_params[Phaser::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {2, "Depth", 0, 0.5f, "Depth", &s_percent, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, "Reduce bass boost caused by feedback", 0, nullptr},
    {5, "Centre", 0, 0.5f, "Center", &s_centre, "Centre frequency for Depth control", 0, nullptr},
    {6, "Poles", 0, 0.6666667f, "Poles", &s_poles, "Each pair of poles produces one notch", 2, nullptr},
    {7, "LfoWave", 0, 0.0f, "LFO Wave", &s_percent, "Adjust from Triangle to Sine wave modulation", 0, nullptr},
    {8, "Offset", 0, 0.5f, "Offset", &s_offset, "LFO phase offset between left/right channels", 0, nullptr},
    {9, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kLn100 = 4.605f;        // the sweep spans two decades from 100 Hz
constexpr float kIntervalSeconds = 0.00036281178f;
constexpr float kFeedbackMax = 0.92f;
constexpr float kDenormal = 1e-8f;
constexpr float kLowestCoefficient = -0.99f;
constexpr float kHighestLowCut = 0.15f;
constexpr float kSweepGlideSeconds = 0.04f; // time constant of each stage of the sweep glides
constexpr float kPolesFadeSeconds = 0.05f;
enum Sweep { kSpan = 0, kBase, kLowCutCoefficient };

// One first-order allpass stage with its input and output memories.
inline float allpass(float c, float v, float& v1, float& y1)
{
    // The gain is 1 at all frequencies and only the phase turns, from 0 at DC to half a cycle at
    // the Nyquist frequency. The pole lies at c, so c must stay inside -1..1.
    const float y = (y1 - v) * c + v1;
    v1 = v;
    y1 = y;
    return y;
}

inline float chain(float c, float v, float* in, float* out, int from, int count)
{
    for (int s = from; s < from + count; ++s)
        v = allpass(c, v, in[s], out[s]);
    return v;
}

} // namespace

Phaser::Phaser(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // Each instance has its own copy because getParameterInfo swaps the type of the Rate entry
    // according to the instance's sync setting.
    std::copy(s_params, s_params + kParamCount, table_);
    setParameterTable(table_, kParamCount, kParamCount);
}

Phaser::~Phaser() = default;

zqDSP* Phaser::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Phaser(parent, streamInfo); }
const zqParameterInfo* Phaser::parameterTable() { return s_params; }

bool Phaser::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // At very low sample rates the interval would round to no samples at all.
    interval_ = std::max(1, static_cast<int>(kIntervalSeconds * sampleRate));
    inverseInterval_ = 1.0f / static_cast<float>(interval_);
    // Share of the remaining distance that one update covers: with 17 samples per interval at 48
    // kHz it is 1 - exp(-17 / 1920), about 0.0088.
    sweepFactor_ = 1.0f - std::exp(-static_cast<float>(interval_) / (kSweepGlideSeconds * sampleRate));
    // interval_ has to be known by now, since applyRate multiplies the increment by it.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (GlideValue* g : {&mix_, &wet_, &dry_, &feedback_, &offset_})
        g->settle();
    settleSweep();
    appliedPoles_ = fadingPoles_ = poles_.load(std::memory_order_relaxed);
    polesFade_.finish();
    countdown_ = 1;
    phase_ = 0.0f;
    left_ = Channel();
    right_ = Channel();
    fadingLeft_ = Channel();
    fadingRight_ = Channel();
    return true;
}

// Derives the LFO step per interval from the Rate setting, the sync switch and the song's tempo.
// Without stream information the tempo is passed as 0.
void Phaser::applyRate()
{
    const float x = values[kRate];
    const double bps = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
    rate_.update(x, sync_, bps, kLfoRate001To10Hz.toPlain(x), sampleRate);
    increment_ = rate_.increment * interval_;
    syncOffset_ = static_cast<float>(rate_.unitsPerBeat * x);
}

void Phaser::applySweep()
{
    // The sweep is laid out in logarithms, with Depth as its length and Centre placing it in what
    // remains of the two decades. Depth and Centre at 0.5 give about 316 Hz to 3.16 kHz; at full
    // Depth the sweep is 100 Hz to 10 kHz and Centre has no effect.
    const float d = kLn100 * values[kDepth];
    sweep_.setTarget(kSpan, d);
    sweep_.setTarget(kBase, std::log(6.2831855f / sampleRate) + kLn100 + (kLn100 - d) * values[kCentre]);
}

void Phaser::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kSync:
        sync_ = s_onOff.toStep(x) != 0;
        applyRate();
        break;
    case kRate: applyRate(); break;
    case kDepth:
    case kCentre: applySweep(); break;
    case kFeedback: feedback_.setTarget(kFeedbackMax * x); break;
    case kLowCut:
        // The feedback passes y minus its low-passed copy, whose gain near the Nyquist
        // frequency grows with the coefficient: held where the loop gain stays below 1
        // (reached only below about 48 kHz with the highest setting).
        sweep_.setTarget(kLowCutCoefficient,
                         std::min(kHighestLowCut, onePoleCoefficient(20.0f * std::exp(3.912023f * x) / sampleRate)));
        break;
    case kPoles: poles_ = s_poles.toStep(x); break;
    // Stretched to 0..2 because sweepStep bends the triangle in two stages that meet at 1.
    case kLfoWave: wave_ = 2.0f * x; break;
    // In phase units a cycle is 2, so the middle setting gives 2, a whole cycle and thus no
    // offset, while the ends give 1 and 3, half a cycle either way. Keeping it positive means
    // update only has to wrap downwards.
    case kOffset: offset_.setTarget(2.0f * x + 1.0f); break;
    case kMix:
        mix_.setTarget(x);
        dry_.setTarget(mixDry(x));
        wet_.setTarget(mixWet(x));
        break;
    default: break;
    }
}

const zqParameterInfo* Phaser::getParameterInfo(std::int32_t index)
{
    if (index == kRate)
        table_[kRate].type = syncedRateDisplayType(sync_, &kLfoRate001To10Hz);
    return N4Effect::getParameterInfo(index);
}

void Phaser::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    // The increment depends on the tempo, so it is worked out again on each transport call.
    applyRate();
}

// Returns the change per sample that brings the channel's coefficient to its new target by the
// next update. The folded phase t is a triangle that the wave setting bends while 0 and 1 stay
// put: t = 0.5 becomes 0.5 at wave 0, 0.75 at wave 1 and 0.5625 at wave 2.
float Phaser::sweepStep(float p, const Channel& c) const
{
    const float t = std::fabs(p);
    const float g = t - t * t;
    const float wave = wave_.load(std::memory_order_relaxed);
    float v;
    if (wave < 1.0f) {
        v = t + g * wave;
    } else {
        const float t1 = t + g;
        v = t1 + (t1 * t1 - t1) * (wave - 1.0f);
    }
    const float q = std::exp(sweep_.value[kSpan] * v + sweep_.value[kBase]);
    // A sweep above about a third of the sample rate (a low rate, a high Center) would
    // put the stage's pole outside the unit circle.
    return (std::max(kLowestCoefficient, 1.0f - q) - c.coefficient) * inverseInterval_;
}

void Phaser::settleSweep()
{
    sweep_.settle();
    std::copy(sweep_.value, sweep_.value + 3, sweepMiddle_);
}

void Phaser::update(float increment)
{
    // Two one-pole stages in series: the glide sets off without a corner.
    for (int i = 0; i < 3; ++i) {
        const float target = sweep_.getTarget(i);
        float& m = sweepMiddle_[i];
        float& v = sweep_.value[i];
        m += (target - m) * sweepFactor_;
        v += (m - v) * sweepFactor_;
        // Ends the approach, which would otherwise creep on in ever smaller steps. Both stages
        // must be close, or the second would stop while the first still moves.
        if (std::fabs(target - v) < 1e-6f && std::fabs(target - m) < 1e-6f)
            m = v = target;
    }
    phase_ += increment;
    if (phase_ > 1.0f)
        phase_ -= 2.0f;
    left_.step = sweepStep(phase_, left_);
    // The offset closes four increments' worth of the gap per update, so it glides faster when the
    // LFO runs faster.
    offset_.current += (offset_.getTarget() - offset_.current) * increment * 4.0f;
    float p = phase_ + offset_.current;
    // The offset can be as large as 3, so one subtraction may not be enough.
    while (p > 1.0f)
        p -= 2.0f;
    right_.step = sweepStep(p, right_);
}

// Runs one channel for one sample. poles is the step index 0 to 3, so k is 2, 4, 6 or 8 stages.
// The feedback is taken from the previous sample's output, which keeps the loop computable.
float Phaser::run(Channel& s, float coefficient, int poles, float x, float lowCut)
{
    const int k = 2 * (poles + 1);
    float y;
    float m;
    // The first chain uses stages 0 to k - 1 outside the feedback loop, the second the next k
    // stages inside it, so 4 poles occupy 8 stage memories. m, the blend of input and first chain,
    // feeds the second chain and also serves as the dry part.
    if (k <= 4) { // two chains around the feedback, with the mix between them
        const float a = chain(coefficient, x + kDenormal, s.in, s.out, 0, k);
        const float from = k == 4 ? x + kDenormal : x;
        m = from + (a - from) * mix_.current;
        y = chain(coefficient, feedback_.current * s.feedback + m, s.in, s.out, k, k);
    } else {
        m = x;
        y = chain(coefficient, feedback_.current * s.feedback + x + kDenormal, s.in, s.out, 0, k);
    }
    // s.low follows the low end of y, so what is fed back is y without its bass. A higher lowCut
    // removes more.
    s.feedback = y - s.low;
    s.low += s.feedback * lowCut;
    return y * wet_.current + m * dry_.current;
}

void Phaser::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                     std::int32_t offset)
{
    if (!beginStereoBlock(true, inputs, outputs, offset, frames))
        return;
    const bool hasSong = sync_ && streamInfo;
    if (!runTail(flags, frames)) {
        // Nothing is being heard, so glides and a pending pole count jump to their goals. The
        // phase still moves on, from the song position when synced, so the sweep is in place when
        // sound returns.
        for (GlideValue* g : {&mix_, &wet_, &dry_, &feedback_, &offset_})
            g->settle();
        settleSweep();
        polesFade_.finish();
        appliedPoles_ = poles_.load(std::memory_order_relaxed);
        if (hasSong)
            phase_ = static_cast<float>(rate_.barPhase(
                std::fabs(streamInfo->getPosition() - streamInfo->getBarOffset()), syncOffset_));
        else
            phase_ = static_cast<float>(rate_.advanced(phase_, frames, -1.0));
        return;
    }

    double inc = increment_;
    if (hasSong) {
        const double t = rate_.barPhase(streamInfo->getPosition() - streamInfo->getBarOffset(), syncOffset_);
        // The phase is steered towards the song's position through the increment rather than set
        // outright, which would make the sweep jump.
        inc = rate_.lockedIncrement(phase_, t, sampleRate, interval_);
    }
    const float increment = static_cast<float>(inc);
    // A new pole count: the chains that sound go on from their states while new chains
    // start from silence, and the output crossfades from the one to the other.
    const int wanted = poles_.load(std::memory_order_relaxed);
    // A change made during a running crossfade waits until that fade is over, as there is only one
    // set of fading chains.
    if (wanted != appliedPoles_ && !polesFade_.running()) {
        fadingPoles_ = appliedPoles_;
        fadingLeft_ = left_;
        fadingRight_ = right_;
        // Only the memories and the feedback are cleared. The coefficient and its step carry on,
        // so the sweep does not restart.
        for (Channel* s : {&left_, &right_}) {
            std::fill(s->in, s->in + 2 * kMaxStages, 0.0f);
            std::fill(s->out, s->out + 2 * kMaxStages, 0.0f);
            s->feedback = s->low = 0.0f;
        }
        appliedPoles_ = wanted;
        polesFade_.start(kPolesFadeSeconds, sampleRate);
    }
    // Only the layouts with 2 or 4 poles read mix_, so it ramps while such a chain sounds, the one
    // fading out included. Otherwise it stands still and is set to its target after the block,
    // unheard.
    const bool serial = appliedPoles_ <= 1 || (polesFade_.running() && fadingPoles_ <= 1);
    for (GlideValue* g : {&wet_, &dry_, &feedback_})
        g->beginBlockFine(rampStep, frames);
    if (serial)
        mix_.beginBlockFine(rampStep, frames);
    else
        mix_.step = 0.0f;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    Channel* ch[2] = {&left_, &right_};
    Channel* fading[2] = {&fadingLeft_, &fadingRight_};

    for (std::int32_t i = 0; i < frames; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = interval_;
            update(increment);
        }
        const float lowCut = sweep_.value[kLowCutCoefficient];
        const bool crossfading = polesFade_.running();
        const float w = crossfading ? polesFade_.advance() : 1.0f;
        for (int c = 0; c < 2; ++c) {
            Channel& s = *ch[c];
            s.coefficient += s.step;
            // Taken before the output is written, so input and output may be the same buffer and
            // both chains get the same sample.
            const float x = in[c][i];
            float y = run(s, s.coefficient, appliedPoles_, x, lowCut);
            if (crossfading) {
                // The old chains use the new channel's coefficient, as the step is kept up to date
                // only there.
                const float old = run(*fading[c], s.coefficient, fadingPoles_, x, lowCut);
                y = old + (y - old) * w;
            }
            out[c][i] = boundLevel(y, kLevelBoundHighKnee);
        }
        for (GlideValue* g : {&wet_, &dry_, &feedback_, &mix_})
            g->advance();
    }
    for (GlideValue* g : {&wet_, &dry_, &feedback_, &mix_})
        g->endBlock();
    if (!serial)
        mix_.settle();
    // Stages the current pole count leaves unused start from silence when it changes.
    const int k = 2 * (appliedPoles_ + 1);
    // For 2, 4, 6 and 8 poles this gives 4, 8, 6 and 8 stages, since the two smaller counts run
    // two chains.
    const int used = k <= 4 ? 2 * k : k;
    for (Channel* s : ch)
        for (int st = used; st < 2 * kMaxStages; ++st)
            s->in[st] = s->out[st] = 0.0f;
}

} // namespace N4
} // namespace Zel
