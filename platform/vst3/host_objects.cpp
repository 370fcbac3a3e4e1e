/*
 * Makes a host-side message or attribute list when class id and interface id both name that same
 * interface, and leaves *obj null in every other case.
 */
#include "platform/vst3/host_objects.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

namespace plat {

Steinberg::tresult createHostObject(Steinberg::TUID cid, Steinberg::TUID iid, void** obj)
{
    using namespace Steinberg;
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    const FUID classId = FUID::fromTUID(cid);
    const FUID interfaceId = FUID::fromTUID(iid);
    // Converting to the interface before the pointer becomes void* matters: the caller reads it
    // back as that interface.
    if (classId == Vst::IMessage::iid && interfaceId == Vst::IMessage::iid) {
        *obj = static_cast<Vst::IMessage*>(new Vst::HostMessage);
        return kResultOk;
    }
    if (classId == Vst::IAttributeList::iid && interfaceId == Vst::IAttributeList::iid) {
        *obj = static_cast<Vst::IAttributeList*>(new Vst::HostAttributeList);
        return kResultOk;
    }
    return kResultFalse;
}

} // namespace plat
