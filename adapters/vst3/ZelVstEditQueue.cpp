#include "adapters/vst3/ZelVstEditQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

// Host values are 0..1: a report and its echo are compared as such.
float hostValue(float value) { return std::min(std::max(value, 0.f), 1.f); }

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float valueOf(std::uint64_t word)
{
    const auto bits = static_cast<std::uint32_t>(word >> 32);
    float value = 0.f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Milliseconds from then to now on the wrapping clock; a moment after now (a report that
// went while the host's value was being judged) counts as now.
std::uint32_t since(std::uint32_t then, std::uint32_t now)
{
    const auto d = static_cast<std::int32_t>(now - then);
    return d > 0 ? static_cast<std::uint32_t>(d) : 0u;
}

// The host's own value announced: its bits, the moment (31 bits) and a mark.
constexpr std::uint64_t kOwnSet = std::uint64_t{1} << 63;
constexpr std::uint32_t kOwnMomentMask = 0x7fffffffu;

} // namespace

std::uint32_t ZelVstEditQueue::nowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ZelVstEditQueue::resize(std::int32_t newCount)
{
    count = newCount > 0 ? newCount : 0;
    slots = count > 0 ? std::make_unique<Slot[]>(static_cast<std::size_t>(count)) : nullptr;
    pending.store(false, std::memory_order_release);
    for (Way& way : ways)
        way.delay.store(0, std::memory_order_release);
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

void ZelVstEditQueue::sent(std::int32_t index, float value, std::uint32_t atMs)
{
    if (index < 0 || index >= count || std::isnan(value))
        return;
    Slot& slot = slots[index];
    std::uint32_t number = 0;
    while (number == 0) // 0 stands for no report
        number = (slot.lastSent.fetch_add(1, std::memory_order_acq_rel) + 1) & kNumberMask;
    // The report is in its place before the host can hear it (after this returns); its
    // moment first, so that a reader who sees the number sees the moment that goes with it.
    const std::uint32_t place = number % kSentKept;
    slot.reports[place].store(0, std::memory_order_release);
    slot.sentAt[place].store(atMs, std::memory_order_release);
    const std::uint64_t word = static_cast<std::uint64_t>(bitsOf(hostValue(value))) << 32 |
                               static_cast<std::uint64_t>(number) << kFlagBits;
    slot.reports[place].store(word, std::memory_order_release);
}

void ZelVstEditQueue::markFrom(Slot& slot, std::uint32_t newest, std::uint32_t age, std::uint64_t bit,
                               std::uint64_t unless)
{
    for (std::atomic<std::uint64_t>& report : slot.reports) {
        std::uint64_t word = report.load(std::memory_order_acquire);
        for (;;) {
            const std::uint32_t number = numberOf(word);
            const std::uint32_t ageOf = (newest - number) & kNumberMask;
            // None, marked already, newer than the one given back (or sent meanwhile), or
            // overwritten meanwhile by a newer report.
            if (number == 0 || (word & (bit | unless)) || ageOf < age || ageOf >= kSentKept)
                break;
            if (report.compare_exchange_weak(word, word | bit, std::memory_order_acq_rel, std::memory_order_acquire))
                break;
        }
    }
}

void ZelVstEditQueue::markOne(Slot& slot, std::uint32_t number, std::uint64_t bit)
{
    std::atomic<std::uint64_t>& report = slot.reports[number % kSentKept];
    std::uint64_t word = report.load(std::memory_order_acquire);
    while (numberOf(word) == number && !(word & bit) &&
           !report.compare_exchange_weak(word, word | bit, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

bool ZelVstEditQueue::handBack(std::int32_t index, float value, HandBack way, std::uint32_t atMs, bool* bringsBack)
{
    if (bringsBack)
        *bringsBack = false;
    if (index < 0 || index >= count || way >= kHandBacks || std::isnan(value))
        return false;
    Slot& slot = slots[index];
    value = hostValue(value);
    // A value the VST 2 door took from the host and passes on: the host's own, as judged there.
    std::uint64_t own = slot.ownNext[way].load(std::memory_order_acquire);
    if ((own & kOwnSet) && static_cast<std::uint32_t>(own) == bitsOf(value) &&
        ((atMs - static_cast<std::uint32_t>(own >> 32)) & kOwnMomentMask) <= kOwnComesMs &&
        slot.ownNext[way].compare_exchange_strong(own, 0, std::memory_order_acq_rel))
        return false;

    Way& w = ways[way];
    // Whether this parameter's reports came back by the way before.
    const bool live = slot.live[way].load(std::memory_order_acquire);
    const std::uint32_t repeatMs = std::min(w.delay.load(std::memory_order_acquire), kAwaitMs) + kRepeatMs;
    const std::uint32_t newest = slot.lastSent.load(std::memory_order_acquire) & kNumberMask;
    if (newest == 0)
        return false; // nothing sent
    const std::uint64_t back = backBit(way);
    const std::uint64_t closed = closedBit(way);

    // The report this value gives back, of those it can be by this way. From the newest report
    // back, as far as any can come.
    bool found = false;
    bool foundBack = false;
    std::uint32_t foundAge = 0;
    std::uint32_t foundMs = 0;
    float foundDiff = 0.f;
    for (std::uint32_t age = 0; age < kSentKept; ++age) {
        const std::uint32_t number = (newest - age) & kNumberMask;
        if (number == 0)
            continue;
        const std::uint32_t place = number % kSentKept;
        const std::uint64_t first = slot.reports[place].load(std::memory_order_acquire);
        if (first == 0) {
            if (age == 0)
                continue; // the newest, being written
            break;        // never filled: no older report either
        }
        if (numberOf(first) != number)
            continue; // overwritten by a newer report meanwhile
        const std::uint32_t sentAt = slot.sentAt[place].load(std::memory_order_acquire);
        const std::uint32_t ms = since(sentAt, atMs);
        const std::uint64_t word = slot.reports[place].load(std::memory_order_acquire);
        if (numberOf(word) != number)
            continue;
        if (ms > kAwaitMs + kRepeatMs)
            break; // this one and every older one went too long ago
        if (word & closed)
            continue;
        const float diff = std::abs(valueOf(word) - value);
        if (diff > kSameValue)
            continue;
        bool can = false;
        if (word & back)
            can = ms <= repeatMs; // a copy of one given back already
        else if (live && ms <= kAwaitMs)
            can = true; // awaited by a live way, however late
        else
            can = age == 0 && ms <= kFirstContactMs; // the report of the moment
        if (!can)
            continue;
        // Nearest in value; then a copy of one given back (it changes nothing); then the
        // oldest, as hosts give back in order.
        const bool isBack = (word & back) != 0;
        if (!found || diff < foundDiff || (diff == foundDiff && isBack >= foundBack)) {
            found = true;
            foundBack = isBack;
            foundAge = age;
            foundMs = ms;
            foundDiff = diff;
        }
    }
    if (!found)
        return false;
    if (!foundBack) {
        // The host gives back in order: the reports before this one that did not come back by
        // this way never will.
        markOne(slot, (newest - foundAge) & kNumberMask, back);
        markFrom(slot, newest, foundAge + 1, closed, back);
        w.delay.store(foundMs, std::memory_order_release);
    }
    slot.live[way].store(true, std::memory_order_release);
    if (bringsBack && foundAge == 0) {
        std::uint32_t by = way;
        *bringsBack = slot.ownBy.compare_exchange_strong(by, kHandBacks, std::memory_order_acq_rel);
    }
    return true;
}

void ZelVstEditQueue::hostsOwn(std::int32_t index, HandBack way)
{
    if (index < 0 || index >= count || way >= kHandBacks)
        return;
    slots[index].ownBy.store(way, std::memory_order_release);
    if (slots[index].lastSent.load(std::memory_order_acquire) == 0)
        return; // nothing sent
    markFrom(slots[index], slots[index].lastSent.load(std::memory_order_acquire) & kNumberMask, 0, closedBit(way), 0);
}

void ZelVstEditQueue::ownComesNext(std::int32_t index, HandBack way, float value, std::uint32_t atMs)
{
    if (index >= 0 && index < count && way < kHandBacks && !std::isnan(value))
        slots[index].ownNext[way].store(kOwnSet | static_cast<std::uint64_t>(atMs & kOwnMomentMask) << 32 |
                                            bitsOf(hostValue(value)),
                                        std::memory_order_release);
}

} // namespace Vst
} // namespace Steinberg
