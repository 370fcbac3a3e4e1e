/*
 * A stereo four-stage ladder filter run twice per input sample, with resonance through a soft
 * clipper and a half-band stage back to the normal rate. Every control period, about 0.5 ms,
 * process combines the smoothed cutoff, an envelope of the input and an LFO into a new
 * coefficient, and moves to it in a straight line. Mode changes crossfade between neighbouring
 * ladder taps. setParameter only sets targets; prepare maps them all, then makes the running
 * values start there. During silence the LFO phase keeps moving.
 */
#include "engine/modules/dynamics/VintageFilter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/SoundingScan.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_mode("LP24|LP18|LP12|BP|HP");
const zqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeFloat s_fat("%.0f", "%", 0.0f, 200.0f);
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeExp s_time(nullptr, "s", 0.01f, 10.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypedB s_output("%+.1f", "dB", -100.0f, 0.0f);

const zqParameterInfo s_params[VintageFilter::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 2, nullptr},
    {1, "Cutoff", 0, 0.5f, "Cutoff", &s_cutoff, nullptr, 0, nullptr},
    {2, "Resonance", 0, 0.5f, "Resonance", &s_percent, nullptr, 0, nullptr},
    {3, "Fat", 0, 0.5f, "Fat", &s_fat, nullptr, 0, nullptr},
    {4, "EnvDepth", 0, 0.5f, "Env Depth", &s_biPercent, nullptr, 0, nullptr},
    {5, "Attack", 0, 0.1f, "Attack", &s_time, nullptr, 0, nullptr},
    {6, "Release", 0, 0.25f, "Release", &s_time, nullptr, 0, nullptr},
    {7, "LfoDepth", 0, 0.0f, "LFO Depth", &s_percent, nullptr, 0, nullptr},
    {8, "LfoRate", 0, 0.5f, "LFO Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {9, "LfoSync", 0, 0.0f, "LFO Sync", &s_onOff, nullptr, 0, nullptr},
    {10, "Output", 0, 1.0f, "Output", &s_output, nullptr, 0, nullptr},
};

constexpr float kCutoffLimit = 0.4535f;
constexpr float kHalfBandA = 0.155f;
constexpr float kHalfBandB = 0.6092f;

// The logarithm of a cutoff coefficient (never of 0).
float cutoffLog(float c)
{
    return std::log(std::max(c, 1e-9f));
}

// Samples per control step, rounded and at least 1: 48000 gives 24, 44100 gives 22.
int controlPeriodOf(float rate)
{
    return std::max(1, static_cast<int>(0.0005f * rate + 0.5f));
}

float timeCoefficient(float x)
{
    return 1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * x));
}

} // namespace

VintageFilter::VintageFilter(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    // Each instance owns a copy, because getParameterInfo rewrites the type of the rate row to
    // suit the sync setting.
    std::copy(std::begin(s_params), std::end(s_params), table_);
    period_ = controlPeriodOf(sampleRate);
    inversePeriod_ = 1.0f / static_cast<float>(period_);
    setParameterTable(table_, kParamCount, kParamCount);
}

VintageFilter::~VintageFilter() = default;

zqDSP* VintageFilter::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new VintageFilter(parent, streamInfo);
}

// w is 2z up to |z| = 0.25 and then stays at 0.5, where the cubic's slope 1 - 4w² is 0, so the
// curve flattens smoothly at 1/3. For z = 0.1, w is 0.2 and the result 0.189.
float VintageFilter::softClip(float z)
{
    const float w = std::fabs(z + 0.25f) - std::fabs(z - 0.25f);
    return w - (4.0f / 3.0f) * w * w * w;
}

