/*
 * Compresses a stereo pair with one shared gain: the louder channel drives an envelope, its log2
 * level is put through a threshold, ratio and soft-knee curve, and the result plus make-up becomes
 * a power of two applied to both sides. setParameter stores targets and has recomputeKnee rebuild
 * the curve's coefficients, which process copies at the start of a block. While the curve is
 * moving, process evaluates softKnee from three gliding values instead, so the two forms must
 * describe the same curve. Peaks and the deepest reduction are published at the end of a block for
 * getData to read.
 */
#include "engine/modules/dynamics/Dyn3Compressor.h"

#include <algorithm>
#include <cmath>

#include "engine/modules/dynamics/MeterCell.h"
#include "engine/modules/dynamics/RatioTypes.h"
#include "framework/NumberText.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeFloat s_threshold("%.1f", "dB", 0.0f, -60.0f);
zqParameterTypeRatioDyn3 s_ratio("%.1f:1", nullptr, 1.0f, 100.0f);
zqParameterTypePercent s_knee("%.0f", "%", 0.0f, 100.0f);
zqParameterTypeExp s_attack(nullptr, "s", 0.00001f, 0.3f);
zqParameterTypeExp s_release(nullptr, "s", 0.005f, 4.0f);
// The make-up the Output value adds, in log2 units.
float makeUpUnits(float x)
{
    // 1.3287712 is 0.4 times log2 of 10, so this is 0.4 log2(x * x + 0.00233) + 3.5. The small
    // constant keeps the logarithm finite at 0 and brings the sum there to about 0.002.
    return std::log10(x * x + 0.00233f) * 1.3287712f + 3.5f;
}

constexpr float kDecibelsPerUnit = 6.0206f; // 20 log10 2

// Output: shows the make-up it adds, 0.01 dB at 0, 16.3 dB at 0.5, 21.1 dB at 1.
class MakeUpType : public zqParameterTypeFloat {
public:
    MakeUpType()
        : zqParameterTypeFloat("%.1f", "dB", kDecibelsPerUnit * makeUpUnits(0.0f), kDecibelsPerUnit * makeUpUnits(1.0f))
    {
    }
    float toPlain(float x) const override { return kDecibelsPerUnit * makeUpUnits(sanitize(x)); }
    void toString(char* buffer, float x) const override { printNumberPortable(buffer, format, toPlain(x)); }
    // Reads a number of decibels; the value whose make-up is nearest. Text without a
    // number keeps the current value.
    float fromString(const char* text, float current) const override
    {
        current = sanitize(current);
        float dB = 0.0f;
        if (!parseNumberText(text, dB))
            return current;
        // Undoes makeUpUnits: 16.3 dB is 2.707 units, which gives a square of about 0.251 and a
        // value of 0.501.
        const float units = std::min(std::max(dB, min), max) / kDecibelsPerUnit;
        const float square = std::pow(10.0f, (units - 3.5f) / 1.3287712f) - 0.00233f;
        return sanitize(std::sqrt(std::max(square, 0.0f)));
    }
};
const MakeUpType s_output;

