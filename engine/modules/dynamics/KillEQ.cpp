/*
 * Splits a stereo signal into three bands, scales each and sums them again. Parameter changes
 * compute targets: a gain per band and a Nyquist fraction per crossover. process() picks these up
 * at the start of a block and glides towards them sample by sample, retuning the crossovers while
 * a frequency moves. prepare() has to run first, since it recomputes the targets at the current
 * sample rate and settles the glides on them.
 */
#include "engine/modules/dynamics/KillEQ.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/LevelBound.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeString s_switch("Thru|Kill");
zqParameterTypedB s_bandGain("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
zqParameterTypeExp s_lowFreq(nullptr, "Hz", 50.0f, 800.0f);
zqParameterTypeExp s_highFreq(nullptr, "Hz", 500.0f, 8000.0f);
zqParameterTypeBiPercent s_offset("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

const zqParameterInfo s_params[KillEQ::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Low", 0, 0.0f, "Low", &s_switch, nullptr, 0, nullptr},
    {1, "Mid", 0, 0.0f, "Mid", &s_switch, nullptr, 0, nullptr},
    {2, "High", 0, 0.0f, "High", &s_switch, nullptr, 0, nullptr},
    {3, "LowGain", 0, 0.5f, "Low Gain", &s_bandGain, nullptr, 0, nullptr},
    {4, "LowFreq", 0, 0.5f, "Low Freq", &s_lowFreq, nullptr, 0, nullptr},
    {5, "MidGain", 0, 0.5f, "Mid Gain", &s_bandGain, nullptr, 0, nullptr},
    {6, "HighFreq", 0, 0.5f, "High Freq", &s_highFreq, nullptr, 0, nullptr},
    {7, "HighGain", 0, 0.5f, "High Gain", &s_bandGain, nullptr, 0, nullptr},
    {8, "FreqOffset", 0, 0.5f, "Freq Offset", &s_offset, nullptr, 0, nullptr},
    {9, "Output", 0, 0.5001f, "Output", &s_output, nullptr, 0, nullptr},
};

// Gain row of each band.
constexpr std::int32_t kGainRow[KillEQ::kBandCount] = {KillEQ::kLowGain, KillEQ::kMidGain, KillEQ::kHighGain};
constexpr float kMaxFraction = 0.9f;
constexpr double kInputOffset = 1e-8;

} // namespace

KillEQ::KillEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    for (AllpassCrossover& c : crossovers_)
        c.init();
    setParameterTable(s_params, kParamCount, kParamCount);
}

KillEQ::~KillEQ() = default;

zqDSP* KillEQ::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new KillEQ(parent, streamInfo);
}

const zqParameterInfo* KillEQ::parameterTable()
{
    return s_params;
}

bool KillEQ::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (AllpassCrossover& c : crossovers_)
        c.init();
    for (AllpassCrossoverPhase& p : highPhase_)
        p.clear();
    // The gain rows precede Output, so they first use the old outputFactor_; the Output row then
    // recomputes all three bands.
    for (std::int32_t i = 0; i < publishedCount; ++i)
        setParameter(i, values[i]);
    tune(0, lowFraction_);
    tune(1, highFraction_);
    for (SmoothGlide& g : frequencyGlide_)
        g.setTime(2.0f * SmoothGlide::kSeconds, sampleRate);
    frequencyGlide_[0].settle(std::log(lowFraction_));
    frequencyGlide_[1].settle(std::log(highFraction_));
    std::copy(target_, target_ + kBandCount, current_);
    for (int b = 0; b < kBandCount; ++b) {
        gain_[b].setTime(SmoothRamp::kSeconds, sampleRate);
        gain_[b].settle(target_[b]);
    }
    frequencyCount_ = appliedCount_ = 0;
    return true;
}

// Computes the coefficients once, for the left channel, and copies just those five to the right
// channel's crossover, two places further on.
void KillEQ::tune(int which, double fraction)
{
    AllpassCrossover& left = crossovers_[which];
    AllpassCrossover& right = crossovers_[which + 2];
    left.setFrequency(fraction);
    right.b = left.b;
    right.a1A = left.a1A;
    right.a2A = left.a2A;
    right.a1B = left.a1B;
    right.a2B = left.a2B;
}

void KillEQ::applyGain(int band)
{
    const float x = values[kGainRow[band]];
    // With x = 0.5 and a factor of 4 the gain is 0.25 * 4 = 1; x = 1 gives 4, about +12 dB.
    target_[band] = !zqParameterType::isOn(values[band]) ? x * x * outputFactor_ : 0.0f;
}

