/*
 * Turns the host's numbered opcodes into typed calls on virtual methods, and wraps requests to the
 * host as plain methods. The dispatcher checks index and ptr where a case depends on them, calls
 * the matching virtual, and folds bool results into 1 or 0; opcodes without a case go on to
 * AudioEffect::dispatcher. In the other direction the methods pack their arguments into callHost
 * and convert its integer reply. Both directions share the base class's state: the counts and
 * flags in cEffect, the editor pointer, and the cached sample rate and block size.
 */
#include "platform/vst2/audioeffectx.h"

#include "platform/vst2/aeffeditor.h"

#include <cstddef>
#include <cstring>

AudioEffectX::AudioEffectX(audioMasterCallback master, VstInt32 numPrograms, VstInt32 numParams)
: AudioEffect(master, numPrograms, numParams)
{
}

VstPlugCategory AudioEffectX::getPlugCategory()
{
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

namespace {

// The count is clamped to 0..8, but the type is chosen from the unclamped number: 2 channels give
// count 2 and stereo, 12 channels give count 8 and user-defined, and 0 channels give count 0, also
// user-defined.
void describeStereo(VstSpeakerArrangement& arrangement, VstInt32 channels)
{
    std::memset(&arrangement, 0, sizeof(arrangement));
    arrangement.numChannels = channels < 0 ? 0 : (channels > 8 ? 8 : channels);
    arrangement.type = channels == 1 ? kSpeakerArrMono : channels == 2 ? kSpeakerArrStereo : kSpeakerArrUserDefined;
}

} // namespace

// The host receives pointers into this object, not copies, so they are good for as long as the
// effect lives. Both records are rebuilt from the current channel counts on each call, which also
// changes what an earlier caller sees through its pointers.
bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    describeStereo(inputArrangement, cEffect.numInputs);
    describeStereo(outputArrangement, cEffect.numOutputs);
    *input = &inputArrangement;
    *output = &outputArrangement;
    return true;
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Used just by the cases where index is a parameter number. In other cases index is a pin,
    // program, MIDI channel or key character, so this test must not be applied to the whole
    // switch.
    const bool paramOk = index >= 0 && index < cEffect.numParams;
    switch (opcode) {
    case effProcessEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return paramOk && canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return paramOk && string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        if (!ptr || index < 0 || index >= cEffect.numPrograms)
            return 0;
        // Emptied first, so that an override which returns false without writing leaves the host
        // an empty string and not its old buffer content.
        static_cast<char*>(ptr)[0] = 0;
        return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetInputProperties:
    case effGetOutputProperties: {
        if (!ptr || index < 0)
            return 0;
        // Only the fields in front of the reserved tail are cleared and written: hosts
        // built on shorter definitions of this record (without the tail) hand a buffer
        // of that size, and writing the tail would overrun it.
        auto* pin = static_cast<VstPinProperties*>(ptr);
        std::memset(pin, 0, offsetof(VstPinProperties, future));
        return (opcode == effGetInputProperties ? getInputProperties(index, pin) : getOutputProperties(index, pin))
                   ? 1
                   : 0;
    }
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetSpeakerArrangement:
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case effGetSpeakerArrangement: {
        // The host passes two addresses of pointers, the first as an integer in value and the
        // second in ptr. Both targets are nulled before the call, so a refusing override leaves no
        // stale pointers behind.
        auto** input = reinterpret_cast<VstSpeakerArrangement**>(value);
        auto** output = static_cast<VstSpeakerArrangement**>(ptr);
        if (!input || !output)
            return 0;
        *input = nullptr;
        *output = nullptr;
        return getSpeakerArrangement(input, output) ? 1 : 0;
    }
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString: {
        if (!ptr)
            return 0;
        char* text = static_cast<char*>(ptr);
        text[0] = 0;
        bool ok = false;
        if (opcode == effGetEffectName)
            ok = getEffectName(text);
        else if (opcode == effGetVendorString)
            ok = getVendorString(text);
        else
            ok = getProductString(text);
        return ok ? 1 : 0;
    }
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetParameterProperties: {
        if (!ptr || !paramOk)
            return 0;
        auto* p = static_cast<VstParameterProperties*>(ptr);
        std::memset(p, 0, offsetof(VstParameterProperties, future)); // as for the pins
        return getParameterProperties(index, p) ? 1 : 0;
    }
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        if (!editor)
            return 0;
        // The key event is spread over three arguments: the character in index, the virtual key in
        // value and the modifier bits in the float opt. The last two are narrowed to one byte.
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        return (opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key)) ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetMidiProgramName:
        return ptr ? getMidiProgramName(index, static_cast<MidiProgramName*>(ptr)) : 0;
    case effGetCurrentMidiProgram:
        // A null record answers -1 and not 0, because 0 is a valid program index.
        return ptr ? getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr)) : -1;
    case effGetMidiProgramCategory:
        return ptr ? getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr)) : 0;
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return ptr && getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return setTotalSampleToProcess(static_cast<VstInt32>(value));
    case effSetPanLaw:
        return setPanLaw(static_cast<VstInt32>(value), opt) ? 1 : 0;
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    // The reply is a pointer carried in an integer. The record belongs to the host and must not be
    // freed here.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events)
{
    // Only a reply of exactly 1 counts as accepted, unlike the neighbouring calls, which take any
    // non-zero reply as success.
    return events && callHost(audioMasterProcessEvents, 0, 0, events) == 1;
}

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height)
{
    // Width travels in the index argument and height in the value argument.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }
bool AudioEffectX::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }
bool AudioEffectX::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

double AudioEffectX::updateSampleRate()
{
    // The rate arrives as an integer, so a fractional part cannot come through. A reply of 0 or
    // less means no answer: the cached rate stays and is returned, while 48000 would replace it.
    const VstIntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0)
        sampleRate = static_cast<float>(rate);
    return sampleRate;
}

VstInt32 AudioEffectX::updateBlockSize()
{
    const VstIntPtr size = callHost(audioMasterGetBlockSize);
    // As with the rate, a reply that is not positive keeps the cached block size.
    if (size > 0)
        blockSize = static_cast<VstInt32>(size);
    return blockSize;
}

namespace {

bool hostText(AudioEffectX& effect, VstInt32 opcode, char* text)
{
    if (!text)
        return false;
    // The host writes up to 64 bytes plus the zero; a host that writes no zero is cut.
    char buffer[kVstMaxVendorStrLen + 1] = {};
    const bool ok = effect.callHost(opcode, 0, 0, buffer) != 0;
    buffer[kVstMaxVendorStrLen] = 0;
    vst_strncpy(text, ok ? buffer : "", kVstMaxVendorStrLen);
    // Both conditions are needed: a host may report success yet write nothing, and that must count
    // as no text.
    return ok && text[0] != 0;
}

} // namespace

bool AudioEffectX::getHostVendorString(char* text) { return hostText(*this, audioMasterGetVendorString, text); }
bool AudioEffectX::getHostProductString(char* text) { return hostText(*this, audioMasterGetProductString, text); }

VstInt32 AudioEffectX::getHostVendorVersion() { return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion)); }

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg)
{
    return callHost(audioMasterVendorSpecific, lArg1, lArg2, ptrArg, floatArg);
}

VstInt32 AudioEffectX::canHostDo(const char* text)
{
    // The cast is needed because the host call takes a non-const pointer. Null answers 0, don't
    // know, without asking the host.
    return text ? static_cast<VstInt32>(callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text))) : 0;
}

VstInt32 AudioEffectX::getCurrentProcessLevel()
{
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}
