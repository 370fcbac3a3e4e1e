#include "engine/modules/modulation/Vocoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeString s_modulator("Left|Right");
zqParameterTypeString s_mode("Digital|Analog");
zqParameterTypeInt s_bands("%d", nullptr, 4, 20);
zqParameterTypeExp s_low("%.0f", "Hz", 50.0f, 800.0f);
zqParameterTypeExp s_high("%.1f", "kHz", 2.0f, 8.0f);
zqParameterTypePercent s_percent("%.0f");
zqParameterTypeFloat s_formant("%+.2f", nullptr, -12.0f, 12.0f);
zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);

// Vocoder Mix and Vocoder Hi default to -26 and -50 dB: the band sum and the shaped
// carrier high band then stay within full scale for full-scale inputs (a noise
// modulator, a noise or sawtooth carrier). Their mappings are those of every level row.
const zqParameterInfo s_params[Vocoder::kParamCount] = {
    {0, "Modulator", 0, 0.0f, "Modulator", &s_modulator, nullptr, 0, nullptr},
    {1, "Mode", 0, 1.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {2, "Bands", 0, 0.5f, "Bands", &s_bands, nullptr, 0, nullptr},
    {3, "LowBand", 0, 0.25f, "Low Band", &s_low, nullptr, 0, nullptr},
    {4, "HighBand", 0, 0.793f, "High Band", &s_high, nullptr, 0, nullptr},
    {5, "LogLin", 0, 0.0f, "Log / Lin", &s_percent, nullptr, 0, nullptr},
    {6, "Resonance", 0, 0.5f, "Resonance", &s_percent, nullptr, 0, nullptr},
    {7, "Attack", 0, 0.2f, "Attack", &s_percent, nullptr, 0, nullptr},
    {8, "Release", 0, 0.2f, "Release", &s_percent, nullptr, 0, nullptr},
    {9, "Formant", 0, 0.5f, "Formant Shift", &s_formant, nullptr, 0, nullptr},
    {10, "ModMix", 0, 0.0f, "Modulator Mix", &s_level, nullptr, 0, nullptr},
    {11, "ModHigh", 0, 0.0f, "Modulator Hi", &s_level, nullptr, 0, nullptr},
    {12, "VocMix", 0, 0.1122f, "Vocoder Mix", &s_level, nullptr, 0, nullptr},
    {13, "VocHigh", 0, 0.02818f, "Vocoder Hi", &s_level, nullptr, 0, nullptr},
    {14, "CarMix", 0, 0.0f, "Carrier Mix", &s_level, nullptr, 0, nullptr},
};

constexpr float kTwoPi = 6.28318530717958647692f;

// One band-pass coefficient for an angle: with t = cos(angle) and the damping r.
constexpr float kReferenceRate = 44100.0f;
constexpr float kHighestTrackerFraction = 0.9f; // of Nyquist
constexpr float kTopAngle = 0.9f * 3.14159265f; // radians per decimated step
constexpr float kMixGlideSeconds = 0.015f;      // each stage
constexpr float kTuningGlideSeconds = 0.05f;    // band tunings, band gain and the high band's split
constexpr float kSwitchFadeSeconds = 0.03f;     // a new mode or band count, each way
constexpr float kSwitchHoldSeconds = 0.04f;     // the new mode's frames fill meanwhile

float bandCoefficient(float angle, float resonance)
{
    const float t = std::cos(angle);
    const float q = resonance * 0.5f * (1.0f - t);
    return std::sqrt(q * q + 2.0f * (1.0f - t)) - q;
}

} // namespace

Vocoder::Vocoder(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    for (auto& g : mixGain_)
        g.store(0.0f, std::memory_order_relaxed);
    modulatorCrossover_.init();
    carrierCrossover_.init();
    outputCrossover_.init();
    lattice_.setup(reflection_, 0, &latticeGain_, 1);
    setParameterTable(s_params, kParamCount, kParamCount);
}

const N4FormerDefault* Vocoder::formerDefaults(int* count)
{
    static const N4FormerDefault kFormer[] = {{"VocMix", 0.5f}, {"VocHigh", 0.5f}};
    *count = 2;
    return kFormer;
}

zqDSP* Vocoder::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Vocoder(parent, streamInfo);
}

zqDSP* MIDIVocoder::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new MIDIVocoder(parent, streamInfo);
}

const zqParameterInfo* Vocoder::parameterTable()
{
    return s_params;
}

