/*
 * Runs a stereo signal through a fuzz and a wah filter in either order, each with its own dry/wet
 * mix, and blends the result with the input. setParameter turns rows into targets and
 * coefficients, process ramps the targets over each block, and wahTick moves the filter every 32
 * samples while the wah is active, from the pedal position plus an LFO or an envelope. The fuzz is
 * mono and works on the sum of both channels, while the wah keeps separate state for each. prepare
 * has to come first, because it builds the coefficients from the sample rate.
 */
#include "engine/modules/dynamics/FuzzWah.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Glide.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;
const zqParameterTypeString s_order("Fuzz>Wah|Wah>Fuzz");
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeFloat s_drive("%.0f", "dB", 0.0f, 40.0f);
const zqParameterTypeExp s_tone(nullptr, "Hz", 1000.0f, 10000.0f);
const zqParameterTypedB s_output("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypeExp s_frequency(nullptr, "Hz", 50.0f, 4000.0f);
const zqParameterTypeString s_filterMode("Lowpass|Bandpass|Highpass");
const zqParameterTypeString s_modMode("LFO|Env");
const zqParameterTypeBiPercent s_biPercent;

const zqParameterInfo s_params[FuzzWah::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {1, "Order", 0, 0.0f, "Order", &s_order, nullptr, 0, nullptr},
    {2, "Fuzz", 0, 0.0f, "Fuzz", &s_onOff, nullptr, 0, nullptr},
    {3, "FuzzMix", 0, 1.0f, "Fuzz Mix", &s_percent, nullptr, 0, nullptr},
    {4, "Drive", 0, 0.5f, "Drive", &s_drive, nullptr, 0, nullptr},
    {5, "Tone", 0, 0.5f, "Tone", &s_tone, nullptr, 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &s_output, nullptr, 0, nullptr},
    {7, "Wah", 0, 1.0f, "Wah", &s_onOff, nullptr, 0, nullptr},
    {8, "WahMix", 0, 1.0f, "Wah Mix", &s_percent, nullptr, 0, nullptr},
    {9, "Pedal", 0, 0.5f, "Pedal", &s_percent, nullptr, 0, nullptr},
    {10, "MinFreq", 0, 0.49f, "Min Freq", &s_frequency, nullptr, 0, nullptr},
    {11, "MaxFreq", 0, 0.85f, "Max Freq", &s_frequency, nullptr, 0, nullptr},
    {12, "MinReso", 0, 0.55f, "Min Reso", &s_percent, nullptr, 0, nullptr},
    {13, "MaxReso", 0, 0.33f, "Max Reso", &s_percent, nullptr, 0, nullptr},
    {14, "FilterMode", 0, 0.5f, "Filter Mode", &s_filterMode, nullptr, 0, nullptr},
    {15, "ModMode", 0, 0.0f, "Mod Mode", &s_modMode, nullptr, 0, nullptr},
    {16, "ModRate", 0, 0.75f, "Rate", &kSyncDivisions, nullptr, 0, nullptr},
    {17, "ModDepth", 0, 0.5f, "Depth", &s_biPercent, nullptr, 0, nullptr},
};

// Eleven breakpoints over the normalised frequency range and one guard entry.
const float kBandGain[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

constexpr float kCubic = 2.37037f; // 64 / 27: the soft clip's peak 0.25 lies at 0.375
// Samples between two runs of wahTick. The literal 32 in smoothing_ and the 64 in lfoIncrement_
// (32 samples times a phase span of 2) depend on this value and must change with it.
constexpr int kControlPeriod = 32;

// Maps a resonance row to damping along a cubic: 0 gives 1, 0.5 gives 0.169 and 1 gives 0.05.
// Damping therefore never reaches zero for rows from 0 to 1, and stays within the stability limit
// described below.
float dampingOf(float x)
{
    const float y = 1.0f - x;
    return 0.95f * y * y * y + 0.05f;
}

// The two-integrator filters here (the wah and the level detector) are stable for every
// damping up to 1 while their frequency coefficient f keeps f^2 + 2 f < 4: their
// coefficients stay at or below this, which only low sample rates reach.
constexpr float kStableCoefficient = 1.2f;
// The highest wah frequency in cycles per sample (coefficient 1.18).
constexpr float kHighestWahFraction = 0.22f;

// The wah's frequency coefficient of a frequency in cycles per sample.
float wahCoefficient(float e)
{
    // The cubic below rises only up to e = 1/3, so the cap also keeps a higher frequency from
    // giving a lower coefficient. At the cap it yields (6.283 - 0.912) * 0.22 = 1.18.
    e = std::min(e, kHighestWahFraction);
    return (6.283f - 18.848999f * e * e) * e;
}

} // namespace

FuzzWah::FuzzWah(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    // Each object needs its own copy of the table, because getParameterInfo rewrites the type of
    // the rate row according to that object's modulation mode.
    std::copy(std::begin(s_params), std::end(s_params), table_);
    setParameterTable(table_, kParamCount, kParamCount);
}

FuzzWah::~FuzzWah() = default;

zqDSP* FuzzWah::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new FuzzWah(parent, streamInfo);
}

