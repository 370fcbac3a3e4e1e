#include "platform/vst2/vstplugmain.h"

#include "platform/qt/qt_thread.h"

#include <atomic>

namespace {

std::atomic<Vst2EffectCreator> g_creator{nullptr};

} // namespace

void setVst2EffectCreator(Vst2EffectCreator creator)
{
    g_creator.store(creator);
}

extern "C" {

SMTG_EXPORT_SYMBOL AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    // Before anything here touches Qt (see the VST 3 factory's createInstance).
    plat::startOwnQtThread();
    // Making an effect uses Qt on this thread: once the process ends (Qt's globals are
    // going), no effect is made any more.
    plat::HostQtCall call;
    if (!call.entered || plat::refusedBesideHostApplication("a new instance") || !audioMaster ||
        audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.f) == 0)
        return nullptr;
    const Vst2EffectCreator creator = g_creator.load();
    return creator ? creator(audioMaster) : nullptr;
}

} // extern "C"
