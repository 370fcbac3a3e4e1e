#include "engine/core/CrossingPeriod.h"

namespace Zel {
namespace N4 {

namespace {
constexpr float kPeakSeconds = 0.05f; // the deepest swing's decay time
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

} // namespace N4
} // namespace Zel