float FuzzWah::bandGainAt(float position)
{
    // A non-finite position (a runaway envelope) reads the first entry, never outside the table.
    const float p = position > 0.0f ? std::min(position, 10.0f) : 0.0f;
    // Position 5.5 gives i = 5 and a value half way between 0.34 and 0.53, which is 0.435.
    // Position 10 gives i = 10, and i + 1 then reads the guard entry.
    const int i = static_cast<int>(p);
    return kBandGain[i] + (kBandGain[i + 1] - kBandGain[i]) * (p - static_cast<float>(i));
}

bool FuzzWah::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    glideRate_ = 40.0f * inverseSampleRate;
    // Reapplies every row, since most coefficients contain the sample rate. This must precede
    // snap, which copies the targets set here into the running values.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    snap();
    clip_ = TubeStage{1.0f, -0.0f, 0.375f};
    lp_ = toneF_ = toneE_ = dc_ = 0.0f;
    emphasisCoeff_ = 1250.0f * inverseSampleRate;
    levelCoeff_ = 315.0f * inverseSampleRate;
    detCoeff_ = std::min(14000.0f * inverseSampleRate, kStableCoefficient);
    for (WahChannel& c : wah_)
        c = WahChannel();
    bandGain_ = Ramped();
    bandGainStep_ = 0.0f;
    // Zero makes the first active wah sample run wahTick at once, so the steps cleared above are
    // computed before the filter is used.
    counter_ = 0;
    detA_ = detB_ = 0.0f;
    lfoPhase_ = 0.0f;
    envelope_ = 0.0f;
    return true;
}

// Sets the sweep as a start coefficient and the logarithm of the ratio between its ends, so that
// wMin_ * exp(p * logRatio_) moves in equal ratios. If the upper coefficient is four times the
// lower, p = 0.5 gives twice the lower. A minimum above the maximum gives a negative logarithm and
// a sweep that runs downwards.
void FuzzWah::applyRange(float minRow, float maxRow)
{
    const float a = s_frequency.toPlain(minRow) * inverseSampleRate;
    const float b = s_frequency.toPlain(maxRow) * inverseSampleRate;
    wMin_ = wahCoefficient(a);
    logRatio_ = std::log(wahCoefficient(b) / wMin_);
}

