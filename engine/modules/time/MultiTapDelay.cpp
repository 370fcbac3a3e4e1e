#include "engine/modules/time/MultiTapDelay.h"

#include <algorithm>
#include <cmath>

#include "engine/core/OnePole.h"
#include "engine/core/TempoDelayTimes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_from("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zqParameterTypeString s_to("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeString s_preset("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                     "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|"
                                     "Three Slow|Three Early|Three Swung");

// Rows 1 and the tap delays point at the instance's own delay type (set in the constructor).
const zqParameterInfo s_params[MultiTapDelay::kParamCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", nullptr, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "From", 0, 1.0f, "From", &s_from, nullptr, 0, nullptr},
    {4, "To", 0, 0.0f, "To", &s_to, nullptr, 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.25f, "Mix", &s_percent, nullptr, 0, nullptr},
    {8, "Tap1", 0, 1.0f, "Tap 1", &s_onOff, nullptr, 0, nullptr},
    {9, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", nullptr, nullptr, 0, nullptr},
    {10, "Tap1Level", 0, 1.0f, "Tap 1 Level", &s_level, nullptr, 0, nullptr},
    {11, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", &s_pan, nullptr, 0, nullptr},
    {12, "Tap2", 0, 1.0f, "Tap 2", &s_onOff, nullptr, 0, nullptr},
    {13, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", nullptr, nullptr, 0, nullptr},
    {14, "Tap2Level", 0, 1.0f, "Tap 2 Level", &s_level, nullptr, 0, nullptr},
    {15, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", &s_pan, nullptr, 0, nullptr},
    {16, "Tap3", 0, 1.0f, "Tap 3", &s_onOff, nullptr, 0, nullptr},
    {17, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", nullptr, nullptr, 0, nullptr},
    {18, "Tap3Level", 0, 1.0f, "Tap 3 Level", &s_level, nullptr, 0, nullptr},
    {19, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", &s_pan, nullptr, 0, nullptr},
    {20, "Tap4", 0, 1.0f, "Tap 4", &s_onOff, nullptr, 0, nullptr},
    {21, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", nullptr, nullptr, 0, nullptr},
    {22, "Tap4Level", 0, 1.0f, "Tap 4 Level", &s_level, nullptr, 0, nullptr},
    {23, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", &s_pan, nullptr, 0, nullptr},
    {24, "Tap5", 0, 1.0f, "Tap 5", &s_onOff, nullptr, 0, nullptr},
    {25, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", nullptr, nullptr, 0, nullptr},
    {26, "Tap5Level", 0, 1.0f, "Tap 5 Level", &s_level, nullptr, 0, nullptr},
    {27, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", &s_pan, nullptr, 0, nullptr},
    {28, "Preset", 0, 0.0f, "Preset", &s_preset, nullptr, 0, nullptr},
};

// On, delay, level, pan of taps 1 to 5.
const float s_presets[MultiTapDelay::kPresetCount][MultiTapDelay::kPresetFloats] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};

constexpr float kHighCutOpen = 0.99f;
constexpr float kDenormal = 1e-8f;
constexpr float kPanCompensation = 0.82843f;

} // namespace

MultiTapDelay::MultiTapDelay(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    std::copy(s_params, s_params + kParamCount, rows_);
    rows_[kDelay].type = &delayType_;
    for (int n = 0; n < kTaps; ++n)
        rows_[tapRow(n, 1)].type = &delayType_;
    for (auto& t : taps_)
        t.clear();
    setParameterTable(rows_, kParamCount - 1, kParamCount);
}

MultiTapDelay::~MultiTapDelay() = default;

zqDSP* MultiTapDelay::create(zqDSP* parent, zqStreamInfo* info) { return new MultiTapDelay(parent, info); }
const zqParameterInfo* MultiTapDelay::parameterTable() { return s_params; }

const float* MultiTapDelay::presetRecord(int item)
{
    return s_presets[std::min(std::max(item, 0), kPresetCount - 1)];
}

bool MultiTapDelay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    tapStep_ = rampStep;
    const int block = streamInfo ? std::max(streamInfo->getMaxBlockSize(), 1) : 512;
    L_ = block + static_cast<int>(4.0f * sampleRate);
    feedbackRing_.resize(L_, 0);
    inputRing_.resize(L_, 0);
    if (!feedbackRing_.data || !inputRing_.data)
        L_ = 0;
    w_ = 0;
    tailLength = L_;
    inHigh_ = inLow_ = fbHigh_ = fbLow_ = 0.0f;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    settle();
    inputFade_.current = 0.0f;
    return true;
}

// Every value takes its target and every tap its latest request at once.
void MultiTapDelay::settle()
{
    fromNext_ = fromCurrent_ = fromRequested_.load(std::memory_order_relaxed);
    toNext_ = toCurrent_ = toRequested_.load(std::memory_order_relaxed);
    fbFade_ = 0.0f;
    feedback_.settle();
    dry_.settle();
    inputFade_.setTarget(1.0f);
    inputFade_.settle();
    for (auto& t : taps_)
        t.jump(tapStep_);
}

void MultiTapDelay::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index < 0 || index >= kParamCount)
        return;
    const float T = master_.load(std::memory_order_relaxed);
    switch (index) {
    case kSync:
        sync_ = v >= 0.5f;
        setParameter(kDelay, values[kDelay]);
        break;
    case kDelay: {
        const float x = std::max(v, 0.01f);
        bool fits = true;
        float t;
        if (sync_) {
            const float four = 4.0f * sampleRate;
            t = x * 4.0f * samplesPerBeat(streamInfo, sampleRate);
            while (t > four) {
                t *= 0.5f;
                fits = false;
            }
        } else {
            t = 4.0f * x * x * sampleRate;
        }
        fits_ = fits;
        master_ = t;
        for (int n = 0; n < kTaps; ++n)
            setParameter(tapRow(n, 1), values[tapRow(n, 1)]);
        break;
    }
    case kFeedback:
        feedback_.setTarget(0.99f * v);
        break;
    case kFrom:
        fromRequested_ = static_cast<int>(static_cast<float>(values[tapRow(s_from.toStep(v), 1)]) * T);
        break;
    case kTo: {
        const int k = s_to.toStep(v);
        toRequested_ = k == 0 ? 0 : static_cast<int>(static_cast<float>(values[tapRow(k - 1, 1)]) * T);
        break;
    }
    case kLowCut:
        lowCoeff_ = onePoleCoefficient(s_lowCut.toPlain(v) / sampleRate);
        break;
    case kHighCut:
        highCoeff_ = v > kHighCutOpen ? 1.0f : onePoleCoefficient(s_highCut.toPlain(v) / sampleRate);
        break;
    case kMix:
        dry_.setTarget(mixDry(v));
        wet_ = mixWet(v) * kWetScale;
        for (int n = 0; n < kTaps; ++n)
            mapTap(n);
        break;
    case kPreset:
        break;
    default: {
        const int n = (index - kTap1) / 4;
        if ((index - kTap1) % 4 == 1) {
            setParameter(kFrom, values[kFrom]);
            setParameter(kTo, values[kTo]);
        }
        mapTap(n);
        break;
    }
    }
    settled_ = false;
}

void MultiTapDelay::mapTap(int n)
{
    const float on = values[tapRow(n, 0)];
    const float level = values[tapRow(n, 2)];
    const float pan = values[tapRow(n, 3)];
    const float c = (on >= 0.5f ? wet_.load(std::memory_order_relaxed) : 0.0f) * level * level;
    const float k = (pan - pan * pan) * kPanCompensation;
    const float gains[2] = {c * (1.0f - pan + k), c * (pan + k)};
    // Stored values are not limited: the delay is kept inside the 4 s the ring holds.
    const float d = static_cast<float>(values[tapRow(n, 1)]) * master_.load(std::memory_order_relaxed);
    taps_[n].request(static_cast<int>(std::min(std::max(d, 0.0f), 4.0f * sampleRate)), gains);
}

const zqParameterInfo* MultiTapDelay::getParameterInfo(std::int32_t index)
{
    const bool sync = sync_.load(std::memory_order_relaxed);
    if (index == kDelay) {
        delayType_.configure(sync ? 16.0f : 4.0f, sync, true);
    } else if (index >= kTap1 && index < kPreset && (index - kTap1) % 4 == 1) {
        const float M = values[kDelay];
        delayType_.configure(sync ? 16.0f * M : 4.0f * M * M, sync, false);
    }
    return zqDSP::getParameterInfo(index);
}

void MultiTapDelay::transport(std::uint32_t, double)
{
    if (sync_)
        setParameter(kDelay, values[kDelay]);
}

const void* MultiTapDelay::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t dummy = 0;
    std::int32_t* length = size ? size : &dummy;
    switch (code) {
    case kDataPreset: {
        const int item = std::min(static_cast<int>(16.0f * static_cast<float>(values[kPreset]) + 0.5f), 16);
        *length = kPresetFloats * static_cast<std::int32_t>(sizeof(float));
        return presetRecord(item);
    }
    case kDataLoop:
        if (fromRequested_.load() > toRequested_.load() && size) {
            *size = 4;
            return size;
        }
        break;
    case kDataFits:
        if (fits_.load() && size) {
            *size = 4;
            return size;
        }
        break;
    default:
        break;
    }
    *length = 0;
    return nullptr;
}

void MultiTapDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!beginStereoBlock(L_ > 0, inputs, outputs, offset, frames))
        return;
    if (!runTail(flags, frames)) {
        if (!settled_) {
            settle();
            settled_ = true;
        }
        return;
    }
    settled_ = false;

    const float s0 = rampStep;
    feedback_.beginBlock(s0);
    dry_.beginBlock(s0);
    inputFade_.beginBlock(s0);

    const float highC = highCoeff_.load(std::memory_order_relaxed);
    const float lowC = lowCoeff_.load(std::memory_order_relaxed);
    const int L = L_;
    float* fb = feedbackRing_.data;
    float* clean = inputRing_.data;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const int w0 = w_;
    int w = w0;
    auto wrap = [L](int i) { return i >= L ? i - L : i; };
    auto down = [L](int& i) {
        if (--i < 0)
            i = L - 1;
    };

    // Dry, input path into both rings (steps shared by both loops).
    auto inputFrame = [&](std::int32_t i) {
        dry_.advance();
        const float xl = inL[i], xr = inR[i];
        outL[i] = dry_.current * xl;
        outR[i] = xr * dry_.current;
        inputFade_.advance();
        inHigh_ += ((xl + xr + kDenormal) - inHigh_) * highC;
        const float e = inHigh_ - inLow_;
        inLow_ += e * lowC;
        const float y = e * inputFade_.current;
        fb[w] = y;
        clean[w] = y;
        down(w);
    };
    auto feedbackFilter = [&](float s) {
        fbHigh_ += (s - fbHigh_) * highC;
        fbLow_ += (fbHigh_ - fbLow_) * lowC;
        return fbHigh_ - fbLow_;
    };

    const int fromRequested = std::min(std::max(fromRequested_.load(std::memory_order_relaxed), 0), L - 1);
    const int toRequested = std::min(std::max(toRequested_.load(std::memory_order_relaxed), 0), L - 1);
    const bool idle = fromCurrent_ == fromRequested && toCurrent_ == toRequested && fbFade_ == 0.0f;
    if (idle) {
        int rF = wrap(w0 + fromCurrent_);
        int rT = wrap(w0 + toCurrent_);
        for (std::int32_t i = 0; i < frames; ++i) {
            inputFrame(i);
            const float v = feedbackFilter(fb[rF] + kDenormal);
            fb[rT] += v * feedback_.current;
            feedback_.advance();
            down(rF);
            down(rT);
        }
    } else {
        if (fbFade_ == 0.0f) {
            toNext_ = toRequested;
            fromNext_ = fromRequested;
        }
        float s = tapStep_;
        if (tapStep_ * static_cast<float>(frames) + fbFade_ > 1.0f)
            s = (1.0f - fbFade_) / static_cast<float>(frames);
        int fOld = wrap(w0 + fromCurrent_), fNew = wrap(w0 + fromNext_);
        int tOld = wrap(w0 + toCurrent_), tNew = wrap(w0 + toNext_);
        float x = fbFade_;
        for (std::int32_t i = 0; i < frames; ++i) {
            inputFrame(i);
            x += s;
            const float a = fb[fOld];
            feedback_.advance();
            const float v = feedbackFilter(a + (fb[fNew] - a) * x + kDenormal) * feedback_.current;
            fb[tOld] += v - v * x;
            fb[tNew] += v * x;
            down(fOld);
            down(fNew);
            down(tOld);
            down(tNew);
        }
        fbFade_ = x;
        if (fbFade_ > 0.99f) {
            fromCurrent_ = fromNext_;
            toCurrent_ = toNext_;
            fbFade_ = 0.0f;
        }
    }
    w_ = w;
    feedback_.endBlock();
    dry_.endBlock();
    inputFade_.endBlock();

    float* outs[2] = {outL, outR};
    for (auto& t : taps_) {
        const int d = t.currentDelay;
        t.process(toCurrent_ < d ? fb : clean, w0, L, outs, frames);
    }

    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
