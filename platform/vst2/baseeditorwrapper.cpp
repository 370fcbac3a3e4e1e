#include "platform/vst2/baseeditorwrapper.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

double nowMilliseconds()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

BaseEditorWrapper::BaseEditorWrapper(IEditController* c) : controller(c) {}

BaseEditorWrapper::~BaseEditorWrapper()
{
    close();
    for (Timer& t : timers)
        t.handler->release();
    timers.clear();
}

bool BaseEditorWrapper::hasEditor(IEditController* c)
{
    if (!c)
        return false;
    IPlugView* v = c->createView(ViewType::kEditor);
    if (!v)
        return false;
    v->release();
    return true;
}

bool BaseEditorWrapper::createView()
{
    if (view)
        return true;
    if (!controller)
        return false;
    IPlugView* v = controller->createView(ViewType::kEditor);
    if (!v)
        return false;
    view = owned(v);
    ViewRect r;
    if (view->getSize(&r) == kResultOk)
        viewRect = r;
    return true;
}

bool BaseEditorWrapper::getRect(ViewRect& rect)
{
    if (!createView())
        return false;
    ViewRect r;
    if (view->getSize(&r) == kResultOk)
        viewRect = r;
    rect = viewRect;
    return true;
}

bool BaseEditorWrapper::open(void* parent, FIDString platformType)
{
    if (attached)
        close();
    if (!parent || !createView())
        return false;
    if (view->isPlatformTypeSupported(platformType) != kResultTrue)
        return false;
    view->setFrame(this);
    if (view->attached(parent, platformType) != kResultOk) {
        view->setFrame(nullptr);
        return false;
    }
    attached = true;
    ViewRect r;
    if (view->getSize(&r) == kResultOk)
        viewRect = r;
    return true;
}

void BaseEditorWrapper::close()
{
    if (!view)
        return;
    if (attached)
        view->removed();
    attached = false;
    view->setFrame(nullptr);
    view = nullptr;
}

bool BaseEditorWrapper::keyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return view && attached && view->onKeyDown(key, keyCode, modifiers) == kResultTrue;
}

bool BaseEditorWrapper::keyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return view && attached && view->onKeyUp(key, keyCode, modifiers) == kResultTrue;
}

bool BaseEditorWrapper::wheel(float distance) { return view && attached && view->onWheel(distance) == kResultTrue; }

tresult PLUGIN_API BaseEditorWrapper::resizeView(IPlugView* v, ViewRect* newSize)
{
    if (!v || v != view || !newSize)
        return kInvalidArgument;
    const int32 width = newSize->getWidth();
    const int32 height = newSize->getHeight();
    if (width <= 0 || height <= 0 || !requestHostResize(width, height))
        return kResultFalse;
    viewRect = *newSize;
    view->onSize(newSize);
    return kResultTrue;
}

tresult PLUGIN_API BaseEditorWrapper::registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor)
{
    return kNotImplemented;
}

tresult PLUGIN_API BaseEditorWrapper::unregisterEventHandler(Linux::IEventHandler*) { return kNotImplemented; }

tresult PLUGIN_API BaseEditorWrapper::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    for (const Timer& t : timers)
        if (t.handler == handler)
            return kInvalidArgument;
    handler->addRef();
    const auto interval = static_cast<double>(milliseconds);
    timers.push_back({handler, interval, nowMilliseconds() + interval});
    return kResultTrue;
}

tresult PLUGIN_API BaseEditorWrapper::unregisterTimer(Linux::ITimerHandler* handler)
{
    auto it = std::find_if(timers.begin(), timers.end(), [handler](const Timer& t) { return t.handler == handler; });
    if (it == timers.end())
        return kInvalidArgument;
    Linux::ITimerHandler* h = it->handler;
    timers.erase(it);
    h->release();
    return kResultTrue;
}

int BaseEditorWrapper::idleTimers() { return idleTimersAt(nowMilliseconds()); }

int BaseEditorWrapper::idleTimersAt(double nowMs)
{
    // A callback may register or unregister timers: work on a snapshot and skip timers
    // that went away meanwhile.
    std::vector<Linux::ITimerHandler*> due;
    for (Timer& t : timers) {
        if (nowMs + 0.5 < t.due)
            continue;
        t.due += t.interval;
        if (t.due <= nowMs)
            t.due = nowMs + t.interval; // far behind: one call, then the normal rhythm
        t.handler->addRef();
        due.push_back(t.handler);
    }
    int calls = 0;
    for (Linux::ITimerHandler* h : due) {
        const bool live = std::any_of(timers.begin(), timers.end(), [h](const Timer& t) { return t.handler == h; });
        if (live) {
            h->onTimer();
            ++calls;
        }
        h->release();
    }
    return calls;
}

tresult PLUGIN_API BaseEditorWrapper::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace Vst
} // namespace Steinberg
