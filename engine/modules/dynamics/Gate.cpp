/*
 * Maps normalised rows to gate coefficients and applies one gain, driven by the louder key sample,
 * to both channels. setParameter stores a row and mapParameter turns it into atomics, which
 * process reads as a block starts, so a change made during a block is picked up by the next one.
 * prepare maps the rows again for its sample rate and resets filters, gain and hold, so it must
 * run before process. Within a block the key level drives a hold counter, which decides whether
 * the gain heads for the open or the closed value; getData reports the outcome.
 */
#include "engine/modules/dynamics/Gate.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/OnePole.h"
#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeFloat s_threshold("%.1f", "dB", -60.0f, 0.0f);
// Below 0.001 the gate opens at once: shown as 0.
const zqParameterTypeExpWithFloor s_attack(nullptr, "s", 0.00001f, 1.0f, 0.001f, 0.0f);
// Shared by Hold and Release. The 1 ms lower bound also keeps the divisor in the release
// coefficient above zero.
zqParameterTypeExp s_holdRelease(nullptr, "s", 0.001f, 10.0f);
zqParameterTypeBiPercent s_range("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypeExp s_highpass(nullptr, "Hz", 20.0f, 20000.0f);
zqParameterTypeExp s_lowpass(nullptr, "Hz", 20.0f, 20000.0f);
// The order of the names must match Gate::KeyMode, because the step number is used directly as the
// mode.
zqParameterTypeString s_keyFilter("Out|In|Listen");

// Row order must match Gate::Param: the same index selects the row, its entry in values and its
// case in mapParameter.
const zqParameterInfo s_params[Gate::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Thresh", 0, 0.5f, "Threshold", &s_threshold, nullptr, 0, nullptr},
    {1, "Attack", 0, 0.0f, "Attack", &s_attack, nullptr, 0, nullptr},
    {2, "Hold", 0, 0.5f, "Hold", &s_holdRelease, nullptr, 0, nullptr},
    {3, "Release", 0, 0.25f, "Release", &s_holdRelease, nullptr, 0, nullptr},
    {4, "Range", 0, 1.0f, "Range", &s_range, nullptr, 0, nullptr},
    {5, "Highpass", 0, 0.0f, "Highpass", &s_highpass, nullptr, 0, nullptr},
    {6, "Lowpass", 0, 1.0f, "Lowpass", &s_lowpass, nullptr, 0, nullptr},
    {7, "KeyFilter", 0, 0.0f, "Key Filter", &s_keyFilter, nullptr, 0, nullptr},
};

constexpr float kLowpassOffAbove = 0.999f;
// Floor for both gain targets, -160 dB, and the distance at which a closing gain lands on its
// target during silence.
constexpr float kLeastGain = 1e-8f;
// Added to the key before its low-pass, so on silence the low state settles near 1e-8 instead of
// decaying into subnormal numbers.
constexpr float kOffset = 1e-8f;

// The complementary high band of a crossover's last sample.
float highBand(const AllpassCrossover& x)
{
    return static_cast<float>(x.y1a - x.z1);
}

} // namespace

Gate::Gate(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    crossoverLeft_.init();
    crossoverRight_.init();
    setParameterTable(s_params, kParamCount, kParamCount);
    status_ = kClosed;
}

Gate::~Gate() = default;

zqDSP* Gate::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Gate(parent, streamInfo);
}

const zqParameterInfo* Gate::parameterTable()
{
    return s_params;
}

bool Gate::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    bandLeft_ = lowLeft_ = bandRight_ = lowRight_ = 0.0f;
    crossoverLeft_.init();
    crossoverRight_.init();
    // The coefficients depend on the sample rate, so every row is mapped again; this must come
    // before open_ and closed_ copy their targets.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    open_ = openTarget_;
    closed_ = closedTarget_;
    gain_ = 0.0f;
    // Closed means not holding either: a hold left from the sound before the prepare
    // would open the gate at once for the next one.
    holdCounter_ = 0;
    // No real frequency is negative, so the next processed block sets the crossovers again after
    // their init.
    appliedHighpass_ = -1.0f;
    status_ = kClosed;
    return true;
}

void Gate::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    // The mapping reads the stored value back, so the base call has to come first; an index
    // outside the table maps nothing.
    if (index >= 0 && index < kParamCount)
        mapParameter(index, zqParameterType::sanitize(values[index]));
}

void Gate::mapParameter(std::int32_t index, float x)
{
    const float rate = sampleRate;
    switch (index) {
    case kThreshold:
        // Decibels to linear amplitude, comparable with sample peaks: -60 dB gives 0.001 and 0 dB
        // gives 1.
        threshold_ = std::pow(10.0f, s_threshold.toPlain(x) * 0.05f);
        break;
    case kAttack:
        attackCoeff_ = s_attack.toPlain(x) <= 0.0f // opens at once
                           ? 1.0f
                           : static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(s_attack.toPlain(x)) * rate)));
        break;
    case kHold:
        holdLength_ = static_cast<std::int32_t>(static_cast<double>(s_holdRelease.toPlain(x)) * rate);
        break;
    case kRelease:
        // One-pole step per sample: after the release time about 63% of the distance to the target
        // is covered.
        releaseCoeff_ = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(s_holdRelease.toPlain(x)) * rate)));
        break;
    case kRange: {
        // Centre is r = 0, where both targets are 1 and the gate changes nothing. At x = 0.75, r =
        // 0.5 and the closed gain is 0.25 with open at 1; at x = 0.25 the two swap, so loud
        // passages drop to 0.25.
        const float r = 2.0f * x - 1.0f;
        if (r > 0.0f) {
            openTarget_ = 1.0f;
            closedTarget_ = std::max((1.0f - r) * (1.0f - r), kLeastGain);
        } else {
            closedTarget_ = 1.0f;
            openTarget_ = std::max((r + 1.0f) * (r + 1.0f), kLeastGain);
        }
        break;
    }
    case kHighpass:
        // Expressed as a fraction of half the sample rate: 1200 Hz at 48000 Hz gives 0.05.
        highpassFraction_ = 2.0f * s_highpass.toPlain(x) * inverseSampleRate;
        break;
    case kLowpass:
        // With a coefficient of 1 the two-pole filter in process returns its input unchanged, so
        // the top of the range switches it off.
        lowpassCoeff_ = x > kLowpassOffAbove ? 1.0f : onePoleCoefficient(s_lowpass.toPlain(x) * inverseSampleRate);
        break;
    case kKeyFilter:
        keyMode_ = s_keyFilter.toStep(x);
        break;
    default:
        break;
    }
}

