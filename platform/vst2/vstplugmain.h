#pragma once
// The VST 2 entry point of a plug-in library. VSTPluginMain (defined by this library,
// exported by the bundle) refuses a host whose callback answers 0 to the version query
// (audioMasterVersion) and otherwise asks the library's createEffectInstance for its
// effect. The library that links this entry defines createEffectInstance.
#include "platform/vst2/aeffect.h"

#include "pluginterfaces/base/fplatform.h"

// The plug-in's effect for this host, or null.
AEffect* createEffectInstance(audioMasterCallback audioMaster);

extern "C" {
SMTG_EXPORT_SYMBOL AEffect* VSTPluginMain(audioMasterCallback audioMaster);
}