const zqParameterInfo s_params[Dyn3Compressor::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Threshold", 0, 0.8f, "Threshold", &s_threshold, nullptr, 0, nullptr},
    {1, "Ratio", 0, 0.75f, "Ratio", &s_ratio, nullptr, 0, nullptr},
    {2, "Knee", 0, 0.5f, "Knee", &s_knee, nullptr, 0, nullptr},
    {3, "Attack", 0, 0.5f, "Attack", &s_attack, nullptr, 0, nullptr},
    {4, "Release", 0, 0.5f, "Release", &s_release, nullptr, 0, nullptr},
    {5, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
};

constexpr float kFloor = 1e-10f;
constexpr float kLn2 = 0.6931472f;
constexpr float kLowestLog = -10.0f;
constexpr float kThresholdSpan = -9.965784f; // -60 dB in log2 units
constexpr float kKneeSpan = 4.982892f;       // 30 dB in log2 units
constexpr float kLn10 = 2.3025851f;
constexpr float kReductionScale = -0.15f;
constexpr double kTiny = 1e-14;

// The slope a ratio gives the curve above the knee, as 1 - 1 / ratio.
float slopeOf(float ratio)
{
    return 1.0f - 1.0f / ratio;
}

// The gain change at a level of the curve with that threshold, knee width and slope, as
// the region coefficients give it: 0 below the knee, a quadratic inside it, the slope
// above it.
float softKnee(float level, float threshold, float width, float slope)
{
    // With threshold -2, width 1 and slope 0.75, a level of -2 gives -0.094, and both formulas
    // give -0.375 at the upper edge, -1.5. With width 0 the middle test cannot pass, so nothing is
    // divided by 0.
    const float low = threshold - 0.5f * width;
    if (level < low)
        return 0.0f;
    if (level < threshold + 0.5f * width) {
        const float d = level - low;
        return -0.5f * slope / width * d * d;
    }
    return -slope * (level - threshold);
}

} // namespace

Dyn3Compressor::Dyn3Compressor(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    // log2 of 0 is minus infinity, which would spoil the interpolation in logLevel, so the first
    // entry is set by hand.
    logTable_[0] = kLowestLog;
    for (int j = 1; j < kLogTableSize; ++j)
        logTable_[j] = static_cast<float>(std::log2(static_cast<double>(j) / 4096.0));
    for (auto& c : coeffTarget_)
        c.store(0.0f);
    setParameterTable(s_params, kParamCount, kParamCount);
}

Dyn3Compressor::~Dyn3Compressor() = default;

zqDSP* Dyn3Compressor::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Dyn3Compressor(parent, streamInfo);
}

const zqParameterInfo* Dyn3Compressor::parameterTable()
{
    return s_params;
}

bool Dyn3Compressor::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (SmoothGlide* g : {&curve_[0], &curve_[1], &curve_[2], &makeUp_, &attack_})
        g->setTime(SmoothGlide::kSeconds, sampleRate);
    // The loop below maps Threshold before Ratio and Knee, and that already rebuilds the curve, so
    // width and ratio need valid values first.
    kneeWidth_ = 0.0f;
    ratio_ = 1.0f;
    envelope_ = 0.1f;
    for (std::int32_t i = 0; i < kParamCount; ++i) {
        notifyObservers(1, i, values[i]);
        mapParameter(i, zqParameterType::sanitize(values[i]));
    }
    snapGlides();
    peakLeft_ = peakRight_ = 0.0f;
    heldLeft_ = heldRight_ = 0.0f;
    reductionMinimum_ = 1.0f;
    return true;
}

void Dyn3Compressor::snapGlides()
{
    curve_[kCurveThreshold].settle(threshold_);
    curve_[kCurveWidth].settle(kneeWidth_);
    curve_[kCurveSlope].settle(slopeOf(ratio_));
    makeUp_.settle(makeUpTarget_);
    attack_.settle(attackCoeff_);
}

void Dyn3Compressor::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index >= 0 && index < kParamCount)
        mapParameter(index, zqParameterType::sanitize(values[index]));
}

void Dyn3Compressor::mapParameter(std::int32_t index, float x)
{
    const float rate = sampleRate;
    switch (index) {
    case kThreshold:
        threshold_ = kThresholdSpan * x;
        recomputeKnee();
        break;
    case kRatio:
        // The 0.99 keeps the divisor above 0: 0 gives a ratio of 1, 0.75 about 3.9 and 1 gives
        // 100.
        ratio_ = 1.0f / (1.0f - 0.99f * x);
        recomputeKnee();
        break;
    case kKnee:
        kneeWidth_ = kKneeSpan * x;
        recomputeKnee();
        break;
    case kAttack:
        // With N samples of attack time the remaining gap shrinks to about a tenth in N: 10 ms at
        // 44.1 kHz is 441 samples and gives 0.0052. The coefficient cannot exceed 1, so the
        // envelope does not overshoot.
        attackCoeff_ = kLn10 / (kLn10 + s_attack.toPlain(x) * rate);
        break;
    case kRelease:
        releaseCoeff_ = kLn10 / (kLn10 + s_release.toPlain(x) * rate);
        break;
    case kOutput:
        makeUpTarget_ = makeUpUnits(x);
        break;
    default:
        break;
    }
}

