#include "engine/modules/dynamics/Maximizer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/OnePole.h"
#include "engine/modules/dynamics/MeterCell.h"
#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeFloat s_threshold("%.1f", "dB", -40.0f, 0.0f);
zqParameterTypeFloat s_ceiling("%.1f", "dB FS", -20.0f, 0.0f);
zqParameterTypeSquared s_lookAhead("%.1f", "ms", 0.0f, 20.0f);
// The release time constant, 1 / exp(4.5 - 4.5 x) s: 11.1 ms .. 1 s.
zqParameterTypeExp s_release(nullptr, "s", 0.011108997f, 1.0f);
zqParameterTypeString s_knee("Hard|Soft");
// Below 0.01 the side filter sits at 1 Hz.
const zqParameterTypeExpWithFloor s_lowMono(nullptr, "Hz", 10.0f, 1000.0f, 0.01f, 1.0f);

const zqParameterInfo s_params[Maximizer::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Threshold", 0, 0.5f, "Threshold", &s_threshold, nullptr, 0, nullptr},
    {1, "Ceiling", 0, 0.75f, "Ceiling", &s_ceiling, nullptr, 0, nullptr},
    // The default is the standard look-ahead every new part starts with (the lock sets it
    // in the constructor), so that a patch that leaves the row out, as a save does for a
    // row at its default, reads back the value it was saved with: 0 ms is written.
    {2, "LookAhead", 0, Maximizer::kStandardLookAhead, "LookAhead", &s_lookAhead, nullptr, 0, nullptr},
    {3, "Release", 0, 0.5f, "Release", &s_release, nullptr, 0, nullptr},
    {4, "Knee", 0, 0.0f, "Knee", &s_knee, nullptr, kParameterStepped, nullptr},
    {5, "LowMono", 0, 0.0f, "LF Mono", &s_lowMono, nullptr, 0, nullptr},
};

constexpr float kBufferSeconds = 0.022f;
constexpr float kMaxLookAheadSeconds = 0.02f;
constexpr float kShortModeBelow = 0.1f;
constexpr float kShortDecayRate = 4447.065f;
constexpr float kCrossfadeStep = 0.001f;
constexpr float kOffset = 1e-8f;
constexpr float kMeterDecay = 0.1f;
constexpr float kReductionScale = 0.2171f; // a 40 dB scale of the lowest gain
constexpr float kLn100 = 4.6051698f;
constexpr float kLn10 = 2.3026f;
constexpr float kCeilingTop = 0.99f;
// The smoothstep 3u^2 - 2u^3 at u = k / 7, k = 1..7: the pre-ramp ahead of a reduction.
constexpr float kWeights[Maximizer::kChainLength - 1] = {0.0553936f, 0.1982507f, 0.3935860f, 0.6064140f,
                                                         0.8017493f, 0.9446064f, 1.0f};

std::int32_t wrapDown(std::int32_t i, std::int32_t n)
{
    return i <= 0 ? n - 1 : i - 1;
}

std::int32_t wrapUp(std::int32_t i, std::int32_t n)
{
    return i + 1 >= n ? 0 : i + 1;
}

} // namespace

Maximizer::Maximizer(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    // The standard look-ahead is set once, here, so that asking for the latency later
    // is a plain read that changes nothing.
    applyLookAheadLock();
}

Maximizer::~Maximizer() = default;

zqDSP* Maximizer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Maximizer(parent, streamInfo);
}

const zqParameterInfo* Maximizer::parameterTable()
{
    return s_params;
}

void Maximizer::applyLookAheadLock()
{
    if (totalCount > kLookAhead) {
        values[kLookAhead] = kStandardLookAhead;
        notifyObservers(1, kLookAhead, kStandardLookAhead);
    }
    const std::int32_t n = static_cast<std::int32_t>(sampleRate * 0.00245f) / 8;
    segment_ = std::max(n, 1);
    shortMode_ = false;
    locked_ = true;
}

