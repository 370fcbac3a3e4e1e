#pragma once
// The host's side of both doors with every call the plug-in makes into it recorded with the
// thread it came on. A host may assert on, or lock against, a call from a thread it never
// made, so the plug-in calls the host only on the host's own threads: a test marks each
// thread it makes (HostThread) and fails on any call from another one (the plug-in's own Qt
// thread among them).
//
//   hostcallbacks::HostThread mark;              // this thread is the host's
//   hostcallbacks::Recorder::get().start();     // watches the VST 2 callback too
//   ... IPtr<HostContext> c(new hostcallbacks::RecordingContext, false); ...
//   EXPECT_EQ(hostcallbacks::Recorder::get().foreign(), 0) << Recorder::get().foreignKinds();
//   hostcallbacks::Recorder::get().stop();
#include "editor_host.h"

#include "tools/HostContext.h"
#include "tools/Vst2Host.h"

#include <pthread.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace hostcallbacks {

using namespace Steinberg;

inline thread_local int t_hostThread = 0;

// Marks the calling thread as one the host made, while it lives.
struct HostThread {
    HostThread() { ++t_hostThread; }
    ~HostThread() { --t_hostThread; }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
};

class Recorder {
public:
    static Recorder& get()
    {
        static Recorder* r = new Recorder; // calls may still come while the process ends
        return *r;
    }

    void start()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls = 0;
        foreignCalls = 0;
        kinds.clear();
        torvix::host::Vst2Host::watch = &Recorder::vst2Call;
    }
    void stop() { torvix::host::Vst2Host::watch = nullptr; }
    // Each call from a thread the host did not make is also written to standard error as it
    // comes (a host process that ends checks them there, up to its last exit handler).
    void writeForeignCalls() { writeForeign = true; }

    // A call into the host named what, on the calling thread.
    void record(const char* what)
    {
        const bool foreignThread = t_hostThread == 0;
        std::string where;
        if (foreignThread) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            where = std::string(what) + " on the thread \"" + name + "\"";
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        if (!foreignThread)
            return;
        ++foreignCalls;
        kinds.insert(where);
        if (writeForeign)
            std::fprintf(stderr, "host call from a thread the host did not make: %s\n", where.c_str());
    }
    int total()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Calls from a thread the host did not make, and what they were ("; " between kinds).
    int foreign()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return foreignCalls;
    }
    std::string foreignKinds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        for (const std::string& k : kinds)
            text += (text.empty() ? "" : "; ") + k;
        return text;
    }

private:
    static void vst2Call(VstInt32 opcode)
    {
        const std::string what = "the VST 2 callback, opcode " + std::to_string(opcode);
        get().record(what.c_str());
    }

    std::mutex mutex;
    int calls = 0;
    int foreignCalls = 0;
    std::set<std::string> kinds;
    bool writeForeign = false;
};

inline void record(const char* what)
{
    Recorder::get().record(what);
}

// A host object whose reference counting and interface queries are recorded too, under the
// name whose() gives.
template <class Base>
class Recorded : public Base {
public:
    using Base::Base;
    virtual const char* whose() const = 0;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        record((std::string(whose()) + " queryInterface").c_str());
        return Base::queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override
    {
        record((std::string(whose()) + " addRef").c_str());
        return Base::addRef();
    }
    uint32 PLUGIN_API release() override
    {
        record((std::string(whose()) + " release").c_str());
        return Base::release();
    }
};

// The host context (host application and run loop), every call recorded.
class RecordingContext : public Recorded<torvix::host::HostContext> {
public:
    const char* whose() const override { return "the host context's"; }
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        record("IHostApplication::getName");
        return HostContext::getName(name);
    }
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override
    {
        record("IHostApplication::createInstance");
        return HostContext::createInstance(cid, iid, obj);
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        record("IRunLoop::registerEventHandler");
        return HostContext::registerEventHandler(h, fd);
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override
    {
        record("IRunLoop::unregisterEventHandler");
        return HostContext::unregisterEventHandler(h);
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval ms) override
    {
        record("IRunLoop::registerTimer");
        return HostContext::registerTimer(h, ms);
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override
    {
        record("IRunLoop::unregisterTimer");
        return HostContext::unregisterTimer(h);
    }
};

// The component handler that receives the controller's edits, every call recorded.
class RecordingHandler : public Recorded<torvix::host::ComponentHandler> {
public:
    const char* whose() const override { return "the component handler's"; }
    tresult PLUGIN_API beginEdit(Vst::ParamID id) override
    {
        record("IComponentHandler::beginEdit");
        return ComponentHandler::beginEdit(id);
    }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        record("IComponentHandler::performEdit");
        return ComponentHandler::performEdit(id, value);
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override
    {
        record("IComponentHandler::endEdit");
        return ComponentHandler::endEdit(id);
    }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        record("IComponentHandler::restartComponent");
        return ComponentHandler::restartComponent(flags);
    }
};

// The host's window frame of a view, every call recorded.
class RecordingFrame : public Recorded<editorhost::Frame> {
public:
    using Recorded::Recorded;
    const char* whose() const override { return "the frame's"; }
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        record("IPlugFrame::resizeView");
        return Frame::resizeView(view, rect);
    }
};

} // namespace hostcallbacks
