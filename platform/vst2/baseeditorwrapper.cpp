/*
 * Drives the life of one plug-in view: create, attach to a parent window, resize, feed keys and
 * wheel, detach and release. getRect may create the view before a window exists, and open then
 * attaches that same view; close releases it, so the next use creates a fresh one. The view
 * pointer and the attached flag are separate states, and input reaches the view only when both are
 * set.
 */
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
    // A steady clock, so that changing the system time neither fires the timers early nor stalls
    // them.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

BaseEditorWrapper::BaseEditorWrapper(IEditController* c) : controller(c) {}

BaseEditorWrapper::~BaseEditorWrapper()
{
    close();
}

bool BaseEditorWrapper::hasEditor(IEditController* c)
{
    if (!c)
        return false;
    IPlugView* v = c->createView(ViewType::kEditor);
    if (!v)
        return false;
    // The created view arrives with one reference that belongs to the caller, so it must be
    // released here.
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
    // owned() takes over the reference from createView without adding one; a plain assignment
    // would add a second and leak the view.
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
    // The frame is set before attaching, because a view may ask it for the run loop or a resize
    // from inside attached().
    view->setFrame(this);
    if (view->attached(parent, platformType) != kResultOk) {
        // After a refusal the view is kept for another attempt, but without a frame.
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
    // The order matters: the view leaves the window first, then loses its frame, and is released
    // last. A view created just for its size was never attached and skips removed().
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
    // The host's window goes first. If it refuses, neither viewRect nor the view changes, so the
    // two stay in step.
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
    return timers.add(handler, milliseconds, nowMilliseconds());
}

tresult PLUGIN_API BaseEditorWrapper::unregisterTimer(Linux::ITimerHandler* handler) { return timers.remove(handler); }

int BaseEditorWrapper::idleTimers() { return idleTimersAt(nowMilliseconds()); }

int BaseEditorWrapper::idleTimersAt(double nowMs)
{
    return timers.fireDue(nowMs, plat::RunLoopTimers::Lateness::OnceThenRhythm);
}

tresult PLUGIN_API BaseEditorWrapper::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The run loop is a separate base class with its own address inside this object, so the cast
    // to that exact type is required.
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace Vst
} // namespace Steinberg