// Places the wah without any glide at the unmodulated pedal position, including both smoothing
// stages and the coefficient in use.
void FuzzWah::restWah()
{
    // The glides advance once per wahTick, so their clock is the sample rate divided by the
    // control period.
    for (SmoothGlide* g : {&minRow_, &maxRow_})
        g->setTime(SmoothGlide::kSeconds, sampleRate / static_cast<float>(kControlPeriod));
    minRow_.settle(values[kMinFreq]);
    maxRow_.settle(values[kMaxFreq]);
    applyRange(values[kMinFreq], values[kMaxFreq]);
    as_ = at_ = atInUse_ = wMin_ * std::exp(pedal_ * logRatio_);
    atStep_ = 0.0f;
    positionS_ = positionT_ = values[kMinFreq] + (values[kMaxFreq] - values[kMinFreq]) * pedal_;
    damping_ = minDamping_ + (maxDamping_ - minDamping_) * pedal_;
}

// Ends all ramps at once. A stage that is switched off gets a running mix of 0 rather than its
// target, so that it fades in from silence when switched on.
void FuzzWah::snap()
{
    level_ = peak_ = slowEnvelope_ = 0.0f;
    for (Ramped* r : {&mix_, &drive_, &tone_, &output_})
        r->current = r->target;
    fuzzActive_ = fuzzOn_;
    fuzzMix_.current = fuzzOn_ ? fuzzMix_.target : 0.0f;
    wahActive_ = wahOn_;
    wahMix_.current = wahOn_ ? wahMix_.target : 0.0f;
    restWah();
}

bool FuzzWah::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kDataEnvelopeMode)
        return false;
    // Switches to envelope modulation whatever the data holds. The rate row is set again because
    // smoothing_ depends on the mode.
    values[kModMode] = 1.0f;
    notifyObservers(1, kModMode, 1.0f);
    envMode_ = true;
    setParameter(kModRate, values[kModRate]);
    return true;
}

void FuzzWah::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    notifyObservers(1, kModRate, values[kModRate]);
    // lfoIncrement_ holds the tempo as it was when the rate row was last set, so the row is set
    // again to read the current one.
    setParameter(kModRate, values[kModRate]);
}

const zqParameterInfo* FuzzWah::getParameterInfo(std::int32_t index)
{
    if (index == kModRate)
        table_[kModRate].type = envMode_ ? static_cast<const zqParameterType*>(&s_percent) : &kSyncDivisions;
    return N4Effect::getParameterInfo(index);
}

