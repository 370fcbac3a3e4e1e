/*
 * Builds a stereo chorus from up to six moving taps on two delay lines. Each sample is split at
 * the low cut: the low part bypasses the chorus, the rest is written to the lines, read back by
 * the taps, lifted in the treble, narrowed and mixed with the dry signal. Every 32 samples the LFO
 * phase moves on and aim gives each tap in use a step, which read then applies per sample. prepare
 * must run first, as it sizes the lines and renews the targets that depend on the sample rate;
 * setParameter leaves targets and flags that process picks up.
 */
#include "engine/modules/modulation/MultiChorus.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeSquared s_ms("%.2f", "ms", 0.0f, 24.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeString s_voices("3|4|6");
const zqParameterTypeString s_wave("Tri|Sine");

const zqParameterInfo s_params[MultiChorus::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &s_ms, nullptr, 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &s_ms, nullptr, 0, nullptr},
    {3, "Width", 0, 1.0f, "Width", &s_percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {5, "Mode", 0, 0.5f, "Voices", &s_voices, nullptr, 0, nullptr},
    {6, "LfoWave", 0, 1.0f, "LFO Wave", &s_wave, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kMaxMs = 24.0f;
// The longest delay asked for is 24 ms of depth, 24 ms of pre-delay and a fixed 5 ms, 53 ms in
// all. A larger kMaxMs or fixed part needs a longer line.
constexpr float kLineSeconds = 0.055f;
constexpr int kMinLine = 128;
// read reaches at most two slots past the last position, so fewer than two guards would not do.
constexpr int kGuards = 4;
constexpr float kEmphasis = 1.45f;
constexpr float kDenormal = 1e-8f;
constexpr float kTwoStageGain = 0.3535f;
constexpr float kHighestLowCut = 0.8f;
constexpr float kLevelGlideSeconds = 0.015f; // each stage
constexpr float kTimeGlideSeconds = 0.05f;   // depth and pre-delay: slow enough to be heard as no pitch
constexpr float kLowCutGlideSeconds = 0.1f;
constexpr float kLayoutFadeSeconds = 0.03f;  // each way
constexpr float kLayoutHoldSeconds = 0.03f;  // the voices reach their new places meanwhile

// Voice offset and gain of the middle pair by voices (3, 4, 6) and wave (tri, sine).
struct Layout {
    // The offset is in LFO phase units, where a full cycle is 2: 0.5 is a quarter cycle and 1.0 is
    // the opposite point.
    float offset, pairGain;
};
constexpr Layout kLayouts[3][2] = {
    {{0.5f, 0.5f}, {1.0f / 3.0f, 0.5f}},
    {{1.0f, 1.0f}, {0.4f, 1.0f}},
    {{1.0f, 1.0f}, {0.2857143f, 1.0f}},
};

// Takes off one cycle at most, so the argument must not exceed 3; the largest passed is a phase of
// 1 plus twice an offset of 1.
inline float wrap(float p) { return p > 1.0f ? p - 2.0f : p; }
inline float shape(float t, bool sine) { return sine ? t * t * (3.0f - 2.0f * t) : t; }

} // namespace

MultiChorus::MultiChorus(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

MultiChorus::~MultiChorus() = default;

zqDSP* MultiChorus::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new MultiChorus(parent, streamInfo); }
const zqParameterInfo* MultiChorus::parameterTable() { return s_params; }

bool MultiChorus::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    length_ = std::max(kMinLine, static_cast<int>(kLineSeconds * sampleRate));
    left_.resize(length_ + 1, kGuards);
    right_.resize(length_ + 1, kGuards);
    write_ = 0;
    for (Tap& t : taps_)
        t = Tap();
    phase_ = 0.0f;
    countdown_ = 1;
    bandL_ = lowL_ = bandR_ = lowR_ = emphasisL_ = emphasisR_ = 0.0f;
    // Targets are held in samples or relative to the sample rate, so the settings are applied
    // again for the new rate before the glides settle on them.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    seenMode_ = mode_;
    seenSine_ = sine_;
    for (SmoothValue* g : {&width_, &dry_, &wet_, &fade_})
        g->setTime(kLevelGlideSeconds, sampleRate);
    // Stepped once per update.
    depth_.setTime(kTimeGlideSeconds, sampleRate / kUpdate);
    delay_.setTime(kTimeGlideSeconds, sampleRate / kUpdate);
    lowCut_.setTime(kLowCutGlideSeconds, sampleRate / kUpdate);
    for (SmoothValue* g : {&depth_, &delay_, &width_, &lowCut_, &dry_, &wet_})
        g->settle();
    fade_.setTarget(1.0f);
    fade_.settle(0.0f);
    cut_ = -1.0f; // worked out at the first update
    layoutFade_.finish();
    gliding_ = true;
    return true;
}

