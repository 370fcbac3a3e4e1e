#include "engine/modules/modulation/RotarySpeaker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// The low:high balance, shown as two shares of 100 ("30:70", low share first).
class zqParameterTypeLoHiBal : public zqParameterTypeFloat {
public:
    zqParameterTypeLoHiBal() : zqParameterTypeFloat("%.0f", "", 0.0f, 100.0f) {}
    void toString(char* buffer, float x) const override
    {
        // Whole numbers only: no decimal mark, so the process locale plays no part.
        std::snprintf(buffer, kParameterTextSize, "%.0f:%.0f", static_cast<double>(100.0f - 100.0f * x),
                      static_cast<double>(100.0f * x));
    }
};

const zqParameterTypeString s_speed("Slow|Stop|Fast");
const zqParameterTypeFloat s_slow("%.1f", "Hz", 0.5f, 1.5f);
const zqParameterTypeFloat s_fast("%.1f", "Hz", 3.0f, 9.0f);
const zqParameterTypeExp s_xover(nullptr, "Hz", 400.0f, 1600.0f);
const zqParameterTypeLoHiBal s_balance;
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_model("A|B");

const zqParameterInfo s_params[RotarySpeaker::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Speed", 0, 1.0f, "Speed", &s_speed, nullptr, 0, nullptr},
    {1, "Slow", 0, 0.5f, "Slow Speed", &s_slow, nullptr, 0, nullptr},
    {2, "Fast", 0, 0.5f, "Fast Speed", &s_fast, nullptr, 0, nullptr},
    {3, "Xover", 0, 0.5f, "Crossover", &s_xover, nullptr, 0, nullptr},
    {4, "Balance", 0, 0.5f, "Lo/Hi Balance", &s_balance, nullptr, 0, nullptr},
    {5, "Drive", 0, 0.2f, "Overdrive", &s_percent, nullptr, 0, nullptr},
    {6, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {7, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {8, "Model", 0, 0.0f, "Model", &s_model, nullptr, 0, nullptr},
    {9, "Chorus", 0, 0.5f, "Chorus", &s_percent, nullptr, 0, nullptr},
    {10, "FlaDepth", 0, 0.45f, "Fla Mix", &s_percent, nullptr, 0, nullptr},
    {11, "ChoDepth", 0, 0.5f, "Cho Mix", &s_percent, nullptr, 0, nullptr},
};

// The horn's level around one turn, 16 points; the last repeats the first.
constexpr float kProfile[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

// Horn resonator reflection coefficients for (halved) rates up to 46 kHz and above.
const float kResonatorLow[RotarySpeaker::kOrder] = {
    -0.486413f, 0.418845f, 0.190945f, 0.295647f, 0.014368f, 0.232066f, 0.268487f, 0.156058f, 0.275748f, 0.212702f,
    0.108999f,  0.026464f, 0.236691f, 0.23234f,  -0.0814f,  0.179234f, 0.069965f, 0.258535f, -0.078043f, 0.236505f};
const float kResonatorHigh[RotarySpeaker::kOrder] = {
    -0.470516f, 0.273727f, 0.270388f, 0.210434f, 0.149565f, 0.047009f, 0.272814f, 0.213043f, 0.108029f, 0.314345f,
    0.127739f,  0.153639f, -0.043008f, 0.209059f, 0.216511f, 0.004638f, -0.030756f, 0.149969f, 0.039422f, 0.152509f};

constexpr float kLineSeconds = 0.05f;
constexpr int kMinLine = 64;
constexpr float kDenormal = 1e-8f;
constexpr float kLevel = 0.333f;
constexpr float kDrumGlide = 0.002f;
constexpr float kBalanceGlide = 0.01f;
constexpr float kGlideSeconds = 0.015f;          // mix, drive and width, each stage
constexpr float kCrossoverGlideSeconds = 0.05f;
constexpr float kModelFadeSeconds = 0.03f;       // each way
constexpr float kModelHoldSeconds = 0.01f;       // the old model's sound leaves the line meanwhile

inline float profileAt(int i, float u) { return kProfile[i] + (kProfile[i + 1] - kProfile[i]) * u; }
inline float fold(float q) { return q <= 0.5f ? q : 1.0f - q; }

// One rotor's speed: one acceleration step towards its target.
inline float accelerate(float speed, float target, float acceleration)
{
    return speed >= target ? speed - acceleration : speed + acceleration;
}

} // namespace

RotarySpeaker::RotarySpeaker(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    resonator_.rows = 1;
    setParameterTable(s_params, kPublished, kParamCount);
}

RotarySpeaker::~RotarySpeaker() = default;

zqDSP* RotarySpeaker::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new RotarySpeaker(parent, streamInfo); }
const zqParameterInfo* RotarySpeaker::parameterTable() { return s_params; }

bool RotarySpeaker::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    int rows = 3;
    float s = sampleRate;
    while (s > 64000.0f) {
        s *= 0.5f;
        rows *= 2;
    }
    const bool high = s > 46000.0f;
    resonatorGain_ = high ? 0.4028f : 0.3556f;
    resonator_.setup(high ? kResonatorHigh : kResonatorLow, kOrder, &resonatorGain_, rows);
    if (resonator_.state)
        std::fill(resonator_.state, resonator_.state + (kOrder + 1) * rows, 0.0f);

    countdown_ = 1;
    hornPosition_ = hornSpeed_ = drumPosition_ = drumSpeed_ = 0.0f;
    crossBand_ = crossLow_ = hornBand_ = hornLow_ = drive_ = aBand_ = aLow_ = aSmooth_ = 0.0f;
    drumTargetA_ = drumTargetB_ = drumA_ = drumB_ = 0.0f;
    left_ = Tap();
    right_ = Tap();
    write_ = 0;
    hornAcceleration_ = 22000.0f / (sampleRate * sampleRate);
    drumAcceleration_ = 300.0f / (sampleRate * sampleRate);
    baseDelay_ = 0.0004f * sampleRate + 1.0f;
    length_ = std::max(kMinLine, static_cast<int>(kLineSeconds * sampleRate));
    line_.resize(length_ + 2, 0);
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothValue* g : {&mix_, &driveAmount_, &driveMix_}) {
        g->setTime(kGlideSeconds, sampleRate);
        g->settle();
    }
    balance_.settle();
    crossoverNow_.setTime(kCrossoverGlideSeconds, sampleRate);
    crossoverNow_.settle(std::log(crossover_.load()));
    widthNow_.setTime(kGlideSeconds, sampleRate);
    widthNow_.settle(width_.load());
    appliedModelB_ = modelB_.load();
    modelFade_.finish();
    startup_ = 2;
    return true;
}

