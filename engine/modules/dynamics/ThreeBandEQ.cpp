#include "engine/modules/dynamics/ThreeBandEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/Glide.h"
#include "engine/core/StereoLanes.h"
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
// Frequencies are designed below the Nyquist frequency: at most this fraction of the rate.
constexpr double kHighestFraction = 0.49;
// Below this mid factor the resonator is left out of steady blocks.
constexpr float kMidAudible = 0.01f;
constexpr float kResonatorOffset = 1e-8f;
constexpr float kStateFloor = 1e-8f;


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
    output_.setTime(SmoothRamp::kSeconds, sampleRate);
    output_.settle(target_[kOutputGain]);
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
    const zqValue* p = values;
    if (index <= kLowFreq) {
        const double g = (p[kLowGain] - 0.5f) * kShelfSlope;
        const double f = s_lowFreq.getMin() * std::exp(static_cast<double>(s_lowFreq.getK()) * p[kLowFreq]);
        // At most 1: the one-pole at its fastest (reached only at low rates).
        target_[kLowCoef] = static_cast<float>(std::min(13.0 * f * inverseSampleRate / std::exp(g), 1.0));
        target_[kLowFactor] = static_cast<float>((std::exp(2.0 * g) - 1.0) / 2.0);
    } else if (index <= kMidQ) {
        const double m = (std::exp((p[kMidGain] - 0.5f) * kMidSlope) - 1.0) / 2.0;
        const double q = p[kMidQ];
        const double d = m >= 0.0 ? 1.75 - 1.7 * q : 3.5 - 3.4 * q;
        const double f = std::min(static_cast<double>(s_midFreq.toPlain(p[kMidFreq])), kHighestFraction * sr);
        const double c = std::cos(kTwoPi * f / sr);
        const double h = (1.0 - c) * d / 2.0;
        target_[kMidFactor] = static_cast<float>(m);
        target_[kMidDamping] = static_cast<float>(d);
        target_[kMidCoef] = static_cast<float>(std::sqrt(h * h + 2.0 * (1.0 - c)) - h);
    } else if (index <= kHighFreq) {
        const double g = (p[kHighGain] - 0.5f) * kShelfSlope;
        const double b = std::exp(g);
        const double f = s_highFreq.getMin() * std::exp(static_cast<double>(s_highFreq.getK()) * p[kHighFreq]);
        const double r = std::min(f / sr, kHighestFraction);
        const double u = 3.14 * r - 2.0 * r * r;
        target_[kHighCoef] = static_cast<float>(std::min(1.0, (0.7 * (1.0 - b) * u + b) * u));
        target_[kHighFactor] = static_cast<float>((std::exp(2.0 * g) - 1.0) / 2.0);
    } else {
        target_[kOutputGain] = static_cast<float>(std::exp(4.6052 * p[kOutput] - 2.3026));
    }
}

// The lanes of both channels' state, loaded at a block's start and stored at its end.
struct ThreeBandEQ::Lanes {
    StereoLanes s1, s2, xp, low, high, cp;
};

ThreeBandEQ::Lanes ThreeBandEQ::loadLanes() const
{
    const Channel& l = channels_[0];
    const Channel& r = channels_[1];
    Lanes v;
    v.s1 = StereoLanes{l.s1, r.s1, 0.0f, 0.0f};
    v.s2 = StereoLanes{l.s2, r.s2, 0.0f, 0.0f};
    v.xp = StereoLanes{l.previousInput, r.previousInput, 0.0f, 0.0f};
    v.low = StereoLanes{l.low, r.low, 0.0f, 0.0f};
    v.high = StereoLanes{l.high, r.high, 0.0f, 0.0f};
    v.cp = StereoLanes{l.previousMid, r.previousMid, 0.0f, 0.0f};
    return v;
}

// Stores the lanes; without the mid band its states and previous inputs are cleared.
void ThreeBandEQ::storeLanes(const Lanes& v, bool mid)
{
    for (int ch = 0; ch < 2; ++ch) {
        Channel& state = channels_[ch];
        state.s1 = mid ? v.s1[ch] : 0.0f;
        state.s2 = mid ? v.s2[ch] : 0.0f;
        state.previousInput = mid ? v.xp[ch] : 0.0f;
        state.low = std::fabs(v.low[ch]) < kStateFloor ? 0.0f : v.low[ch];
        state.high = std::fabs(v.high[ch]) < kStateFloor ? 0.0f : v.high[ch];
        state.previousMid = v.cp[ch];
    }
}

// A gliding block of both channels, side by side in the lanes of one register: every
// coefficient moves by its step after each sample, and the mid damping is limited for
// stability while the mid coefficient moves.
void ThreeBandEQ::runGlide(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames,
                           const float* step)
{
    float k[kCoefficientCount];
    std::copy(current_, current_ + kCoefficientCount, k);
    Lanes v = loadLanes();
    for (std::int32_t i = 0; i < frames; ++i) {
        const StereoLanes x = {inL[i], inR[i], 0.0f, 0.0f};
        const float e = 1.98f - k[kMidCoef];
        const float d = std::min(k[kMidDamping], e + e * e * e * (0.3f + 0.15f * e * e));
        v.s1 += k[kMidCoef] * ((((x + v.xp) * k[kMidFactor] + kResonatorOffset - v.s1) * d) - v.s2);
        v.s2 += k[kMidCoef] * v.s1;
        v.xp = x;
        const StereoLanes c = x + v.s1;
        const StereoLanes a = c + v.cp;
        v.low += k[kLowCoef] * (a * k[kLowFactor] - v.low);
        v.high += k[kHighCoef] * (a - v.high);
        v.cp = c;
        const StereoLanes y = k[kOutputGain] * (c + v.low + k[kHighFactor] * (2.0f * c - v.high));
        outL[i] = y[0];
        outR[i] = y[1];
        for (int j = 0; j < kCoefficientCount; ++j)
            k[j] += step[j];
    }
    storeLanes(v, true);
}

