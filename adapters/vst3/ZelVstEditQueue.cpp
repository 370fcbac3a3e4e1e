#include "adapters/vst3/ZelVstEditQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

// Host values are 0..1: a report and its echo are compared as such.
float hostValue(float value) { return std::min(std::max(value, 0.f), 1.f); }

std::uint64_t reportWord(float value, std::uint32_t number)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<std::uint64_t>(bits) << 32 | static_cast<std::uint64_t>(number) << ZelVstEditQueue::kHandBacks;
}

float valueOf(std::uint64_t word)
{
    const auto bits = static_cast<std::uint32_t>(word >> 32);
    float value = 0.f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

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
    if (index < 0 || index >= count || std::isnan(value))
        return;
    Slot& slot = slots[index];
    std::uint32_t number = 0;
    while (number == 0) // 0 stands for no report
        number = (slot.lastSent.fetch_add(1, std::memory_order_acq_rel) + 1) & kNumberMask;
    // The report is in its place before the host can hear it (after this returns).
    slot.reports[number % kSentKept].store(reportWord(hostValue(value), number), std::memory_order_release);
}

void ZelVstEditQueue::markFrom(Slot& slot, std::uint32_t newest, std::uint32_t age, HandBack way)
{
    const std::uint64_t mark = std::uint64_t{1} << way;
    for (std::atomic<std::uint64_t>& report : slot.reports) {
        std::uint64_t word = report.load(std::memory_order_acquire);
        for (;;) {
            const std::uint32_t number = static_cast<std::uint32_t>(word >> kHandBacks) & kNumberMask;
            const std::uint32_t ageOf = (newest - number) & kNumberMask;
            // None, given back already, newer than the one given back (or sent meanwhile),
            // or overwritten meanwhile by a newer report.
            if (number == 0 || (word & mark) || ageOf < age || ageOf >= kSentKept)
                break;
            if (report.compare_exchange_weak(word, word | mark, std::memory_order_acq_rel, std::memory_order_acquire))
                break;
        }
    }
}

bool ZelVstEditQueue::handBack(std::int32_t index, float value, HandBack way)
{
    if (index < 0 || index >= count || std::isnan(value))
        return false;
    Slot& slot = slots[index];
    value = hostValue(value);
    const std::uint64_t mark = std::uint64_t{1} << way;
    const std::uint32_t newest = slot.lastSent.load(std::memory_order_acquire) & kNumberMask;
    // The oldest report of that value not given back by way: a host gives back in order.
    bool found = false;
    std::uint32_t foundAge = 0;
    for (const std::atomic<std::uint64_t>& report : slot.reports) {
        const std::uint64_t word = report.load(std::memory_order_acquire);
        const std::uint32_t number = static_cast<std::uint32_t>(word >> kHandBacks) & kNumberMask;
        const std::uint32_t age = (newest - number) & kNumberMask;
        if (number == 0 || (word & mark) || age >= kSentKept || valueOf(word) != value)
            continue;
        if (!found || age > foundAge)
            foundAge = age;
        found = true;
    }
    if (found)
        markFrom(slot, newest, foundAge, way);
    return found;
}

void ZelVstEditQueue::handedBackAll(std::int32_t index, HandBack way)
{
    if (index >= 0 && index < count)
        markFrom(slots[index], slots[index].lastSent.load(std::memory_order_acquire) & kNumberMask, 0, way);
}

} // namespace Vst
} // namespace Steinberg
