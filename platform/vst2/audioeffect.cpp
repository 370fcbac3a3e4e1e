/*
 * Joins the host's C function table to virtual methods of a C++ effect. Entry points placed in the
 * record look up their object with fromAeffect, screen arguments where a bad one could do harm,
 * and call the virtual method. Traffic the other way passes through callHost, which calls the host
 * at once or, inside a ParkHostNews scope, queues the news until it is delivered or dropped. The
 * queue belongs to the effect and is guarded by parkedMutex, while the decision to park is made
 * per thread. effClose deletes the object, so it has to be the last call on a record.
 */
#include "platform/vst2/audioeffect.h"

#include "platform/vst2/aeffeditor.h"

#include <algorithm>
#include <cstring>

// The terminating zero comes on top of maxLength, so dest needs maxLength + 1 bytes. With
// maxLength 8, "Resonance" becomes "Resonanc" and the zero lands at index 8. A null source gives
// an empty text.
void vst_strncpy(char* dest, const char* source, std::size_t maxLength)
{
    if (!dest)
        return;
    std::size_t n = 0;
    if (source)
        while (n < maxLength && source[n] != 0)
            ++n;
    if (n > 0)
        std::memcpy(dest, source, n);
    dest[n] = 0;
}

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 numPrograms, VstInt32 numParams)
: audioMaster(master)
{
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &AudioEffect::dispatchEffectClass;
    cEffect.process = &AudioEffect::processClass;
    cEffect.setParameter = &AudioEffect::setParameterClass;
    cEffect.getParameter = &AudioEffect::getParameterClass;
    cEffect.processReplacing = &AudioEffect::processClassReplacing;
    cEffect.processDoubleReplacing = &AudioEffect::processClassDoubleReplacing;
    cEffect.numPrograms = std::max<VstInt32>(numPrograms, 0);
    cEffect.numParams = std::max<VstInt32>(numParams, 0);
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.f;
    // The way back from the C record to the C++ object; fromAeffect reads it on every host call.
    cEffect.object = this;
    cEffect.version = 1;
}

AudioEffect::~AudioEffect()
{
    // The derived part of the effect is already destroyed here, so an editor's destructor that
    // calls virtual methods of the effect reaches only the base versions.
    delete editor;
    editor = nullptr;
    cEffect.object = nullptr;
}

AudioEffect* AudioEffect::fromAeffect(AEffect* e)
{
    // The magic number alone would also match another plug-in's record, whose object pointer may
    // be of any type. Comparing the dispatcher address proves that this class filled in the
    // record, which makes the cast below valid.
    if (!e || e->magic != kEffectMagic || e->dispatcher != &AudioEffect::dispatchEffectClass)
        return nullptr;
    return static_cast<AudioEffect*>(e->object);
}

void AudioEffect::setNumParams(VstInt32 params) { cEffect.numParams = std::max<VstInt32>(params, 0); }
void AudioEffect::setNumPrograms(VstInt32 programs) { cEffect.numPrograms = std::max<VstInt32>(programs, 0); }

void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    // Setting the current editor again must not delete it. A null newEditor removes the editor and
    // clears the flag.
    if (editor != newEditor)
        delete editor;
    editor = newEditor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::processReplacing(float**, float** outputs, VstInt32 sampleFrames)
{
    if (!outputs || sampleFrames <= 0)
        return;
    // outputs must hold at least numOutputs pointers; single null channels are skipped.
    for (VstInt32 c = 0; c < cEffect.numOutputs; ++c)
        if (outputs[c])
            std::fill(outputs[c], outputs[c] + sampleFrames, 0.f);
}

void AudioEffect::processDoubleReplacing(double**, double** outputs, VstInt32 sampleFrames)
{
    if (!outputs || sampleFrames <= 0)
        return;
    for (VstInt32 c = 0; c < cEffect.numOutputs; ++c)
        if (outputs[c])
            std::fill(outputs[c], outputs[c] + sampleFrames, 0.0);
}

namespace {

// The effect whose news waits on this thread (ParkHostNews), or null.
thread_local AudioEffect* parkingFor = nullptr;

// Picks the opcodes that can wait because the caller needs no real answer. Anything else is a
// question whose result is used immediately, so it must not be queued.
bool isNews(VstInt32 opcode)
{
    switch (opcode) {
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterSizeWindow:
    case audioMasterUpdateDisplay:
    case audioMasterIOChanged:
        return true;
    default:
        return false;
    }
}

} // namespace

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (!audioMaster)
        return 0;
    // A call with a pointer goes out directly, since News stores none and the memory might be gone
    // by delivery. Other threads, and other effects on this thread, are not held back.
    if (parkingFor == this && isNews(opcode) && !ptr) {
        std::lock_guard<std::mutex> lock(parkedMutex);
        parked.push_back({opcode, index, value, opt});
        return 1;
    }
    return audioMaster(&cEffect, opcode, index, value, ptr, opt);
}

