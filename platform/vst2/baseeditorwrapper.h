#pragma once
// The host side of a VST 3 editor view inside a wrapper for another plug-in interface:
// creates the controller's "editor" view, attaches it to the host's window, is the view's
// IPlugFrame (passing resize requests on to the host) and offers the view a run loop
// for its timers (IRunLoop, timers only) that the host's idle calls drive.
#include "platform/vst3/run_loop_timers.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <vector>

namespace Steinberg {
namespace Vst {

class BaseEditorWrapper : public IPlugFrame, public Linux::IRunLoop {
public:
    explicit BaseEditorWrapper(IEditController* controller);
    virtual ~BaseEditorWrapper();

    BaseEditorWrapper(const BaseEditorWrapper&) = delete;
    BaseEditorWrapper& operator=(const BaseEditorWrapper&) = delete;

    // Whether the controller makes a view named "editor" (one is created and released).
    static bool hasEditor(IEditController* controller);

    // The view's size; the view is created when there is none. False without a view.
    bool getRect(ViewRect& rect);
    // Attaches the view to the host's window; false when there is no view, the view does
    // not support the platform type or refuses. An open editor is closed first.
    bool open(void* parent, FIDString platformType = kPlatformTypeX11EmbedWindowID);
    // Removes and releases the view.
    void close();
    bool isOpen() const { return attached; }
    IPlugView* getView() const { return view; }

    // Host idle: runs the timers registered through this frame that are due.
    // Returns the number of timer calls made.
    int idleTimers();
    int idleTimersAt(double nowMs);
    int registeredTimerCount() const { return timers.count(); }

    bool keyDown(char16 key, int16 keyCode, int16 modifiers);
    bool keyUp(char16 key, int16 keyCode, int16 modifiers);
    bool wheel(float distance);

    //--- IPlugFrame
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) SMTG_OVERRIDE;

    //--- IRunLoop (file-descriptor handlers are not offered)
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) SMTG_OVERRIDE;
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) SMTG_OVERRIDE;
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) SMTG_OVERRIDE;
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) SMTG_OVERRIDE;

    //--- FUnknown (owned by the wrapper; the count is nominal)
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

protected:
    // The host's window must take the new size; true when it did.
    virtual bool requestHostResize(int32 width, int32 height) = 0;

    bool createView();

    IPtr<IEditController> controller;
    IPtr<IPlugView> view;
    ViewRect viewRect;
    bool attached = false;

private:
    plat::RunLoopTimers timers;
};

} // namespace Vst
} // namespace Steinberg
