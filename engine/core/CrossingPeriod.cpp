#include "engine/core/CrossingPeriod.h"

namespace Zel {
namespace N4 {

namespace {
constexpr float kPeakSeconds = 0.05f; // the deepest swing's decay time
// A repeat agrees with the average within this many samples and this share of it.
constexpr float kAgreeSamples = 0.1f;
constexpr float kAgreeShare = 0.001f;
} // namespace

void CrossingPeriod::reset(float sampleRate, float coefficient, float shortest, float initial)
{
    k_ = coefficient;
    decay_ = std::exp(-1.0f / (kPeakSeconds * sampleRate));
    shortest_ = shortest;
    initial_ = initial;
    restart();
}

void CrossingPeriod::restart()
{
    s1_ = s2_ = y_ = 0.0f;
    peak_ = 0.0f;
    armed_ = true;
    period_ = since_ = initial_;
    count_ = head_ = 0;
}

void CrossingPeriod::noteCrossing(float interval)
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
