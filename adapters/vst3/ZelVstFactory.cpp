#include "adapters/vst3/ZelVstFactory.h"

#include "base/source/updatehandler.h"
#include "platform/qt/qt_thread.h"

#include "adapters/vst3/ZelVstConfig.h"
#include "framework/CFactory.h"
#include "platform/vst3/pluginfactory.h"
#include "platform/vst3/utf_text.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <mutex>
#include <typeinfo>

namespace Steinberg {
namespace Vst {

const char* const kZelVstProcessClassName = "ZelVstProcess";
const char* const kZelVstControllerClassName = "ZelVstController";
const char* const kZelVstVendor = "ZEL Zodov Technology";
const char* const kZelVstUrl = "https://zelzodov.example";
const char* const kZelVstSupport = "https://zelzodov.example/support";

namespace {

// Creators by class name live in the framework's registry under their own kind.
using VstClassFactory = zel::CFactory1<FUnknown, void*>;

FUnknown* createByName(const char* className)
{
    // Before anything here touches Qt: the Qt thread of the library's own, where the process
    // has no Qt application, is Qt's first thread. Asking the factory what it holds starts
    // no Qt, so a host that scans before it makes its own application finds Qt untouched.
    plat::startOwnQtThread();
    // Making an instance reads its configuration document with Qt on this thread: once the
    // process ends (Qt's globals are going), no instance is made any more.
    plat::HostQtCall call;
    if (!call.entered || plat::refusedBesideHostApplication("a new instance"))
        return nullptr;
    return VstClassFactory::create(className, nullptr);
}

FUnknown* createProcessor(void*) { return createByName(kZelVstProcessClassName); }
FUnknown* createController(void*) { return createByName(kZelVstControllerClassName); }

} // namespace

bool registerZelVstClass(const char* className, ZelVstCreateFunction create)
{
    VstClassFactory::registerClass(className, create);
    return true;
}

ZelVstCreateFunction findZelVstClass(const char* className)
{
    // The same kind key under which the framework's factory template files the creators.
    return reinterpret_cast<ZelVstCreateFunction>(
        zel::detail::findCreator(typeid(VstClassFactory).name(), className));
}

} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;
using namespace Steinberg::Vst;

SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // No Qt object is made here (the configuration is read without one): the host may make
    // its own Qt application after it scanned.
    std::lock_guard<std::mutex> lock(CPluginFactory::currentFactoryMutex());
    // The SDK makes its update handler (the objects' change notifications) the first time
    // one is asked for, and makes the lock that guards that only then: made here, under
    // the factory's lock, before any instance exists, instances made on several threads
    // at once all find the one handler.
    UpdateHandler::instance();
    if (IPluginFactory* current = CPluginFactory::acquireCurrent())
        return current;

    const ZelVstConfigValues& values = ensureZelVstConfigValues();

    const PFactoryInfo info(kZelVstVendor, kZelVstUrl, kZelVstSupport, PFactoryInfo::kUnicode);
    auto* factory = new CPluginFactory(info);
    gPluginFactory = factory;

    // Texts from the document may be longer than the record's fields: they are cut at a
    // character boundary and always terminated.
    auto classRecord = [&values](const TUID cid, const char* category, uint32 flags, const std::string& sub) {
        PClassInfo2 record(cid, PClassInfo::kManyInstances, category, nullptr, static_cast<int32>(flags), nullptr,
                           "", nullptr, kVstVersionString);
        plat::copyUtf8(record.name, PClassInfo::kNameSize, values.pluginName);
        plat::copyUtf8(record.subCategories, PClassInfo2::kSubCategoriesSize, sub);
        plat::copyUtf8(record.version, PClassInfo2::kVersionSize, values.version);
        return record;
    };
    const PClassInfo2 processorClass =
        classRecord(values.processorClassId, kVstAudioEffectClass, kDistributable, values.category);
    factory->registerClass(&processorClass, createProcessor);
    const PClassInfo2 controllerClass =
        classRecord(values.controllerClassId, kVstComponentControllerClass, 0, std::string());
    factory->registerClass(&controllerClass, createController);
    return factory;
}
