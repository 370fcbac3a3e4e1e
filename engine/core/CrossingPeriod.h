#pragma once
// CrossingPeriod: the period of a pitched signal from the upward zero crossings of a
// band-limited copy, to a small fraction of a sample. The copy is a band-pass around
// the detection coefficient k (per sample); a crossing counts once the copy has swung
// well below zero since the last one (against its recent deepest swing), so shallow
// dips that come and go with the sampling phase are passed over; crossings closer than
// the shortest period are skipped. The crossing intervals are kept: when they repeat in
// a pattern of up to four crossings, the period spans the whole pattern, averaged over
// as many repeats as agree closely (a period that moves, with vibrato or while the copy
// settles, leaves the average at once); with no pattern the period found before holds.
//
//   CrossingPeriod p;
//   p.reset(sampleRate, 665.0f / sampleRate, 0.002f * sampleRate, 500.0f);
//   for each sample: p.push(0.5f * (left + right));   // p.period() in samples
#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

class CrossingPeriod {
public:
    // The copy's coefficient, the shortest period counted and the period held until the
    // first pattern is seen (all in samples or per sample).
    void reset(float sampleRate, float coefficient, float shortest, float initial);
    // Back to the state reset left: nothing seen, the initial period held.
    void restart();
    void setCoefficient(float coefficient) { k_ = coefficient; }
    float coefficient() const { return k_; }

    // One input sample (a tiny offset keeps the filter out of denormals).
    void push(float x)
    {
        x += 1e-8f;
        const float v = x - s1_ - s2_;
        s1_ += k_ * v;
        const float y = y_ + (v - y_) * k_;
        s2_ += k_ * s1_;
        peak_ = std::max(-y, peak_ * decay_);
        if (-y > kArmDepth * peak_)
            armed_ = true;
        if (armed_ && y_ < 0.0f && y * y_ < 0.0f && since_ > shortest_) {
            const float frac = y_ / (y_ - y);
            noteCrossing(since_ + frac);
            since_ = -frac;
            armed_ = false;
        }
        y_ = y;
        since_ += 1.0f;
    }

    float period() const { return period_; }

private:
    static constexpr int kIntervals = 32;
    static constexpr int kPatternCrossings = 4; // crossings per period a pattern may hold
    static constexpr float kArmDepth = 0.25f;   // of the copy's recent deepest swing
    // A repeat agrees with the average within this many samples and this share of it.
    static constexpr float kAgreeSamples = 0.1f;
    static constexpr float kAgreeShare = 0.001f;

    void noteCrossing(float interval);

    float k_ = 0.0f;
    float s1_ = 0.0f, s2_ = 0.0f, y_ = 0.0f;
    float peak_ = 0.0f, decay_ = 0.0f;
    bool armed_ = true;
    float period_ = 500.0f, since_ = 500.0f;
    float shortest_ = 88.2f, initial_ = 500.0f;
    float intervals_[kIntervals] = {};
    int count_ = 0, head_ = 0;
};

// The crossing intervals seen last: when they repeat in a pattern of several crossings,
// the period spans the whole pattern, averaged over the repeats that agree closely.
inline void CrossingPeriod::noteCrossing(float interval)
{
    intervals_[head_] = interval;
    head_ = (head_ + 1) % kIntervals;
    count_ = std::min(count_ + 1, kIntervals);
    auto back = [this](int i) { return intervals_[(head_ - 1 - i + 2 * kIntervals) % kIntervals]; };
    auto close = [](float a, float b) { return std::fabs(a - b) <= 0.5f + 0.01f * b; };
    // Repeats join the average only while they agree closely: a period that moved
    // (vibrato, the copy's first swings) leaves it at once.
    auto agrees = [](float a, float b) { return std::fabs(a - b) <= kAgreeSamples + kAgreeShare * b; };
    for (int j = 1; j <= kPatternCrossings && 2 * j <= count_; ++j) {
        bool repeats = true;
        for (int i = 0; i < j && repeats; ++i)
            repeats = close(back(i), back(i + j));
        if (!repeats)
            continue;
        float sum = 0.0f;
        for (int i = 0; i < j; ++i)
            sum += back(i);
        int periods = 1;
        while ((periods + 1) * j <= count_) {
            float next = 0.0f;
            for (int i = 0; i < j; ++i)
                next += back(periods * j + i);
            if (!agrees(next, sum / static_cast<float>(periods)))
                break;
            sum += next;
            ++periods;
        }
        period_ = sum / static_cast<float>(periods);
        return;
    }
}

} // namespace N4
} // namespace Zel
