#pragma once
// Base class of a VST 2 effect, first interface version: owns the effect record that the
// host holds, routes the record's C entry points to virtual methods and answers the
// dispatcher opcodes of the first version. A derived class sets up the record in its
// constructor (setUniqueID, setNumInputs, canProcessReplacing, ...) and overrides what
// it supports.
//
// Life cycle: created by the plug-in's entry point, deleted by the host's effClose (after
// close()). Host calls arriving with an index out of range or a null pointer where text
// or a record is expected are answered with 0 and reach no virtual method.
#include "platform/vst2/aeffect.h"

#include <mutex>
#include <vector>

class AEffEditor;

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }
    // The effect behind a record made by this class, or null.
    static AudioEffect* fromAeffect(AEffect* effect);

    // Dispatcher: opcodes of the first version. Derived classes extend it.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // --- called by the host ---
    virtual void open() {}
    virtual void close() {}
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char* name) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(VstInt32 index, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 index, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 index, char* text) { *text = 0; }
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }
    virtual void suspend() {}
    virtual void resume() {}
    // Chunks (programs as chunks): *data stays valid until the next call. 0: no chunk.
    virtual VstInt32 getChunk(void** data, bool isPreset = false) { return 0; }
    // 1 when the chunk was taken, else 0.
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) { return 0; }
    virtual void setParameter(VstInt32 index, float value) {}
    virtual float getParameter(VstInt32 index) { return 0.f; }
    // Writes sampleFrames samples into every output; the default writes silence.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames);
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    // --- set-up of the record ---
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void setNumParams(VstInt32 params);
    void setNumPrograms(VstInt32 programs);
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    void setEffectVersion(VstInt32 version) { cEffect.version = version; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }
    // Takes ownership of the editor (deleting an earlier one) and sets the editor flag.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() const { return editor; }

    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    VstInt32 getNumPrograms() const { return cEffect.numPrograms; }
    VstInt32 getNumParams() const { return cEffect.numParams; }

    // --- calls to the host ---
    // The host callback's answer; 0 without a callback.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.f);
    VstInt32 getMasterVersion();
    VstInt32 getCurrentUniqueId();
    void masterIdle();
    // Tells the host that the plug-in changed a parameter itself.
    virtual void setParameterAutomated(VstInt32 index, float value);

    // While one lives on a thread, the news this effect sends the host from that thread (an
    // automated value, the start and end of an edit, a new editor size, display and I/O
    // news) waits instead of going out, and the call answers as if the host took it; the
    // host's questions still go through. For work that runs on a thread the host is not
    // calling from, while the host may be waiting for that work with a lock of its own
    // held: the news must not wait for that lock.
    class ParkHostNews {
    public:
        explicit ParkHostNews(AudioEffect* effect);
        ~ParkHostNews();
        ParkHostNews(const ParkHostNews&) = delete;
        ParkHostNews& operator=(const ParkHostNews&) = delete;

    private:
        AudioEffect* previous;
    };
    // Sends the news that waited, in its order, on the calling thread (one the host calls
    // the effect from).
    void deliverParkedHostNews();
    // Forgets the news that waited (the editor that sent it is going away).
    void dropParkedHostNews();

protected:
    void setFlag(VstInt32 flag, bool state);

    AEffect cEffect{};
    audioMasterCallback audioMaster = nullptr;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.f;
    VstInt32 blockSize = 1024;
    VstInt32 curProgram = 0;

private:
    struct News {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        float opt;
    };
    std::mutex parkedMutex;
    std::vector<News> parked;

    static VstIntPtr dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                         float opt);
    static float getParameterClass(AEffect* e, VstInt32 index);
    static void setParameterClass(AEffect* e, VstInt32 index, float value);
    static void processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames);
    static void processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames);
};
