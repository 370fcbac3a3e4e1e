/*
 * Runs a stereo echo with a feedback loop over one interleaved left/right ring. Parameter changes
 * pass through map, which turns them into glide targets, crossfade offsets and flags; process
 * picks these up at the start of a block and moves towards them sample by sample. Within a sample
 * the echo is read, damped, shaped by a bell filter and limited, then written back with the input.
 * Width, low cut, side gains and mix come after that write, so they shape the output without
 * building up in the loop. prepare has to run first, since it sizes the ring and derives the
 * limiter rates from the sample rate.
 */
#include "engine/modules/time/FinalDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4Event.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_damp(nullptr, "Hz", 55.0f, 20000.0f);
const zqParameterTypeExp s_resoFreq(nullptr, "Hz", 100.0f, 10000.0f);
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);

const zqParameterInfo s_params[FinalDelay::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Ratio", 0, 0.5f, "Ratio", &kDelayRatio, "Balance of left and right delay times", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", nullptr, nullptr, 0, nullptr}, // type follows Sync
    {3, "Feedback", 0, 0.4f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "FdbkFilterFreq", 0, 1.0f, "Fdbk Damp", &s_damp, nullptr, 0, nullptr},
    {5, "FdbkFilterReso", 0, 0.0f, "Fdbk Reso", &s_percent, nullptr, 0, nullptr},
    {6, "FdbkResoFreq", 0, 0.5f, "Fdbk Reso Freq", &s_resoFreq, nullptr, 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {8, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {9, "Mix", 0, 0.5f, "Delay Mix", &s_percent, nullptr, 0, nullptr},
};

// Added to each ring write so that a decaying loop does not sink into denormal floats, which many
// processors handle slowly.
constexpr float kDenormal = 1e-8f;
// Half-width of the centred zone around 0.5: a ratio of 0.505 still counts as centred, 0.52 does
// not.
constexpr float kRatioDeadZone = 0.01f;

} // namespace

FinalDelay::FinalDelay(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // Each instance works on its own copy because the Time row needs a type, which the shared
    // table leaves null.
    std::copy(s_params, s_params + kParamCount, rows_);
    rows_[kTime].type = noteValues20().type;
    timeRow_.build(rows_[kTime], {noteValues20().type, &kDelayTimeType});
    setParameterTable(rows_, kParamCount, kParamCount);
}

const zqParameterInfo* FinalDelay::getParameterInfo(std::int32_t index)
{
    return index == kTime ? timeRow_.row() : N4Effect::getParameterInfo(index);
}

FinalDelay::~FinalDelay() = default;

zqDSP* FinalDelay::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new FinalDelay(parent, streamInfo); }
const zqParameterInfo* FinalDelay::parameterTable() { return s_params; }

bool FinalDelay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    dampL_ = dampR_ = lowL_ = lowR_ = 0.0f;
    if (info) {
        const int R = ring_.prepare(sampleRate, kRingSeconds);
        tailLength = static_cast<std::int32_t>(kRingSeconds * sampleRate);
        // The first pass sets targets that the settle calls below jump to, so no glide starts from
        // values left by an earlier sample rate. Feedback is mapped before resonance, but the
        // resonance case sets the feedback target again with the new compensation.
        for (std::int32_t i = 0; i < kParamCount; ++i)
            setParameter(i, values[i]);
        wet_.settle();
        dry_.settle();
        width_.settle();
        feedback_.settle();
        for (GlideValue* g : {&damp_, &lowCut_, &gainL_, &gainR_})
            g->settle();
        crossfade_.settle(R);
        modeFrom_ = modeTo_ = ratioActive_;
        // Set again: the first block runs one crossfade between equal offsets.
        for (std::int32_t i = 0; i < kParamCount; ++i)
            setParameter(i, values[i]);
        crossfade_.currentLeft = crossfade_.nextLeft;
        crossfade_.currentRight = crossfade_.nextRight;
        crossfade_.x = 0.0f;
        limiterEnvelope_ = 0.0f;
        // The attack closes about 63 % of the gap in 0.5 ms and the release in 100 ms. At 48 kHz
        // that gives about 0.041 and 0.00021 per sample.
        attack_ = static_cast<float>(1.0 - std::exp(-1999.9999 / static_cast<double>(sampleRate)));
        release_ = static_cast<float>(1.0 - std::exp(-10.0 / static_cast<double>(sampleRate)));
    }
    // Needs the resonance gain and frequency mapped above, and jumps to the new bell instead of
    // gliding.
    setResonance(true);
    return true;
}

