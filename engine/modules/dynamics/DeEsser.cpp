/*
 * Splits each channel at a crossover and limits only the high band, with one gain for both
 * channels taken from the louder high band. Parameter changes are stored as targets by
 * mapParameter; process picks them up at the start of a block and glides the split and the
 * pressure sample by sample. The high band is multiplied by gain and pressure and added back to
 * the low band, or sent out alone in listen mode. prepare must run before process, as it sets the
 * attack and release, the glide times and the resting crossovers.
 */
#include "engine/modules/dynamics/DeEsser.h"

#include <algorithm>
#include <cmath>

#include "engine/modules/dynamics/MeterCell.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_listen;
// The split frequency of the bands, 750 Hz .. 12 kHz (each instance's own type caps it).
constexpr float kLowestFreq = 750.0f, kHighestFreq = 12000.0f;
// Used by the shared table only; an instance replaces it with a type of its own, because the
// ceiling depends on that instance's sample rate.
zqParameterTypeExp s_freq(nullptr, "Hz", kLowestFreq, kHighestFreq);
zqParameterTypeFloat s_threshold("%.1f", "dB", -60.0f, 0.0f);
zqParameterTypeFloat s_pressure("%.1f", "dB", 0.0f, 20.0f);
// The fixed attack and release times, read from time types that no row shows.
zqParameterTypeExp s_attackTime(nullptr, "s", 0.00001f, 0.1f);
zqParameterTypeExp s_releaseTime(nullptr, "s", 0.001f, 1.0f);
constexpr float kAttackSetting = 0.25f;  // 0.1 ms
constexpr float kReleaseSetting = 0.5f;  // 31.6 ms

const zqParameterInfo s_params[DeEsser::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mode", 0, 0.0f, "Key Listen", &s_listen, nullptr, 0, nullptr},
    {1, "Freq", 0, 0.5f, "Tune", &s_freq, nullptr, 0, nullptr},
    {2, "Thresh", 0, 0.5f, "Threshold", &s_threshold, nullptr, 0, nullptr},
    {3, "Pressure", 0, 0.0f, "Pressure", &s_pressure, nullptr, 0, nullptr},
};

constexpr float kOffset = 1e-8f;
constexpr float kHighestSplit = 0.9f; // of the Nyquist frequency
constexpr float kMeterReset = 2.0f;
constexpr float kLn1000 = 6.9078f;
constexpr float kLn10 = 2.3026f;

// The share of the remaining distance covered per sample for a time constant in seconds. At 48 kHz
// the 0.1 ms attack is 4.8 samples, a coefficient of about 0.19.
float timeCoefficient(const zqParameterTypeExp& type, float setting, float rate)
{
    return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(type.toPlain(setting)) * rate)));
}

} // namespace

// The cap sits in the conversion itself, so whoever asks this type for a plain value gets the
// frequency the crossover can really use. At 22.05 kHz the ceiling is about 9.9 kHz.
float zqParameterTypeSplitFrequency::toPlain(float x) const
{
    return std::min(zqParameterTypeExp::toPlain(x), ceiling_.load(std::memory_order_relaxed));
}

DeEsser::DeEsser(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4Effect(parent, streamInfo), freqType_(nullptr, "Hz", kLowestFreq, kHighestFreq)
{
    crossoverLeft_.init();
    crossoverRight_.init();
    // The rows are copied and the Freq type replaced before the table is handed over, so the base
    // class works with this instance's ceiling from the start.
    std::copy(s_params, s_params + kParamCount, rows_);
    rows_[kFreq].type = &freqType_;
    freqType_.setCeiling(kHighestSplit * 0.5f * sampleRate);
    setParameterTable(rows_, kParamCount, kParamCount);
    meterValue_ = 1.0f;
    meterMinimum_ = kMeterReset;
}

DeEsser::~DeEsser() = default;

zqDSP* DeEsser::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new DeEsser(parent, streamInfo);
}

const zqParameterInfo* DeEsser::parameterTable()
{
    return s_params;
}

bool DeEsser::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // The ceiling has to be set before the loop, because mapping Freq converts through it.
    freqType_.setCeiling(kHighestSplit * 0.5f * sampleRate);
    for (std::int32_t i = 0; i < kParamCount; ++i) {
        notifyObservers(1, i, values[i]);
        mapParameter(i, zqParameterType::sanitize(values[i]));
    }
    attackCoeff_ = timeCoefficient(s_attackTime, kAttackSetting, sampleRate);
    releaseCoeff_ = timeCoefficient(s_releaseTime, kReleaseSetting, sampleRate);
    gain_ = 1.0f;
    split_.setTime(SmoothGlide::kSeconds, sampleRate);
    split_.settle(std::log(splitFraction_.load()));
    pressureGlide_.setTime(SmoothGlide::kSeconds, sampleRate);
    pressureGlide_.settle(pressure_);
    meterValue_ = 1.0f;
    meterMinimum_ = kMeterReset;
    // A split fraction is positive, so -1 matches none and the first block has to set both
    // crossovers.
    appliedSplit_ = -1.0f;
    // A part switched back on starts at rest: crossovers that kept what they held when it
    // stopped would ring out against the signal fading in.
    crossoverLeft_.init();
    crossoverRight_.init();
    return true;
}

