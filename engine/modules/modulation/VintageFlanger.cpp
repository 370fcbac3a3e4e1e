/*
 * Mixes a stereo signal with a swept delay of itself, with one mono feedback path shared by both
 * channels. The ring interleaves left and right, and writing runs downwards, two samples a frame.
 * In each frame process writes input plus feedback, moves the sweep, reads both delayed channels
 * and derives from their sum the band-pass value that the next frame feeds back. setParameter
 * stores targets, which process picks up at the start of a block.
 */
#include "engine/modules/modulation/VintageFlanger.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeExp s_rate("%.2f", "Hz", 0.016f, 10.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeFloat s_headroom("%.1f", "dB FS", -20.0f, 0.0f);

const zqParameterInfo s_params[VintageFlanger::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Rate", 0, 0.5f, "Rate", &s_rate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &s_percent, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {3, "Headroom", 0, 0.5f, "Headroom", &s_headroom, nullptr, 0, nullptr},
    {4, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
};

constexpr float kLineSeconds = 0.015f;
constexpr int kMinHalfLine = 8;
constexpr float kHighestBandCoefficient = 16000.0f / 44100.0f;
constexpr float kDenormal = 1e-8f;
constexpr float kGlideSeconds = 0.015f; // mix, input gain, feedback and headroom, each stage

// Peaks at 0.5, not 1, so the sweep adds at most half of range_ to the minimum delay.
inline float triangle(float phase) { return phase > 0.5f ? 1.0f - phase : phase; }

} // namespace

VintageFlanger::VintageFlanger(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

VintageFlanger::~VintageFlanger() = default;

zqDSP* VintageFlanger::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new VintageFlanger(parent, streamInfo); }
const zqParameterInfo* VintageFlanger::parameterTable() { return s_params; }

bool VintageFlanger::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    dc_ = band_ = low_ = 0.0f;
    // Below 44.1 kHz the feedback band-pass keeps its 44.1 kHz coefficient: a larger one
    // raises its gain until the loop runs away, even below 91 % Feedback.
    bandCoefficient_ = std::min(kHighestBandCoefficient, 16000.0f / sampleRate);
    // Two samples per frame, so the length is always even. The write position relies on this.
    length_ = 2 * std::max(kMinHalfLine, static_cast<int>(kLineSeconds * sampleRate));
    line_.resize(length_, 2);
    // Matches the sweep at phase 0, so the delay does not have to glide into place.
    delay_ = minimum_;
    mix_.setTime(kGlideSeconds, sampleRate);
    inputGain_.setTime(kGlideSeconds, sampleRate);
    loop_.setTime(kGlideSeconds, sampleRate);
    headroom_.setTime(kGlideSeconds, sampleRate);
    mix_.settle();
    inputGain_.settle();
    loop_.settle(feedback_.load());
    headroom_.settle(threshold_.load());
    phase_ = 0.0f;
    glide_ = std::min(1.0f, 25.0f / sampleRate);
    // Must be odd at the start of a frame: right goes to the odd index, left to the even one
    // below. Each frame moves it down by two, and the wrap to length_ - 1 is odd again.
    write_ = 1;
    return true;
}

void VintageFlanger::setParameter(std::int32_t index, float value)
{
    N4Effect::setParameter(index, zqParameterType::sanitize(value));
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kRate: increment_ = 0.016f * std::exp(6.437752f * x) / sampleRate; break;
    case kDepth: {
        // Depth 0 sweeps from 0.8 to 0.85 ms and depth 1 from 0.1 to 6.85 ms, so more depth also
        // lowers the shortest delay.
        const float d = (1.0f - x) * (1.0f - x);
        minimum_ = (0.0007f * d + 0.0001f) * sampleRate;
        range_ = (0.0135f - 0.0134f * d) * sampleRate;
        break;
    }
    case kFeedback:
        // The factor reaches about 1 at 0.91 and then climbs more steeply, to 1.135 at full. The
        // input gain falls meanwhile, from 1 at 0.6 to 0.5 at full.
        feedback_ = x <= 0.91f ? 1.1f * x : 1.0f + 1.5f * (x - 0.91f);
        inputGain_.setTarget(x < 0.6f ? 1.0f : 1.0f - 3.125f * (x - 0.6f) * (x - 0.6f));
        break;
    // A negative floor for the band-pass state: 0.5 gives -exp(-2.9), about -0.055. Higher
    // settings move it further from zero, so limiting starts later.
    case kHeadroom: threshold_ = -std::exp(2.5f * x - 4.15f); break;
    case kMix: mix_.setTarget(x); break;
    default: break;
    }
}

