#include "adapters/vst2/ZELVst2Wrapper.h"

#include "adapters/vst3/ZelVstConfig.h"
#include "adapters/vst3/ZelVstEditQueue.h"
#include "platform/vst2/vstplugmain.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Steinberg {
namespace Vst {

const char* const kZelControllerSysExCanDo = "sendZodovControllerSysEx";

namespace {

bool sameText(const char* text, const char* what)
{
    return text && QString::fromUtf8(text).compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

// The VST 2 host callback as the processor calls it: the effect record leads back to
// the wrapper, which passes the call to its host.
std::intptr_t processorHostCallback(void* effect, int32 opcode, int32 index, std::intptr_t value, void* ptr, float opt)
{
    ::AudioEffect* wrapper = ::AudioEffect::fromAeffect(static_cast<AEffect*>(effect));
    return wrapper ? wrapper->callHost(opcode, index, value, ptr, opt) : 0;
}

Vst2Wrapper* makeZelWrapper(Vst2Wrapper::Args& args) { return new ZELVst2Wrapper(args); }

} // namespace

AEffect* ZELVst2Wrapper::create(IPluginFactory* factory, const TUID processorClassId, VstInt32 uniqueId,
                                audioMasterCallback audioMaster)
{
    return Vst2Wrapper::create(factory, processorClassId, uniqueId, audioMaster, &makeZelWrapper);
}

int32 ZELVst2Wrapper::hostTypeOf(const char* productText)
{
    const QString text = productText ? QString::fromUtf8(productText) : QString();
    if (sameText(productText, "Kro") || sameText(productText, "Pelkora"))
        return kZelHostSibling;
    if (sameText(productText, "QDV"))
        return kZelHostQDV;
    if (text.contains(QLatin1String("cubase"), Qt::CaseInsensitive))
        return kZelHostCubase;
    if (text == QLatin1String("WaveLab") || text == QLatin1String("WaveLab Elements"))
        return kZelHostWaveLab;
    if (text == QLatin1String("Symbiosis"))
        return kZelHostSymbiosis;
    return kZelHostOther;
}

ZELVst2Wrapper::ZELVst2Wrapper(Args& args) : Vst2Wrapper(args)
{
    // The processor learns the host callback and this effect record before it is
    // initialised (it asks the host to size the editor's window in the maker's hosts).
    IZelVstProcessorExtension* extension = nullptr;
    if (processor &&
        processor->queryInterface(IZelVstProcessorExtension::iid, reinterpret_cast<void**>(&extension)) == kResultOk &&
        extension) {
        processor->release(); // the face has no count of its own; the processor lives on
        processorExtension = extension;
        processorExtension->setVst2HostCallback(&processorHostCallback);
        processorExtension->setVst2Effect(getAeffect());
    }
}

ZELVst2Wrapper::~ZELVst2Wrapper()
{
    if (processorExtension) {
        processorExtension->setVst2Effect(nullptr);
        processorExtension->setVst2HostCallback(nullptr);
    }
    processorExtension = nullptr;
}

template <class T>
T* ZELVst2Wrapper::controllerFace()
{
    T* face = nullptr;
    if (!controller || controller->queryInterface(T::iid, reinterpret_cast<void**>(&face)) != kResultOk || !face)
        return nullptr;
    controller->release(); // borrowed: the controller outlives the call
    return face;
}

bool ZELVst2Wrapper::init()
{
    if (!Vst2Wrapper::init())
        return false;
    if (IVstPostInit* postInit = controllerFace<IVstPostInit>())
        postInit->postInit();
    return true;
}

bool ZELVst2Wrapper::controllerHasEditor()
{
    if (IZelVstHasEditor* has = controllerFace<IZelVstHasEditor>())
        return has->hasEditor();
    return Vst2Wrapper::controllerHasEditor();
}

tresult ZELVst2Wrapper::loadComponentState(IBStream* state, bool isPreset)
{
    if (processorExtension)
        return processorExtension->setState(state, isPreset);
    return Vst2Wrapper::loadComponentState(state, isPreset);
}

// ---------------------------------------------------------------------------------------
// Host identification

int32 PLUGIN_API ZELVst2Wrapper::getHostType()
{
    if (hostType == kZelHostUnknown) {
        char text[kVstMaxProductStrLen + 1] = {};
        AudioEffectX::getHostProductString(text);
        hostType = hostTypeOf(text);
    }
    return hostType;
}

std::intptr_t PLUGIN_API ZELVst2Wrapper::hostVendorSpecific(int32 index, std::intptr_t value, void* ptr, float opt)
{
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

const char* PLUGIN_API ZELVst2Wrapper::getHostVendorString()
{
    AudioEffectX::getHostVendorString(vendorText);
    return vendorText;
}

const char* PLUGIN_API ZELVst2Wrapper::getHostProductString()
{
    AudioEffectX::getHostProductString(productText);
    return productText;
}

void PLUGIN_API ZELVst2Wrapper::setCurrentProgram(int32 program) { curProgram = program; }

tresult PLUGIN_API ZELVst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, IVstHostVendorSpecific::iid)) {
        addRef();
        *obj = static_cast<IVstHostVendorSpecific*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IVstSetCurrentProgram::iid)) {
        addRef();
        *obj = static_cast<IVstSetCurrentProgram*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IVstHostType::iid)) {
        addRef();
        *obj = static_cast<IVstHostType*>(this);
        return kResultOk;
    }
    return Vst2Wrapper::queryInterface(iid, obj);
}