bool VintageFilter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (Channel& c : ch_) {
        c = Channel();
        c.branchA.a = kHalfBandA;
        c.branchB.a = kHalfBandB;
    }
    inputTracker_ = 0.0f;
    // Makes the first sample run a control step, so the cutoff is computed before it is used.
    counter_ = 1;
    lfoPhase_ = 0.0f;
    // The envelope's floor: ln 0.0001 is -9.21, which the + 9.21 in process cancels, so a quiet
    // input leaves the cutoff alone.
    envelope_ = 0.0001f;
    energy_ = 0.0001f;
    period_ = controlPeriodOf(sampleRate);
    inversePeriod_ = 1.0f / static_cast<float>(period_);
    offsetCoeff_ = 150.0f * inverseSampleRate;
    inputTrackerCoeff_ = 3000.0f * inverseSampleRate;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // From here on the running values take over the targets mapped by the loop above.
    currentMode_ = targetMode_;
    cutoffSmoothed_ = cutoffTarget_;
    cutoffLeadLog_ = cutoffLog_ = cutoffLog(cutoffTarget_);
    outCurrent_ = outTarget_;
    for (SmoothGlide* g : {&fatGlide_, &resonanceGlide_})
        g->setTime(SmoothGlide::kSeconds, sampleRate);
    // The depths scale the envelope's logarithm and the LFO's wave, so that the cutoff
    // moves exponentially with them and covers most of its way in the first part of a
    // large move: they glide four times slower than a gain.
    for (SmoothGlide* g : {&envDepthGlide_, &lfoDepthGlide_})
        g->setTime(4.0f * SmoothGlide::kSeconds, sampleRate);
    lfoDepthGlide_.settle(lfoDepth_);
    fatGlide_.settle(fat_);
    resonanceGlide_.settle(resonance_);
    envDepthGlide_.settle(envDepth_);
    morph_ = 0.0f;
    g_ = 0.45f;
    gIncrement_ = 0.0f;
    return true;
}

void VintageFilter::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kMode: targetMode_ = s_mode.toStep(x); break;
    case kCutoff: {
        // Frequency to ladder coefficient: 1000 Hz at 48 kHz gives b = 0.01818 and a target of
        // 0.01832. The square term matters only towards high cutoffs.
        const float b = s_cutoff.toPlain(x) * 0.87271f * inverseSampleRate;
        cutoffTarget_ = b + 0.426f * b * b;
        break;
    }
    case kResonance: resonance_ = 0.9f * x + 0.05f; break;
    // Cubic, so 0.5 gives 1 and full gives 8.
    case kFat: fat_ = 8.0f * x * x * x; break;
    // A square that keeps its sign: 0.75 gives 0.5, 0.25 gives -0.5 and the middle exactly 0.
    case kEnvDepth: envDepth_ = 8.0f * (x - 0.5f) * std::fabs(x - 0.5f); break;
    case kAttack: attack_ = timeCoefficient(x); break;
    case kRelease: release_ = timeCoefficient(x); break;
    // The LFO wave peaks at 0.25, so full depth reaches 16 * 0.25 = 4 in the exponent, a cutoff
    // factor of about 55 either way.
    case kLfoDepth: lfoDepth_ = 16.0f * x * x; break;
    case kLfoRate: applyRate(); break;
    case kLfoSync:
        sync_ = zqParameterType::isOn(x);
        // The increment depends on sync_, so the rate is applied again once the flag is set.
        setParameter(kLfoRate, values[kLfoRate]);
        break;
    case kOutput: outTarget_ = x * x; break;
    default: break;
    }
}

// The phase runs from -1 to 1, so one cycle is 2 units, hence the factors of 2. At 1 Hz and 48 kHz
// the increment is 24 * 2 / 48000 = 0.001 per control step, or 2000 steps a cycle.
void VintageFilter::applyRate()
{
    const float x = values[kLfoRate];
    syncRate_ = static_cast<float>(2.0 * syncCyclesPerBeat(x));
    float perSample;
    if (sync_) {
        // Without stream information a synced LFO gets an increment of 0 and stands still.
        const double beatsPerSample = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
        perSample = static_cast<float>(beatsPerSample * syncRate_);
    } else {
        perSample = 2.0f * kLfoRate001To10Hz.toPlain(x) * inverseSampleRate;
    }
    lfoIncrement_ = static_cast<float>(period_) * perSample;
}

