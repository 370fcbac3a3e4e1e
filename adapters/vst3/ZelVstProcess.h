#pragma once
// The audio processor of one plug-in instance. It creates the instance's plug-in object
// by class name ("ZELPluginInstance"), files itself in it as host adapter (ids 2 and
// 1003), declares the buses, runs the instance's 40 ms UI-thread timer, turns the
// host's audio blocks into calls of the DSP (id 1002), the MIDI input (id 3) and the
// stream information (id 1), and saves and restores the instance's state.
//
// What the plug-in object must offer (ids not offered are left out quietly): 1 a
// zelPlugin::IStreamInfoInterface (required), 1002 a zelPlugin::IDSPInterface
// (required), 3 a zelPlugin::IMIDIInterface, 1005 a zelPlugin::IRTASGUIInterface, 5 / 6
// the program interfaces, 5001 an IZelVstVendorSpecificInitialization. The init object
// ("ZELInitObject") must answer 1004 with a zelPlugin::IRTASPluginInfoInterface.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapters/vst3/ZelVstAudioBlock.h"
#include "adapters/vst3/ZelVstEditQueue.h"
#include "adapters/vst3/ZelVstInterfaces.h"
#include "framework/CPlugin.h"
#include "framework/IAutomationInterface.h"
#include "framework/zqDSP.h"
#include "platform/vst3/audioeffect.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

class QTimer;

namespace zelPlugin {
class IMIDIInterface;
class IRTASPluginInfoInterface;
class IRTASGUIInterface;
class IStreamInfoInterface;
} // namespace zelPlugin

namespace Steinberg {
namespace Vst {

class ZelVstController;
struct ZelVstInstance;

class ZelVstProcess : public zqDSP_Parent,
                      public zelPlugin::CExternalInterfaceAdapter,
                      public zelPlugin::IAutomationInterface,
                      public AudioEffect,
                      public ZelVST2Interface,
                      public ZelVstContextBase,
                      public IZelVstProcessorExtension {
public:
    static constexpr int32 kStagingFrames = 4096;
    static constexpr int32 kMaxBlockForDsp = 1536;
    static constexpr int32 kMaxAuxPairs = 44;
    static constexpr uint32 kTimerIntervalMs = 40;
    static constexpr int32 kMaxMidiOutput = 65536;

    ZelVstProcess();
    ~ZelVstProcess() override;

    // The factory's creator: a new processor with one reference, as IAudioProcessor.
    static FUnknown* createInstance(void* context);

    //--- IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    //--- IConnectionPoint: tells the connected controller which instance this is.
    tresult PLUGIN_API connect(IConnectionPoint* other) SMTG_OVERRIDE;

    //--- IComponent
    tresult PLUGIN_API setActive(TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API setState(IBStream* state) SMTG_OVERRIDE;
    tresult PLUGIN_API getState(IBStream* state) SMTG_OVERRIDE;

    //--- IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API setProcessing(TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;
    uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;
    uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;

    //--- IZelVstProcessorExtension
    void PLUGIN_API setVst2HostCallback(ZelVst2HostCallback callback) SMTG_OVERRIDE;
    void PLUGIN_API setVst2Effect(void* effect) SMTG_OVERRIDE;
    tresult PLUGIN_API setState(IBStream* state, bool isPreset) SMTG_OVERRIDE;
    // A value of DSP parameter index came from the host by way (in the input queue, its
    // controller took it, a VST 2 host set it on whatever thread). An echo of a report that
    // went to the host, as judged by what the host has shown of that way (ZelVstEditQueue):
    // false, and the caller takes it not (the DSP keeps its newer value, a newer report still
    // goes). Any other value is the host's own and newer than a change the DSP reported before
    // it and that still waits for the timer: that one is not passed on (the host would take
    // it as an edit and go back to it), and no report sent before it comes back by that way
    // any more. Any thread.
    bool PLUGIN_API hostValueCame(int32 index, float value, uint32 way) SMTG_OVERRIDE;

    //--- ZelVST2Interface
    int32 PLUGIN_API canDo(const char* text) SMTG_OVERRIDE;
    std::intptr_t PLUGIN_API vendorSpecific(int32 opcode, std::intptr_t value, void* ptr, float opt) SMTG_OVERRIDE;

    //--- zelPlugin::IDSPParentInterface (id 1003, the DSP's parent)
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    std::int32_t getDataCode(std::int32_t n) override;
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override;
    void childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index) override;

    //--- zelPlugin::IAutomationInterface (id 2)
    void beginEdit(std::int32_t index) override;
    void performEdit(std::int32_t index, float value) override;
    void endEdit(std::int32_t index) override;
    bool supportsAutomationRequest() override;
    void programNameChanged(const char* name) override;
    void programListChanged() override;

    //--- FUnknown
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return AudioEffect::addRef(); }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return AudioEffect::release(); }

    // --- for controller, view and tests ---
    // The instance record while initialized, else null.
    ZelVstInstance* getInstance() const { return instance; }
    zelPlugin::CPlugin* getPluginObject() const { return getPlugin(); }
    zelPlugin::IDSPInterface* getDsp() const { return dsp; }
    zelPlugin::IMIDIInterface* getMidiInput() const { return midiInput; }
    zelPlugin::IRTASGUIInterface* getEditor() const { return editor; }
    zelPlugin::IStreamInfoInterface* getStreamInfo() const { return streamInfo; }
    uint32 getTimerId() const { return timerId; }
    int32 getOutputPairs() const { return outputPairs; }
    int32 getPendingResizes() const { return pendingResizes.load(); }
    // The controller paired with this processor, or null.
    ZelVstController* getController() const;

