/*
 * Tests timers that work without a window and can be driven by hand, by a host's run loop or by
 * Qt's event loop. Each timer calls a plain function with its id; the tests record those ids and
 * ask which driver the timer currently has. A fake run loop stands in for the host and counts
 * references, so that leftover registrations show up. Timers and the manual mode are process-wide
 * state, which the fixture resets around each test.
 */
#include "platform/vst3/windowless_timer.h"

#include "pluginterfaces/gui/iplugview.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace Steinberg;

std::vector<std::uint32_t> gFired;
// Id of a timer to kill from inside the callback; 0 means none, which works because setTimer
// returns 0 only when it refuses.
std::uint32_t gKillOnFire = 0;

void recordTick(std::uint32_t id)
{
    gFired.push_back(id);
    if (gKillOnFire)
        plat::killTimer(gKillOnFire);
}

// A host object with a run loop that the test drives by hand.
class FakeRunLoop : public Linux::IRunLoop
{
public:
    struct Entry
    {
        // Holds a reference taken in registerTimer and given back in unregisterTimer.
        Linux::ITimerHandler* handler;
        Linux::TimerInterval interval;
    };
    std::vector<Entry> timers;
    // The two switches fail at different stages: without this one the object offers no run loop at
    // all, while refuse offers one that rejects the registration.
    bool answersRunLoop = true;
    bool refuse = false;

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kNotImplemented; }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kNotImplemented; }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval ms) override
    {
        if (refuse)
            return kResultFalse;
        h->addRef();
        timers.push_back({h, ms});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override
    {
        auto it = std::find_if(timers.begin(), timers.end(), [h](const Entry& e) { return e.handler == h; });
        if (it == timers.end())
            return kInvalidArgument;
        it->handler->release();
        timers.erase(it);
        return kResultOk;
    }
    void fireAll()
    {
        // Walks a copy, because a callback may kill its timer, which unregisters the handler and
        // erases from the list during the loop.
        for (Entry e : std::vector<Entry>(timers))
            e.handler->onTimer();
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (answersRunLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            addRef();
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Only counts and never deletes, so the object can live on the test's stack. A count back at 1
    // means that each reference taken was returned.
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }   // owned by the test
    int refs = 1;
};

class WindowlessTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gFired.clear();
        gKillOnFire = 0;
        plat::setManualTimerDrive(false);
    }
    // Runs after the locals of the test body are gone, so a timer registered with a FakeRunLoop on
    // the stack must be killed in the body. Ids killed there are tried again here, and killTimer
    // just returns false.
    void TearDown() override
    {
        for (std::uint32_t id : started)
            plat::killTimer(id);
        plat::setManualTimerDrive(false);
    }
    std::uint32_t start(std::uint32_t ms, FUnknown* context = nullptr)
    {
        const std::uint32_t id = plat::setTimer(ms, recordTick, context);
        started.push_back(id);
        return id;
    }
    std::vector<std::uint32_t> started;
};

TEST_F(WindowlessTimer, ManualTicksFireEveryLiveTimerOnceInIdOrder)
{
    plat::setManualTimerDrive(true);
    const std::uint32_t a = start(40);
    const std::uint32_t b = start(50);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(plat::timerDriver(a), plat::TimerDriver::Manual);

    EXPECT_EQ(plat::tickTimers(), 2);
    EXPECT_EQ(gFired, (std::vector<std::uint32_t>{a, b}));

    // A callback that kills the next timer: that one is skipped in the same round.
    gFired.clear();
    // The callback of a now kills b before its turn, so the round counts 1 and b is dead for
    // tickTimer and a second killTimer alike.
    gKillOnFire = b;
    EXPECT_EQ(plat::tickTimers(), 1);
    EXPECT_EQ(gFired, std::vector<std::uint32_t>{a});
    EXPECT_FALSE(plat::tickTimer(b));
    EXPECT_FALSE(plat::killTimer(b));

    // A zero interval and a missing callback are refused. These calls bypass start so that no 0
    // lands in the cleanup list.
    EXPECT_EQ(plat::setTimer(0, recordTick), 0u);
    EXPECT_EQ(plat::setTimer(40, nullptr), 0u);
}