void KillEQ::applyFrequency(std::int32_t index)
{
    const zqParameterTypeExp& type = index == kLowFreq ? s_lowFreq : s_highFreq;
    // The offset moves the normalised frequency by up to two whole ranges either way.
    const float x = values[index] + 4.0f * values[kFreqOffset] - 2.0f;
    const float f = type.getMin() * std::exp(type.getK() * x);
    // Twice the frequency over the sample rate: 200 Hz at 48 kHz gives 0.0083. It stays above
    // zero, as the logarithms taken of it later require.
    const float fraction = std::min(2.0f * f * inverseSampleRate, kMaxFraction);
    (index == kLowFreq ? lowFraction_ : highFraction_) = fraction;
    ++frequencyCount_;
}

void KillEQ::setParameter(std::int32_t index, float value)
{
    // Has to come first: applyGain() and applyFrequency() read values[], not the argument.
    zqDSP::setParameter(index, value);
    switch (index) {
    case kLow:
    case kMid:
    case kHigh:
        applyGain(index);
        break;
    case kLowGain: applyGain(kLowBand); break;
    case kMidGain: applyGain(kMidBand); break;
    case kHighGain: applyGain(kHighBand); break;
    case kLowFreq:
    case kHighFreq: applyFrequency(index); break;
    case kFreqOffset:
        applyFrequency(kLowFreq);
        applyFrequency(kHighFreq);
        break;
    case kOutput:
        // Runs from 0.4 at 0 through 4 at 0.5 to 40 at 1, since exp(4.60517) is 100.
        outputFactor_ = 0.4f * std::exp(4.60517f * value);
        for (int b = 0; b < kBandCount; ++b)
            applyGain(b);
        break;
    default: return;
    }
}

void KillEQ::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                     std::int32_t offset)
{
    // On false the outputs are not written and the gains jump to their targets, so later sound
    // starts at the set gains.
    if (!runTail(flags, frames)) {
        std::copy(target_, target_ + kBandCount, current_);
        for (int b = 0; b < kBandCount; ++b)
            gain_[b].settle(target_[b]);
        return;
    }
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;

    // A new frequency glides; arrived, the crossovers take the fraction itself.
    const float fractions[2] = {lowFraction_, highFraction_};
    bool moves[2];
    for (int f = 0; f < 2; ++f)
        moves[f] = frequencyGlide_[f].begin(std::log(fractions[f]));
    if (moves[0] || moves[1]) {
        // Keeping the counts unequal during a glide makes the first block without movement take
        // the branch below and retune to the exact fractions.
        appliedCount_ = frequencyCount_ - 1;
    } else if (frequencyCount_ != appliedCount_) {
        appliedCount_ = frequencyCount_;
        tune(0, fractions[0]);
        tune(1, fractions[1]);
    }
    bool gliding = false;
    // begin() stands left of || so that it runs for every band; the other way round, one moving
    // band would keep later ones from starting.
    for (int b = 0; b < kBandCount; ++b)
        gliding = gain_[b].begin(target_[b]) || gliding;
    float low = current_[kLowBand], mid = current_[kMidBand], high = current_[kHighBand];
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (gliding) {
            low = gain_[kLowBand].advance();
            mid = gain_[kMidBand].advance();
            high = gain_[kHighBand].advance();
        }
        // Done before the channel loop, so each glide advances once per sample and both channels
        // share the same coefficients.
        for (int f = 0; f < 2; ++f)
            if (moves[f])
                tune(f, std::exp(static_cast<double>(frequencyGlide_[f].advance())));
        const float in[2] = {inL[i], inR[i]};
        float* out[2] = {outL, outR};
        for (int c = 0; c < 2; ++c) {
            double ah, oh, al, ol;
            // The high crossover (odd index) comes first. The sum of its branches, everything
            // below it, feeds the low crossover, whose sum is the low band and whose difference is
            // the mid band.
            crossovers_[2 * c + 1].processBranches(in[c] + kInputOffset, ah, oh);
            crossovers_[2 * c].processBranches(static_cast<float>(ah + oh), al, ol);
            // The high band skips the low crossover, so it gets that crossover's phase here, from
            // the coefficients in use for this sample. At equal gains low and mid add up to 2 *
            // al, as ol cancels.
            const double highBand = highPhase_[c].process(crossovers_[2 * c], ah - oh);
            out[c][i] = boundLevel(mid * static_cast<float>(al - ol) + low * static_cast<float>(al + ol) +
                                   high * static_cast<float>(highBand));
        }
    }
    // The next block starts from these gains and keeps them if no ramp runs.
    current_[kLowBand] = low;
    current_[kMidBand] = mid;
    current_[kHighBand] = high;
}

} // namespace N4
} // namespace Zel
