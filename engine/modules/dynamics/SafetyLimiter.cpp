#include "engine/modules/dynamics/SafetyLimiter.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeExp s_attackTime(nullptr, "s", 0.00001f, 1.0f);
zqParameterTypeExp s_releaseTime(nullptr, "s", 0.001f, 10.0f);

const zqParameterInfo s_params[SafetyLimiter::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Attack", 0, 0.5f, "Attack", &s_attackTime, nullptr, 0, nullptr},
    {1, "Release", 0, 0.75f, "Release", &s_releaseTime, nullptr, 0, nullptr},
};

static_assert(std::atomic<float>::is_always_lock_free, "coefficients are read on the audio thread");

// Below this normalised Attack the backward pass has no ramp at all.
constexpr float kNoAttackBelow = 0.01f;
// Extra headroom on channel 0's peak.
constexpr float kLeftPeakMargin = 0.01f;
// The envelope recovers toward this level, so the gain returns to exactly 1.
constexpr float kReleaseTarget = 0.99f;

} // namespace

SafetyLimiter::SafetyLimiter(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

SafetyLimiter::~SafetyLimiter() = default;

zqDSP* SafetyLimiter::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SafetyLimiter(parent, streamInfo);
}


const zqParameterInfo* SafetyLimiter::parameterTable()
{
    return s_params;
}

bool SafetyLimiter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const std::int32_t maxBlock = streamInfo ? streamInfo->maxBlockSize : 0;
    envelopeBuffer_.resize(std::max<std::int32_t>(maxBlock, 0), 0);
    envelope_ = 0.0f;
    for (std::int32_t i = 0; i < publishedCount; ++i) {
        const float v = values[i];
        notifyObservers(1, i, v);
        mapParameter(i, v);
    }
    return true;
}

void SafetyLimiter::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index >= 0 && index < kParamCount)
        mapParameter(index, value);
}

// The exponentials are evaluated in double precision and stored as floats; near 1 a
// single-precision exp would leave the release share off by a tenth of a percent.
void SafetyLimiter::mapParameter(std::int32_t index, float x)
{
    const double rate = sampleRate;
    if (index == kAttack) {
        if (x < kNoAttackBelow) {
            attackCoeff_ = 0.0f;
        } else {
            const double t = s_attackTime.getMin() * std::exp(static_cast<double>(s_attackTime.getK()) * x);
            attackCoeff_ = static_cast<float>(std::exp(-1.0 / (t * rate)));
        }
    } else if (index == kRelease) {
        const double t = s_releaseTime.getMin() * std::exp(static_cast<double>(s_releaseTime.getK()) * x);
        releaseCoeff_ = static_cast<float>(1.0 - std::exp(-1.0 / (t * rate)));
    }
}

void SafetyLimiter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        envelope_ = 0.0f; // silent input and the tail has run out
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;

    // The envelope buffer holds one maximum block. A longer block (which the engine never
    // passes) is limited in pieces of that size rather than overrunning the buffer.
    float single = 0.0f;
    float* env = envelopeBuffer_.data;
    std::int32_t capacity = envelopeBuffer_.lengthA + envelopeBuffer_.lengthB;
    if (!env || capacity <= 0) {
        env = &single;
        capacity = 1;
    }

    const float attack = attackCoeff_;
    const float release = releaseCoeff_;
    float envelope = envelope_;
    for (std::int32_t start = 0; start < frames; start += capacity) {
        const std::int32_t n = std::min(capacity, frames - start);
        const float* a = in0 + start;
        const float* b = in1 + start;

        // Backward peak pass: the envelope of what lies ahead, decaying with the attack.
        float g = 0.0f;
        for (std::int32_t i = n - 1; i >= 0; --i) {
            const float peak = std::max(std::fabs(a[i]) + kLeftPeakMargin, std::fabs(b[i]));
            g = std::max(peak, g * attack);
            env[i] = g;
        }

        // Forward envelope with release toward 0.99, one linked gain for both channels.
        // The release never takes the envelope below the peak envelope of the sample in
        // hand: on a steady or slowly falling hot level it would otherwise sink a hair
        // under the sample's own peak and let that sample out above full scale.
        float* oa = out0 + start;
        float* ob = out1 + start;
        for (std::int32_t i = 0; i < n; ++i) {
            if (env[i] > envelope) {
                envelope = env[i];
            } else {
                envelope += (kReleaseTarget - envelope) * release;
                if (envelope < env[i])
                    envelope = env[i];
            }
            const float l = a[i];
            const float r = b[i];
            if (envelope > 1.0f) {
                // Divided rather than multiplied by a rounded reciprocal, so that a sample
                // equal to the envelope comes out at exactly full scale, never above.
                oa[i] = l / envelope;
                ob[i] = r / envelope;
            } else {
                oa[i] = l;
                ob[i] = r;
            }
        }
    }
    envelope_ = envelope;
}

} // namespace N4
} // namespace Zel
