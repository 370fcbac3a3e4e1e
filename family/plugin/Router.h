#pragma once
// The plug-in-level DSP that the host adapters talk to (interface id 1002 of the plug-in
// object). It owns the product DSP and forwards processing, MIDI, data and parameter
// calls to it, gives hosts one flat parameter space (the DSP's published parameters
// first, then the extra parameters of other DSPs), turns the editor's gestures into host
// automation gestures and keeps the automation states the host reports.
//
//   Router* router = new Router(hostParent);
//   router->setDSP(productDsp);          // takes ownership; release() deletes both
//   router->setAutomation(automation);
//   dsp->ensureObserverChain()->add(router);
//
// Audio thread: process, setParameter, the MIDI calls (pure forwarding, no state kept).
// UI thread: the slots, notify, idle, the automation states, resendParameters.
//
// Values set while the host processes (data code zelPlugin::kDataAudioActive) from any
// thread but the audio thread are handed over: each parameter has a lock-free slot that
// keeps the latest such value, getParameter answers it at once, and the audio thread
// applies it to the DSP at the start of its next process call. The editor learns of such a
// value at once (at its next idle), whether or not the host processes meanwhile. Values set
// on the audio thread (host automation, MIDI assignments, reports of the DSP) are applied
// at once.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/CInterfaceComponent.h"
#include "framework/IAutomationInterface.h"
#include "framework/IDSPInterface.h"
#include "framework/IMIDIInterface.h"
#include "framework/zqDSP.h"
#include "framework/zqObserver.h"
#include "framework/zqParameterInfo.h"

// What the Router needs of the editor's dispatcher. The editor hands one to
// Router::setDispatcher when it is built; before that the Router has none.
class IRouterDispatcher {
public:
    virtual ~IRouterDispatcher();
    // Shows the host's automation state on the widgets of one DSP parameter.
    virtual void pushAutomationState(zelPlugin::IDSPInterface* dsp, long index, int state) = 0;
    // Switches the delivery of DSP value changes to the widgets off.
    virtual void disableNotify() = 0;
    // Switches it on again and pushes every connected value to its widgets.
    virtual void enableNotify() = 0;
    // Ends every edit gesture the editor holds open, while the Router can still pass the
    // ends on to the host (before it releases its DSP).
    virtual void endGestures() = 0;
};

// Optional conversion between the Router's normalised value of an extra parameter and
// the value of the DSP it stands for.
struct RouterValueConverter {
    float (*toTarget)(float routerValue) = nullptr;
    float (*fromTarget)(float targetValue) = nullptr;
};

// A parameter of another DSP, published by the Router after the DSP's own parameters.
class RouterExtraParameter {
public:
    using Converter = RouterValueConverter;

    RouterExtraParameter(const zqParameterInfo& info, zelPlugin::IDSPInterface* dsp, std::int32_t index,
                         Converter converter = Converter());
    virtual ~RouterExtraParameter();

    // The other DSP's value of the parameter, and setting it.
    virtual float readValue();
    virtual void writeValue(float value);

    const zqParameterInfo& info() const { return info_; }
    zelPlugin::IDSPInterface* dsp() const { return dsp_; }
    std::int32_t index() const { return index_; }
    const Converter& converter() const { return converter_; }
    bool touched() const { return touched_; }
    void setTouched(bool t) { touched_ = t; }

private:
    zqParameterInfo info_;
    zelPlugin::IDSPInterface* dsp_;
    std::int32_t index_;
    bool touched_ = false;
    Converter converter_;
};