void RotarySpeaker::switchModel()
{
    appliedModelB_ = modelB_.load(std::memory_order_relaxed);
    crossBand_ = crossLow_ = hornBand_ = hornLow_ = aBand_ = aLow_ = aSmooth_ = 0.0f;
    if (resonator_.state)
        std::fill(resonator_.state, resonator_.state + (kOrder + 1) * resonator_.rows, 0.0f);
}

void RotarySpeaker::applySpeed()
{
    const int speed = s_speed.toStep(values[kSpeed]);
    if (speed == 1) {
        hornTarget_ = 0.0f;
        drumTarget_ = 0.0f;
    } else if (speed == 0) {
        const float f = (values[kSlow] + 0.5f) / sampleRate;
        hornTarget_ = 217.6f * f;
        drumTarget_ = 22.72f * f;
    } else {
        const float f = (values[kFast] + 0.5f) / sampleRate;
        hornTarget_ = 1669.12f * f;
        drumTarget_ = 92.32f * f;
    }
}

void RotarySpeaker::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kSpeed:
    case kSlow:
    case kFast: applySpeed(); break;
    case kXover:
        // The crossover and horn filters leave their stable range above 1 (reached only
        // below 24 kHz with the highest setting).
        crossover_ = std::min(1.0f, std::exp(1.386f * x + 8.7f) / sampleRate);
        break;
    case kBalance: balance_.setTarget(x + kDenormal); break;
    case kDrive:
        driveAmount_.setTarget(8.0f * x);
        driveMix_.setTarget(x - 0.5f * x * x);
        driveFilter_ = std::min(1.0f, (5000.0f * x * x + 3160.0f) / sampleRate);
        break;
    case kWidth: width_ = 0.5f - 0.65f * x; break;
    case kMix: mix_.setTarget(x); break;
    case kModel: modelB_ = x >= 0.5f; break;
    case kChorus: chorusDepth_ = 0.00136f * sampleRate * x; break;
    case kFlaDepth: damping_ = 0.6f - 0.35f * x; break;
    default: break;
    }
}

