/*
 * Splits each stereo sample into a high-passed part and the rest, follows the louder channel's
 * high-passed level, and turns ratios between fast and slow followers into two gains: attack on
 * the high-passed part, sustain on the whole signal. setParameter maps 0..1 settings into atomics;
 * process copies them at the start of a block, glides the amounts and the output gain, and carries
 * filter and follower state from block to block. prepare has to come first, since the coefficients
 * depend on the sample rate.
 */
#include "engine/modules/dynamics/Transient.h"

#include <algorithm>
#include <cmath>
#include "engine/core/LevelBound.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeBiPercent s_attack("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypePercent s_attackShape("%.0f", "%", 0.0f, 100.0f);
zqParameterTypeBiPercent s_sustain("%+.0f", "%", -100.0f, 100.0f);
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);
zqParameterTypeOnOff s_limit;
zqParameterTypeExp s_envelope(nullptr, "s", 0.00001f, 0.1f);
// mapParameter reads this maximum to compute the cutoff, so changing 200 Hz here moves the filter
// as well as the display.
zqParameterTypeFloat s_hpFilter("%.0f", "Hz", 0.0f, 200.0f);
zqParameterTypePercent s_curve("%.0f", "%", 0.0f, 100.0f);

// Row order must match Transient::Param, whose numbers select the cases in mapParameter.
const zqParameterInfo s_params[Transient::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Attack", 0, 0.5f, "Attack", &s_attack, nullptr, 0, nullptr},
    {1, "AttackLength", 0, 0.5f, "Attack Shape", &s_attackShape, nullptr, 0, nullptr},
    {2, "Sustain", 0, 0.5f, "Sustain", &s_sustain, nullptr, 0, nullptr},
    {3, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
    {4, "Limit", 0, 1.0f, "Limit", &s_limit, nullptr, 0, nullptr},
    {5, "FastEnv", 0, 0.5f, "Fast Env", &s_envelope, nullptr, 0, nullptr},
    {6, "SlowEnv", 0, 0.8f, "Slow Env", &s_envelope, nullptr, 0, nullptr},
    {7, "Smooth", 0, 0.8f, "Smooth", &s_envelope, nullptr, 0, nullptr},
    {8, "HPFilterCutoff", 0, 0.5f, "HP Filter", &s_hpFilter, nullptr, 0, nullptr},
    {9, "Curve", 0, 0.35f, "Curve", &s_curve, nullptr, 0, nullptr},
};

// ln 100: Output spans a gain factor of 100, from exp(-2.303) = 0.1 to exp(2.303) = 10, which
// agrees with the -20..20 dB of s_output. Change both together.
constexpr float kLn100 = 4.6051698f;
constexpr float kFollowerRest = 1e-8f;
constexpr float kInstantBelow = 0.001f;
constexpr float kTailSecondsTransient = 1.0f;

// One-pole coefficient for a rate of exp(exponent) per second, so a larger exponent means a faster
// follower. Exponent 6 gives 403 per second, a time constant of about 2.5 ms, and 0.0084 per
// sample at 48 kHz.
float timeCoefficient(double exponent, double inverseRate)
{
    return static_cast<float>(1.0 - std::exp(-std::exp(exponent) * inverseRate));
}

} // namespace

Transient::Transient(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    // The chain's constructor empties its stages and resets it.
    filter_.type = kFilterType;
    // Fast Env to Curve lie past the first five rows, yet their defaults still shape the sound,
    // because prepare maps all ten values.
    setParameterTable(s_params, kPublishedCount, kParamCount);
}

Transient::~Transient() = default;

zqDSP* Transient::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Transient(parent, streamInfo);
}

const zqParameterInfo* Transient::parameterTable()
{
    return s_params;
}

