#include "engine/modules/time/TorvixDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4Event.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[TorvixDelay::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mode", 0, 1.0f, "Delay Ping-Pong", &s_onOff, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", nullptr, nullptr, 0, nullptr}, // type follows Sync
    {3, "Feedback", 0, 0.4f, "Delay Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.1f, "Delay Low Cut", &s_percent, nullptr, 0, nullptr},
    {5, "HighCut", 0, 0.7f, "Delay High Cut", &s_percent, nullptr, 0, nullptr},
    {6, "Mix", 0, 0.0f, "Delay Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kFeedbackMax = 0.98f;
constexpr float kHighCutOpen = 0.99f;
constexpr float kDenormal = 1e-8f;
constexpr float kLowCutSpan = 3.912023f;  // ln 50: 20..1000 Hz
constexpr float kHighCutSpan = 2.995732f; // ln 20: 1000..20000 Hz

} // namespace

TorvixDelay::TorvixDelay(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    std::copy(s_params, s_params + kParamCount, rows_);
    rows_[kTime].type = noteValues20().type;
    timeRow_.build(rows_[kTime], {noteValues20().type, &kHalvedDelayTimeType});
    setParameterTable(rows_, kParamCount, kParamCount);
}

const zqParameterInfo* TorvixDelay::getParameterInfo(std::int32_t index)
{
    return index == kTime ? timeRow_.row() : N4Effect::getParameterInfo(index);
}

TorvixDelay::~TorvixDelay() = default;

zqDSP* TorvixDelay::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new TorvixDelay(parent, streamInfo); }
const zqParameterInfo* TorvixDelay::parameterTable() { return s_params; }

bool TorvixDelay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    bandL_.reset();
    bandR_.reset();
    if (!info)
        return true;
    const int R = ring_.prepare(sampleRate, kRingSeconds);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    cuts_.settle();
    wet_.settle();
    dry_.settle();
    feedbackL_.settle();
    feedbackR_.settle();
    crossfade_.settle(R);
    modeFrom_ = modeTo_ = pingPong_;
    return true;
}

void TorvixDelay::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index < 0 || index >= kParamCount)
        return;
    map(index, v);
    crossfade_.countChange();
}

void TorvixDelay::map(std::int32_t index, float v)
{
    switch (index) {
    case kMode:
        pingPong_ = zqParameterType::isOn(v);
        setParameter(kTime, values[kTime]);
        break;
    case kSync:
        sync_ = zqParameterType::isOn(v);
        setParameter(kTime, values[kTime]);
        timeRow_.choose(sync_);
        break;
    case kTime: {
        const int R = ring_.length;
        const float T = sync_ ? syncedDelayFrames(noteValues20(), v, samplesPerBeat(streamInfo, sampleRate), 1.0f, R)
                              : freeDelayFrames(v, sampleRate);
        StereoOffsets o{2 * static_cast<int>(T), 2 * static_cast<int>(0.5f * T) - 1};
        // Without ping-pong both sides echo after half the time, each from the other
        // side's lane: the left read at an odd offset (right lane), the right read at
        // the even offset before it (left lane).
        if (!pingPong_) {
            o.left = o.right;
            o.right = std::max(2, o.left - 1);
        }
        crossfade_.setTargets(o);
        // The tail lasts the longest echo time plus the usual 0.2 s: an echo due later
        // than 0.2 s after the input falls silent is still heard.
        tailLength = std::max(o.left, o.right) / 2 + static_cast<std::int32_t>(kTailSeconds * sampleRate);
        break;
    }
    case kFeedback: {
        const float fb = (1.0f - (1.0f - v) * (1.0f - v)) * kFeedbackMax;
        feedbackL_.setTarget(fb);
        feedbackR_.setTarget(fb);
        break;
    }
    case kLowCut:
        cuts_.low.setTarget(onePoleCoefficient(20.0f * std::exp(kLowCutSpan * v) / sampleRate));
        break;
    case kHighCut:
        cuts_.high.setTarget(v > kHighCutOpen ? 1.0f : onePoleCoefficient(1000.0f * std::exp(kHighCutSpan * v) / sampleRate));
        break;
    case kMix:
        wet_.setTarget(v * v);
        dry_.setTarget(1.0f - v * v);
        break;
    default:
        break;
    }
}

