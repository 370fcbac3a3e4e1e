/*
 * Widens or narrows a stereo pair in one of three modes that share a set of gliding values and one
 * short delay ring. setParameter keeps the raw value, and applySetting turns it into atomic
 * targets and raises a changed flag. process picks the targets up at the start of a block, steps
 * the glides per sample and renders the active mode. The ring carries the right channel, or in
 * Comb mode the band-weighted mid signal. prepare has to run before process, since it sizes the
 * ring and recomputes the targets that depend on the sample rate.
 */
#include "engine/modules/modulation/StereoWidth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

zqParameterTypeWidthAllpass::zqParameterTypeWidthAllpass(const char* format, const char* unit, float min, float max)
    : zqParameterTypeExp(format, unit, min, max)
{
}

void zqParameterTypeWidthAllpass::toString(char* buffer, float x) const
{
    // Above 0.99 the number stays empty and unitText supplies the word. The threshold matches the
    // one in allpassCoefficient, so the three have to change together.
    if (x > 0.99f)
        buffer[0] = '\0';
    else
        zqParameterTypeExp::toString(buffer, x);
}

void zqParameterTypeWidthAllpass::unitText(char* buffer, float x) const
{
    if (x > 0.99f)
        std::strcpy(buffer, "Off");
    else
        zqParameterTypeExp::unitText(buffer, x);
}

namespace {

zqParameterTypeString s_mode("Adjust|Comb|Phase");
zqParameterTypeFloat s_percent200("%.0f", "%", 0.0f, 200.0f);
zqParameterTypeExp s_corner(nullptr, "Hz", 63.0f, 16000.0f);
zqParameterTypeWidthAllpass s_cornerOff(nullptr, "Hz", 63.0f, 16000.0f);
zqParameterTypeSquared s_delay("%.2f", "ms", 0.0f, 8.0f);
zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);

// Rows follow the order of Param. The middle defaults are neutral: width 0.5 and band 0.5 give a
// band gain of 0.5 * 4 * 0.5 = 1, and both trims at 0.5 give 0.5 per side, which undoes the
// doubling in the Adjust and Phase paths.
const zqParameterInfo s_params[StereoWidth::kParamCount] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Width", 0, 0.5f, "Width", &s_percent200, nullptr, 0, nullptr},
    {2, "Low", 0, 0.5f, "Low", &s_percent200, nullptr, 0, nullptr},
    {3, "Mid", 0, 0.5f, "Mid", &s_percent200, nullptr, 0, nullptr},
    {4, "High", 0, 0.5f, "High", &s_percent200, nullptr, 0, nullptr},
    {5, "Delay", 0, 0.0f, "Delay", &s_delay, nullptr, 0, nullptr},
    {6, "LevelTrim", 0, 0.5f, "Level Trim", &s_level, nullptr, 0, nullptr},
    {7, "PanTrim", 0, 0.5f, "Pan Trim", &s_pan, nullptr, 0, nullptr},
};

// The band rows as "Phase" mode shows them: corner frequencies.
const zqParameterInfo s_phaseRows[3] = {
    {2, "Low", 0, 0.5f, "Low", &s_corner, nullptr, 0, nullptr},
    {3, "Mid", 0, 0.5f, "Mid", &s_cornerOff, nullptr, 0, nullptr},
    {4, "High", 0, 0.5f, "High", &s_cornerOff, nullptr, 0, nullptr},
};

constexpr float kTwoPi = 6.28318530717958647692f;

float onePole(float hz, float sampleRate)
{
    // A cubic that stays close to 1 - exp(-2 pi d) for small d. At 48 kHz, 3600 Hz gives d = 0.075
    // and about 0.379, against 0.376 from the exponential.
    const float d = hz / sampleRate;
    return d * (kTwoPi + 17.7f * (d * d - d));
}

constexpr float kGlideSeconds = 0.015f;      // gains, bands and allpass corners, each stage
constexpr float kDelayGlideSeconds = 0.05f;  // the delay: slow enough to be heard as no pitch
constexpr float kModeFadeSeconds = 0.05f;    // each way

} // namespace

StereoWidth::StereoWidth(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    for (auto& b : t_.band)
        b.store(1.0f, std::memory_order_relaxed);
    for (auto& a : t_.allpass)
        a.store(0.0f, std::memory_order_relaxed);
    setParameterTable(s_params, kParamCount, kParamCount);
}