void VintageFilter::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    // applyRate keeps the beats per sample it read, so a synced increment has to be computed
    // afresh here.
    if (flags & 0x20)
        applyRate();
}

const zqParameterInfo* VintageFilter::getParameterInfo(std::int32_t index)
{
    if (index == kLfoRate)
        table_[kLfoRate].type = lfoRateDisplayType(sync_);
    return N4Effect::getParameterInfo(index);
}

// The phase the host's bar position asks for, -1..1.
float VintageFilter::syncTarget() const
{
    if (!streamInfo)
        return lfoPhase_;
    // The absolute value keeps fmod's argument positive, so the result stays within the phase
    // range. With syncRate_ 2, 0.25 beats give 0.5, and 0.75 beats give fmod(2.5, 2) - 1 = -0.5.
    const double beats = std::fabs(streamInfo->getPosition() - streamInfo->getBarOffset());
    return static_cast<float>(std::fmod(beats * syncRate_ + 1.0, 2.0) - 1.0);
}

// Advances the four one-pole stages by one half-sample. Each stage averages its input's new and
// previous value, so the old s1 to s3 are saved before they are overwritten. At a steady input all
// stages equal v, which makes bp and hp 0.
void VintageFilter::ladderStep(Channel& c, float v, float u)
{
    const float s1 = c.s1, s2 = c.s2, s3 = c.s3;
    c.s1 += u * (v + c.vPrev - 2.0f * c.s1);
    c.s2 += u * (c.s1 + s1 - 2.0f * c.s2);
    c.s3 += u * (c.s2 + s2 - 2.0f * c.s3);
    c.s4 += u * (c.s3 + s3 - 2.0f * c.s4);
    c.vPrev = v;
    c.bp = c.s3 - c.s1;
    c.hp = v - 2.0f * c.s1 + c.s2;
}

// Blends the tap of the current mode with that of the next. The high-pass tap is listed twice so
// that the last mode also has a neighbour to read.
float VintageFilter::tapMix(const Channel& c, float position) const
{
    const float taps[kModeCount + 1] = {c.s4, c.s3, c.s2, c.bp, c.hp, c.hp};
    const int m = std::min(std::max(currentMode_, 0), kModeCount - 1);
    return taps[m] + (taps[m + 1] - taps[m]) * position;
}