// Refreshes only what voiceOffset and pairGain report. process looks up its own layout with
// seenMode_ and seenSine_, so a new choice is not heard until the layout fade is at its bottom.
void MultiChorus::applyMode()
{
    const Layout& l = kLayouts[mode_][sine_ ? 1 : 0];
    voiceOffset_ = l.offset;
    pairGain_ = l.pairGain;
}

void MultiChorus::applyMix()
{
    const float x = values[kMix];
    // k lifts both gains in mid-range: at Mix 0.5 it is 0.207, so the dry gain is 0.707 rather
    // than 0.5. It vanishes at 0 and 1, which leaves those ends purely wet or dry above the low
    // cut.
    const float k = 0.8284f * (x - x * x);
    dry_.setTarget(1.0f - x + k);
    wet_.setTarget((x + k) * 0.33f - (x + k) * values[kWidth] * 0.09669001f);
}

void MultiChorus::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    const float ms = 0.001f * sampleRate;
    switch (index) {
    // The phase covers 2 per cycle and moves once per update: 1 Hz at 48 kHz gives 64 / 48000 =
    // 0.00133, which is 1500 updates per cycle.
    case kRate: increment_ = 2.0f * kUpdate * kLfoRate001To10Hz.toPlain(x) / sampleRate; break;
    // Squared to match the displayed value: 0.5 gives 24 * 0.25 = 6 ms, or 288 samples at 48 kHz.
    case kDepth: depth_.setTarget(kMaxMs * x * x * ms); break;
    // aim takes a distance below 1 for a wrapped one and adds a whole line, so the delay is kept
    // just above one sample.
    case kPreDelay: delay_.setTarget(std::max(1.01f, kMaxMs * x * x * ms)); break;
    case kWidth:
        width_.setTarget(0.5f - 0.5f * x);
        applyMix();
        break;
    case kLowCut: {
        // The split runs at twice the displayed frequency.
        const float f = x >= 0.01f ? 2.0f * 20.0f * std::exp(3.912023f * x) : 5.0f;
        // The two-pole split is stable only below 0.828 (reached below about 7 kHz).
        lowCutCoefficient_ = std::min(kHighestLowCut, onePoleCoefficient(f / sampleRate));
        lowCut_.setTarget(std::log(f / sampleRate)); // it glides on the octave scale
        break;
    }
    case kMode:
        mode_ = s_voices.toStep(x);
        applyMode();
        break;
    case kLfoWave:
        sine_ = s_wave.toStep(x) != 0;
        applyMode();
        break;
    case kMix: applyMix(); break;
    default: break;
    }
    // The rate has no glide, so a change of it need not wake a skipped effect. The other settings
    // must make process run.
    if (index != kRate)
        gliding_ = true;
}

// The write position moves down one slot per sample, so a tap with step -1 keeps its delay. The
// step puts the tap at the target distance after kUpdate samples: from 100 to 116 it is 16 / 32 -
// 1 = -0.5. It is capped at 0 because read only carries the fraction downwards; a rise of more
// than 32 samples is spread over later updates.
void MultiChorus::aim(Tap& tap, float target) const
{
    float d = static_cast<float>(tap.index - write_);
    // The tap lies beyond the wrap: with length_ 2640, write_ 2600 and index 59 the distance is
    // -2541 + 2641 = 100.
    if (d < 1.0f)
        d += static_cast<float>(length_ + 1);
    tap.step = std::min(0.0f, (target - tap.fraction - d) / kUpdate - 1.0f);
}