// The gain change (a d + b) d + c with d = level - knee high: 0 below the knee, a
// quadratic inside it and the ratio's slope above it, continuous at both edges.
void Dyn3Compressor::recomputeKnee()
{
    const double threshold = threshold_;
    const double width = kneeWidth_;
    const double c = 1.0 / static_cast<double>(ratio_);
    const double e = width != 0.0 ? 0.5 / width * (1.0 - c) : 0.0;
    const double high = threshold + width / 2.0 + kTiny;
    const double low = threshold - width / 2.0 + kTiny;
    const double span = high - low + kTiny;
    // Three coefficients a region, in the order below, inside, above; process finds a row as
    // region times 3. With threshold -2, width 1 and ratio 4 the inside row is -0.375, -0.75,
    // -0.375; at level -2, d is -0.5 and the sum is -0.094, as in softKnee.
    const double targets[9] = {
        kTiny,
        kTiny,
        kTiny,
        kTiny - e,
        (low - high) * 2.0 * e + kTiny,
        (2.0 * high * low - high * high - low * low) * e + kTiny,
        kTiny,
        c - 1.0 + kTiny,
        high * (c - 1.0) + threshold * (1.0 - c) + kTiny,
    };
    for (int i = 0; i < 9; ++i)
        coeffTarget_[i] = static_cast<float>(targets[i]);
    kneeLowTarget_ = static_cast<float>(low);
    kneeSpanTarget_ = static_cast<float>(span);
}

float Dyn3Compressor::logLevel(float envelope) const
{
    // The table ends at full scale; above it the level is the logarithm itself, so the
    // curve keeps its ratio there (the last step extrapolated would overstate it).
    if (envelope > 1.0f)
        return std::isfinite(envelope) ? std::log2(envelope) : logTable_[kLogTableSize - 1];
    // Scaled just short of 4096, so at an envelope of 1 the index is 4095 and the interpolation
    // reads no further than entry 4096.
    const float p = envelope * 4095.999f;
    int n = p < 4095.0f ? static_cast<int>(p) : 4095;
    if (n < 0) // a negative or NaN envelope reads the lowest entry
        n = 0;
    return logTable_[n] + (logTable_[n + 1] - logTable_[n]) * (p - static_cast<float>(n));
}

