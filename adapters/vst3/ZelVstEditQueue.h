#pragma once
// Parameter edits reported off the UI thread (the DSP reporting a change while it
// processes), parked for the UI thread. One slot per parameter holds the latest value
// and a pending mark; writers and the reader use atomics only, so any number of threads
// may post while the UI thread drains. Several edits of one parameter between two drains
// reach the host as the latest one.
//
// Beside it, per parameter, the last reports that went to the host, with the moment each
// went, and what the host has shown of each way it may give a report back by (to the
// processor in a later block, to the controller, through the VST 2 door). Hosts differ: some
// never give back by a way, some give back each report once, twice, rounded, with a later
// report's value, skipping some, late by a tick or by a stalled GUI's seconds. A value alone
// does not tell an echo from the host's own, so a way is judged by what the host did by it:
// - a way is live for a parameter once a report of it came back by it soon after it went
//   (the newest report of the parameter, within kFirstContactMs); from then on every report
//   of it is awaited by that way for kAwaitMs, however late, in order, maybe skipping some;
// - a report that came back by a way may come back again by it a little later (a copy);
// - a value of the host's own by a way ends the wait for every report before it by that way;
// - by a way the host never gave back a report of the parameter by (a VST 2 host that does not
//   call setParameter for a report, a VST 3 host that hands the processor no edit of the
//   controller's), every value but one equal to the report of the moment (the newest,
//   within kFirstContactMs) is the host's.
// Liveness is the parameter's own: a host that plays back at once the values it just heard
// (automation written and played, Randomize's one report of each parameter among them) shows
// nothing about the reports of other parameters.
// Values are compared as host values, within kSameValue: hosts round what they give back.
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
    // Reports kept per parameter: more than go in kAwaitMs at the UI's pace (a knob dragged).
    static constexpr std::uint32_t kSentKept = 256;
    // A value this near a report is that report given back: half a 7-bit step (a host that
    // keeps values as MIDI steps), more than any rounding to six digits or to 1/1000.
    static constexpr float kSameValue = 0.004f;
    // A report given back this soon, by a way not live for its parameter, while it is the
    // newest of the parameter, is an echo and makes the way live for it (a newer change may
    // wait to go meanwhile: a host gives back while a controller moves on).
    static constexpr std::uint32_t kFirstContactMs = 1000;
    // How late a report may come back by a live way (a host whose GUI stalls for seconds).
    static constexpr std::uint32_t kAwaitMs = 4000;
    // How long after its first hand-back's delay a report may come back again (a copy).
    static constexpr std::uint32_t kRepeatMs = 250;
    // How long a value announced as the host's own stays so (the next blocks).
    static constexpr std::uint32_t kOwnComesMs = 500;

    // UI thread, while nothing posts: room for parameters 0 .. count-1 (none pending, no
    // reports, no way live).
    void resize(std::int32_t count);
    std::int32_t size() const { return count; }

    // Any thread. False (edit dropped) for an index outside the room.
    bool post(std::int32_t index, float value);
    // Any thread: forgets a pending edit of index (a newer edit is being sent directly, or
    // a newer value came from the host).
    void cancel(std::int32_t index);
    bool hasPending() const { return pending.load(std::memory_order_acquire); }

    // UI thread: value of index went to the host (now, or at atMs on the clock below).
    void sent(std::int32_t index, float value) { sent(index, value, nowMs()); }
    void sent(std::int32_t index, float value, std::uint32_t atMs);
    // Any thread, nothing allocated or locked: value of index came from the host by way. True
    // when it is the echo of a report (as judged above): the report counts as given back by
    // way, and the older ones not given back by it never come. False for a value of the
    // host's own (the caller then calls hostsOwn).
    // bringsBack (when given) tells that the echo is of the newest report and that the last
    // value of the host's own of index came by the same way: values by a way not yet live
    // for the parameter that were echoes after all (a host that gives its first reports back
    // later than the next report goes) took the parameter back; the newest report brings it
    // to where host and plug-in agree.
    bool handBack(std::int32_t index, float value, HandBack way) { return handBack(index, value, way, nowMs()); }
    bool handBack(std::int32_t index, float value, HandBack way, std::uint32_t atMs, bool* bringsBack = nullptr);
    // Any thread: an edit of index waits to be sent.
    bool isPending(std::int32_t index) const
    {
        return index >= 0 && index < count && slots[index].dirty.load(std::memory_order_acquire);
    }
    // Any thread: a value of the host's own of index came by way: no report sent before it
    // comes back by that way any more.
    void hostsOwn(std::int32_t index, HandBack way);
    // Any thread: value of index, when it comes by way within kOwnComesMs, is the host's own
    // (a value the VST 2 door took from the host and passes on to the processor's input
    // queue), once.
    void ownComesNext(std::int32_t index, HandBack way, float value) { ownComesNext(index, way, value, nowMs()); }
    void ownComesNext(std::int32_t index, HandBack way, float value, std::uint32_t atMs);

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

    // The clock of the reports: milliseconds, steady, wrapping.
    static std::uint32_t nowMs();

private:
    // A report as one word, changed by compare-and-swap only: the value's bits (high half),
    // its number (1 on; 0 for none), a bit for each way it came back by and one for each way
    // a value of the host's own came by after it.
    static constexpr std::uint32_t kFlagBits = 2 * kHandBacks;
    static constexpr std::uint32_t kNumberBits = 32 - kFlagBits;
    static constexpr std::uint32_t kNumberMask = (1u << kNumberBits) - 1;
    static std::uint64_t backBit(HandBack way) { return std::uint64_t{1} << way; }
    static std::uint64_t closedBit(HandBack way) { return std::uint64_t{1} << (kHandBacks + way); }
    static std::uint32_t numberOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> kFlagBits) & kNumberMask; }
    struct Slot {
        std::atomic<float> value{0.f};
        std::atomic<bool> dirty{false};
        std::atomic<std::uint32_t> lastSent{0}; // number of the newest report
        std::atomic<std::uint64_t> reports[kSentKept] = {};
        std::atomic<std::uint32_t> sentAt[kSentKept] = {}; // when each went (nowMs)
        std::atomic<std::uint64_t> ownNext[kHandBacks] = {}; // announced own value (see ownComesNext)
        std::atomic<bool> live[kHandBacks] = {};            // a report came back by the way
        std::atomic<std::uint32_t> ownBy{kHandBacks};       // the way of the host's last own value (none)
    };
    // How late the last report that came back by a way came after it went (any parameter).
    struct Way {
        std::atomic<std::uint32_t> delay{0};
    };
    // Marks every report of slot from the given age on (0: the newest) with bit, but those
    // that have a bit of unless.
    static void markFrom(Slot& slot, std::uint32_t newest, std::uint32_t age, std::uint64_t bit, std::uint64_t unless);
    // Marks report number of slot with bit, unless it was overwritten meanwhile.
    static void markOne(Slot& slot, std::uint32_t number, std::uint64_t bit);
    std::unique_ptr<Slot[]> slots;
    std::int32_t count = 0;
    std::atomic<bool> pending{false};
    Way ways[kHandBacks];
};

} // namespace Vst
} // namespace Steinberg
