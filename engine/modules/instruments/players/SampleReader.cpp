#include "engine/modules/instruments/players/SampleReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/HeldNotes.h"

namespace Zel {
namespace N4 {

namespace {

enum Path : int { kPlain = 0, kTwoHeads = 1, kFourHeads = 2 };

template <class T, int CH> struct HeadStep {
    SampleReader& r;
    const T* d;
    float half;
    std::int32_t ends[4];

    // Two sub-samples of one head, summed into v; false when the head ran out.
    bool take(int w, float* v)
    {
        const std::int32_t stride = r.strideOf(w);
        for (int sub = 0; sub < 2; ++sub) {
            r.frac[w] += half;
            while (r.frac[w] >= 1.0f) {
                r.frac[w] -= 1.0f;
                r.head[w] += stride;
                if (r.head[w] == ends[w] && !r.wrapHead(w))
                    return false;
            }
            const std::int32_t i = r.head[w];
            const float f = r.frac[w];
            for (int c = 0; c < CH; ++c) {
                const float a = static_cast<float>(d[i + c]);
                const float b = static_cast<float>(d[i + stride + c]);
                v[c] += a + (b - a) * f;
            }
        }
        return true;
    }
};

template <class T, int CH, int PATH>
std::int32_t renderWith(SampleReader& r, const T* d, float* outL, float* outR, std::int32_t frames, float increment,
                        float e)
{
    HeadStep<T, CH> s{r, d, 0.5f * increment, {r.pairEnd(0), r.pairEnd(1), r.pairEnd(2), r.pairEnd(3)}};
    if (PATH == kPlain) {
        const float g = r.plainGain * r.gain[0];
        for (std::int32_t i = 0; i < frames; ++i) {
            float a[2] = {0.0f, 0.0f};
            if (!s.take(0, a))
                return i;
            outL[i] = g * a[0];
            if (CH == 2)
                outR[i] = g * a[1];
        }
        return frames;
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        r.phase += e;
        if (r.phase >= 0.5f) {
            r.swapPairs(e);
            return i;
        }
        const float p = r.phase;
        const float even = r.k0 + r.k2 * p * p;
        const float odd = r.k1 * p + r.k3 * p * p * p;
        const float gIn = even + odd, gOut = even - odd;
        float a[2] = {0, 0}, b[2] = {0, 0}, c[2] = {0, 0}, dd[2] = {0, 0};
        if (!s.take(0, a))
            return i;
        if (PATH == kFourHeads && !s.take(1, b))
            return i;
        if (!s.take(2, c))
            return i;
        if (PATH == kFourHeads && !s.take(3, dd))
            return i;
        for (int ch = 0; ch < CH; ++ch) {
            const float outgoing = r.gain[0] * a[ch] + (PATH == kFourHeads ? r.gain[1] * b[ch] : 0.0f);
            const float incoming = r.gain[2] * c[ch] + (PATH == kFourHeads ? r.gain[3] * dd[ch] : 0.0f);
            (ch == 0 ? outL : outR)[i] = gOut * outgoing + gIn * incoming;
        }
    }
    return frames;
}

template <class T, int CH>
std::int32_t renderPath(SampleReader& r, const T* d, float* outL, float* outR, std::int32_t frames, float increment,
                        float e)
{
    if (r.gain[1] != 0.0f || r.gain[3] != 0.0f)
        return renderWith<T, CH, kFourHeads>(r, d, outL, outR, frames, increment, e);
    if (r.fadeRate == 0.0f)
        return renderWith<T, CH, kPlain>(r, d, outL, outR, frames, increment, e);
    return renderWith<T, CH, kTwoHeads>(r, d, outL, outR, frames, increment, e);
}

} // namespace

std::int32_t SampleReader::render(float* outL, float* outR, std::int32_t frames, float increment)
{
    if (frames <= 0 || endFrame < 2 || (!floatData && !int16Data)) {
        finished = 1;
        return 0;
    }
    if (swapped && isPastEnd(pairEnd(0), pairEnd(2))) {
        finished = 1;
        return 0;
    }
    const float e = fadeRate * increment;
    if (phase < -0.5f - e)
        phase = -0.5f - e;
    if (floatData)
        return channels == 2 ? renderPath<float, 2>(*this, floatData, outL, outR, frames, increment, e)
                             : renderPath<float, 1>(*this, floatData, outL, outR, frames, increment, e);
    return channels == 2 ? renderPath<std::int16_t, 2>(*this, int16Data, outL, outR, frames, increment, e)
                         : renderPath<std::int16_t, 1>(*this, int16Data, outL, outR, frames, increment, e);
}

bool SampleReader::wrapHead(int which)
{
    if (loopLength == 0) {
        finished = 1;
        return false;
    }
    head[which] = std::max(0, head[which] - loopLength * strideOf(which));
    return true;
}

bool SampleReader::isPastEnd(std::int32_t endAB, std::int32_t endCD) const
{
    for (int w = 0; w < 4; ++w) {
        const std::int32_t end = w < 2 ? endAB : endCD;
        const bool before = strideOf(w) > 0 ? head[w] < end : head[w] > end;
        if (!before)
            return true;
    }
    return false;
}

void SampleReader::swapPairs(float step)
{
    head[kA] = head[kC];
    frac[kA] = frac[kC];
    gain[kA] = gain[kC];
    strideAB = strideCD;
    head[kB] = head[kD];
    frac[kB] = frac[kD];
    gain[kB] = gain[kD];
    phase -= 1.0f + step;
    swapped = 1;
}

void SampleReader::setBlend(float c, float g)
{
    k0 = (0.5f + 0.2071f * c) * g;
    k1 = (1.5f - 0.5f * c) * g;
    k2 = -0.8284f * c * g;
    k3 = (2.0f * c - 2.0f) * g;
}

// ------------------------------------------------------------ playback curves

PlaybackCurve::PlaybackCurve()
{
    reset();
}

PlaybackCurve::~PlaybackCurve()
{
    delete[] current_.load();
    for (const Retired& r : retired_)
        delete[] r.points;
}

void PlaybackCurve::install(Point* fresh)
{
    Point* old = current_.exchange(fresh, std::memory_order_acq_rel);
    if (!old)
        return;
    // A block running now may still read the old array: it is freed by collect() once
    // the block clock has moved on.
    std::lock_guard<std::mutex> hold(retiredLock_);
    retired_.push_back({old, clock_ ? clock_->load(std::memory_order_acquire) : 0u});
}

bool PlaybackCurve::setPoints(const void* bytes, std::int32_t length)
{
    if (!bytes || length == 0) {
        install(new Point[1]{{1, defaultValue}});
        return true;
    }
    if (length % 8 != 0 || length < 8 || length > 8000)
        return false;
    const std::int32_t count = length / 8;
    Point* copy = new Point[static_cast<std::size_t>(count)];
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    if (copy[0].position != count) {
        byteSwap32(copy, count * 2);
        if (copy[0].position != count) {
            delete[] copy;
            return false;
        }
    }
    // A curve value is a fraction: a curve holding one that is no number is refused,
    // the others are kept within 0 to 1.
    for (std::int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(copy[i].value)) {
            delete[] copy;
            return false;
        }
        copy[i].value = std::clamp(copy[i].value, 0.0f, 1.0f);
    }
    install(copy);
    return true;
}

void PlaybackCurve::reset()
{
    defaultValue = 0.5f;
    install(new Point[1]{{1, 0.5f}});
}

void PlaybackCurve::collect()
{
    const std::uint32_t now = clock_ ? clock_->load(std::memory_order_acquire) : 0u;
    std::lock_guard<std::mutex> hold(retiredLock_);
    auto keep = retired_.begin();
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
        if (!clock_ || it->stamp != now)
            delete[] it->points;
        else
            *keep++ = *it;
    }
    retired_.erase(keep, retired_.end());
}