// ---------------------------------------------------------------------------------------
// VST 2 calls

VstInt32 ZELVst2Wrapper::canDo(char* text)
{
    if (sameText(text, "hasOxuExtensions"))
        return kZelVstOxuHandshake;
    if (sameText(text, kZelControllerSysExCanDo) || sameText(text, "sendVstMidiEvent"))
        return eventOutputChannels > 0 ? 1 : -1;
    if (sameText(text, "sendVstEvents") || sameText(text, "receiveVstEvents"))
        return -1;
    if (sameText(text, "receiveVstMidiEvent"))
        return eventInputChannels > 0 ? 1 : -1;
    // "receiveVstTimeInfo", "offline", "midiProgramNames", "bypass" and the rest.
    return baseCanDo(text);
}

VstIntPtr ZELVst2Wrapper::vendorSpecific(VstInt32 opcode, VstIntPtr value, void* ptr, float opt)
{
    const bool oxu = opcode == 'OXU!' || opcode == 'Oxu!';
    if (oxu && value == 'gNAM')
        return programNameRequest(opt, ptr);
    if (oxu || opcode == 'KRO!' || opcode == 'Kro!' || opcode == 'zelR') {
        ZelVST2Interface* vst2 = nullptr;
        if (!processor || processor->queryInterface(ZelVST2Interface::iid, reinterpret_cast<void**>(&vst2)) != kResultOk ||
            !vst2)
            return 0;
        processor->release();
        return vst2->vendorSpecific(opcode, value, ptr, opt);
    }
    if (opcode == 'stCA' || opcode == 'stCa') {
        if (value == 'FUID') {
            static const TUID zero = {};
            if (!ptr || std::memcmp(getComponentId(), zero, sizeof(TUID)) == 0)
                return 0;
            std::memcpy(ptr, getComponentId(), sizeof(TUID));
            return 1;
        }
        if (value == 'Whee') {
            if (Vst2EditorWrapper* e = getEditorWrapper())
                e->onWheel(opt);
            return 1;
        }
    }
    return 0;
}

VstIntPtr ZELVst2Wrapper::programNameRequest(float opt, void* ptr)
{
    if (!ptr || !std::isfinite(opt))
        return 0;
    int32 program = static_cast<int32>(opt);
    if (program == -1)
        program = curProgram;
    std::memset(programNameBuffer, 0, sizeof(programNameBuffer));
    if (IVstGetProgramName* names = controllerFace<IVstGetProgramName>()) {
        names->getProgramName(program, programNameBuffer, kProgramNameSize, true, true);
        programNameBuffer[kProgramNameSize - 1] = 0;
    } else {
        getProgramNameIndexed(-1, program, programNameBuffer);
    }
    *static_cast<char**>(ptr) = programNameBuffer;
    return kZelVstSiblingHandshake;
}

void ZELVst2Wrapper::setProgram(VstInt32 program)
{
    if (IVstProgramChange* change = controllerFace<IVstProgramChange>()) {
        curProgram = program;
        if (change->setProgram(program))
            return;
    }
    Vst2Wrapper::setProgram(program);
}

void ZELVst2Wrapper::setParameter(VstInt32 index, float value)
{
    // A report of the plug-in's that the host sets back, on whatever thread and however late,
    // goes no further (to the processor or the controller, where it would take the DSP back
    // from a newer change and drop the report of that).
    const ParamID id = parameterId(index);
    if (processorExtension && id != kNoParamId && !std::isnan(value) &&
        !processorExtension->hostValueCame(static_cast<int32>(id), value, ZelVstEditQueue::kVst2))
        return;
    Vst2Wrapper::setParameter(index, value);
}

bool ZELVst2Wrapper::getParameterProperties(VstInt32 index, VstParameterProperties* p)
{
    const bool described = Vst2Wrapper::getParameterProperties(index, p);
    if (IVstParameterProperties* props = controllerFace<IVstParameterProperties>())
        return props->getParameterProperties(index, p);
    return described;
}

} // namespace Vst
} // namespace Steinberg

// ---------------------------------------------------------------------------------------
// The library's VST 2 effect. VSTPluginMain (platform/vst2/vstplugmain.cpp) has already
// refused hosts that answer 0 to the version query. Installed here, beside the wrapper,
// so that whatever links the wrapper also has the entry point's effect.

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

AEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    // The configured identifiers (read once for the process: hosts may make effects on
    // several threads at once); the factory's class records are made from them.
    const ZelVstConfigValues& values = ensureZelVstConfigValues();
    IPluginFactory* factory = GetPluginFactory();
    if (!factory)
        return nullptr;
    AEffect* effect = ZELVst2Wrapper::create(factory, values.processorClassId, values.vst2UniqueId, audioMaster);
    factory->release();
    return effect;
}

const bool s_effectCreatorInstalled = (setVst2EffectCreator(&createEffectInstance), true);

} // namespace
