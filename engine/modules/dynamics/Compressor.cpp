/*
 * Turns the power of the louder channel into one gain that multiplies both channels. setParameter
 * stores a row and mapParameter derives atomic coefficients and glide targets from it; process
 * copies the coefficients into locals at the start of a block and lets glides carry the moving
 * ones to their new values. Within a sample the path is sidechain filter, detector, adapting
 * envelope, threshold scale, static curve, attack or release, then output gain. rebuildCurve
 * tabulates the curve with one step per doubling of power, and process computes it directly while
 * Knee or Ratio glides. prepare comes before process, because it sets the glide times and settles
 * the glides on their targets.
 */
#include "engine/modules/dynamics/Compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/OnePole.h"
#include "engine/modules/dynamics/MeterCell.h"
#include "engine/modules/dynamics/RatioTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeString s_mode("Peak|RMS|Opto");
zqParameterTypeBiPercent s_knee("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypeFloat s_threshold("%.1f", "dB", -40.0f, 0.0f);
zqParameterTypeCompressorRatio s_ratio("%.1f:1", nullptr, 1.0f, 100.0f);
zqParameterTypeExp s_attack(nullptr, "s", 0.00001f, 0.1f);
zqParameterTypeExp s_release(nullptr, "s", 0.01f, 10.0f);
zqParameterTypeCutBoost s_lowSens("%+.1f", "dB", -12.0f, 12.0f);
zqParameterTypeCutBoost s_highSens("%+.1f", "dB", -12.0f, 12.0f);
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);
zqParameterTypePercent s_punch("%.0f", "%", 0.0f, 100.0f);
zqParameterTypePercent s_adapt("%.0f", "%", 0.0f, 100.0f);
zqParameterTypePercent s_adaptRate("%.0f", "%", 0.0f, 100.0f);

const zqParameterInfo s_params[Compressor::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, kParameterStepped, nullptr},
    {1, "Knee", 0, 0.5f, "Knee", &s_knee, nullptr, 0, nullptr},
    {2, "Threshold", 0, 0.5f, "Threshold", &s_threshold, nullptr, 0, nullptr},
    {3, "Ratio", 0, 0.505f, "Ratio", &s_ratio, nullptr, 0, nullptr},
    {4, "Attack", 0, 0.5f, "Attack", &s_attack, nullptr, 0, nullptr},
    {5, "Release", 0, 0.5f, "Release", &s_release, nullptr, 0, nullptr},
    {6, "LowSens", 0, 0.5f, "Low Sens", &s_lowSens, nullptr, 0, nullptr},
    {7, "HighSens", 0, 0.5f, "High Sens", &s_highSens, nullptr, 0, nullptr},
    {8, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
    {9, "Punch", 0, 0.5f, "Punch", &s_punch, nullptr, 0, nullptr},
    {10, "Adapt", 0, 0.0f, "Adapt", &s_adapt, nullptr, 0, nullptr},
    {11, "AdaptRate", 0, 0.33f, "Adapt Rate", &s_adaptRate, nullptr, 0, nullptr},
};

// The order must match the names in s_mode, since toStep's result is compared with these and also
// indexes kModePresets.
enum ModeStep { kPeak = 0, kRms = 1, kOpto = 2 };

// The presets each mode gives the hidden Punch and Adapt rows.
struct ModePreset {
    float punch, adapt;
    bool opto, rms;
};
constexpr ModePreset kModePresets[3] = {
    {0.0f, 0.75f, false, false},
    {0.4f, 0.0f, false, true},
    {0.1f, 0.25f, true, false},
};

// Compared with the sum of both sensitivity amounts, so rows a hair off the middle leave the
// sidechain filter off.
constexpr float kSidechainOnAbove = 0.05f;
constexpr float kFilterOffset = 1e-8f;
// Above any gain the curve can give: no knee shape has an output above its input, so gains stay at
// or below 1. A meter cell still holding 2 therefore means no block has lowered it since the last
// read.
constexpr float kMeterReset = 2.0f;
constexpr float kLn100 = 4.6051698f;
constexpr float kLn2 = 0.6931472f, kLn4 = 1.3862944f;
constexpr float kPowerPerThresholdUnit = 9.2103395f; // 4 ln 10
constexpr float kLn2Over6 = 0.1155245f;              // a 6 dB step counts as a factor of 2
constexpr float kRmsRate = 1000.0f;
constexpr float kGainRestsAbove = 0.99f;

