#include "adapters/vst3/ZelVstRegistry.h"

#include <algorithm>

#include "framework/CFactory.h"
#include "framework/CPlugin.h"

namespace Steinberg {
namespace Vst {

namespace {

struct Entry {
    std::unique_ptr<ZelVstInstance> instance;
};

struct State {
    std::vector<Entry> entries;
    uint32 nextKey = 1;
    std::map<uint32, ZelVstProcess*> timers;
    zelPlugin::CInitObject* initObject = nullptr;
};

State& state()
{
    static State s;
    return s;
}

Entry* entryOf(const ZelVstInstance* instance)
{
    for (auto& e : state().entries)
        if (e.instance.get() == instance)
            return &e;
    return nullptr;
}

} // namespace

uint32 ZelVstRegistry::newKey() { return state().nextKey++; }

ZelVstInstance* ZelVstRegistry::attachProcessor(uint32 key, ZelVstProcess* processor, FUnknown* context,
                                                zelPlugin::CPlugin* plugin)
{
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
    if (!instance || !entryOf(instance))
        return;
    instance->processor = nullptr;
    instance->plugin = nullptr;
    removeIfUnused(instance);
}

ZelVstInstance* ZelVstRegistry::find(uint32 key)
{
    for (auto& e : state().entries)
        if (e.instance->key == key)
            return e.instance.get();
    return nullptr;
}

ZelVstInstance* ZelVstRegistry::pickForController(FUnknown* context)
{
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
    for (auto& e : state().entries)
        if (e.instance->processor && e.instance->controller.load() == nullptr)
            return true;
    return false;
}

void ZelVstRegistry::linkController(ZelVstInstance* instance, ZelVstController* controller)
{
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
    if (instance->processor || instance->controller.load())
        return;
    auto& entries = state().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [instance](const Entry& e) { return e.instance.get() == instance; }),
                  entries.end());
}

int ZelVstRegistry::processorCount()
{
    int n = 0;
    for (auto& e : state().entries)
        if (e.instance->processor)
            ++n;
    return n;
}

void ZelVstRegistry::addTimer(uint32 timerId, ZelVstProcess* processor) { state().timers[timerId] = processor; }

void ZelVstRegistry::removeTimer(uint32 timerId) { state().timers.erase(timerId); }

ZelVstProcess* ZelVstRegistry::timerTarget(uint32 timerId)
{
    auto& timers = state().timers;
    auto it = timers.find(timerId);
    if (it == timers.end()) {
        timers[timerId] = nullptr;
        return nullptr;
    }
    return it->second;
}

std::size_t ZelVstRegistry::timerCount() { return state().timers.size(); }

zelPlugin::CInitObject* ZelVstRegistry::ensureInitObject()
{
    State& s = state();
    if (!s.initObject)
        s.initObject = zel::CFactory<zelPlugin::CInitObject>::create("ZELInitObject");
    return s.initObject;
}

zelPlugin::CInitObject* ZelVstRegistry::initObject() { return state().initObject; }

void ZelVstRegistry::dropInitObjectIfUnused()
{
    State& s = state();
    if (processorCount() == 0 && s.initObject) {
        zelPlugin::CInitObject* init = s.initObject;
        s.initObject = nullptr;
        delete init;
    }
}

} // namespace Vst
} // namespace Steinberg
