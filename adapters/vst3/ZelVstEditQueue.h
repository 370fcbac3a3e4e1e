#pragma once
// Parameter edits reported off the UI thread (the DSP reporting a change while it
// processes), parked for the UI thread. One slot per parameter holds the latest value
// and a pending mark; writers and the reader use atomics only, so any number of threads
// may post while the UI thread drains. Several edits of one parameter between two drains
// reach the host as the latest one.
#include <atomic>
#include <cstdint>
#include <memory>

namespace Steinberg {
namespace Vst {

class ZelVstEditQueue {
public:
    // UI thread, while nothing posts: room for parameters 0 .. count-1 (none pending).
    void resize(std::int32_t count);
    std::int32_t size() const { return count; }

    // Any thread. False (edit dropped) for an index outside the room.
    bool post(std::int32_t index, float value);
    // Any thread: forgets a pending edit of index (a newer edit is being sent directly, or
    // a newer value came from the host).
    void cancel(std::int32_t index);
    bool hasPending() const { return pending.load(std::memory_order_acquire); }

    // UI thread: value of index went to the host (sent directly, not through the queue).
    void sent(std::int32_t index, float value);
    // Any thread: value, come from the host, is the last one sent to it for index while a
    // different edit of index is pending: the host giving back an edit older than that one.
    bool isOlderReturn(std::int32_t index, float value) const;

    // UI thread: hands every pending edit to send (index order) and clears it.
    template <class Send>
    void drain(Send&& send)
    {
        if (!pending.exchange(false, std::memory_order_acq_rel))
            return;
        for (std::int32_t i = 0; i < count; ++i) {
            if (!slots[i].dirty.exchange(false, std::memory_order_acq_rel))
                continue;
            const float value = slots[i].value.load(std::memory_order_relaxed);
            sent(i, value);
            send(i, value);
        }
    }

private:
    struct Slot {
        std::atomic<float> value{0.f};
        std::atomic<bool> dirty{false};
        std::atomic<float> sent{-1.f}; // none yet: host values are 0..1
    };
    std::unique_ptr<Slot[]> slots;
    std::int32_t count = 0;
    std::atomic<bool> pending{false};
};

} // namespace Vst
} // namespace Steinberg