bool Maximizer::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    write_ = 0;
    maxBlock_ = std::max<std::int32_t>(streamInfo ? streamInfo->getMaxBlockSize() : 0, 0);
    length_ = maxBlock_ + static_cast<std::int32_t>(kBufferSeconds * sampleRate);
    bufferOne_.resize(length_, 0);
    bufferTwo_.resize(length_, 0);
    segmentCounter_ = 0;
    gain_ = targetGain_ = 1.0f;
    gainStep_ = 0.0f;
    segmentPeak_ = previousMid_ = readFraction_ = 0.0f;
    shortDecay_ = static_cast<float>(1.0 - std::exp(-kShortDecayRate / static_cast<double>(sampleRate)));
    sideOne_ = sideTwo_ = 0.0f;
    std::fill(std::begin(reductions_), std::end(reductions_), 0.0f);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    drive_ = driveTarget_;
    ceiling_ = ceilingTarget_;
    for (SmoothGlide* g : {&driveGlide_, &knee_})
        g->setTime(SmoothGlide::kSeconds, sampleRate);
    driveGlide_.settle(std::log(drive_));
    knee_.settle(kneeOffset_);
    workingRelease_ = releaseCoeff_;
    readOne_ = readTwo_ = std::min(latency(), std::max(length_ - 1, 0));
    runSegment_ = segment_;
    runShort_ = shortMode_;
    inputPeakLeft_ = inputPeakRight_ = inputPeak_ = 0.0f;
    meterPeak_ = meterLeft_ = meterRight_ = 0.0f;
    gainMinimum_ = 1.0f;
    meterGain_ = 1.0f;
    return true;
}

void Maximizer::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index >= 0 && index < kParamCount)
        mapParameter(index, zqParameterType::sanitize(values[index]));
}

void Maximizer::setLookAhead(float x)
{
    const std::int32_t n = static_cast<std::int32_t>(sampleRate * kMaxLookAheadSeconds * x * x) / 8;
    segment_ = std::max(n, 1);
    shortMode_ = x < kShortModeBelow;
}

void Maximizer::mapParameter(std::int32_t index, float x)
{
    switch (index) {
    case kThreshold:
    case kCeiling:
        driveTarget_ = std::exp((1.0f - zqParameterType::sanitize(values[kThreshold])) * kLn100);
        ceilingTarget_ = kCeilingTop * std::exp((1.0f - zqParameterType::sanitize(values[kCeiling])) * -kLn10);
        break;
    case kLookAhead:
        setLookAhead(x);
        break;
    case kRelease:
        releaseCoeff_ = static_cast<float>(
            1.0 - std::exp(-std::exp(4.5 - 4.5 * static_cast<double>(x)) / static_cast<double>(sampleRate)));
        break;
    case kKnee:
        kneeOffset_ = s_knee.toStep(x) != 0 ? 1.0f : 0.0f;
        break;
    case kLowMono: {
        const float f = s_lowMono.toPlain(x);
        lowMonoCoeff_ = onePoleCoefficient(f * inverseSampleRate);
        break;
    }
    default:
        break;
    }
}

bool Maximizer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == 'LAH5' && !locked_) {
        applyLookAheadLock();
        return true;
    }
    return false;
}

const void* Maximizer::getData(std::int32_t code, std::int32_t* size)
{
    const void* answer = nullptr;
    auto decayPeak = [](std::atomic<float>& peak, float& held) {
        held = takeAndLeave(peak, [](float p) { return p + (kOffset - p) * kMeterDecay; });
        return &held;
    };
    auto takeGain = [this]() {
        const float g = gainMinimum_.exchange(1.0f);
        meterGain_ = g > 0.01f ? 1.0f + kReductionScale * std::log(g) : 0.0f;
    };
    switch (code) {
    case 'ltcy':
        latencyAnswer_ = latency();
        answer = &latencyAnswer_;
        break;
    case 'metr':
        answer = decayPeak(inputPeak_, meterPeak_);
        break;
    case 'omtl':
        answer = decayPeak(inputPeakLeft_, meterLeft_);
        break;
    case 'omtr':
        answer = decayPeak(inputPeakRight_, meterRight_);
        break;
    case 'met2':
        takeGain();
        answer = &meterGain_;
        break;
    case 'rmtl':
        takeGain();
        meterReduction_ = 1.0f - meterGain_;
        answer = &meterReduction_;
        break;
    case 'rmtr':
        meterReductionRight_ = 1.0f - meterGain_;
        answer = &meterReductionRight_;
        break;
    default:
        break;
    }
    if (size)
        *size = answer ? 4 : 0;
    return answer;
}

