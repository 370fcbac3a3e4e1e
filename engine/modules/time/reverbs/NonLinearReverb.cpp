#include "engine/modules/time/reverbs/NonLinearReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/Glide.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeSquared s_dryDelay("%.0f", "ms", 0.0f, 1500.0f);
zqParameterTypeSquared s_preDelay(nullptr, "ms", 0.0f, 250.0f);
zqParameterTypeSquared s_time(nullptr, "ms", 0.0f, 1000.0f);
zqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
zqParameterTypeString s_shape("Gated|Reverse");

const zqParameterInfo s_params[NonLinearReverb::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "DryDelay", 0, 0.0f, "Dry Delay", &s_dryDelay, nullptr, 0, nullptr},
    {1, "PreDelay", 0, 0.0f, "Pre-Delay", &s_preDelay, nullptr, 0, nullptr},
    {2, "RevTime", 0, 0.5f, "Time", &s_time, nullptr, 0, nullptr},
    {3, "Diffusion", 0, 1.0f, "Diffusion", &s_percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.5f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {5, "HighCut", 0, 0.75f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &s_percent, nullptr, 0, nullptr},
    {7, "Shape", 0, 0.0f, "Shape", &s_shape, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kOffset = 0.00000001f;
constexpr float kMovedBy = 0.001f;
constexpr float kInputSeconds = 1.65f;

// Chain delays of the reverse shape (times its scale): chain A, B, C.
constexpr int kReverseDelays[NonLinearReverb::kTaps] = {479, 719,  1069, 1567, 2309, 503,  757,  1123, 1657,
                                                        2447, 3607, 659,  967,  1433, 2113, 3119, 4603};
constexpr int kGatedAllpass[6] = {659, 971, 1433, 2113, 3119, 4603};
// Gate rows: multiplier, then five spacings.
constexpr int kGateRows[7][6] = {{1, 1512, 378, 252, 216, 168}, {1, 1680, 336, 280, 240, 210},
                                 {1, 2520, 504, 360, 315, 280}, {1, 3465, 693, 495, 385, 315},
                                 {2, 2520, 504, 360, 315, 280}, {2, 3465, 693, 495, 385, 315},
                                 {3, 2520, 504, 360, 315, 280}};
// Coefficient bases: H J L N P X, and the second reverse chain.
constexpr float kBases[6] = {0.276f, 0.236f, 0.196f, 0.156f, 0.116f, 0.076f};
constexpr float kSecondBases[6] = {0.256f, 0.216f, 0.176f, 0.136f, 0.096f, 0.056f};

struct GateChoice {
    int row;
    int multiplier;
};

GateChoice gateChoice(float time, float rate)
{
    const float q = 0.716f * time * time * rate;
    if (q > 7560.0f)
        return {2, static_cast<int>(q) / 2520};
    const int row = std::min(static_cast<int>(q) / 1100, 6);
    return {row, kGateRows[row][0]};
}

float reverseScale(float time, float rate)
{
    const float t = std::max(time, 0.04f);
    return t * t * rate / 19200.0f;
}

// Taps of a shape as distances from the chain base; answers the count.
int chainOffsets(bool reverse, float time, float rate, std::int32_t* offsets)
{
    std::int32_t t = 0;
    if (reverse) {
        const float s = reverseScale(time, rate);
        for (int j = 0; j < NonLinearReverb::kTaps; ++j)
            offsets[j] = t += static_cast<std::int32_t>(static_cast<float>(kReverseDelays[j]) * s);
        return NonLinearReverb::kTaps;
    }
    const GateChoice g = gateChoice(time, rate);
    const float s = std::max(static_cast<float>(g.multiplier) * rate / 480000.0f, 0.005f);
    for (int j = 0; j < 6; ++j)
        offsets[j] = t += static_cast<std::int32_t>(static_cast<float>(kGatedAllpass[j]) * s);
    for (int j = 0; j < 5; ++j)
        offsets[6 + j] = t += kGateRows[g.row][1 + j] * g.multiplier;
    return 11;
}

} // namespace

NonLinearReverb::NonLinearReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : CompactReverb(parent, streamInfo, s_params, kParamCount)
{
}

NonLinearReverb::~NonLinearReverb() = default;

zqDSP* NonLinearReverb::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new NonLinearReverb(parent, streamInfo);
}

const zqParameterInfo* NonLinearReverb::parameterTable()
{
    return s_params;
}

std::int32_t NonLinearReverb::longestChain(float rate)
{
    std::int32_t offsets[kTaps];
    std::int32_t longest = 0;
    for (bool reverse : {false, true}) {
        const int n = chainOffsets(reverse, 1.0f, rate, offsets);
        longest = std::max(longest, offsets[n - 1]);
    }
    return longest;
}

