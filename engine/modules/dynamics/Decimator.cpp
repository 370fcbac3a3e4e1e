/*
 * Holds and quantises stereo input at a moving rate, removes DC and blends the result with the dry
 * signal. setParameter turns stored rows into targets and coefficients, and process glides the
 * gain, depth, noise, rectify and mix settings toward them sample by sample. Every controlPeriod_
 * samples controlTick moves the envelope and LFO and sets period_, the time that holdPhase_ counts
 * down to the next hold. process takes a plain or a band-limited path over the same Channel state.
 * prepare must run first, because it sets the rate-dependent values. antiAliasDepthLoss simulates
 * the band-limited path's output stage to correct Bit Depth's text.
 */
#include "engine/modules/dynamics/Decimator.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/N4ParameterTypes.h"
#include "framework/NumberText.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// The quantiser has 2 * exp(15.942 x^2) = 2^(1 + 23 x^2) levels over +-1.
const zqParameterTypeSquared s_bitDepth("%.1f", "bit", 1.0f, 24.0f);
const zqParameterTypeFloat s_clip("%.1f", "dB", 0.0f, 40.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_sampleRate(nullptr, "Hz", 500.0f, 50000.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeExp s_filter("%.2f", "Fs", 0.125f, 2.0f);
const zqParameterTypeString s_wave("Sine|Tri|Saw|Square|Morse|S&H|Random");
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeExp s_envTime("%.1f", "s", 0.1f, 10.0f);
const zqParameterTypeSquared s_dcBias("%.2f", "lsb", 0.001f, 0.5f);

// Rows stand in the order of Decimator::Param, because values and table_ are indexed by that enum.
// DcBias comes last so that kPublishedCount can cut it off the published rows.
const zqParameterInfo s_params[Decimator::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "BitDepth", 0, 1.0f, "Bit Depth", &s_bitDepth, nullptr, 0, nullptr},
    {1, "Clip", 0, 0.0f, "Clip", &s_clip, nullptr, 0, nullptr},
    {2, "Rectify", 0, 0.0f, "Rectify", &s_percent, nullptr, 0, nullptr},
    {3, "Noise", 0, 0.0f, "Noise Mod", &s_percent, nullptr, 0, nullptr},
    {4, "SampleRate", 0, 1.0f, "Sample Rate", &s_sampleRate, nullptr, 0, nullptr},
    {5, "AntiAlias", 0, 0.0f, "Anti-Alias", &s_onOff, nullptr, 0, nullptr},
    {6, "PreFilter", 0, 0.5f, "Pre", &s_filter, nullptr, 0, nullptr},
    {7, "PostFilter", 0, 0.75f, "Post", &s_filter, nullptr, 0, nullptr},
    {8, "LfoSync", 0, 0.0f, "LFO Sync", &s_onOff, nullptr, 0, nullptr},
    {9, "LfoRate", 0, 0.5f, "LFO Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {10, "LfoWave", 0, 0.0f, "LFO Wave", &s_wave, nullptr, 2, nullptr},
    {11, "LfoDepth", 0, 0.5f, "LFO Depth", &s_biPercent, nullptr, 0, nullptr},
    {12, "EnvAttack", 0, 0.33f, "Env Attack", &s_envTime, nullptr, 0, nullptr},
    {13, "EnvRelease", 0, 0.33f, "Env Release", &s_envTime, nullptr, 0, nullptr},
    {14, "EnvDepth", 0, 0.5f, "Env Depth", &s_biPercent, nullptr, 0, nullptr},
    {15, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {16, "DcBias", 0, 0.5f, "DC Bias", &s_dcBias, nullptr, 0, nullptr},
};

// This is 1/32767, which maps a 15-bit random number to 0 to 1.
constexpr float kRandScale = 3.05185094e-05f;
// The quantiser's sums are limited to this before they become ints.
constexpr float kIntLimit = 2147483520.0f;

// shapePair's clipper doubles what it passes, so 0.5 / gain keeps quiet sounds at unity up to a
// gain of 4. Above that the scale stays at 0.125: the clip ceiling rests at 0.25 and quiet sounds
// grow, by 2.5 at a gain of 10.
float clipScaleOf(float gain)
{
    return gain > 4.0f ? 0.125f : 0.5f / gain;
}

float clipGainOf(float x)
{
    return std::exp(4.605f * x);
}

// The quantiser's levels and step at a Bit Depth row value.
void quantiserOf(float x, float& levels, float& step)
{
    levels = std::exp(15.942f * x * x);
    // The step is capped at 0.25, so below 4 levels the output gets quieter. A row value of 0.5
    // gives about 54 levels and a step of 1/54; 0 gives one level and 0.25.
    step = levels >= 4.0f ? 1.0f / levels : 0.25f;
}

// The rate runs from exp(10) per second at x = 0 down to exp(1) at x = 1. The coefficient is
// worked out per sample but applied once per control tick, so the envelope moves slower by a
// factor of controlPeriod_.
float envelopeCoefficient(float x, float inverseRate)
{
    return 1.0f - std::exp(-std::exp(10.0f - 9.0f * x) * inverseRate);
}

} // namespace

// Only the reference to owner is stored here, since this type is a member of the Decimator still
// being constructed.
zqParameterTypeBitDepth::zqParameterTypeBitDepth(const Decimator& owner)
    : zqParameterTypeSquared(s_bitDepth.getFormat(), s_bitDepth.getUnit(), s_bitDepth.getMin(), s_bitDepth.getMax()),
      owner_(owner)
{
}

float zqParameterTypeBitDepth::toPlain(float x) const
{
    return zqParameterTypeSquared::toPlain(x) - owner_.antiAliasDepthLoss();
}

float zqParameterTypeBitDepth::fromString(const char* text, float current) const
{
    // Typed bits are the depth that acts: the grid lies by the path's loss finer.
    float p = 0.0f;
    if (!parseNumberText(text, p))
        return sanitize(current);
    // Adding the loss undoes toPlain's subtraction, and the square root then inverts the squared
    // range. With no loss, 12 bits give sqrt(11 / 23), about 0.69.
    p = std::min(std::max(p + owner_.antiAliasDepthLoss(), min), max);
    return sanitize(std::sqrt(std::max((p - min) / (max - min), 0.0f)));
}

float Decimator::antiAliasDepthLoss() const
{
    if (!values || !(zqParameterType::isOn(values[kAntiAlias])))
        return 0.0f;
    // The period and post filter base at the stored settings (no LFO or envelope).
    const double sr = static_cast<double>(sampleRate);
    // The limits repeat those of prepare and controlTick: a period of 1 sample up to 1/440 s,
    // about 109 samples at 48 kHz. Both places must change together.
    const double limit = 0.0022727272 * sr;
    const double lnP = -std::log(500.0 / sr) - 4.60517 * zqParameterType::sanitize(values[kSampleRate]);
    const double period = std::min(std::max(std::exp(lnP), 1.0), std::max(limit, 1.0));
    const double post = 3.2 * std::exp(2.7726 * (zqParameterType::sanitize(values[kPostFilter]) - 0.5));
    const float a = static_cast<float>(std::min(post / period, 1.0));
    const float f = 1.7f * a;
    const float leak = static_cast<float>(100.0 / sr);
    // One held pulse of height 1: a band-limited step up half a sample into the first
    // sample and one down a period later, through the integrator and the post filter,
    // until the filter has rung out.
    BlepBuffer ring{};
    float held = 0.0f, t1 = 0.0f, t2 = 0.0f, t3 = 0.0f, t4 = 0.0f, previousT2 = 0.0f;
    double holdPhase = 0.5, energy = 0.0;
    int edges = 0;
    // A smaller filter coefficient rings longer, so the run covers the pulse, the step's taps and
    // 60 / a further samples.
    const int length = static_cast<int>(period) + BlepBuffer::kTaps + static_cast<int>(60.0 / a);
    // The body mirrors the output half of process's anti-alias loop, so a change to that
    // integrator or filter belongs here too.
    for (int i = 0; i < length; ++i) {
        holdPhase -= 1.0;
        if (holdPhase < 0.0 && edges < 2) {
            ring.addStep(static_cast<float>(-holdPhase), edges == 0 ? 1.0f : -1.0f);
            holdPhase += period;
            ++edges;
        }
        held += ring.next() - leak * held;
        t1 += a * (0.5f * held - t2 - t1);
        t2 += a * t1;
        t3 += f * (t2 - 0.32f * t3 - t4 + previousT2);
        t4 += f * t3;
        previousT2 = t2;
        energy += static_cast<double>(t4) * t4;
    }
    // The plain path's pulse of height 1 has an energy of period, so the ratio is the noise power
    // gain. A ratio of 0.25 gives -1, and the text then shows one bit more.
    return static_cast<float>(0.5 * std::log2(energy / period));
}

Decimator::Decimator(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    // Each instance needs its own copy of the table, because its Bit Depth type refers to this
    // object and getParameterInfo swaps the LFO Rate type.
    std::copy(std::begin(s_params), std::end(s_params), table_);
    table_[kBitDepth].type = &bitDepthType_;
    setParameterTable(table_, kPublishedCount, kParamCount);
}

Decimator::~Decimator() = default;

zqDSP* Decimator::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Decimator(parent, streamInfo);
}

bool Decimator::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // A count of 1 makes the first processed sample run controlTick, so period_ is computed from
    // the settings before the first hold adds it.
    counter_ = 1;
    holdPhase_ = 0.5f;
    peak_ = envelope_ = 0.0f;
    periodLimit_ = 0.0022727272f * sampleRate;
    controlPeriod_ = std::max(1, static_cast<int>(0.00073f * sampleRate));
    leak_ = 100.0f * inverseSampleRate;
    for (Channel& c : ch_)
        c = Channel();
    // Replaying the stored rows recomputes what depends on the sample rate. It must follow
    // controlPeriod_, which applyRate uses, and precede the lines below, which jump the current
    // values to the new targets so that playback starts without a glide.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    mix_.current = mix_.target;
    clipGain_.current = clipGain_.target;
    clipScale_.current = clipScaleOf(clipGain_.target);
    rectify_.current = rectify_.target;
    noise_.current = noise_.target;
    clipRow_.current = clipRow_.target;
    bitDepthRow_.current = bitDepthRow_.target;
    levels_ = levelsTarget_;
    step_ = stepTarget_;
    // These glides advance once per control tick, so they get the tick rate, about 1371 Hz at 48
    // kHz, instead of the sample rate.
    for (SmoothGlide* g : {&envDepthGlide_, &lfoDepthGlide_})
        g->setTime(SmoothGlide::kSeconds, sampleRate / static_cast<float>(controlPeriod_));
    envDepthGlide_.settle(envDepth_);
    lfoDepthGlide_.settle(lfoDepth_);
    period_ = std::max(logPeriod_, 1.0f);
    return true;
}

