#include "engine/modules/time/FilterTapDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "engine/core/LevelBound.h"
#include "engine/core/TempoDelayTimes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// The feedback delay's free type: "Linked" (no unit) at its top.
class zqParameterTypeFbkDel : public zqParameterTypeExp {
public:
    zqParameterTypeFbkDel() : zqParameterTypeExp(nullptr, "s", 0.05f, 4.0f) {}
    void toString(char* buffer, float x) const override
    {
        if (buffer && x > 0.99f)
            std::snprintf(buffer, kParameterTextSize, "%s", "Linked");
        else
            zqParameterTypeExp::toString(buffer, x);
    }
    void unitText(char* buffer, float x) const override
    {
        if (buffer && x > 0.99f)
            buffer[0] = 0;
        else
            zqParameterTypeExp::unitText(buffer, x);
    }
};

const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_master(nullptr, "s", 0.05f, 4.0f);
const zqParameterTypeFbkDel s_fbkDel;
const zqParameterTypeString s_notesLinked("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zqParameterTypeString s_mode("Off|Sine|Square|S&H|Saw|Pitch");
const zqParameterTypePower s_modRate("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeFloat s_semitones("%+.2f", nullptr, -12.0f, 12.0f);
const zqParameterTypeFloat s_tapDelay("%.2f", "%", 0.0f, 100.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeString s_phase("+|-");
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeString s_filter("Off|Lowpass|Bandpass|Highpass");
const zqParameterTypeExp s_cutoff(nullptr, "Hz", 40.0f, 16000.0f);

#define TAP_ROWS(n, i, pan, cutoff, reso)                                                                        \
    {i, "Tap" #n, 0, 1.0f, "Tap " #n, &s_onOff, nullptr, 0, nullptr},                                           \
        {i + 1, "Tap" #n "Delay", 0, 0.125f * n, "Tap " #n " Delay", &s_tapDelay, nullptr, 0, nullptr},         \
        {i + 2, "Tap" #n "Level", 0, 0.5f, "Tap " #n " Level", &s_level, nullptr, 0, nullptr},                  \
        {i + 3, "Tap" #n "Phase", 0, 0.0f, "Tap " #n " Phase", &s_phase, nullptr, 0, nullptr},                  \
        {i + 4, "Tap" #n "Pan", 0, pan, "Tap " #n " Pan", &s_pan, nullptr, 0, nullptr},                         \
        {i + 5, "Tap" #n "Filter", 0, 0.67f, "Tap " #n " Filter", &s_filter, nullptr, 2, nullptr},              \
        {i + 6, "Tap" #n "Cutoff", 0, cutoff, "Tap " #n " Cutoff", &s_cutoff, nullptr, 0, nullptr},             \
        {i + 7, "Tap" #n "Reso", 0, reso, "Tap " #n " Resonance", &s_percent, nullptr, 0, nullptr}

const zqParameterInfo s_params[FilterTapDelay::kParamCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "MasterDelay", 0, 0.567f, "Delay", &s_master, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "FeedbackDelay", 0, 1.0f, "Feedback Delay", &s_fbkDel, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {6, "ModMode", 0, 0.0f, "Delay Mod", &s_mode, nullptr, 2, nullptr},
    {7, "ModRate", 0, 0.5f, "Mod Rate", &s_modRate, nullptr, 0, nullptr},
    {8, "ModDepth", 0, 0.5f, "Mod Depth", &s_biPercent, nullptr, 0, nullptr},
    {9, "MasterCutoff", 0, 0.5f, "Cutoff", &s_biPercent, nullptr, 0, nullptr},
    {10, "CutoffRate", 0, 0.5f, "Cutoff Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {11, "CutoffDepth", 0, 0.0f, "Cutoff Depth", &s_percent, nullptr, 0, nullptr},
    {12, "MasterReso", 0, 0.5f, "Resonance", &s_biPercent, nullptr, 0, nullptr},
    {13, "Mix", 0, 0.33f, "Mix", &s_percent, nullptr, 0, nullptr},
    TAP_ROWS(1, 14, 0.0f, 0.2f, 0.7f),
    TAP_ROWS(2, 22, 0.25f, 0.3f, 0.5f),
    TAP_ROWS(3, 30, 0.5f, 0.4f, 0.5f),
    TAP_ROWS(4, 38, 0.75f, 0.5f, 0.5f),
    TAP_ROWS(5, 46, 1.0f, 0.6f, 0.5f),
    TAP_ROWS(6, 54, 0.75f, 0.7f, 0.5f),
    TAP_ROWS(7, 62, 0.5f, 0.8f, 0.5f),
    TAP_ROWS(8, 70, 0.25f, 0.9f, 0.5f),
};
#undef TAP_ROWS

constexpr float kDenormal = 1e-8f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kRandScale = 0.000030518509f;

// Length of a free time x: 0.05 x 80^x seconds.
float freeSeconds(float x) { return 0.05f * std::exp(4.382027f * x); }

} // namespace

FilterTapDelay::FilterTapDelay(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    std::copy(s_params, s_params + kParamCount, rows_);
    setParameterTable(rows_, kParamCount, kParamCount);
}

FilterTapDelay::~FilterTapDelay() = default;

zqDSP* FilterTapDelay::create(zqDSP* parent, zqStreamInfo* info) { return new FilterTapDelay(parent, info); }
const zqParameterInfo* FilterTapDelay::parameterTable() { return s_params; }

const zqParameterInfo* FilterTapDelay::getParameterInfo(std::int32_t index)
{
    const bool sync = sync_.load(std::memory_order_relaxed);
    if (index == kMasterDelay)
        rows_[kMasterDelay].type = sync ? static_cast<const zqParameterType*>(noteValues17().type) : &s_master;
    else if (index == kFeedbackDelay)
        rows_[kFeedbackDelay].type = sync ? static_cast<const zqParameterType*>(&s_notesLinked) : &s_fbkDel;
    else if (index == kModDepth)
        rows_[kModDepth].type = mode_.load(std::memory_order_relaxed) == kPitch
                                    ? static_cast<const zqParameterType*>(&s_semitones)
                                    : &s_biPercent;
    return zqDSP::getParameterInfo(index);
}

float FilterTapDelay::syncedFrames(float beats) const
{
    float t = beats * samplesPerBeat(streamInfo, sampleRate);
    for (int i = 0; i < 64 && t > 4.0f * sampleRate; ++i)
        t *= 0.5f;
    return t;
}

bool FilterTapDelay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    C_ = std::max(static_cast<int>(sampleRate), 4);
    modRing_.resize(C_, 2);
    modWrite_ = 0;
    lfoValue_ = holdPrevious_ = holdCurrent_ = lfoPhase_ = 0.0f;
    highState_ = lowState_ = 0.0f;
    cutoffPhase_ = 0.0f;
    w_ = 0;
    pitchPosition_ = 0.0f;
    maxBlock_ = std::max(streamInfo ? streamInfo->getMaxBlockSize() : 512, 1);
    L_ = maxBlock_ + static_cast<int>(4.0f * sampleRate);
    line_.resize(L_, 0);
    if (!line_.data || !modRing_.data)
        L_ = 0;
    tailLength = L_ + C_;
    half_ = std::max(static_cast<int>(0.033f * sampleRate), 1);
    window_ = 2.0f * static_cast<float>(half_);
    inverseHalf_ = 1.0f / static_cast<float>(half_);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    fbCurrent_ = fbPrevious_ = fbRequested_.load();
    feedback_.settle();
    fbProgress_ = 1.0f;
    dry_.settle();
    depth_.settle();
    cuts_.settle();
    cutoffDepth_.settle();
    multiplier_ = cutoffMultiplier(cutoffPhase_, cutoffDepth_.current);
    modeFrom_ = mode_.load();
    modeFade_ = 1.0f;
    for (Tap& t : taps_) {
        t.gain.setTime(SmoothValue::kSeconds, sampleRate);
        t.pan.setTime(SmoothValue::kSeconds, sampleRate);
        t.restart();
        t.dormant = false;
    }
    return true;
}

// The tap jumps to its request, with its states cleared and its gain from 0.
void FilterTapDelay::Tap::restart()
{
    delayNew = delayOld = delayRequested.load(std::memory_order_relaxed);
    pan.settle(panRequested.load(std::memory_order_relaxed));
    gain.settle(0.0f);
    low = band = previous = 0.0f;
    typeActive = typeRequested.load(std::memory_order_relaxed);
    cutoff = F.load(std::memory_order_relaxed);
    damping = D.load(std::memory_order_relaxed);
    progress = 1.0f;
}

void FilterTapDelay::setParameter(std::int32_t index, float x)
{
    zqDSP::setParameter(index, x);
    if (index < 0 || index >= kParamCount)
        return;
    const float sr = sampleRate;
    switch (index) {
    case kSync:
        sync_ = zqParameterType::isOn(x);
        setParameter(kMasterDelay, values[kMasterDelay]);
        break;
    case kMasterDelay:
        master_ = sync_ ? syncedFrames(noteValues17().length(x)) : freeSeconds(x) * sr;
        for (int n = 0; n < kTaps; ++n)
            setParameter(tapRow(n, kDelay), values[tapRow(n, kDelay)]);
        setParameter(kFeedbackDelay, values[kFeedbackDelay]);
        break;
    case kFeedback:
        feedback_.setTarget(x);
        break;
    case kFeedbackDelay: {
        float t;
        if (sync_) {
            const int k = s_notesLinked.toStep(x);
            t = k == 17 ? master_.load() : syncedFrames(noteValues17().lengths[std::min(k, 16)]);
        } else {
            t = x > 0.99f ? master_.load() : freeSeconds(x) * sr;
        }
        fbRequested_ = static_cast<int>(t);
        break;
    }
    case kLowCut:
        cuts_.low.setTarget(onePoleCoefficient(s_lowCut.toPlain(x) / sr));
        break;
    case kHighCut:
        cuts_.high.setTarget(x > 0.99f ? 1.0f : onePoleCoefficient(s_highCut.toPlain(x) / sr));
        break;
    case kModMode:
        mode_ = s_mode.toStep(x);
        notifyObservers(1, kModDepth, values[kModDepth]);
        break;
    case kModRate:
        lfoIncrement_ = s_modRate.toPlain(x) / sr;
        break;
    case kModDepth: {
        const float e = std::exp((0.5f - x) * 1.38629f);
        k0_ = 1.0f - e;
        k1_ = e - 1.0f / e;
        const float b = 1.0f - 2.0f * x;
        depth_.setTarget(b * b * b * b * sr);
        break;
    }
    case kMasterCutoff: {
        const float v = x - 0.5f;
        masterCutoff_ = 4.0f * v * std::fabs(v);
        for (int n = 0; n < kTaps; ++n)
            mapCutoff(n);
        break;
    }
    case kCutoffRate:
        cutoffIncrement_ = 2.0f * kLfoRate001To10Hz.toPlain(x) / sr;
        break;
    case kCutoffDepth:
        cutoffDepth_.setTarget(3.45f * x * x);
        break;
    case kMasterReso: {
        const float v = x - 0.5f;
        masterReso_ = 1.0f - 4.0f * v * std::fabs(v);
        for (int n = 0; n < kTaps; ++n)
            setParameter(tapRow(n, kReso), values[tapRow(n, kReso)]);
        break;
    }
    case kMix:
        mix_ = x;
        wetFactor_ = (2.0f * x - x * x) * 4.0f;
        dry_.setTarget(1.0f - x * x);
        for (int n = 0; n < kTaps; ++n)
            mapLevel(n);
        break;
    default: {
        const int n = (index - kTap1) / 8;
        Tap& t = taps_[n];
        switch ((index - kTap1) % 8) {
        case kDelay:
            t.delayRequested = static_cast<int>(std::min(std::max(x * master_.load(), 0.0f), 4.0f * sr));
            break;
        case kPan:
            t.panRequested = x;
            mapLevel(n);
            break;
        case kFilter:
            t.typeRequested = s_filter.toStep(x);
            break;
        case kCutoff:
            mapCutoff(n);
            break;
        case kReso:
            t.D = std::min(std::max(masterReso_.load() - 0.95f * x, 0.05f), 1.0f);
            mapCutoff(n);
            break;
        default: // on, level, phase
            mapLevel(n);
            break;
        }
        break;
    }
    }
}

void FilterTapDelay::mapLevel(int n)
{
    const float level = values[tapRow(n, kLevel)];
    const float pan = values[tapRow(n, kPan)];
    float g = zqParameterType::isOn(values[tapRow(n, kOn)]) ? level * level * wetFactor_.load() : 0.0f;
    g *= 1.0f - 1.1716f * (pan - 0.5f) * (pan - 0.5f);
    taps_[n].gainTarget = values[tapRow(n, kPhase)] >= 0.5f ? -g : g;
}

void FilterTapDelay::mapCutoff(int n)
{
    const float f = 40.0f * std::pow(400.0f, static_cast<float>(values[tapRow(n, kCutoff)]) + masterCutoff_.load());
    const float w = std::min(f / sampleRate, 0.4f) * kTwoPi;
    const float a = 1.0f - std::cos(w);
    const float q = taps_[n].D.load() * 0.5f * a;
    taps_[n].F = std::sqrt(q * q + 2.0f * a) - q;
}

bool FilterTapDelay::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == 'N4zz') {
        feedback_.setTarget(std::min(feedback_.getTarget(), 0.9f));
        return true;
    }
    return N4Effect::setData(code, data, size);
}

void FilterTapDelay::transport(std::uint32_t flags, double)
{
    if (flags != 0 && sync_)
        setParameter(kMasterDelay, values[kMasterDelay]);
}

void FilterTapDelay::advanceLfo(bool sampleHold)
{
    lfoPhase_ += lfoIncrement_.load(std::memory_order_relaxed);
    if (lfoPhase_ >= 1.0f) {
        lfoPhase_ -= 1.0f;
        if (sampleHold) {
            holdPrevious_ = holdCurrent_;
            holdCurrent_ = static_cast<float>(random_.next()) * kRandScale;
        }
    }
}

float FilterTapDelay::lfoShape(int mode) const
{
    const float p = lfoPhase_;
    const float t = p > 0.5f ? 2.0f - 2.0f * p : 2.0f * p;
    switch (mode) {
    case kSquare:
        return t;
    case kSampleHold:
        return holdPrevious_ + (holdCurrent_ - holdPrevious_) * p;
    case kSaw:
        return 4.0f * (p * p - p) + 1.0f;
    default: // sine, pitch
        return (3.0f - 2.0f * t) * t * t;
    }
}

float FilterTapDelay::modulate(int mode, float v, float k0, float k1)
{
    if (mode == kOff)
        return v;
    const float* ring = modRing_.data;
    const int C = C_;
    const float lfo = lfoShape(mode);
    if (mode != kPitch) {
        const float y = lfo * depth_.current;
        const int k = static_cast<int>(y);
        const int r = (modWrite_ + k) % C;
        return ring[r] + (ring[r + 1] - ring[r]) * (y - static_cast<float>(k));
    }
    pitchPosition_ += lfo * k1 + k0;
    if (pitchPosition_ < 0.0f)
        pitchPosition_ += window_;
    else if (pitchPosition_ > window_)
        pitchPosition_ -= window_;
    const int k = static_cast<int>(pitchPosition_);
    const float frac = pitchPosition_ - static_cast<float>(k);
    const int r1 = (modWrite_ + k) % C;
    int r2 = k >= half_ ? r1 - half_ : r1 + half_;
    if (r2 < 0)
        r2 += C;
    else if (r2 >= C)
        r2 -= C;
    const float a1 = ring[r1] + (ring[r1 + 1] - ring[r1]) * frac;
    const float a2 = ring[r2] + (ring[r2 + 1] - ring[r2]) * frac;
    const float g = std::fabs(pitchPosition_ * inverseHalf_ - 1.0f);
    return a1 + (a2 - a1) * (3.0f - 2.0f * g) * g * g;
}

float FilterTapDelay::cutoffMultiplier(float phase, float depth)
{
    const float a = std::fabs(phase - 1.0f);
    return std::exp(((6.0f - 4.0f * a) * a * a - 1.0f) * depth);
}

void FilterTapDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (!beginStereoBlock(L_ > 0, inputs, outputs, offset, frames))
        return;
    if (!runTail(flags, frames))
        return;
    // A block longer than prepare's largest runs in parts (the line holds one part
    // beyond the longest delay).
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(frames - done, static_cast<std::int32_t>(maxBlock_));
        const float* in[2] = {inputs[0] + offset + done, inputs[1] + offset + done};
        float* out[2] = {outputs[0] + offset + done, outputs[1] + offset + done};
        const float ramp = rampStep;

        // The cutoff LFO's factor moves linearly from the last block's end to this one's.
        cutoffDepth_.beginBlockFine(ramp, n);
        cutoffDepth_.current += cutoffDepth_.step * static_cast<float>(n);
        cutoffDepth_.endBlock();
        cutoffPhase_ = std::fmod(static_cast<float>(n) * cutoffIncrement_.load() + cutoffPhase_, 2.0f);
        const float multiplier[2] = {multiplier_, cutoffMultiplier(cutoffPhase_, cutoffDepth_.current)};
        multiplier_ = multiplier[1];

        const int L = L_;
        const int fbRequested = std::min(std::max(fbRequested_.load(), 1), L - 1);
        if (fbProgress_ >= 1.0f && fbCurrent_ != fbRequested) {
            fbPrevious_ = fbCurrent_;
            fbCurrent_ = fbRequested;
            fbProgress_ = 0.0f;
        }
        float fbInc = (1.0f - fbProgress_) * ramp;
        if (std::fabs(fbInc) < 1e-6f) {
            fbProgress_ = 1.0f;
            fbInc = 0.0f;
        }
        dry_.beginBlockFine(ramp, n);
        feedback_.beginBlockFine(ramp, n);
        depth_.beginBlockFine(ramp, n);
        if (lfoIncrement_.load() == 0.0f)
            lfoPhase_ = 0.5f;

        // A new modulation mode crossfades in from the old one's output.
        const int mode = mode_.load(std::memory_order_relaxed);
        if (modeFade_ >= 1.0f && mode != modeFrom_)
            modeFade_ = 0.0f;
        const int modeFrom = modeFrom_;
        const bool fading = modeFade_ < 1.0f;
        float fadeInc = 0.0f;
        if (fading)
            fadeInc = std::min(ramp, (1.0f - modeFade_) / static_cast<float>(n));
        const bool cutsMoving = cuts_.beginBlock(ramp, n);
        const float k0 = k0_.load(), k1 = k1_.load();
        float* ring = modRing_.data;
        float* line = line_.data;
        const int C = C_;
        const int w0 = w_;
        int w = w0;
        int fbCur = w0 + fbCurrent_, fbOld = w0 + fbPrevious_;
        if (fbCur >= L)
            fbCur -= L;
        if (fbOld >= L)
            fbOld -= L;
        for (std::int32_t i = 0; i < n; ++i) {
            const float xl = in[0][i], xr = in[1][i];
            out[0][i] = xl * dry_.current;
            out[1][i] = xr * dry_.current;
            dry_.advance();
            if (--modWrite_ < 0) {
                modWrite_ = C - 1;
                ring[C] = ring[0];
                ring[C + 1] = ring[1];
            }
            // At 100 % the loop's gain is 1: the level bound on what it feeds back holds it.
            const float fb = boundLevel(line[fbOld] + (line[fbCur] - line[fbOld]) * fbProgress_);
            const float v = fb * feedback_.current + xl + xr;
            feedback_.advance();
            fbProgress_ += fbInc;
            // The ring holds the stage's input in every mode (off, the stage passes it
            // on directly), so a mode that fades in reads what the line would have had.
            ring[modWrite_] = v;
            float x = v;
            if (mode != kOff || fading) {
                advanceLfo(mode == kSampleHold || (fading && modeFrom == kSampleHold));
                if ((mode != kOff && mode != kPitch) || (fading && modeFrom != kOff && modeFrom != kPitch))
                    depth_.advance();
                x = modulate(mode, v, k0, k1);
                if (fading) {
                    modeFade_ += fadeInc;
                    const float from = modulate(modeFrom, v, k0, k1);
                    x = from + (x - from) * (3.0f - 2.0f * modeFade_) * modeFade_ * modeFade_;
                }
            }
            if (cutsMoving)
                cuts_.advance();
            const float highC = cuts_.high.current, lowC = cuts_.low.current;
            lowState_ += (x + kDenormal - lowState_) * highC;
            highState_ += (lowState_ - highState_) * lowC;
            line[w] = lowState_ - highState_ + kDenormal;
            if (--w < 0)
                w = L - 1;
            if (--fbCur < 0)
                fbCur = L - 1;
            if (--fbOld < 0)
                fbOld = L - 1;
        }
        w_ = w;
        if (fading && modeFade_ > 0.999f) {
            modeFade_ = 1.0f;
            modeFrom_ = mode;
        }
        if (fbProgress_ > 1.0f)
            fbProgress_ = 1.0f;
        dry_.endBlock();
        feedback_.endBlock();
        depth_.endBlock();

        for (Tap& t : taps_)
            t.run(line, w0, L, out[0], out[1], n, multiplier, ramp);
        // Eight resonant taps at their tops can add up far beyond full scale.
        for (float* o : out)
            for (std::int32_t i = 0; i < n; ++i)
                o[i] = boundLevel(o[i]);
        done += n;
    }
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

void FilterTapDelay::Tap::run(const float* line, int w0, int L, float* outL, float* outR, std::int32_t frames,
                              const float (&multiplier)[2], float ramp)
{
    const float target = gainTarget.load(std::memory_order_relaxed);
    if (std::fabs(target) + std::fabs(gain.current) < 1e-8f && !gain.moving) {
        dormant = true;
        return;
    }
    if (dormant) {
        restart();
        dormant = false;
    }
    // A filter type changes once the tap has faded out completely.
    const int requestedType = typeRequested.load(std::memory_order_relaxed);
    if (typeActive != requestedType && gain.current == 0.0f && !gain.moving)
        typeActive = requestedType;
    if (ramp * static_cast<float>(frames) > 1.0f)
        ramp = 1.0f / static_cast<float>(frames);
    // Values glide toward their targets by the fine block glide.
    auto increment = [ramp, frames](float& value, float to) { return fineGlideStep(value, to, ramp, frames); };
    // Cutoff and damping glide (the cutoff by equal ratios per sample, as it would on
    // the knob's logarithmic scale); the cutoff LFO's factor moves linearly over the block.
    const float cutoffTarget = F.load(std::memory_order_relaxed);
    float cutoffRatio = 1.0f, cutoffInc = 0.0f;
    if (cutoff <= 0.0f || cutoffTarget <= 0.0f)
        cutoffInc = increment(cutoff, cutoffTarget); // to or from a closed filter: by equal steps
    else if (std::fabs(cutoffTarget / cutoff - 1.0f) < 1e-5f)
        cutoff = cutoffTarget;
    else
        cutoffRatio = std::exp(std::log(cutoffTarget / cutoff) * 0.5f * ramp); // a resonant sweep takes 60 ms
    const float dampingInc = increment(damping, D.load(std::memory_order_relaxed));
    const float m0 = multiplier[0];
    const float mInc = (multiplier[1] - multiplier[0]) / static_cast<float>(frames);
    const float dEnd = damping + dampingInc * static_cast<float>(frames);
    const float fEnd = std::min(
        multiplier[1] * (cutoff * std::pow(cutoffRatio, static_cast<float>(frames)) + cutoffInc * static_cast<float>(frames)),
        1.9f - 0.8f * dEnd);
    float g = target;
    if (typeActive != kNoFilter) {
        g = target * (0.8f * dEnd + 0.2f) * (typeActive == kHighPass ? 1.0f - 0.2f * fEnd * fEnd : 0.5f);
        if (std::fabs(low) < 1e-8f)
            low = 0.0f;
        if (std::fabs(band) < 1e-8f)
            band = 0.0f;
    }
    const int requestedDelay = std::min(std::max(delayRequested.load(std::memory_order_relaxed), 0), L - frames);
    if (delayNew != requestedDelay && progress >= 1.0f) {
        delayOld = delayNew;
        delayNew = requestedDelay;
        progress = 0.0f;
    }
    int rNew = w0 + delayNew, rOld = w0 + delayOld;
    if (rNew >= L)
        rNew -= L;
    if (rOld >= L)
        rOld -= L;
    const int type = typeActive;
    float F0 = cutoff, d = damping, m = m0;
    auto filter = [&](float x) {
        const float f = std::min(m * F0, 1.9f - 0.8f * d);
        switch (type) {
        case kLowPass:
        case kBandPass: {
            const float sum = x + previous;
            previous = x;
            band += f * (sum - low - d * band);
            low += f * band;
            return type == kLowPass ? low : band;
        }
        case kHighPass: {
            const float hp = x - low - d * band;
            band += f * hp;
            low += f * band;
            return hp;
        }
        default:
            return x;
        }
    };
    const float panTarget = panRequested.load(std::memory_order_relaxed);
    const float progressInc = increment(progress, 1.0f);
    const bool gainMoving = gain.begin(type != requestedType ? 0.0f : g);
    const bool panMoving = pan.begin(panTarget);
    for (std::int32_t k = 0; k < frames; ++k) {
        const float a = line[rOld];
        if (gainMoving)
            gain.advance();
        if (panMoving)
            pan.advance();
        const float y = filter(a + (line[rNew] - a) * progress) * gain.current;
        outL[k] += y * (1.0f - pan.current);
        outR[k] += y * pan.current;
        progress += progressInc;
        F0 = F0 * cutoffRatio + cutoffInc;
        d += dampingInc;
        m += mInc;
        if (--rNew < 0)
            rNew = L - 1;
        if (--rOld < 0)
            rOld = L - 1;
    }
    cutoff = F0;
    damping = d;
    progress = std::min(progress, 1.0f);
    if (type == kHighPass)
        previous = 0.0f;
    else if (type == kNoFilter)
        low = band = previous = 0.0f;
}

} // namespace N4
} // namespace Zel
