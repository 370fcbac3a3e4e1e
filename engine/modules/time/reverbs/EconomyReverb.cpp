#include "engine/modules/time/reverbs/EconomyReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/Glide.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeSquared s_preDelay("%.0f", "ms", 0.0f, 250.0f);
EconomyReverb::TimeType s_time; // unbound: full size
zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
zqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);

const zqParameterInfo s_params[EconomyReverb::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &s_preDelay, nullptr, 0, nullptr},
    {1, "RevTime", 0, 0.5f, "Time", &s_time, nullptr, 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {3, "HighCut", 0, 0.75f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {4, "Damping", 0, 0.75f, "Damping", &s_highCut, nullptr, 0, nullptr},
    {5, "Size", 0, 1.0f, "Size", &s_percent, nullptr, 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &s_percent, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kOffset = 0.00000001f;
constexpr float kOffAbove = 0.99f;
constexpr float kMovedBy = 0.001f;
// Diffuser stretches as fractions of A = 0.181 L.
constexpr float kStretch[6] = {0.1706f, 0.2586f, 0.3344f, 0.4271f, 0.7309f, 1.0f};

} // namespace

// The tank's lines feed back through a gain g = 1 - e^(-2.5 x) per trip; a trip takes
// about 0.56 of the tank length, and the diffuser adds 0.65 of it (1.46 when the tank
// is silent), as measured from the impulse responses.
float EconomyReverb::TimeType::seconds(float x) const
{
    const float s = owner_ ? zqParameterType::sanitize(owner_->values[kSize]) : 1.0f;
    const float tank = ((2.0f * s - s * s) * 0.54f + 0.45f) * 0.2f; // seconds
    const float g = 1.0f - std::exp(-2.5f * x);
    if (!(g > 0.0f))
        return 1.46f * tank;
    if (g >= 1.0f)
        return std::numeric_limits<float>::infinity();
    const float loss = -20.0f * std::log10(g);
    return tank * std::max(1.46f, 0.65f + 0.56f * 60.0f / loss);
}

EconomyReverb::EconomyReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : CompactReverb(parent, streamInfo, s_params, kParamCount)
{
    timeType_.bind(this);
    rows_[kRevTime].type = &timeType_;
}

EconomyReverb::~EconomyReverb() = default;

zqDSP* EconomyReverb::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new EconomyReverb(parent, streamInfo);
}

const zqParameterInfo* EconomyReverb::parameterTable()
{
    return s_params;
}

void EconomyReverb::setParameter(std::int32_t index, float value)
{
    float x = 0.0f, old = 0.0f;
    if (!storeParameter(index, value, x, old))
        return;
    switch (index) {
    case kPreDelay:
    case kSize:
        if (index == kSize)
            notifyObservers(1, kRevTime, values[kRevTime]); // its text follows the size
        if (std::fabs(x - old) > kMovedBy) {
            pending_ = true;
            muteCountdown_ = static_cast<std::int32_t>((index == kSize ? 0.5f : 0.2f) * sampleRate);
        }
        break;
    case kRevTime: {
        const float g = 1.0f - std::exp(-2.5f * x);
        const float h = 0.5f * (0.5f * (g - g * g) + g);
        gain_ = g;
        k1_ = h + 0.35f;
        k2_ = h + 0.3f;
        break;
    }
    case kLowCut:
        lowCut_ = compactOnePole(s_lowCut.toPlain(x), inverseSampleRate);
        break;
    case kHighCut:
        highCut_ = x > kOffAbove ? 1.0f : compactOnePole(s_highCut.toPlain(x), inverseSampleRate);
        break;
    case kDamping:
        damping_ = x > kOffAbove ? 1.0f : compactOnePole(s_highCut.toPlain(x), inverseSampleRate);
        break;
    case kWidth:
        widthTarget_ = 0.5f - 0.5f * x;
        setParameter(kMix, values[kMix]);
        break;
    case kMix:
        setMix(x, 0.37f - 0.1f * zqParameterType::sanitize(values[kWidth]), x >= 0.5f ? x : 2.0f * x * x);
        break;
    default:
        break;
    }
}

bool EconomyReverb::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const auto half = static_cast<std::int32_t>(0.5f * sampleRate);
    ring_.resize(half + 1, 0);
    ringLast_ = half;
    lineLength_ = static_cast<std::int32_t>(0.2f * sampleRate);
    for (DelayBuffer& l : lines_)
        l.resize(lineLength_, 0);
    base_ = 0;
    write_ = 0;
    tailLength = half;
    highState_ = lowState_ = 0.0f;
    for (float& f : feedback_)
        f = 0.0f;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    settleGains();
    takeTargets();
    glide_.settle();
    configure();
    muteCountdown_ = 0;
    inputFade_ = 1.0f;
    return true;
}

void EconomyReverb::clearLines()
{
    if (ring_.data)
        std::memset(ring_.data, 0, sizeof(float) * static_cast<std::size_t>(ringLast_ + 1));
    for (DelayBuffer& l : lines_)
        if (l.data)
            std::memset(l.data, 0, sizeof(float) * static_cast<std::size_t>(lineLength_));
    for (float& f : feedback_)
        f = 0.0f;
    highState_ = lowState_ = 0.0f;
}

void EconomyReverb::takeTargets()
{
    glide_.setTarget(0, highCut_);
    glide_.setTarget(1, lowCut_);
    glide_.setTarget(2, damping_);
    glide_.setTarget(3, gain_);
    glide_.setTarget(4, k1_);
    glide_.setTarget(5, k2_);
}