void VintageFilter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        // Nothing is sounding, so pending mode, cutoff and level changes are completed at once.
        currentMode_ = targetMode_;
        cutoffSmoothed_ = cutoffTarget_;
        cutoffLeadLog_ = cutoffLog_ = cutoffLog(cutoffTarget_);
        outCurrent_ = outTarget_;
        morph_ = 0.0f;
        if (sync_) {
            lfoPhase_ = syncTarget();
        } else {
            // frames * inversePeriod_ is the number of control steps skipped. The wrap takes 0.9 +
            // 0.3 = 1.2 to fmod(2.2, 2) - 1 = -0.8.
            lfoPhase_ += static_cast<float>(frames) * inversePeriod_ * lfoIncrement_;
            lfoPhase_ = std::fmod(lfoPhase_ + 1.0f, 2.0f);
            if (lfoPhase_ < 0.0f)
                lfoPhase_ += 2.0f;
            lfoPhase_ -= 1.0f;
        }
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    float increment = lfoIncrement_;
    if (sync_) {
        float t = syncTarget();
        const float p = lfoPhase_;
        // Chooses the short way round the cycle: with p = 0.9 and t = -0.9, t becomes 1.1, a step
        // of 0.2 forward in place of 1.8 back.
        if (p >= 0.0f && t < p - 1.0f)
            t += 2.0f;
        if (p < 0.0f && t > p + 1.0f)
            t -= 2.0f;
        // Spreads the correction over time, closing the gap at a rate of 4 per second, or 0.2% per
        // control step at 48 kHz, so the LFO does not jump to the host.
        increment += (t - p) * 4.0f * static_cast<float>(period_) * inverseSampleRate;
    }

    const float outStep = fineGlideStep(outCurrent_, outTarget_, rampStep, frames);

    float morphStep = 0.0f;
    // currentMode_ plus morph_ is a position along the row of taps. Going from mode 0 to 2, morph_
    // climbs, passes 0.97, becomes 0 in mode 1, climbs again and ends as 0 in mode 2.
    if (targetMode_ != currentMode_ || morph_ > 0.0f) {
        float direction;
        if (targetMode_ > currentMode_) {
            if (morph_ > 0.97f) {
                morph_ = 0.0f;
                ++currentMode_;
            }
            direction = currentMode_ == targetMode_ ? 0.0f : 1.0f;
        } else {
            // Downwards the order is reversed: mode m at 0 equals mode m - 1 at 1, so the switch
            // itself is inaudible and morph_ then falls to 0.
            if (morph_ < 0.03f) {
                if (targetMode_ < currentMode_) {
                    morph_ = 1.0f;
                    --currentMode_;
                } else {
                    morph_ = 0.0f;
                }
            }
            direction = 0.0f;
        }
        const float n = static_cast<float>(frames);
        // Dividing the remaining way by the frame count keeps morph_ from overshooting 0 or 1
        // within the block.
        morphStep = morph_ < direction ? std::min(rampStep, (1.0f - morph_) / n) : -std::min(rampStep, morph_ / n);
    }

    const bool fatMoves = fatGlide_.begin(fat_);
    const bool resonanceMoves = resonanceGlide_.begin(resonance_);
    // The envelope's and the LFO's depths move the cutoff: they glide sample by sample
    // and the control steps take them up where they fall.
    const bool envDepthMoves = envDepthGlide_.begin(envDepth_);
    const bool lfoDepthMoves = lfoDepthGlide_.begin(lfoDepth_);
    const float cutoffAim = cutoffLog(cutoffTarget_);
    // A constant, not random: it gives the ladder something to start from when high resonance
    // meets pure silence. The offset tracker removes its steady part from the output.
    const float noise = (resonance_ > 0.9f ? resonance_ * 0.0001f : 0.0f) + 1e-8f;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    Channel& L = ch_[0];
    Channel& R = ch_[1];
    float resonance = resonanceGlide_.current;
    float fat = fatGlide_.current;
    float envDepth = envDepthGlide_.current;
    float lfoDepth = lfoDepthGlide_.current;

    for (std::int32_t i = 0; i < frames; ++i) {
        if (envDepthMoves)
            envDepth = envDepthGlide_.advance();
        if (lfoDepthMoves)
            lfoDepth = lfoDepthGlide_.advance();
        if (--counter_ <= 0) {
            counter_ = period_;
            // energy_ sums a period's squared samples, so this is their mean. Attack applies while
            // it exceeds the envelope, release otherwise.
            const float mean = energy_ * inversePeriod_;
            envelope_ += (mean - envelope_) * (mean > envelope_ ? attack_ : release_);
            lfoPhase_ += increment;
            if (lfoPhase_ > 1.0f)
                lfoPhase_ -= 2.0f;
            // Refilling with the floor keeps the next mean at 0.0001 or above, so the logarithm
            // below stays finite.
            energy_ = static_cast<float>(period_) * 0.0001f;
            if (cutoffLog_ != cutoffAim || cutoffLeadLog_ != cutoffAim) {
                // Two smoothers in a row on the logarithm: the cutoff sets off gently and moves by
                // even ratios, not even Hz.
                cutoffLeadLog_ += (cutoffAim - cutoffLeadLog_) * 0.06f;
                cutoffLog_ += (cutoffLeadLog_ - cutoffLog_) * 0.06f;
                // Landing exactly on the aim ends the smoothing, and later control steps skip this
                // block.
                if (std::fabs(cutoffLog_ - cutoffAim) < 1e-6f && std::fabs(cutoffLeadLog_ - cutoffAim) < 1e-6f)
                    cutoffLeadLog_ = cutoffLog_ = cutoffAim;
                cutoffSmoothed_ = cutoffLog_ == cutoffAim ? cutoffTarget_ : std::exp(cutoffLog_);
            }
            // LFO and envelope add in the exponent and so multiply the cutoff. An envelope of 0.01
            // at depth 0.5 gives exp(4.605 * 0.5), a factor of 10.
            const float u = std::exp((1.0f - std::fabs(lfoPhase_)) * lfoPhase_ * lfoDepth +
                                     (std::log(envelope_) + 9.21f) * envDepth);
            // Limits the goal, then spreads the change evenly over the coming period to avoid
            // steps in the coefficient.
            gIncrement_ = (std::min(u * cutoffSmoothed_, kCutoffLimit) - g_) * inversePeriod_;
        }
        g_ += gIncrement_;
        const float g = g_;
        const float xL = inL[i] + noise;
        const float xR = inR[i] + noise;
        // Subtracting the slow tracker takes the lows out of the summed input, so the envelope
        // reacts less to bass.
        const float a = xL + xR - inputTracker_;
        energy_ += a * a;
        inputTracker_ += a * inputTrackerCoeff_;

        if (fatMoves)
            fat = fatGlide_.advance();
        if (resonanceMoves)
            resonance = resonanceGlide_.advance();
        // Feedback shrinks as the cutoff rises: the factor is 2.22 at g = 0 and 0.75 at the limit.
        // As softClip doubles small signals, resonance 0.9 gives a loop gain near 4 at low
        // cutoffs, the classic point where a four-pole ladder starts to oscillate.
        const float q = (0.6f - g) * (0.6f - g);
        const float k = ((3.5f * q + 3.02f) * q + 0.68f) * resonance;

        // First pass: the input sample.
        const float tL = softClip(L.s4 - fat * xL);
        const float tR = softClip(R.s4 - fat * xR);
        // At low cutoffs the feedback bends the coefficient, alike for both channels: g = 0.1 with
        // a clip sum of 0.4 gives 0.096. Both clips must therefore be known before either ladder
        // steps.
        const float gp = g >= 0.2f ? g : g * (1.0f - (tL + tR) * (0.2f - g));
        const float u = gp * (1.0f + 0.8f * (1.0f - gp));
        ladderStep(L, xL - tL * k, u);
        ladderStep(R, xR - tR * k, u);
        const float y1L = tapMix(L, morph_);
        const float y1R = tapMix(R, morph_);
        // Second pass: the zero sample between inputs.
        const float t2L = softClip(L.s4);
        const float t2R = softClip(R.s4);
        ladderStep(L, -t2L * k, u);
        ladderStep(R, -t2R * k, u);
        morph_ += morphStep;
        const float y2L = tapMix(L, morph_);
        const float y2R = tapMix(R, morph_);

        float o[2];
        Channel* chans[2] = {&L, &R};
        const float y1[2] = {y1L, y1R};
        const float y2[2] = {y2L, y2R};
        for (int c = 0; c < 2; ++c) {
            Channel& s = *chans[c];
            // Each branch must run twice per input sample to keep its state, although the first
            // results are dropped. Branch B gets the stream one half-sample late, which is why y2
            // is held over to the next round.
            s.branchA.run(y1[c]);
            s.branchB.run(s.heldY2);
            const float a2 = s.branchA.run(y2[c]);
            const float b2 = s.branchB.run(y1[c]);
            s.heldY2 = y2[c];
            o[c] = a2 + b2;
            s.offsetTracker += (o[c] - s.offsetTracker) * offsetCoeff_;
        }
        outCurrent_ += outStep;
        outL[i] = (o[0] - L.offsetTracker) * outCurrent_;
        outR[i] = (o[1] - R.offsetTracker) * outCurrent_;
    }
    // Removes the rounding error of the summed steps, so the end tests of the next block start
    // from a valid position.
    morph_ = std::min(std::max(morph_, 0.0f), 1.0f);

    // A resonating filter can sound on with no input; restarting the tail keeps it running until
    // its output has died away.
    if (flags && (*flags & zelPlugin::kProcessInputSilent) && stillSounding(outL, outR, frames))
        tailRemaining = tailLength;
}

} // namespace N4
} // namespace Zel
