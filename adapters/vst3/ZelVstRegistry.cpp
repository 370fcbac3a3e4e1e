#include "adapters/vst3/ZelVstRegistry.h"

#include <algorithm>
#include <mutex>

#include "framework/N4ObserverChain.h"
#include "platform/qt/qt_thread.h"
#include "platform/thread_id.h"

#include "framework/CFactory.h"
#include "framework/CPlugin.h"

namespace Steinberg {
namespace Vst {

namespace {

struct Entry {
    std::unique_ptr<ZelVstInstance> instance;
};

struct State {
    // Hosts make, connect and delete instances on any of their threads (several at once
    // when they load a project in parallel): every record goes through this lock. It is
    // never held while the Qt thread is waited for.
    std::recursive_mutex mutex;
    // The init object's making and deletion, in turn (it is held while the Qt thread
    // makes or deletes it, and never taken there).
    std::mutex initMutex;
    int initializing = 0; // processors between the start and the end of initialize
    std::vector<Entry> entries;
    uint32 nextKey = 1;
    std::map<uint32, ZelVstProcess*> timers;
    zelPlugin::CInitObject* initObject = nullptr;
};

State& state()
{
    // Never destroyed: a host may delete its instances from its own exit code, after the
    // library's static destructors ran.
    static State* s = new State;
    return *s;
}

Entry* entryOf(const ZelVstInstance* instance)
{
    for (auto& e : state().entries)
        if (e.instance.get() == instance)
            return &e;
    return nullptr;
}

} // namespace

uint32 ZelVstRegistry::newKey()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    return state().nextKey++;
}

ZelVstInstance* ZelVstRegistry::attachProcessor(uint32 key, ZelVstProcess* processor, FUnknown* context,
                                                zelPlugin::CPlugin* plugin)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    State& s = state();
    ZelVstInstance* instance = find(key);
    if (!instance) {
        s.entries.push_back(Entry{std::make_unique<ZelVstInstance>()});
        instance = s.entries.back().instance.get();
        instance->key = key;
    }
    instance->hostContext = context;
    instance->processor = processor;
    instance->plugin = plugin;
    return instance;
}

void ZelVstRegistry::detachProcessor(ZelVstInstance* instance)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (!instance || !entryOf(instance))
        return;
    instance->processor = nullptr;
    instance->plugin = nullptr;
    removeIfUnused(instance);
}

ZelVstInstance* ZelVstRegistry::find(uint32 key)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    for (auto& e : state().entries)
        if (e.instance->key == key)
            return e.instance.get();
    return nullptr;
}

ZelVstInstance* ZelVstRegistry::pickForController(FUnknown* context)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    // Without the host's connection a controller cannot tell its processor from another
    // one that waits under the same terms, so it takes one only when it is the only one:
    // a guess between two would cross the instances.
    ZelVstInstance* sameContext = nullptr;
    ZelVstInstance* any = nullptr;
    int sameCount = 0;
    int anyCount = 0;
    for (auto& e : state().entries) {
        ZelVstInstance* inst = e.instance.get();
        if (!inst->processor || inst->controller.load() != nullptr)
            continue;
        if (inst->hostContext == context) {
            sameContext = inst;
            ++sameCount;
        }
        any = inst;
        ++anyCount;
    }
    if (sameCount > 0)
        return sameCount == 1 ? sameContext : nullptr;
    return anyCount == 1 ? any : nullptr;
}

bool ZelVstRegistry::hasWaitingProcessor()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    for (auto& e : state().entries)
        if (e.instance->processor && e.instance->controller.load() == nullptr)
            return true;
    return false;
}

void ZelVstRegistry::linkController(ZelVstInstance* instance, ZelVstController* controller)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (!instance || !controller)
        return;
    for (auto& e : state().entries) {
        ZelVstInstance* other = e.instance.get();
        if (other != instance && other->controller.load() == controller)
            other->controller.store(nullptr);
    }
    instance->controller.store(controller);
    // Records left without processor and controller go.
    for (std::size_t i = state().entries.size(); i-- > 0;)
        removeIfUnused(state().entries[i].instance.get());
}

void ZelVstRegistry::unlinkController(ZelVstController* controller)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    for (std::size_t i = state().entries.size(); i-- > 0;) {
        ZelVstInstance* inst = state().entries[i].instance.get();
        if (inst->controller.load() == controller) {
            inst->controller.store(nullptr);
            removeIfUnused(inst);
        }
    }
}

void ZelVstRegistry::removeIfUnused(ZelVstInstance* instance)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (instance->processor || instance->controller.load())
        return;
    auto& entries = state().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [instance](const Entry& e) { return e.instance.get() == instance; }),
                  entries.end());
}

int ZelVstRegistry::processorCount()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    int n = 0;
    for (auto& e : state().entries)
        if (e.instance->processor)
            ++n;
    return n;
}

void ZelVstRegistry::addTimer(uint32 timerId, ZelVstProcess* processor)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().timers[timerId] = processor;
}

void ZelVstRegistry::removeTimer(uint32 timerId)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().timers.erase(timerId);
}

ZelVstProcess* ZelVstRegistry::timerTarget(uint32 timerId)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    auto& timers = state().timers;
    auto it = timers.find(timerId);
    if (it == timers.end()) {
        timers[timerId] = nullptr;
        return nullptr;
    }
    return it->second;
}

std::size_t ZelVstRegistry::timerCount()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    return state().timers.size();
}

zelPlugin::CInitObject* ZelVstRegistry::ensureInitObject()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.initMutex);
    if (!s.initObject) {
        // The init object makes the process's Qt application: on the Qt thread.
        zelPlugin::CInitObject* made = nullptr;
        auto make = [&made] {
            made = zel::CFactory<zelPlugin::CInitObject>::create("ZELInitObject");
            // Widgets learn of values on the Qt thread; values set elsewhere wait there.
            if (plat::ownQtThread())
                Zel::N4::setGuiThreadId(plat::currentThreadId());
        };
        plat::runOnQtThreadOrHere(make); // a Qt host's application, asked on another thread: here
        s.initObject = made;
    }
    return s.initObject;
}

zelPlugin::CInitObject* ZelVstRegistry::initObject()
{
    std::lock_guard<std::mutex> lock(state().initMutex);
    return state().initObject;
}

void ZelVstRegistry::dropInitObjectIfUnused()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.initMutex);
    if (processorCount() == 0 && s.initializing == 0 && s.initObject) {
        zelPlugin::CInitObject* init = s.initObject;
        s.initObject = nullptr;
        plat::runOnQtThreadOrHere([init] { delete init; });
    }
}

void ZelVstRegistry::beginInitialize()
{
    std::lock_guard<std::mutex> lock(state().initMutex);
    ++state().initializing;
}

void ZelVstRegistry::endInitialize()
{
    std::lock_guard<std::mutex> lock(state().initMutex);
    --state().initializing;
}

} // namespace Vst
} // namespace Steinberg