void EconomyReverb::configure()
{
    pending_ = false;
    const float s = zqParameterType::sanitize(values[kSize]);
    tankLength_ = ((2.0f * s - s * s) * 0.54f + 0.45f) * static_cast<float>(lineLength_);
    const float a = 0.181f * tankLength_;
    const std::int32_t length = ringLast_ + 1;
    std::int32_t t = base_;
    for (int j = 0; j < 6; ++j) {
        t += static_cast<std::int32_t>(kStretch[j] * a);
        if (t >= length)
            t -= length;
        taps_[j] = t;
    }
    const float p = zqParameterType::sanitize(values[kPreDelay]);
    t += static_cast<std::int32_t>(250.0f * p * p * 0.001f * sampleRate) + 1;
    if (t >= length)
        t -= length;
    taps_[6] = t;
}

void EconomyReverb::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!enterBlock(flags, frames, pending_))
        return;
    if (!inputs || !outputs || frames <= 0 || !ring_.data)
        return;
    // A new size or pre-delay is set up once the wet signal has faded out completely; the
    // reverb then starts afresh from the input, which fades into the emptied lines.
    if (pending_ && wet_ == 0.0f) {
        configure();
        clearLines();
        inputFade_ = 0.0f;
    }
    if (muteCountdown_ > 0)
        muteCountdown_ -= frames;

    const float inputFadeStep = fineGlideStep(inputFade_, 1.0f, rampStep, frames);
    const float widthStep = fineGlideStep(width_, widthTarget_, rampStep, frames);
    const float dryStep = fineGlideStep(dry_, dryTarget_, rampStep, frames);
    const float wetStep = fineGlideStep(wet_, pending_ || muteCountdown_ > 0 ? 0.0f : wetTarget_, rampStep, frames);
    takeTargets();
    const bool gliding = glide_.begin(rampStep, frames);
    const float* gv = glide_.value;

    // Tank read taps, each a fixed distance behind the write index.
    const float L = tankLength_;
    const float c1 = 0.79f, c2 = c1 * 0.79f, c3 = c2 * 0.79f, c4 = c3 * 0.79f;
    const std::int32_t distance[6] = {static_cast<std::int32_t>(L), static_cast<std::int32_t>(c1 * L),
                                      static_cast<std::int32_t>(c2 * L), static_cast<std::int32_t>(c3 * L),
                                      static_cast<std::int32_t>(0.72f * c3 * L),
                                      static_cast<std::int32_t>(0.72f * c4 * L)};
    const std::int32_t n = lineLength_;
    std::int32_t tap[6];
    for (int k = 0; k < 6; ++k) {
        tap[k] = write_ - distance[k];
        if (tap[k] < 0)
            tap[k] += n;
    }

    float* E = ring_.data;
    float* T[4] = {lines_[0].data, lines_[1].data, lines_[2].data, lines_[3].data};
    const float* inL = inputs[0] ? inputs[0] + offset : nullptr;
    const float* inR = inputs[1] ? inputs[1] + offset : nullptr;
    float* outL = outputs[0] ? outputs[0] + offset : nullptr;
    float* outR = outputs[1] ? outputs[1] + offset : nullptr;
    float k[6] = {0.5f, 0.5f, 0.5f, 0.5f, gv[4], gv[5]};
    const std::int32_t last = ringLast_;
    std::int32_t base = base_;
    std::int32_t t[7];
    for (int j = 0; j < 7; ++j)
        t[j] = taps_[j];
    std::int32_t w = write_;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        if (gliding) {
            glide_.advance();
            k[4] = gv[4];
            k[5] = gv[5];
        }
        const float hc = gv[0], lc = gv[1], damp = gv[2], g = gv[3];
        inputFade_ += inputFadeStep;
        const float x = (l + r) * inputFade_ + kOffset;
        highState_ += (x - highState_) * hc;
        lowState_ += (highState_ - lowState_) * lc;
        float u = highState_ - lowState_ + kOffset;

        // Diffuser: each section reads the far end of its stretch, writes the near end.
        std::int32_t nearIndex = base;
        for (int j = 0; j < 6; ++j) {
            const float v = E[t[j]] - k[j] * u;
            E[nearIndex] = u + k[j] * v;
            u = v;
            nearIndex = t[j];
        }
        E[t[5]] = u;
        const float z = E[t[6]];
        if (--base < 0)
            base = last;
        for (int j = 0; j < 7; ++j)
            if (--t[j] < 0)
                t[j] = last;

        // Tank: four lines mixed through their damped outputs.
        if (++w >= n)
            w = 0;
        const float S = z + 0.5f * g * (feedback_[0] + feedback_[1] + feedback_[2] + feedback_[3]);
        for (int q = 0; q < 4; ++q)
            T[q][w] = S - g * feedback_[q];
        for (int q = 0; q < 6; ++q)
            if (++tap[q] >= n)
                tap[q] = 0;
        for (int q = 0; q < 4; ++q)
            feedback_[q] += (T[q][tap[q]] - feedback_[q]) * damp;
        const float d3 = T[2][tap[5]] - T[2][tap[2]];
        const float d4 = T[3][tap[3]] - T[3][tap[4]];

        width_ += widthStep;
        dry_ += dryStep;
        wet_ += wetStep;
        const float spread = width_ * (d3 - d4);
        if (outL)
            outL[i] = wet_ * (z + d4 + spread) + dry_ * l;
        if (outR)
            outR[i] = wet_ * (z + d3 - spread) + dry_ * r;
    }
    base_ = base;
    for (int j = 0; j < 7; ++j)
        taps_[j] = t[j];
    write_ = w;
    keepTailWhileAudible(flags, outL, outR, frames);
}

} // namespace N4
} // namespace Zel
