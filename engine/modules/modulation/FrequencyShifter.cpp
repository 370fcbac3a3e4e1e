/*
 * Shifts the spectrum by splitting each channel into two signals 90 degrees apart, multiplying
 * them by a sine and a cosine and adding the products so that one sideband cancels. The ring
 * modulator mode skips the split and multiplies the input by the cosine alone. Both channels share
 * one oscillator but keep their own network, feedback and DC state. setParameter() only stores the
 * mode, the phase step and smoothing targets; process() picks them up and takes a new mode over at
 * the bottom of a fade.
 */
#include "engine/modules/modulation/FrequencyShifter.h"

#include <cmath>

#include "engine/core/EffectGlide.h"
#include "engine/core/LevelBound.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// The position in this list is stored as the mode, so the order must match FrequencyShifter::Mode.
const zqParameterTypeString s_mode("Up|Down|Up & Down|Stereo");
const zqParameterTypeExp s_freq(nullptr, "Hz", 0.01f, 10000.0f);
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[FrequencyShifter::kParamCount] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Freq", 0, 0.25f, "Freq", &s_freq, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

const float kChainA[HilbertNetwork::kSections] = {0.06383595f, 0.42210123f, 0.73875016f,
                                                  0.89827627f, 0.96340972f, 0.98931813f};
const float kChainB[HilbertNetwork::kSections] = {0.22562177f, 0.60083312f, 0.83503032f,
                                                  0.93838328f, 0.97909510f, 0.99672395f};

constexpr float kDenormal = 1e-8f;
constexpr float kMaxCoefficient = 0.996f;
constexpr float kFeedbackScale = 0.95f;
constexpr float kRingFeedbackLoss = 0.7f;
constexpr float kLoopLowEdgeHz = 100.0f; // at 48 kHz
constexpr double kLoopTopEdge = 0.46;    // of the sample rate
constexpr float kGlideSeconds = 0.015f;  // Mix, Feedback and Freq
constexpr float kModeFadeSeconds = 0.05f; // each way

// One chain of six allpass sections (a + z^-2) / (1 + a z^-2); answers its output.
float runChain(float (*y)[2], const float* a, float u, float u2)
{
    // Each section computes a * (u - y two samples ago) + u two samples ago. y[k][1] must be read
    // before the shift: it is this section's old output and also the delayed input of the next
    // section.
    for (int k = 0; k < HilbertNetwork::kSections; ++k) {
        const float out = a[k] * (u - y[k][1]) + u2;
        u2 = y[k][1];
        y[k][1] = y[k][0];
        y[k][0] = out;
        u = out;
    }
    return u;
}

// sin(pi y / 2) for y in -1..1, within 1e-6.
inline float halfSine(float y)
{
    const float y2 = y * y;
    return y * (1.5707948f - y2 * (0.64592099f - y2 * (0.079487666f - y2 * 0.0043624761f)));
}

// Phase step per sample of a shift given as a fraction of the Nyquist frequency.
inline std::uint32_t incrementOf(float c)
{
    // A full cycle is 2^32, so the Nyquist frequency, half a cycle per sample, is 2^31. A c of 0.5
    // gives 2^30, a quarter cycle. c must stay below 1 to fit the signed conversion.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(c * 2147483648.0f));
}

inline float phaseToUnit(std::uint32_t phase)
{
    return static_cast<float>(static_cast<std::int32_t>(phase)) * (1.0f / 2147483648.0f);
}

} // namespace

void HilbertNetwork::init()
{
    x1 = x2 = 0.0f;
    for (int k = 0; k < kSections; ++k)
        ya[k][0] = ya[k][1] = yb[k][0] = yb[k][1] = 0.0f;
    r[0] = 1.0f;
    r[1] = -1.0f;
    r[2] = -1.0f;
    r[3] = 1.0f;
    outQ = outI = 0.0f;
    bias = -1e-10f;
}

