#pragma once
// The plug-in's VST 2 door: the VST 3 processor and controller of one instance behind
// the VST 2 wrapper, with the product line's vendor extensions: host identification,
// the host's vendor and product texts, a host-side current-program setter (the wrapper
// is the host context its processor and controller see), the maker's own capability
// texts and vendor-specific calls, program changes through the controller, and state
// loads that tell a preset from a project.
//
// A VST 2 host reaches it through VSTPluginMain, which asks the effect creator that is
// installed with the wrapper (setVst2EffectCreator); tests may build one directly:
//
//   AEffect* effect = ZELVst2Wrapper::create(GetPluginFactory(), processorClassId,
//                                            uniqueId, hostCallback);
#include "adapters/vst3/ZelVstInterfaces.h"
#include "platform/vst2/vst2wrapper.h"

#include <cstdint>

namespace Steinberg {
namespace Vst {

// Answer to the capability text "hasOxuExtensions".
constexpr int32 kZelVstOxuHandshake = 0x5A4F5831; // "ZOX1"
// Capability text of the maker's hardware controller that receives system-exclusive data.
extern const char* const kZelControllerSysExCanDo;

class ZELVst2Wrapper : public Vst2Wrapper,
                       public IVstHostVendorSpecific,
                       public IVstSetCurrentProgram,
                       public IVstHostType {
public:
    static constexpr int32 kProgramNameSize = 1024;

    // Wrapper creation: the processor class through the factory, its controller, the
    // wrapper; null when anything is missing or refuses.
    static AEffect* create(IPluginFactory* factory, const TUID processorClassId, VstInt32 uniqueId,
                           audioMasterCallback audioMaster);
    // Host type of a host product text (see ZelVstHostType).
    static int32 hostTypeOf(const char* productText);

    explicit ZELVst2Wrapper(Args& args);
    ~ZELVst2Wrapper() override;

    bool init() override;
    bool controllerHasEditor() override;

    //--- VST 2 calls changed or added
    VstInt32 canDo(char* text) override;
    VstIntPtr vendorSpecific(VstInt32 opcode, VstIntPtr value, void* ptr, float opt) override;
    void setProgram(VstInt32 program) override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override;
    // Any thread (hosts automate on their audio thread too): a report of the plug-in's set
    // back is not taken; the processor forgets a change of the parameter that it reported
    // before a value of the host's own and that still waits for its timer.
    void setParameter(VstInt32 index, float value) override;

    //--- IVstHostVendorSpecific
    std::intptr_t PLUGIN_API hostVendorSpecific(int32 index, std::intptr_t value, void* ptr, float opt) override;
    // Texts of at most 64 bytes, valid until the next call; empty without an answer.
    const char* PLUGIN_API getHostVendorString() override;
    const char* PLUGIN_API getHostProductString() override;
    //--- IVstSetCurrentProgram: stores the program number, loads nothing.
    void PLUGIN_API setCurrentProgram(int32 program) override;
    //--- IVstHostType: classified once from the host's product text.
    int32 PLUGIN_API getHostType() override;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;

protected:
    // The processor loads its share of a chunk knowing whether it is a preset.
    tresult loadComponentState(IBStream* state, bool isPreset) override;

private:
    template <class T>
    T* controllerFace();
    VstIntPtr programNameRequest(float opt, void* ptr);

    int32 hostType = kZelHostUnknown;
    IZelVstProcessorExtension* processorExtension = nullptr; // borrowed from the processor
    char vendorText[kVstMaxVendorStrLen + 1] = {};
    char productText[kVstMaxProductStrLen + 1] = {};
    char programNameBuffer[kProgramNameSize] = {};
};

} // namespace Vst
} // namespace Steinberg
