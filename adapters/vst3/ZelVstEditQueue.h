#pragma once
// Parameter edits reported off the UI thread (the DSP reporting a change while it
// processes), parked for the UI thread. One slot per parameter holds the latest value
// and a pending mark; writers and the reader use atomics only, so any number of threads
// may post while the UI thread drains. Several edits of one parameter between two drains
// reach the host as the latest one.
//
// Beside it, per parameter, the last reports that went to the host, each marked by the
// ways the host gave it back: hosts hand a report back (to the processor in a later block,
// to the controller or through the VST 2 door at a tick of their own), in order, maybe
// skipping some and however late. A value the host gives back by one way is such an echo
// when it is a report not yet given back by that way.
#include <atomic>
#include <cstdint>
#include <memory>

namespace Steinberg {
namespace Vst {

class ZelVstEditQueue {
public:
    // How a value of the host's comes: in the processor's input queue, to the controller,
    // through the VST 2 door. One host may give a report back by more than one way.
    enum HandBack : std::uint32_t { kInputQueue = 0, kController = 1, kVst2 = 2, kHandBacks = 3 };
    // Reports kept per parameter: far more than the timer sends while a host gives one back.
    static constexpr std::uint32_t kSentKept = 32;

    // UI thread, while nothing posts: room for parameters 0 .. count-1 (none pending).
    void resize(std::int32_t count);
    std::int32_t size() const { return count; }

    // Any thread. False (edit dropped) for an index outside the room.
    bool post(std::int32_t index, float value);
    // Any thread: forgets a pending edit of index (a newer edit is being sent directly, or
    // a newer value came from the host).
    void cancel(std::int32_t index);
    bool hasPending() const { return pending.load(std::memory_order_acquire); }

    // UI thread: value of index went to the host.
    void sent(std::int32_t index, float value);
    // Any thread, nothing allocated or locked: value of index came from the host by way.
    // True when it is a report sent and not yet given back by that way (the oldest such):
    // that one and every older one count as given back by it. False for a value of the
    // host's own.
    bool handBack(std::int32_t index, float value, HandBack way);
    // Any thread: every report of index sent so far counts as given back by way (none of
    // them can come by it any more).
    void handedBackAll(std::int32_t index, HandBack way);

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
    // A report as one word, changed by compare-and-swap only: the value's bits (high half),
    // its number (1 on; 0 for none) and a bit for each way it came back by.
    static constexpr std::uint32_t kNumberBits = 29;
    static constexpr std::uint32_t kNumberMask = (1u << kNumberBits) - 1;
    struct Slot {
        std::atomic<float> value{0.f};
        std::atomic<bool> dirty{false};
        std::atomic<std::uint32_t> lastSent{0}; // number of the newest report
        std::atomic<std::uint64_t> reports[kSentKept] = {};
    };
    // Marks every report of slot from the given age on (0: the newest) as given back by way.
    static void markFrom(Slot& slot, std::uint32_t newest, std::uint32_t age, HandBack way);
    std::unique_ptr<Slot[]> slots;
    std::int32_t count = 0;
    std::atomic<bool> pending{false};
};

} // namespace Vst
} // namespace Steinberg
