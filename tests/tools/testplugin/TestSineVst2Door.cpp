// The test instrument's VST 2 door: its VST 3 processor and controller behind the VST 2
// wrapper, so that tests can play the same notes through both doors.
#include "platform/vst2/vst2wrapper.h"
#include "platform/vst2/vstplugmain.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cstring>

using namespace Steinberg;

namespace {

AEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    IPluginFactory* factory = GetPluginFactory();
    if (!factory)
        return nullptr;
    AEffect* effect = nullptr;
    for (int32 i = 0; i < factory->countClasses() && !effect; ++i) {
        PClassInfo info;
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            effect = Vst::Vst2Wrapper::create(factory, info.cid, 'TSin', audioMaster);
    }
    factory->release();
    return effect;
}

const bool s_effectCreatorInstalled = (setVst2EffectCreator(&createEffectInstance), true);

} // namespace