const void* Gate::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kStatusCode) {
        // The atomic is copied to a member so the returned pointer outlives the call; the next
        // status request overwrites it.
        statusAnswer_ = status_;
        if (size)
            *size = 4;
        return &statusAnswer_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void Gate::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                   std::int32_t offset)
{
    const std::int32_t hold = holdLength_;
    // A shortened hold also cuts a hold already running: with 4800 samples left and a new length
    // of 480, 480 remain.
    if (holdCounter_ > hold)
        holdCounter_ = hold;
    const float attack = attackCoeff_;
    const float release = releaseCoeff_;

    if (!runTail(flags, frames)) {
        // Silent input after the tail: the hold runs down, then the gain moves toward
        // closed as the block's remaining samples would move it.
        open_ = openTarget_;
        closed_ = closedTarget_;
        frames = std::max(frames, 0);
        if (holdCounter_ >= frames) {
            holdCounter_ -= frames;
        } else {
            // Only samples beyond the hold move the gain: 512 frames with 200 held leave 312.
            const std::int32_t n = frames - holdCounter_;
            holdCounter_ = 0;
            if (gain_ != closed_) {
                const float c = gain_ >= closed_ ? release : attack;
                // Closed form of n loop steps, since each leaves (1 - c) of the distance. With c =
                // 1 the logarithm is minus infinity, the exponential 0, and the gain lands on
                // closed_.
                gain_ = closed_ + (gain_ - closed_) * std::exp(std::log(1.0f - c) * static_cast<float>(n));
                if (gain_ - closed_ < kLeastGain)
                    gain_ = closed_;
            }
        }
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    const float highpass = highpassFraction_;
    if (highpass != appliedHighpass_) {
        crossoverLeft_.setFrequency(highpass);
        crossoverRight_.setFrequency(highpass);
        appliedHighpass_ = highpass;
    }
    const float openStep = fineGlideStep(open_, openTarget_, rampStep, frames);
    const float closedStep = fineGlideStep(closed_, closedTarget_, rampStep, frames);
    const float openTarget = openTarget_;
    const float threshold = threshold_;
    const float lp = lowpassCoeff_;
    const int mode = keyMode_;

    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;

    float gain = gain_, open = open_, closed = closed_;
    std::int32_t counter = holdCounter_;
    bool triggered = false;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so processing in place works.
        const float a = in0[i];
        const float b = in1[i];
        float level;
        float keyLeft = 0.0f, keyRight = 0.0f;
        if (mode == kKeyOut) {
            level = std::max(std::fabs(b), std::fabs(a));
        } else {
            const float s = a + kOffset;
            bandLeft_ += (s - bandLeft_ - lowLeft_) * lp;
            lowLeft_ += lp * bandLeft_;
            // Called for the state it leaves behind, which highBand then reads; the order matters.
            crossoverLeft_.processLowpass(lowLeft_);
            keyLeft = highBand(crossoverLeft_);
            const float t = b + kOffset;
            bandRight_ += (t - bandRight_ - lowRight_) * lp;
            lowRight_ += lp * bandRight_;
            crossoverRight_.processLowpass(lowRight_);
            keyRight = highBand(crossoverRight_);
            level = std::max(std::fabs(keyRight), std::fabs(keyLeft));
        }
        if (level > threshold) {
            // Every sample above the threshold reloads the full hold, so with a hold of 480 the
            // release starts after 480 consecutive samples at or below it.
            counter = hold;
            triggered = true;
            gain += (open - gain) * attack;
        } else if (counter != 0) {
            --counter;
            gain += ((mode == kKeyOut ? open : openTarget) - gain) * attack;
        } else {
            gain += (closed - gain) * release;
        }
        open += openStep;
        closed += closedStep;
        // Listening replaces the output with the key, while gain and hold keep running underneath.
        if (mode == kKeyListen) {
            out0[i] = keyLeft;
            out1[i] = keyRight;
        } else {
            out0[i] = gain * a;
            out1[i] = gain * b;
        }
    }
    gain_ = gain;
    open_ = open;
    closed_ = closed;
    holdCounter_ = counter;
    if (mode == kKeyOut) {
        // The filtered key starts from rest when it is switched on.
        bandLeft_ = lowLeft_ = bandRight_ = lowRight_ = 0.0f;
        crossoverLeft_.processLowpass(0.0f);
        crossoverRight_.processLowpass(0.0f);
    }
    // One sample above the threshold anywhere in the block reports triggered, even if the hold has
    // since run out.
    status_ = triggered ? kTriggered : (counter != 0 ? kHolding : kClosed);
}

} // namespace N4
} // namespace Zel
