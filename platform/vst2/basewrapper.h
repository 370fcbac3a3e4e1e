#pragma once
// The VST 3 side of a wrapper that offers a VST 3 plug-in through another plug-in
// interface (here VST 2, see Vst2Wrapper): it holds the plug-in's component (audio
// processor) and edit controller, is their host context (IHostApplication) and the
// controller's component handler, and translates between the other interface's flat
// parameter list, MIDI, audio blocks, chunks and programs and the VST 3 calls.
//
// Threads: creation, init, the timer, chunks, programs, the editor and everything the
// controller reports run on the host's UI thread (the thread that created the wrapper);
// the audio calls (processAudio, the MIDI input) on the audio thread; parameter values
// may come from either. Values cross between the threads through lock-free transfers;
// the audio path neither locks nor allocates.
//
// Parameters: every controller parameter is offered except read-only ones, the program
// parameter (programs), the bypass parameter (bypass call) and parameters flagged
// kNotForWrapperFlag (they stay reachable by MIDI mapping). Their order is the
// controller's.
#include "platform/vst2/parametertransfer.h"
#include "platform/vst3/processlists.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg {
namespace Vst {

// The object's interface T with one reference (null when it has none).
template <class T>
IPtr<T> queryInterfaceOf(FUnknown* object)
{
    T* face = nullptr;
    if (object && object->queryInterface(T::iid, reinterpret_cast<void**>(&face)) == kResultOk && face)
        return owned(face);
    return nullptr;
}

// A controller parameter with this flag bit is not offered through the wrapper.
constexpr int32 kNotForWrapperFlag = 1 << 5;

// What wrapper creation found in the plug-in's factory.
struct BaseWrapperConfig {
    IPluginFactory* factory = nullptr;   // borrowed, for class information
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IEditController> controller;    // the component itself when it is its own controller
    TUID componentId = {};
};

class BaseWrapper : public IHostApplication, public IComponentHandler, public IUnitHandler {
public:
    static constexpr uint32 kTimerIntervalMs = 50;
    static constexpr int32 kMaxEvents = 2048;
    static constexpr int32 kWrapperChunkId = 'W3ck';   // first field of a chunk
    static constexpr int32 kWrapperChunkHeader = 16;   // id, header size, component size, controller size

    explicit BaseWrapper(const BaseWrapperConfig& config);
    virtual ~BaseWrapper();

    BaseWrapper(const BaseWrapper&) = delete;
    BaseWrapper& operator=(const BaseWrapper&) = delete;

    // Initialises component and controller with this wrapper as host context, connects
    // them, hands the component's state to the controller, activates the buses and reads
    // parameters, programs, MIDI mapping and latency; starts the 50 ms timer. False
    // when the component or the controller refuses (tear-down is left to the destructor).
    virtual bool init();

    IComponent* getComponent() const { return component; }
    IAudioProcessor* getProcessor() const { return processor; }
    IEditController* getController() const { return controller; }
    const TUID& getComponentId() const { return componentId; }
    uint32 getTimerId() const { return timerId; }

    // --- parameters (index = the wrapper's parameter list) ---
    int32 parameterCount() const { return static_cast<int32>(parameterIds.size()); }
    // The VST 3 id of an index, or kNoParamId.
    ParamID parameterId(int32 index) const;
    // The index of a VST 3 id in the parameter list, or -1.
    int32 parameterIndex(ParamID id) const;
    bool hasBypassParameter() const { return bypassId != kNoParamId; }
    bool hasProgramParameter() const { return programId != kNoParamId; }

    // The 50 ms work: host values to the controller, processor output values to the
    // controller and the host.
    void onTimer();

    //--- IHostApplication
    tresult PLUGIN_API getName(String128 name) SMTG_OVERRIDE;
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) SMTG_OVERRIDE;
    //--- IComponentHandler
    tresult PLUGIN_API beginEdit(ParamID id) SMTG_OVERRIDE;
    tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) SMTG_OVERRIDE;
    tresult PLUGIN_API endEdit(ParamID id) SMTG_OVERRIDE;
    tresult PLUGIN_API restartComponent(int32 flags) SMTG_OVERRIDE;
    //--- IUnitHandler
    tresult PLUGIN_API notifyUnitSelection(UnitID unitId) SMTG_OVERRIDE;
    tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) SMTG_OVERRIDE;
    //--- FUnknown (the wrapper belongs to the host's effect; the count is nominal)
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

    // This wrapper as the plug-in's host context.
    FUnknown* hostContext() { return static_cast<IHostApplication*>(this); }