bool Vocoder::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    held_ = previousModulator_ = previousCarrier_ = highEnvelope_ = 0.0f;
    tracker_.clear();
    // Below 22 kHz the decimation would be 0 and no step would ever run: at least 1.
    decimation_ = std::max(1, static_cast<int>(sampleRate * 4.5454544e-5f));
    countdown_ = decimation_;
    modulatorCrossover_.init();
    carrierCrossover_.init();
    outputCrossover_.init();
    modulatorCrossover_.setFrequency(11500.0 / sampleRate);
    std::memset(carrierA_, 0, sizeof(carrierA_));
    std::memset(carrierB_, 0, sizeof(carrierB_));
    std::memset(modulatorA_, 0, sizeof(modulatorA_));
    std::memset(modulatorB_, 0, sizeof(modulatorB_));
    lattice_.setup(reflection_, kOrder, &latticeGain_, 1);
    positionA_ = 0;
    positionB_ = 360;
    for (int i = 0; i < kFrame; ++i)
        window_[i] = 0.5f - 0.5f * std::cos(0.008714543f * static_cast<float>(i + 1));
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (int i = 0; i < 5; ++i) {
        mix_[i].setTime(kMixGlideSeconds, sampleRate);
        mix_[i].settle(mixGain_[i].load(std::memory_order_relaxed));
    }
    bandGain_.setTime(kTuningGlideSeconds, sampleRate / static_cast<float>(decimation_));
    crossoverFraction_.setTime(kTuningGlideSeconds, sampleRate);
    tuningFactor_ = 1.0f - std::exp(-static_cast<float>(decimation_) / (kTuningGlideSeconds * sampleRate));
    activeBands_ = 0;
    switchLayout();
    switchFade_.finish();
    dirty_.store(false, std::memory_order_relaxed);
    return true;
}

void Vocoder::switchLayout()
{
    const int digital = digital_.load(std::memory_order_relaxed);
    if (digital != appliedDigital_ || activeBands_ == 0) {
        // The mode that takes over starts from fresh states.
        if (digital) {
            std::memset(carrierA_, 0, sizeof(carrierA_));
            std::memset(carrierB_, 0, sizeof(carrierB_));
            std::memset(modulatorA_, 0, sizeof(modulatorA_));
            std::memset(modulatorB_, 0, sizeof(modulatorB_));
        } else {
            for (float* r : bands_) {
                std::memset(r + kCarBand1, 0, sizeof(float) * 4);
                std::memset(r + kModBand1, 0, sizeof(float) * 5);
            }
        }
        held_ = 0.0f;
    }
    appliedDigital_ = digital;
    appliedTrackerPole_ = trackerPole_.load(std::memory_order_relaxed);
    appliedTrackerGain_ = trackerGain_.load(std::memory_order_relaxed);
    layoutBands(true);
}

void Vocoder::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index);
}