void Maximizer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        drive_ = driveTarget_;
        driveGlide_.settle(std::log(drive_));
        knee_.settle(kneeOffset_);
        ceiling_ = ceilingTarget_;
        workingRelease_ = releaseCoeff_;
        gainMinimum_ = 1.0f;
        targetGain_ = 1.0f;
        gainStep_ = 0.0f;
        inputPeakLeft_ = inputPeakRight_ = inputPeak_ = 0.0f;
        return;
    }
    if (frames <= 0 || !inputs || !outputs || maxBlock_ <= 0 || !bufferOne_.data || !bufferTwo_.data)
        return;
    // The delay lines hold one maximum block besides the look-ahead: a longer block is
    // processed in pieces of that size, so that no input overwrites unread output.
    for (std::int32_t start = 0; start < frames; start += maxBlock_) {
        const std::int32_t n = std::min(maxBlock_, frames - start);
        processPiece(inputs[0] + offset + start, inputs[1] + offset + start, outputs[0] + offset + start,
                     outputs[1] + offset + start, n);
    }
}

void Maximizer::outputStep(float* out0, float* out1, std::int32_t i, float& gain, float ceiling,
                           std::int32_t lookAhead, float knee, float releaseAfterGuard)
{
    const float* one = bufferOne_.data;
    const float* two = bufferTwo_.data;
    // The cross-fade from one read position to the next follows a smooth step, so that a
    // new look-ahead sets off and arrives without a corner.
    const float f = readFraction_ * readFraction_ * (3.0f - 2.0f * readFraction_);
    const float a = one[readOne_] + (one[readTwo_] - one[readOne_]) * f;
    const float b = two[readOne_] + (two[readTwo_] - two[readOne_]) * f;
    // The gain worked out ahead may have released a little by the time this frame leaves
    // the delay: it never exceeds what the frame itself asks for.
    const float level = knee + std::max(std::fabs(a), std::fabs(b));
    if (level > 1.0f && gain * level > 1.0f) {
        gain = 1.0f / level;
        workingRelease_ = releaseAfterGuard;
    }
    const float k = ceiling * gain;
    // The limits only take up the rounding of the product.
    out0[i] = std::min(std::max(k * a, -ceiling), ceiling);
    out1[i] = std::min(std::max(k * b, -ceiling), ceiling);
    readOne_ = wrapDown(readOne_, length_);
    readTwo_ = wrapDown(readTwo_, length_);
    readFraction_ += kCrossfadeStep;
    if (readFraction_ >= 1.0f) {
        readOne_ = readTwo_;
        readFraction_ -= 1.0f;
        std::int32_t r = write_ + lookAhead;
        if (r >= length_)
            r -= length_;
        readTwo_ = r;
    }
}

