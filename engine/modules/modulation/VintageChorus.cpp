/*
 * Mixes the dry stereo input with a modulated delay of its mono sum. process reads the swept tap
 * first, then moves the write position down by one and stores the filtered input plus feedback
 * there, so larger indices hold older samples. setParameter only sets targets and raises gliding_;
 * process steps the smoothed values while that flag asks for it. prepare must size the line before
 * process does any work.
 */
#include "engine/modules/modulation/VintageChorus.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeFloat s_rate("%.2f", "Hz", 0.4f, 3.2f);
const zqParameterTypeSquared s_ms("%.2f", "ms", 0.0f, 10.0f);
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[VintageChorus::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Rate", 0, 0.5f, "Rate", &s_rate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &s_ms, nullptr, 0, nullptr},
    {2, "Mix", 0, 0.5f, "Mix/Width", &s_percent, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &s_percent, nullptr, 0, nullptr},
};

// The line must outlast the deepest sweep: 1.75 ms plus 9.8 ms is 11.55 ms, within these 12 ms.
constexpr float kLineSeconds = 0.012f;
constexpr float kFixedTapSeconds = 0.005f;
constexpr float kBaseDelaySeconds = 0.00175f;
constexpr float kDepthSeconds = 0.0098f;
constexpr int kMinLine = 16;
// Cubic interpolation reads b[i] to b[i + 3] with i up to length_ - 1, so three samples past the
// end must be valid.
constexpr int kGuards = 3;
constexpr float kDenormal = 1e-8f;

constexpr float kLevelGlideSeconds = 0.015f; // each stage
constexpr float kDepthGlideSeconds = 0.05f;  // slow enough to be heard as no pitch

} // namespace

VintageChorus::VintageChorus(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kPublished, kParamCount);
}

VintageChorus::~VintageChorus() = default;

zqDSP* VintageChorus::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new VintageChorus(parent, streamInfo); }
const zqParameterInfo* VintageChorus::parameterTable() { return s_params; }

bool VintageChorus::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Rate and depth are scaled by the sample rate, so all targets are worked out again here,
    // before the settle calls below jump to them.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    s1_ = s2_ = s3_ = s4_ = 0.0f;
    k_ = sampleRate <= 64000.0f ? 19051.0f / sampleRate + 0.24f : 33290.0f / sampleRate + 0.029f;
    k_ = std::min(k_, 1.0f); // the input filter stays stable at the lowest rates
    phase_ = 0.0f;
    smoothing_ = std::min(1.0f, 200.0f / sampleRate);
    length_ = std::max(kMinLine, static_cast<int>(kLineSeconds * sampleRate));
    line_.resize(length_, kGuards);
    write_ = 0;
    lfo_ = 0.0f;
    baseDelay_ = kBaseDelaySeconds * sampleRate;
    fixedOffset_ = std::min(length_ - 1, static_cast<int>(kFixedTapSeconds * sampleRate));
    depth_.setTime(kDepthGlideSeconds, sampleRate);
    feedback_.setTime(kLevelGlideSeconds, sampleRate);
    depth_.settle();
    feedback_.settle();
    for (SmoothValue& c : c_) {
        c.setTime(kLevelGlideSeconds, sampleRate);
        c.settle();
    }
    // The setParameter calls above raised this flag, but everything has just been settled.
    gliding_ = false;
    indicator_.publish(0.0f);
    return true;
}

void VintageChorus::applyMix()
{
    // The gains are, in order: dry left, dry right, swept tap left, swept tap right and fixed tap
    // left. Both branches meet at x = 0.5, with dry gains of 0.71, tap gains of about 0.2175 * g
    // and no fixed tap, so crossing the middle makes no jump.
    const float x = values[kMix];
    const float f = feedback_.getTarget();
    const float g = 1.0f - f;
    if (x >= 0.5f) {
        c_[0].setTarget(0.58f * x + 0.42f);
        c_[1].setTarget(1.42f * (1.0f - x));
        // Uses the target just set for c_[1], so the order matters. At x = 1 both reach 0 and the
        // swept tap is heard on the right only.
        c_[2].setTarget(0.3063f * g * c_[1].getTarget());
        c_[3].setTarget((0.215f * x + 0.11f) * g);
        c_[4].setTarget((x - 0.5f) * f);
    } else {
        c_[0].setTarget(1.0f - 0.58f * x);
        c_[1].setTarget(1.0f - 0.58f * x);
        c_[2].setTarget(0.435f * x * g);
        c_[3].setTarget(0.435f * x * g);
        c_[4].setTarget(0.0f);
    }
}