void Dyn3Compressor::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        peakLeft_ = peakRight_ = 0.0f;
        envelope_ = 0.0f;
        makeUp_.settle(makeUpTarget_);
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;

    float coeff[9];
    for (int i = 0; i < 9; ++i)
        coeff[i] = coeffTarget_[i];
    const float kneeLow = kneeLowTarget_;
    const float kneeSpan = kneeSpanTarget_;
    // A change glides every sample, along the engine's smooth glide.
    const bool thresholdMoves = curve_[kCurveThreshold].begin(threshold_);
    const bool widthMoves = curve_[kCurveWidth].begin(kneeWidth_);
    const bool slopeMoves = curve_[kCurveSlope].begin(slopeOf(ratio_));
    const bool curveMoves = thresholdMoves || widthMoves || slopeMoves;
    const bool makeUpMoves = makeUp_.begin(makeUpTarget_);
    float makeUp = makeUp_.current;
    const bool attackMoves = attack_.begin(attackCoeff_);
    float attack = attack_.current;
    const float release = releaseCoeff_;

    float envelope = envelope_;
    float lowestReduction = 1.0f;
    float peakL = 0.0f, peakR = 0.0f;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (makeUpMoves)
            makeUp = makeUp_.advance();
        if (attackMoves)
            attack = attack_.advance();
        const float a = in0[i];
        const float b = in1[i];
        // With kFloor in the target, a silent input leaves the envelope hovering near 1e-10
        // instead of decaying without end.
        const float d = std::max(std::fabs(b), std::fabs(a)) + kFloor - envelope;
        // Attack closes the gap to the input, but release decays toward 0 and not toward the
        // input; once the envelope drops below the input, d turns positive and attack takes over
        // again.
        if (d >= 0.0f)
            envelope += d * attack;
        else
            envelope -= envelope * release;

        const float level = logLevel(envelope);
        float g;
        if (curveMoves) {
            g = softKnee(level, curve_[kCurveThreshold].advance(), curve_[kCurveWidth].advance(),
                         curve_[kCurveSlope].advance());
        } else {
            // In the lowest region the coefficients are nearly 0, so x needs no further shift; the
            // other two are written around the upper edge, hence the step by kneeSpan.
            float x = level - kneeLow;
            const float* c = coeff + kBelow * 3;
            if (x >= 0.0f) {
                x -= kneeSpan;
                c = coeff + (x < 0.0f ? kInside : kAbove) * 3;
            }
            g = (c[0] * x + c[1]) * x + c[2];
        }
        // The scale is negative, so this is 1 + 0.15 g: a cut of two units, about 12 dB, gives
        // 0.7.
        lowestReduction = std::min(lowestReduction, 1.0f - g * kReductionScale);
        // g and makeUp are in log2 units, so this is 2 to the power of their sum: -2 and 2.7 give
        // a gain of about 1.62.
        const float gain = std::exp((g + makeUp) * kLn2);
        const float l = a * gain;
        const float r = b * gain;
        out0[i] = l;
        out1[i] = r;
        peakL = std::max(peakL, std::fabs(l));
        peakR = std::max(peakR, std::fabs(r));
    }
    envelope_ = envelope;
    lowerTo(reductionMinimum_, lowestReduction);
    raiseTo(peakLeft_, peakL);
    raiseTo(peakRight_, peakR);
}

// Answers with a pointer to a member that later calls overwrite, so the caller must copy the value
// before asking again. An unknown code gives null and a size of 0.
const void* Dyn3Compressor::getData(std::int32_t code, std::int32_t* size)
{
    const float* answer = nullptr;
    switch (code) {
    case 'metr':
        meterA_ = kReductionScale * reductionMinimum_.exchange(0.0f);
        answer = &meterA_;
        break;
    case 'rmtl': {
        // Takes the minimum and relaxes it by a tenth toward 1.
        meterA_ = takeAndLeave(reductionMinimum_, [](float m) { return 0.9f * m + 0.1f; });
        meterB_ = 1.0f - meterA_;
        answer = &meterB_;
        break;
    }
    case 'rmtr':
        // Uses meterA_ as 'rmtl' left it, without taking the minimum again, so 'rmtl' has to be
        // asked just before.
        meterB_ = 1.0f - meterA_;
        answer = &meterB_;
        break;
    case 'omtl':
    case 'omtr': {
        std::atomic<float>& peak = code == 'omtl' ? peakLeft_ : peakRight_;
        float& held = code == 'omtl' ? heldLeft_ : heldRight_;
        // Halving the peak on each read lets the meter fall back once the audio is quiet.
        held = takeAndLeave(peak, [](float p) { return p * 0.5f; });
        // A peak of 1 gives -13.98 dB and reads 0.86, a peak of 5 reads 1, and silence, whose
        // logarithm is minus infinity, is held at -100 and reads 0.
        meterB_ = std::max(20.0f * std::log10(0.2f * held), -100.0f) / 100.0f + 1.0f;
        answer = &meterB_;
        break;
    }
    default:
        break;
    }
    if (size)
        *size = answer ? 4 : 0;
    return answer;
}

} // namespace N4
} // namespace Zel