bool Transient::prepare(zqStreamInfo* info)
{
    // The base goes first: the tail length, the coefficients and the glide times below are all
    // computed from the sample rate.
    N4Effect::prepare(info);
    tailLength = static_cast<std::int32_t>(sampleRate * kTailSecondsTransient);
    // Maps every stored value again, since the time coefficients and the filter fraction are per
    // sample and go stale when the rate changes.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothGlide* g : {&attackGlide_, &sustainGlide_})
        g->setTime(SmoothGlide::kSeconds, sampleRate);
    output_.setTime(SmoothRamp::kSeconds, sampleRate);
    // Settling has to follow the mapping above, so that the first block starts at the settings and
    // does not glide towards them.
    output_.settle(outputTarget_);
    attackGlide_.settle(attackInverted_ ? -attackAmount_ : attackAmount_.load());
    sustainGlide_.settle(sustainInverted_ ? -sustainAmount_ : sustainAmount_.load());
    sustainFast_ = sustainSlow_ = attackFast_ = attackSlow_ = kFollowerRest;
    peak_ = 1.0f;
    StageChain::reset(filter_);
    filter_.type = kFilterType;
    // Recording the tuned fraction spares the first block a second tuning in process.
    tunedFraction_ = highpassFraction_;
    StageChain::tune(filter_, tunedFraction_);
    return true;
}

void Transient::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    // The base call stores the value; the mapping then uses the stored one, sanitized. An index
    // outside the table is not mapped.
    if (index >= 0 && index < kParamCount)
        mapParameter(index, zqParameterType::sanitize(values[index]));
}

void Transient::mapParameter(std::int32_t index, float x)
{
    const double inv = inverseSampleRate;
    switch (index) {
    case kAttack:
        // The middle of the range is neutral. Amount 0.75 gives 1.25, and 0.25 gives the same 1.25
        // with the gain inverted.
        attackInverted_ = x < 0.5f;
        attackAmount_ = std::fabs((x - 0.5f) * 5.0f);
        break;
    case kAttackLength:
        // The first follower is faster than the second over the whole range: at 0.5 the exponents
        // are 6.0 and 4.56, about 2.5 ms against 10.5 ms.
        attackOne_ = timeCoefficient(6.84 - 1.68 * x, inv);
        attackTwo_ = timeCoefficient(5.5199995 - 1.92 * x, inv);
        break;
    case kSustain:
        sustainInverted_ = x < 0.5f;
        sustainAmount_ = std::fabs((x - 0.5f) * 10.0f);
        break;
    case kOutput:
        outputTarget_ = std::exp((x - 0.5f) * kLn100);
        break;
    case kLimit:
        limit_ = zqParameterType::isOn(x);
        break;
    case kFastEnv:
    case kSlowEnv:
    case kSmooth: {
        // Settings under 0.001 make the follower jump to its input at once. Above that the time
        // constant grows with x: 0.5 gives 2.5 ms, 0.8 about 91 ms.
        const float c = x < kInstantBelow ? 1.0f : timeCoefficient(12.0 - 12.0 * x, inv);
        (index == kFastEnv ? fastCoeff_ : index == kSlowEnv ? slowCoeff_ : smoothCoeff_) = c;
        break;
    }
    case kHpFilterCutoff:
        highpassFraction_ = s_hpFilter.getMax() * x * inverseSampleRate;
        break;
    case kCurve:
        // Stays within 0.1..1, so ratios above 2 are compressed but never flattened completely.
        curve_ = 0.9f * x + 0.1f;
        break;
    default:
        break;
    }
}

// Gain is 1 at ratio 1 and grows linearly with it; the part above 2 is scaled by curve, without a
// jump at 2. Ratio 4, curve 0.415 and amount 1.25 give 2.83 after the bend, then 1.83 * 1.25 + 1 =
// 3.29.
float Transient::shapeGain(float ratio, float curve, float amount)
{
    if (ratio > 2.0f)
        ratio = (ratio - 2.0f) * curve + 2.0f;
    return (ratio - 1.0f) * amount + 1.0f;
}