void Maximizer::processPiece(const float* in0, const float* in1, float* out0, float* out1, std::int32_t frames)
{
    const std::int32_t n = segment_;
    const std::int32_t lookAhead = std::min(8 * n, length_ - 1);
    const bool shortMode = shortMode_;
    const float release = releaseCoeff_;
    const float kneeTarget = kneeOffset_;
    const bool kneeMoves = knee_.begin(kneeTarget);
    float knee = knee_.current;
    const float lf = lowMonoCoeff_;
    const std::int32_t N = length_;
    float* one = bufferOne_.data;
    float* two = bufferTwo_.data;
    if (n != runSegment_ || shortMode != runShort_) {
        // A new look-ahead: the long mode starts out holding the gain in use (its chain
        // and target as if every segment so far had asked for it), so that the gain
        // neither jumps nor releases while the new look-ahead's first segments come
        // through; the short mode takes it up sample by sample.
        const float held = std::min(gain_ - 1.0f, 0.0f);
        std::fill(std::begin(reductions_), std::end(reductions_), held);
        targetGain_ = 1.0f + held;
        gainStep_ = 0.0f;
        segmentCounter_ = 0;
        segmentPeak_ = 0.0f;
        runSegment_ = n;
        runShort_ = shortMode;
    }

    const float driveTarget = driveTarget_;
    const bool driveMoves = driveGlide_.begin(std::log(driveTarget));
    if (!driveMoves)
        drive_ = driveTarget; // arrived: the threshold's own drive
    const float ceilingStep = fineGlideStep(ceiling_, ceilingTarget_, rampStep, frames);

    // Input stage: drive, narrow the side signal's lows, write the sums backwards.
    float drive = drive_;
    float peakL = 0.0f, peakR = 0.0f;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (driveMoves)
            drive = std::exp(driveGlide_.advance());
        float a = in0[i];
        float b = in1[i];
        peakL = std::max(peakL, std::fabs(a));
        peakR = std::max(peakR, std::fabs(b));
        a *= drive;
        b *= drive;
        const float S = a + b;
        const float D = a - b;
        sideOne_ += (D + kOffset - sideOne_) * lf;
        const float side = D - (sideOne_ + sideTwo_);
        sideTwo_ += lf * side;
        one[write_] = S + side;
        two[write_] = S - side;
        write_ = wrapDown(write_, N);
    }
    drive_ = drive;
    raiseTo(inputPeakLeft_, std::min(peakL, 1.0f));
    raiseTo(inputPeakRight_, std::min(peakR, 1.0f));
    raiseTo(inputPeak_, std::min(std::max(peakL, peakR), 1.0f));

    float ceiling = ceiling_;
    float gain = gain_;
    float lowest = 1.0f;
    if (shortMode) {
        // Backward peak pass from the newest frame, into output 0 as scratch.
        float previous = 0.0f;
        for (std::int32_t i = frames - 1; i >= 0; --i) {
            write_ = wrapUp(write_, N);
            const float env = std::max(std::max(std::fabs(two[write_]), std::fabs(one[write_])),
                                       previous + (kOffset - previous) * shortDecay_);
            out0[i] = env;
            previous = env;
        }
        for (std::int32_t i = 0; i < frames; ++i) {
            write_ = wrapDown(write_, N);
            if (kneeMoves)
                knee = knee_.advance();
            const float level = knee + out0[i];
            const float target = level > 1.0f ? 1.0f / level : 1.0f;
            if (target < gain) {
                workingRelease_ = release;
                gain = target;
            } else {
                gain += (target - gain) * workingRelease_;
            }
            ceiling += ceilingStep;
            outputStep(out0, out1, i, gain, ceiling, lookAhead, knee, release);
            lowest = std::min(lowest, gain);
        }
    } else {
        write_ += frames;
        if (write_ >= N)
            write_ -= N;
        for (std::int32_t i = 0; i < frames; ++i) {
            if (kneeMoves)
                knee = knee_.advance();
            const float a = one[write_];
            const float b = two[write_];
            write_ = wrapDown(write_, N);
            const float mid = a + b;
            if (mid * previousMid_ < 0.0f)
                workingRelease_ = release;
            previousMid_ = mid;
            segmentPeak_ = std::max(segmentPeak_, std::max(std::fabs(a), std::fabs(b)));
            if (++segmentCounter_ >= n) {
                segmentCounter_ = 0;
                // A knee that rises is taken at once here: the segments reach the output a
                // look-ahead later, when the knee that guards them has risen on.
                const float level = segmentPeak_ + std::max(knee, kneeTarget);
                segmentPeak_ = 0.0f;
                const float t = level > 1.0f ? 1.0f / level - 1.0f : 0.0f;
                // The pre-ramp leads from the gain held now to the one this segment asks
                // for (from unity when none is held): a deeper reduction while one is held
                // then spreads over the look-ahead too, rather than falling within the last
                // segment before its peak, where the signal is loud.
                const float held = std::min(gain - 1.0f, 0.0f);
                const float from = t < held ? held : 0.0f;
                for (int k = 0; k < kChainLength - 1; ++k)
                    reductions_[k] = std::min(from + (t - from) * kWeights[k], reductions_[k + 1]);
                reductions_[kChainLength - 1] = t;
                gainStep_ = (1.0f + reductions_[0] - targetGain_) / static_cast<float>(n);
                lowest = std::min(lowest, gain);
            }
            targetGain_ += gainStep_;
            if (targetGain_ < gain) {
                workingRelease_ = 0.0f;
                gain = targetGain_;
            } else {
                gain += (targetGain_ - gain) * workingRelease_;
            }
            ceiling += ceilingStep;
            // After a reduction the long mode holds its gain until the next zero crossing.
            outputStep(out0, out1, i, gain, ceiling, lookAhead, knee, 0.0f);
        }
    }
    ceiling_ = ceiling;
    gain_ = gain;
    lowerTo(gainMinimum_, lowest);
}

} // namespace N4
} // namespace Zel