// Saving the previous effect lets scopes nest, so they must end in reverse order on the thread
// that made them. While an inner scope for a second effect lives, news of the first goes straight
// out.
AudioEffect::ParkHostNews::ParkHostNews(AudioEffect* effect) : previous(parkingFor) { parkingFor = effect; }

AudioEffect::ParkHostNews::~ParkHostNews() { parkingFor = previous; }

void AudioEffect::deliverParkedHostNews()
{
    std::vector<News> news;
    {
        std::lock_guard<std::mutex> lock(parkedMutex);
        // Taking the list out under the lock and sending after its release lets the host call back
        // into the effect, which may park more news, without a deadlock. Inside a ParkHostNews
        // scope for this effect the loop would merely queue everything again.
        news.swap(parked);
    }
    for (const News& n : news)
        callHost(n.opcode, n.index, n.value, nullptr, n.opt);
}

void AudioEffect::dropParkedHostNews()
{
    std::lock_guard<std::mutex> lock(parkedMutex);
    parked.clear();
}

VstInt32 AudioEffect::getMasterVersion()
{
    const VstIntPtr version = callHost(audioMasterVersion);
    // An answer of 0, which is also what a missing callback gives, counts as version 1.
    return version ? static_cast<VstInt32>(version) : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() { return static_cast<VstInt32>(callHost(audioMasterCurrentId)); }

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The value is stored before the host hears of it, so a host that reads it back during the
    // callback gets the new one. The index is not range-checked on this path.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const bool paramOk = index >= 0 && index < cEffect.numParams;
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 1;
    case effSetProgram:
        if (value >= 0 && value < cEffect.numPrograms)
            setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr)
            setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (!ptr)
            return 0;
        // Emptied first, so an override that writes nothing still leaves a valid text.
        static_cast<char*>(ptr)[0] = 0;
        getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: {
        if (!ptr || !paramOk)
            return 0;
        char* text = static_cast<char*>(ptr);
        text[0] = 0;
        if (opcode == effGetParamLabel)
            getParameterLabel(index, text);
        else if (opcode == effGetParamDisplay)
            getParameterDisplay(index, text);
        else
            getParameterName(index, text);
        return 0;
    }
    case effSetSampleRate:
        // The comparison also rejects NaN.
        if (opt > 0.f)
            setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        // The upper limit of 16777216 frames also keeps the narrowing to 32 bits lossless.
        if (value > 0 && value <= 1 << 24)
            setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        if (!editor || !ptr)
            return 0;
        return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor)
            editor->close();
        return 0;
    case effEditIdle:
        if (editor)
            editor->idle();
        return 0;
    case effIdentify:
        return 'NvEf';
    case effGetChunk:
        if (!ptr)
            return 0;
        *static_cast<void**>(ptr) = nullptr;
        // A nonzero index asks for the single program, 0 for the whole bank.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        // VstIntPtr can be wider than 32 bits; the bound stops a large size from turning negative
        // or small in the cast.
        if (!ptr || value <= 0 || value > 0x7FFFFFFF)
            return 0;
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

VstIntPtr AudioEffect::dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                           float opt)
{
    AudioEffect* effect = fromAeffect(e);
    if (!effect)
        return 0;
    if (opcode == effClose) {
        // close() runs through the dispatcher while the derived object is still whole. The record
        // lives inside the effect, so e dangles after the delete, and the effect must have been
        // created with new.
        effect->dispatcher(opcode, index, value, ptr, opt);
        delete effect;
        return 1;
    }
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

float AudioEffect::getParameterClass(AEffect* e, VstInt32 index)
{
    AudioEffect* effect = fromAeffect(e);
    if (!effect || index < 0 || index >= effect->cEffect.numParams)
        return 0.f;
    return effect->getParameter(index);
}

void AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value)
{
    AudioEffect* effect = fromAeffect(e);
    // value == value is false only for NaN, which is dropped here; other values, including those
    // outside 0 to 1, reach setParameter unchanged.
    if (!effect || index < 0 || index >= effect->cEffect.numParams || !(value == value))
        return;
    effect->setParameter(index, value);
}

void AudioEffect::processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    // Accumulating processing is not offered (hosts use processReplacing); nothing is
    // added to the host's buffers.
}

void AudioEffect::processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    // Buffers and sampleFrames are passed on unchecked, so an override has to cope with null
    // pointers and a count of zero itself, as the default does.
    if (AudioEffect* effect = fromAeffect(e))
        effect->processReplacing(inputs, outputs, sampleFrames);
}

void AudioEffect::processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames)
{
    if (AudioEffect* effect = fromAeffect(e))
        effect->processDoubleReplacing(inputs, outputs, sampleFrames);
}
