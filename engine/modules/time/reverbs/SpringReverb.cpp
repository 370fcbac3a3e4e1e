#include "engine/modules/time/reverbs/SpringReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/Glide.h"
#include "engine/core/OnePole.h"
#include "engine/modules/time/reverbs/DecayTimeType.h"
#include "engine/modules/time/reverbs/SpringTables.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeSquared s_preDelay("%.0f", "ms", 0.0f, 250.0f);
const SpringTimeType s_time; // the type's table: the text at 44.1 kHz
zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
zqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);

const zqParameterInfo s_params[SpringReverb::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "PreDelay", 0, 0.1f, "Pre Delay", &s_preDelay, nullptr, 0, nullptr},
    {1, "RevTime", 0, 0.6f, "Time", &s_time, nullptr, 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {3, "Diffusion", 0, 1.0f, "Diffusion", &s_percent, nullptr, 0, nullptr},
    {4, "Width", 0, 0.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {5, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kOffset = 0.00000001f;
constexpr float kMovedBy = 0.001f;
constexpr float kCrossoverHz = 11000.0f;
constexpr float kDampingHz = 2500.0f;
constexpr float kRingSeconds = 0.65f;
constexpr float kDiffuserStart = 0.29f;
constexpr float kSecondTap = 0.038f;
constexpr float kMuteSeconds = 0.1f;

} // namespace

// Measured (energy 60 dB down, default diffusion; diffusion moves it by 2.5 % at most):
// 0.155 s of diffusers and spring, then 60 dB at the tank's loss per trip, a trip of
// 98.2 ms with the convolution at 14.7 kHz and above, 104.1 ms at 10.7 kHz and below
// (in between the trip is interpolated).
float SpringTimeType::seconds(float x) const
{
    const float loss = -20.0f * std::log10(0.4f * x + 0.5f);
    const float rate = convolutionRate_.load(std::memory_order_relaxed);
    const float k = std::min(std::max((rate - 10667.0f) / (14700.0f - 10667.0f), 0.0f), 1.0f);
    const float trip = 0.1041f + (0.0982f - 0.1041f) * k;
    return 0.155f + trip * 60.0f / loss;
}

SpringReverb::SpringReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : CompactReverb(parent, streamInfo, s_params, kParamCount)
{
    rows_[kRevTime].type = &time_;
    band_.init();
    smooth_.init();
}

SpringReverb::~SpringReverb() = default;

zqDSP* SpringReverb::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SpringReverb(parent, streamInfo);
}

const zqParameterInfo* SpringReverb::parameterTable()
{
    return s_params;
}

std::int32_t SpringReverb::preDelayFromValue() const
{
    const float x = zqParameterType::sanitize(values[kPreDelay]);
    return static_cast<std::int32_t>(250.0f * x * x * 0.001f * sampleRate);
}

void SpringReverb::setParameter(std::int32_t index, float value)
{
    float x = 0.0f, old = 0.0f;
    if (!storeParameter(index, value, x, old))
        return;
    switch (index) {
    case kPreDelay:
        if (std::fabs(x - old) > kMovedBy) {
            pending_ = true;
            muteCountdown_ = static_cast<std::int32_t>(kMuteSeconds * sampleRate);
        }
        break;
    case kRevTime:
        gainTarget_ = 0.4f * x + 0.5f;
        setParameter(kDiffusion, values[kDiffusion]);
        break;
    case kLowCut: {
        const float d = (1000.0f * x * x + 100.0f) * inverseSampleRate;
        lowCutTarget_ = onePoleCoefficient(d);
        shelfTarget_ = 4.0f * (1.0f - x) * (1.0f - x) - 1.0f;
        break;
    }
    case kDiffusion:
        g1Target_ = 0.5f * x;
        g2Target_ = (0.15f * zqParameterType::sanitize(values[kRevTime]) + 0.25f) * (x + 1.0f);
        break;
    case kWidth:
        widthTarget_ = 0.5f - 0.5f * x;
        setParameter(kMix, values[kMix]);
        break;
    case kMix:
        setMix(x, 0.4f - 0.07f * zqParameterType::sanitize(values[kWidth]), x <= 0.5f ? x * x : 0.5f * x);
        break;
    default:
        break;
    }
}

bool SpringReverb::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kFullyWetCode)
        return false;
    makeFullyWet(kMix, 0.2f - 0.035f * zqParameterType::sanitize(values[kWidth]));
    return true;
}

