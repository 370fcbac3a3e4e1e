/*
 * Multiplies left and right by gains that one LFO phase drives, with the right channel read at a
 * shifted phase. setParameter and applyRate derive the increment, the edge coefficients and the
 * square's threshold; process turns them into gains sample by sample. The cubic and the square
 * gains are both kept running, so a Shape change can crossfade between live values. prepare must
 * run before process, as it sets the coefficients for the sample rate and the starting gains.
 */
#include "engine/modules/modulation/VintageTremolo.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kShapeFadeSeconds = 0.03f;

const zqParameterTypePercent s_percent;
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeExp s_rate("%.2f", "Hz", 0.25f, 13.0f);
const zqParameterTypeString s_shape("Sine|Square");
const zqParameterTypeFloat s_syncPhase("%+.0f", "deg", -180.0f, 180.0f);
const zqParameterTypeString s_mode("Trem|Pan");

const zqParameterInfo s_params[VintageTremolo::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Depth", 0, 0.75f, "Depth", &s_percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {2, "Rate", 0, 0.78f, "Rate", &s_rate, nullptr, 0, nullptr},
    {3, "Shape", 0, 1.0f, "Shape", &s_shape, nullptr, 0, nullptr},
    {4, "SyncPhase", 0, 0.5f, "Sync Phase", &s_syncPhase, nullptr, 0, nullptr},
    {5, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
};

constexpr float kLn52 = 3.9512436f; // ln(13 / 0.25)
constexpr float kCubicPeak = 0.3849f; // max of s - s^3 on [-1, 1]
constexpr float kSineSmoothing = 0.003f;

// Advances the left channel's phase by one sample (wrapping above 1) and answers the
// right channel's phase, `shift` further on, wrapped the same way.
inline double stepPhases(double& phase, double inc, double shift)
{
    phase += inc;
    if (phase > 1.0)
        phase -= 1.0;
    double q = phase + shift;
    if (q > 1.0)
        q -= 1.0;
    return q;
}

} // namespace

VintageTremolo::VintageTremolo(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    std::copy(s_params, s_params + kParamCount, table_);
    setParameterTable(table_, kParamCount, kParamCount);
}

VintageTremolo::~VintageTremolo() = default;

zqDSP* VintageTremolo::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new VintageTremolo(parent, streamInfo); }
const zqParameterInfo* VintageTremolo::parameterTable() { return s_params; }

double VintageTremolo::freeRateHz(float x) { return 0.25 * std::exp(kLn52 * x); }

bool VintageTremolo::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // kSync and kMode each apply the rate again, so after the last index the increment and the
    // edge coefficients match the final sync and mode settings, whatever was set before.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // Phase 1 wraps on the first sample, so the cycle starts at its beginning, and gains of 1
    // start it at full level.
    phase_ = 1.0;
    left_ = right_ = squareLeft_ = squareRight_ = 1.0f;
    sineDepth_ = 1.3f * depth_;
    appliedSquare_ = square_;
    shapeFade_.finish();
    return true;
}

void VintageTremolo::setParameter(std::int32_t index, float value)
{
    // Values outside 0..1 (NaN among them) are stored as the nearest valid one, so that no
    // derived value and no running state turns non-finite.
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kDepth: depth_ = x; break;
    case kSync:
        sync_ = s_onOff.toStep(x) != 0;
        setParameter(kRate, values[kRate]);
        break;
    case kRate: applyRate(); break;
    case kShape: square_ = s_shape.toStep(x) != 0; break;
    // Maps the setting to a phase above 0 and up to 1, running backwards: 0.25 gives 0.25, 0.5
    // gives 1 (the cycle start) and 0.75 gives 0.75.
    case kSyncPhase: syncPhase_ = x >= 0.5f ? 1.5f - x : 0.5f - x; break;
    case kMode:
        panOffset_ = s_mode.toStep(x) != 0 ? 0.5f : 0.0f;
        setParameter(kRate, values[kRate]);
        break;
    default: break;
    }
}

void VintageTremolo::applyRate()
{
    const float x = values[kRate];
    const double beatsPerSample = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
    rate_.update(x, sync_, beatsPerSample, freeRateHz(x), sampleRate);
    if (panOffset_ == 0.0f) {
        // One-pole coefficients from rates per second: 60.3 is a time constant of about 17 ms and
        // 16.4 one of about 61 ms. In Pan mode the rise shortens from about 27 ms at Rate 0 to 5.5
        // ms at Rate 1, so the edges keep up with the LFO.
        rise_ = 1.0f - std::exp(-60.3f / sampleRate);
        threshold_ = 0.58f;
        fall_ = 1.0f - std::exp(-16.4f / sampleRate);
    } else {
        rise_ = 1.0f - std::exp(-std::exp(1.6f * x + 3.6f) / sampleRate);
        threshold_ = 0.15f * x * x + 0.57f;
        fall_ = 1.0f - std::exp(-std::exp(2.0f * x + 2.8f) / sampleRate);
    }
}