// Moves the tap, then interpolates with weights that sum to 2, a gain the callers have to allow
// for. The weights are 1.5 and 0.5 at fraction 0, both branches give 0.5 and 1.5 at fraction 0.5,
// and fraction 1 equals fraction 0 of the next slot, so a gliding tap crosses slots without a
// jump.
float MultiChorus::read(Tap& tap, const float* b) const
{
    tap.fraction += tap.step;
    while (tap.fraction < 0.0f) {
        if (--tap.index < 0)
            tap.index = length_;
        tap.fraction += 1.0f;
    }
    const int i = tap.index;
    const float u = tap.fraction;
    if (u <= 0.5f)
        return 2.0f * b[i] + 2.0f * (b[i + 1] - b[i]) * (u + 0.25f);
    return (1.0f - u) * b[i] + 1.5f * b[i + 1] + (u - 0.5f) * b[i + 2];
}

void MultiChorus::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    if (!beginStereoBlock(left_.data != nullptr, inputs, outputs, offset, frames))
        return;
    const float inc = increment_.load(std::memory_order_relaxed);
    if (!gliding_ && !runTail(flags, frames)) {
        // Skipped: the LFO goes on at one step per update, held in -1..1.
        phase_ = std::fmod(phase_ + 1.0f + inc * static_cast<float>(frames) / kUpdate, 2.0f) - 1.0f;
        return;
    }
    // A new layout: the wet signal fades out, the voices take the new layout and reach
    // their places, and the wet signal fades in again.
    const int wantedMode = mode_.load(std::memory_order_relaxed);
    const bool wantedSine = sine_.load(std::memory_order_relaxed);
    if (layoutFade_.atBottom()) {
        seenMode_ = wantedMode;
        seenSine_ = wantedSine;
        layoutFade_.resume();
    } else if (wantedMode != seenMode_ || wantedSine != seenSine_) {
        layoutFade_.start(kLayoutFadeSeconds, kLayoutHoldSeconds, sampleRate);
    }
    if (layoutFade_.running())
        gliding_ = true;
    const int mode = seenMode_;
    const bool sine = seenSine_;
    // Cleared before the glides are examined, so a setParameter that lands during the block raises
    // it again for the next one.
    const bool stepping = gliding_.exchange(false);
    if (stepping) {
        bool again = false;
        // beginBlock stands left of the || so that it runs for all four glides, even once again is
        // true.
        for (SmoothValue* g : {&fade_, &width_, &dry_, &wet_})
            again = g->beginBlock() || again;
        if (again)
            gliding_ = true;
    }
    for (SmoothValue* g : {&lowCut_, &delay_, &depth_})
        g->beginBlock();

    const Layout& layout = kLayouts[mode][sine ? 1 : 0];
    const float o = layout.offset;
    const float pair = layout.pairGain;
    const bool twoStage = mode == 2 && !sine;
    const float sr = sampleRate;
    const float five = 0.005f * sr;
    float* bl = left_.data;
    float* br = right_.data;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];
        if (stepping)
            for (SmoothValue* g : {&fade_, &width_, &dry_, &wet_})
                g->advance();
        const float layoutGain = layoutFade_.advance();
        if (--countdown_ <= 0) {
            countdown_ = kUpdate;
            phase_ += inc;
            for (SmoothValue* g : {&delay_, &depth_})
                g->advance();
            // A negative cut_ marks the first update after prepare. After that the coefficient is
            // worked out only while the low cut moves.
            if (lowCut_.moving || cut_ < 0.0f)
                cut_ = std::min(kHighestLowCut, onePoleCoefficient(std::exp(lowCut_.advance())));
            phase_ = wrap(phase_);
            const float depth = depth_.current;
            const float delay = delay_.current;
            if (twoStage) {
                // The offset is 1 in this layout, so t1 equals 1 - t and t2 equals t: taps 4 and
                // 5, which thicken the mono sum, move in step with taps 0 and 1 at half the depth.
                const float t = std::fabs(phase_);
                const float t1 = std::fabs(wrap(phase_ + o));
                const float t2 = std::fabs(wrap(phase_ + 2.0f * o));
                aim(taps_[0], depth * t + delay);
                aim(taps_[1], depth * (1.0f - t) + delay + five);
                aim(taps_[2], depth * t1 + 0.5f * delay + 1.0f);
                aim(taps_[3], depth * (1.0f - t1) + 0.5f * delay + five);
                aim(taps_[4], 0.5f * depth * t2 + five);
                aim(taps_[5], 0.5f * depth * (1.0f - t2) + five);
            } else {
                const float t1 = shape(std::fabs(phase_), sine);
                const float dA = mode == 1 && sine ? depth * (20.0f / 23.0f) : depth;
                // Even taps feed the left and odd taps the right. With 3 voices taps 2 and 3 share
                // one target and form a middle voice at half gain on both sides; otherwise the
                // right tap of a pair moves opposite to the left one.
                const float t2 = mode == 0 ? shape(std::fabs(wrap(phase_ + 2.0f * o)), sine) : 1.0f - t1;
                const float t3 = shape(std::fabs(wrap(phase_ + o)), sine);
                const float t4 = mode == 0 ? t3 : 1.0f - t3;
                const float dB = mode == 2 && sine ? depth * (19.0f / 23.0f) : depth;
                const float eB = mode == 1 && !sine ? 0.5f * delay + five : delay;
                aim(taps_[0], dA * t1 + delay);
                aim(taps_[1], dA * t2 + delay);
                aim(taps_[2], dB * t3 + eB);
                aim(taps_[3], dB * t4 + eB);
                if (mode == 2) {
                    const float t5 = shape(std::fabs(wrap(phase_ + 2.0f * o)), sine);
                    aim(taps_[4], depth * (17.0f / 23.0f) * t5 + delay);
                    aim(taps_[5], depth * (17.0f / 23.0f) * (1.0f - t5) + delay);
                }
            }
        }

        const float c = cut_;
        // Two-pole split: lowL_ holds what lies below the low cut, hl goes to the lines. The tiny
        // constant keeps the recursive states from decaying into denormals on silence.
        const float hl = xl - 2.0f * bandL_ - lowL_ + kDenormal;
        bandL_ += c * hl;
        lowL_ += c * bandL_;
        const float hr = xr - 2.0f * bandR_ - lowR_ + kDenormal;
        bandR_ += c * hr;
        lowR_ += c * bandR_;

        float sl, srt;
        if (twoStage) {
            const float m = hl + hr;
            // The 0.5 cancels the gain of 2 in read, so y5 and y6 come back at the level of m and
            // the three add evenly into the second line.
            bl[write_] = fade_.current * 0.5f * m;
            const float y5 = read(taps_[4], bl);
            const float y6 = read(taps_[5], bl);
            br[write_] = (y5 + m + y6) * fade_.current * kTwoStageGain;
        } else {
            bl[write_] = hl * fade_.current;
            br[write_] = hr * fade_.current;
        }
        // Once slot 0 is filled, slots 0 to 3 are copied behind the end, so a tap at the last slot
        // finds its older neighbours there without a wrap test.
        if (--write_ < 0) {
            write_ = length_;
            for (int g = 0; g < kGuards; ++g) {
                bl[length_ + 1 + g] = bl[g];
                br[length_ + 1 + g] = br[g];
            }
        }
        if (twoStage) {
            const float y1 = read(taps_[0], br);
            const float y2 = read(taps_[1], br);
            const float y3 = read(taps_[2], br);
            const float y4 = read(taps_[3], br);
            sl = y1 + y3;
            srt = y4 + y2;
        } else {
            sl = read(taps_[0], bl) + pair * read(taps_[2], bl);
            srt = read(taps_[1], br) + pair * read(taps_[3], br);
            if (mode == 2) {
                sl += read(taps_[4], bl);
                srt += read(taps_[5], br);
            }
        }
        // A coefficient above 1 makes this one-pole a treble lift: the gain is 1 at DC and 1.45 /
        // 0.55 = 2.6 at the Nyquist frequency, against the treble lost to the averaging in read.
        emphasisL_ += (sl + kDenormal - emphasisL_) * kEmphasis;
        emphasisR_ += (srt + kDenormal - emphasisR_) * kEmphasis;
        // width_ is 0 at full Width, which leaves the sides alone, and 0.5 at none, where e is
        // half the difference and both sides become their mean.
        const float e = (emphasisL_ - emphasisR_) * width_.current;
        const float wet = wet_.current * layoutGain;
        outL[n] = (emphasisL_ - e) * wet + (xl - lowL_) * dry_.current + lowL_;
        outR[n] = (emphasisR_ + e) * wet + (xr - lowR_) * dry_.current + lowR_;
    }
    if (flags)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
}

} // namespace N4
} // namespace Zel