void DeEsser::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index >= 0 && index < kParamCount)
        mapParameter(index, zqParameterType::sanitize(values[index]));
}

void DeEsser::mapParameter(std::int32_t index, float x)
{
    switch (index) {
    case kMode:
        // The step is stored one higher, so process compares counts from 1 with kListen.
        mode_ = s_listen.toStep(x) + 1;
        break;
    case kFreq:
        // The type keeps the split below the Nyquist frequency.
        splitFraction_ = std::min(2.0f * freqType_.toPlain(x) * inverseSampleRate, kHighestSplit);
        break;
    case kThreshold:
        // The reciprocal of the threshold amplitude: 0.5 (-30 dB) gives about 31.6, and 1 (0 dB)
        // gives 1.
        thresholdScale_ = std::exp((1.0f - x) * kLn1000);
        break;
    case kPressure:
        // A gain of 10^x, from 1 at the bottom of the row to 10 (+20 dB) at the top.
        pressure_ = std::exp(x * kLn10);
        break;
    default:
        break;
    }
}

// Both crossovers at the split whose logarithm is lnSplit (while the split glides).
void DeEsser::setSplit(float lnSplit)
{
    const double split = std::exp(static_cast<double>(lnSplit));
    crossoverLeft_.setFrequency(split);
    crossoverRight_.setFrequency(split);
}

const void* DeEsser::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kMeterCode) {
        const float m = meterMinimum_.exchange(kMeterReset);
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

void DeEsser::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        // With silent input there is nothing to reduce, so the gain returns to 1 at once instead
        // of being released.
        gain_ = 1.0f;
        meterMinimum_ = 1.0f;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    const float split = splitFraction_;
    // The split glides by its logarithm, so it moves by equal musical intervals rather than by
    // equal steps in hertz.
    const bool splitMoves = split_.begin(std::log(split));
    if (splitMoves) {
        appliedSplit_ = -1.0f; // the glide's end takes the split itself
    } else if (split != appliedSplit_) {
        // Crossover coefficients are recomputed only when the split differs from the one last
        // applied.
        crossoverLeft_.setFrequency(split);
        crossoverRight_.setFrequency(split);
        appliedSplit_ = split;
    }
    const int mode = mode_;
    const bool pressureMoves = pressureGlide_.begin(pressure_);
    float pressure = pressureGlide_.current;
    // The threshold needs no glide: it acts only through the detector, so attack and release
    // already smooth a change. Pressure multiplies the signal directly and would click if it
    // stepped.
    const float thresholdScale = thresholdScale_;
    float scale = pressure * thresholdScale;
    const float attack = attackCoeff_;
    const float release = releaseCoeff_;

    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;

    float gain = gain_;
    float lowest = kMeterReset;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (splitMoves)
            setSplit(split_.advance());
        if (pressureMoves) {
            pressure = pressureGlide_.advance();
            scale = pressure * thresholdScale;
        }
        const float lowL = crossoverLeft_.processLowpass(in0[i] + kOffset);
        const float lowR = crossoverRight_.processLowpass(in1[i] + kOffset);
        // The high band is read from the state that processLowpass has just updated, so these
        // lines must follow both calls for the same sample.
        const float highL = static_cast<float>(crossoverLeft_.y1a - crossoverLeft_.z1);
        const float highR = static_cast<float>(crossoverRight_.y1a - crossoverRight_.z1);
        const float t = std::max(std::fabs(highR), std::fabs(highL)) * scale;
        // A band above the threshold is pulled down to it, whatever the pressure. At -30 dB a peak
        // of 0.1 gives t = 3.16 and a gain of 0.316, so 0.0316 comes out. With pressure 10, t is
        // 31.6 and gain times pressure is again 0.316. A quiet 0.001 stays under the threshold and
        // is raised to 0.01.
        const float target = t >= 1.0f ? 1.0f / t : 1.0f;
        gain += (target - gain) * (target >= gain ? release : attack);
        lowest = std::min(lowest, gain);
        // The gain is computed in listen mode too, so the meter stays live and leaving the mode
        // does not restart the gain.
        if (mode == kListen) {
            out0[i] = highL;
            out1[i] = highR;
        } else {
            const float w = gain * pressure;
            out0[i] = lowL + w * highL;
            out1[i] = lowR + w * highR;
        }
    }
    gain_ = gain;
    lowerTo(meterMinimum_, lowest);
}

} // namespace N4
} // namespace Zel