TEST_F(WindowlessTimer, RunsOnTheHostContextsRunLoopAndLeavesItWhenKilled)
{
    FakeRunLoop host;
    const std::uint32_t id = start(40, &host);
    EXPECT_EQ(plat::timerDriver(id), plat::TimerDriver::HostRunLoop);
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers[0].interval, 40u);

    host.fireAll();
    host.fireAll();
    EXPECT_EQ(gFired, (std::vector<std::uint32_t>{id, id}));

    // A handler the host still holds after the kill does nothing.
    Linux::ITimerHandler* kept = host.timers[0].handler;
    // The kill makes the run loop release its reference; this extra one keeps the handler alive
    // for the late onTimer call.
    kept->addRef();
    ASSERT_TRUE(plat::killTimer(id));
    EXPECT_TRUE(host.timers.empty());
    kept->onTimer();
    EXPECT_EQ(gFired.size(), 2u);
    kept->release();

    // Manual mode takes the timer off the host's loop and gives it back afterwards.
    const std::uint32_t again = start(40, &host);
    plat::setManualTimerDrive(true);
    EXPECT_TRUE(host.timers.empty());
    plat::setManualTimerDrive(false);
    EXPECT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(plat::timerDriver(again), plat::TimerDriver::HostRunLoop);
    plat::killTimer(again);   // before the host object goes
    EXPECT_EQ(host.refs, 1);
}

TEST_F(WindowlessTimer, FollowsARunLoopOfferedByAViewFrameUntilItIsWithdrawn)
{
    // With a Qt application present the timer could go to its event loop instead of waiting, so
    // none may exist at this point.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    FakeRunLoop noLoop;
    noLoop.answersRunLoop = false;
    const std::uint32_t id = start(40, &noLoop);
    EXPECT_EQ(plat::timerDriver(id), plat::TimerDriver::Waiting);   // no loop and no Qt yet

    FakeRunLoop frame;
    // The waiting timer moves to the offered loop without being started again, and keeps its id.
    plat::offerRunLoop(&frame);
    EXPECT_EQ(plat::timerDriver(id), plat::TimerDriver::HostRunLoop);
    ASSERT_EQ(frame.timers.size(), 1u);
    frame.fireAll();
    EXPECT_EQ(gFired, std::vector<std::uint32_t>{id});

    plat::offerRunLoop(&noLoop);   // no run loop: ignored
    EXPECT_EQ(frame.timers.size(), 1u);

    // Withdrawing unregisters the timer but does not end it: it waits again and could follow a
    // later offer.
    plat::withdrawRunLoop(&frame);
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_EQ(plat::timerDriver(id), plat::TimerDriver::Waiting);
    EXPECT_EQ(frame.refs, 1);   // every reference taken was given back

    // A loop that refuses the registration is passed over.
    FakeRunLoop refusing;
    refusing.refuse = true;
    plat::offerRunLoop(&refusing);
    EXPECT_EQ(plat::timerDriver(id), plat::TimerDriver::Waiting);
    plat::withdrawRunLoop(&refusing);
    plat::killTimer(id);
}

TEST_F(WindowlessTimer, FallsBackToQtTimersOnTheUiThreadsEventLoop)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    {
        // Lives in its own block so that the application is gone before the test ends. Qt keeps
        // referring to argc and argv, which is why they are declared outside.
        QCoreApplication app(argc, argv);
        const std::uint32_t id = start(5);
        EXPECT_EQ(plat::timerDriver(id), plat::TimerDriver::QtEventLoop);
        QElapsedTimer clock;
        clock.start();
        // Waits for two ticks to show that the timer repeats; the limit of 5000 ms turns a timer
        // that never fires into a failure instead of a hang.
        while (gFired.size() < 2 && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_GE(gFired.size(), 2u);
        EXPECT_EQ(gFired.front(), id);

        // Killing from inside the Qt timer's own callback is safe.
        gFired.clear();
        // From here the callback kills the very timer that is calling it, so exactly one more tick
        // may arrive.
        gKillOnFire = id;
        clock.restart();
        while (gFired.empty() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(gFired.size(), 1u);
        QCoreApplication::processEvents();
        EXPECT_EQ(plat::activeTimerCount(), 0);
        // Plain processEvents calls leave deleteLater requests pending outside a running event
        // loop, so they are carried out here while the application still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
