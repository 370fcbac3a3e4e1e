/*
 * Implements the two objects a plug-in calls back into. One creates host objects on request and
 * runs timers against a clock that moves only in advanceTime; the other queues parameter edits
 * until takeEdits collects them. Both start with one reference and delete themselves when the last
 * is released, so they must be created with new and given up through release.
 */
#include "tools/HostContext.h"

#include "platform/vst3/host_objects.h"
#include "pluginterfaces/base/ustring.h"

#include <algorithm>

namespace torvix {
namespace host {

using namespace Steinberg;

HostContext::HostContext() = default;

HostContext::~HostContext() = default;

int HostContext::advanceTime(double milliseconds)
{
    // The clock moves before the timers fire, so a handler that registers a timer from its
    // callback has it counted from the new time: a 50 ms step from 100 hands 150 to both.
    clockMs += milliseconds;
    const int made = timers.fireDue(clockMs, plat::RunLoopTimers::Lateness::EveryInterval);
    calls += made;
    return made;
}

tresult PLUGIN_API HostContext::getName(Vst::String128 name)
{
    UString(name, 128).assign(USTRING("torvix-host"));
    return kResultOk;
}

tresult PLUGIN_API HostContext::createInstance(TUID cid, TUID _iid, void** obj)
{
    return plat::createHostObject(cid, _iid, obj);
}

tresult PLUGIN_API HostContext::registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor)
{
    return kNotImplemented;
}

tresult PLUGIN_API HostContext::unregisterEventHandler(Linux::IEventHandler*) { return kNotImplemented; }

tresult PLUGIN_API HostContext::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    return timers.add(handler, milliseconds, clockMs);
}

tresult PLUGIN_API HostContext::unregisterTimer(Linux::ITimerHandler* handler) { return timers.remove(handler); }

tresult PLUGIN_API HostContext::queryInterface(const TUID _iid, void** obj)
{
    // Both bases derive from FUnknown, so the cast must name one. IHostApplication is also the one
    // unknown() picks, which keeps a single identity pointer.
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, Vst::IHostApplication)
    QUERY_INTERFACE(_iid, obj, Vst::IHostApplication::iid, Vst::IHostApplication)
    QUERY_INTERFACE(_iid, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API HostContext::addRef() { return ++refs; }

uint32 PLUGIN_API HostContext::release()
{
    // The count is copied because refs no longer exists after the delete.
    const uint32 left = --refs;
    if (left == 0)
        delete this;
    return left;
}

ComponentHandler::ComponentHandler() = default;

std::vector<ComponentHandler::Edit> ComponentHandler::takeEdits()
{
    // The swap leaves the queue empty; repeated edits of one parameter stay separate entries.
    std::vector<Edit> out;
    out.swap(edits);
    return out;
}

tresult PLUGIN_API ComponentHandler::beginEdit(Vst::ParamID)
{
    ++openGestures;
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue valueNormalized)
{
    edits.push_back({id, valueNormalized});
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(Vst::ParamID)
{
    // An unmatched endEdit leaves the depth at 0 instead of turning it negative.
    if (openGestures > 0)
        --openGestures;
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags)
{
    // Flags accumulate over calls: 1 and then 4 read back as 5.
    restarts |= flags;
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID _iid, void** obj)
{
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE(_iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    if (obj)
        *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API ComponentHandler::addRef() { return ++refs; }

uint32 PLUGIN_API ComponentHandler::release()
{
    const uint32 left = --refs;
    if (left == 0)
        delete this;
    return left;
}

} // namespace host
} // namespace torvix