void FinalDelay::setParameter(std::int32_t index, float v)
{
    // The base call comes first because map and its helpers read values[] as well as the argument.
    zqDSP::setParameter(index, v);
    if (index >= 0 && index < kParamCount)
        map(index, v);
}

void FinalDelay::setResonance(bool reset)
{
    // Redesigns one bell for both sides and hands its five coefficients to a shared glide. With
    // reset, both filters take the design at once and the glide is settled to match.
    bellDesign_.set(resoFreq_, resoGain_, sampleRate, true);
    bellGlide_.setTarget(0, bellDesign_.b0);
    bellGlide_.setTarget(1, bellDesign_.b1);
    bellGlide_.setTarget(2, bellDesign_.b2);
    bellGlide_.setTarget(3, bellDesign_.a1);
    bellGlide_.setTarget(4, bellDesign_.a2);
    if (reset) {
        bellL_ = bellR_ = bellDesign_;
        bellGlide_.settle();
    }
}

void FinalDelay::map(std::int32_t index, float v)
{
    switch (index) {
    case kRatio:
        // The flag has to change before Time is sent again, because updateDelayTime chooses the
        // offsets by it.
        ratioActive_ = std::fabs(v - 0.5f) > kRatioDeadZone;
        setParameter(kTime, values[kTime]);
        break;
    case kSync:
        sync_ = zqParameterType::isOn(v);
        setParameter(kTime, values[kTime]);
        // Free times show the delay that sounds (the full plain value).
        timeRow_.choose(sync_);
        break;
    case kTime:
        updateDelayTime();
        // Follows updateDelayTime because the side gains are computed from the crossfade's new
        // target offsets.
        updateStereoRatio();
        break;
    case kFeedback:
        feedbackValue_ = v;
        feedback_.setTarget(compensation_ * feedbackValue_);
        updateStereoRatio();
        break;
    case kDampFreq:
        damp_.setTarget(onePoleCoefficient(s_damp.toPlain(v) / sampleRate));
        break;
    case kResonance:
        // The bell gain runs from 1 to 4 with the square of the value: 0.5 gives 1.75.
        resoGain_ = 1.0f + 3.0f * v * v;
        setResonance(false);
        // More resonance lowers the feedback to offset the bell's boost. At a gain of 4 the factor
        // is about 0.35, so a feedback of 0.4 becomes about 0.14.
        compensation_ = std::pow(1.0f / resoGain_, 0.75f);
        feedback_.setTarget(compensation_ * feedbackValue_);
        break;
    case kResonanceFreq:
        resoFreq_ = s_resoFreq.toPlain(v);
        setResonance(false);
        break;
    case kLowCut:
        lowCut_.setTarget(onePoleCoefficient(s_lowCut.toPlain(v) / sampleRate));
        break;
    case kWidth:
        // The target is the share of the side difference moved across: 0 at full width leaves the
        // sides alone, 0.5 at zero width makes them equal.
        width_.setTarget(0.5f - 0.5f * v * v);
        updateStereoRatio();
        break;
    case kMix:
        // Both paths are at full level at 0.5, and only one falls on either side of it: 0.75 gives
        // dry 0.25 and wet 1, 0.25 gives dry 1 and wet 0.25.
        dry_.setTarget(v > 0.5f ? (2.0f - 2.0f * v) * (2.0f - 2.0f * v) : 1.0f);
        wet_.setTarget(v > 0.5f ? 1.0f : (2.0f * v) * (2.0f * v));
        break;
    default:
        break;
    }
}