void Decimator::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    if (index < kPublishedCount)
        zqDSP::setParameter(index, value);
    else
        values[index] = value; // the unpublished row is stored without a notice
    const float x = values[index];
    switch (index) {
    case kBitDepth:
        bitDepthRow_.target = x;
        quantiserOf(x, levelsTarget_, stepTarget_);
        break;
    case kClip:
        clipRow_.target = x;
        clipGain_.target = clipGainOf(x);
        break;
    case kRectify: rectify_.target = (x * x - x) * 0.66667f + x; break;
    case kNoise: noise_.target = x * x; break;
    // This is the log of the hold period in samples, so modulation can be added to it. At 48 kHz,
    // x = 0.5 gives 2.26, or 9.6 samples, which is 5 kHz.
    case kSampleRate: logPeriod_ = -std::log(500.0f * inverseSampleRate) - 4.60517f * x; break;
    case kAntiAlias: antiAlias_ = zqParameterType::isOn(x); break;
    case kPreFilter: preBase_ = 3.2f * std::exp(2.7726f * (x - 0.5f)); break;
    case kPostFilter: postBase_ = 3.2f * std::exp(2.7726f * (x - 0.5f)); break;
    case kLfoSync:
        sync_ = s_onOff.toStep(x) != 0;
        // Setting the rate row again recomputes the increment for the new sync state through
        // applyRate.
        setParameter(kLfoRate, values[kLfoRate]);
        break;
    case kLfoRate: applyRate(); break;
    case kLfoWave:
        wave_ = s_wave.toStep(x);
        setParameter(kLfoRate, values[kLfoRate]);
        break;
    case kLfoDepth: {
        // The cube gives fine control near the centre and keeps the sign. x = 1 gives ln 100, a
        // rate up to 100 times higher at the LFO's peak; x = 0.75 gives a factor of only about
        // 1.8.
        const float y = 2.0f * x - 1.0f;
        lfoDepth_ = 4.60517f * y * y * y;
        break;
    }
    case kEnvAttack: attack_ = envelopeCoefficient(x, inverseSampleRate); break;
    case kEnvRelease: release_ = envelopeCoefficient(x, inverseSampleRate); break;
    case kEnvDepth: envDepth_ = 36.84136f * (x - 0.5f) * std::fabs(x - 0.5f); break;
    case kMix: mix_.target = x; break;
    // Conversion to int truncates toward zero. The added 100 keeps sums positive down to about 100
    // levels below zero, so values there round down just as those above zero do.
    case kDcBias: gridOffset_ = s_dcBias.toPlain(x) + 100.0f; break;
    default: break;
    }
    // Bit Depth's text follows the anti-alias path's settings.
    if (index == kSampleRate || index == kAntiAlias || index == kPostFilter)
        notifyObservers(1, kBitDepth, values[kBitDepth]);
}

