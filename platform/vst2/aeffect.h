#pragma once
// The VST 2 plug-in interface as a host sees it: the effect record that the entry point
// returns, the host callback, the dispatcher opcodes of the first interface version and
// the host callback's opcodes. Only the binary interface is fixed here (field order,
// sizes, opcode numbers, magic); everything is plain C-compatible data.
//
// Layout on x86-64 Linux (offsets in bytes): magic 0, dispatcher 8, process 16,
// setParameter 24, getParameter 32, numPrograms 40, numParams 44, numInputs 48,
// numOutputs 52, flags 56, resvd1 64, resvd2 72, initialDelay 80, object 96, user 104,
// uniqueID 112, version 116, processReplacing 120, processDoubleReplacing 128; 192 in all.
#include <cstddef>
#include <cstdint>

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstInt64 = std::int64_t;
using VstIntPtr = std::intptr_t;

struct AEffect;

// The host callback: (effect, opcode, index, value, pointer, opt) -> answer.
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// 'VstP', the first field of every effect record.
constexpr VstInt32 kEffectMagic = 'VstP';

// The interface version a plug-in reports (effGetVstVersion) and a host answers
// (audioMasterVersion).
constexpr VstInt32 kVstVersion = 2400;

struct AEffect {
    VstInt32 magic;                          // kEffectMagic
    AEffectDispatcherProc dispatcher;        // host -> plug-in requests
    AEffectProcessProc process;              // accumulating processing (no longer used)
    AEffectSetParameterProc setParameter;    // normalised 0..1
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;                      // audio input channels
    VstInt32 numOutputs;                     // audio output channels
    VstInt32 flags;                          // VstAEffectFlags
    VstIntPtr resvd1;                        // reserved for the host
    VstIntPtr resvd2;                        // reserved for the host
    VstInt32 initialDelay;                   // latency in samples
    VstInt32 realQualities;                  // unused
    VstInt32 offQualities;                   // unused
    float ioRatio;                           // unused
    void* object;                            // the plug-in's own object
    void* user;                              // free for the plug-in's user code
    VstInt32 uniqueID;                       // registered four-character ID
    VstInt32 version;                        // plug-in version
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Effect flags.
enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes of the first interface version.
enum AEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effNumOpcodes = 25,
};

// Host callback opcodes of the first interface version.
enum AudioMasterOpcodes : VstInt32 {
    audioMasterAutomate = 0,   // index: parameter, opt: value
    audioMasterVersion = 1,    // answer: the host's interface version, 0 for a host too old
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterPinConnected = 4,
};

// Text limits, in bytes without the terminating zero.
enum VstStringConstants : VstInt32 {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
};

// Copies text into a host buffer of maxLength bytes plus the terminating zero.
void vst_strncpy(char* dest, const char* source, std::size_t maxLength);
