#include "engine/modules/time/reverbs/CompactReverb.h"

#include <cmath>

#include "framework/zqParameterType.h"

#include "engine/core/OnePole.h"

namespace Zel {
namespace N4 {

namespace {
constexpr float kAudible = 0.000001f;
}

float compactOnePole(float hz, float inverseRate)
{
    return onePoleCoefficient(hz * inverseRate);
}

CompactReverb::CompactReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table,
                             int rows)
    : N4Effect(parent, streamInfo)
{
    rowCount_ = rows < kMaxRows ? rows : kMaxRows;
    for (int i = 0; i < rowCount_; ++i)
        rows_[i] = table[i];
    setParameterTable(rows_, rowCount_, rowCount_);
}

bool CompactReverb::storeParameter(std::int32_t index, float value, float& x, float& old)
{
    const bool inside = index >= 0 && index < rowCount_;
    old = inside ? static_cast<float>(values[index]) : 0.0f;
    zqDSP::setParameter(index, value);
    if (!inside)
        return false;
    x = zqParameterType::sanitize(values[index]);
    return true;
}

void CompactReverb::setMix(float x, float wetScale, float wetCurve)
{
    dryTarget_ = 1.0f - x * x;
    wetTarget_ = wetScale * wetCurve;
}

void CompactReverb::makeFullyWet(std::int32_t mixIndex, float wet)
{
    rows_[mixIndex].defaultValue = 1.0f;
    values[mixIndex] = 1.0f;
    notifyObservers(1, mixIndex, 1.0f);
    dryTarget_ = 0.0f;
    wetTarget_ = wet;
}

bool CompactReverb::enterBlock(std::uint32_t* flags, std::int32_t frames, bool changePending)
{
    if (runTail(flags, frames))
        return true;
    if (!changePending)
        return false;
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    return true;
}

void CompactReverb::keepTailWhileAudible(std::uint32_t* flags, float* left, float* right, std::int32_t frames)
{
    if (!flags || !(*flags & zelPlugin::kProcessInputSilent))
        return;
    for (float* ch : {left, right}) {
        if (!ch)
            continue;
        for (std::int32_t i = 0; i < frames; ++i) {
            if (std::fabs(ch[i]) > kAudible) {
                tailRemaining = tailLength;
                return;
            }
        }
    }
}

void CompactReverb::settleGains()
{
    width_ = widthTarget_;
    dry_ = dryTarget_;
    wet_ = wetTarget_;
}

} // namespace N4
} // namespace Zel