bool VintageFlanger::setData(std::int32_t code, const void* data, std::int32_t size)
{
    (void)data;
    (void)size;
    if (code != kQuietCode)
        return false;
    // Only ever lowers the feedback. The parameter value stays as it was, so the next setParameter
    // for Feedback or the next prepare brings the old amount back.
    if (feedback_.load() > kQuietFeedback)
        feedback_ = kQuietFeedback;
    return true;
}

float VintageFlanger::sweepTarget() const
{
    return triangle(phase_) * range_.load(std::memory_order_relaxed) + minimum_.load(std::memory_order_relaxed);
}

void VintageFlanger::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (!beginStereoBlock(line_.data != nullptr, inputs, outputs, offset, frames))
        return;
    const float inc = increment_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        // While idle the LFO keeps time, and smoothed values and delay jump to where they should
        // be, so that sound resumes without a leftover glide.
        phase_ = std::fmod(phase_ + static_cast<float>(frames) * inc, 1.0f);
        mix_.settle();
        inputGain_.settle();
        loop_.settle(feedback_.load(std::memory_order_relaxed));
        headroom_.settle(threshold_.load(std::memory_order_relaxed));
        delay_ = sweepTarget();
        return;
    }
    mix_.beginBlock();
    inputGain_.beginBlock();
    loop_.begin(feedback_.load(std::memory_order_relaxed));
    headroom_.begin(threshold_.load(std::memory_order_relaxed));
    const float range = range_.load(std::memory_order_relaxed);
    const float minimum = minimum_.load(std::memory_order_relaxed);
    const int R = length_;
    // The longest delay that keeps the read and its neighbour inside the ring.
    const float longest = static_cast<float>(R / 2 - 2);
    float* b = line_.data;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    for (std::int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];
        const float fb = loop_.advance();
        const float threshold = headroom_.advance();
        float f = band_ * fb;
        // Tracks the slow average of the feedback and takes it out, so that an offset cannot build
        // up around the loop. The one-sided limiting below can create one.
        dc_ += (f - dc_) * glide_;
        f -= dc_;
        b[write_] = xr * inputGain_.current + f;
        --write_;
        b[write_] = xl * inputGain_.current + f;
        inputGain_.advance();

        phase_ += inc;
        if (phase_ > 1.0f)
            phase_ -= 1.0f;
        delay_ += (triangle(phase_) * range + minimum - delay_) * glide_;

        const float d = std::min(longest, std::max(0.0f, delay_));
        const int whole = static_cast<int>(d);
        const float u = d - static_cast<float>(whole);
        // Steps of two stay on the same channel, so i is even and at most R - 2. The reads below
        // then reach R + 1 at most, the second of the two guard samples.
        int i = write_ + 2 * whole;
        if (i >= R)
            i -= R;
        const float yl = b[i] + (b[i + 2] - b[i]) * u;
        const float yr = b[i + 1] + (b[i + 3] - b[i + 1]) * u;

        if (--write_ < 0) {
            // Refreshes the guards with the newest first pair, so that interpolation across the
            // end of the ring continues at its start.
            b[R] = b[0];
            b[R + 1] = b[1];
            write_ = R - 1;
        }
        // Limits one side only: with a threshold of -0.055, a band_ of -0.2 is replaced by -0.055,
        // while positive values pass unchanged. This bounds the feedback when its factor exceeds
        // 1.
        const float g = std::max(threshold, band_);
        band_ = g + ((yl + yr + kDenormal) - low_ - 2.0f * g) * bandCoefficient_;
        // Uses the band_ just computed; together the two lines form a state-variable filter whose
        // band output is fed back.
        low_ += band_ * bandCoefficient_;

        outL[n] = xl + (yl - xl) * mix_.current;
        outR[n] = xr + (yr - xr) * mix_.current;
        mix_.advance();
    }
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
