#include "adapters/vst3/ZelVstEditQueue.h"

namespace Steinberg {
namespace Vst {

void ZelVstEditQueue::resize(std::int32_t newCount)
{
    count = newCount > 0 ? newCount : 0;
    slots = count > 0 ? std::make_unique<Slot[]>(static_cast<std::size_t>(count)) : nullptr;
    pending.store(false, std::memory_order_release);
}

bool ZelVstEditQueue::post(std::int32_t index, float value)
{
    if (index < 0 || index >= count)
        return false;
    slots[index].value.store(value, std::memory_order_relaxed);
    slots[index].dirty.store(true, std::memory_order_release);
    pending.store(true, std::memory_order_release);
    return true;
}

void ZelVstEditQueue::cancel(std::int32_t index)
{
    if (index >= 0 && index < count)
        slots[index].dirty.store(false, std::memory_order_release);
}

void ZelVstEditQueue::sent(std::int32_t index, float value)
{
    if (index >= 0 && index < count)
        slots[index].sent.store(value, std::memory_order_release);
}

bool ZelVstEditQueue::isOlderReturn(std::int32_t index, float value) const
{
    if (index < 0 || index >= count || !slots[index].dirty.load(std::memory_order_acquire))
        return false;
    return value == slots[index].sent.load(std::memory_order_acquire) &&
           value != slots[index].value.load(std::memory_order_relaxed);
}

} // namespace Vst
} // namespace Steinberg