const zqParameterInfo* VintageTremolo::getParameterInfo(std::int32_t index)
{
    if (index == kRate)
        table_[kRate].type = syncedRateDisplayType(sync_, &s_rate);
    return N4Effect::getParameterInfo(index);
}

void VintageTremolo::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    // The tempo may have changed with the transport, so beats per sample is read again.
    applyRate();
}

void VintageTremolo::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || !flags)
        return;
    if (!runTail(flags, frames)) {
        // A free LFO keeps its time while nothing is rendered. A synced one needs no step, since
        // its phase is taken from the host position below at the next rendered block.
        if (!sync_)
            phase_ = rate_.advanced(phase_, frames, 0.0);
        left_ = right_ = squareLeft_ = squareRight_ = 1.0f;
        appliedSquare_ = square_;
        shapeFade_.finish();
        return;
    }
    if (sync_ && streamInfo)
        phase_ = rate_.barPhase(streamInfo->getPosition() - streamInfo->getBarOffset(), syncPhase_);
    const float* inL = inputs && inputs[0] ? inputs[0] + offset : outputs[0] + offset;
    const float* inR = inputs && inputs[1] ? inputs[1] + offset : outputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const double inc = rate_.increment;
    const double shift = panOffset_;
    double phase = phase_;
    // Both shapes run; a new Shape crossfades from the one to the other.
    if (square_ != appliedSquare_ && !shapeFade_.running()) {
        appliedSquare_ = square_;
        shapeFade_.start(kShapeFadeSeconds, sampleRate);
    }
    float l = left_, r = right_;
    float ql = squareLeft_, qr = squareRight_;
    const float target = 1.3f * depth_;
    // Depth moves linearly through the block to avoid steps in the gain; a gap under 1e-6 snaps to
    // the target.
    float step = (target - sineDepth_) * rampStep;
    if (std::fabs(target - sineDepth_) < 1e-6f) {
        sineDepth_ = target;
        step = 0.0f;
    }
    float d = sineDepth_;
    // The square gains are squared on output: depth 0.75 gives a floor of 0.4375 here and about
    // 0.19 in the sound. The lower limit keeps the decaying state out of the denormal range at
    // full depth.
    const float floorGain = std::max(1.0f - depth_ * depth_, 1e-8f);
    const double th = threshold_;
    for (std::int32_t i = 0; i < frames; ++i) {
        const double q = stepPhases(phase, inc, shift);
        const float s = static_cast<float>(2.0 * phase - 1.0);
        // The cubic plus its peak spans 0 to 0.77, and the factor 1.3 in d stretches that to about
        // 1. Depth 0.75 gives d = 0.975, so the gain aims between 1 and about 0.25.
        l += ((1.0f - ((s - s * s * s) + kCubicPeak) * d) - l) * kSineSmoothing;
        // The right channel must use the same depth as the left, although d has already stepped.
        const float used = d;
        d += step;
        const float s2 = static_cast<float>(2.0 * q - 1.0);
        r += ((1.0f - ((s2 - s2 * s2 * s2) + kCubicPeak) * used) - r) * kSineSmoothing;
        // Below the threshold the gain rises towards 1, from there on it falls to the floor; at
        // 0.58 that is 58 % of the cycle rising.
        ql += phase >= th ? (floorGain - ql) * fall_ : (1.0f - ql) * rise_;
        qr += q >= th ? (floorGain - qr) * fall_ : (1.0f - qr) * rise_;
        const float squareL = ql * ql, squareR = qr * qr;
        float gl = appliedSquare_ ? squareL : l;
        float gr = appliedSquare_ ? squareR : r;
        if (shapeFade_.running()) {
            const float w = shapeFade_.advance();
            const float fromL = appliedSquare_ ? l : squareL;
            const float fromR = appliedSquare_ ? r : squareR;
            gl = fromL + (gl - fromL) * w;
            gr = fromR + (gr - fromR) * w;
        }
        // Both inputs are read before either output is written, because the buffers may be the
        // same.
        const float a = inL[i], b = inR[i];
        outL[i] = gl * a;
        outR[i] = gr * b;
    }
    sineDepth_ = d;
    squareLeft_ = ql;
    squareRight_ = qr;
    phase_ = phase;
    left_ = l;
    right_ = r;
}

} // namespace N4
} // namespace Zel
