#include "platform/vst3/windowless_timer.h"

#include "pluginterfaces/gui/iplugview.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace plat {

namespace {

using Steinberg::FUnknown;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;
using Steinberg::Linux::IRunLoop;
using Steinberg::Linux::ITimerHandler;

// The object a host run loop calls; it outlives the timer as long as the host keeps a
// reference, so it forgets its id when the timer is killed.
class RunLoopTimer final : public ITimerHandler
{
public:
    explicit RunLoopTimer(std::uint32_t timerId)
    : id(timerId)
    {
    }

    void detach() { id = 0; }

    void PLUGIN_API onTimer() override
    {
        const std::uint32_t timerId = id;
        if (timerId != 0)
            tickTimer(timerId);
    }

    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override
    {
        QUERY_INTERFACE(_iid, obj, FUnknown::iid, ITimerHandler)
        QUERY_INTERFACE(_iid, obj, ITimerHandler::iid, ITimerHandler)
        if (obj)
            *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<std::uint32_t> id;
    std::atomic<uint32> refs{1};
};

struct TimerEntry
{
    std::uint32_t interval = 0;
    TimerProc proc = nullptr;
    IRunLoop* hostLoop = nullptr;    // from the host context given to setTimer; one reference
    TimerDriver driver = TimerDriver::Waiting;
    IRunLoop* boundLoop = nullptr;   // the run loop driving the timer; one reference
    RunLoopTimer* handler = nullptr; // one reference while bound to a run loop
    QTimer* qtTimer = nullptr;
};

struct OfferedLoop
{
    FUnknown* source;
    IRunLoop* loop;   // one reference
};

struct TimerState
{
    std::recursive_mutex mutex;
    std::map<std::uint32_t, TimerEntry> timers;
    std::vector<OfferedLoop> offered;
    std::uint32_t nextId = 1;
    bool manual = false;
};

void unbind(TimerEntry& e);

TimerState*& statePointer()
{
    static TimerState* s = nullptr; // a plain pointer: valid through every static destructor
    return s;
}

// Empties the state when the library unloads (or the process ends): timers still alive are
// detached from their drivers, so no driver calls into unloaded code, and every host
// reference held is given back. The state itself stays: a timer call made after this (from
// a later static destructor, or from a host thread still at work while another ends the
// process) finds it empty.
struct StateReaper
{
    ~StateReaper()
    {
        TimerState*& s = statePointer();
        if (!s)
            return;
        {
            std::lock_guard<std::recursive_mutex> lock(s->mutex);
            for (auto& [id, e] : s->timers) {
                unbind(e);
                if (e.hostLoop)
                    e.hostLoop->release();
            }
            s->timers.clear();
            for (OfferedLoop& o : s->offered)
                o.loop->release();
            s->offered.clear();
        }
    }
};

TimerState& state()
{
    static StateReaper reaper;
    TimerState*& s = statePointer();
    if (!s)
        s = new TimerState;
    return *s;
}

IRunLoop* runLoopOf(FUnknown* source)
{
    if (!source)
        return nullptr;
    void* obj = nullptr;
    if (source->queryInterface(IRunLoop::iid, &obj) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<IRunLoop*>(obj);
}

bool qtLoopAvailable()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread());
}

bool bindToRunLoop(std::uint32_t id, TimerEntry& e, IRunLoop* loop)
{
    auto* handler = new RunLoopTimer(id);
    if (loop->registerTimer(handler, e.interval) != Steinberg::kResultOk) {
        handler->detach();
        handler->release();
        return false;
    }
    loop->addRef();
    e.boundLoop = loop;
    e.handler = handler;
    e.driver = TimerDriver::HostRunLoop;
    return true;
}

void bind(std::uint32_t id, TimerEntry& e)
{
    if (e.driver != TimerDriver::Waiting)
        return;
    TimerState& s = state();
    if (s.manual) {
        e.driver = TimerDriver::Manual;
        return;
    }
    if (e.hostLoop && bindToRunLoop(id, e, e.hostLoop))
        return;
    for (auto it = s.offered.rbegin(); it != s.offered.rend(); ++it)
        if (bindToRunLoop(id, e, it->loop))
            return;
    if (qtLoopAvailable()) {
        auto* timer = new QTimer;
        timer->setInterval(static_cast<int>(e.interval));
        QObject::connect(timer, &QTimer::timeout, timer, [id] { tickTimer(id); });
        timer->start();
        e.qtTimer = timer;
        e.driver = TimerDriver::QtEventLoop;
    }
}

void unbind(TimerEntry& e)
{
    if (e.handler) {
        e.handler->detach();
        if (e.boundLoop)
            e.boundLoop->unregisterTimer(e.handler);
        e.handler->release();
        e.handler = nullptr;
    }
    if (e.boundLoop) {
        e.boundLoop->release();
        e.boundLoop = nullptr;
    }
    if (e.qtTimer) {
        e.qtTimer->stop();
        // Drop the connection now, so no code of this library is left behind in the
        // timer; the timer itself may be the sender of the signal running right now,
        // so it goes later.
        QObject::disconnect(e.qtTimer, nullptr, nullptr, nullptr);
        e.qtTimer->deleteLater();
        e.qtTimer = nullptr;
    }
    e.driver = TimerDriver::Waiting;
}

void bindWaiting()
{
    TimerState& s = state();
    for (auto& [id, e] : s.timers)
        if (e.driver == TimerDriver::Waiting)
            bind(id, e);
}

} // namespace

