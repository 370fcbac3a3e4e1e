#pragma once
// The host side handed to a plug-in: the host context (IHostApplication with a run loop
// for the plug-in's UI-thread timers) and the component handler that receives the
// controller's edits. The command-line host has one thread, which plays both the audio
// and the UI thread; it advances the run loop's clock between audio blocks.
#include "platform/vst3/run_loop_timers.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <atomic>
#include <vector>

namespace torvix {
namespace host {

class HostContext : public Steinberg::Vst::IHostApplication, public Steinberg::Linux::IRunLoop
{
public:
    HostContext();   // one reference for the creator
    virtual ~HostContext();

    // Advances the run loop's clock and calls every timer that has come due (a timer
    // that is several intervals behind is called once per interval). Returns the number
    // of calls made.
    int advanceTime(double milliseconds);
    // The object to hand to a plug-in as its host context.
    Steinberg::FUnknown* unknown() { return static_cast<Steinberg::Vst::IHostApplication*>(this); }
    double now() const { return clockMs; }
    int timerCount() const { return timers.count(); }
    long long timerCalls() const { return calls; }

    //--- IHostApplication
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) SMTG_OVERRIDE;
    // IMessage and IAttributeList.
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;

    //--- IRunLoop (file-descriptor handlers are not offered: there is no descriptor loop)
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE;

private:
    plat::RunLoopTimers timers;
    double clockMs = 0.0;
    long long calls = 0;
    std::atomic<Steinberg::uint32> refs{1};
};

// Receives the controller's edits; performed values are queued for the processor's
// next block, as a host does when the user moves a control.
class ComponentHandler : public Steinberg::Vst::IComponentHandler
{
public:
    struct Edit
    {
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;
    };

    ComponentHandler();
    virtual ~ComponentHandler() = default;

    // The edits performed since the last call, in order.
    std::vector<Edit> takeEdits();
    int gestureDepth() const { return openGestures; }
    Steinberg::int32 restartFlags() const { return restarts; }

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) SMTG_OVERRIDE;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE;

private:
    std::vector<Edit> edits;
    int openGestures = 0;
    Steinberg::int32 restarts = 0;
    std::atomic<Steinberg::uint32> refs{1};
};

} // namespace host
} // namespace torvix
