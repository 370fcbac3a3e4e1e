/*
 * Distorts a stereo signal and lays random noise over it, at a level that a gate takes from the
 * input. Parameter changes become coefficients in k_, which process loads at the start of a block;
 * five of them glide from sample to sample, while the pop level is read straight from values.
 * Within a sample the order is gate, filter and distortion, pops, rumble, crackles, and the noise
 * stages share the level n_ and the draw r. The coefficients depend on the sample rate, so prepare
 * has to run before process.
 */
#include "engine/modules/modulation/Vinyl.h"

#include <algorithm>
#include <cmath>

#include "engine/core/LevelBound.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypePercent s_percent("%.0f");
zqParameterTypeExp s_freq(nullptr, "Hz", 50.0f, 5000.0f);
zqParameterTypeOnOff s_onOff;
zqParameterTypeExp s_tone(nullptr, "Hz", 3500.0f, 14000.0f);
zqParameterTypeExp s_seconds(nullptr, "s", 0.01f, 10.0f);

const zqParameterInfo s_params[Vinyl::kParamCount] = {
    {0, "Drive", 0, 0.0f, "Drive", &s_percent, nullptr, 0, nullptr},
    {1, "Freq", 0, 0.5f, "Freq", &s_freq, nullptr, 0, nullptr},
    {2, "Reso", 0, 0.5f, "Reso", &s_percent, nullptr, 0, nullptr},
    {3, "Saturation", 0, 0.5f, "Saturation", &s_percent, nullptr, 0, nullptr},
    {4, "Wide", 0, 1.0f, "Wide", &s_onOff, nullptr, 0, nullptr},
    {5, "Noise", 0, 0.5f, "Noise Level", &s_percent, nullptr, 0, nullptr},
    {6, "Density", 0, 0.5f, "Density", &s_percent, nullptr, 0, nullptr},
    {7, "Tone", 0, 1.0f, "Tone", &s_tone, nullptr, 0, nullptr},
    {8, "Pops", 0, 0.33f, "Pops", &s_percent, nullptr, 0, nullptr},
    {9, "Hold", 0, 0.334f, "Hold", &s_seconds, nullptr, 0, nullptr},
    {10, "Release", 0, 0.667f, "Release", &s_seconds, nullptr, 0, nullptr},
};

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHighestTone = 0.4f; // of the sample rate, near the coefficient's peak
constexpr float kGlideSeconds = 0.015f; // drive, filter, saturation and width, each stage

} // namespace

Vinyl::Vinyl(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

zqDSP* Vinyl::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Vinyl(parent, streamInfo);
}

const zqParameterInfo* Vinyl::parameterTable()
{
    return s_params;
}

float Vinyl::random()
{
    return static_cast<float>(plat::rand()) * (1.0f / 32767.0f);
}

bool Vinyl::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    bL_ = lL_ = bR_ = lR_ = 0.0f;
    crackleCountdown_ = 0;
    sL1_ = sL2_ = sR1_ = sR2_ = 0.0f;
    z1_ = z2_ = 0.0f;
    kr_ = 500.0f / sampleRate;
    kv_ = 32.0f / sampleRate;
    // The coefficients contain the sample rate, so they are derived again here, before the glides
    // below settle on them.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothGlide* g : {&drive_, &frequency_, &damping_, &saturation_, &sign_})
        g->setTime(kGlideSeconds, sampleRate);
    drive_.settle(k_.d.load(std::memory_order_relaxed));
    frequency_.settle(std::log(k_.h.load(std::memory_order_relaxed)));
    damping_.settle(k_.q.load(std::memory_order_relaxed));
    saturation_.settle(k_.s.load(std::memory_order_relaxed));
    sign_.settle(k_.w.load(std::memory_order_relaxed));
    e_ = 0.25f * k_.noise.load(std::memory_order_relaxed);
    n_ = 0.0f;
    holdCounter_ = k_.holdLength.load(std::memory_order_relaxed); // expired
    popCountdown_ = static_cast<int>(random() * sampleRate);
    popMark_ = -1;
    v_ = 0.0f;
    pulse_ = 0.0f;
    return true;
}

void Vinyl::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // The value has to be stored first, because applySetting reads values and not the argument.
    zqDSP::setParameter(index, value);
    applySetting(index);
}