// One-pole coefficient for a rate of e^exponent per second. Release at 0.5 gives 4.5 - 3.35 =
// 1.15, a rate of about 3.16 per second, so a time constant near 0.32 s. The work is done in
// double because 1 - exp of a tiny number would lose most of its digits in float.
float timeCoefficient(float exponent, float inverseRate)
{
    return static_cast<float>(1.0 - std::exp(-std::exp(static_cast<double>(exponent)) * inverseRate));
}

} // namespace

// Each row starts at -18 dB out for -18 dB in, so the gain is 1 at step 0 and meets the constant 1
// that gainForLevel returns below the curve; another first value would make the gain jump there.
// The middle row is a hard knee. In the last row the reduction levels off at 15 dB: inputs of 24,
// 27 and 30 dB give 9, 12 and 15.
const float Compressor::kKneeShapes[kKneeRows][kCurvePoints] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};

Compressor::Compressor(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    // Neither atomic array has an initialiser in the class, so both get defined values here before
    // anything can read them.
    for (auto& g : gainTable_)
        g.store(1.0f);
    for (auto& c : curve_)
        c.store(0.0f);
    // Only the first nine rows are published; Punch, Adapt and AdaptRate stay internal. The table
    // has to be set before the next line reads a default from values.
    setParameterTable(s_params, kPublishedCount, kParamCount);
    setParameter(kKnee, values[kKnee]); // the curve and 'KNEE' are valid at once
    meterValue_ = 1.0f;
}

Compressor::~Compressor() = default;

zqDSP* Compressor::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Compressor(parent, streamInfo);
}

const zqParameterInfo* Compressor::parameterTable()
{
    return s_params;
}

bool Compressor::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    std::fill(std::begin(filterState_), std::end(filterState_), 0.0f);
    // Mode first, so that Punch and Adapt take the mode's presets; Knee is left out (the
    // Ratio row rebuilds the curve from both).
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (i != kKnee)
            setParameter(i, values[i]);
    // The rows were mapped above, so each glide settles on a target computed for the current
    // sample rate and the first block starts without a sweep.
    for (SmoothGlide* g : {&threshold_, &attack_, &knee_, &ratio_, &lowSens_, &highSens_, &output_.glide})
        g->setTime(SmoothGlide::kSeconds, sampleRate);
    threshold_.settle(thresholdLog_);
    attack_.settle(attackCoeff_);
    knee_.settle(kneeRow_);
    ratio_.settle(ratioRow_);
    lowSens_.settle(lowRow_);
    highSens_.settle(highRow_);
    output_.settle(outputLog_);
    adapt_ = envelope_ = detector_ = 0.0f;
    meterValue_ = 1.0f;
    meterMinimum_ = 1.0f;
    gain_ = 1.0f;
    return true;
}

void Compressor::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    // The base class also accepts indices outside the table, but only a row of this class may be
    // looked up in values. The stored value is read back and sanitised, so the mapping sees what
    // values holds.
    if (index >= 0 && index < kParamCount)
        mapParameter(index, zqParameterType::sanitize(values[index]));
}

