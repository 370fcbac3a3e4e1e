#pragma once
// The lock-free observer list of one DSP. notify may run on any thread (the audio
// thread included): on the GUI thread every observer is called at once; a parameter
// value (type 1) of the owner reported on another thread is parked in a per-parameter
// cache instead (newest value wins) and delivered once by idle on the GUI thread.
// The owner's pseudo parameters 'mute' and 'solo' are parked the same way in the two
// last slots and delivered with their codes as index.
// Insertion is by compare-and-swap; nodes are never freed while the chain lives.
#include <atomic>
#include <cstdint>

#include "framework/zqObserver.h"

namespace Zel {
namespace N4 {

// The GUI thread of the process: taken when the library's static initialisers run;
// a host or test may set it explicitly.
std::uint32_t guiThreadId();
void setGuiThreadId(std::uint32_t id);
// True when the calling thread is the GUI thread.
bool isGuiThread();

class N4ObserverChain : public zqObserver {
public:
    explicit N4ObserverChain(zqDSP* owner);
    ~N4ObserverChain() override;

    N4ObserverChain(const N4ObserverChain&) = delete;
    N4ObserverChain& operator=(const N4ObserverChain&) = delete;

    // Registers an observer, reusing a free slot when there is one (GUI thread).
    void add(zqObserver* observer);
    // Clears every slot holding the observer (GUI thread). Unless called from inside a
    // notification, it then waits until no other thread is still inside notify, so the
    // caller may destroy the observer afterwards.
    void remove(zqObserver* observer);

    void notify(zqDSP* source, int type, int index, float value, void* data, int size) override;
    // Delivers the parked values (GUI thread).
    void idle() override;

    zqDSP* getOwner() const { return owner; }
    int getSlotCount() const { return slotCount; }
    // Number of nodes in the list (free or not).
    int nodeCount() const;

private:
    struct Node {
        Node* next;
        std::atomic<zqObserver*> observer;
    };

    int slotOf(int index) const;
    int indexOfSlot(int slot) const;
    void deliver(int slot, float value);

    std::atomic<Node*> head{nullptr};
    zqDSP* owner;
    int slotCount;
    std::atomic<bool> pending{false};
    std::atomic<float>* cache;
    std::atomic<int> inFlight{0}; // notify calls under way
};

} // namespace N4
} // namespace Zel

using Zel::N4::N4ObserverChain;