std::int32_t NonLinearReverb::dryDelayFromValue() const
{
    const float x = zqParameterType::sanitize(values[kDryDelay]);
    return 2 * static_cast<std::int32_t>(1500.0f * x * x * 0.001f * sampleRate);
}

void NonLinearReverb::setParameter(std::int32_t index, float value)
{
    float x = 0.0f, old = 0.0f;
    if (!storeParameter(index, value, x, old))
        return;
    switch (index) {
    case kDryDelay:
        dryPending_ = true;
        break;
    case kPreDelay:
    case kShape:
    case kRevTime:
        if (std::fabs(x - old) > kMovedBy) {
            reverbPending_ = true;
            if (index == kRevTime)
                muteCountdown_ = static_cast<std::int32_t>(x * 1.2f * sampleRate);
        }
        break;
    case kLowCut:
        lowCut_ = onePoleCoefficient(20.0f * std::exp(3.912023f * x) * inverseSampleRate);
        break;
    case kHighCut:
        highCut_ = x > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::exp(2.995732f * x) * inverseSampleRate);
        break;
    case kWidth:
        widthTarget_ = 0.5f - 0.5f * x;
        setParameter(kMix, values[kMix]);
        break;
    case kMix:
        setMix(x, 0.1f - 0.04f * zqParameterType::sanitize(values[kWidth]), x >= 0.5f ? x : 2.0f * x * x);
        break;
    default:
        break;
    }
}

bool NonLinearReverb::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kFullyWetCode)
        return false;
    makeFullyWet(kMix, 0.1f - 0.04f * zqParameterType::sanitize(values[kWidth]));
    return true;
}

bool NonLinearReverb::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const auto M = static_cast<std::int32_t>(kInputSeconds * sampleRate);
    input_.resize(2 * M + 2, 0);
    inputLast_ = 2 * M + 1;
    // The chain ring holds the longest chain of either shape at this rate, so the
    // chains never overlap in it, whatever the rate.
    chainLength_ = std::max(M, longestChain(sampleRate) + 1) + 1;
    chain_.resize(chainLength_, 0);
    write_ = 1;
    base_ = 0;
    tailLength = 2 * M + 1;
    high1_ = high2_ = low_ = 0.0f;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    settleGains();
    width_ = reverse_ ? 0.33f - 0.66f * widthTarget_ : widthTarget_;
    takeTargets();
    glide_.settle();
    inputFade_ = 1.0f;
    configure();
    gateReady_ = true;
    muteCountdown_ = 0;
    dryDelay_ = dryDelayFromValue();
    dryPending_ = false;
    return true;
}

void NonLinearReverb::takeTargets()
{
    glide_.setTarget(0, highCut_);
    glide_.setTarget(1, lowCut_);
    glide_.setTarget(2, zqParameterType::sanitize(values[kDiffusion]));
}

void NonLinearReverb::configure()
{
    reverbPending_ = false;
    const float p = zqParameterType::sanitize(values[kPreDelay]);
    preDelay_ = 2 * static_cast<std::int32_t>(250.0f * p * p * 0.001f * sampleRate);
    reverse_ = values[kShape] >= 0.5f;
    const float time = zqParameterType::sanitize(values[kRevTime]);
    tapCount_ = chainOffsets(reverse_, time, sampleRate, offsets_);
    if (!reverse_) {
        base_ = 0;
        gateReady_ = false;
    }
}