void HilbertNetwork::step(float x, float& i, float& q)
{
    const float xr = (x + bias) * r[0];
    // Chain B is read one sample late, so its last output is saved before runChain() overwrites
    // it.
    const float previousB = yb[kSections - 1][0];
    const float a = runChain(ya, kChainA, xr, x2);
    runChain(yb, kChainB, xr, x2);
    outI = r[0] * a;
    outQ = r[3] * previousB;
    x2 = x1;
    x1 = xr;
    // r[0] runs through 1, 1, -1, -1 and r[3] holds the value r[0] takes next. The rotation and
    // the chain states belong together, which is why init() resets both.
    const float last = r[3];
    r[3] = r[2];
    r[2] = r[1];
    r[1] = r[0];
    r[0] = last;
    i = outI;
    q = outQ;
}

FrequencyShifter::FrequencyShifter(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    left_.init();
    right_.init();
    setParameterTable(s_params, kParamCount, kParamCount);
}

FrequencyShifter::~FrequencyShifter() = default;

zqDSP* FrequencyShifter::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new FrequencyShifter(parent, streamInfo);
}
const zqParameterInfo* FrequencyShifter::parameterTable() { return s_params; }

float FrequencyShifter::frequencyOf(float x) { return 0.01f * std::exp(13.81551f * x); }

bool FrequencyShifter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    left_.init();
    right_.init();
    phase_ = 0;
    increment_ = 0;
    sine_ = negCosine_ = 0.0f;
    // Sets the DC blocker's corner near 40 Hz (250 / 2 pi) at any sample rate.
    dcCoefficient_ = 250.0f / sampleRate;
    // The networks hold 90 degrees from 100 Hz at 48 kHz (their edge moves with the
    // rate) up to near Nyquist.
    loopHighL_.setFrequency(kLoopLowEdgeHz * sampleRate / 48000.0f, sampleRate);
    loopHighR_.k = loopHighL_.k;
    loopLowL_.setStopEdge(kLoopTopEdge);
    loopLowR_.setStopEdge(kLoopTopEdge);
    resetPaths();
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    feedback_.setTime(kGlideSeconds, sampleRate);
    mix_.setTime(kGlideSeconds, sampleRate);
    shift_.setTime(kGlideSeconds, sampleRate);
    feedback_.settle();
    mix_.settle();
    shift_.settle();
    // The networks have just been cleared, so the stored mode applies at once without a fade.
    appliedMode_ = mode_.load(std::memory_order_relaxed);
    modeFade_.finish();
    return true;
}

void FrequencyShifter::resetPaths()
{
    feedbackStateL_ = feedbackStateR_ = 0.0f;
    dcL_ = dcR_ = 0.0f;
    loopHighL_.clear();
    loopHighR_.clear();
    loopLowL_.reset();
    loopLowR_.reset();
}

void FrequencyShifter::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kMode:
        mode_.store(s_mode.toStep(v), std::memory_order_relaxed);
        break;
    case kFreq: {
        float c = 2.0f * frequencyOf(v) / sampleRate;
        // Shifts below about 0.048 Hz at 48 kHz count as none, and the oscillator stands still.
        if (c < 2e-6f)
            c = 0.0f;
        if (c > kMaxCoefficient)
            c = kMaxCoefficient;
        increment_.store(incrementOf(c), std::memory_order_relaxed);
        shift_.setTarget(c);
        break;
    }
    case kFeedback:
        feedback_.setTarget(kFeedbackScale * v);
        break;
    case kMix:
        mix_.setTarget(v);
        break;
    default:
        break;
    }
}

void FrequencyShifter::advanceOscillator()
{
    // A new shift glides (the oscillator sweeps to it); at rest it is the exact step.
    phase_ += shift_.moving ? incrementOf(shift_.advance()) : increment_.load(std::memory_order_relaxed);
    // With the phase as y in -1..1, halfSine() gives sin(pi y / 2), and 2c^2 - 1 turns that into
    // -cos(pi y). The same step a quarter cycle later gives sin(pi y). Squaring removes the sign
    // change of halfSine() where the phase wraps.
    const float c = halfSine(phaseToUnit(phase_));
    negCosine_ = 2.0f * c * c - 1.0f;
    const float s = halfSine(phaseToUnit(phase_ + 0x40000000u));
    sine_ = 2.0f * s * s - 1.0f;
}

