/*
 * Runs the input through a pre-shape filter, drive, slope limiter, clipper, optional polynomial,
 * offset removal and low-pass, and blends the result with the dry signal. setParameter writes
 * targets and marks a glide as pending; process turns the gaps into per-sample steps at the start
 * of a block and calls runChannel with the moving values. Drive and output gain are not ramped
 * themselves but rebuilt by gainsOf from the three gliding settings behind them. prepare jumps to
 * the targets and leaves the offset-dependent state for the first processed block to set.
 */
#include "engine/modules/dynamics/Distortion.h"

#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_mode("Hard|Soft|Wrap");
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeSquared s_drive("%.0f", "dB", 0.0f, 60.0f);
const zqParameterTypeFloat s_threshold("%.1f", "dB FS", -20.0f, 0.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[Distortion::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 2, nullptr},
    {1, "PreShape", 0, 0.5f, "Pre-Shape", &s_biPercent, nullptr, 0, nullptr},
    {2, "Drive", 0, 0.5f, "Drive", &s_drive, nullptr, 0, nullptr},
    {3, "Headroom", 0, 0.5f, "Threshold", &s_threshold, nullptr, 0, nullptr},
    {4, "Bias", 0, 0.0f, "Edge", &s_percent, "Adjust dc bias for asymetric clipping", 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &s_percent, nullptr, 0, nullptr},
    {7, "Stereo", 0, 0.0f, "Stereo", &s_onOff, nullptr, 0, nullptr},
    {8, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kThresholdLevel = 0.25f;

} // namespace

Distortion::Distortion(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

zqDSP* Distortion::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Distortion(parent, streamInfo);
}

const zqParameterInfo* Distortion::parameterTable()
{
    return s_params;
}

float Distortion::shape(float v, float m)
{
    // With m at 0 the input comes back unchanged. At 220 the wave folds: 0.125 becomes about 0.198
    // but 0.25 only about 0.032, while at 110 an input of 0.25 still gives about 0.219.
    v = v + (0.5f * v * v - 0.1f) * v * v * v * m;
    return v + 0.006f * v * m;
}

bool Distortion::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (Channel& c : ch_)
        c = Channel();
    ch_[1].clip.previous = -0.0f;
    preShapeCoeff_ = onePoleCoefficient(600.0f * inverseSampleRate);
    levelCoeff_ = 300.0f * inverseSampleRate;
    levelScale_ = 0.00013f * sampleRate;
    offsetCoeff_ = 100.0f * inverseSampleRate;
    for (std::int32_t i = 0; i < kParamCount; ++i) {
        notifyObservers(1, i, values[i]);
        mapParameter(i);
    }
    for (int r = 0; r < kRampCount; ++r)
        current_[r] = target_[r];
    for (int r = 0; r < kGlidingRows; ++r)
        row_[r] = rowTarget_[r];
    glidePending_ = false;
    resetPending_ = true;
    return true;
}

void Distortion::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index >= 0 && index < kParamCount)
        mapParameter(index);
}

void Distortion::mapParameter(std::int32_t index)
{
    const float x = values[index];
    switch (index) {
    case kMode: target_[kRampModeAmount] = 220.0f * s_mode.fromStep(s_mode.toStep(x)); break; // the step shown
    case kPreShape: target_[kRampPreShape] = x; break;
    case kDrive:
    case kThreshold:
    case kOutput:
        rowTarget_[kRowDrive] = values[kDrive];
        rowTarget_[kRowHeadroom] = values[kThreshold];
        rowTarget_[kRowOutput] = values[kOutput];
        gainsOf(values[kDrive], values[kThreshold], values[kOutput], target_[kRampDrive], target_[kRampOutput]);
        break;
    case kEdge: target_[kRampEdge] = 1e-8f - 0.25f * x; break;
    case kHighCut: {
        const zqParameterTypeExp& type = s_highCut;
        const float hz = type.getMin() * std::exp(type.getK() * x);
        const float b = onePoleCoefficient(hz * inverseSampleRate);
        // From 0.75 up the coefficient blends from the one-pole value to 1.5 at full. Past 1 the
        // filter overshoots each step, which leaves low frequencies alone and lifts the top, up to
        // threefold at Nyquist.
        target_[kRampHighCut] = x > 0.75f ? b + 4.0f * (x - 0.75f) * (1.5f - b) : b;
        break;
    }
    case kStereo: stereo_ = s_onOff.toStep(x) == 1; break;
    case kMix: target_[kRampMix] = x * x; break;
    default: return;
    }
    glidePending_ = true;
}

void Distortion::gainsOf(float drive, float headroom, float output, float& driveGain, float& outputGain)
{
    // 2.3 and 6.9 are close to the natural logs of 10 and 1000, so Threshold spans 20 dB and Drive
    // 60 dB. The Threshold factor raises one gain as it lowers the other: with drive and headroom
    // at 0.5 and output at 1, the gains are about 17.7 and 0.633.
    const float t = 2.3f * (headroom - 1.0f);
    driveGain = std::exp(6.9f * drive * drive - t);
    outputGain = std::exp(t) * 2.0f * output * output + 1e-5f;
}

