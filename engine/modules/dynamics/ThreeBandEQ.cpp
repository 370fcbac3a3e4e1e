#include "engine/modules/dynamics/ThreeBandEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4Glide.h"
#include "engine/modules/dynamics/zqParameterTypeQ.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeCutBoost s_bandGain("%+.1f", "dB", -15.0f, 15.0f);
zqParameterTypeExp s_lowFreq(nullptr, "Hz", 20.0f, 1000.0f);
zqParameterTypeExp s_midFreq(nullptr, "Hz", 40.0f, 16000.0f);
zqParameterTypeExp s_highFreq(nullptr, "Hz", 2000.0f, 20000.0f);
zqParameterTypeQ s_midQ;
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

const zqParameterInfo s_params[ThreeBandEQ::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "LowGain", 0, 0.5f, "Low Gain", &s_bandGain, nullptr, 0, nullptr},
    {1, "LowFreq", 0, 0.5f, "Low Freq", &s_lowFreq, nullptr, 0, nullptr},
    {2, "MidGain", 0, 0.5f, "Mid Gain", &s_bandGain, nullptr, 0, nullptr},
    {3, "MidFreq", 0, 0.5f, "Mid Freq", &s_midFreq, nullptr, 0, nullptr},
    {4, "MidQ", 0, 0.5f, "Mid Q", &s_midQ, nullptr, 0, nullptr},
    {5, "HighGain", 0, 0.5f, "High Gain", &s_bandGain, nullptr, 0, nullptr},
    {6, "HighFreq", 0, 0.5f, "High Freq", &s_highFreq, nullptr, 0, nullptr},
    {7, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
};

constexpr double kTwoPi = 6.283185307179586;
// Band gain law: the linear gain of a band is exp(3.45 (x - 0.5)) = 1 + 2 factor.
constexpr float kShelfSlope = 1.725f;
constexpr float kMidSlope = 3.45f;
// Below this mid factor the resonator is left out of steady blocks.
constexpr float kMidAudible = 0.01f;
constexpr float kResonatorOffset = 1e-8f;
constexpr float kStateFloor = 1e-8f;

enum RunMode { kGlide = 0, kSteadyMid, kSteadyNoMid };

} // namespace

ThreeBandEQ::ThreeBandEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

ThreeBandEQ::~ThreeBandEQ() = default;

zqDSP* ThreeBandEQ::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new ThreeBandEQ(parent, streamInfo);
}

const zqParameterInfo* ThreeBandEQ::parameterTable()
{
    return s_params;
}

bool ThreeBandEQ::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (std::int32_t i = 0; i < publishedCount; ++i)
        setParameter(i, values[i]);
    std::copy(target_, target_ + kCoefficientCount, current_);
    channels_[0] = Channel();
    channels_[1] = Channel();
    changed_ = false;
    return true;
}

void ThreeBandEQ::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    mapGroup(index);
    changed_ = true;
}

void ThreeBandEQ::mapGroup(std::int32_t index)
{
    const double sr = sampleRate;
    const float* p = values;
    if (index <= kLowFreq) {
        const double g = (p[kLowGain] - 0.5f) * kShelfSlope;
        const double f = s_lowFreq.getMin() * std::exp(static_cast<double>(s_lowFreq.getK()) * p[kLowFreq]);
        target_[kLowCoef] = static_cast<float>(13.0 * f * inverseSampleRate / std::exp(g));
        target_[kLowFactor] = static_cast<float>((std::exp(2.0 * g) - 1.0) / 2.0);
    } else if (index <= kMidQ) {
        const double m = (std::exp((p[kMidGain] - 0.5f) * kMidSlope) - 1.0) / 2.0;
        const double q = p[kMidQ];
        const double d = m >= 0.0 ? 1.75 - 1.7 * q : 3.5 - 3.4 * q;
        const double f = s_midFreq.toPlain(p[kMidFreq]);
        const double c = std::cos(kTwoPi * f / sr);
        const double h = (1.0 - c) * d / 2.0;
        target_[kMidFactor] = static_cast<float>(m);
        target_[kMidDamping] = static_cast<float>(d);
        target_[kMidCoef] = static_cast<float>(std::sqrt(h * h + 2.0 * (1.0 - c)) - h);
    } else if (index <= kHighFreq) {
        const double g = (p[kHighGain] - 0.5f) * kShelfSlope;
        const double b = std::exp(g);
        const double f = s_highFreq.getMin() * std::exp(static_cast<double>(s_highFreq.getK()) * p[kHighFreq]);
        const double r = f / sr;
        const double u = 3.14 * r - 2.0 * r * r;
        target_[kHighCoef] = static_cast<float>(std::min(1.0, (0.7 * (1.0 - b) * u + b) * u));
        target_[kHighFactor] = static_cast<float>((std::exp(2.0 * g) - 1.0) / 2.0);
    } else {
        target_[kOutputGain] = static_cast<float>(std::exp(4.6052 * p[kOutput] - 2.3026));
    }
}

