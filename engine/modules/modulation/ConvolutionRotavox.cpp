#include "engine/modules/modulation/ConvolutionRotavox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[ConvolutionRotavox::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Speed", 0, 0.5f, "Speed", &s_percent, nullptr, 0, nullptr},
};

constexpr float kInputScale = 0.1f;
constexpr float kNoiseScale = 1e-6f / 32767.0f; // a uniform 0..1e-6 offset

} // namespace

ConvolutionRotavox::ConvolutionRotavox(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    if (parent) {
        std::int32_t size = 0;
        auto* patch = static_cast<N4Patch*>(const_cast<void*>(parent->getData('N4pp', &size)));
        content* cache = patch ? patch->getContentCache() : nullptr;
        if (cache)
            takeResponses(cache->load(kContentPath, true, false));
    }
    setParameterTable(s_params, kParamCount, kParamCount);
}

ConvolutionRotavox::~ConvolutionRotavox()
{
    if (content_)
        content_->release();
}

zqDSP* ConvolutionRotavox::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new ConvolutionRotavox(parent, streamInfo); }
const zqParameterInfo* ConvolutionRotavox::parameterTable() { return s_params; }

void ConvolutionRotavox::takeResponses(N4ContentItem* item)
{
    content_ = item;
    auto* map = dynamic_cast<SampleMap*>(item);
    SampleZone* zone = map ? map->findZone(60, 64) : nullptr;
    Sample* s = zone ? zone->sample : nullptr;
    if (!s || !s->data || s->channels < 1 || s->frames < 1)
        return;
    // A loop of 0 frames, or longer than the history, leaves the table unusable.
    const std::int32_t length = s->loopLength;
    if (length < 1 || length > kMaxResponse || s->frames / length < 1)
        return;
    const std::int32_t count = s->frames / length;
    const std::size_t used = static_cast<std::size_t>(count) * static_cast<std::size_t>(length);
    if (s->dataFormat == Sample::kFormatFloat && s->channels == 1) {
        responses_ = static_cast<const float*>(s->data);
    } else if (s->dataFormat == Sample::kFormatFloat || s->dataFormat == Sample::kFormat16) {
        // First channel only, as floats.
        converted_.resize(used);
        for (std::size_t i = 0; i < used; ++i) {
            const std::size_t at = i * static_cast<std::size_t>(s->channels);
            converted_[i] = s->dataFormat == Sample::kFormatFloat
                                ? static_cast<const float*>(s->data)[at]
                                : static_cast<float>(static_cast<const std::int16_t*>(s->data)[at]) * (1.0f / 32768.0f);
        }
        responses_ = converted_.data();
    } else {
        return;
    }
    length_ = length;
    count_ = count;
}

bool ConvolutionRotavox::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    setParameter(kSpeed, values[kSpeed]);
    std::memset(history_, 0, sizeof history_);
    write_ = 0;
    position_ = 0.0f;
    return true;
}

void ConvolutionRotavox::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index == kSpeed)
        speed_.store(static_cast<float>(count_ + 1) * 10.0f * v * v / sampleRate, std::memory_order_relaxed);
}

void ConvolutionRotavox::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                 std::int32_t offset)
{
    if (!responses_ || frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    const float speed = speed_.load(std::memory_order_relaxed);
    const float count = static_cast<float>(count_);
    if (!runTail(flags, frames)) {
        position_ = std::fmod(position_ + static_cast<float>(frames) * speed, count);
        return;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const std::int32_t L = length_;
    float* history = history_;
    for (std::int32_t i = 0; i < frames; ++i) {
        history[write_] = (inL[i] + inR[i]) * kInputScale + static_cast<float>(random_.next()) * kNoiseScale;
        if (--write_ < 0)
            write_ = L - 1;
        position_ += speed;
        if (position_ >= count)
            position_ -= count;
        const std::int32_t k = std::min(static_cast<std::int32_t>(position_), count_ - 1);
        const float* h = responses_ + static_cast<std::size_t>(k) * static_cast<std::size_t>(L);
        // history[(write + j) mod L] x h[j], as two straight runs.
        const std::int32_t first = L - write_;
        const float* a = history + write_;
        float y = 0.0f;
        for (std::int32_t j = 0; j < first; ++j)
            y += a[j] * h[j];
        const float* h2 = h + first;
        for (std::int32_t j = 0; j < write_; ++j)
            y += history[j] * h2[j];
        outL[i] += y;
        outR[i] += y;
    }
}

} // namespace N4
} // namespace Zel