zqDSP* StereoWidth::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new StereoWidth(parent, streamInfo);
}

const zqParameterInfo* StereoWidth::parameterTable()
{
    return s_params;
}

float StereoWidth::allpassCoefficient(float x, float b, float sampleRate)
{
    // Near -1 the pole and zero of a stage almost cancel, so it passes its input nearly unchanged.
    // Stopping at -0.999 keeps the pole inside the unit circle.
    if (x > 0.99f)
        return -0.999f;
    // 4.6052 is ln 100, so x spans a factor of 100. For x = 0.5, b = 1 and 48 kHz the tangent is
    // taken of 1.57 * 1500 / 48000 = 0.049 and the result is about 0.906. High x with b near 10
    // reaches the 0.999 limit, which holds the argument below pi/2, where the tangent changes
    // sign.
    const float t = std::tan(1.57f * std::min(150.0f * std::exp(4.6052f * x) * b / sampleRate, 0.999f));
    return (1.0f - t) / (1.0f + t);
}

bool StereoWidth::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    writeIndex_ = 0;
    length_ = std::max(1, static_cast<int>(sampleRate * 0.01f));
    // process also writes and reads ring[length_], a copy of slot 0, so the line needs one slot
    // more than length_.
    line_.resize(length_, 1);
    lpA_ = lpB_ = 0.0f;
    std::memset(apX_, 0, sizeof(apX_));
    std::memset(apY_, 0, sizeof(apY_));
    c280_ = onePole(280.0f, sampleRate);
    c3600_ = onePole(3600.0f, sampleRate);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothGlide* g : {&band_[0], &band_[1], &band_[2], &left_, &right_, &comb_, &allpass_[0], &allpass_[1],
                           &allpass_[2], &allpass_[3], &allpass_[4], &allpass_[5]})
        g->setTime(kGlideSeconds, sampleRate);
    delay_.setTime(kDelayGlideSeconds, sampleRate);
    for (int b = 0; b < 3; ++b)
        band_[b].settle(t_.band[b].load(std::memory_order_relaxed));
    left_.settle(t_.left.load(std::memory_order_relaxed));
    right_.settle(t_.right.load(std::memory_order_relaxed));
    comb_.settle(t_.comb.load(std::memory_order_relaxed));
    delay_.settle(t_.delay.load(std::memory_order_relaxed));
    for (int a = 0; a < 6; ++a)
        allpass_[a].settle(t_.allpass[a].load(std::memory_order_relaxed));
    modeFade_.finish();
    activeMode_ = t_.mode.load(std::memory_order_relaxed);
    return true;
}

const zqParameterInfo* StereoWidth::getParameterInfo(std::int32_t index)
{
    if (index >= kLow && index <= kHigh && t_.mode.load(std::memory_order_relaxed) == kPhase)
        return &s_phaseRows[index - kLow];
    return N4Effect::getParameterInfo(index);
}

void StereoWidth::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index);
}

void StereoWidth::applySetting(std::int32_t index)
{
    const float x = zqParameterType::sanitize(values[index]);
    switch (index) {
    case kMode:
        // The mode is stored first because the delay case reads it back to choose its minimum. The
        // band and delay cases call nothing further, so the recursion ends there.
        t_.mode.store(s_mode.toStep(x), std::memory_order_relaxed);
        for (std::int32_t i : {kDelay, kLow, kMid, kHigh, kWidth})
            applySetting(i);
        break;
    case kWidth:
        // k_ runs from 1 to 10 and scales the right channel's allpass corners; width 0.5 gives
        // 3.25. At width 0 both channels get equal coefficients and so no phase difference. The
        // bands applied next use it.
        k_ = 9.0f * x * x + 1.0f;
        for (std::int32_t i : {kLow, kMid, kHigh})
            applySetting(i);
        t_.comb.store(1.0f - (2.0f * x - x * x) * 0.75f, std::memory_order_relaxed);
        break;
    case kLow:
    case kMid:
    case kHigh: {
        const int b = index - kLow;
        t_.allpass[b].store(allpassCoefficient(x, 1.0f, sampleRate), std::memory_order_relaxed);
        t_.allpass[3 + b].store(allpassCoefficient(x, k_, sampleRate), std::memory_order_relaxed);
        t_.band[b].store(zqParameterType::sanitize(values[kWidth]) * 4.0f * x, std::memory_order_relaxed);
        break;
    }
    case kDelay: {
        float d = x;
        // The Comb minimum of 0.076 gives 8 * 0.076 * 0.076 = 0.046 ms, which is 2 samples at 48
        // kHz.
        if (t_.mode.load(std::memory_order_relaxed) == kComb)
            d = std::max(d, 0.076f);
        // Targets are whole samples, so a settled delay needs no interpolation; 0.5 gives 2 ms, or
        // 96 samples at 48 kHz. The limit on the next line stays below the ring length, so a
        // single wrap is enough in process.
        float samples = std::floor(8.0f * d * d * 0.001f * sampleRate);
        samples = std::min(samples, static_cast<float>(std::max(0, static_cast<int>(sampleRate * 0.01f) - 1)));
        t_.delay.store(samples, std::memory_order_relaxed);
        break;
    }
    case kLevelTrim:
    case kPanTrim: {
        const float a = zqParameterType::sanitize(values[kLevelTrim]);
        const float p = zqParameterType::sanitize(values[kPanTrim]);
        // Level 0.5 at centre pan gives g = 1, split into 0.5 per side. Hard right lowers g to
        // 0.707 and puts all of it on the right, a rise of 3 dB there instead of 6.
        const float g = 4.0f * a * a - 2.3432f * a * a * std::fabs(p - 0.5f);
        t_.right.store(p * g, std::memory_order_relaxed);
        t_.left.store(g - p * g, std::memory_order_relaxed);
        break;
    }
    default:
        break;
    }
    t_.changed.store(true, std::memory_order_relaxed);
}