void FrequencyShifter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset)
{
    if (!beginStereoBlock(true, inputs, outputs, offset, frames))
        return;
    const int mode = mode_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        // Nothing is audible here, so glides and a pending mode change are completed at once and
        // the next sound starts with the current settings.
        mix_.settle();
        feedback_.settle();
        shift_.settle();
        appliedMode_ = mode;
        modeFade_.finish();
        return;
    }
    // A new mode fades the wet signal out, resets the networks at the bottom of the fade
    // and fades the new mode in.
    if (modeFade_.atBottom()) {
        // The mode was read at the start of this block, so after several changes during one fade
        // the latest one wins.
        appliedMode_ = mode;
        left_.init();
        right_.init();
        resetPaths();
        modeFade_.resume();
    } else if (appliedMode_ != mode) {
        modeFade_.start(kModeFadeSeconds, 0.0f, sampleRate);
    }
    mix_.beginBlock();
    feedback_.beginBlock();
    shift_.beginBlock();
    left_.flipBias();
    right_.flipBias();

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    if (appliedMode_ == kUpDown) {
        for (std::int32_t n = 0; n < frames; ++n) {
            const float fb = feedback_.advance();
            // The mode fade scales the wet share only, so at its bottom the dry input is still
            // heard.
            const float wet = mix_.advance() * modeFade_.advance();
            const float loss = 1.0f - kRingFeedbackLoss * fb;
            const float xl = inL[n] + kDenormal;
            const float xr = inR[n] + kDenormal;
            advanceOscillator();
            // A product with a cosine halves each sideband, so the input is doubled to bring both
            // to full level. The feedback takes the signal before loss is applied; loss lowers
            // only the output, to 0.335 of its level at the top feedback of 0.95.
            const float al = (2.0f * xl + fb * feedbackStateL_) * negCosine_ - dcL_;
            dcL_ += dcCoefficient_ * al;
            feedbackStateL_ = al;
            const float ar = (2.0f * xr + fb * feedbackStateR_) * negCosine_ - dcR_;
            dcR_ += dcCoefficient_ * ar;
            feedbackStateR_ = ar;
            outL[n] = boundLevel(xl + (al * loss - xl) * wet, kLevelBoundHighKnee);
            outR[n] = boundLevel(xr + (ar * loss - xr) * wet, kLevelBoundHighKnee);
        }
        float i = 0.0f, q = 0.0f;
        left_.step(0.0f, i, q);
        right_.step(0.0f, i, q);
    } else {
        // The sign of the sine product picks the sideband that survives: +1 shifts up and -1 down.
        // Stereo falls through to -1 on the left and +1 on the right.
        const float sl = appliedMode_ == kUp ? 1.0f : -1.0f;
        const float sr = appliedMode_ == kDown ? -1.0f : 1.0f;
        for (std::int32_t n = 0; n < frames; ++n) {
            const float fb = feedback_.advance();
            const float wet = mix_.advance() * modeFade_.advance();
            const float xl = inL[n] + kDenormal;
            const float xr = inR[n] + kDenormal;
            float il, ql, ir, qr;
            left_.step(xl + fb * feedbackStateL_, il, ql);
            right_.step(xr + fb * feedbackStateR_, ir, qr);
            advanceOscillator();
            // Each product holds both sidebands; in the sum one pair adds and the other cancels.
            // Subtracting dcL_, which slowly follows the result, keeps a constant offset out of
            // the output and the loop.
            const float yl = sl * sine_ * il + negCosine_ * ql - dcL_;
            dcL_ += dcCoefficient_ * yl;
            // The two filters sit in the feedback path only; the wet output uses yl as it is.
            feedbackStateL_ = loopLowL_.process(loopHighL_.highpass(yl));
            const float yr = sr * sine_ * ir + negCosine_ * qr - dcR_;
            dcR_ += dcCoefficient_ * yr;
            feedbackStateR_ = loopLowR_.process(loopHighR_.highpass(yr));
            // Feedback near its top rings the loop up: the level bound holds the output.
            outL[n] = boundLevel(xl + (yl - xl) * wet, kLevelBoundHighKnee);
            outR[n] = boundLevel(xr + (yr - xr) * wet, kLevelBoundHighKnee);
        }
    }
}

} // namespace N4
} // namespace Zel