void Vinyl::applySetting(std::int32_t index)
{
    const float x = zqParameterType::sanitize(values[index]);
    const float rate = sampleRate;
    switch (index) {
    case kDrive:
    case kReso: {
        const float drive = zqParameterType::sanitize(values[kDrive]);
        const float reso = zqParameterType::sanitize(values[kReso]);
        // Drive acts by its square and resonance lowers it: full drive with resonance 0.5 gives 16
        // - 2.4 = 13.6, with a damping of 0.65.
        k_.d.store(drive * drive * (16.0f - 4.8f * reso), std::memory_order_relaxed);
        k_.q.store(1.0f - 0.7f * reso, std::memory_order_relaxed);
        break;
    }
    case kFreq:
        // The range is 50 Hz to 5000 Hz, with 500 Hz at 0.5. The cap of 1 is reached at the top of
        // it once the rate is below about 31.4 kHz.
        k_.h.store(std::min(kTwoPi * 50.0f * std::exp(4.60517f * x) / rate, 1.0f), std::memory_order_relaxed);
        break;
    case kSaturation:
        k_.s.store(1.0f - x * x, std::memory_order_relaxed);
        break;
    case kWide:
        k_.w.store(zqParameterType::isOn(x) ? -1.0f : 1.0f, std::memory_order_relaxed);
        break;
    case kNoise:
        // The two curves meet at 0.25, so the level has no jump at 0.5; full noise gives 2.75.
        k_.noise.store(x < 0.5f ? x * x : 10.0f * (x - 0.5f) * (x - 0.5f) + 0.25f, std::memory_order_relaxed);
        k_.changed.store(true, std::memory_order_relaxed);
        break;
    case kDensity:
        k_.spacing.store(std::exp(1.69f - 4.69f * x), std::memory_order_relaxed);
        k_.crackleThreshold.store(0.07f * x + 0.01f, std::memory_order_relaxed);
        break;
    case kTone: {
        k_.toneMix.store(0.5f * x + 0.16f, std::memory_order_relaxed);
        k_.toneDamping.store(0.35f * (x + 1.0f), std::memory_order_relaxed);
        // The tone filter's frequency stays below Nyquist: 14 kHz is past it at 8 kHz, where
        // the coefficient's polynomial turns negative and the filter runs away.
        const float c = std::min(3500.0f * std::exp(1.3862944f * x) / rate, kHighestTone);
        // The polynomial peaks at c = 6.7 / 16, about 0.419, so with c held to 0.4 a higher tone
        // still gives a larger coefficient, at most 1.4.
        k_.toneCoefficient.store((6.7f - 8.0f * c) * c, std::memory_order_relaxed);
        k_.changed.store(true, std::memory_order_relaxed);
        break;
    }
    case kHold:
        k_.holdLength.store(static_cast<int>(0.01f * std::exp(6.907755f * x) * rate), std::memory_order_relaxed);
        break;
    case kRelease:
        // The factor is applied once per sample. At the default 0.667 the inner exponential is
        // about 2.3, so the noise falls to a tenth in one second.
        k_.releaseFactor.store(std::exp(-std::exp(5.44f - 6.9077f * x) / rate), std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

bool Vinyl::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != 'N4zz')
        return N4Effect::setData(code, data, size);
    // The part was disabled: a long hold becomes at most a second, a long release short.
    k_.holdLength.store(std::min(k_.holdLength.load(std::memory_order_relaxed), static_cast<int>(sampleRate)),
                        std::memory_order_relaxed);
    // Only the derived factor changes, so a later setParameter or prepare brings back the stored
    // setting. 7.3 is about what the Release formula gives at 0.5, so the limit joins on without a
    // step.
    if (values[kRelease] > 0.5f)
        k_.releaseFactor.store(std::exp(-7.3f / sampleRate), std::memory_order_relaxed);
    return true;
}

void Vinyl::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    if (!runTail(flags, frames) && n_ < 0.0001f)
        return; // silent input and the noise has died away
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);

    const float rate = sampleRate;
    drive_.begin(k_.d.load(std::memory_order_relaxed));
    frequency_.begin(std::log(k_.h.load(std::memory_order_relaxed)));
    damping_.begin(k_.q.load(std::memory_order_relaxed));
    saturation_.begin(k_.s.load(std::memory_order_relaxed));
    sign_.begin(k_.w.load(std::memory_order_relaxed));
    float h = std::exp(frequency_.current);
    const float N = k_.noise.load(std::memory_order_relaxed);
    const float D = k_.spacing.load(std::memory_order_relaxed);
    const float pc = k_.crackleThreshold.load(std::memory_order_relaxed);
    constexpr float kc = 40.0f;
    const float tm = k_.toneMix.load(std::memory_order_relaxed);
    const float td = k_.toneDamping.load(std::memory_order_relaxed);
    const float tc = k_.toneCoefficient.load(std::memory_order_relaxed);
    const int holdLength = k_.holdLength.load(std::memory_order_relaxed);
    const float release = k_.releaseFactor.load(std::memory_order_relaxed);
    const float pops = zqParameterType::sanitize(values[kPops]);
    const float popGain = 4.0f * pops * pops;

    // A countdown of 0 makes the next sample fire a crackle, which draws its filter coefficient
    // from the new tone. A wait longer than the present density allows is dropped too, such as 4 s
    // left over when the limit has become 0.05 s.
    if (k_.changed.exchange(false, std::memory_order_relaxed) || static_cast<float>(crackleCountdown_) > D * rate)
        crackleCountdown_ = 0;
    e_ = std::min(e_, 0.4f * n_);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        float L = inL[i] + 1e-8f;
        float R = inR[i] + 1e-8f;
        const float d = drive_.advance();
        const float q = damping_.advance();
        const float s = saturation_.advance();
        const float w = sign_.advance();
        if (frequency_.moving)
            h = std::exp(frequency_.advance());
        // Noise gate: the noise follows the music.
        if (std::fabs(L + R) > 0.003f) {
            n_ = N;
            holdCounter_ = 0;
            // The crackles below pull e_ to random levels, so it is lifted only when under half of
            // 0.4 * N; setting it at each loud sample would undo that movement.
            if (0.2f * N > e_)
                e_ = 0.4f * N;
        } else if (holdCounter_ < holdLength) {
            ++holdCounter_;
        } else {
            n_ *= release;
        }
        // Filter and rectifying distortion.
        const float hpL = L - q * bL_ - lL_;
        bL_ += h * hpL;
        lL_ += h * bL_;
        const float aL = std::fabs(hpL);
        // s blends the rectified signal a with 4 * a * a. At a = 0.25 both are 0.25, so saturation
        // leaves that level alone, while with s near 1 quieter parts shrink and louder ones grow.
        L += d * ((4.0f * aL * aL - aL) * s + aL);
        const float hpR = R - q * bR_ - lR_;
        bR_ += h * hpR;
        lR_ += h * bR_;
        const float aR = std::fabs(hpR);
        R += d * w * ((4.0f * aR * aR - aR) * s + aR);

        float r = random();
        // Pops.
        --popCountdown_;
        // A pop fires when the countdown runs out, which reloads it with 0.8 to 1.8 s, and also
        // when it meets popMark_, for an extra thump shortly before the next regular one.
        if (popCountdown_ < 0 || popCountdown_ == popMark_) {
            v_ += (r - 0.5f) * popGain * n_;
            if (popCountdown_ < 0)
                popCountdown_ = static_cast<int>((r + 0.8f) * rate);
            r = random();
            // A quarter of the draws give -1, which means no extra pop. The others put the mark
            // within the last 0.03 s of the countdown, at most 1440 samples at 48 kHz.
            popMark_ = r > 0.75f ? -1 : static_cast<int>(0.04f * rate * r + 0.02f);
            // The parity of the mark routes the thump: odd, including -1, into the rumble filter,
            // even into the tone filter through X below.
            pulse_ = (popMark_ & 1) ? 1.0f : 0.0f;
        }
        v_ += (1e-8f - v_) * kv_;
        // Rumble.
        const float u = (v_ * pulse_ + r - 0.5f) * e_ + 1e-8f;
        // Two integrators form a low-pass near 80 Hz, from 500 / (2 * pi); z2_ has to come second
        // because it takes the new z1_.
        z1_ += (u - z1_ - z2_) * kr_;
        z2_ += z1_ * kr_;
        L += z2_;
        R += z2_;
        // Crackles.
        float cL = 1e-8f;
        float cR = 1e-8f;
        // Depending on density, 1 to 8 percent of the samples get here. z1_ enters with opposite
        // signs, so the two sides differ.
        if (r < pc) {
            const float m = (r - pc) * kc;
            cL = (z1_ + z2_) * m;
            cR = (z2_ - z1_) * m;
        }
        if (--crackleCountdown_ < 0) {
            e_ += (0.4f * n_ * r - e_) * 0.33f;
            fc_ = ((r - 1.0f) * tm + 1.0f) * tc;
            // The fourth power favours short waits, so crackles tend to cluster: r = 0.5 gives a
            // sixteenth of the longest wait.
            crackleCountdown_ = static_cast<int>(r * r * r * r * D * rate);
            const float r1 = random();
            const float r2 = random();
            cL = r1 * r1 * r * r * n_;
            cR = r2 * r2 * r * r * n_;
        }
        const float X = (1.0f - pulse_) * v_;
        sL1_ += (X + cL - td * sL1_ - sL2_) * fc_;
        sL2_ += sL1_ * fc_;
        sR1_ += (X + cR - td * sR1_ - sR2_) * fc_;
        sR2_ += sR1_ * fc_;
        outL[i] = boundLevel(L + sL2_, kLevelBoundHighKnee);
        outR[i] = boundLevel(R + sR2_, kLevelBoundHighKnee);
    }
}

} // namespace N4
} // namespace Zel