// The band-weighted sum: low below 280 Hz, mid up to 3600 Hz, high above.
float StereoWidth::bandSum(float u, float& lpA, float& lpB) const
{
    // The tiny offset keeps the filter state out of the slow denormal range when the input falls
    // silent.
    lpA += (u + 1e-8f - lpA) * c3600_;
    lpB += (lpA - lpB) * c280_;
    // With the three gains at 1 the low-pass terms cancel and u comes back, so neutral bands leave
    // the signal unchanged.
    return lpB * band_[0].current + (lpA - lpB) * band_[1].current + (u - lpA) * band_[2].current;
}

void StereoWidth::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    bool changed = t_.changed.load(std::memory_order_relaxed);
    // runTail stands first so that it is called for each block, whatever the flag says. A pending
    // change keeps the block running in silence, which lets glides and mode fades go on.
    if (!runTail(flags, frames) && !changed)
        return;
    if (length_ <= 0 || !line_.data)
        return;
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);

    const int mode = t_.mode.load(std::memory_order_relaxed);
    if (changed) {
        // Cleared before the targets are read, so a setting that arrives later in the block raises
        // it again for the next one.
        t_.changed.store(false, std::memory_order_relaxed);
        // A new mode: the output fades out, the mode switches at the bottom of the fade
        // (its line and allpasses start afresh) and the output fades in again.
        if (modeFade_.atBottom()) {
            activeMode_ = mode;
            modeFade_.resume();
        } else if (mode != activeMode_) {
            modeFade_.start(kModeFadeSeconds, 0.0f, sampleRate);
        }
        // The |= form evaluates its right side every time, so each glide takes its target even
        // when an earlier one already moves; || would skip it.
        bool moving = modeFade_.running();
        for (int b = 0; b < 3; ++b)
            moving |= band_[b].begin(t_.band[b].load(std::memory_order_relaxed));
        moving |= comb_.begin(t_.comb.load(std::memory_order_relaxed));
        moving |= left_.begin(t_.left.load(std::memory_order_relaxed));
        moving |= right_.begin(t_.right.load(std::memory_order_relaxed));
        moving |= delay_.begin(t_.delay.load(std::memory_order_relaxed));
        if (activeMode_ == kPhase)
            for (int a = 0; a < 6; ++a)
                moving |= allpass_[a].begin(t_.allpass[a].load(std::memory_order_relaxed));
        if (moving)
            t_.changed.store(true, std::memory_order_relaxed);
    }
    const bool gliding = t_.changed.load(std::memory_order_relaxed);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* ring = line_.data;
    const int length = length_;
    for (std::int32_t n = 0; n < frames; ++n) {
        float fade = 1.0f;
        if (gliding) {
            for (int b = 0; b < 3; ++b)
                band_[b].advance();
            comb_.advance();
            left_.advance();
            right_.advance();
            for (int a = 0; a < 6; ++a)
                allpass_[a].advance();
            delay_.advance();
            fade = modeFade_.advance();
        }
        const float gainL = left_.current * fade;
        const float gainR = right_.current * fade;
        const float combGain = comb_.current;
        const float delayNow = delay_.current;
        const float L = inL[n];
        const float R = inR[n];
        float toLine = 0.0f;
        float outLeft = 0.0f;
        switch (activeMode_) {
        case kComb: {
            const float m = (L + R) * combGain;
            toLine = bandSum(m, lpA_, lpB_);
            outLeft = m; // finished below, once the delayed value is read
            break;
        }
        case kPhase: {
            const float x = 2.0f * L + 1e-8f;
            float* y = apY_[0];
            // Each stage computes coefficient * (last output - input) + last input. The last input
            // of stage two is the old output of stage one, still held in y[0], so the states may
            // be overwritten only after all three results exist.
            const float y1 = allpass_[0].current * (y[0] - x) + apX_[0];
            const float y2 = allpass_[1].current * (y[1] - y1) + y[0];
            const float y3 = allpass_[2].current * (y[2] - y2) + y[1];
            apX_[0] = x;
            y[0] = y1;
            y[1] = y2;
            y[2] = y3;
            // The left channel takes its gain here and the right one after the ring, so a trim or
            // fade reaches both at the same moment.
            outLeft = y3 * gainL;
            const float xr = 2.0f * R + 1e-8f;
            float* z = apY_[1];
            const float z1 = allpass_[3].current * (z[0] - xr) + apX_[1];
            const float z2 = allpass_[4].current * (z[1] - z1) + z[0];
            const float z3 = allpass_[5].current * (z[2] - z2) + z[1];
            apX_[1] = xr;
            z[0] = z1;
            z[1] = z2;
            z[2] = z3;
            toLine = z3;
            break;
        }
        default: {
            // With neutral bands s is L - R, so the ring gets 2R and the left output 2L before the
            // trim. At width 0, s vanishes and both become L + R.
            const float s = bandSum(L - R, lpA_, lpB_);
            toLine = (L + R) - s;
            outLeft = ((L + R) + s) * gainL;
            break;
        }
        }
        // The line: write, then read the delayed value (delay 0 reads what was written).
        ring[writeIndex_] = toLine;
        // Interpolation from the last slot reads ring[length], so slot 0 is mirrored there.
        if (writeIndex_ == 0)
            ring[length] = ring[0];
        const int whole = static_cast<int>(delayNow);
        const float fraction = delayNow - static_cast<float>(whole);
        // The write index runs downwards, which puts older samples at higher indices. With length
        // 480, index 478 and delay 5, slot 483 wraps to 3.
        int r = writeIndex_ + whole;
        if (r >= length)
            r -= length;
        const float delayed = ring[r] + (ring[r + 1] - ring[r]) * fraction;
        if (--writeIndex_ < 0)
            writeIndex_ = length - 1;

        if (activeMode_ == kComb) {
            const float m = outLeft;
            // The delayed mid is added on the left and subtracted on the right, so with equal side
            // gains below the level bound it cancels in the mono sum.
            const float s = (L - R) * combGain + delayed;
            outL[n] = boundLevel((m + s) * gainL, kLevelBoundHighKnee);
            outR[n] = boundLevel((m - s) * gainR, kLevelBoundHighKnee);
        } else {
            // Widths, bands and trim at their tops stack past +24 dBFS for full-scale
            // input: the shared level bound from +18 dBFS, which leaves every other level alone.
            outL[n] = boundLevel(outLeft, kLevelBoundHighKnee);
            outR[n] = boundLevel(delayed * gainR, kLevelBoundHighKnee);
        }
    }
    // Values the mode leaves unheard take their targets.
    if (activeMode_ != kComb)
        comb_.settle(t_.comb.load(std::memory_order_relaxed));
    if (activeMode_ == kPhase) {
        for (int b = 0; b < 3; ++b)
            band_[b].settle(t_.band[b].load(std::memory_order_relaxed));
    } else {
        for (int a = 0; a < 6; ++a)
            allpass_[a].settle(t_.allpass[a].load(std::memory_order_relaxed));
        // Cleared on each block rendered outside Phase, so the cascades start without old history
        // when that mode is entered.
        std::memset(apX_, 0, sizeof(apX_));
        std::memset(apY_, 0, sizeof(apY_));
    }
}

} // namespace N4
} // namespace Zel