float Distortion::runChannel(Channel& c, float x, float edge, float drive, float pre, float mode, float out,
                             float highCut, bool hard) const
{
    const float k = preShapeCoeff_;
    const float n = x - c.s1 + 1e-8f;
    c.s1 += k * (n - c.s2);
    c.s2 += k * c.s1;
    // A steady input settles with s1 at 0 and s2 at n, which leaves half of it whatever pre is.
    // Far above the filter's 600 Hz both states are small and about 1 - pre of the input remains,
    // so pre tilts the treble against the bass.
    float p = ((c.s2 + c.s1 - n) * pre - 0.5f * c.s2 + n) * drive + edge;
    // Slope limit: a fast-moving drive signal is scaled back before the clip. The slope's
    // level is kept per unit of drive, so that it follows a gliding drive at once (lagging,
    // it let edges through steeper, or softer, than any drive's); its floor is 0.5.
    c.level += (std::fabs(p - c.previous) * levelScale_ / drive - c.level) * levelCoeff_;
    // Stored before the division below, so the next slope is measured on the unlimited signal.
    c.previous = p;
    const float level = c.level * drive + 0.5f;
    if (level > 1.0f)
        p /= level;
    float y = c.clip.process(p);
    if (!hard)
        y = shape(y, mode);
    // The tracker follows the clipped wave's mean, and subtracting it before the output gain
    // removes the offset that edge put in.
    c.tracker += (y - c.tracker) * offsetCoeff_;
    c.highCut += ((y - c.tracker) * out - c.highCut) * highCut;
    return c.highCut;
}

void Distortion::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    // A pending change renews the tail, so a glide can go on through silence.
    if (glidePending_)
        tailRemaining = tailLength;
    if (!runTail(flags, frames))
        return;
    if (frames <= 0 || !inputs || !outputs)
        return;

    // Mode amounts are not negative, so the sum is 0 only when both are: a glide to or from Hard
    // keeps the polynomial running until it ends.
    const bool hard = current_[kRampModeAmount] + target_[kRampModeAmount] == 0.0f;
    if (resetPending_) {
        // Starts the clipper and the tracker from the offset instead of from 0, so the first block
        // need not settle onto it. Done here and not in prepare, so an Edge change made in between
        // still counts.
        const float e0 = target_[kRampEdge];
        current_[kRampEdge] = e0;
        for (Channel& c : ch_) {
            c.clip.previous = e0;
            c.tracker = hard ? e0 : shape(e0, current_[kRampModeAmount]);
        }
        resetPending_ = false;
    }

    float step[kRampCount] = {};
    float rowStep[kGlidingRows] = {};
    bool gliding = false, rowsMove = false;
    if (glidePending_) {
        glidePending_ = false;
        for (int r = 0; r < kGlidingRows; ++r) {
            rowStep[r] = fineGlideStep(row_[r], rowTarget_[r], rampStep, frames);
            rowsMove = rowsMove || rowStep[r] != 0.0f;
        }
        if (!rowsMove) { // arrived: the drive and output are the settings' own
            current_[kRampDrive] = target_[kRampDrive];
            current_[kRampOutput] = target_[kRampOutput];
        }
        for (int r = 0; r < kRampCount; ++r) {
            if (r == kRampDrive || r == kRampOutput)
                continue; // these follow the rows
            step[r] = fineGlideStep(current_[r], target_[r], rampStep, frames);
            if (step[r] != 0.0f)
                glidePending_ = true;
        }
        // Staying pending makes the next block work out fresh steps, until a block finds no step
        // left to take.
        glidePending_ = glidePending_ || rowsMove;
        gliding = glidePending_;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* cur = current_;
    for (std::int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int r = 0; r < kRampCount; ++r)
                cur[r] += step[r];
        if (rowsMove) {
            for (int r = 0; r < kGlidingRows; ++r)
                row_[r] += rowStep[r];
            gainsOf(row_[kRowDrive], row_[kRowHeadroom], row_[kRowOutput], cur[kRampDrive], cur[kRampOutput]);
        }
        const float l = inL[i];
        const float r = inR[i];
        const float mix = cur[kRampMix];
        const float x = stereo_ ? l : 0.5f * (l + r);
        const float h = runChannel(ch_[0], x, cur[kRampEdge], cur[kRampDrive], cur[kRampPreShape],
                                   cur[kRampModeAmount], cur[kRampOutput], cur[kRampHighCut], hard);
        outL[i] = l + (h - l) * mix;
        if (stereo_) {
            const float hr = runChannel(ch_[1], r, cur[kRampEdge], cur[kRampDrive], cur[kRampPreShape],
                                        cur[kRampModeAmount], cur[kRampOutput], cur[kRampHighCut], hard);
            outR[i] = r + (hr - r) * mix;
        } else {
            outR[i] = r + (h - r) * mix;
        }
    }
    if (!stereo_) {
        // Kept fresh while mono runs, so turning Stereo on starts the second channel without old
        // filter states, its tracker already on the offset.
        ch_[1] = Channel();
        ch_[1].tracker = target_[kRampEdge];
    }
}

} // namespace N4
} // namespace Zel