bool SpringReverb::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    ringLength_ = static_cast<std::int32_t>(kRingSeconds * sampleRate) + 1;
    ring_.resize(ringLength_, 0);
    write_ = 0;
    lineLength_ = static_cast<std::int32_t>(0.2f * sampleRate) + 1;
    for (DelayBuffer& l : lines_)
        l.resize(lineLength_, 0);
    lineWrite_ = 0;
    tf_ = static_cast<float>(static_cast<std::int32_t>(0.2f * sampleRate));
    tailLength = static_cast<std::int32_t>(kRingSeconds * sampleRate);
    damping_ = onePoleCoefficient(kDampingHz * inverseSampleRate);
    clearSpring();
    inputFade_ = 1.0f;
    historyIndex_ = 1;
    held_ = 0.0f;
    countdown_ = 1;
    float reduced = sampleRate;
    decimation_ = 3;
    while (reduced > 64000.0f) {
        reduced *= 0.5f;
        decimation_ *= 2;
    }
    time_.setConvolutionRate(sampleRate / static_cast<float>(decimation_));
    notifyObservers(1, kRevTime, values[kRevTime]); // its text follows the rate
    if (reduced > 46000.0f) {
        table_ = springLongTable();
        tableLength_ = kSpringLongTable;
    } else {
        table_ = springShortTable();
        tableLength_ = kSpringShortTable;
    }
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    settleGains();
    g1_ = g1Target_;
    g2_ = g2Target_;
    gain_ = gainTarget_;
    lowCut_ = lowCutTarget_;
    shelf_ = shelfTarget_;
    pending_ = false;
    muteCountdown_ = 0;
    preDelay_ = preDelayFromValue();
    return true;
}

void SpringReverb::clearSpring()
{
    if (ring_.data)
        std::memset(ring_.data, 0, sizeof(float) * static_cast<std::size_t>(ringLength_));
    for (DelayBuffer& l : lines_)
        if (l.data)
            std::memset(l.data, 0, sizeof(float) * static_cast<std::size_t>(lineLength_));
    for (float& f : feedback_)
        f = 0.0f;
    for (float& h : history_)
        h = 0.0f;
    held_ = lowState_ = 0.0f;
    band_.init();
    smooth_.init();
    band_.setFrequency(kCrossoverHz * inverseSampleRate);
    smooth_.setFrequency(kCrossoverHz * inverseSampleRate);
}