void Transient::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        // With both sustain followers equal their ratio is 1, so sustain starts neutral when sound
        // returns.
        sustainFast_ = sustainSlow_ = kFollowerRest;
        peak_ = 1.0f;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    const float fraction = highpassFraction_;
    // Tuning happens here, on the audio thread, and only on a change. It must precede the reading
    // of filter_.fm below.
    if (fraction != tunedFraction_) {
        filter_.type = kFilterType;
        StageChain::tune(filter_, fraction);
        tunedFraction_ = fraction;
    }
    // The sign carries the inversion through the glide. It flips where the amount is 0 and both q
    // and 1 / q are 1, so boost can turn into cut without a jump.
    const bool attackMoves = attackGlide_.begin(attackInverted_ ? -attackAmount_ : attackAmount_.load());
    const bool sustainMoves = sustainGlide_.begin(sustainInverted_ ? -sustainAmount_ : sustainAmount_.load());
    float attackAmount = std::fabs(attackGlide_.current), sustainAmount = std::fabs(sustainGlide_.current);
    bool attackInverted = attackGlide_.current < 0.0f, sustainInverted = sustainGlide_.current < 0.0f;
    const float one = attackOne_, two = attackTwo_;
    const float fast = fastCoeff_, slow = slowCoeff_, smooth = smoothCoeff_;
    const float curve = curve_;
    const bool outputMoves = output_.begin(outputTarget_);
    const bool limit = limit_;
    const float follow = 1.9f - filter_.fm;

    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    StageChain::Stage& left = filter_.stages[0];
    StageChain::Stage& right = filter_.stages[1];

    float peak = peak_, aFast = attackFast_, aSlow = attackSlow_, sFast = sustainFast_, sSlow = sustainSlow_;
    float output = output_.current;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float a = in0[i];
        const float b = in1[i];
        const float hl = filter_.advance(left, a);
        left.out += (hl - left.out) * follow;
        const float hr = filter_.advance(right, b);
        right.out += (hr - right.out) * follow;
        const float ha = 0.5f * left.out;
        const float hb = 0.5f * right.out;

        // Both channels share one detector, so they get the same gains and the stereo balance
        // holds. The 1e-8 keeps the level above 0 in silence.
        const float level = std::max(std::fabs(ha) + 1e-8f, std::fabs(hb));
        // Rises are taken at once; only falls are smoothed.
        if (level > peak)
            peak = level;
        else // never below the level: at an instant Smooth, 1 + (1e-8 - 1) rounds to 0
            peak = std::max(peak + (level - peak) * smooth, level);
        aFast += (peak - aFast) * one;
        aSlow += (peak - aSlow) * two;
        sFast += (peak - sFast) * fast;
        sSlow += (peak - sSlow) * slow;

        if (attackMoves) {
            const float v = attackGlide_.advance();
            attackAmount = std::fabs(v);
            attackInverted = v < 0.0f;
        }
        if (sustainMoves) {
            const float v = sustainGlide_.advance();
            sustainAmount = std::fabs(v);
            sustainInverted = v < 0.0f;
        }
        // The fast follower leads while the level rises, and only then is attack gain applied. At
        // ratio 2 and amount 2.5 the gain is 3.5, or 1 / 3.5 = 0.29 when inverted.
        float q = aFast > aSlow ? shapeGain(aFast / aSlow, curve, attackAmount) : 1.0f;
        // Here the ratio is turned over: the fast follower drops below the slow one while a sound
        // decays, so this gain acts on the tail.
        float s = sFast < sSlow ? shapeGain(sSlow / sFast, curve, sustainAmount) : 1.0f;
        if (attackInverted)
            q = 1.0f / q;
        if (sustainInverted)
            s = 1.0f / s;

        if (outputMoves)
            output = output_.advance();
        const float g = output * s;
        // a - ha is what the filter left out and passes without attack gain; with q at 1 the sum
        // is simply a. Sustain and output scale everything.
        float l = (q * ha + (a - ha)) * g;
        float r = (q * hb + (b - hb)) * g;
        if (limit) {
            if (std::fabs(l) > 1.0f)
                l = l > 0.0f ? 1.0f : -1.0f;
            if (std::fabs(r) > 1.0f)
                r = r > 0.0f ? 1.0f : -1.0f;
        }
        // Without the limit the shaping gains can grow without bound (a "fast" envelope
        // set slower than the "slow" one divides by a follower that has barely risen).
        out0[i] = boundLevel(l);
        out1[i] = boundLevel(r);
    }
    // Followers ran in locals and go back for the next block; the filter stages were updated in
    // place through references.
    peak_ = peak;
    attackFast_ = aFast;
    attackSlow_ = aSlow;
    sustainFast_ = sFast;
    sustainSlow_ = sSlow;
}

} // namespace N4
} // namespace Zel
