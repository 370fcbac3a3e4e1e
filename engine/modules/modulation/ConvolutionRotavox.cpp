/*
 * Convolves the mono input with a response chosen by a slowly advancing table position, and adds
 * the result to both outputs. The constructor fetches the table once through takeResponses; if
 * that fails, responses_ stays null and process does nothing. setParameter turns Speed into table
 * steps per sample, which process adds up in position_. process works in chunks: it appends inputs
 * to the history in line_, splits the chunk into runs that share a response, lets convolve render
 * each run and shifts the history for the next chunk.
 */
#include "engine/modules/modulation/ConvolutionRotavox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/core/FourLanes.h"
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
    // responses_ may point straight into this item's sample data, so the item is held for the
    // whole life of the module.
    if (content_)
        content_->release();
}

zqDSP* ConvolutionRotavox::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new ConvolutionRotavox(parent, streamInfo); }
const zqParameterInfo* ConvolutionRotavox::parameterTable() { return s_params; }

void ConvolutionRotavox::takeResponses(N4ContentItem* item)
{
    // Kept before any check, so that the destructor releases the item even when its table is
    // turned down below.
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
    // Frames that do not fill a whole response are dropped: 1000 frames with a loop of 300 give 3
    // responses and leave 100 frames unused.
    const std::int32_t count = s->frames / length;
    const std::size_t used = static_cast<std::size_t>(count) * static_cast<std::size_t>(length);
    if (s->dataFormat == Sample::kFormatFloat && s->channels == 1) {
        // Used in place without a copy, which works only because content_ keeps the item.
        responses_ = static_cast<const float*>(s->data);
    } else if (s->dataFormat == Sample::kFormatFloat || s->dataFormat == Sample::kFormat16) {
        // First channel only, as floats.
        converted_.resize(used);
        for (std::size_t i = 0; i < used; ++i) {
            // Steps over the other channels of an interleaved frame: with two channels, frame 5 is
            // read at index 10.
            const std::size_t at = i * static_cast<std::size_t>(s->channels);
            converted_[i] = s->dataFormat == Sample::kFormatFloat
                                ? static_cast<const float*>(s->data)[at]
                                : static_cast<float>(static_cast<const std::int16_t*>(s->data)[at]) * (1.0f / 32768.0f);
        }
        responses_ = converted_.data();
    } else {
        return;
    }
    // Set only once the table is usable; until then both stay 0 alongside the null responses_.
    length_ = length;
    count_ = count;
}

bool ConvolutionRotavox::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // The speed depends on the sample rate, so it is worked out again here. The table itself is
    // left alone, as it does not change after construction.
    setParameter(kSpeed, values[kSpeed]);
    std::memset(line_, 0, sizeof line_);
    position_ = 0.0f;
    return true;
}

void ConvolutionRotavox::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    // Measured in responses per sample. With 100 responses, v = 0.5 and 48 kHz this is 101 x 10 x
    // 0.25 / 48000 = 0.00526, so a response lasts about 190 samples and the table turns about 2.5
    // times a second.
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
        // The rotor keeps turning through silence. A whole block is added in one go, which can
        // pass the end of the table more than once, hence fmod instead of a single subtraction.
        position_ = std::fmod(position_ + static_cast<float>(frames) * speed, count);
        return;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const std::int32_t L = length_;
    std::int32_t response[kChunk];
    float wet[kChunk];
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(frames - done, kChunk);
        // The L - 1 older inputs sit in front, so this chunk's inputs start at index L - 1. The
        // last index used is at most 1023 + 255 = 1278, within the 1280 floats of line_.
        float* x = line_ + (L - 1);
        for (std::int32_t i = 0; i < n; ++i) {
            // The whole chunk is read before an output of it is written, so inputs and outputs may
            // share buffers.
            x[i] = (inL[done + i] + inR[done + i]) * kInputScale + static_cast<float>(random_.next()) * kNoiseScale;
            position_ += speed;
            if (position_ >= count)
                position_ -= count;
            response[i] = std::min(static_cast<std::int32_t>(position_), count_ - 1);
        }
        // Runs of outputs that share a response convolve together.
        for (std::int32_t i = 0; i < n;) {
            std::int32_t end = i + 1;
            while (end < n && response[end] == response[i])
                ++end;
            // line_ and wet are passed from the start of the chunk and i and end index into both,
            // so each run sees the history that belongs to its own outputs.
            convolve(line_, responses_ + static_cast<std::size_t>(response[i]) * static_cast<std::size_t>(L), L, i,
                     end, wet);
            i = end;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            outL[done + i] += wet[i];
            outR[done + i] += wet[i];
        }
        // Keeps the newest L - 1 inputs for the next chunk. Source and target overlap whenever L -
        // 1 is larger than n, so memcpy would not do.
        std::memmove(line_, line_ + n, sizeof(float) * static_cast<std::size_t>(L - 1));
        done += n;
    }
}

namespace {

// Outputs i .. i + 4Q - 1 side by side, four to a vector; each lane sums its taps in the
// order a single output would.
template <int Q>
inline void convolveLanes(const float* line, const float* h, std::int32_t L, std::int32_t i, float* out)
{
    const FourLanes h0 = laneBroadcast(h[0]);
    FourLanes sum[Q];
    // Neighbouring outputs need neighbouring inputs for the same tap, so one load serves four
    // outputs and a single coefficient is spread over all lanes.
    for (int q = 0; q < Q; ++q)
        sum[q] = laneBroadcast(0.0f) + laneLoad(line + i + 4 * q) * h0;
    const float* x = line + L + i;
    for (std::int32_t j = 1; j < L; ++j) {
        const FourLanes hj = laneBroadcast(h[j]);
        for (int q = 0; q < Q; ++q)
            sum[q] += laneLoad(x + 4 * q - j) * hj;
    }
    for (int q = 0; q < Q; ++q)
        laneStore(out + i + 4 * q, sum[q]);
}

} // namespace

void ConvolutionRotavox::convolve(const float* line, const float* h, std::int32_t L, std::int32_t from,
                                  std::int32_t to, float* out)
{
    // One output's sum is a chain of dependent additions; eight vectors of four outputs
    // keep enough of them in flight.
    std::int32_t i = from;
    // A run of 45 outputs is split into one block of 32, three of 4 and one single output.
    for (; i + 32 <= to; i += 32)
        convolveLanes<8>(line, h, L, i, out);
    for (; i + 4 <= to; i += 4)
        convolveLanes<1>(line, h, L, i, out);
    for (; i < to; ++i) {
        float y = 0.0f;
        // h[0] meets the oldest input of the window and h[1] the newest. With L = 4 and i = 0 the
        // sum is h[0] line[0] + h[1] line[3] + h[2] line[2] + h[3] line[1]. The vector version has
        // to keep this pairing.
        y += line[i] * h[0];
        const float* x = line + L + i;
        for (std::int32_t j = 1; j < L; ++j)
            y += x[-j] * h[j];
        out[i] = y;
    }
}

} // namespace N4
} // namespace Zel