void Compressor::mapParameter(std::int32_t index, float x)
{
    const float inv = inverseSampleRate;
    switch (index) {
    case kMode: {
        const int step = s_mode.toStep(x);
        if (step >= kPeak && step <= kOpto) {
            const ModePreset& p = kModePresets[step];
            opto_ = p.opto;
            // These nested calls overwrite the Punch and Adapt rows, so choosing a mode discards
            // earlier settings of both. They cannot recurse further, as neither of those cases
            // sets another row.
            setParameter(kPunch, p.punch);
            setParameter(kAdapt, p.adapt);
            // RMS smooths the power over about 1 ms (a coefficient near 0.021 at 48 kHz); with 1
            // the detector takes each sample's power as it is.
            detectorCoeff_ = p.rms ? kRmsRate * inv : 1.0f;
        }
        // The threshold scale depends on opto_, so it has to be computed after the flag changes.
        updateThreshold();
        break;
    }
    case kKnee:
    case kRatio:
        (index == kKnee ? kneeRow_ : ratioRow_) = x;
        rebuildCurve();
        break;
    case kThreshold:
        updateThreshold();
        break;
    case kAttack:
        // The lowest hundredth of the row makes the attack immediate: with a coefficient of 1 the
        // gain lands on its target in one sample.
        attackCoeff_ = x < 0.01f ? 1.0f : timeCoefficient(12.0f - 10.0f * x, inv);
        break;
    case kRelease:
        releaseCoeff_ = timeCoefficient(4.5f - 6.7f * x, inv);
        break;
    case kLowSens:
        lowRow_ = x;
        // 1 + amount is the band's gain in the sidechain, 4x²: 0.5 gives 1 (no change), 1 gives 4
        // (+12 dB), 0.25 gives a quarter (-12 dB) and 0 removes the band.
        lowAmount_ = 4.0f * x * x - 1.0f;
        lowCoeff_ = onePoleCoefficient((x > 0.5f ? 100.0f : 250.0f) * inv);
        updateSidechainSwitch();
        break;
    case kHighSens:
        highRow_ = x;
        highAmount_ = 4.0f * x * x - 1.0f;
        highCoeff_ = onePoleCoefficient((x > 0.5f ? 2500.0f : 800.0f) * inv);
        updateSidechainSwitch();
        break;
    case kOutput:
        // Half of ln 100 is ln 10, so the ends of the row are a gain of 10 and of 0.1 (±20 dB) and
        // the middle is 1.
        outputLog_ = (x - 0.5f) * kLn100;
        break;
    case kPunch:
        punchCoeff_ = timeCoefficient(8.0f - 8.0f * x, inv);
        break;
    case kAdapt:
        adaptAmount_ = x;
        break;
    case kAdaptRate:
        adaptCoeff_ = timeCoefficient(10.0f - 12.0f * x, inv);
        break;
    default:
        break;
    }
}

// Scales power so that a signal at the threshold lands near step 6 of the table, the curve's 0 dB
// point, whatever the row. At t = 0.5 (-20 dB, power 0.01) the scale is about 12619 and the level
// 126, just under 2^7. Opto doubles the scale, which moves the level up one step of 3 dB.
void Compressor::updateThreshold()
{
    const float t = zqParameterType::sanitize(values[kThreshold]);
    const float ln = (1.45f - t) * kPowerPerThresholdUnit + (opto_ ? kLn4 : kLn2);
    thresholdLog_ = ln;
    thresholdScale_ = std::exp(ln);
}

void Compressor::updateSidechainSwitch()
{
    sidechainOn_ = std::fabs(lowAmount_.load()) + std::fabs(highAmount_.load()) > kSidechainOnAbove;
}

void Compressor::rebuildCurve()
{
    const float kn = zqParameterType::sanitize(values[kKnee]);
    const float ra = zqParameterType::sanitize(values[kRatio]);
    // 3.999 rather than 4 keeps the row index at 3 or less for kn = 1, so r + 1 is still a valid
    // shape. At 0.5, g is 1.9995, which is almost entirely the hard knee.
    const float g = kn * 3.999f;
    const int r = std::min(std::max(static_cast<int>(g), 0), kKneeRows - 2);
    const float w = g - static_cast<float>(r);
    float table[kGainSteps];
    for (int i = 0; i < kCurvePoints; ++i) {
        const float in = -18.0f + 3.0f * static_cast<float>(i);
        const float c = kKneeShapes[r][i] + (kKneeShapes[r + 1][i] - kKneeShapes[r][i]) * w;
        // The ratio row blends between no compression (0, output equals input) and the full knee
        // shape (1). With the hard knee, ratio 0.505 and an input of +12 dB, the output is 5.94 dB
        // and the gain about 0.50.
        const float out = in + ra * (c - in);
        curve_[i] = out;
        table[i] = std::exp((out - in) * kLn2Over6);
    }
    // The last slope carries on for the levels above the curve.
    const float q = table[16] / table[15];
    for (int j = 0; j < kGainSteps - kCurvePoints; ++j)
        table[kCurvePoints + j] = table[16] * std::pow(q, static_cast<float>(j + 1));
    for (int i = 0; i < kGainSteps; ++i)
        gainTable_[i] = table[i];
}

