#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/N4ObserverChain.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "platform/thread_id.h"
#include "zoDODI/zqQtGUI/zqDSPProxy.h"

namespace {

const zqParameterTypePercent kPercent;
const zqParameterInfo kRows[] = {
    {0, "A", 0, 0.5f, "A", &kPercent, nullptr, 0, nullptr},
    {1, "B", 0, 0.5f, "B", &kPercent, nullptr, 0, nullptr},
    {2, "C", 0, 0.5f, "C", &kPercent, nullptr, 0, nullptr},
};

struct DSP : zqDSP {
    DSP() : zqDSP(nullptr, nullptr) { setParameterTable(kRows, 3, 3); }
};

struct Recorder : zqObserver {
    struct Call {
        zqDSP* source;
        int type;
        int index;
        float value;
        std::uint32_t thread;
    };
    explicit Recorder(bool anyThread = false) : anyThread(anyThread) {}
    void notify(zqDSP* s, int type, int index, float value, void*, int) override
    {
        calls.push_back({s, type, index, value, plat::currentThreadId()});
    }
    void idle() override { ++idles; }
    bool acceptsAnyThread() override { return anyThread; }
    bool anyThread;
    std::vector<Call> calls;
    int idles = 0;
};

// Runs f on another thread and waits for it.
template <class F>
void offThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

TEST(ObserverChain, GuiThreadIsTheLoadingThread)
{
    EXPECT_TRUE(Zel::N4::isGuiThread());
    bool other = true;
    offThread([&] { other = Zel::N4::isGuiThread(); });
    EXPECT_FALSE(other);
}

TEST(ObserverChain, UiThreadValuesArriveAtOnceAndAreNotParked)
{
    DSP dsp;
    Recorder rec;
    dsp.ensureObserverChain()->add(&rec);
    dsp.setParameter(1, 0.25f);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].index, 1);
    EXPECT_FLOAT_EQ(rec.calls[0].value, 0.25f);
    dsp.idle();
    EXPECT_EQ(rec.calls.size(), 1u);
}

TEST(ObserverChain, OffThreadValuesAreParkedAndTheLastOneDeliveredOnce)
{
    DSP dsp;
    Recorder rec;
    Recorder any(true);
    N4ObserverChain* chain = dsp.ensureObserverChain();
    chain->add(&rec);
    chain->add(&any);
    offThread([&] {
        dsp.setParameter(0, 0.1f);
        dsp.setParameter(0, 0.9f);
        dsp.setParameter(2, 0.0f); // 0.0 is a value, not an empty slot
    });
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(any.calls.size(), 3u); // accepts any thread: told at once, on that thread
    EXPECT_NE(any.calls[0].thread, plat::currentThreadId());

    dsp.idle();
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].index, 0);
    EXPECT_FLOAT_EQ(rec.calls[0].value, 0.9f);
    EXPECT_EQ(rec.calls[0].source, &dsp);
    EXPECT_EQ(rec.calls[0].type, 1);
    EXPECT_EQ(rec.calls[1].index, 2);
    EXPECT_FLOAT_EQ(rec.calls[1].value, 0.0f);
    EXPECT_EQ(rec.calls[0].thread, plat::currentThreadId());
    EXPECT_EQ(any.calls.size(), 3u); // not told again

    dsp.idle();
    EXPECT_EQ(rec.calls.size(), 2u); // delivered once
}

TEST(ObserverChain, EmptyChainParksNothing)
{
    DSP dsp;
    N4ObserverChain* chain = dsp.ensureObserverChain();
    offThread([&] { dsp.setParameter(0, 0.3f); });
    Recorder rec;
    chain->add(&rec);
    chain->idle();
    EXPECT_TRUE(rec.calls.empty());
}

TEST(ObserverChain, UnparkedNotificationsReachEveryoneOnTheCallingThread)
{
    DSP dsp, other;
    Recorder rec;
    dsp.ensureObserverChain()->add(&rec);
    N4ObserverChain* chain = dsp.getObserverChain();
    offThread([&] {
        chain->notify(&dsp, 5, 'prst', 0.0f, nullptr, 0); // data code
        chain->notify(&other, 1, 0, 0.4f, nullptr, 0);     // another source
        chain->notify(&dsp, 1, 3, 0.4f, nullptr, 0);       // beyond the owner's rows
        chain->notify(&dsp, 1, -5, 0.4f, nullptr, 0);      // negative index
    });
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[0].type, 5);
    EXPECT_EQ(rec.calls[0].index, 'prst');
    EXPECT_EQ(rec.calls[1].source, &other);
    dsp.idle();
    EXPECT_EQ(rec.calls.size(), 4u);
}

