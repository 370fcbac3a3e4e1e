/*
 * Runs each channel through a treble shelf, a biased polynomial shaper, an offset tracker and an
 * inverse shelf. Drive, Headroom and Output jointly determine two gains, one before and one after
 * the shaper, through gainsOf; setParameter stores their targets, and process recomputes them per
 * sample while a setting glides. prepare maps all values and then snaps, so processing starts at
 * the targets.
 */
#include "engine/modules/dynamics/TubeDrive.h"

#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/LevelBound.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;
const zqParameterTypeFloat s_headroom("%+.1f", "dB", -30.0f, 0.0f);
const zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

const zqParameterInfo s_params[TubeDrive::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Drive", 0, 0.0f, "Drive", &s_percent, nullptr, 0, nullptr},
    {1, "Headroom", 0, 0.5f, "Headroom", &s_headroom, nullptr, 0, nullptr},
    {2, "Saturation", 0, 0.5f, "Saturation", &s_percent, nullptr, 0, nullptr},
    {3, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
};

// TubeDrive::kBiasOutput is the shaper's result for -0.22, so a new bias needs a new constant
// there too.
constexpr float kBias = 0.22f;
// The polynomial's slope at 2 is 1 - 1.23 + 0.233 = 0.003, nearly flat, so clamping there joins
// without a corner. Past 2 the curve would bend down and later shoot up.
constexpr float kShaperLimit = 2.0f;

} // namespace

TubeDrive::TubeDrive(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

TubeDrive::~TubeDrive() = default;

zqDSP* TubeDrive::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new TubeDrive(parent, streamInfo);
}

const zqParameterInfo* TubeDrive::parameterTable()
{
    return s_params;
}

bool TubeDrive::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (Channel& c : ch_)
        c = Channel();
    // About 0.0052 at 48 kHz: the tracker follows offsets with a 4 ms time constant.
    trackerCoeff_ = 250.0f * inverseSampleRate;
    for (SmoothGlide& r : rows_)
        r.setTime(SmoothGlide::kSeconds, sampleRate);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // Needs the targets that the loop above has just set.
    snap();
    return true;
}

void TubeDrive::snap()
{
    for (Ramped* r : {&drive_, &output_, &emphasis_, &lowpass_})
        r->current = r->target;
    for (int r = 0; r < kGlidingRows; ++r)
        rows_[r].settle(rowTarget_[r]);
}

// Headroom 0.5 gives h = 24. With Drive 0, b is 0.072, so drive is 0.072 * 24 = 1.728 and output
// at its middle is 0.2778 * 2.083 = 0.579. Their product is 1, as it is at Drive 0 for any
// headroom.
TubeDrive::Gains TubeDrive::gainsOf(float drive, float headroom, float output)
{
    const float h = 24.0f * std::exp(2.0f - 4.0f * headroom);
    const float factor = 6.66667f / h;
    const float b = (drive * drive + 0.5f) * drive + 0.072f;
    // The two branches meet at b = 0.1, where both give 1.5, so the output gain has no step as
    // Drive moves.
    const float c = b >= 0.1f ? 0.5f - std::log10(b) : 0.15f / b;
    return {(2.0f * (b - 0.072f) * headroom + 0.072f) * h, std::exp(4.6f * (output - 0.5f)) * factor * c};
}

void TubeDrive::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kHeadroom:
        // The same formula as in gainsOf, kept for headroomGain(); the two must stay alike.
        headroom_ = 24.0f * std::exp(2.0f - 4.0f * x);
        headroomFactor_ = 6.66667f / headroom_;
        // All three gain settings end in applyDrive by way of kDrive, which calls nothing further,
        // so the recursion stops after one level.
        setParameter(kDrive, values[kDrive]);
        break;
    case kOutput:
        setParameter(kDrive, values[kDrive]);
        break;
    case kDrive:
        applyDrive();
        break;
    case kSaturation: {
        // More Saturation lowers the corner, from exp(9.9) = 19930 to exp(5.52) = 250 radians per
        // second.
        const float w = std::exp(9.9f - 4.38f * x) * inverseSampleRate;
        const float p = onePoleCoefficient(w);
        const float q = p * p;
        emphasis_.target = p;
        // For small p this is close to p / 4. The input shelf rises from a quarter of its corner
        // up to the corner, so an output low-pass at that quarter undoes it wherever the shaper is
        // nearly linear.
        lowpass_.target = (q * q + 0.25f - 0.862f * p * q + 0.4452f * q + 0.1599f * p) * p;
        break;
    }
    default:
        break;
    }
}

void TubeDrive::applyDrive()
{
    rowTarget_[kRowDrive] = values[kDrive];
    rowTarget_[kRowHeadroom] = values[kHeadroom];
    rowTarget_[kRowOutput] = values[kOutput];
    const Gains g = gainsOf(values[kDrive], values[kHeadroom], values[kOutput]);
    output_.target = g.output;
    drive_.target = g.drive;
}

void TubeDrive::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        snap();
        for (Channel& c : ch_)
            c.tracker = kBiasOutput;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    bool rowsMove = false;
    // begin stands on the left of || so that every row is started, even after one has reported
    // movement.
    for (int r = 0; r < kGlidingRows; ++r)
        rowsMove = rows_[r].begin(rowTarget_[r]) || rowsMove;
    if (!rowsMove) { // arrived: the gains are the settings' own
        drive_.current = drive_.target;
        output_.current = output_.target;
    }
    const float emphasisStep = fineGlideStep(emphasis_.current, emphasis_.target, rampStep, frames);
    const float lowpassStep = fineGlideStep(lowpass_.current, lowpass_.target, rampStep, frames);
    float drive = drive_.current, out = output_.current, emph = emphasis_.current, lp = lowpass_.current;
    const float k = trackerCoeff_;

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* o[2] = {outputs[0] + offset, outputs[1] + offset};
    for (std::int32_t i = 0; i < frames; ++i) {
        // All three rows advance together, so each gain pair belongs to one set of settings.
        if (rowsMove) {
            const float d = rows_[kRowDrive].advance(), h = rows_[kRowHeadroom].advance();
            const Gains g = gainsOf(d, h, rows_[kRowOutput].advance());
            drive = g.drive;
            out = g.output;
        }
        for (int c = 0; c < 2; ++c) {
            Channel& s = ch_[c];
            // The tiny offset keeps the emphasis state from decaying into subnormal numbers in
            // silence.
            const float d = in[c][i] + 1e-8f;
            s.emphasis += (d - s.emphasis) * emph;
            // Lows pass at gain 1 and highs at up to 1 + 3 = 4, before the drive gain and the
            // bias.
            float f = (d + 3.0f * (d - s.emphasis)) * drive - kBias;
            if (std::fabs(f) >= kShaperLimit)
                f = std::copysign(kShaperLimit, f);
            float y = f + f * f * f * (0.002914f * f * f - 0.1025f);
            // Taking the tracked mean off before the output gain keeps the bias offset from being
            // amplified with the signal.
            s.tracker += (y - s.tracker) * k;
            y = (y - s.tracker) * out;
            s.lowpass += (y - s.lowpass) * lp;
            // Output at +20 dB on a hard-driven shaper: the level bound holds it.
            o[c][i] = boundLevel(y - 0.75f * (y - s.lowpass), kLevelBoundHighKnee);
        }
        emph += emphasisStep;
        lp += lowpassStep;
    }
    drive_.current = drive;
    output_.current = out;
    emphasis_.current = emph;
    lowpass_.current = lp;
}

} // namespace N4
} // namespace Zel