// One channel of one block. Mode kGlide moves every coefficient by its step after each
// sample and limits the mid damping for stability; kSteadyNoMid leaves the mid band out.
template <int Mode>
void ThreeBandEQ::run(const float* in, float* out, Channel& ch, std::int32_t frames, const float* step)
{
    float k[kCoefficientCount];
    std::copy(current_, current_ + kCoefficientCount, k);
    float s1 = ch.s1, s2 = ch.s2, xp = ch.previousInput;
    float low = ch.low, high = ch.high, cp = ch.previousMid;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        float c = x;
        if (Mode != kSteadyNoMid) {
            float d = k[kMidDamping];
            if (Mode == kGlide) {
                const float e = 1.98f - k[kMidCoef];
                d = std::min(d, e + e * e * e * (0.3f + 0.15f * e * e));
            }
            s1 += k[kMidCoef] * ((((x + xp) * k[kMidFactor] + kResonatorOffset - s1) * d) - s2);
            s2 += k[kMidCoef] * s1;
            xp = x;
            c = x + s1;
        }
        const float a = c + cp;
        low += k[kLowCoef] * (a * k[kLowFactor] - low);
        high += k[kHighCoef] * (a - high);
        cp = c;
        out[i] = k[kOutputGain] * (c + low + k[kHighFactor] * (2.0f * c - high));
        if (Mode == kGlide)
            for (int j = 0; j < kCoefficientCount; ++j)
                k[j] += step[j];
    }
    if (Mode == kSteadyNoMid) {
        s1 = s2 = xp = 0.0f;
    }
    ch.s1 = s1;
    ch.s2 = s2;
    ch.previousInput = xp;
    ch.low = std::fabs(low) < kStateFloor ? 0.0f : low;
    ch.high = std::fabs(high) < kStateFloor ? 0.0f : high;
    ch.previousMid = cp;
}

void ThreeBandEQ::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        if (!changed_)
            return;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent); // a glide still runs
    }
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;

    // A block longer than the prepared maximum ends its glide at the target, never past it.
    const float rate = std::min(rampStep, 1.0f / static_cast<float>(frames));
    if (changed_) {
        changed_ = false;
        float step[kCoefficientCount];
        for (int j = 0; j < kCoefficientCount; ++j) {
            step[j] = glideStep(target_[j], current_[j], rate);
            changed_ = changed_ || step[j] != 0.0f;
        }
        for (int c = 0; c < 2; ++c)
            run<kGlide>(inputs[c] + offset, outputs[c] + offset, channels_[c], frames, step);
        for (int j = 0; j < kCoefficientCount; ++j)
            current_[j] += step[j] * static_cast<float>(frames);
        return;
    }
    const bool mid = std::fabs(target_[kMidFactor]) > kMidAudible;
    for (int c = 0; c < 2; ++c) {
        if (mid)
            run<kSteadyMid>(inputs[c] + offset, outputs[c] + offset, channels_[c], frames, nullptr);
        else
            run<kSteadyNoMid>(inputs[c] + offset, outputs[c] + offset, channels_[c], frames, nullptr);
    }
}

bool ThreeBandEQ::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kPointCountCode || !data || size < static_cast<std::int32_t>(sizeof(std::int32_t)))
        return false;
    std::int32_t n;
    std::memcpy(&n, data, sizeof n);
    if (n < 1 || n > kMaxPoints) // the curve array holds 512 values
        return false;
    points_ = n;
    return true;
}

void ThreeBandEQ::computeCurve(float* out) const
{
    const int n = std::min(std::max(points_, 1), kMaxPoints) - 1;
    std::fill(out, out + n + 1, 0.0f);
    if (n < 1) // a single point has no axis to draw on
        return;
    const float* p = values;
    if (std::fabs(target_[kMidFactor]) > kMidAudible) {
        const float height = 30.0f * p[kMidGain] - 15.0f;
        const float C = std::exp(6.0f * p[kMidQ] - 9.0f);
        const float z = (0.867f * p[kMidFreq] + 0.1f) * static_cast<float>(n);
        for (int k = 0; k <= n; ++k) {
            const float dk = static_cast<float>(k) - z;
            out[k] = height / (1.0f + C * dk * dk);
        }
    }
    const float A = (p[kLowGain] - 0.5f) * 15.0f;
    const float B = (p[kHighGain] - 0.5f) * 15.0f;
    const int i = std::min(std::max(static_cast<int>((0.5663f * p[kLowFreq] + 0.1f) * static_cast<float>(n)), 0), n);
    const int j = std::min(std::max(static_cast<int>((0.3333f * p[kHighFreq] + 0.5667f) * static_cast<float>(n)), 0), n);
    out[i] += A;
    out[j] += B;
    const float s = 3.0f / static_cast<float>(n);
    int steps = 0;
    for (int t = 1;; ++t) {
        const float q = 1.0f - s * static_cast<float>(t);
        if (!(q > 0.0f))
            break;
        steps = t;
        const float q2 = q * q;
        if (i + t <= n)
            out[i + t] += q2 * A;
        if (i - t >= 0)
            out[i - t] += (2.0f - q2) * A;
        if (j - t >= 0)
            out[j - t] += q2 * B;
        if (j + t <= n)
            out[j + t] += (2.0f - q2) * B;
    }
    for (int k = 0; k < i - steps; ++k)
        out[k] += 2.0f * A;
    for (int k = j + steps + 1; k <= n; ++k)
        out[k] += 2.0f * B;
}

const void* ThreeBandEQ::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t length = 0;
    const void* reply = nullptr;
    if (code == kPointCountCode) {
        reply = &points_;
        length = 4;
    } else if (code == kCurveCode) {
        computeCurve(curve_);
        reply = curve_;
        length = (points_ - 1) * 4;
    } else if (code == kMarksCode) {
        const float n = static_cast<float>(points_ - 1);
        const float at[6] = {0.0f, 0.5663f, 0.1f, 0.9677f, 0.6667f};
        for (int k = 0; k < 5; ++k)
            marks_[k] = static_cast<std::int32_t>(at[k] * n + 0.5f);
        marks_[5] = points_ - 1;
        reply = marks_;
        length = 24;
    }
    if (size)
        *size = length;
    return reply;
}

} // namespace N4
} // namespace Zel
