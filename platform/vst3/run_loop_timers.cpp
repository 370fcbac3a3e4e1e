#include "platform/vst3/run_loop_timers.h"

#include <algorithm>

namespace plat {

using namespace Steinberg;

RunLoopTimers::~RunLoopTimers()
{
    for (Timer& t : timers)
        t.handler->release();
}

bool RunLoopTimers::registered(Linux::ITimerHandler* handler) const
{
    return std::any_of(timers.begin(), timers.end(), [handler](const Timer& t) { return t.handler == handler; });
}

tresult RunLoopTimers::add(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds, double nowMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!handler || milliseconds == 0 || registered(handler))
        return kInvalidArgument;
    handler->addRef();
    const auto interval = static_cast<double>(milliseconds);
    timers.push_back({handler, interval, nowMs + interval});
    return kResultOk;
}

tresult RunLoopTimers::remove(Linux::ITimerHandler* handler)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto it = std::find_if(timers.begin(), timers.end(), [handler](const Timer& t) { return t.handler == handler; });
    if (it == timers.end())
        return kInvalidArgument;
    Linux::ITimerHandler* h = it->handler;
    timers.erase(it);
    lock.unlock();
    h->release();
    return kResultOk;
}

int RunLoopTimers::fireDue(double nowMs, Lateness lateness)
{
    // Idle-driven loops tick at a coarse rhythm of their own: a timer within half a
    // millisecond of its time is taken now rather than a whole idle period late.
    const double slack = lateness == Lateness::OnceThenRhythm ? 0.5 : 0.0;
    int calls = 0;
    bool again = true;
    while (again) {
        again = false;
        // Work on a snapshot: handlers may change the registrations while they run, and
        // are called without the lock (they may register or remove timers, here or
        // through the timers' own owners).
        std::vector<Linux::ITimerHandler*> due;
        std::unique_lock<std::mutex> lock(mutex);
        for (Timer& t : timers) {
            if (nowMs + slack < t.due)
                continue;
            t.due += t.interval;
            if (t.due <= nowMs) {
                if (lateness == Lateness::EveryInterval)
                    again = true;
                else
                    t.due = nowMs + t.interval;
            }
            t.handler->addRef();
            due.push_back(t.handler);
        }
        lock.unlock();
        for (Linux::ITimerHandler* h : due) {
            lock.lock();
            const bool stillRegistered = registered(h);
            lock.unlock();
            if (stillRegistered) {
                h->onTimer();
                ++calls;
            }
            h->release();
        }
    }
    return calls;
}

} // namespace plat