void Decimator::applyRate()
{
    const float x = values[kLfoRate];
    cyclesPerBeat_ = syncCyclesPerBeat(x);
    double perSample;
    if (sync_)
        perSample = (streamInfo ? streamInfo->getBeatsPerSample() : 0.0) * cyclesPerBeat_;
    else
        perSample = kLfoRate001To10Hz.toPlain(x) * inverseSampleRate;
    // The increment is per control tick, not per sample. Morse, S&H and Random run twice as fast
    // because they draw one random value per wrap, giving two per cycle.
    lfoIncrement_ = static_cast<float>(controlPeriod_ * perSample * (wave_ >= kMorse ? 2.0 : 1.0));
}

void Decimator::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    if (!sync_)
        return;
    if (publishedCount > kLfoRate)
        notifyObservers(1, kLfoRate, values[kLfoRate]);
    applyRate();
}

const zqParameterInfo* Decimator::getParameterInfo(std::int32_t index)
{
    // The type is chosen at each query, so the row's text follows the sync switch.
    if (index == kLfoRate)
        table_[kLfoRate].type = lfoRateDisplayType(sync_);
    return N4Effect::getParameterInfo(index);
}

float Decimator::quantise(float v, float levels, float offset, float step, float rectify)
{
    // With v = 0.3, 4 levels, an offset of 100.25 and a step of 0.25, t is 101.45, n is 101 and y
    // is 0.1875.
    float t = levels * v + offset;
    t = std::min(std::max(t, -kIntLimit), kIntLimit); // NaN stays NaN and becomes 0 below
    const int n = std::isnan(t) ? 0 : static_cast<int>(t);
    float y = (static_cast<float>(n) - offset) * step;
    // At rectify 0, y is unchanged; at 1 it becomes 2|y|. At 0.5, -0.2 becomes 0.1 and 0.2 becomes
    // 0.3.
    y += (2.0f * std::fabs(y) - y) * rectify;
    return y;
}

