#pragma once
// Process-wide records through which processor, controller and view of one plug-in
// instance find each other, the timer table and the init object. Hosts may make, link and
// delete instances on any of their threads, several at once: every call here is safe from
// any thread (ZelVstInstance::controller is also read by the audio thread). The init object
// is made and deleted on the Qt thread.
//
// Each processor owns one instance record with a key that is never reused. Records are
// not keyed by the host context: hosts commonly hand the same context to every
// instance, so the context only guides which unpaired processor a new controller takes.
// The host's connection of processor and controller (IConnectionPoint) confirms the pair.
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "pluginterfaces/base/funknown.h"

namespace zelPlugin {
class CInitObject;
class CPlugin;
} // namespace zelPlugin

namespace Steinberg {
namespace Vst {

class ZelVstController;
class ZelVstProcess;

struct ZelVstInstance {
    uint32 key = 0;                       // unique for the process's lifetime
    FUnknown* hostContext = nullptr;      // as given to the processor's initialize (borrowed)
    ZelVstProcess* processor = nullptr;   // null while the processor is terminated
    zelPlugin::CPlugin* plugin = nullptr; // the processor's plug-in object, null when terminated
    std::atomic<ZelVstController*> controller{nullptr};
};

class ZelVstRegistry {
public:
    // --- instances ---
    // The record of a processor that initializes: its earlier record when key names one
    // that still exists (its controller lived on), else a new one.
    static ZelVstInstance* attachProcessor(uint32 key, ZelVstProcess* processor, FUnknown* context,
                                           zelPlugin::CPlugin* plugin);
    // The processor terminated: its record loses processor and plug-in object and goes
    // when no controller holds it either.
    static void detachProcessor(ZelVstInstance* instance);

    static ZelVstInstance* find(uint32 key);
    // The instance that a controller initialized with this context takes before the host
    // connects it: the only instance without a controller whose processor runs under this
    // context; when no such processor runs, the only instance without a controller at all.
    // Null when there is none or more than one to choose from.
    static ZelVstInstance* pickForController(FUnknown* context);
    // True when a running processor has no controller yet.
    static bool hasWaitingProcessor();
    // Pairs controller and instance; a controller linked elsewhere leaves its old record.
    static void linkController(ZelVstInstance* instance, ZelVstController* controller);
    // The controller terminated.
    static void unlinkController(ZelVstController* controller);

    // Number of records that hold a running processor.
    static int processorCount();

    // --- timers ---
    static void addTimer(uint32 timerId, ZelVstProcess* processor);
    static void removeTimer(uint32 timerId);
    // The processor of a timer id; an unknown id gets an entry holding null.
    static ZelVstProcess* timerTarget(uint32 timerId);
    static std::size_t timerCount();

    // --- the init object ---
    // Creates it by class name "ZELInitObject" when there is none; null when no creator
    // is registered.
    static zelPlugin::CInitObject* ensureInitObject();
    static zelPlugin::CInitObject* initObject();
    // Deletes it when no processor is running any more, nor initializing.
    static void dropInitObjectIfUnused();
    // A processor's initialize runs: the init object stays until endInitialize.
    static void beginInitialize();
    static void endInitialize();

    static uint32 newKey();

private:
    static void removeIfUnused(ZelVstInstance* instance);
};

} // namespace Vst
} // namespace Steinberg