void FuzzWah::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    // Reads the stored value back, so that the coefficients agree with what prepare, restWah and
    // wahTick later take from values.
    const float x = values[index];
    switch (index) {
    case kMix: mix_.target = x; break;
    case kOrder: fuzzFirst_ = s_order.toStep(x) == 0; break;
    case kFuzz: fuzzOn_ = s_onOff.toStep(x) != 0; break;
    case kFuzzMix: fuzzMix_.target = x; break;
    case kDrive: {
        // Drive 0 gives -0.5, which halves what lies above the emphasis filter, and drive 1 gives
        // about 98. The bias stays at -0.125 up to d2 = 0.5, then rises to 0 at full drive; both
        // branches meet at -0.125, so there is no jump.
        const float d2 = x * x;
        drive_.target = std::exp(4.6f * d2) - 1.5f;
        bias_ = d2 > 0.5f ? 0.25f * d2 - 0.25f : -0.125f;
        break;
    }
    case kTone: tone_.target = onePoleCoefficient(s_tone.toPlain(x) * inverseSampleRate); break;
    case kOutput: output_.target = x * x; break;
    case kWah: wahOn_ = s_onOff.toStep(x) != 0; break;
    case kWahMix: wahMix_.target = x; break;
    case kPedal: pedal_ = x; break;
    case kMinFreq:
    case kMaxFreq:
        // Rebuilds the range only when both glides rest at the stored rows, as after a sample rate
        // change. A new row value is left to wahTick, which glides to it.
        if (!minRow_.moving && !maxRow_.moving && minRow_.aim == values[kMinFreq] && maxRow_.aim == values[kMaxFreq])
            applyRange(values[kMinFreq], values[kMaxFreq]);
        break;
    case kMinReso: minDamping_ = dampingOf(x); break;
    case kMaxReso: maxDamping_ = dampingOf(x); break;
    case kFilterMode: {
        const int step = s_filterMode.toStep(x);
        highpass_ = step == 2;
        // wahTick recognises bandpass by this gain being below 0.2, so the values for the other
        // modes must stay above that.
        modeGain_ = step == 1 ? 0.178f : 0.5f;
        trackerCoeff_ = (step == 0 ? 100.0f : 2000.0f) * inverseSampleRate;
        break;
    }
    case kModMode:
        envMode_ = s_modMode.toStep(x) != 0;
        setParameter(kModRate, values[kModRate]);
        break;
    case kModRate: {
        envRateInverse_ = 1.0f - x;
        // decay_ is applied per wahTick, not per sample. smoothing_ is likewise a per-tick
        // fraction: in LFO mode 32 * 40 / 44100, or about 0.029 at 44.1 kHz.
        decay_ = std::exp(-std::exp(3.0f * x * x + 2.5f) * inverseSampleRate);
        smoothing_ = (envMode_ ? 30.0f * x + 2.0f : 32.0f) * 40.0f * inverseSampleRate;
        cyclesPerBeat_ = syncCyclesPerBeat(x);
        const double beatsPerSample = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
        // The phase spans 2 per cycle and advances once per 32 samples, hence the factor 64.
        lfoIncrement_ = static_cast<float>(beatsPerSample * 64.0 * cyclesPerBeat_);
        break;
    }
    // A signed square: row 0.5 gives no modulation, 0.75 gives 0.375, and the ends give -1.5 and
    // 1.5, with negative values inverting the movement.
    case kModDepth: depth_ = 6.0f * (x - 0.5f) * std::fabs(x - 0.5f); break;
    default: break;
    }
}

// Makes one mono sample: boosts the highs by the drive, limits the level, clips with a bias,
// smooths with the two-stage tone filter, applies the cubic and removes the remaining offset. It
// advances drive_ itself; the other ramps are advanced by the caller.
float FuzzWah::fuzz(float s, float driveStep)
{
    drive_.current += driveStep;
    lp_ += (s - lp_) * emphasisCoeff_;
    float e = s + (s - lp_) * drive_.current;
    level_ += (std::fabs(e) - level_) * levelCoeff_;
    // Only levels above 1 are divided out, so quiet passages are not raised.
    if (level_ > 1.0f)
        e /= level_;
    const float t = clip_.process(e + bias_) - bias_;
    toneF_ += tone_.current * (t - toneF_ - toneE_);
    toneE_ += tone_.current * toneF_;
    const float y = toneE_ - kCubic * toneE_ * toneE_ * toneE_;
    dc_ += (y - dc_) * levelCoeff_;
    return (y - dc_) * output_.current;
}

