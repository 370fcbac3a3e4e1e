/*
 * Records the summed input channels in a ring and turns the stretch before the latest upward zero
 * crossing into (minimum, maximum) points on request. process writes the ring and notes the
 * crossing slot; setData walks back from that slot, gathers the points in store_ and scales them
 * into the caller's buffer. prepare has to size the ring first, as both do nothing useful without
 * it.
 */
#include "engine/modules/modulation/Oscilloscope.h"

#include <algorithm>
#include <cmath>

#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

Oscilloscope::Oscilloscope(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info) {}

Oscilloscope::~Oscilloscope() = default;

zqDSP* Oscilloscope::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new Oscilloscope(parent, streamInfo); }

bool Oscilloscope::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info ? info : getStreamInfo());
    write_ = 0;
    ringLength_ = std::max(static_cast<std::int32_t>(0.25f * sampleRate), 1);
    ring_.resize(ringLength_, 0);
    previous_ = 0.0f;
    crossing_ = 0;
    return true;
}

void Oscilloscope::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    (void)flags;
    if (frames <= 0 || !inputs || !inputs[0] || !inputs[1] || !ring_.data || ringLength_ <= 0)
        return;
    // In place the signal is already in the outputs; otherwise it is copied through.
    if (outputs)
        for (int c = 0; c < 2; ++c)
            if (outputs[c] && outputs[c] != inputs[c])
                std::copy(inputs[c] + offset, inputs[c] + offset + frames, outputs[c] + offset);
    const float* a = inputs[0] + offset;
    const float* b = inputs[1] + offset;
    float* ring = ring_.data;
    std::int32_t w = write_;
    float prev = previous_;
    std::int32_t crossing = crossing_;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float m = a[i] + b[i];
        // The slot noted is the first positive sample after one at or below zero. Silence leaves
        // the last crossing in place.
        if (prev * m <= 0.0f && m > 0.0f)
            crossing = w;
        // Adding the previous sum smooths the trace and raises its level: two channels at a steady
        // 1.0 are stored as 4.0.
        ring[w] = prev + m;
        if (++w == ringLength_)
            w = 0;
        prev = m;
    }
    write_ = w;
    previous_ = prev;
    crossing_ = crossing;
}

bool Oscilloscope::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kTraceCode || size != static_cast<std::int32_t>(sizeof(TraceRequest)) || !data)
        return false;
    const auto* request = static_cast<const TraceRequest*>(data);
    const std::int32_t n = std::min(request->count, kMaxPoints);
    // The request was addressed to this effect, so it counts as handled although the points stay
    // unwritten.
    if (n < 1 || !request->points || !ring_.data || ringLength_ <= 0)
        return true;
    zqStreamInfo* si = getStreamInfo();
    const float rate = si && si->getSampleRate() > 0.0f ? si->getSampleRate() : sampleRate;
    // Each sample fills this share of a point: 100 points at 48 kHz give 0.104, about 9.6 samples
    // per point. Above 1 some points would get no sample and keep the start values of lo and hi.
    const float step = std::min(50.0f * static_cast<float>(n) / rate, 1.0f);
    const float* ring = ring_.data;
    std::int32_t slot = std::min(std::max(crossing_, 0), ringLength_ - 1);
    float lo = 10.0f, hi = -10.0f, fill = 0.0f, peak = 0.0f;
    // Points are filled from the last to the first because the ring is walked from new to old.
    std::int32_t j = n - 1;
    while (j >= 0) {
        if (fill >= 1.0f) {
            store_[j][0] = lo;
            store_[j][1] = hi;
            peak = std::max(peak, std::max(hi, -lo));
            --j;
            fill -= 1.0f;
            lo = 10.0f;
            hi = -10.0f;
            continue;
        }
        const float s = ring[slot];
        if (--slot < 0)
            slot = ringLength_ - 1;
        fill += step;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // The two forms meet at a peak of 1, where both give 32760, so results fit int16. The 0.05
    // keeps silence from dividing by zero and lets very quiet signals look smaller.
    const float scale = peak > 1.0f ? 32760.0f / peak : 34398.0f / (peak + 0.05f);
    for (std::int32_t k = 0; k < n; ++k) {
        request->points[2 * k] = static_cast<std::int16_t>(std::trunc(scale * store_[k][0]));
        request->points[2 * k + 1] = static_cast<std::int16_t>(std::trunc(scale * store_[k][1]));
    }
    return true;
}

} // namespace N4
} // namespace Zel