float Decimator::lfoStep()
{
    lfoPhase_ += lfoIncrement_;
    if (lfoPhase_ > 1.0f) {
        lfoPhase_ -= 1.0f;
        const float previous = random_;
        random_ = static_cast<float>(plat::rand()) * kRandScale;
        // Random's output starts each cycle at the previous value, when the phase is 0, and slides
        // in a line to the new one, so wraps cause no jump.
        randomDifference_ = previous - random_;
    }
    const float b = lfoPhase_;
    const float c = random_;
    switch (wave_) {
    // Two parabolas stand in for the sine: 0.5 at phase 0, 1 at 0.25 and 0 at 0.75.
    case kSine: return b >= 0.5f ? 8.0f * (b - 0.75f) * (b - 0.75f) : 1.0f - 8.0f * (b - 0.25f) * (b - 0.25f);
    case kTri: return b >= 0.5f ? 2.0f - 2.0f * b : 2.0f * b;
    case kSaw: return b;
    case kSquare: return b < 0.5f ? 1.0f : 0.0f;
    case kMorse: return c > 0.5f ? 1.0f : 0.0f;
    case kSampleHold: return c;
    default: return (1.0f - b) * randomDifference_ + c;
    }
}

void Decimator::controlTick()
{
    counter_ = controlPeriod_;
    envelope_ += (peak_ - envelope_) * (peak_ > envelope_ ? attack_ : release_);
    // The peak decays by a tenth per tick between louder samples, and the small constant stops it
    // from sinking into denormals.
    peak_ = 0.9f * peak_ + 1e-8f;
    const float l = lfoStep();
    // Subtracting in the log domain scales the rate, so positive depths shorten the period. The
    // clamp below keeps it at 1 or more, which the hold phase relies on.
    const float p = std::exp(logPeriod_ - l * lfoDepthGlide_.advance() - envDepthGlide_.advance() * envelope_);
    period_ = std::min(std::max(p, 1.0f), periodLimit_);
}

