/*
 * Mixes the host's input channels into the passing signal and filters out DC, working through the
 * stream manager that the constructor fetches from the parent patch. Parameter changes only set a
 * target for the level, and process glides toward it sample by sample. The peak of each processed
 * block goes into an atomic, which getData takes and turns into a meter reading. Without a stream
 * manager, process returns before touching anything.
 */
#include "engine/modules/modulation/AudioInput.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);

const zqParameterInfo s_params[AudioInput::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
};

constexpr float kDenormal = 1e-8f;
constexpr float kAudible = 1e-6f;
constexpr float kLevelGlideSeconds = 0.015f;
constexpr std::uint32_t kEightChannels = 0xF00000;

// Host channel feeding each engine channel (L, R, Ls, Rs, C, LFE) for 1..6 host
// channels; -1: the silent spare buffer; the row's count of processed channels first.
struct Mapping {
    int processed;
    int source[6];
};
// Indexed by host channel count. With three, host channel 1 feeds C and 2 feeds R, so five
// channels are processed although Ls and Rs have no host source.
const Mapping s_mappings[7] = {
    {0, {-1, -1, -1, -1, -1, -1}}, {1, {0, -1, -1, -1, -1, -1}}, {2, {0, 1, -1, -1, -1, -1}},
    {5, {0, 2, -1, -1, 1, -1}},    {4, {0, 1, 2, 3, -1, -1}},    {5, {0, 2, 3, 4, 1, -1}},
    {6, {0, 2, 3, 4, 1, 5}},
};

} // namespace

AudioInput::AudioInput(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    if (parent) {
        std::int32_t size = 0;
        const auto* patch = static_cast<const N4Patch*>(parent->getData('N4pp', &size));
        if (patch && size > 0)
            streams_ = patch->getStreamManager();
    }
}

AudioInput::~AudioInput() = default;

zqDSP* AudioInput::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new AudioInput(parent, streamInfo); }
const zqParameterInfo* AudioInput::parameterTable() { return s_params; }

bool AudioInput::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // The one-pole corner is coefficient * rate / 2π, so 125 / 2π gives about 19.9 Hz at any
    // sample rate.
    dcCoeff_ = 125.0f / sampleRate;
    // Starting at the same offset that process adds to its input makes silence come out as exactly
    // zero from the first sample.
    std::fill(dc_, dc_ + kChannels, kDenormal);
    setParameter(kLevel, values[kLevel]);
    level_.setTime(kLevelGlideSeconds, sampleRate);
    level_.settle();
    peak_ = meter_ = 0.0f;
    return true;
}

void AudioInput::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    // Square law: 0.5 gives gain 1 (0 dB), 1 gives 4 (about +12 dB), 0 mutes.
    if (index == kLevel)
        level_.setTarget(4.0f * v * v);
}

const void* AudioInput::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kMeterCode) {
        // Taking the peak leaves -1 behind, so a second read before the next block keeps the
        // previous meter value.
        const float peak = peak_.exchange(-1.0f, std::memory_order_relaxed);
        // Full scale reads 1 and a peak of 0.1 about 0.65; silence goes negative, to about -1.76,
        // as only the top is clamped.
        if (peak >= 0.0f)
            meter_ = std::min(std::log(peak + 1e-8f) * 0.15f + 1.0f, 1.0f);
        if (size)
            *size = static_cast<std::int32_t>(sizeof(meter_));
        return &meter_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void AudioInput::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !streams_)
        return;
    const int hostCount = std::min(std::max(static_cast<int>(streams_->inputChannelCount), 0), 6);
    float** host = streams_->hostInputs;
    const Mapping& map = s_mappings[host ? hostCount : 0];
    if (map.processed == 0)
        return;
    const float* spare = streams_->scratch.data();
    if (!spare || streams_->scratch.length() < offset + frames)
        spare = nullptr;

    // The level glides smoothly; all channels take the same value at each sample.
    const bool moving = level_.beginBlock();
    const float held = level_.current;
    float peak = 0.0f;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Advanced once per frame, outside the channel loop; otherwise the glide would speed up
        // with the channel count.
        const float level = moving ? level_.advance() : held;
        for (int c = 0; c < map.processed; ++c) {
            float* out = outputs[c];
            const float* in = inputs[c];
            const int s = map.source[c];
            const float* src = s >= 0 ? host[s] : spare;
            if (!out || !in)
                continue;
            const float h = src ? level * src[offset + i] : 0.0f;
            // Measures only the scaled host signal, before the passing input is added.
            peak = std::max(peak, std::fabs(h));
            const float x = h + in[offset + i] + kDenormal;
            dc_[c] += (x - dc_[c]) * dcCoeff_;
            out[offset + i] = x - dc_[c];
        }
    }
    peak_ = peak;
    notifyObservers(5, kMeterCode, 0.0f);
    if (flags) {
        if (map.processed > 2 && peak > kAudible)
            *flags |= kEightChannels;
        // Output counts as sounding if either the host signal or the passing input does.
        if (peak > kAudible || !(*flags & zelPlugin::kProcessInputSilent))
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
}

} // namespace N4
} // namespace Zel
