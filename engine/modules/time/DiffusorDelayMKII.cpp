#include "engine/modules/time/DiffusorDelayMKII.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/EffectGlide.h"
#include "engine/core/OnePole.h"
#include "engine/core/TempoDelayTimes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_notes("1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4");
const zqParameterTypeSquared s_freeTime("%.0f", "ms", 1.0f, 1000.0f);
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeBiPercent s_pan;

const float s_divisors[17] = {16.0f, 8.0f,      6.0f, 16.0f / 3.0f, 4.0f,  3.0f,      8.0f / 3.0f, 2.0f,     1.5f,
                              1.333333f, 1.0f, 0.75f, 0.666667f,    0.5f, 0.375f, 0.333333f,   0.25f};

const zqParameterInfo s_params[DiffusorDelayMKII::kParamCount] = {
    {0, "Mix", 0, 0.4f, "Mix", &s_percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Delay", 0, 0.4f, "Delay", &s_notes, nullptr, 0, nullptr},
    {3, "Fdbk", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {4, "HiDamp", 0, 0.35f, "High Damp", &s_percent, nullptr, 0, nullptr},
    {5, "LoCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {6, "Pan", 0, 0.5f, "Pan", &s_pan, nullptr, 0, nullptr},
    {7, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {8, "Diffusion", 0, 0.4f, "Diffusion", &s_percent, nullptr, 0, nullptr},
};

const zqParameterInfo s_firstParams[DiffuserDelay::kFirstParamCount] = {
    {0, "Mix", 0, 0.4f, "Mix", &s_percent, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.4f, "Delay", &s_notes, nullptr, 0, nullptr},
    {2, "Fdbk", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "HiDamp", 0, 0.35f, "High Damp", &s_percent, nullptr, 0, nullptr},
    {4, "Diffusion", 0, 0.4f, "Diffusion", &s_percent, nullptr, 0, nullptr},
};

constexpr float kDenormal = 1e-8f;

// What each row of a version's table is.
const int s_roles[DiffusorDelayMKII::kParamCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const int s_firstRoles[DiffuserDelay::kFirstParamCount] = {DiffusorDelayMKII::kMix, DiffusorDelayMKII::kDelay,
                                                           DiffusorDelayMKII::kFdbk, DiffusorDelayMKII::kHiDamp,
                                                           DiffusorDelayMKII::kDiffusion};

} // namespace

float DiffusorDelayMKII::noteDivisor(int item) { return s_divisors[std::min(std::max(item, 0), 16)]; }

DiffusorDelayMKII::DiffusorDelayMKII(zqDSP_Parent* parent, zqStreamInfo* info)
    : DiffusorDelayMKII(parent, info, s_params, kParamCount, false)
{
}

DiffusorDelayMKII::DiffusorDelayMKII(zqDSP_Parent* parent, zqStreamInfo* info, const zqParameterInfo* table, int count,
                                     bool firstVersion)
    : N4Effect(parent, info), roles_(firstVersion ? s_firstRoles : s_roles), firstVersion_(firstVersion)
{
    std::copy(table, table + count, rows_);
    delayRow_.build(rows_[kDelay], {&s_notes, &s_freeTime});
    delayRow_.choose(rows_[kDelay].type != &s_freeTime);
    setParameterTable(rows_, count, count);
}

const zqParameterInfo* DiffusorDelayMKII::getParameterInfo(std::int32_t index)
{
    // The first version has no Sync row: its delay shows note values throughout.
    return index == kDelay && !firstVersion_ ? delayRow_.row() : N4Effect::getParameterInfo(index);
}

DiffusorDelayMKII::~DiffusorDelayMKII() = default;

zqDSP* DiffusorDelayMKII::create(zqDSP* parent, zqStreamInfo* info) { return new DiffusorDelayMKII(parent, info); }
const zqParameterInfo* DiffusorDelayMKII::parameterTable() { return s_params; }

bool DiffusorDelayMKII::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    samplesPerBeat_ = samplesPerBeat(streamInfo, sampleRate);
    const int c = std::max(static_cast<int>(kLineSeconds * sampleRate), 8);
    if (c != c_ || line_.size() != static_cast<std::size_t>(c + 100))
        line_.assign(static_cast<std::size_t>(c) + 100, 0.0f);
    else
        std::fill(line_.begin(), line_.end(), 0.0f);
    c_ = c;
    // The tail covers the whole line (and is refilled while echoes sound).
    tailLength = c_;
    for (std::int32_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    diffusion_ = diffusionTarget_.load();
    long_ = longTarget_.load();
    short_ = shortTarget_.load();
    w_ = 0;
    z_ = 0.0f;
    changes_ = 0;
    applied_ = 0;
    fadeOut_ = fadeIn_ = false;
    fade_ = 0.0f;
    silentSincePrepare_ = true;
    lowL_ = lowS_ = 0.0f;
    for (GlideValue* g : {&damping_, &lowCut_})
        g->settle();
    for (SmoothValue* g : {&feedback_, &mix_, &width_, &panLeft_, &panRight_}) {
        g->setTime(SmoothValue::kSeconds, sampleRate);
        g->settle();
    }
    return true;
}

void DiffusorDelayMKII::mapDelay(float x, bool sync)
{
    float t = sync ? samplesPerBeat_ / noteDivisor(s_notes.toStep(x)) : (1.0f + 999.0f * x * x) * 0.001f * sampleRate;
    const float limit = static_cast<float>(c_ - 1);
    for (int i = 0; i < 64 && 1.5f * t > limit; ++i)
        t *= 0.5f;
    const int spread = static_cast<int>(diffusionTarget_.load() * sampleRate * 0.04f);
    const int d = static_cast<int>(t);
    const int longT = d + spread;
    const int shortT = d - spread < 0 ? d : d - spread;
    if (longT != longTarget_.load() || shortT != shortTarget_.load()) {
        longTarget_ = longT;
        shortTarget_ = shortT;
        changes_.fetch_add(1);
    }
}

void DiffusorDelayMKII::mapDiffusion(float x)
{
    const float target = x * x;
    const bool changed = target != diffusionTarget_.load();
    diffusionTarget_ = target;
    mapDelay(delayValue_.load(), sync_.load());
    if (changed)
        changes_.fetch_add(1);
}

void DiffusorDelayMKII::mapDamping(float x)
{
    damping_.setTarget(x >= 0.98f ? 1.0f : 1.0f - std::exp(-(5000.0f + 95000.0f * x * x * x) / sampleRate));
}

void DiffusorDelayMKII::setParameter(std::int32_t index, float x)
{
    zqDSP::setParameter(index, x);
    if (index < 0 || index >= totalCount)
        return;
    switch (roles_[index]) {
    case kMix:
        mix_.setTarget(x);
        break;
    case kSync:
        sync_ = zqParameterType::isOn(x);
        delayRow_.choose(sync_);
        setParameter(kDelay, delayValue_.load());
        break;
    case kDelay:
        delayValue_ = x;
        mapDelay(x, sync_);
        break;
    case kFdbk:
        feedback_.setTarget(0.995f * x);
        break;
    case kHiDamp:
        mapDamping(x);
        break;
    case kLoCut:
        lowCut_.setTarget(onePoleCoefficient(s_lowCut.toPlain(x) / sampleRate));
        break;
    case kPan:
        panLeft_.setTarget(x > 0.5f ? 1.0f - 2.0f * (x - 0.5f) : 1.0f);
        panRight_.setTarget(x > 0.5f ? 1.0f : 2.0f * x);
        break;
    case kWidth:
        width_.setTarget(x);
        break;
    case kDiffusion:
        mapDiffusion(x);
        break;
    default:
        break;
    }
}

void DiffusorDelayMKII::transport(std::uint32_t, double)
{
    samplesPerBeat_ = samplesPerBeat(streamInfo, sampleRate);
    mapDelay(delayValue_.load(), sync_.load());
}

void DiffusorDelayMKII::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                std::int32_t offset)
{
    if (!runTail(flags, frames))
        return;
    if (line_.empty() || frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] ||
        !outputs[1])
        return;
    float* line = line_.data();
    const int c = c_;
    auto wrap = [c](int i) { return i % c; };
    int w = w_;
    int rL, rS, p1, p2, p3, p4;
    // The taps and the diffuser's sections from the current lengths and diffusion.
    auto place = [&]() {
        rL = wrap(w + long_);
        rS = wrap(w + short_);
        const float m = static_cast<float>(std::min(long_, short_));
        const float D = 0.4f * m * diffusion_;
        const int q1 = static_cast<int>(0.3747f * D), q2 = static_cast<int>(0.2823f * D);
        const int q3 = static_cast<int>(0.7309f * D), q4 = static_cast<int>(D);
        p1 = wrap(w + q1 + 1);
        p2 = wrap(p1 + q2 + 1);
        p3 = wrap(p2 + q3 + 1);
        p4 = wrap(p3 + q4 + 1);
    };
    // The staged lengths and diffusion become the line's.
    auto takeTargets = [&](int changes) {
        applied_ = changes;
        diffusion_ = diffusionTarget_.load(std::memory_order_relaxed);
        long_ = std::min(std::max(longTarget_.load(std::memory_order_relaxed), 0), c - 1);
        short_ = std::min(std::max(shortTarget_.load(std::memory_order_relaxed), 0), c - 1);
    };
    if (silentSincePrepare_) {
        // An empty line has nothing to fade out: a change takes effect at once.
        const int changes = changes_.load(std::memory_order_relaxed);
        if (changes != applied_ && !fadeOut_ && !fadeIn_)
            takeTargets(changes);
        for (std::int32_t k = 0; k < frames && silentSincePrepare_; ++k)
            silentSincePrepare_ = inputs[0][offset + k] == 0.0f && inputs[1][offset + k] == 0.0f;
    }
    place();
    const float ramp = std::min(rampStep, 1.0f / static_cast<float>(frames));
    bool gliding = false;
    for (GlideValue* g : {&damping_, &lowCut_})
        gliding = g->beginBlockFine(ramp, frames) || gliding;
    for (SmoothValue* g : {&feedback_, &mix_, &width_, &panLeft_, &panRight_})
        gliding = g->beginBlock() || gliding;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    auto down = [c](int& i) {
        if (--i < 0)
            i = c - 1;
    };
    for (std::int32_t k = 0; k < frames; ++k) {
        const float xl = inL[k], xr = inR[k];
        if (gliding) {
            for (GlideValue* g : {&damping_, &lowCut_})
                g->advance();
            for (SmoothValue* g : {&feedback_, &mix_, &width_, &panLeft_, &panRight_})
                g->advance();
        }
        const float mix = mix_.current;
        const float dry = mixDry(mix), wet = mixWet(mix);
        const float fb = feedback_.current, damp = damping_.current;
        const float lowC = lowCut_.current, width = width_.current;
        const float panL = panLeft_.current, panR = panRight_.current;
        const int changes = changes_.load(std::memory_order_relaxed);
        if (!fadeOut_ && !fadeIn_ && changes != applied_) {
            fadeOut_ = true;
            fade_ = 0.0f;
        }
        const float a = line[rL], b = line[rS];
        float left, right;
        if (firstVersion_) {
            left = a * wet + xl * dry;
            right = b * wet + xr * dry;
        } else {
            lowL_ += (a - lowL_) * lowC;
            lowS_ += (b - lowS_) * lowC;
            const float A = a - lowL_, B = b - lowS_;
            const float mid = 0.5f * (B + A), side = 0.5f * (B - A) * width;
            left = (mid + side) * panL * wet + xl * dry;
            right = (mid - side) * panR * wet + xr * dry;
        }
        const bool fading = fadeOut_ || fadeIn_;
        const float f = (3.0f - 2.0f * fade_) * fade_ * fade_; // the fade's S curve
        if (fading) {
            left = (1.0f - f) * left + f * xl;
            right = (1.0f - f) * right + f * xr;
        }
        outL[k] = left;
        outR[k] = right;
        z_ += (a * fb + 0.5f * (xl + xr) + kDenormal - z_) * damp;
        const float v = fading ? z_ * (1.0f - f) : z_;
        const float a1 = line[p1] - 0.5f * v;
        line[w] = v + 0.5f * a1;
        const float a2 = line[p2] - 0.5f * a1;
        line[p1] = a1 + 0.5f * a2;
        const float a3 = line[p3] - 0.5f * a2;
        line[p2] = a2 + 0.5f * a3;
        const float a4 = line[p4] - 0.5f * a3;
        line[p3] = a3 + 0.5f * a4;
        line[p4] = a4;
        down(w);
        down(p1);
        down(p2);
        down(p3);
        down(p4);
        down(rL);
        down(rS);
        if (fadeOut_) {
            fade_ += ramp;
            if (fade_ > 0.999f) {
                std::fill(line_.begin(), line_.end(), 0.0f);
                takeTargets(changes);
                place(); // the new lengths act from the next frame on
                fade_ = 1.0f;
                fadeOut_ = false;
                fadeIn_ = true;
            }
        } else if (fadeIn_) {
            fade_ -= ramp;
            if (fade_ < 0.001f) {
                fade_ = 0.0f;
                fadeIn_ = false;
            }
        }
    }
    w_ = w;
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

// ---------------------------------------------------------------- DiffuserDelay

DiffuserDelay::DiffuserDelay(zqDSP_Parent* parent, zqStreamInfo* info)
    : DiffusorDelayMKII(parent, info, s_firstParams, kFirstParamCount, true)
{
}

zqDSP* DiffuserDelay::create(zqDSP* parent, zqStreamInfo* info) { return new DiffuserDelay(parent, info); }
const zqParameterInfo* DiffuserDelay::parameterTable() { return s_firstParams; }

} // namespace N4
} // namespace Zel