void VintageChorus::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kRate: increment_ = 2.0f * (0.4f + 2.8f * x) / sampleRate; break;
    // Squared for finer control at small depths: at 48 kHz, 0.5 gives 0.0098 * 0.25 * 48000, about
    // 118 samples.
    case kDepth: depth_.setTarget(kDepthSeconds * x * x * sampleRate); break;
    case kFeedback:
        // Tops out at 0.44. The line's low-pass has a gain of 2 at DC and the tap a gain of at
        // most about 1, so the loop gain there stays near 0.88. The mix gains depend on this
        // target and have to follow it.
        feedback_.setTarget(0.44f * (2.0f * x - x * x));
        applyMix();
        break;
    case kMix: applyMix(); break;
    default: break;
    }
    if (index != kRate)
        gliding_ = true;
}

const void* VintageChorus::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kLfoCode) {
        if (size)
            *size = static_cast<std::int32_t>(sizeof(float));
        return indicator_.answer();
    }
    if (size)
        *size = 0;
    return nullptr;
}

void VintageChorus::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (!beginStereoBlock(line_.data != nullptr, inputs, outputs, offset, frames))
        return;
    const float inc = increment_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        // With no glide pending, only the LFO phase moves on, as far as the skipped frames would
        // have taken it. A pending glide is still processed to its end.
        if (!gliding_) {
            phase_ = std::fmod(phase_ + static_cast<float>(frames) * inc, 2.0f);
            return;
        }
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
    // Cleared before the targets are picked up, so a parameter change arriving meanwhile raises it
    // again and is handled in the next block.
    const bool stepping = gliding_.exchange(false);
    if (stepping) {
        bool again = feedback_.beginBlock();
        for (SmoothValue& c : c_)
            again = c.beginBlock() || again;
        again = depth_.beginBlock() || again;
        if (again)
            gliding_ = true;
    }

    float* b = line_.data;
    const int L = length_;
    const float longest = static_cast<float>(L - 1);
    int j = write_ + fixedOffset_;
    if (j >= L)
        j -= L;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];
        if (stepping) {
            depth_.advance();
            feedback_.advance();
            for (SmoothValue& c : c_)
                c.advance();
        }
        phase_ += inc;
        if (phase_ > 2.0f)
            phase_ -= 2.0f;
        // Folds the 0..2 phase into a triangle from 0 to 1. The next line bends it slightly, 0.5
        // becoming 0.475, and rounds its corners with a one-pole filter.
        const float t = phase_ > 1.0f ? 2.0f - phase_ : phase_;
        lfo_ += ((t * t - t) * 0.1f + t - lfo_) * smoothing_;

        const float D = std::min(longest, std::max(0.0f, lfo_ * depth_.current + baseDelay_));
        const int whole = static_cast<int>(D);
        const float u = D - static_cast<float>(whole);
        int i = write_ + whole;
        if (i >= L)
            i -= L;
        const float p0 = b[i], p1 = b[i + 1], p2 = b[i + 2], p3 = b[i + 3];
        // The bracket is twice a Catmull-Rom curve from p1 to p2. The last factor halves it again
        // and makes the gain follow the sweep, from 0.91 at lfo_ = 0 to 1.0 at lfo_ = 1.
        const float y = ((((4.0f * p2 + 2.0f * p0 - 5.0f * p1 - p3) + (3.0f * (p1 - p2) - p0 + p3) * u) * u + p2 - p0) * u +
                         2.0f * p1) *
                        (0.045f * lfo_ + 0.455f);

        // The start of the line is copied behind its end before writing restarts at the top, so a
        // read across the end continues smoothly.
        if (--write_ < 0) {
            for (int g = 0; g < kGuards; ++g)
                b[L + g] = b[g];
            write_ = L - 1;
        }
        if (--j < 0)
            j = L - 1;
        outL[n] = xl * c_[0].current + y * c_[2].current + b[j] * c_[4].current;
        outR[n] = y * c_[3].current + xr * c_[1].current;

        // The tiny offset keeps the filter states from decaying into slow denormal numbers.
        const float v = xl + xr + y * feedback_.current + kDenormal;
        s1_ += (v - s1_) * k_;
        const float s2 = s2_ + (s1_ - s2_) * k_;
        // Takes the sum of the old and new s2, so s2_ may only be replaced after this line. At
        // rest s3_ is 0 and s4_ is twice s2_.
        s3_ += ((s2_ + s2) - s4_ - s3_) * k_;
        s2_ = s2;
        s4_ += k_ * s3_;
        b[write_] = s4_;
    }
    indicator_.publish(phase_ > 1.0f ? 1.0f : 0.0f);
}

} // namespace N4
} // namespace Zel