void RotarySpeaker::levels()
{
    b_ = balance_.current * kLevel;
    cross_ = b_ * values[kFlaDepth];
    direct_ = b_ * values[kChoDepth];
}

void RotarySpeaker::aim(Tap& tap, float v, float baseDelay) const
{
    int d = tap.index - write_;
    if (d < 0)
        d += length_;
    tap.step = std::min(0.0f, ((v * chorusDepth_.load(std::memory_order_relaxed) + baseDelay) - tap.fraction -
                               static_cast<float>(d)) / kUpdate - 1.0f);
    tap.gainStep = ((1.5f * v + 0.2f) * b_ - tap.gain) / kUpdate;
}

float RotarySpeaker::read(Tap& tap) const
{
    const float* ring = line_.data;
    const float y = ring[tap.index] + (ring[tap.index + 1] - ring[tap.index]) * tap.fraction;
    tap.fraction += tap.step;
    while (tap.fraction < 0.0f) {
        tap.fraction += 1.0f;
        if (--tap.index < 0)
            tap.index = length_ - 1;
    }
    return y;
}

void RotarySpeaker::rotorUpdate()
{
    hornSpeed_ = accelerate(hornSpeed_, hornTarget_.load(std::memory_order_relaxed), hornAcceleration_);
    hornPosition_ += hornSpeed_;
    if (hornPosition_ >= 16.0f)
        hornPosition_ -= 16.0f;
    else if (hornPosition_ < 0.0f) // a braking rotor may dither a hair below its zero
        hornPosition_ += 16.0f;
    const int i = std::min(15, std::max(0, static_cast<int>(hornPosition_)));
    const float u = hornPosition_ - static_cast<float>(i);
    const float v = profileAt(i, u);
    const float v2 = profileAt((i + 5) & 15, u);
    aim(left_, v, baseDelay_);
    aim(right_, v2, 1.25f * baseDelay_);

    drumSpeed_ = accelerate(drumSpeed_, drumTarget_.load(std::memory_order_relaxed), drumAcceleration_);
    drumPosition_ += drumSpeed_;
    if (drumPosition_ > 1.0f)
        drumPosition_ -= 1.0f;
    else if (drumPosition_ < 0.0f)
        drumPosition_ += 1.0f;

    balance_.current += (balance_.getTarget() - balance_.current) * kBalanceGlide;
    levels();
    const float p = drumPosition_;
    const float low = 1.0f - balance_.current;
    drumTargetB_ = low * fold(p) * 0.7f + 0.05f;
    const float p2 = p > 0.75f ? p - 0.75f : p + 0.25f;
    drumTargetA_ = low * fold(p2) * 0.7f + 0.05f;
}