void Vocoder::applySetting(std::int32_t index)
{
    const float x = zqParameterType::sanitize(values[index]);
    const float rate = sampleRate;
    switch (index) {
    case kModulator:
        modRight_.store(zqParameterType::isOn(x), std::memory_order_relaxed);
        break;
    case kMode: {
        const bool digital = !zqParameterType::isOn(x);
        digital_.store(digital ? 1 : 0, std::memory_order_relaxed);
        // The modulator's tracker: a one-pole coefficient for 9 kHz (Digital) or 300 Hz
        // (Analog), worked out at 44.1 kHz. Taking the same coefficient at another rate
        // would move the pre-emphasis (by several dB at the top of the band at 96 kHz),
        // so the high-pass it makes at 44.1 kHz is kept instead: its corner and gain,
        // set up by the bilinear transform for the actual rate (and below Nyquist).
        const float e = (digital ? 9000.0f : 300.0f) / kReferenceRate;
        const float c = e * ((e * e - e) * 17.7f + kTwoPi);
        const float pole = 1.0f - c;
        const float warped = c / (2.0f - c); // tan(pi F / 44100) of the same pole
        BilinearOnePole section;
        section.setFrequency(std::atan(warped) * kReferenceRate / 3.14159265f, rate, kHighestTrackerFraction);
        trackerPole_.store(section.k, std::memory_order_relaxed);
        trackerGain_.store(pole * (1.0f + warped), std::memory_order_relaxed);
        break;
    }
    case kBands:
        bandCount_.store(s_bands.toStep(x), std::memory_order_relaxed);
        break;
    case kLowBand:
        lowAngle_.store(s_low.toPlain(x) * kTwoPi / rate, std::memory_order_relaxed);
        break;
    case kHighBand:
        highAngle_.store(s_high.toPlain(x) * 6283.1855f / rate, std::memory_order_relaxed);
        break;
    case kLogLin:
        lin_.store(x * x, std::memory_order_relaxed);
        break;
    case kResonance:
        resonance_.store(0.4f * (1.0f - x) * (1.0f - x) + 0.05f, std::memory_order_relaxed);
        break;
    // The followers run once a decimated step; their coefficients take the step's length
    // into account, so attack and release times are those of 44.1 and 48 kHz (where a
    // step is two samples) at every rate.
    case kAttack:
        attack_.store(1.0f - std::exp(-std::exp(9.0f - 6.0f * x) / followerRate()), std::memory_order_relaxed);
        break;
    case kRelease:
        release_.store(x >= 0.99f ? 0.0f : 1.0f - std::exp(-std::exp(6.0f - 6.0f * x) / followerRate()),
                       std::memory_order_relaxed);
        break;
    case kFormant: {
        const float semitones = -12.0f + 24.0f * x;
        formantRatio_.store(std::exp(-semitones * 0.0577622652f), std::memory_order_relaxed);
        break;
    }
    case kModMix:
        mixGain_[0].store(4.0f * x * x, std::memory_order_relaxed);
        break;
    case kModHigh:
        mixGain_[1].store(40.0f * x * x, std::memory_order_relaxed);
        break;
    case kVocMix:
        mixGain_[2].store(1.2f * x * x, std::memory_order_relaxed);
        break;
    case kVocHigh:
        mixGain_[3].store(500.0f * x * x, std::memory_order_relaxed);
        break;
    case kCarMix:
        mixGain_[4].store(4.0f * x * x, std::memory_order_relaxed);
        break;
    default:
        break;
    }
    if (index >= kBands && index <= kFormant)
        dirty_.store(true, std::memory_order_release);
}

// Twice the rate of the decimated steps: the rate the follower times are worked out for.
float Vocoder::followerRate() const
{
    return 2.0f * sampleRate / static_cast<float>(std::max(decimation_, 1));
}

void Vocoder::layoutBands(bool jump)
{
    const float h = zqParameterType::sanitize(values[kHighBand]);
    const float fraction = (11000.0f + 7000.0f * h) / sampleRate;
    if (jump) {
        crossoverFraction_.settle(fraction);
        carrierCrossover_.setFrequency(fraction);
        outputCrossover_.setFrequency(fraction);
    } else {
        crossoverFraction_.begin(fraction);
    }
    // The band count changes only at a switch (jump); other layouts keep it.
    const int count = jump ? bandCount_.load(std::memory_order_relaxed) : activeBands_;
    if (count > activeBands_) {
        for (int b = activeBands_; b < count; ++b)
            for (int f : {kCarBand1, kCarLow1, kCarBand2, kCarLow2, kModBand1, kModLow1, kModBand2, kModLow2, kEnvelope})
                bands_[b][f] = 0.0f;
    }
    activeBands_ = count;
    const float bNorm = s_bands.fromStep(s_bands.toStep(values[kBands])); // the band count shown
    const float rNorm = zqParameterType::sanitize(values[kResonance]);
    bandGainTarget_ = ((bNorm + 0.5f) * (1.0f - rNorm) * (1.0f - rNorm) + 0.75f) * 28.0f / static_cast<float>(count);
    if (jump)
        bandGain_.settle(bandGainTarget_);
    else
        bandGain_.begin(bandGainTarget_);
    const float d = static_cast<float>(decimation_);
    const float low = lowAngle_.load(std::memory_order_relaxed);
    const float high = highAngle_.load(std::memory_order_relaxed);
    const float linAmount = lin_.load(std::memory_order_relaxed);
    const float resonance = resonance_.load(std::memory_order_relaxed);
    const float ratio = formantRatio_.load(std::memory_order_relaxed);
    const float linStep = (high - low) * d / static_cast<float>(count - 1);
    const float logStep = std::pow(high / low, 1.0f / static_cast<float>(count - 1));
    float linTrack = low * d;
    float logTrack = low * d;
    for (int b = 0; b < count; ++b) {
        const float theta = logTrack + (linTrack - logTrack) * linAmount;
        // Bands are designed below the decimated rate's Nyquist frequency.
        const float c1 = bandCoefficient(std::min(theta, kTopAngle), resonance);
        const float c2 = bandCoefficient(std::min(theta * ratio, kTopAngle), resonance);
        float* r = bands_[b];
        r[kC1Target] = c1;
        r[kC2Target] = c2;
        r[kResTarget] = resonance;
        if (jump) {
            r[kC1] = r[kC1Middle] = c1;
            r[kC1b] = 0.95f * c1;
            r[kC2] = r[kC2Middle] = c2;
            r[kC2b] = 0.95f * c2;
            r[kRes] = r[kResMiddle] = resonance;
        }
        r[kAttackField] = attack_.load(std::memory_order_relaxed);
        r[kReleaseField] = release_.load(std::memory_order_relaxed);
        linTrack += linStep;
        logTrack *= logStep;
    }
}

