#pragma once
// Extension interfaces between the VST 3 adapter, the VST 2 wrapper and the plug-in
// object. The COM-style ones are plain abstract classes without a base and without a
// virtual destructor: the owner's queryInterface with the interface's iid adds a
// reference to the owner and hands out the matching face, which has no reference
// counting of its own (release the object you queried).
//
//   IVstHostType* ht = nullptr;
//   if (context->queryInterface(IVstHostType::iid, (void**)&ht) == kResultOk) {
//       int32 type = ht->getHostType();
//       context->release();
//   }
#include <cstdint>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"

namespace Steinberg {
namespace Vst {

// The VST 2 host callback as the wrapper hands it over: (effect, opcode, index, value,
// pointer, opt) -> pointer-sized answer. The effect record is the wrapper's own.
using ZelVst2HostCallback = std::intptr_t (*)(void* effect, int32 opcode, int32 index, std::intptr_t value,
                                              void* ptr, float opt);

// Host types answered by IVstHostType::getHostType.
enum ZelVstHostType : int32 {
    kZelHostUnknown = -1,
    kZelHostSibling = 0,   // the maker's own hosts
    kZelHostOther = 1,
    kZelHostCubase = 2,
    kZelHostWaveLab = 3,
    kZelHostQDV = 4,
    kZelHostSymbiosis = 5,
};

// Answered by the VST 2 wrapper (the host context of a wrapped instance).
class IVstHostType {
public:
    virtual int32 PLUGIN_API getHostType() = 0;
    static const FUID iid;
};

class IVstHostVendorSpecific {
public:
    virtual std::intptr_t PLUGIN_API hostVendorSpecific(int32 index, std::intptr_t value, void* ptr, float opt) = 0;
    virtual const char* PLUGIN_API getHostVendorString() = 0;
    virtual const char* PLUGIN_API getHostProductString() = 0;
    static const FUID iid;
};

class IVstSetCurrentProgram {
public:
    virtual void PLUGIN_API setCurrentProgram(int32 program) = 0;
    static const FUID iid;
};

// Answered by the controller for the VST 2 wrapper.
class IVstProgramChange {
public:
    // True when the program was changed through the plug-in's own program list.
    virtual bool PLUGIN_API setProgram(int32 program) = 0;
    static const FUID iid;
};

class IVstGetProgramName {
public:
    // Program name by index into the caller's buffer of size bytes; longName allows
    // 2056 bytes (else 24), alternative asks the second name look-up.
    virtual bool PLUGIN_API getProgramName(int32 index, char* text, int32 size, bool longName,
                                           bool alternative) = 0;
    static const FUID iid;
};

class IVstPostInit {
public:
    virtual bool PLUGIN_API postInit() = 0;
    static const FUID iid;
};

class IVstParameterProperties {
public:
    // properties points to the VST 2 parameter-properties record.
    virtual bool PLUGIN_API getParameterProperties(int32 index, void* properties) = 0;
    static const FUID iid;
};

class IZelVstHasEditor {
public:
    virtual bool PLUGIN_API hasEditor() = 0;
    static const FUID iid;
};

// What the VST 2 wrapper needs of the processor beyond IComponent / IAudioProcessor:
// the host callback and effect record, and the state load that tells a preset from a
// project.
class IZelVstProcessorExtension {
public:
    virtual void PLUGIN_API setVst2HostCallback(ZelVst2HostCallback callback) = 0;
    // The first argument of the host callback; null clears it.
    virtual void PLUGIN_API setVst2Effect(void* effect) = 0;
    virtual tresult PLUGIN_API setState(IBStream* state, bool isPreset) = 0;
    // A value of parameter id came from the host by way (ZelVstEditQueue::HandBack), on any
    // thread: false for a report of the plug-in's that the host gave back, which is not
    // taken; see ZelVstProcess.
    virtual bool PLUGIN_API hostValueCame(int32 id, float value, uint32 way) = 0;
    static const FUID iid;
};

// The processor's VST 2 face: capability texts and vendor-specific calls that the
// wrapper passes on.
class ZelVST2Interface {
public:
    virtual int32 PLUGIN_API canDo(const char* text) = 0;
    virtual std::intptr_t PLUGIN_API vendorSpecific(int32 opcode, std::intptr_t value, void* ptr, float opt) = 0;
    static const FUID iid;
};

// Common base of processor and controller; no behaviour of its own.
class ZelVstContextBase {
public:
    virtual ~ZelVstContextBase() = default;
};

// The host type a host context answers through IVstHostType, or -1 when it offers none.
int32 zelVstHostType(FUnknown* context);

// The handshake value with which the processor answers the sibling host family
// ("hasKroExtensions", vendor-specific 'Kro!' / 'KRO!' with opt 1.0).
constexpr int32 kZelVstSiblingHandshake = 0x5A4B5231; // "ZKR1"

// Interfaces a plug-in object may offer through its interface map (ids 5001, 5002).
// Nothing in this product registers them; callers leave the feature out.
class IZelVstVendorSpecificInitialization {
public:
    virtual ~IZelVstVendorSpecificInitialization() = default;
    // Called from the processor's initialize when the host offers vendor-specific calls;
    // the answer becomes initialize's result.
    virtual tresult initializeVendorSpecific(IVstHostVendorSpecific* host) = 0;
};

class IZelVstParameterProperties {
public:
    virtual ~IZelVstParameterProperties() = default;
    virtual bool getParameterProperties(int32 index, void* properties) = 0;
};

} // namespace Vst
} // namespace Steinberg
