#pragma once
// The VST 2 entry point of a plug-in library. VSTPluginMain (defined by this library,
// exported by the bundle) refuses a host whose callback answers 0 to the version query
// (audioMasterVersion) and otherwise asks the library's VST 2 door for its effect: the
// door installs its effect creator when the library is loaded.
//
//   AEffect* createEffectInstance(audioMasterCallback audioMaster); // the door's
//   const bool installed = (setVst2EffectCreator(&createEffectInstance), true);
#include "platform/vst2/aeffect.h"

#include "pluginterfaces/base/fplatform.h"

// Makes the plug-in's effect for a host, or null.
using Vst2EffectCreator = AEffect* (*)(audioMasterCallback audioMaster);
// Installs the creator VSTPluginMain asks (null removes it). Without one, VSTPluginMain
// answers null: the library has no VST 2 door.
void setVst2EffectCreator(Vst2EffectCreator creator);

extern "C" {
SMTG_EXPORT_SYMBOL AEffect* VSTPluginMain(audioMasterCallback audioMaster);
}