void Decimator::shapePair(float& l, float& r, float gain, float scale) const
{
    const float a = static_cast<float>(plat::rand()) * kRandScale;
    // The right channel reuses the draw shifted by half the range, so 0.7 gives 0.2: different
    // noise without a second call to rand.
    const float b = a > 0.5f ? a - 0.5f : a + 0.5f;
    float vl = (l + (a * l - l) * noise_.current) * gain;
    float vr = (r + (b * r - r) * noise_.current) * gain;
    // The difference is 2v inside -1 to 1 and stays at 2 or -2 outside, which is a hard clip
    // without branches.
    l = (std::fabs(vl + 1.0f) - std::fabs(vl - 1.0f)) * scale;
    r = (std::fabs(vr + 1.0f) - std::fabs(vr - 1.0f)) * scale;
}

void Decimator::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        // While process is idle, a free-running LFO still moves on by the whole ticks skipped. A
        // synced one needs none of this, as its phase is set from the song position.
        if (!sync_ && frames > 0) {
            const int ticks = frames / controlPeriod_;
            lfoPhase_ = std::fmod(static_cast<float>(ticks) * lfoIncrement_ + lfoPhase_, 1.0f);
        }
        peak_ = envelope_ = 0.0f;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    if (sync_ && streamInfo) {
        const double beats = streamInfo->getPosition() - streamInfo->getBarOffset();
        const float a = static_cast<float>(std::fmod(beats * cyclesPerBeat_ + 1.0, 1.0));
        // If the song phase has wrapped since the last block, 1 is added so that lfoStep sees the
        // wrap and draws a new random value. For example, 0.02 against 0.98 becomes 1.02.
        if (wave_ != kRandom)
            lfoPhase_ = a >= lfoPhase_ - 0.9f ? a : a + 1.0f;
    }

    lfoDepthGlide_.begin(lfoDepth_);
    envDepthGlide_.begin(envDepth_);
    const float mixStep = fineGlideStep(mix_.current, mix_.target, rampStep, frames);
    const float clipStep = fineGlideStep(clipRow_.current, clipRow_.target, rampStep, frames);
    if (clipStep == 0.0f) { // arrived: the clip gain and scale are the setting's own
        clipGain_.current = clipGain_.target;
        clipScale_.current = clipScaleOf(clipGain_.target);
    }
    const float depthStep = fineGlideStep(bitDepthRow_.current, bitDepthRow_.target, rampStep, frames);
    if (depthStep == 0.0f) {
        levels_ = levelsTarget_;
        step_ = stepTarget_;
    }
    const float rectifyStep = fineGlideStep(rectify_.current, rectify_.target, rampStep, frames);
    const float noiseStep = fineGlideStep(noise_.current, noise_.target, rampStep, frames);
    const bool gliding =
        mixStep != 0.0f || clipStep != 0.0f || depthStep != 0.0f || rectifyStep != 0.0f || noiseStep != 0.0f;
    // The steps are computed per block for one addition per sample, so both loops call this once
    // for each frame.
    const auto glide = [&]() {
        mix_.current += mixStep;
        rectify_.current += rectifyStep;
        noise_.current += noiseStep;
        if (clipStep != 0.0f) {
            clipRow_.current += clipStep;
            clipGain_.current = clipGainOf(clipRow_.current);
            clipScale_.current = clipScaleOf(clipGain_.current);
        }
        if (depthStep != 0.0f) {
            bitDepthRow_.current += depthStep;
            quantiserOf(bitDepthRow_.current, levels_, step_);
        }
    };
    // Near-neutral settings skip shapePair, so samples beyond full scale are not clipped at 0 dB
    // and no random numbers are drawn.
    const bool shaping =
        !(clipGain_.target <= 1.01f && clipStep == 0.0f && noise_.target <= 0.01f && noiseStep == 0.0f);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    Channel& L = ch_[0];
    Channel& R = ch_[1];
    const float k = leak_;

    if (!antiAlias_) {
        for (std::int32_t i = 0; i < frames; ++i) {
            if (gliding)
                glide();
            // The inputs are copied before the outputs are written, so a block can be processed in
            // place.
            const float xl = inL[i], xr = inR[i];
            peak_ = std::max(peak_, std::fabs(xl + xr));
            if (--counter_ <= 0)
                controlTick();
            holdPhase_ -= 1.0f;
            if (holdPhase_ < 0.0f) {
                const float phi = holdPhase_;
                float l = xl, r = xr;
                if (shaping)
                    shapePair(l, r, clipGain_.current, clipScale_.current);
                L.held = quantise(l, levels_, gridOffset_, step_, rectify_.current);
                R.held = quantise(r, levels_, gridOffset_, step_, rectify_.current);
                // Keeping the negative remainder makes the average rate exact: a period of 2.5
                // gives holds 3 and 2 samples apart in turn.
                holdPhase_ = phi + period_;
            }
            // The tracker follows the slow mean of the held signal, including the grid offset and
            // the rectifier's bias, and the output subtracts it.
            L.tracker += (L.held - L.tracker) * k;
            R.tracker += (R.held - R.tracker) * k;
            outL[i] = xl + (L.held - L.tracker - xl) * mix_.current;
            outR[i] = xr + (R.held - R.tracker - xr) * mix_.current;
        }
        // Clearing the filter memories here makes the anti-alias path start them from zero when it
        // is switched on.
        for (Channel& c : ch_) {
            c.previousStep = c.previousPre = 0.0f;
            c.s1 = c.s2 = c.s3 = c.s4 = c.previousS2 = 0.0f;
            c.t1 = c.t2 = c.t3 = c.t4 = c.previousT2 = 0.0f;
            c.ring.next();
        }
    } else {
        float a = 0.0f, b = 0.0f, e = 0.0f, f = 0.0f;
        // The cutoffs scale with the hold rate, so the coefficients are recomputed after each
        // control tick, the one place in the loop where period_ changes.
        auto coefficients = [&]() {
            const float p = period_;
            a = std::min(postBase_ / p, 1.0f);
            b = std::min(preBase_ / p, 1.0f);
            e = 1.7f * b;
            f = 1.7f * a;
        };
        coefficients();
        for (std::int32_t i = 0; i < frames; ++i) {
            if (gliding)
                glide();
            const float xin[2] = {inL[i], inR[i]};
            float pre[2];
            for (int c = 0; c < 2; ++c) {
                Channel& s = ch_[c];
                const float x = xin[c] + 1e-8f;
                s.s1 += b * (x - s.s2 - s.s1);
                s.s2 += b * s.s1;
                // This stage adds the current and previous s2, so it settles at twice the input.
                // The halved levels passed to quantise below cancel that gain.
                s.s3 += e * (s.s2 - 0.32f * s.s3 - s.s4 + s.previousS2);
                s.s4 += e * s.s3;
                s.previousS2 = s.s2;
                pre[c] = s.s4;
            }
            peak_ = std::max(peak_, std::fabs(pre[0] + pre[1]));
            if (--counter_ <= 0) {
                controlTick();
                coefficients();
            }
            holdPhase_ -= 1.0f;
            if (holdPhase_ < 0.0f) {
                const float phi = holdPhase_;
                float v[2];
                // phi lies from -1 up to 0, so this interpolates back to the exact hold time. With
                // phi = -0.25 the value lies three quarters of the way from the previous sample to
                // this one.
                for (int c = 0; c < 2; ++c)
                    v[c] = pre[c] + (pre[c] - ch_[c].previousPre) * phi;
                if (shaping)
                    shapePair(v[0], v[1], clipGain_.current, clipScale_.current);
                for (int c = 0; c < 2; ++c) {
                    Channel& s = ch_[c];
                    const float y = quantise(v[c], 0.5f * levels_, gridOffset_, step_, rectify_.current);
                    // The ring receives only the change from the last step, because held sums its
                    // output back into a level.
                    s.ring.addStep(-phi, y - s.previousStep);
                    s.previousStep = y;
                }
                holdPhase_ = phi + period_;
            }
            float* out[2] = {outL, outR};
            for (int c = 0; c < 2; ++c) {
                Channel& s = ch_[c];
                s.previousPre = pre[c];
                // The leak bleeds off error that the running sum would otherwise gather.
                s.held += s.ring.next() + 1e-8f - k * s.held;
                // Halving offsets the post filter's gain of 2, which arises as in the pre filter.
                const float h = 0.5f * s.held;
                s.t1 += a * (h - s.t2 - s.t1);
                s.t2 += a * s.t1;
                s.t3 += f * (s.t2 - 0.32f * s.t3 - s.t4 + s.previousT2);
                s.t4 += f * s.t3;
                s.previousT2 = s.t2;
                s.tracker += (s.t4 - s.tracker) * k;
                out[c][i] = xin[c] + (s.t4 - s.tracker - xin[c]) * mix_.current;
            }
        }
    }
    for (Channel& c : ch_)
        if (std::fabs(c.tracker) < 1e-8f)
            c.tracker = 0.0f;
}

} // namespace N4
} // namespace Zel