void RotarySpeaker::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!beginStereoBlock(line_.data != nullptr, inputs, outputs, offset, frames))
        return;
    const float a = std::min(static_cast<float>(frames) * inverseSampleRate, 0.1f);
    const float hornTarget = hornTarget_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        hornSpeed_ += (hornTarget - hornSpeed_) * a;
        hornPosition_ = std::fmod(hornPosition_ + static_cast<float>(frames) * 0.0625f * hornSpeed_, 16.0f);
        for (SmoothValue* g : {&mix_, &driveAmount_, &driveMix_})
            g->settle();
        balance_.settle();
        crossoverNow_.settle(std::log(crossover_.load(std::memory_order_relaxed)));
        widthNow_.settle(width_.load(std::memory_order_relaxed));
        if (appliedModelB_ != modelB_.load(std::memory_order_relaxed))
            switchModel();
        modelFade_.finish();
        return;
    }
    for (SmoothValue* g : {&mix_, &driveAmount_, &driveMix_})
        g->beginBlock();
    crossoverNow_.begin(std::log(crossover_.load(std::memory_order_relaxed)));
    widthNow_.begin(width_.load(std::memory_order_relaxed));
    // A new model: the speaker's sound fades out, the model switches with fresh states,
    // and after a hold (the old model's sound leaves the line) it fades in again.
    if (modelFade_.atBottom()) {
        switchModel();
        modelFade_.resume();
    } else if (appliedModelB_ != modelB_.load(std::memory_order_relaxed)) {
        modelFade_.start(kModelFadeSeconds, kModelHoldSeconds, sampleRate);
    }
    if (startup_ > 0) {
        --startup_;
        hornSpeed_ = hornTarget;
        drumSpeed_ = drumTarget_.load(std::memory_order_relaxed);
        if (hornTarget == 0.0f) {
            hornPosition_ = kHornRest;
            drumPosition_ = kDrumRest;
        }
    }
    if (hornTarget == 0.0f) {
        // Parked rotors: the horn always comes to rest moving forwards.
        const float t = hornPosition_ > kHornRest + 0.1f ? 16.1f : kHornRest;
        hornPosition_ += a * (t - hornPosition_);
        drumPosition_ += a * (kDrumRest - drumPosition_);
    }
    levels();

    float c = std::exp(crossoverNow_.current);
    float g = 0.33f * c;
    const float damping = damping_.load(std::memory_order_relaxed);
    const float odc = driveFilter_.load(std::memory_order_relaxed);
    const bool modelB = appliedModelB_;
    const float modelA = std::min(1.0f, 20000.0f * inverseSampleRate);
    const float smoother = std::min(1.0f, 1200.0f * inverseSampleRate);
    float* ring = line_.data;
    const int L = length_;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t n = 0; n < frames; ++n) {
        if (--countdown_ <= 0) {
            countdown_ = kUpdate;
            rotorUpdate();
        }
        const float xl = inL[n];
        const float xr = inR[n];
        if (crossoverNow_.moving) {
            c = std::exp(crossoverNow_.advance());
            g = 0.33f * c;
        }
        const float width = widthNow_.advance();
        float s = 2.0f * xr + 2.0f * xl;
        driveAmount_.advance();
        const float d = std::min(2.0f, std::max(-2.0f, driveAmount_.current * s));
        drive_ += (d - d * d * d / 12.0f - s - drive_ + kDenormal) * odc;
        s += drive_ * driveMix_.current;
        driveMix_.advance();
        if (!modelB) {
            aBand_ -= (aLow_ + s + aBand_ + kDenormal) * modelA;
            aLow_ += aBand_ * modelA;
            aSmooth_ += (aLow_ - aSmooth_) * smoother;
            s = aSmooth_ + aLow_;
        }
        const float h = s - (crossBand_ + crossLow_);
        crossBand_ += g * h;
        crossLow_ += g * crossBand_;
        float y;
        if (!modelB) {
            hornBand_ -= (hornBand_ * damping + hornLow_ + h + kDenormal) * c;
            hornLow_ += hornBand_ * c;
            y = hornBand_;
        } else {
            const float r = hornBand_ + (h + kDenormal - hornBand_) * c;
            y = resonator_.processSample(r + hornBand_);
            hornBand_ = r;
        }
        ring[write_] = y;
        if (--write_ < 0) {
            write_ = L - 1;
            ring[L] = ring[0];
        }
        const float yl = read(left_);
        const float yr = read(right_);
        drumA_ += (drumTargetA_ - drumA_) * kDrumGlide;
        drumB_ += (drumTargetB_ - drumB_) * kDrumGlide;
        float l = (direct_ * y + yl) * left_.gain + crossLow_ * drumA_ + cross_ * yr;
        float r = (direct_ * y + yr) * right_.gain + crossLow_ * drumB_ + cross_ * yl;
        const float e = (r - l) * width;
        l += e;
        r -= e;
        const float mix = mix_.advance() * modelFade_.advance();
        outL[n] = xl + (l - xl) * mix;
        outR[n] = xr + (r - xr) * mix;
        left_.gain += left_.gainStep;
        right_.gain += right_.gainStep;
    }
}

} // namespace N4
} // namespace Zel