namespace {

// The table's blend between two steps for a detector level above 2: the step from the
// float's exponent, a quadratic blend of the gains at step k and k + 1 (stepGain(k)).
template <typename StepGain>
float blendSteps(float level, int steps, StepGain stepGain)
{
    std::uint32_t bits;
    std::memcpy(&bits, &level, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xFFu) - 127; // level in [2^e, 2^(e+1))
    const int k = std::min(exponent - 1, steps - 2);
    const float t = static_cast<float>(bits & 0x7FFFFFu) * (1.0f / 8388608.0f);
    const float u = 1.0f - t;
    const float upper = stepGain(k + 1);
    const float lower = stepGain(k);
    return upper + (lower - upper) * u * (u + 1.0f) * 0.5f;
}

} // namespace

float Compressor::gainForLevel(float level) const
{
    // Written as a negation so that a NaN level also returns 1 and never reaches the exponent
    // arithmetic.
    if (!(level > 2.0f))
        return 1.0f;
    return blendSteps(level, kGainSteps,
                      [this](int k) { return gainTable_[k].load(std::memory_order_relaxed); });
}

// Must stay the same formula as rebuildCurve, or the gain would jump when a glide ends and process
// returns to the table. It works in logarithms, so the extension above the curve is a sum here
// where the table uses a power.
float Compressor::curveGainLog(int i, float knee, float ratio)
{
    const float g = knee * 3.999f;
    const int r = std::min(std::max(static_cast<int>(g), 0), kKneeRows - 2);
    const float w = g - static_cast<float>(r);
    auto at = [&](int j) {
        const float in = -18.0f + 3.0f * static_cast<float>(j);
        const float c = kKneeShapes[r][j] + (kKneeShapes[r + 1][j] - kKneeShapes[r][j]) * w;
        return ratio * (c - in) * kLn2Over6;
    };
    if (i < kCurvePoints)
        return at(i);
    // The last slope carries on above the curve, as in the table.
    const float last = at(kCurvePoints - 1);
    return last + static_cast<float>(i - (kCurvePoints - 1)) * (last - at(kCurvePoints - 2));
}

float Compressor::gainForLevel(float level, float knee, float ratio) const
{
    if (!(level > 2.0f))
        return 1.0f;
    return blendSteps(level, kGainSteps, [&](int k) { return std::exp(curveGainLog(k, knee, ratio)); });
}

