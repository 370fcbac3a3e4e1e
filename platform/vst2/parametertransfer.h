#pragma once
// Latest-value hand-over of parameter values between threads, without locks and without
// allocation after construction: any thread sets a value of a slot, one consumer takes
// the slots set since its last call. A slot set several times before it is taken gives
// its latest value once.
#include <atomic>
#include <cstdint>
#include <memory>

namespace Steinberg {
namespace Vst {

class ParameterTransfer {
public:
    explicit ParameterTransfer(std::int32_t slotCount = 0) { resize(slotCount); }

    // Not thread-safe: set up before the producers and the consumer start.
    void resize(std::int32_t slotCount)
    {
        count = slotCount > 0 ? slotCount : 0;
        values.reset(count ? new std::atomic<double>[count] : nullptr);
        pendingFlags.reset(count ? new std::atomic<bool>[count] : nullptr);
        for (std::int32_t i = 0; i < count; ++i) {
            values[i].store(0.0, std::memory_order_relaxed);
            pendingFlags[i].store(false, std::memory_order_relaxed);
        }
        any.store(false);
    }

    std::int32_t size() const { return count; }

    // False for a slot out of range.
    bool set(std::int32_t slot, double value)
    {
        if (slot < 0 || slot >= count)
            return false;
        values[slot].store(value, std::memory_order_relaxed);
        pendingFlags[slot].store(true, std::memory_order_release);
        any.store(true, std::memory_order_release);
        return true;
    }

    // The value set and not yet taken, if any.
    bool pending(std::int32_t slot, double& value) const
    {
        if (slot < 0 || slot >= count || !pendingFlags[slot].load(std::memory_order_acquire))
            return false;
        value = values[slot].load(std::memory_order_relaxed);
        return true;
    }

    // Forgets the slot's value that was set and not yet taken (a newer one went another way).
    void drop(std::int32_t slot)
    {
        if (slot >= 0 && slot < count)
            pendingFlags[slot].store(false, std::memory_order_release);
    }

    // Calls take(slot, value) for every slot set since the last call, in slot order.
    template <class F>
    void drain(F&& take)
    {
        if (!any.exchange(false, std::memory_order_acq_rel))
            return;
        for (std::int32_t i = 0; i < count; ++i)
            if (pendingFlags[i].exchange(false, std::memory_order_acq_rel))
                take(i, values[i].load(std::memory_order_relaxed));
    }

    void clear()
    {
        for (std::int32_t i = 0; i < count; ++i)
            pendingFlags[i].store(false, std::memory_order_relaxed);
        any.store(false);
    }

private:
    std::int32_t count = 0;
    std::unique_ptr<std::atomic<double>[]> values;
    std::unique_ptr<std::atomic<bool>[]> pendingFlags;
    std::atomic<bool> any{false};
};

} // namespace Vst
} // namespace Steinberg