void FinalDelay::updateDelayTime()
{
    const float v = values[kTime];
    const float T = sync_ ? syncedDelayFrames(noteValues20(), v, samplesPerBeat(streamInfo, sampleRate), 0.5f,
                                              ring_.length)
                          : freeDelayFrames(v, sampleRate);
    StereoOffsets o = ratioOffsets(T, values[kRatio]);
    // Centred, each side echoes from the other side's lane: the left read at the odd
    // offset (right lane), the right read at the even offset before it (left lane).
    if (!ratioActive_) {
        o.left = o.right;
        o.right = std::max(2, o.left - 1);
    }
    crossfade_.setTargets(o);
    crossfade_.countChange();
}

void FinalDelay::updateStereoRatio()
{
    // Centred sides get equal gains.
    if (!ratioActive_) {
        gainL_.setTarget(1.0f);
        gainR_.setTarget(1.0f);
        return;
    }
    // The side with the larger offset is turned down, by more as width rises and by less as
    // feedback rises. With left twice right, full width and feedback 0.4, k is 0.3 and the left
    // gain 0.7.
    const float c = static_cast<float>(crossfade_.targetLeft.load()) / static_cast<float>(crossfade_.targetRight.load());
    const float k = values[kWidth] * 0.5f * (1.0f - feedbackValue_);
    if (c >= 1.0f) {
        gainL_.setTarget(1.0f - (c - 1.0f) * k);
        gainR_.setTarget(1.0f);
    } else {
        gainL_.setTarget(1.0f);
        gainR_.setTarget(1.0f - (1.0f / c - 1.0f) * k);
    }
}

void FinalDelay::transport(std::uint32_t, double)
{
    // Only synced times depend on the tempo; free times come from the value and sample rate alone.
    if (sync_)
        updateDelayTime();
}

bool FinalDelay::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kClearCode) {
        // Only raises a flag; the ring is cleared at the start of a later process call, so it is
        // not wiped halfway through a block.
        clearRequest_ = true;
        return true;
    }
    return N4Effect::setData(code, data, size);
}

bool FinalDelay::midiEvent(const N4Event* event)
{
    // Controller 120 is MIDI's All Sound Off. Other events, and null, are accepted without effect.
    if (event && event->type == 0xB0 && event->data1 == 120)
        clearRequest_ = true;
    return true;
}

void FinalDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    if (!beginStereoBlock(ring_.ready(), inputs, outputs, offset, frames))
        return;
    // The exchange takes the request and resets it in one step, so one arriving during the clear
    // is kept for the next block.
    if (clearRequest_.exchange(false))
        ring_.clear();
    // Read once so the whole block agrees on whether a crossfade runs. A pending change also keeps
    // the block going after the tail has run out.
    const bool pending = crossfade_.pending();
    if (!runTail(flags, frames) && !pending)
        return;

    // Gains glide until they are within 1e-5 of their values, at every rate.
    const float s0 = rampStep;
    width_.beginBlockFine(s0, frames);
    dry_.beginBlockFine(s0, frames);
    wet_.beginBlockFine(s0, frames);
    feedback_.setTarget(compensation_ * feedbackValue_);
    feedback_.beginBlockFine(s0, frames);

    const int R = ring_.length;
    float s = 0.0f;
    float x = crossfade_.x;
    if (pending) {
        // The target mode is latched only when a fade starts, so a ratio change during a fade that
        // spans several blocks cannot switch the blend midway.
        if (x == 0.0f)
            modeTo_ = ratioActive_; // the mode this crossfade moves to
        s = crossfade_.begin(s0, frames, R);
    }

    // A change between centred and ratio modes crossfades what is written into the
    // ring, as the reads crossfade to the new offsets; coefficients and gains glide.
    const bool modeFrom = modeFrom_, modeTo = pending ? modeTo_ : modeFrom_;
    float* ring = ring_.buffer.data;
    StereoReadHeads heads;
    heads.start(ring_, crossfade_, 0);
    bool gliding = false;
    for (GlideValue* g : {&damp_, &lowCut_, &gainL_, &gainR_})
        gliding = g->beginBlockFine(s0, frames) || gliding;
    const bool bellGliding = bellGlide_.begin(s0, frames);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    int w = ring_.write;
    float env = limiterEnvelope_;

    for (std::int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so the block can be processed in
        // place.
        const float xl = inL[i];
        const float xr = inR[i];
        float tapL, tapR;
        if (pending)
            x += s;
        heads.read(ring_, pending, x, tapL, tapR);
        if (gliding)
            for (GlideValue* g : {&damp_, &lowCut_, &gainL_, &gainR_})
                g->advance();
        if (bellGliding) {
            bellGlide_.advance();
            const float* c = bellGlide_.value;
            // Only the coefficients are replaced; the filters' running state carries on, which
            // avoids a jump in the sound.
            for (BellFilter* b : {&bellL_, &bellR_}) {
                b->b0 = c[0];
                b->b1 = c[1];
                b->b2 = c[2];
                b->a1 = c[3];
                b->a2 = c[4];
            }
        }

        const float dampC = damp_.current;
        dampL_ += (tapL - dampL_) * dampC;
        dampR_ += (tapR - dampR_) * dampC;
        float yL = bellL_.process(dampL_);
        float yR = bellR_.process(dampR_);

        // One envelope follows the louder side, and both sides get the same gain, so limiting does
        // not shift the stereo image.
        const float p = std::max(std::fabs(yL) + 0.01f, std::fabs(yR));
        if (p > env)
            env += (p - env) * attack_;
        else
            env += (0.99f - env) * release_;
        // At rest the envelope drifts to 0.99, just below the threshold, so quiet echoes pass
        // unchanged. From there a peak p of 2.01 at 48 kHz lifts it to about 1.03 in one sample,
        // for a gain of about 0.97.
        if (env > 1.0f) {
            const float g = 1.0f / env;
            yL *= g;
            yR *= g;
        }

        const float fb = feedback_.current;
        float wl[2], wr[2];
        const bool modes[2] = {modeFrom, modeTo};
        // The second pass runs only while the mode is changing. Centred mode feeds each lane from
        // its own side's signal, whereas ratio mode feeds both lanes the same one.
        for (int k = 0; k < (modeFrom != modeTo ? 2 : 1); ++k) {
            if (!modes[k]) {
                wl[k] = yL * fb + xl;
                wr[k] = yR * fb + xr;
            } else {
                const float f = crossfade_.longerLane(yL, yR, pending, x);
                wl[k] = f * fb + xl;
                wr[k] = f * fb + xr;
            }
        }
        if (modeFrom != modeTo) {
            wl[0] += (wl[1] - wl[0]) * x;
            wr[0] += (wr[1] - wr[0]) * x;
        }
        ring[w] = wl[0] + kDenormal;
        ring[w + 1] = wr[0] + kDenormal;
        // Moves one left/right pair at a time, so the left sample stays on the even index.
        w += 2;
        if (w >= R)
            w = 0;

        width_.advance();
        dry_.advance();
        wet_.advance();
        feedback_.advance();

        // With a width value of 0.5, sides of 1 and 0 give m = 0.5 and both become 0.5. The sum of
        // the sides does not change.
        const float m = (yL - yR) * width_.current;
        yL -= m;
        yR += m;
        const float lowC = lowCut_.current;
        // The one-pole low-pass follows the lows, and subtracting it below leaves the high-passed
        // echo.
        lowL_ += (yL - lowL_) * lowC;
        lowR_ += (yR - lowR_) * lowC;
        outL[i] = (yL - lowL_) * wet_.current * gainL_.current + dry_.current * xl;
        outR[i] = (yR - lowR_) * wet_.current * gainR_.current + dry_.current * xr;
    }
    ring_.write = w;
    limiterEnvelope_ = env;
    crossfade_.x = x;
    // The new mode becomes the starting one only when the fade has finished; until then later
    // blocks keep blending from the old mode.
    if (pending && crossfade_.finish())
        modeFrom_ = modeTo;
    for (GlideValue* g : {&width_, &dry_, &wet_, &feedback_})
        g->endBlock();

    // The block has written output, so a silent mark left in the flags would no longer hold.
    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