void Compressor::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    const float release = releaseCoeff_;
    // runTail comes before the frame and pointer checks, so it is told of every block, empty ones
    // included.
    if (!runTail(flags, frames)) {
        // Silent input after the tail: the gain recovers as if released for the block.
        detector_ = envelope_ = adapt_ = 0.0f;
        // Near 1 the gain is set to exactly 1, ending an approach that would otherwise never
        // finish. Below that, the distance to 1 shrinks by (1 - release)^frames: with 0.001 and
        // 480 frames, a gain of 0.5 becomes about 0.69.
        if (gain_ > kGainRestsAbove)
            gain_ = 1.0f;
        else
            gain_ = 1.0f - std::exp(std::log(1.0f - release) * static_cast<float>(std::max(frames, 0))) * (1.0f - gain_);
        meterMinimum_ = gain_;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;

    const bool opto = opto_;
    float lowC = lowCoeff_, lowA = lowAmount_, highC = highCoeff_, highA = highAmount_;
    // Low and High Sens glide as rows: the amounts follow them, and each filter takes its
    // other corner where its row crosses the middle (where its amount is 0).
    const bool lowMoves = lowSens_.begin(lowRow_);
    const bool highMoves = highSens_.begin(highRow_);
    const bool sensMove = lowMoves || highMoves;
    // The filter keeps running while a row glides back to the middle, even though the switch
    // already reads off.
    const bool filterOn = sidechainOn_ || sensMove;
    const float inv = inverseSampleRate;
    const float low100 = onePoleCoefficient(100.0f * inv), low250 = onePoleCoefficient(250.0f * inv);
    const float high2500 = onePoleCoefficient(2500.0f * inv), high800 = onePoleCoefficient(800.0f * inv);
    // Knee and Ratio glide as rows, the curve computed from them while they move.
    const bool kneeMoves = knee_.begin(kneeRow_);
    const bool ratioMoves = ratio_.begin(ratioRow_);
    const bool curveMoves = kneeMoves || ratioMoves;
    const bool outputMoves = output_.begin(outputLog_);
    // A new threshold glides (in decibels).
    const bool thresholdMoves = threshold_.begin(thresholdLog_);
    float scale = std::exp(threshold_.current);
    const float detC = detectorCoeff_;
    const float adaptA = adaptAmount_, adaptC = adaptCoeff_;
    const float punchC = punchCoeff_;
    const bool attackMoves = attack_.begin(attackCoeff_);
    float attack = attack_.current;

    float lowL = filterState_[0], highL = filterState_[1], lowR = filterState_[2], highR = filterState_[3];
    float detector = detector_, adapt = adapt_, envelope = envelope_, gain = gain_, output = output_.gain;
    float lowest = kMeterReset;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float a = in0[i];
        const float b = in1[i];
        float sa = a, sb = b;
        if (sensMove) {
            const float xl = lowSens_.advance(), xh = highSens_.advance();
            lowA = 4.0f * xl * xl - 1.0f;
            lowC = xl > 0.5f ? low100 : low250;
            highA = 4.0f * xh * xh - 1.0f;
            highC = xh > 0.5f ? high2500 : high800;
        }
        if (filterOn) {
            // The tiny offset keeps the filter states from decaying into denormal numbers when the
            // input is silent.
            const float s = a + kFilterOffset;
            lowL += (s - lowL) * lowC;
            highL += (s - highL) * highC;
            sa = s + highA * (s - highL) + lowA * lowL;
            const float t = b + kFilterOffset;
            lowR += (t - lowR) * lowC;
            highR += (t - highR) * highC;
            sb = t + highA * (t - highR) + lowA * lowR;
        }
        // Taking the larger power drives one gain for both channels, so compression does not shift
        // the stereo image.
        const float p = std::max(sb * sb, sa * sa);
        detector += (p - detector) * detC;
        adapt += (detector * adaptA + 1e-8f - adapt) * adaptC;
        // The envelope jumps to a louder detector value at once, but falls at the Punch rate
        // towards adapt, a slower average scaled by the Adapt amount. A larger Adapt therefore
        // holds the level up between peaks, while 0 lets it drop almost to nothing.
        if (detector > envelope)
            envelope = detector;
        else
            envelope += (adapt - envelope) * punchC;
        if (thresholdMoves)
            scale = std::exp(threshold_.advance());
        if (attackMoves)
            attack = attack_.advance();
        float level = envelope * scale;
        // The previous sample's gain feeds back into the level, so the more Opto reduces, the less
        // reduction it asks for.
        if (opto)
            level *= gain;
        // Passing the glides as arguments advances both on each sample, even when the level is
        // below the curve and the function returns early.
        const float target = curveMoves ? gainForLevel(level, knee_.advance(), ratio_.advance()) : gainForLevel(level);
        gain += (target - gain) * (target < gain ? attack : release);
        lowest = std::min(lowest, gain);
        if (outputMoves)
            output = output_.advance();
        out0[i] = a * gain * output;
        out1[i] = b * gain * output;
    }
    // This is the value the states settle at on silence, so a filter switched on later starts from
    // rest rather than from old signal.
    if (!filterOn)
        lowL = highL = lowR = highR = kFilterOffset;
    filterState_[0] = lowL;
    filterState_[1] = highL;
    filterState_[2] = lowR;
    filterState_[3] = highR;
    detector_ = detector;
    adapt_ = adapt;
    envelope_ = envelope;
    gain_ = gain;
    // The minimum is published once per block, through a shared cell that getData may be resetting
    // at the same time.
    lowerTo(meterMinimum_, lowest);
}

const void* Compressor::getData(std::int32_t code, std::int32_t* size)
{
    if (code == 13 || code == 'KNEE') {
        for (int i = 0; i < kCurvePoints; ++i)
            curveOut_[i] = curve_[i];
        if (size)
            *size = static_cast<std::int32_t>(sizeof curveOut_);
        // The pointer is to a member array, which the next read of the curve overwrites.
        return curveOut_;
    }
    if (code == 'metr') {
        const float m = meterMinimum_.exchange(kMeterReset);
        // Without a new block since the last read, the previous reading is returned again instead
        // of the marker 2.
        if (m < kMeterReset)
            meterValue_ = m;
        if (size)
            *size = 4;
        return &meterValue_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

} // namespace N4
} // namespace Zel