    // The 40 ms work of the instance (what the timer runs): with Qt on the plug-in's own
    // thread, only what calls the host (parked edits, resizes, program-list news); the
    // rest runs on the Qt thread (onQtTimer).
    void onTimer();
    // The 40 ms work that belongs to the Qt thread: the plug-in's and the editor's idle.
    void onQtTimer();
    // Passes on now, on the calling host thread, what the editor left for the host's thread
    // (gestures, edits, program news, a resize): the view calls it once the editor left the
    // host's window, so a gesture that closing ended reaches the host at once.
    void deliverHostCalls() { flushHostCalls(); }

    OBJ_METHODS(ZelVstProcess, AudioEffect)

private:
    static void timerProc(std::uint32_t timerId);

    // Makes the plug-in object and takes its interfaces (on the Qt thread); null when
    // there is none.
    zelPlugin::CPlugin* buildPlugin(FUnknown* context, zelPlugin::IRTASPluginInfoInterface* info);
    void declareBuses();
    void releaseEverything();
    float hostScale(int32 index) const;
    bool onUiThread() const;
    static void onQtThread(const std::function<void()>& work);
    // Reports an edit to the host now (UI thread) or parks it for the timer.
    void reportEdit(int32 index, float hostValue);
    void flushParkedEdits();
    // Calls of the host that the Qt thread left for the host's thread (the plug-in's own
    // Qt thread never calls the host itself: a host thread may be waiting for it).
    void flushHostCalls();

    // The audio block.
    void updateTransport(ProcessData& data);
    void render(int32 frames);
    void applyPoint(const ZelVstEventMerge::Item& item);
    void passEvent(ProcessData& data, int32 eventIndex);
    void collectMidiOutput(ProcessData& data);
    void finishOutputs(ProcessData& data, int32 numSamples);

    FUnknown* hostContextKey = nullptr; // as given to initialize (borrowed)
    zelPlugin::IMIDIInterface* midiInput = nullptr;
    zelPlugin::IStreamInfoInterface* streamInfo = nullptr;
    zelPlugin::IDSPInterface* dsp = nullptr;
    zelPlugin::IRTASGUIInterface* editor = nullptr;
    ZelVst2HostCallback vst2HostCallback = nullptr;
    void* vst2Effect = nullptr;
    int32 hostType = kZelHostUnknown; // asked on the host's thread in initialize
    int32 inputPairs = 0;
    int32 outputPairs = 0;
    int32 mainChannels = 0;
    int32 lastPlaying = 0;
    double lastTempo = 0;
    double lastBarLength = 0;
    int32 editorWidth = 0;
    int32 editorHeight = 0;
    float* inputStagingA = nullptr;
    float* inputStagingB = nullptr;
    std::unique_ptr<float[]> stagingBlock; // scratch output, input staging A, input staging B
    int32 isSynthEffect = 0;
    // Deactivated since the DSP was last prepared: the next activation prepares it again.
    bool restAtActivation = false;
    ZelVstEventMerge merge;                // holds the queue counters
    int32 dspParameterCount = 0;
    std::atomic<int32> pendingResizes{0};
    uint32 timerId = 0;
    QTimer* qtTimer = nullptr; // the Qt thread's own 40 ms timer (the plug-in's own Qt thread)

    // Pairing and the UI-thread hand-over.
    const uint32 instanceKey;
    ZelVstInstance* instance = nullptr;
    bool initialized = false;
    std::uint32_t uiThread = 0;
    ZelVstEditQueue parkedEdits;
    // Gestures and edits made on the Qt thread while it is not the host's UI thread, in
    // their order (begin, values, end), for the host's thread.
    struct HostEdit {
        enum Kind { Begin, Perform, End } kind;
        int32 index;
        float value;
    };
    // The calling thread is the plug-in's own Qt thread (not the host's).
    static bool onOwnQtThread();
    // On the plug-in's own Qt thread, or while the plug-in object goes: parks the call for
    // the host's thread (true).
    bool parkForHost(HostEdit::Kind kind, int32 index, float value);
    // True while releaseEverything lets the plug-in object go: the editor's last gestures
    // are parked whatever thread makes them, and passed to the host's handler of before.
    std::atomic<bool> releasing{false};
    // Makes the parked calls on the host's handler (none when it is null), in order.
    void passToHost(IComponentHandler* handler, const std::vector<HostEdit>& edits);
    std::mutex hostEditsMutex;
    std::vector<HostEdit> hostEdits;
    std::string pendingProgramName; // guarded by hostEditsMutex
    bool programNamePending = false;
    std::pair<int32, int32> hostWindowSize; // the editor's size for the maker's own hosts (guarded too)
    bool hostWindowSizePending = false;
    std::atomic<bool> programListNews{false};
    std::atomic<bool> missingContextSeen{false};
    std::atomic<const void*> missingContextData{nullptr};
    bool missingContextReported = false;

    // Per block (audio thread).
    struct Block {
        float* inputSource[2] = {nullptr, nullptr}; // host channels (staged inputs are copied per piece)
        bool stageInputs = false;
        int32 sourceChannels = 0;
        int32 outputCount = 0;
        float* outputBase[2 + 2 * kMaxAuxPairs] = {}; // null: the scratch output
        int32 position = 0;                           // frames rendered so far
    } block;
};

} // namespace Vst
} // namespace Steinberg