// Steady blocks run the same recursions rearranged so that each sample's state follows
// from the previous one through one multiply and one add:
//   low  = (1 - lowCoef) low + lowCoef lowFactor a,  high = (1 - highCoef) high + highCoef a,
// and with the mid band (M its coefficient, D its damping, u the excited input):
//   s1[n] = (1 - M D - M^2) s1[n-1] + M D u[n] - M s2[n-2],  s2[n] = s2[n-1] + M s1[n],
// which is s1[n] = s1[n-1] + M ((u[n] - s1[n-1]) D - s2[n-1]) with s2[n-1] expanded.
struct ThreeBandEQ::Steady {
    float M, D, m, s1Keep, drive, lowKeep, lowIn, highKeep, highIn, hf, gain;
    explicit Steady(const float* k)
        : M(k[kMidCoef]), D(k[kMidDamping]), m(k[kMidFactor]), s1Keep(1.0f - M * D - M * M), drive(M * D),
          lowKeep(1.0f - k[kLowCoef]), lowIn(k[kLowCoef] * k[kLowFactor]), highKeep(1.0f - k[kHighCoef]),
          highIn(k[kHighCoef]), hf(k[kHighFactor]), gain(k[kOutputGain])
    {
    }
};

// With the mid band: both channels side by side in the lanes of one register.
void ThreeBandEQ::runSteadyMid(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames)
{
    const Steady q(current_);
    Lanes v = loadLanes();
    StereoLanes s2Before = v.s2 - q.M * v.s1; // s2[n-2], from the block's s2[n-1] and s1[n-1]
    for (std::int32_t i = 0; i < frames; ++i) {
        const StereoLanes x = {inL[i], inR[i], 0.0f, 0.0f};
        const StereoLanes u = (x + v.xp) * q.m + kResonatorOffset;
        v.s1 = q.s1Keep * v.s1 + (q.drive * u - q.M * s2Before);
        s2Before = v.s2;
        v.s2 += q.M * v.s1;
        v.xp = x;
        const StereoLanes c = x + v.s1;
        const StereoLanes a = c + v.cp;
        v.low = q.lowKeep * v.low + q.lowIn * a;
        v.high = q.highKeep * v.high + q.highIn * a;
        v.cp = c;
        const StereoLanes y = q.gain * (c + v.low + q.hf * (2.0f * c - v.high));
        outL[i] = y[0];
        outR[i] = y[1];
    }
    storeLanes(v, true);
}

// Without the mid band: the two channels' shelves in one loop of plain floats (their
// recursions are independent, so the processor overlaps them).
void ThreeBandEQ::runSteadyShelves(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames)
{
    const Steady q(current_);
    struct Shelves {
        float low, high, cp;
        float step(float c, const Steady& k)
        {
            const float a = c + cp;
            low = k.lowKeep * low + k.lowIn * a;
            high = k.highKeep * high + k.highIn * a;
            cp = c;
            return k.gain * (c + low + k.hf * (2.0f * c - high));
        }
    } l{channels_[0].low, channels_[0].high, channels_[0].previousMid},
        r{channels_[1].low, channels_[1].high, channels_[1].previousMid};
    for (std::int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i];
        const float xr = inR[i];
        outL[i] = l.step(xl, q);
        outR[i] = r.step(xr, q);
    }
    const Shelves* done[2] = {&l, &r};
    for (int ch = 0; ch < 2; ++ch) {
        Channel& state = channels_[ch];
        state.s1 = state.s2 = state.previousInput = 0.0f;
        state.low = std::fabs(done[ch]->low) < kStateFloor ? 0.0f : done[ch]->low;
        state.high = std::fabs(done[ch]->high) < kStateFloor ? 0.0f : done[ch]->high;
        state.previousMid = done[ch]->cp;
    }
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
    const bool outputMoves = output_.begin(target_[kOutputGain]);
    current_[kOutputGain] = outputMoves ? 1.0f : output_.current;
    if (changed_) {
        changed_ = false;
        float step[kCoefficientCount] = {};
        for (int j = 0; j < kCoefficientCount; ++j) {
            if (j == kOutputGain)
                continue;
            step[j] = fineGlideStep(current_[j], target_[j], rate, frames);
            changed_ = changed_ || step[j] != 0.0f;
        }
        runGlide(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset, outputs[1] + offset, frames, step);
        for (int j = 0; j < kCoefficientCount; ++j)
            current_[j] += step[j] * static_cast<float>(frames);
    } else if (std::fabs(target_[kMidFactor]) > kMidAudible) {
        runSteadyMid(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset, outputs[1] + offset, frames);
    } else {
        runSteadyShelves(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset, outputs[1] + offset, frames);
    }
    if (outputMoves) {
        float* outL = outputs[0] + offset;
        float* outR = outputs[1] + offset;
        for (std::int32_t i = 0; i < frames; ++i) {
            const float g = output_.advance();
            outL[i] *= g;
            outR[i] *= g;
        }
        current_[kOutputGain] = output_.current;
    }
    boundLevel(outputs[0] + offset, frames);
    boundLevel(outputs[1] + offset, frames);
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
    const zqValue* p = values;
    // The mid band's factor from the stored value (the audio thread's targets are its own).
    const auto midFactor = static_cast<float>((std::exp((p[kMidGain] - 0.5f) * kMidSlope) - 1.0) / 2.0);
    if (std::fabs(midFactor) > kMidAudible) {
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