void SpringReverb::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    if (!enterBlock(flags, frames, pending_))
        return;
    if (!inputs || !outputs || frames <= 0 || !ring_.data)
        return;
    // A new pre-delay is taken once the wet signal has faded out completely; the spring
    // then starts afresh from the input, which fades into the emptied ring.
    if (pending_ && wet_ == 0.0f) {
        preDelay_ = preDelayFromValue();
        pending_ = false;
        clearSpring();
        inputFade_ = 0.0f;
    }
    if (muteCountdown_ > 0)
        muteCountdown_ -= frames;

    const float inputFadeStep = fineGlideStep(inputFade_, 1.0f, rampStep, frames);
    const float g1Step = fineGlideStep(g1_, g1Target_, rampStep, frames);
    const float g2Step = fineGlideStep(g2_, g2Target_, rampStep, frames);
    const float gainStep = fineGlideStep(gain_, gainTarget_, rampStep, frames);
    const float lowCutStep = fineGlideStep(lowCut_, lowCutTarget_, rampStep, frames);
    const float shelfStep = fineGlideStep(shelf_, shelfTarget_, rampStep, frames);
    const float widthStep = fineGlideStep(width_, widthTarget_, rampStep, frames);
    const float dryStep = fineGlideStep(dry_, dryTarget_, rampStep, frames);
    const float wetStep = fineGlideStep(wet_, pending_ || muteCountdown_ > 0 ? 0.0f : wetTarget_, rampStep, frames);

    // Offsets from the write index: pre-delay taps, then the diffuser's points.
    const std::int32_t P = preDelay_;
    const std::int32_t P2 = P + static_cast<std::int32_t>(kSecondTap * sampleRate);
    const float A = 0.275f * tf_;
    const float c1 = 0.72f * A, c2 = 0.72f * c1, c3 = 0.72f * c2;
    const std::int32_t o = static_cast<std::int32_t>(kDiffuserStart * sampleRate);
    const std::int32_t pi = o + static_cast<std::int32_t>(A);
    const std::int32_t pu = pi + static_cast<std::int32_t>(c1);
    const std::int32_t pj = pu + static_cast<std::int32_t>(c2);
    const std::int32_t pv = pj + static_cast<std::int32_t>(c3);
    const float t1 = 0.72f * tf_, t2 = 0.72f * t1, t3 = 0.72f * t2;
    const std::int32_t tankTap[4] = {static_cast<std::int32_t>(tf_), static_cast<std::int32_t>(t1),
                                     static_cast<std::int32_t>(t2), static_cast<std::int32_t>(t3)};
    const std::int32_t early = static_cast<std::int32_t>(0.05f * t3);

    float* E = ring_.data;
    float* T[4] = {lines_[0].data, lines_[1].data, lines_[2].data, lines_[3].data};
    const float* inL = inputs[0] ? inputs[0] + offset : nullptr;
    const float* inR = inputs[1] ? inputs[1] + offset : nullptr;
    float* outL = outputs[0] ? outputs[0] + offset : nullptr;
    float* outR = outputs[1] ? outputs[1] + offset : nullptr;
    const std::int32_t n = ringLength_, m = lineLength_;
    auto at = [n](std::int32_t w, std::int32_t off) {
        std::int32_t i = w + off;
        return i >= n ? i - n : i;
    };
    auto line = [m](std::int32_t w, std::int32_t off) {
        std::int32_t i = w + off;
        return i >= m ? i - m : i;
    };
    for (std::int32_t i = 0; i < frames; ++i) {
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        const std::int32_t w = write_;
        inputFade_ += inputFadeStep;
        E[w] = (l + r) * inputFade_ + kOffset;
        write_ = w - 1 < 0 ? n - 1 : w - 1;

        const float s = E[at(w, P)] + 0.5f * E[at(w, P2)];
        const float band = band_.processLowpass(s);
        // The spring takes every D-th frame of the band-limited input and holds its output
        // in between; nothing is interpolated. The band reaches 5.5 kHz at every rate, past
        // half the spring's rate below about 33 kHz (3.7 kHz at 22.05 kHz, 4 kHz at 24 kHz):
        // there that upper band folds down, so a single-sample click's level depends on
        // which of D frames it lands on (about 6 dB at 22.05 kHz, 3 dB at 24 kHz, 0.1 dB at
        // 32 kHz). A sound with nothing up there (a 2 ms Hann burst) answers the same on each.
        if (--countdown_ <= 0) {
            countdown_ = decimation_;
            historyIndex_ = historyIndex_ - 1 < 0 ? kHistory - 1 : historyIndex_ - 1;
            history_[historyIndex_] = band;
            history_[historyIndex_ + kHistory] = band;
            const float* h = history_ + historyIndex_;
            // Four running sums (both table lengths are even; the last pair, if any, goes
            // to the first two).
            float acc[4] = {};
            int k = 0;
            for (; k + 4 <= tableLength_; k += 4)
                for (int q = 0; q < 4; ++q)
                    acc[q] += table_[k + q] * h[k + q];
            for (int q = 0; k < tableLength_; ++k, ++q)
                acc[q] += table_[k] * h[k];
            held_ = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        }
        const float smooth = smooth_.processLowpass(held_);
        lowState_ += (smooth - lowState_) * lowCut_;
        const float y = smooth + lowState_ * shelf_ + kOffset;
        lowCut_ += lowCutStep;
        shelf_ += shelfStep;

        const std::int32_t io = at(w, o), ii = at(w, pi), iu = at(w, pu), ij = at(w, pj), iv = at(w, pv);
        const float a1 = E[ii] - g1_ * y;
        E[io] = y + g1_ * a1;
        const float a2 = E[iu] - g1_ * a1;
        E[ii] = a1 + g1_ * a2;
        const float a3 = E[ij] - g2_ * a2;
        E[iu] = a2 + g2_ * a3;
        const float a4 = E[iv] - g2_ * a3;
        E[ij] = a3 + g2_ * a4;

        g1_ += g1Step;
        g2_ += g2Step;
        gain_ += gainStep;

        lineWrite_ = lineWrite_ - 1 < 0 ? m - 1 : lineWrite_ - 1;
        const std::int32_t lw = lineWrite_;
        const float z = 0.5f * (a4 + gain_ * (feedback_[0] + feedback_[1] + feedback_[2] + feedback_[3]));
        for (int q = 0; q < 4; ++q)
            T[q][lw] = z - gain_ * feedback_[q];
        feedback_[0] = T[0][line(lw, tankTap[0])];
        feedback_[1] = T[1][line(lw, tankTap[1])];
        feedback_[2] += (T[2][line(lw, tankTap[2])] - feedback_[2]) * damping_;
        feedback_[3] += (T[3][line(lw, tankTap[3])] - feedback_[3]) * damping_;
        const float e1 = T[0][line(lw, early)];
        const float e2 = T[1][line(lw, early)];

        width_ += widthStep;
        wet_ += wetStep;
        dry_ += dryStep;
        if (outL)
            outL[i] = wet_ * (y + e1 + width_ * (e2 - e1)) + dry_ * l;
        if (outR)
            outR[i] = wet_ * (y + e2 - width_ * (e2 - e1)) + dry_ * r;
    }
    keepTailWhileAudible(flags, outL, outR, frames);
}

} // namespace N4
} // namespace Zel
