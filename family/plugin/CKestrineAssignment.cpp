/*
 * Builds assignment records with full-range defaults and copies single records, leaving the links
 * between them to the caller.
 */
#include "family/plugin/CKestrineAssignment.h"

CKestrineAssignment::CKestrineAssignment(zelPlugin::IDSPInterface* target, std::int32_t parameterIndex,
                                         std::int32_t flat)
    : dsp(target), flatIndex(flat)
{
    destination = static_cast<std::uint32_t>(parameterIndex);
    active = 1;
    min = 0.0f;
    max = 1.0f;
    mode = 0;
}

CKestrineAssignment::~CKestrineAssignment() = default;

CKestrineAssignment* CKestrineAssignment::cloneOne() const
{
    // The constructor resets the range, mode and active flag, so they are copied afterwards;
    // nextBySource is left out.
    auto* copy = new CKestrineAssignment(dsp, parameterIndex(), flatIndex);
    copy->active = active;
    copy->target = target;
    copy->min = min;
    copy->max = max;
    copy->sourceValue = sourceValue;
    copy->mode = mode;
    copy->isDefault = isDefault;
    return copy;
}