// Linear prediction of one modulator frame; the carrier frame is filtered in place.
void Vocoder::processFrame(float* carrier, const float* modulator)
{
    const float ratio = formantRatio_.load(std::memory_order_relaxed);
    const float* frame = modulator;
    int length = kFrame;
    float gainFactor = 1.0f;
    if (ratio < 0.999f || ratio > 1.001f) {
        // Resampled by linear interpolation, 1/ratio input samples per output sample.
        const float step = 1.0f / ratio;
        float position = 0.0f;
        length = 0;
        while (length < 2 * kFrame) {
            const int i = static_cast<int>(position);
            if (i >= kFrame - 1)
                break;
            const float f = position - static_cast<float>(i);
            resampled_[length++] = modulator[i] + (modulator[i + 1] - modulator[i]) * f;
            position += step;
        }
        frame = resampled_;
        gainFactor = 1.0f / ratio;
    }
    float r[kOrder + 1];
    for (int lag = 0; lag <= kOrder; ++lag) {
        double sum = 0.0;
        for (int n = 0; n + lag < length; ++n)
            sum += static_cast<double>(frame[n]) * frame[n + lag];
        r[lag] = static_cast<float>(sum);
    }
    const float root = computeReflectionCoefficients(reflection_, r);
    latticeGain_ = root * mix_[2].current * 28.0f * gainFactor;
    if (lattice_.state)
        std::memset(lattice_.state, 0, sizeof(float) * (kOrder + 1));
    lattice_.processBlock(carrier);
}

void Vocoder::digitalStep(float mL, float cL)
{
    const int i = positionA_;
    const float w = window_[i];
    held_ = w * carrierA_[i] + (1.0f - w) * carrierB_[positionB_];
    carrierA_[i] = cL;
    modulatorA_[i] = w * mL;
    carrierB_[positionB_] = cL;
    modulatorB_[positionB_] = (1.0f - w) * mL;
    if (++positionA_ >= kFrame) {
        processFrame(carrierA_, modulatorA_);
        positionA_ = 0;
    }
    if (++positionB_ >= kFrame) {
        processFrame(carrierB_, modulatorB_);
        positionB_ = 0;
    }
}

void Vocoder::analogStep(float mL, float cL)
{
    const float uc = cL + previousCarrier_;
    const float um = mL + previousModulator_ + offsetSign_;
    offsetSign_ = -offsetSign_;
    previousCarrier_ = cL;
    previousModulator_ = mL;
    float acc = 1e-8f;
    for (int b = 0; b < activeBands_; ++b) {
        float* r = bands_[b];
        if (tuning_) {
            // The tunings glide to a new layout: two one-pole stages in series.
            for (int k : {0, 1, 2}) {
                const int value = k == 0 ? kC1 : k == 1 ? kC2 : kRes;
                float& middle = r[kC1Middle + k];
                middle += (r[kC1Target + k] - middle) * tuningFactor_;
                r[value] += (middle - r[value]) * tuningFactor_;
            }
            r[kC1b] = 0.95f * r[kC1];
            r[kC2b] = 0.95f * r[kC2];
        }
        const float res = r[kRes];
        float h = uc - res * r[kCarBand1] - r[kCarLow1];
        r[kCarBand1] += r[kC1] * h;
        r[kCarLow1] += r[kC1] * r[kCarBand1];
        h = um - res * r[kModBand1] - r[kModLow1];
        r[kModBand1] += r[kC2] * h;
        r[kModLow1] += r[kC2] * r[kModBand1];
        h = res * (r[kCarBand1] - r[kCarBand2]) - r[kCarLow2];
        r[kCarBand2] += r[kC1b] * h;
        r[kCarLow2] += r[kC1b] * r[kCarBand2];
        // The follower reads the modulator's second stage before it moves.
        const float level = std::fabs(r[kModBand2]);
        r[kEnvelope] += (level - r[kEnvelope]) * (level > r[kEnvelope] ? r[kAttackField] : r[kReleaseField]);
        h = res * (r[kModBand1] - r[kModBand2]) - r[kModLow2];
        r[kModBand2] += r[kC2b] * h;
        r[kModLow2] += r[kC2b] * r[kModBand2];
        acc = r[kCarBand2] * r[kEnvelope] - acc;
    }
    held_ = acc * mix_[2].current * bandGain_.advance();
}