std::size_t PlaybackCurve::retiredCount()
{
    std::lock_guard<std::mutex> hold(retiredLock_);
    return retired_.size();
}

void PlaybackCurveCursor::start(const PlaybackCurve* c)
{
    curve = c;
    seen = c ? c->points() : nullptr;
    index = 0;
    slope = 0.0f;
    if (seen && seen[0].position > 1 && seen[1].position != 0)
        slope = (seen[1].value - seen[0].value) / static_cast<float>(seen[1].position);
}

float PlaybackCurveCursor::valueAt(double position)
{
    if (!curve)
        return 0.5f;
    const PlaybackCurve::Point* p = curve->points();
    const std::int32_t count = std::max(1, p[0].position);
    const bool replaced = p != seen;
    seen = p;
    if (index > count - 1) {
        index = count - 1;
        slope = 0.0f;
    }
    if (position < 0.0)
        position = 0.0;
    auto positionOf = [p](std::int32_t i) { return i == 0 ? 0.0 : static_cast<double>(p[i].position); };
    const std::int32_t before = index;
    if (position < positionOf(index) && index > 0) {
        while (position < positionOf(index) && index > 0)
            --index;
    } else {
        while (index < count - 1 && position > positionOf(index + 1))
            ++index;
    }
    if (index != before || replaced) {
        slope = 0.0f;
        if (index < count - 1) {
            const double distance = positionOf(index + 1) - positionOf(index);
            if (distance > 0.0)
                slope = static_cast<float>((p[index + 1].value - p[index].value) / distance);
        }
    }
    return static_cast<float>((position - positionOf(index)) * slope + p[index].value);
}

} // namespace N4
} // namespace Zel