protected:
    // --- what the other interface's host is told ---
    virtual void hostAutomate(int32 index, double value) = 0;
    virtual void hostBeginEdit(int32 index) = 0;
    virtual void hostEndEdit(int32 index) = 0;
    virtual void hostLatencyChanged(int32 samples) = 0;
    virtual void hostUpdateDisplay() = 0;
    virtual void hostProgramCountChanged(int32 count) = 0;
    // The host application's name for IHostApplication::getName; empty when unknown.
    virtual std::string hostName() = 0;
    // Transport of the next block: fills the context (sample rate, position and what
    // the host knows of tempo, time signature and playing state).
    virtual void hostTransport(ProcessContext& context, int32 frames) = 0;
    // Note events the processor sent during the block.
    virtual void hostOutputEvents(IEventList& events) = 0;
    // Whether the host renders offline at the moment.
    virtual bool hostIsOffline() = 0;

    // --- hooks for derived wrappers ---
    // Loads the component's share of a chunk; the default is IComponent::setState.
    virtual tresult loadComponentState(IBStream* state, bool isPreset);
    // Saves the component's share of a chunk; the default is IComponent::getState.
    virtual tresult saveComponentState(IBStream* state);

    // --- set-up ---
    void setupBuses();
    void setupParameters();
    void setupPrograms();
    void setupMidiMapping();

    // --- processing (UI thread) ---
    void setSetup(double sampleRate, int32 maxBlock);
    bool resumeProcessing();
    void suspendProcessing();
    bool isActive() const { return active; }
    int32 processModeInForce() const { return processMode; }
    // "offline" capability: 0 while processing, 1 when offline already, else 1 or -1 as
    // the processor accepts an offline set-up (the set-up in force is made again).
    int32 offlineCapability();
    int32 latencySamples();

    // --- audio thread ---
    // A three-byte MIDI message at a sample offset of the next block: notes and poly
    // pressure become events, controllers, channel pressure and pitch bend the mapped
    // parameter values; anything else is dropped. False when it was dropped.
    bool addMidiMessage(int32 offset, const std::uint8_t* bytes, int32 noteLength = 0, int32 detuneCents = 0,
                        std::uint8_t noteOffVelocity = 0);
    // System-exclusive bytes, referenced until the next block ends.
    bool addSysex(int32 offset, const std::uint8_t* bytes, int32 size);
    // Renders one block into the host's channel arrays (numInputs / numOutputs pointers).
    void processAudio(float** inputs, float** outputs, int32 frames);

    // --- parameters (any thread) ---
    void setParameterValue(int32 index, double value);
    double getParameterValue(int32 index);
    // The parameter's VST 3 information; false for an unknown index.
    bool parameterInfo(int32 index, ParameterInfo& info) const;
    std::string parameterValueText(int32 index);
    // Sets a parameter from text; false when the controller cannot parse it.
    bool parameterFromText(int32 index, const char* text);
    bool setBypassValue(bool bypass);

    // --- programs (UI thread) ---
    int32 programCount() const { return programs; }
    ProgramListID programListId() const { return programList; }
    // The SDK behaviour of a program change: through the program parameter when there
    // is one. False when there is none.
    bool setProgramByParameter(int32 program, int32& currentProgram);
    std::string programName(int32 index);
    // The unit that the first event input bus's channel plays, or -1.
    UnitID unitOfEventChannel(int32 channel);

    // --- chunks (UI thread) ---
    // The component's and controller's states in one chunk, valid until the next call.
    int32 saveChunk(void** data, bool isPreset);
    bool loadChunk(const void* data, int32 size, bool isPreset);

    bool onUiThread() const;

    IPluginFactory* factory = nullptr;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IEditController> controller;
    TUID componentId = {};
    bool separateController = true;

    // Buses.
    std::vector<int32> inputChannels;    // per audio input bus
    std::vector<int32> outputChannels;   // per audio output bus
    int32 numInputChannels = 0;
    int32 numOutputChannels = 0;
    int32 eventInputChannels = 0;        // 0: no event input bus
    int32 eventOutputChannels = 0;       // 0: no event output bus
    std::vector<std::u16string> inputBusNames;
    std::vector<std::u16string> outputBusNames;

private:
    void disconnect();
    int32 slotOf(ParamID id) const;
    void applyToController(int32 slot, double value);

    bool componentInitialized = false;
    bool controllerInitialized = false;
    IPtr<IConnectionPoint> componentConnection;
    IPtr<IConnectionPoint> controllerConnection;
    std::uint32_t uiThread = 0;
    uint32 timerId = 0;

    // Parameters: slots 0 .. n-1 are the offered list, then every other parameter.
    std::vector<ParamID> parameterIds;
    std::vector<ParamID> slotIds;
    std::vector<std::pair<ParamID, int32>> slotById;   // sorted by id
    ParamID bypassId = kNoParamId;
    ParamID programId = kNoParamId;
    int32 programSteps = 0;
    ParameterTransfer toProcessor;    // host values for the next block
    ParameterTransfer toController;   // host values set off the UI thread
    ParameterTransfer fromProcessor;  // output values of the processor
    ParamID midiMap[16][130];

    // Programs.
    ProgramListID programList = kNoProgramListId;
    int32 programs = 0;

    // Processing.
    double setupRate = 44100.0;
    int32 setupBlock = 1024;
    int32 processMode = kRealtime;
    bool active = false;
    std::atomic<bool> processing{false}; // read by the audio thread
    int64 samplePosition = 0;
    std::vector<AudioBusBuffers> inputBuffers;
    std::vector<AudioBusBuffers> outputBuffers;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<float> silence;       // input for channels the host leaves out
    std::vector<float> scratch;       // output for channels the host leaves out
    std::unique_ptr<EventList> inputEvents;
    std::unique_ptr<EventList> outputEvents;
    std::unique_ptr<ParameterChanges> inputChanges;
    std::unique_ptr<ParameterChanges> outputChanges;
    ProcessContext context{};
    ProcessData data{};

    std::vector<char> chunk;
};

} // namespace Vst
} // namespace Steinberg
