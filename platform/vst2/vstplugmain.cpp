#include "platform/vst2/vstplugmain.h"

extern "C" {

SMTG_EXPORT_SYMBOL AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.f) == 0)
        return nullptr;
    return createEffectInstance(audioMaster);
}

} // extern "C"