void NonLinearReverb::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset)
{
    if (!enterBlock(flags, frames, dryPending_ || reverbPending_))
        return;
    if (!inputs || !outputs || frames <= 0 || !chain_.data)
        return;
    // A new dry delay is taken once the dry signal has faded out completely; a new
    // pre-delay, shape or time once the wet one has, and the chain then starts afresh
    // from the input, which fades into the emptied chain.
    if (dryPending_ && dry_ == 0.0f) {
        dryDelay_ = dryDelayFromValue();
        dryPending_ = false;
    }
    if (reverbPending_ && wet_ == 0.0f) {
        configure();
        // An empty chain needs no walk to clear the gate's taps (as after prepare).
        std::memset(chain_.data, 0, sizeof(float) * static_cast<std::size_t>(chainLength_));
        gateReady_ = true;
        high1_ = high2_ = low_ = 0.0f;
        inputFade_ = 0.0f;
    }
    if (muteCountdown_ > 0)
        muteCountdown_ -= frames;

    const float widthGoal = reverse_ ? 0.33f - 0.66f * widthTarget_ : widthTarget_;
    const float widthStep = fineGlideStep(width_, widthGoal, rampStep, frames);
    const float dryStep = fineGlideStep(dry_, dryPending_ ? 0.0f : dryTarget_, rampStep, frames);
    // The wet signal stays muted until a new gate has filled its taps.
    const float wetStep = fineGlideStep(wet_, reverbPending_ || muteCountdown_ > 0 || !gateReady_ ? 0.0f : wetTarget_,
                                        rampStep, frames);
    const float inputFadeStep = fineGlideStep(inputFade_, 1.0f, rampStep, frames);

    takeTargets();
    const bool gliding = glide_.begin(rampStep, frames);
    const float* gv = glide_.value; // high cut, low cut, diffusion
    float k[6], k2[6];
    auto diffusion = [&]() {
        const float e = gv[2];
        for (int j = 0; j < 6; ++j) {
            k[j] = kBases[j] + 1.5f * kBases[j] * e;
            k2[j] = kSecondBases[j] + 1.5f * kSecondBases[j] * e;
        }
    };
    diffusion();

    float* F = input_.data;
    float* G = chain_.data;
    const float* inL = inputs[0] ? inputs[0] + offset : nullptr;
    const float* inR = inputs[1] ? inputs[1] + offset : nullptr;
    float* outL = outputs[0] ? outputs[0] + offset : nullptr;
    float* outR = outputs[1] ? outputs[1] + offset : nullptr;
    const std::int32_t fLength = inputLast_ + 1, gLength = chainLength_;
    const float gain = reverse_ ? 8.0f : 2.0f;
    auto input = [F, fLength](std::int32_t w, std::int32_t d) {
        std::int32_t i = w + d;
        return i >= fLength ? i - fLength : i;
    };
    std::int32_t idx[kTaps + 1];
    for (std::int32_t i = 0; i < frames; ++i) {
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        const std::int32_t w = write_;
        F[w] = l;
        F[w - 1] = r;
        write_ = w - 2 < 0 ? inputLast_ : w - 2;
        if (gliding) {
            glide_.advance();
            diffusion();
        }
        const float hc = gv[0], lc = gv[1];
        inputFade_ += inputFadeStep;
        const std::int32_t p = input(w, preDelay_);
        const float x = (F[p] + F[p - 1]) * gain * inputFade_ + kOffset;
        high1_ += (x - high1_) * hc;
        high2_ += (high1_ - high2_) * hc;
        low_ += (high2_ - low_) * lc;
        float y = high2_ - low_ + kOffset;

        idx[0] = base_;
        for (int j = 0; j < tapCount_; ++j) {
            std::int32_t t = base_ + offsets_[j];
            idx[j + 1] = t >= gLength ? t - gLength : t;
        }
        auto section = [G](float in, float coefficient, std::int32_t nearIndex, std::int32_t farIndex) {
            const float v = G[farIndex] - coefficient * in;
            G[nearIndex] = in + coefficient * v;
            return v;
        };
        float left, right;
        const std::int32_t q = input(w, dryDelay_);
        if (reverse_) {
            float a = y;
            for (int j = 0; j < 5; ++j)
                a = section(a, k[j], idx[j], idx[j + 1]);
            float b = a;
            for (int j = 0; j < 6; ++j)
                b = section(b, k2[j], idx[5 + j], idx[6 + j]);
            float c = a;
            for (int j = 0; j < 6; ++j)
                c = section(c, k[j], idx[11 + j], idx[12 + j]);
            width_ += widthStep;
            dry_ += dryStep;
            wet_ += wetStep;
            left = wet_ * (b - width_ * c) + dry_ * F[q];
            right = 1.155f * wet_ * (b + width_ * c) + dry_ * F[q - 1];
        } else {
            float a = y;
            for (int j = 0; j < 6; ++j)
                a = section(a, k[j], idx[j], idx[j + 1]);
            float o1 = 0.0f, o2 = 0.0f;
            // Gate taps t5..t10 are idx[6..11].
            if (gateReady_) {
                const float g6 = G[idx[7]], g7 = G[idx[8]], g8 = G[idx[9]], g9 = G[idx[10]], g10 = G[idx[11]];
                G[idx[6]] = a;
                const float diff = a - g6;
                G[idx[7]] = g7 + diff;
                G[idx[8]] = diff + g8;
                G[idx[9]] = diff + g9;
                G[idx[10]] = diff + g10;
                o1 = diff + g7 - g8 + g10;
                o2 = diff + g7 - g8 + g9;
            } else {
                G[idx[6]] = 0.0f;
                if (idx[10] == 0)
                    gateReady_ = true;
            }
            width_ += widthStep;
            dry_ += dryStep;
            wet_ += wetStep;
            const float spread = width_ * (o1 - o2);
            left = wet_ * (o1 - spread) + dry_ * F[q];
            right = wet_ * (o2 + spread) + dry_ * F[q - 1];
        }
        base_ = base_ - 1 < 0 ? gLength - 1 : base_ - 1;
        if (outL)
            outL[i] = left;
        if (outR)
            outR[i] = right;
    }
    keepTailWhileAudible(flags, outL, outR, frames);
}

} // namespace N4
} // namespace Zel
