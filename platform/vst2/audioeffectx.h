#pragma once
// Base class of a VST 2 effect, second interface version: events, pins, parameter
// properties, capabilities, vendor-specific calls, speaker arrangements, MIDI program
// names, processing start and stop, and the matching calls to the host.
#include "platform/vst2/aeffectx.h"
#include "platform/vst2/audioeffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    ~AudioEffectX() override = default;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // --- called by the host ---
    // Events for the next processReplacing call; the record is the host's and stays valid
    // until that call returns.
    virtual VstInt32 processEvents(VstEvents* events) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32 index) { return true; }
    // text null: whether the parameter can be set from text at all.
    virtual bool string2parameter(VstInt32 index, char* text) { return false; }
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) { return false; }
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual VstPlugCategory getPlugCategory();
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) { return false; }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output);
    virtual bool setBypass(bool onOff) { return false; }
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 lArg, VstIntPtr lArg2, void* ptrArg, float floatArg) { return 0; }
    // 1: can do, -1: cannot, 0: don't know.
    virtual VstInt32 canDo(char* text) { return 0; }
    // 0: no information, 1: no tail, else the tail in samples.
    virtual VstInt32 getGetTailSize() { return 0; }
    virtual bool getParameterProperties(VstInt32 index, VstParameterProperties* p) { return false; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual bool setProcessPrecision(VstInt32 precision) { return precision == kVstProcessPrecision32; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }
    // MIDI program names of a channel: the number of programs, the record filled for
    // its thisProgramIndex.
    virtual VstInt32 getMidiProgramName(VstInt32 channel, MidiProgramName* name) { return 0; }
    // The current program's index (record filled), or -1.
    virtual VstInt32 getCurrentMidiProgram(VstInt32 channel, MidiProgramName* current) { return -1; }
    virtual VstInt32 getMidiProgramCategory(VstInt32 channel, MidiProgramCategory* category) { return 0; }
    virtual bool hasMidiProgramsChanged(VstInt32 channel) { return false; }
    virtual bool getMidiKeyName(VstInt32 channel, MidiKeyName* keyName) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual VstInt32 setTotalSampleToProcess(VstInt32 value) { return value; }
    virtual bool setPanLaw(VstInt32 type, float value) { return false; }

    // --- calls to the host ---
    // The host's time information with at least the asked fields, or null.
    VstTimeInfo* getTimeInfo(VstInt32 filter);
    bool sendVstEventsToHost(VstEvents* events);
    bool ioChanged();
    bool sizeWindow(VstInt32 width, VstInt32 height);
    bool updateDisplay();
    bool beginEdit(VstInt32 index);
    bool endEdit(VstInt32 index);
    double updateSampleRate();
    VstInt32 updateBlockSize();
    // Texts of at most 64 bytes into text (65 bytes); false and an empty text when the
    // host gives none.
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    VstInt32 getHostVendorVersion();
    VstIntPtr hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg);
    VstInt32 canHostDo(const char* text);
    VstInt32 getCurrentProcessLevel();

private:
    VstSpeakerArrangement inputArrangement{};
    VstSpeakerArrangement outputArrangement{};
};
