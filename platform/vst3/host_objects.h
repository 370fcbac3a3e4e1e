#pragma once
// The objects a plug-in may ask its host to make through IHostApplication::createInstance:
// a message (IMessage) or an attribute list (IAttributeList), each asked for by its own
// class and interface id. Anything else is refused with kResultFalse.
#include "pluginterfaces/base/funknown.h"

namespace plat {

Steinberg::tresult createHostObject(Steinberg::TUID cid, Steinberg::TUID iid, void** obj);

} // namespace plat