class Router : public QObject,
               public zqObserver,
               public zel::CInterfaceComponent,
               public zelPlugin::IDSPInterface,
               public zelPlugin::IMIDIInterface {
    Q_OBJECT

public:
    static constexpr std::int32_t kEditorLockCode = 'elck';
    static constexpr int kNoAutomationState = -1;

    explicit Router(zelPlugin::IDSPParentInterface* hostParent = nullptr);
    // Deletes the extra parameters and releases the DSP.
    ~Router() override;

    // Reports every parameter value to the host parent (after a preset load).
    virtual void resendParameters();

    // Takes ownership of the DSP; a DSP held before is released.
    void setDSP(zelPlugin::IDSPInterface* dsp);
    zelPlugin::IDSPInterface* getDSP() const { return dsp_; }
    void setHostParent(zelPlugin::IDSPParentInterface* parent) { hostParent_ = parent; }
    zelPlugin::IDSPParentInterface* getHostParent() const { return hostParent_; }
    void setAutomation(zelPlugin::IAutomationInterface* automation) { automation_ = automation; }
    zelPlugin::IAutomationInterface* getAutomation() const { return automation_; }
    void setDispatcher(IRouterDispatcher* dispatcher) { dispatcher_ = dispatcher; }
    IRouterDispatcher* getDispatcher() const { return dispatcher_; }
    // Takes ownership; the extra gets the next flat index.
    void addExtraParameter(RouterExtraParameter* extra);
    int extraParameterCount() const { return static_cast<int>(extras_.size()); }

    // Flat index of a DSP's parameter, or -1.
    int flatIndex(zelPlugin::IDSPInterface* dsp, std::int32_t index) const;
    int flatIndexOfParameter(const zqDSP::zqParameter& parameter) const;
    // The value a DSP's parameter is to get from a host value handed over and not applied
    // yet (processing may have stopped without the host saying so); false when none waits.
    bool waitingValueOf(zelPlugin::IDSPInterface* dsp, std::int32_t index, float& value) const;

    // Stores a state (growing the vector with -1) and shows it in the editor.
    void setAutomationState(int flatIndex, int state);
    // Grows the state vector to at least count entries (filled with -1).
    void reserveAutomationStates(int count);
    const std::vector<std::int32_t>& automationStates() const { return automationStates_; }
    // The stored state of a flat index, -1 when none.
    int automationState(int flatIndex) const;

    // --- zelPlugin::IDSPParentInterface ---
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    std::int32_t getDataCode(std::int32_t n) override;
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override;
    void childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index) override;

    // --- zelPlugin::IDSPInterface ---
    void release() override;
    bool setStreamInfo(zelPlugin::IStreamInfoInterface* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    std::int32_t canDo(const char* text) override;
    std::intptr_t vendorSpecific(std::int32_t opcode, std::intptr_t value, void* ptr, float opt) override;
    std::int32_t getParameterCount(bool all) override;
    void setParameter(std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    float getParameterModulation(std::int32_t index, std::int32_t* present) override;
    bool isParameterAutomatable(std::int32_t index) override;
    std::int32_t childToFlatIndex(zelPlugin::IDSPInterface* child, std::int32_t index) override;

    // --- zelPlugin::IMIDIInterface ---
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    bool midiEvent(const Zel::N4::N4Event* event) override;
    // Also the observer's idle: runs the DSP's MIDI idle.
    void idle() override;
    const std::uint8_t* getMidiOutput(std::int32_t index, std::int32_t frames, std::int32_t* size,
                                      std::int32_t* offset) override;

    // --- zqObserver ---
    void notify(zqDSP* source, int type, int index, float value, void* data, int size) override;
    bool acceptsAnyThread() override;

    // The Router's own DSP face (unambiguous for callers).
    zelPlugin::IDSPInterface* asDSPInterface() { return this; }

public slots:
    void touchParameter(zelPlugin::IDSPInterface* dsp, long index);
    void editParameter(zelPlugin::IDSPInterface* dsp, long index, float value);
    void releaseParameter(zelPlugin::IDSPInterface* dsp, long index);
    void activateCompareLight();
    void resendAutomationState(zelPlugin::IDSPInterface* dsp, long index);
    void resetAutomationLightsFromCache();
    void onSomeValueChanged(zelPlugin::IDSPInterface* dsp, long index);

private:
    // The DSP's published count (0 without a DSP).
    int dspCount() const;
    // Flat index for a gesture, or -1; extra receives the extra parameter when it is one.
    int gestureIndex(zelPlugin::IDSPInterface* dsp, long index, RouterExtraParameter** extra) const;
    // The same, or -1 when there is no automation interface to send the gesture to.
    int gestureTarget(zelPlugin::IDSPInterface* dsp, long index, RouterExtraParameter** extra) const;
    RouterExtraParameter* extraAt(int flatIndex) const;
    void reportCompareLight();

    // The hand-over of values set off the audio thread.
    struct PendingValue {
        std::atomic<float> value{0.0f};
        std::atomic<std::uint32_t> posted{0};  // bumped by each set after its value
        std::atomic<std::uint32_t> applied{0}; // the posted count the DSP holds
    };
    // Sets the value on the DSP (or the extra parameter's DSP) now.
    void applyParameter(std::int32_t index, float value);
    // UI thread, while nothing processes: one slot per flat index.
    void sizePending();
    // False when index has no slot.
    bool postPending(std::int32_t index, float value);
    // Applies every value posted since the last call (the thread that may touch the DSP).
    void applyPending();
    // Tells the DSP's observers (the editor) of a value posted for the DSP's own parameter
    // index, as the DSP does once it holds it.
    void announcePending(std::int32_t index, float value);
    // The posted value of index while the DSP does not hold it yet.
    bool pendingValue(std::int32_t index, float& value) const;

    zelPlugin::IDSPParentInterface* hostParent_ = nullptr;
    IRouterDispatcher* dispatcher_ = nullptr;
    zelPlugin::IAutomationInterface* automation_ = nullptr;
    zelPlugin::IDSPInterface* dsp_ = nullptr;
    zelPlugin::IMIDIInterface* dspMidi_ = nullptr;
    zelPlugin::IStreamInfoInterface* streamInfo_ = nullptr;
    std::vector<RouterExtraParameter*> extras_;
    std::vector<std::int32_t> automationStates_;
    bool preparing_ = false;
    std::unique_ptr<PendingValue[]> pending_;
    int pendingCount_ = 0;
    std::atomic<bool> anyPending_{false};
    std::atomic<bool> handOver_{false};
};
