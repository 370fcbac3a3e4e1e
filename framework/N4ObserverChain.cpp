#include "framework/N4ObserverChain.h"

#include "framework/zqDSP.h"
#include "platform/thread_id.h"

#include <thread>

namespace Zel {
namespace N4 {
namespace {

constexpr float kEmptySlot = -1.0f;

// The audio thread stores into the cache and sets pending: both must be plain atomic
// instructions, never a hidden lock.
static_assert(std::atomic<float>::is_always_lock_free, "cache slots are lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "the pending flag is lock-free");

std::atomic<std::uint32_t> g_guiThreadId{0};

// Depth of notify calls on this thread (a remove from inside a notification must not
// wait for itself).
thread_local int t_notifyDepth = 0;

// The thread that loads the library is the GUI thread.
const bool g_guiThreadTaken = (g_guiThreadId.store(plat::currentThreadId()), true);

} // namespace

std::uint32_t guiThreadId()
{
    return g_guiThreadId.load(std::memory_order_relaxed);
}

void setGuiThreadId(std::uint32_t id)
{
    g_guiThreadId.store(id, std::memory_order_relaxed);
}

bool isGuiThread()
{
    return plat::currentThreadId() == guiThreadId();
}

N4ObserverChain::N4ObserverChain(zqDSP* ownerDsp) : owner(ownerDsp)
{
    const int parameters = owner ? owner->getParameterCount(true) : 0;
    slotCount = (parameters > 0 ? parameters : 0) + 2;
    cache = new std::atomic<float>[static_cast<std::size_t>(slotCount)];
    for (int i = 0; i < slotCount; ++i)
        cache[i].store(kEmptySlot, std::memory_order_relaxed);
}

N4ObserverChain::~N4ObserverChain()
{
    Node* node = head.load(std::memory_order_acquire);
    while (node) {
        if (head.compare_exchange_weak(node, node->next, std::memory_order_acq_rel)) {
            delete node;
            node = head.load(std::memory_order_acquire);
        }
    }
    delete[] cache;
}

void N4ObserverChain::add(zqObserver* observer)
{
    if (!observer)
        return;
    for (Node* node = head.load(std::memory_order_acquire); node; node = node->next) {
        zqObserver* expected = nullptr;
        if (node->observer.compare_exchange_strong(expected, observer, std::memory_order_acq_rel))
            return;
    }
    Node* fresh = new Node{nullptr, {observer}};
    Node* first = head.load(std::memory_order_acquire);
    do {
        fresh->next = first;
    } while (!head.compare_exchange_weak(first, fresh, std::memory_order_acq_rel));
}

void N4ObserverChain::remove(zqObserver* observer)
{
    if (!observer)
        return;
    for (Node* node = head.load(std::memory_order_acquire); node; node = node->next) {
        zqObserver* expected = observer;
        node->observer.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    }
    if (t_notifyDepth == 0)
        while (inFlight.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
}

int N4ObserverChain::nodeCount() const
{
    int n = 0;
    for (Node* node = head.load(std::memory_order_acquire); node; node = node->next)
        ++n;
    return n;
}

int N4ObserverChain::slotOf(int index) const
{
    if (index >= static_cast<int>('mute'))
        return index == static_cast<int>('mute') ? slotCount - 2 : slotCount - 1;
    return index;
}

int N4ObserverChain::indexOfSlot(int slot) const
{
    if (slot == slotCount - 2)
        return static_cast<int>('mute');
    if (slot == slotCount - 1)
        return static_cast<int>('solo');
    return slot;
}

void N4ObserverChain::notify(zqDSP* source, int type, int index, float value, void* data, int size)
{
    if (!head.load(std::memory_order_acquire))
        return;

    bool parked = false;
    if (type == kParameterValue && source == owner) {
        const int slot = slotOf(index);
        const bool parameter = slot >= 0 && slot < slotCount - 2;
        const bool pseudo = index == static_cast<int>('mute') || index == static_cast<int>('solo');
        // The thread id is read only for values that could be parked.
        if ((parameter || pseudo) && !isGuiThread()) {
            cache[slot].store(value, std::memory_order_relaxed);
            pending.store(true, std::memory_order_release);
            parked = true;
        }
    }

    inFlight.fetch_add(1, std::memory_order_seq_cst);
    ++t_notifyDepth;
    for (Node* node = head.load(std::memory_order_seq_cst); node; node = node->next) {
        zqObserver* observer = node->observer.load(std::memory_order_seq_cst);
        if (!observer)
            continue;
        if (parked && !observer->acceptsAnyThread())
            continue;
        observer->notify(source, type, index, value, data, size);
    }
    --t_notifyDepth;
    inFlight.fetch_sub(1, std::memory_order_seq_cst);
}

void N4ObserverChain::idle()
{
    if (!head.load(std::memory_order_acquire))
        return;
    if (!pending.exchange(false, std::memory_order_acq_rel))
        return;
    for (int i = 0; i < slotCount; ++i) {
        const float value = cache[i].exchange(kEmptySlot, std::memory_order_acq_rel);
        if (value >= 0.0f)
            deliver(i, value);
    }
}

void N4ObserverChain::deliver(int slot, float value)
{
    const int index = indexOfSlot(slot);
    ++t_notifyDepth;
    for (Node* node = head.load(std::memory_order_acquire); node; node = node->next) {
        zqObserver* observer = node->observer.load(std::memory_order_acquire);
        if (observer && !observer->acceptsAnyThread())
            observer->notify(owner, kParameterValue, index, value, nullptr, 0);
    }
    --t_notifyDepth;
}

} // namespace N4
} // namespace Zel