// Computes one control step: the modulation, the smoothed filter settings, and the per-sample
// steps that process adds until the next tick.
void FuzzWah::wahTick()
{
    float m;
    if (envMode_) {
        // The envelope jumps up to ten times the peak and otherwise decays. When the peak is below
        // 0.001 the decay is applied twice, so near silence it falls faster.
        const float e = peak_ < 0.001f ? envelope_ * decay_ : envelope_;
        const float b = 10.0f * peak_ > e ? 10.0f * peak_ : e * decay_;
        envelope_ = b;
        // The slow envelope drops with b at once but rises gradually. Subtracting it removes
        // sustained level: at rate 0 in full, leaving mainly attacks, and at rate 1 not at all.
        slowEnvelope_ = b < slowEnvelope_ ? b : b + (slowEnvelope_ - b) * decay_;
        m = b - slowEnvelope_ * envRateInverse_;
    } else {
        lfoPhase_ += lfoIncrement_;
        if (lfoPhase_ > 2.0f)
            lfoPhase_ -= 2.0f;
        const float u = lfoPhase_ > 1.0f ? 2.0f - lfoPhase_ : lfoPhase_;
        // Turns the triangle u into a smooth curve from -1 to 1: u = 0 gives -1, 0.5 gives 0 and 1
        // gives 1.
        m = (6.0f - 4.0f * u) * u * u - 1.0f;
    }
    const float p = std::min(std::max(m * depth_ + pedal_, 0.0f), 1.0f);
    const float aN = smoothing_;
    // Both begin calls stand outside the condition below so that the second is not skipped when
    // the first answers true.
    const bool minMoves = minRow_.begin(values[kMinFreq]), maxMoves = maxRow_.begin(values[kMaxFreq]);
    if (minMoves || maxMoves)
        applyRange(minRow_.advance(), maxRow_.advance());
    damping_ += (minDamping_ + (maxDamping_ - minDamping_) * p - damping_) * aN;
    // Two smoothing stages in series soften the sweep. The step then carries the coefficient in
    // use to at_ in exactly one control period.
    as_ += (wMin_ * std::exp(p * logRatio_) - as_) * aN;
    at_ += (as_ - at_) * aN;
    atStep_ = (at_ - atInUse_) * (1.0f / static_cast<float>(kControlPeriod));
    // Follows the same two stages in row units, so the bandpass gain looked up from it keeps pace
    // with the filter frequency.
    positionS_ += (minRow_.current + (maxRow_.current - minRow_.current) * p - positionS_) * aN;
    positionT_ += (positionS_ - positionT_) * aN;
    if (modeGain_ < 0.2f) {
        bandGain_.target = bandGainAt(10.0f * positionT_);
        feedForward_ = 2.0f * at_ * at_;
    } else {
        bandGain_.target = 1e-8f;
        feedForward_ = highpass_ ? 0.5f : 0.0f;
    }
    bandGainStep_ = (bandGain_.target - bandGain_.current) * glideRate_;
    // Starts a fresh peak measurement for the next control period.
    peak_ = 1e-6f;
}

// Filters one sample of one channel with two integrators, the second using the first's updated
// value. Coefficients are only read here, because process advances them once per sample for both
// channels.
float FuzzWah::wah(WahChannel& c, float x) const
{
    const float hp = x + c.previousInput - c.s2 - damping_ * c.s1;
    c.s1 += atInUse_ * hp;
    c.s2 += atInUse_ * c.s1 + 1e-8f;
    // The tracker follows the low output slowly, and subtracting it below removes offset and the
    // lowest frequencies from the lowpass and bandpass modes.
    c.tracker += (c.s2 - c.tracker) * trackerCoeff_;
    const float w = bandGain_.current * c.s1 + feedForward_ * (c.previousInput - x) +
                    modeGain_ * (highpass_ ? hp : c.s2 - c.tracker);
    c.previousInput = x;
    return x + (w - x) * wahMix_.current;
}

