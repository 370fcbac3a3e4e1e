#pragma once
// Class factory of a plug-in library (IPluginFactory, IPluginFactory2, IPluginFactory3):
// holds the factory information and one record per registered class with its creator.
// The SDK set on this machine lacks this class, so it lives here under the SDK's name.
#include <atomic>
#include <mutex>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/funknown.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public IPluginFactory3
{
public:
    // Creates one instance with one reference for the caller, or null.
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    virtual ~CPluginFactory();

    // Registration copies the record; the texts of the other record forms are derived
    // from it (UTF-8 <-> UTF-16). A null record or creator is refused (false). Classes
    // keep their registration order; a class ID registered twice answers creation with
    // the first registration.
    bool registerClass(const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context = nullptr);

    bool isRegistered(const FUID& cid) const;
    void removeAllClasses();

    // The context the host handed over with setHostContext (borrowed), or null.
    FUnknown* getHostContext() const { return hostContext; }

    //--- IPluginFactory
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) SMTG_OVERRIDE;
    int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) SMTG_OVERRIDE;
    // Unknown class: kNoInterface with *obj null. A creator answering null:
    // kOutOfMemory. An instance without the asked interface: kNoInterface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString _iid, void** obj) SMTG_OVERRIDE;
    //--- IPluginFactory2
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) SMTG_OVERRIDE;
    //--- IPluginFactory3
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) SMTG_OVERRIDE;
    tresult PLUGIN_API setHostContext(FUnknown* context) SMTG_OVERRIDE;

    //--- FUnknown (hosts take and drop references to the factory on several threads at once)
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
    uint32 PLUGIN_API release() SMTG_OVERRIDE;

    // Guards gPluginFactory: a library's GetPluginFactory holds it while it hands out the
    // current factory or makes one, and a factory's last release takes it to clear the
    // pointer, so a factory on its way out is never handed out again.
    static std::mutex& currentFactoryMutex();
    // Under currentFactoryMutex: the current factory with one more reference, or null when
    // there is none or it is on its way out.
    static IPluginFactory* acquireCurrent();

private:
    std::atomic<uint32> refCount{1};
    struct ClassEntry
    {
        PClassInfo2 info2;
        PClassInfoW infoW;
        CreateFunction create = nullptr;
        void* context = nullptr;
    };

    const ClassEntry* entryAt(int32 index) const;

    PFactoryInfo factoryInfo;
    std::vector<ClassEntry> classes;
    FUnknown* hostContext = nullptr;   // one reference held
};

// The factory the library hands out; cleared when that factory is destroyed.
extern IPluginFactory* gPluginFactory;

} // namespace Steinberg
