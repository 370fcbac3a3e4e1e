/*
 * Defines the ids that queryInterface matches for the extension interfaces, and a helper that asks
 * a host context for its host type.
 */
#include "adapters/vst3/ZelVstInterfaces.h"

namespace Steinberg {
namespace Vst {

// The ids must be the same on both sides of a query: with a differing IVstHostType id,
// zelVstHostType would answer -1 for a wrapped instance too.
const FUID IVstHostType::iid(0x7A454C01, 0x48545950, 0x9A31C0DE, 0x00000001);
const FUID IVstHostVendorSpecific::iid(0x7A454C01, 0x48565350, 0x9A31C0DE, 0x00000002);
const FUID IVstSetCurrentProgram::iid(0x7A454C01, 0x53435052, 0x9A31C0DE, 0x00000003);
const FUID IVstProgramChange::iid(0x7A454C01, 0x50524743, 0x9A31C0DE, 0x00000004);
const FUID IVstGetProgramName::iid(0x7A454C01, 0x50474E4D, 0x9A31C0DE, 0x00000005);
const FUID IVstPostInit::iid(0x7A454C01, 0x504F5354, 0x9A31C0DE, 0x00000006);
const FUID IVstParameterProperties::iid(0x7A454C01, 0x50505250, 0x9A31C0DE, 0x00000007);
const FUID IZelVstHasEditor::iid(0x7A454C01, 0x48454454, 0x9A31C0DE, 0x00000008);
const FUID IZelVstProcessorExtension::iid(0x7A454C01, 0x50524F58, 0x9A31C0DE, 0x00000009);
const FUID ZelVST2Interface::iid(0x7A454C01, 0x56535432, 0x9A31C0DE, 0x0000000A);

int32 zelVstHostType(FUnknown* context)
{
    if (!context)
        return kZelHostUnknown;
    IVstHostType* hostType = nullptr;
    // A null face counts as no answer even when the result is kResultOk, since the call below
    // would dereference it.
    if (context->queryInterface(IVstHostType::iid, reinterpret_cast<void**>(&hostType)) != kResultOk || !hostType)
        return kZelHostUnknown;
    // Read before the release, while the reference still keeps the face's owner alive.
    const int32 type = hostType->getHostType();
    context->release(); // the reference queryInterface added to its owner
    return type;
}

} // namespace Vst
} // namespace Steinberg