void FuzzWah::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        snap();
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    // The LFO is locked to the host's bar position at every block.
    if (streamInfo && cyclesPerBeat_ > 0.0) {
        const double period = 1.0 / cyclesPerBeat_;
        double x = streamInfo->getPosition() - streamInfo->getBarOffset();
        // Moves a negative position up by whole periods, since fmod would keep the sign: -0.3 with
        // period 0.25 becomes 0.2.
        if (x < 0.0)
            x += std::ceil(-x / period) * period;
        const double z = std::fmod(x, period);
        lfoPhase_ = static_cast<float>((2.0 * z + 0.05) * cyclesPerBeat_ + 0.6);
    }

    const float mixStep = fineGlideStep(mix_.current, mix_.target, rampStep, frames);
    float driveStep = 0.0f, toneStep = 0.0f, fuzzMixStep = 0.0f, wahMixStep = 0.0f;
    // A stage switched off stays active while its mix glides to 0, and is bypassed only once that
    // mix is at most 1e-6, which avoids a click.
    if (fuzzOn_ || fuzzActive_) {
        driveStep = fineGlideStep(drive_.current, drive_.target, rampStep, frames);
        toneStep = fineGlideStep(tone_.current, tone_.target, rampStep, frames);
        fuzzMixStep = fineGlideStep(fuzzMix_.current, fuzzOn_ ? fuzzMix_.target : 0.0f, rampStep, frames);
        fuzzActive_ = fuzzOn_ || fuzzMix_.current > 1e-6f;
    }
    if (wahOn_ || wahActive_) {
        wahMixStep = fineGlideStep(wahMix_.current, wahOn_ ? wahMix_.target : 0.0f, rampStep, frames);
        wahActive_ = wahOn_ || wahMix_.current > 1e-6f;
    }
    const float outputStep = fineGlideStep(output_.current, output_.target, rampStep, frames);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float il = inL[i], ir = inR[i];
        float xl = il, xr = ir;
        // The detector listens to the dry input, so the envelope is the same for either order and
        // any drive. Only positive swings of its highpass output raise the peak.
        const float s = il + ir;
        const float h = s - detB_ - detA_ + 1e-8f;
        peak_ = std::max(peak_, h);
        detA_ += detCoeff_ * h;
        detB_ += detCoeff_ * detA_;

        // Works on xl and xr in place, so the same steps serve before or after the wah. The tone,
        // output and mix ramps advance here, once per sample.
        auto runFuzz = [&]() {
            const float z = fuzz(xl + xr, driveStep);
            xl += (z - xl) * fuzzMix_.current;
            xr += (z - xr) * fuzzMix_.current;
            tone_.current += toneStep;
            output_.current += outputStep;
            fuzzMix_.current += fuzzMixStep;
        };
        if (fuzzFirst_ && fuzzActive_)
            runFuzz();
        if (wahActive_) {
            // The counter carries over between blocks, so ticks stay 32 active samples apart
            // whatever the block size.
            if (--counter_ < 0) {
                counter_ = kControlPeriod - 1;
                wahTick();
            }
            bandGain_.current += bandGainStep_;
            atInUse_ += atStep_;
            xl = wah(wah_[0], xl);
            xr = wah(wah_[1], xr);
            wahMix_.current += wahMixStep;
        }
        if (!fuzzFirst_ && fuzzActive_)
            runFuzz();
        outL[i] = il + (xl - il) * mix_.current;
        outR[i] = ir + (xr - ir) * mix_.current;
        mix_.current += mixStep;
    }
    // Only runFuzz advances the output ramp, so without the fuzz it is put at its target here.
    if (!fuzzActive_)
        output_.current = output_.target;

    if (fuzzActive_) {
        if (level_ < 1e-8f)
            level_ = 0.0f;
        if (std::fabs(lp_) < 1e-8f)
            lp_ = 0.0f;
        if (std::fabs(dc_) < 1e-8f)
            dc_ = 0.0f;
        // The two tone states form one filter and are cleared only when both are tiny; one alone
        // may pass through zero in mid-swing.
        if (std::fabs(toneE_) + std::fabs(toneF_) < 1e-8f)
            toneE_ = toneF_ = 0.0f;
    } else {
        drive_.current = drive_.target;
        level_ = fuzzMix_.current = dc_ = lp_ = toneF_ = toneE_ = 0.0f;
        clip_.previous = 0.0f;
    }
    if (!wahActive_) {
        // Clears the bypassed wah in every block and puts it back at the pedal, so that switching
        // it on starts from the current settings with its mix at 0.
        for (WahChannel& c : wah_)
            c = WahChannel();
        peak_ = envelope_ = slowEnvelope_ = detA_ = detB_ = 0.0f;
        wahMix_.current = 0.0f;
        bandGainStep_ = 0.0f;
        restWah();
    }
}

} // namespace N4
} // namespace Zel