void TorvixDelay::transport(std::uint32_t, double)
{
    if (sync_)
        setParameter(kTime, values[kTime]);
}

bool TorvixDelay::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kClearCode) {
        clearRequest_ = true;
        return true;
    }
    return N4Effect::setData(code, data, size);
}

// Controller 120 resets the filters and the tail; the ring keeps its echoes.
bool TorvixDelay::midiEvent(const N4Event* event)
{
    if (event && event->type == 0xB0 && event->data1 == 120) {
        N4Effect::prepare(nullptr);
        bandL_.reset();
    bandR_.reset();
    }
    return true;
}

void TorvixDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    if (!beginStereoBlock(ring_.ready(), inputs, outputs, offset, frames))
        return;
    if (clearRequest_.exchange(false))
        ring_.clear();
    const bool pending = crossfade_.pending();
    if (!runTail(flags, frames) && !pending)
        return;
    if (prepareRequest_) {
        prepareRequest_ = false;
        // Restarts the delay once after construction, as long as that needs no new ring.
        // Nothing has entered the ring before this first processed block, so the restart
        // keeps the tail countdown as it is.
        if (streamInfo && 2 * static_cast<int>(kRingSeconds * streamInfo->getSampleRate()) == ring_.length) {
            const std::int32_t tail = tailRemaining;
            prepare(streamInfo);
            tailRemaining = tail;
        }
    }
    const bool running = crossfade_.pending();

    const float s0 = rampStep;

    const int R = ring_.length;
    float s = 0.0f;
    float x = crossfade_.x;
    if (running) {
        if (x == 0.0f)
            modeTo_ = pingPong_; // the mode this crossfade moves to
        s = crossfade_.begin(s0, frames, R);
        const float k = s / (1.0f - x);
        for (GlideValue* g : {&wet_, &dry_, &feedbackL_})
            g->stepOver(k);
    }

    // A change of mode crossfades what is written into the ring from the old mode's
    // signals to the new one's, as the reads crossfade to the new offsets, so neither
    // the output nor the echoes written around the change step.
    const bool modeFrom = modeFrom_, modeTo = running ? modeTo_ : modeFrom_;
    float* ring = ring_.buffer.data; // written here; the heads read it
    StereoReadHeads heads;
    heads.start(ring_, crossfade_, 0);
    const bool cutsMoving = cuts_.beginBlock(rampStep, frames);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    int w = ring_.write;

    for (std::int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i];
        const float xr = inR[i];
        float tapL, tapR;
        if (running) {
            x += s;
            feedbackL_.advance();
        }
        heads.read(ring_, running, x, tapL, tapR);
        if (cutsMoving)
            cuts_.advance();
        const float yL = bandL_.run(tapL, cuts_.high.current, cuts_.low.current);
        const float yR = bandR_.run(tapR, cuts_.high.current, cuts_.low.current);

        float wl[2], wr[2];
        const bool modes[2] = {modeFrom, modeTo};
        for (int k = 0; k < (modeFrom != modeTo ? 2 : 1); ++k) {
            if (modes[k]) {
                const float f = crossfade_.longerLane(yL, yR, running, x);
                wl[k] = wr[k] = f * feedbackL_.current + (xl + xr) * 0.5f;
            } else {
                wl[k] = yL * feedbackL_.current + xl;
                wr[k] = yR * feedbackR_.current + xr;
            }
        }
        if (modeFrom != modeTo) {
            wl[0] += (wl[1] - wl[0]) * x;
            wr[0] += (wr[1] - wr[0]) * x;
        }
        ring[w] = wl[0] + kDenormal;
        ring[w + 1] = wr[0] + kDenormal;
        w += 2;
        if (w >= R)
            w = 0;

        if (running) {
            wet_.advance();
            dry_.advance();
        }
        outL[i] = xl * dry_.current + yL * wet_.current;
        outR[i] = xr * dry_.current + yR * wet_.current;
    }
    ring_.write = w;
    crossfade_.x = x;

    if (running) {
        feedbackR_.current = feedbackR_.getTarget();
        if (crossfade_.finish()) {
            wet_.settle();
            dry_.settle();
            feedbackL_.settle();
            feedbackR_.settle();
            modeFrom_ = modeTo;
        }
        for (GlideValue* g : {&wet_, &dry_, &feedbackL_})
            g->step = 0.0f;
    }

    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
