#pragma once
// A VST 3 plug-in offered to VST 2 hosts: the VST 2 effect (AudioEffectX) in front of a
// BaseWrapper, with the editor wrapper for the controller's "editor" view.
//
//   // in the effect creator of the library's VST 2 door (see vstplugmain.h):
//   return Steinberg::Vst::Vst2Wrapper::create(GetPluginFactory(), processorClassId,
//                                              'Abcd', audioMaster);
//
// The effect record: processReplacing, programs as chunks, the synth flag for classes
// whose sub-categories name an instrument, the editor flag when the controller makes a
// view, unique ID and channel counts from the plug-in, version 1. Chunks hold the
// component's and the controller's state (BaseWrapper::saveChunk). Parameter texts are
// cut to kVstExtMaxParamStrLen bytes, program names to kVstMaxProgNameLen.
#include "platform/vst2/aeffeditor.h"
#include "platform/vst2/audioeffectx.h"
#include "platform/vst2/baseeditorwrapper.h"
#include "platform/vst2/basewrapper.h"
#include "platform/qt/qt_thread.h"

#include <atomic>
#include <functional>
#include <mutex>

#include <string>
#include <vector>

namespace Steinberg {
namespace Vst {

class Vst2Wrapper;

// The VST 2 editor: the VST 3 view in the host's window.
//
// The view and its Qt windows belong to the Qt thread (plat::onQtThread). A VST 2 host may
// make its editor calls on another thread; those are handed to the Qt thread and run there
// in the order the host made them, without waiting for it: open and close answer at once,
// the rectangle is the last one the view gave, keys and wheel turns count as not used, and
// the idle call runs the view's timers on the Qt thread at its next turn. A call made on
// the Qt thread first runs what other threads handed over before it. What that handed-over
// work tells the host (sizes, edits) reaches it at the host's next editor call, on the
// thread the host calls from.
class Vst2EditorWrapper : public BaseEditorWrapper, public ::AEffEditor {
public:
    // Made on the Qt thread; rect is the view's size when known (from the editor test).
    Vst2EditorWrapper(Vst2Wrapper* effect, IEditController* controller, const ViewRect* rect = nullptr);
    ~Vst2EditorWrapper() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    // What the host was told: open from its open call until its close call.
    bool isOpen() const override { return hostOpen.load(); }
    // Runs the view's timers that are due (the host's editor idle drives them).
    void idle() override;
    bool onKeyDown(VstKeyCode& key) override;
    bool onKeyUp(VstKeyCode& key) override;
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32 mode) override;

    // Calls handed over from other threads and not yet run on the Qt thread.
    int pendingHandOvers() const { return handOver.pending(); }

protected:
    bool requestHostResize(int32 width, int32 height) override;

private:
    bool onKey(bool down, const VstKeyCode& key);
    // Hands work to the Qt thread; the news it sends the host waits for the host's next
    // editor call.
    bool handOverWork(std::function<void()> work);
    // Every editor call of the host starts here: where the call is made right here (true),
    // what other threads handed over runs first; then the news that waited goes to the
    // host, on the thread it calls from.
    bool beginHostCall();
    // On the Qt thread: the view's rectangle, kept for answers on other threads.
    bool viewRectNow(ViewRect& r);
    void keepRect(const ViewRect& r);

    Vst2Wrapper* wrapper;
    plat::QtThreadQueue handOver;
    std::atomic<bool> hostOpen{false};
    std::atomic<bool> idlePosted{false};
    std::mutex rectMutex;  // known and shown: the rectangle answered on other threads
    ViewRect known;
    bool haveKnown = false;
    ERect rect{};
};

class Vst2Wrapper : public BaseWrapper, public ::AudioEffectX {
public:
    // Everything wrapper creation found; handed to the wrapper's constructor.
    struct Args {
        BaseWrapperConfig config;
        audioMasterCallback audioMaster = nullptr;
        VstInt32 vst2Id = 0;
        std::string effectName;   // the class name
        std::string productName;  // the class name
        std::string vendor;       // the class record's vendor, else the factory's
        std::string subCategories;
    };
    using Creator = Vst2Wrapper* (*)(Args& args);

    // Creates the processor class cid through the factory, finds its controller (the
    // component itself, else its controller class from the same factory), constructs the
    // wrapper (creator, default: a plain Vst2Wrapper) and initialises it. The effect
    // record, or null when anything is missing or refuses.
    static AEffect* create(IPluginFactory* factory, const TUID cid, VstInt32 vst2Id, audioMasterCallback audioMaster,
                           Creator creator = nullptr);

    explicit Vst2Wrapper(Args& args);
    ~Vst2Wrapper() override;

    bool init() override;

    // Whether the controller makes an editor; decides the editor flag in init.
    virtual bool controllerHasEditor();

    //--- AudioEffect
    void open() override {}
    void close() override {}
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 size) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override {}
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;

    //--- AudioEffectX
    VstInt32 processEvents(VstEvents* events) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool string2parameter(VstInt32 index, char* text) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstPlugCategory getPlugCategory() override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool setBypass(bool onOff) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 canDo(char* text) override;
    VstInt32 getGetTailSize() override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override;
    // The 0..1 step of a parameter of stepCount steps: 1/stepCount, or the float just above
    // where 1 divided by that comes out above stepCount.
    static float stepFloatFor(int32 stepCount);
    bool setProcessPrecision(VstInt32 precision) override;
    VstInt32 getNumMidiInputChannels() override { return eventInputChannels; }
    VstInt32 getNumMidiOutputChannels() override { return eventOutputChannels; }
    VstInt32 getMidiProgramName(VstInt32 channel, MidiProgramName* name) override;
    VstInt32 getCurrentMidiProgram(VstInt32 channel, MidiProgramName* current) override;

    Vst2EditorWrapper* getEditorWrapper() const { return editorWrapper; }
    VstInt32 getCurrentProgram() const { return curProgram; }

protected:
    //--- BaseWrapper's host side
    void hostAutomate(int32 index, double value) override;
    void hostBeginEdit(int32 index) override;
    void hostEndEdit(int32 index) override;
    void hostLatencyChanged(int32 samples) override;
    void hostUpdateDisplay() override;
    void hostProgramCountChanged(int32 count) override;
    std::string hostName() override;
    void hostTransport(ProcessContext& context, int32 frames) override;
    void hostOutputEvents(IEventList& events) override;
    bool hostIsOffline() override;

    // The capabilities the base answers (capability texts compared without case).
    VstInt32 baseCanDo(const char* text);
    bool pinProperties(bool input, VstInt32 index, VstPinProperties* properties);

    std::string effectName;
    std::string productName;
    std::string vendor;
    std::string subCategories;

private:
    Vst2EditorWrapper* editorWrapper = nullptr;   // owned by AudioEffect (setEditor)
    std::vector<VstMidiEvent> midiOut;
    std::vector<char> eventsOut;                  // VstEvents with room for every pointer
};

} // namespace Vst
} // namespace Steinberg