void Vocoder::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    if (!runTail(flags, frames))
        return;
    if (dirty_.exchange(false, std::memory_order_acquire)) {
        layoutBands(false);
        tuning_ = true;
    }
    // A new mode or band count: the vocoded sound fades out, the layout switches at the
    // bottom of the fade and, after a hold in which the new mode's frames fill, it fades
    // in again.
    if (switchFade_.atBottom()) {
        switchLayout();
        switchFade_.resume();
    } else if (digital_.load(std::memory_order_relaxed) != appliedDigital_ ||
               bandCount_.load(std::memory_order_relaxed) != activeBands_) {
        switchFade_.start(kSwitchFadeSeconds, kSwitchHoldSeconds, sampleRate);
    }
    const bool digital = appliedDigital_ != 0;
    const bool modRight = modRight_.load(std::memory_order_relaxed);
    tracker_.k = appliedTrackerPole_;
    const float trackerGain = appliedTrackerGain_;
    for (int i = 0; i < 5; ++i)
        mix_[i].begin(mixGain_[i].load(std::memory_order_relaxed));
    const float attack = attack_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    const float perStep = 1.0f / static_cast<float>(decimation_);
    offsetSign_ = 1e-8f;

    const float* modIn = inputs[modRight ? 1 : 0] + offset;
    const float* carIn = inputs[modRight ? 0 : 1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t n = 0; n < frames; ++n) {
        if (crossoverFraction_.moving) {
            const float fraction = crossoverFraction_.advance();
            carrierCrossover_.setFrequency(fraction);
            outputCrossover_.setFrequency(fraction);
        }
        const float modMix = mix_[0].advance();
        const float modHigh = mix_[1].advance();
        mix_[2].advance();
        const float vocHigh = mix_[3].advance();
        const float carMix = mix_[4].advance();
        const float vocoded = switchFade_.advance();
        const float m = modIn[n];
        const float c = carIn[n];
        const float emphasised = tracker_.highpass(m) * trackerGain + 1e-6f;
        double mA, mO, cA, cO;
        modulatorCrossover_.processBranches(emphasised, mA, mO);
        carrierCrossover_.processBranches(c + 1e-6f, cA, cO);
        const float mL = static_cast<float>(mA + mO);
        const float cL = static_cast<float>(cA + cO);
        if (--countdown_ <= 0) {
            countdown_ = decimation_;
            if (digital)
                digitalStep(mL, cL);
            else
                analogStep(mL, cL);
        }
        const float mH = static_cast<float>(mA - mO) + 1e-8f;
        const float cH = static_cast<float>(cA - cO) + 1e-8f;
        const float level = std::fabs(mH);
        highEnvelope_ += (level - highEnvelope_) * (level > highEnvelope_ ? attack : release) * perStep;
        const float out = (mH * modHigh + outputCrossover_.processLowpass(held_) + cH * highEnvelope_ * vocHigh) * vocoded +
                          m * modMix + c * carMix;
        // The mix rows at their tops (up to +54 dB on a high band) pass +24 dBFS for
        // full-scale input: the shared level bound from +18 dBFS leaves every other level alone.
        outL[n] = boundLevel(out, kLevelBoundHighKnee);
        outR[n] = boundLevel(out, kLevelBoundHighKnee);
    }
    // The tunings glide until every band has reached the new layout.
    if (tuning_) {
        bool reached = true;
        for (int b = 0; b < activeBands_ && reached; ++b) {
            const float* r = bands_[b];
            reached = std::fabs(r[kC1Target] - r[kC1]) + std::fabs(r[kC2Target] - r[kC2]) +
                          std::fabs(r[kResTarget] - r[kRes]) < 1e-6f;
        }
        tuning_ = !reached;
    }
}

} // namespace N4
} // namespace Zel