std::uint32_t setTimer(std::uint32_t intervalMs, TimerProc proc, Steinberg::FUnknown* hostContext)
{
    if (!proc || intervalMs == 0)
        return 0;
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    std::uint32_t id = s.nextId;
    while (id == 0 || s.timers.count(id))
        ++id;
    s.nextId = id + 1;
    TimerEntry& e = s.timers[id];
    e.interval = intervalMs;
    e.proc = proc;
    e.hostLoop = runLoopOf(hostContext);
    bindWaiting();
    return id;
}

bool killTimer(std::uint32_t timerId)
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.timers.find(timerId);
    if (it == s.timers.end())
        return false;
    TimerEntry e = it->second;
    s.timers.erase(it);
    unbind(e);
    if (e.hostLoop)
        e.hostLoop->release();
    bindWaiting();
    return true;
}

void offerRunLoop(Steinberg::FUnknown* source)
{
    IRunLoop* loop = runLoopOf(source);
    if (!loop)
        return;
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    for (auto it = s.offered.begin(); it != s.offered.end(); ++it) {
        if (it->source == source) {   // offered again: move it to the front of the queue
            it->loop->release();
            s.offered.erase(it);
            break;
        }
    }
    s.offered.push_back({source, loop});
    // Timers that are not on their own host context's loop move to the new one.
    for (auto& [id, e] : s.timers) {
        if (e.driver == TimerDriver::Manual)
            continue;
        if (e.driver == TimerDriver::HostRunLoop && e.boundLoop == e.hostLoop)
            continue;
        unbind(e);
        bind(id, e);
    }
}

void withdrawRunLoop(Steinberg::FUnknown* source)
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.offered.begin();
    while (it != s.offered.end() && it->source != source)
        ++it;
    if (it == s.offered.end())
        return;
    IRunLoop* loop = it->loop;
    s.offered.erase(it);
    for (auto& [id, e] : s.timers) {
        if (e.boundLoop == loop && e.boundLoop != e.hostLoop) {
            unbind(e);
            bind(id, e);
        }
    }
    loop->release();
}

void rebindTimers()
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    bindWaiting();
}

TimerDriver timerDriver(std::uint32_t timerId)
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.timers.find(timerId);
    return it == s.timers.end() ? TimerDriver::Waiting : it->second.driver;
}

int activeTimerCount()
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return static_cast<int>(s.timers.size());
}

void setManualTimerDrive(bool manual)
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.manual == manual)
        return;
    s.manual = manual;
    for (auto& [id, e] : s.timers) {
        unbind(e);
        bind(id, e);
    }
}

bool manualTimerDrive()
{
    TimerState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.manual;
}

bool tickTimer(std::uint32_t timerId)
{
    TimerProc proc = nullptr;
    {
        TimerState& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        auto it = s.timers.find(timerId);
        if (it == s.timers.end())
            return false;
        proc = it->second.proc;
    }
    proc(timerId);   // outside the lock: the callback may start and kill timers
    return true;
}

int tickTimers()
{
    std::vector<std::uint32_t> ids;
    {
        TimerState& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        for (const auto& entry : s.timers)
            ids.push_back(entry.first);
    }
    int fired = 0;
    for (std::uint32_t id : ids)
        if (tickTimer(id))   // a timer killed by an earlier callback is skipped
            ++fired;
    return fired;
}

} // namespace plat