TEST(ObserverChain, MuteAndSoloOffThreadArriveAtIdleWithTheirCodes)
{
    DSP dsp;
    Recorder rec;
    dsp.ensureObserverChain()->add(&rec);
    offThread([&] {
        dsp.notifyObservers(1, 'mute', 1.0f);
        dsp.notifyObservers(1, 'solo', 0.0f);
    });
    EXPECT_TRUE(rec.calls.empty());
    dsp.idle();
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].index, 'mute');
    EXPECT_FLOAT_EQ(rec.calls[0].value, 1.0f);
    EXPECT_EQ(rec.calls[1].index, 'solo');
    EXPECT_EQ(dsp.getObserverChain()->getSlotCount(), 5);
}

TEST(ObserverChain, RemovedSlotIsReused)
{
    DSP dsp;
    Recorder a, b;
    N4ObserverChain* chain = dsp.ensureObserverChain();
    chain->add(&a);
    chain->remove(&a);
    chain->add(&b);
    EXPECT_EQ(chain->nodeCount(), 1);
    dsp.setParameter(0, 0.2f);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(b.calls.size(), 1u);
    chain->add(nullptr);
    chain->remove(nullptr);
    EXPECT_EQ(chain->nodeCount(), 1);
}

TEST(ObserverChain, RemoveWaitsForANotifyUnderWay)
{
    DSP dsp;
    struct Blocking : zqObserver {
        void notify(zqDSP*, int, int, float, void*, int) override
        {
            entered = true;
            while (!go)
                std::this_thread::yield();
        }
        bool acceptsAnyThread() override { return true; }
        std::atomic<bool> entered{false}, go{false};
    } blocking;
    N4ObserverChain* chain = dsp.ensureObserverChain();
    chain->add(&blocking);
    std::thread audio([&] { dsp.setParameter(0, 0.5f); });
    while (!blocking.entered)
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        chain->remove(&blocking);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed);
    blocking.go = true;
    audio.join();
    remover.join();
    EXPECT_TRUE(removed);
}

TEST(ObserverChain, BurstFromAnotherThreadEndsWithItsLastValue)
{
    DSP dsp;
    Recorder rec;
    dsp.ensureObserverChain()->add(&rec);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 1; i <= 20000; ++i)
            dsp.setParameter(1, static_cast<float>(i) / 20000.0f);
        done = true;
    });
    while (!done)
        dsp.idle();
    audio.join();
    dsp.idle();
    ASSERT_FALSE(rec.calls.empty());
    float previous = -1.0f;
    for (const auto& c : rec.calls) {
        EXPECT_EQ(c.index, 1);
        EXPECT_GT(c.value, previous); // each delivery is newer than the one before
        previous = c.value;
    }
    EXPECT_FLOAT_EQ(rec.calls.back().value, 1.0f);
}

TEST(DSPProxy, ForwardsThenForgetsOnDestruction)
{
    auto* dsp = new DSP;
    Recorder target;
    zqDSPProxy proxy(dsp, &target);
    proxy.attach();
    dsp->setParameter(0, 0.7f);
    ASSERT_EQ(target.calls.size(), 1u);
    proxy.idle();
    EXPECT_EQ(target.idles, 1);

    DSP other;
    proxy.notify(&other, 1, 0, 0.1f, nullptr, 0); // another source: not forwarded
    EXPECT_EQ(target.calls.size(), 1u);

    zqDSP* raw = dsp;
    static_cast<zelPlugin::IDSPInterface*>(dsp)->release();
    ASSERT_EQ(target.calls.size(), 2u);
    EXPECT_EQ(target.calls[1].type, 0);
    EXPECT_EQ(target.calls[1].source, raw); // the target still sees the DSP
    EXPECT_EQ(proxy.getDSP(), nullptr);
    proxy.notify(raw, 1, 0, 0.2f, nullptr, 0);
    EXPECT_EQ(target.calls.size(), 2u);
    proxy.detach(); // no DSP: nothing happens
}

TEST(DSPProxy, PseudoRowsAndDetach)
{
    zqDSPProxy lonely;
    EXPECT_EQ(lonely.getParameterInfo('solo'), &soloParameterInfo);
    EXPECT_EQ(lonely.getParameterInfo('mute'), &muteParameterInfo);
    EXPECT_EQ(lonely.getParameterInfo(0), nullptr);
    EXPECT_STREQ(muteParameterInfo.key, "Mute/Bypass");
    EXPECT_EQ(soloParameterInfo.flags, 2);
    lonely.attach();
    lonely.detach();

    DSP dsp;
    EXPECT_EQ(zqDSPProxy(&dsp, nullptr).getParameterInfo(1), &kRows[1]);
    Recorder target;
    {
        zqDSPProxy scoped(&dsp, &target);
        scoped.detach(); // no chain yet
        scoped.attach();
    } // destructor detaches
    dsp.setParameter(0, 0.3f);
    EXPECT_TRUE(target.calls.empty());
    EXPECT_FALSE(zqDSPProxy().acceptsAnyThread());
}
