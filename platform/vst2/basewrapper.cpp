/*
 * Runs a VST 3 component, processor and controller behind the calls of a host with another plug-in
 * interface. init connects the parts and builds the bus, parameter, program and MIDI tables;
 * resumeProcessing then activates the processor, and processAudio runs blocks until
 * suspendProcessing. Parameter values move through three queues indexed by slot: toProcessor is
 * emptied by processAudio, while toController and fromProcessor are emptied by onTimer. Between
 * blocks, MIDI collects in inputEvents and inputChanges. Chunks store the component and controller
 * states one after the other.
 */
#include "platform/vst2/basewrapper.h"

#include "platform/denormals.h"
#include "platform/thread_id.h"
#include "platform/vst3/host_objects.h"
#include "platform/vst3/utf_text.h"
#include "platform/vst3/windowless_timer.h"

#include "public.sdk/source/common/memorystream.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace Steinberg {
namespace Vst {

namespace {

// Wrappers by timer id, for the window-less timer's callback. Hosts make and delete
// effects on several threads at once: the table has a lock, held through a callback so
// that a wrapper is not deleted while its timer runs (never while the timer is killed).
std::map<std::uint32_t, BaseWrapper*>& timerTargets()
{
    // Never destroyed: a host may delete its effects from its own exit code.
    static auto* targets = new std::map<std::uint32_t, BaseWrapper*>;
    return *targets;
}

std::mutex& timerTargetsMutex()
{
    static std::mutex mutex;
    return mutex;
}

void wrapperTimerProc(std::uint32_t id)
{
    std::lock_guard<std::mutex> lock(timerTargetsMutex());
    auto& targets = timerTargets();
    // The timer passes just an id, so the wrapper is looked up here. A tick that arrives after the
    // destructor erased its entry finds nothing and is dropped.
    auto it = targets.find(id);
    if (it != targets.end() && it->second)
        it->second->onTimer();
}

// Writes the machine's own byte order; getInt32 reads it back the same way. Copying through memcpy
// also avoids any demand on the alignment of the chunk bytes.
void putInt32(std::vector<char>& out, int32 v)
{
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

int32 getInt32(const char* p)
{
    int32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// NaN passes through unchanged, since both comparisons are false for it. Callers therefore test
// for NaN before clamping.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

} // namespace

BaseWrapper::BaseWrapper(const BaseWrapperConfig& config)
: factory(config.factory), component(config.component), processor(config.processor), controller(config.controller)
{
    std::memcpy(componentId, config.componentId, sizeof(TUID));
    // A caller may supply just one of component and processor; the other is then asked from the
    // same object.
    if (!component && processor)
        component = queryInterfaceOf<IComponent>(processor);
    if (!processor && component)
        processor = queryInterfaceOf<IAudioProcessor>(component);
    separateController = controller && component &&
                         static_cast<FUnknown*>(controller.get()) != static_cast<FUnknown*>(component.get());
    // kNoParamId marks a controller without a parameter. setupMidiMapping fills the table later,
    // and addMidiMessage relies on this marker to drop unmapped messages.
    for (auto& channel : midiMap)
        for (ParamID& id : channel)
            id = kNoParamId;
    // A first value for onUiThread; init replaces it with the thread it runs on.
    uiThread = plat::currentThreadId();
}

BaseWrapper::~BaseWrapper()
{
    if (timerId != 0) {
        {
            // Taking the lock waits for a callback in progress, and after the erase no later tick
            // can reach this object. The inner scope ends before killTimer, so the lock is not
            // held while the timer is stopped.
            std::lock_guard<std::mutex> lock(timerTargetsMutex());
            timerTargets().erase(timerId);
        }
        plat::killTimer(timerId);
        timerId = 0;
    }
    // Processing stops before anything is disconnected or terminated, because a component must be
    // inactive when it terminates.
    if (active)
        suspendProcessing();
    // Withdrawn while the wrapper is still whole, so the controller can't report edits to an
    // object being destroyed.
    if (controller)
        controller->setComponentHandler(nullptr);
    disconnect();
    // The controller goes first: it may still look at the processor's side while it
    // terminates.
    if (separateController && controllerInitialized)
        controller->terminate();
    // The flags record which initialize calls succeeded, so after an init that failed halfway just
    // those parts are terminated.
    if (componentInitialized)
        component->terminate();
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
}

bool BaseWrapper::onUiThread() const { return plat::currentThreadId() == uiThread; }

// ---------------------------------------------------------------------------------------
// Set-up

bool BaseWrapper::init()
{
    // The thread that calls init becomes the UI thread: from here on, setParameterValue talks to
    // the controller directly on this thread and queues on others.
    uiThread = plat::currentThreadId();
    if (!component || !processor || !controller)
        return false;
    if (component->initialize(hostContext()) != kResultOk)
        return false;
    componentInitialized = true;
    if (separateController) {
        if (controller->initialize(hostContext()) != kResultOk)
            return false;
        controllerInitialized = true;
    }
    // Installed before the state is passed over, so that calls the controller makes while it takes
    // the state already reach this handler.
    controller->setComponentHandler(this);

    if (separateController) {
        componentConnection = queryInterfaceOf<IConnectionPoint>(component);
        controllerConnection = queryInterfaceOf<IConnectionPoint>(controller);
        // Connected in both directions or not at all. disconnect tests the same pair, so it undoes
        // just what was done here.
        if (componentConnection && controllerConnection) {
            componentConnection->connect(controllerConnection);
            controllerConnection->connect(componentConnection);
        }
        MemoryStream state;
        if (component->getState(&state) == kResultOk) {
            // getState leaves the stream position behind the last written byte. Without the rewind
            // the controller would find nothing to read and start with values other than the
            // component's.
            state.seek(0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState(&state);
        }
    }

    // The order matters: setupPrograms reads the programId and programSteps found by
    // setupParameters, and setupMidiMapping needs the event channel count from setupBuses.
    setupBuses();
    setupParameters();
    setupPrograms();
    setupMidiMapping();

    // Started last, when the tables used by onTimer exist. A tick between setTimer and the
    // insertion finds no entry and does nothing. An id of 0 means no timer was made, and init
    // still succeeds.
    timerId = plat::setTimer(kTimerIntervalMs, &wrapperTimerProc, hostContext());
    if (timerId != 0) {
        std::lock_guard<std::mutex> lock(timerTargetsMutex());
        timerTargets()[timerId] = this;
    }
    return true;
}

void BaseWrapper::disconnect()
{
    if (componentConnection && controllerConnection) {
        componentConnection->disconnect(controllerConnection);
        controllerConnection->disconnect(componentConnection);
    }
    // Clearing the pointers makes a second call harmless and releases the references before the
    // parts terminate.
    componentConnection = nullptr;
    controllerConnection = nullptr;
}

void BaseWrapper::setupBuses()
{
    inputChannels.clear();
    outputChannels.clear();
    inputBusNames.clear();
    outputBusNames.clear();
    std::vector<SpeakerArrangement> inArr;
    std::vector<SpeakerArrangement> outArr;
    for (BusDirection dir : {kInput, kOutput}) {
        const int32 count = component->getBusCount(kAudio, dir);
        for (int32 i = 0; i < count; ++i) {
            // A bus whose info can't be read stays in the lists with 0 channels and an empty name.
            // Skipping it would shift the later buses away from the processor's own bus numbers.
            BusInfo info{};
            if (component->getBusInfo(kAudio, dir, i, info) != kResultOk)
                info.channelCount = 0;
            component->activateBus(kAudio, dir, i, true);
            SpeakerArrangement arr = 0;
            if (processor->getBusArrangement(dir, i, arr) != kResultOk)
                arr = SpeakerArr::kStereo;
            const int32 channels = std::max<int32>(info.channelCount, 0);
            (dir == kInput ? inputChannels : outputChannels).push_back(channels);
            (dir == kInput ? inArr : outArr).push_back(arr);
            (dir == kInput ? inputBusNames : outputBusNames).push_back(reinterpret_cast<const char16_t*>(info.name));
        }
    }
    // The processor is offered the arrangements it just reported, with stereo in place of those it
    // could not give. The channel counts used below come from the bus info, not from this call.
    processor->setBusArrangements(inArr.data(), static_cast<int32>(inArr.size()), outArr.data(),
                                  static_cast<int32>(outArr.size()));

    // Just event bus 0 is used in each direction. Its channel count is raised to at least 1, so
    // that 0 can mean there is no event bus; addMidiMessage and processAudio test for that.
    eventInputChannels = 0;
    eventOutputChannels = 0;
    for (BusDirection dir : {kInput, kOutput}) {
        if (component->getBusCount(kEvent, dir) <= 0)
            continue;
        BusInfo info{};
        if (component->getBusInfo(kEvent, dir, 0, info) != kResultOk)
            continue;
        component->activateBus(kEvent, dir, 0, true);
        (dir == kInput ? eventInputChannels : eventOutputChannels) = std::max<int32>(info.channelCount, 1);
    }

    numInputChannels = 0;
    numOutputChannels = 0;
    for (int32 c : inputChannels)
        numInputChannels += c;
    for (int32 c : outputChannels)
        numOutputChannels += c;

    inputBuffers.assign(inputChannels.size(), AudioBusBuffers{});
    outputBuffers.assign(outputChannels.size(), AudioBusBuffers{});
    // One flat pointer array serves all the buses of a direction. It must get its final size
    // before the loops below take addresses into it, since a later resize could move it. At least
    // one element keeps data() valid without channels.
    inputPointers.assign(static_cast<std::size_t>(std::max(numInputChannels, 1)), nullptr);
    outputPointers.assign(static_cast<std::size_t>(std::max(numOutputChannels, 1)), nullptr);
    int32 at = 0;
    // Each bus points at its own stretch of the flat array. With buses of 2 and 1 channels, the
    // first starts at element 0 and the second at element 2. processAudio then changes just the
    // elements, never these bus pointers.
    for (std::size_t b = 0; b < inputChannels.size(); ++b) {
        inputBuffers[b].numChannels = inputChannels[b];
        inputBuffers[b].channelBuffers32 = inputPointers.data() + at;
        at += inputChannels[b];
    }
    at = 0;
    for (std::size_t b = 0; b < outputChannels.size(); ++b) {
        outputBuffers[b].numChannels = outputChannels[b];
        outputBuffers[b].channelBuffers32 = outputPointers.data() + at;
        at += outputChannels[b];
    }
    inputEvents = std::make_unique<EventList>(kMaxEvents);
    outputEvents = std::make_unique<EventList>(kMaxEvents);
}

// Sorts the controller's parameters into those offered to the host and the others: bypass, program
// change, read-only and specially flagged ones. The others still get a slot, so that edits and
// program changes can reach them.
void BaseWrapper::setupParameters()
{
    parameterIds.clear();
    bypassId = kNoParamId;
    programId = kNoParamId;
    programSteps = 0;
    std::vector<ParamID> others; // reachable by the plug-in's own edits and the MIDI mapping
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk)
            continue;
        bool offered = true;
        // Bypass is tested before program change, and both before read-only, so a parameter with
        // several flags takes the first role. When several have the same role, the first one
        // listed supplies the id; the rest are merely hidden.
        if (info.flags & ParameterInfo::kIsBypass) {
            if (bypassId == kNoParamId)
                bypassId = info.id;
            offered = false;
        } else if (info.flags & ParameterInfo::kIsProgramChange) {
            if (programId == kNoParamId) {
                programId = info.id;
                programSteps = info.stepCount;
            }
            offered = false;
        } else if ((info.flags & ParameterInfo::kIsReadOnly) || (info.flags & kNotForWrapperFlag)) {
            offered = false;
        }
        (offered ? parameterIds : others).push_back(info.id);
    }
    // Offered parameters come first, so a host index is also a slot number, and slots from
    // parameterCount() on are hidden. Offered ids 10 and 30 with hidden id 20 give slotIds 10, 30,
    // 20 and, once sorted, slotById (10,0), (20,2), (30,1).
    slotIds = parameterIds;
    slotIds.insert(slotIds.end(), others.begin(), others.end());
    slotById.clear();
    for (std::size_t s = 0; s < slotIds.size(); ++s)
        slotById.emplace_back(slotIds[s], static_cast<int32>(s));
    std::sort(slotById.begin(), slotById.end());
    // Pairs sort by id and then by slot, so for a repeated id the entry that survives is the one
    // with the lowest slot.
    slotById.erase(std::unique(slotById.begin(), slotById.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   slotById.end());
    const auto slotCount = static_cast<int32>(slotIds.size());
    // The queues are indexed by slot and must match slotIds in size.
    toProcessor.resize(slotCount);
    toController.resize(slotCount);
    fromProcessor.resize(slotCount);
    inputChanges = std::make_unique<ParameterChanges>(slotCount + 16, 16);
    outputChanges = std::make_unique<ParameterChanges>(slotCount + 16, 16);
}

// Finds the program list of the root unit and takes its length. It also runs again from
// notifyProgramListChange, so it starts by resetting both results.
void BaseWrapper::setupPrograms()
{
    programList = kNoProgramListId;
    programs = 0;
    IPtr<IUnitInfo> units = queryInterfaceOf<IUnitInfo>(controller);
    if (units) {
        for (int32 u = 0; u < units->getUnitCount(); ++u) {
            UnitInfo info{};
            if (units->getUnitInfo(u, info) == kResultOk && info.id == kRootUnitId) {
                programList = info.programListId;
                break;
            }
        }
        for (int32 l = 0; programList != kNoProgramListId && l < units->getProgramListCount(); ++l) {
            ProgramListInfo info{};
            if (units->getProgramListInfo(l, info) == kResultOk && info.id == programList) {
                programs = std::max<int32>(info.programCount, 0);
                break;
            }
        }
    }
    // Without a usable list, the program-change parameter supplies the count. A step count is one
    // less than the number of values: 127 steps make 128 programs.
    if (programs == 0 && programId != kNoParamId && programSteps > 0)
        programs = programSteps + 1;
}

void BaseWrapper::setupMidiMapping()
{
    for (auto& channel : midiMap)
        for (ParamID& id : channel)
            id = kNoParamId;
    // Without an event input addMidiMessage rejects everything, so the table can stay empty.
    if (eventInputChannels == 0)
        return;
    IPtr<IMidiMapping> mapping = queryInterfaceOf<IMidiMapping>(controller);
    if (!mapping)
        return;
    // Asks once for each of the 16 channels and each controller number, including the extra
    // numbers for aftertouch and pitch bend. Storing the answers spares addMidiMessage a
    // controller call per message.
    for (int16 channel = 0; channel < 16; ++channel) {
        for (CtrlNumber ctrl = 0; ctrl < kCountCtrlNumber; ++ctrl) {
            ParamID id = kNoParamId;
            if (mapping->getMidiControllerAssignment(0, channel, ctrl, id) == kResultOk)
                midiMap[channel][ctrl] = id;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Parameters

ParamID BaseWrapper::parameterId(int32 index) const
{
    return index >= 0 && index < parameterCount() ? parameterIds[static_cast<std::size_t>(index)] : kNoParamId;
}

int32 BaseWrapper::slotOf(ParamID id) const
{
    // The key (id, -1) sorts just before any real entry of that id, since slots are never
    // negative. With entries (10,0), (20,2), (30,1), id 20 finds slot 2, while id 25 lands on
    // (30,1), fails the comparison and gives -1.
    auto it = std::lower_bound(slotById.begin(), slotById.end(), std::make_pair(id, static_cast<int32>(-1)));
    return it != slotById.end() && it->first == id ? it->second : -1;
}

int32 BaseWrapper::parameterIndex(ParamID id) const
{
    const int32 slot = slotOf(id);
    // Hidden slots become -1, as the host has no index for them. An unknown id is already -1 from
    // slotOf and passes through unchanged.
    return slot < parameterCount() ? slot : -1;
}

void BaseWrapper::applyToController(int32 slot, double value)
{
    if (slot >= 0 && slot < static_cast<int32>(slotIds.size()))
        controller->setParamNormalized(slotIds[static_cast<std::size_t>(slot)], value);
}

void BaseWrapper::setParameterValue(int32 index, double value)
{
    // The limit is the number of slots, not the number of offered parameters, because
    // setBypassValue passes a hidden slot through here.
    if (index < 0 || index >= static_cast<int32>(slotIds.size()) || std::isnan(value))
        return;
    value = clamp01(value);
    // The processor's copy is queued on whatever thread this is; processAudio delivers it at the
    // start of its next usable block.
    toProcessor.set(index, value);
    if (onUiThread()) {
        // Older values of the slot still waiting for the controller (set on the audio thread,
        // or reported by the processor, while the timer did not run: no editor open, or a
        // host that idles no hidden editor) are behind this one: passed on later, they would
        // take the controller and the editor back to them.
        toController.drop(index);
        fromProcessor.drop(index);
        applyToController(index, value);
    } else {
        // Off the UI thread the controller must not be called, so the value waits for onTimer.
        toController.set(index, value);
    }
}

double BaseWrapper::getParameterValue(int32 index)
{
    double value = 0.0;
    // A queued value is newer than the controller's, which may lag until the next tick. Asking the
    // queues first lets a host read back at once what it has just set.
    if (toProcessor.pending(index, value) || toController.pending(index, value))
        return value;
    const ParamID id = index >= 0 && index < static_cast<int32>(slotIds.size()) ? slotIds[index] : kNoParamId;
    return id == kNoParamId ? 0.0 : controller->getParamNormalized(id);
}

bool BaseWrapper::parameterInfo(int32 index, ParameterInfo& info) const
{
    const ParamID id = parameterId(index);
    if (id == kNoParamId)
        return false;
    const int32 count = controller->getParameterCount();
    // The controller lists its parameters in the wrapper's order; look near the index first.
    for (int32 i = std::min(index, count - 1); i < count && i >= 0; ++i)
        if (controller->getParameterInfo(i, info) == kResultOk && info.id == id)
            return true;
    for (int32 i = 0; i < count; ++i)
        if (controller->getParameterInfo(i, info) == kResultOk && info.id == id)
            return true;
    return false;
}

std::string BaseWrapper::parameterValueText(int32 index)
{
    const ParamID id = parameterId(index);
    if (id == kNoParamId)
        return std::string();
    String128 text = {};
    // getParameterValue is used so that the text matches a value still waiting in a queue, not the
    // controller's older one.
    if (controller->getParamStringByValue(id, getParameterValue(index), text) != kResultOk)
        return std::string();
    text[127] = 0;
    return plat::utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

bool BaseWrapper::parameterFromText(int32 index, const char* text)
{
    const ParamID id = parameterId(index);
    if (id == kNoParamId || !text)
        return false;
    std::u16string wide = plat::utf8ToUtf16(text);
    ParamValue value = 0.0;
    // The controller's method takes a non-const pointer, hence the address of the first character.
    // For an empty text this is the address of the terminating zero, which is valid.
    if (controller->getParamValueByString(id, reinterpret_cast<TChar*>(&wide[0]), value) != kResultOk)
        return false;
    setParameterValue(index, value);
    return true;
}

bool BaseWrapper::setBypassValue(bool bypass)
{
    if (bypassId == kNoParamId)
        return false;
    // The bypass parameter is not offered to the host, so it is addressed by slot and not by a
    // host index.
    setParameterValue(slotOf(bypassId), bypass ? 1.0 : 0.0);
    return true;
}

void BaseWrapper::onTimer()
{
    // Values set by the host go to the controller alone; sending them back as automation would
    // echo the host's own change.
    toController.drain([this](int32 slot, double value) { applyToController(slot, value); });
    // Values reported by the processor are news to the host as well, so offered ones are also sent
    // as automation. This queue is emptied second, so where both hold a slot the processor's value
    // is the one that remains.
    fromProcessor.drain([this](int32 slot, double value) {
        applyToController(slot, value);
        if (slot < parameterCount())
            hostAutomate(slot, value);
    });
}

// ---------------------------------------------------------------------------------------
// Programs

bool BaseWrapper::setProgramByParameter(int32 program, int32& currentProgram)
{
    if (programId == kNoParamId)
        return false;
    // The number is recorded even when it lies outside the parameter's range; in that case no
    // value is sent.
    currentProgram = program;
    if (programSteps > 0 && programSteps >= program && program >= 0) {
        // Normalizes over the steps, so the last program gives exactly 1.0: with 127 steps,
        // program 64 becomes 64/127, about 0.504, and program 127 becomes 1.0.
        const double value = static_cast<double>(program) / programSteps;
        const int32 slot = slotOf(programId);
        toProcessor.set(slot, value);
        applyToController(slot, value);
    }
    return true;
}

std::string BaseWrapper::programName(int32 index)
{
    // Names come from the unit's program list alone. When the count was derived from the
    // parameter's steps there is no list, and the name is empty.
    if (programList == kNoProgramListId || index < 0 || index >= programs)
        return std::string();
    IPtr<IUnitInfo> units = queryInterfaceOf<IUnitInfo>(controller);
    String128 name = {};
    if (!units || units->getProgramName(programList, index, name) != kResultOk)
        return std::string();
    name[127] = 0;
    return plat::utf16ToUtf8(reinterpret_cast<const char16_t*>(name));
}

UnitID BaseWrapper::unitOfEventChannel(int32 channel)
{
    IPtr<IUnitInfo> units = queryInterfaceOf<IUnitInfo>(controller);
    UnitID unit = -1;
    // Asks for event input bus 0, the one that setupBuses activates. The result is -1 when there
    // is no unit information, no event input or no answer.
    if (!units || eventInputChannels == 0 ||
        units->getUnitByBus(kEvent, kInput, 0, channel, unit) != kResultOk)
        return -1;
    return unit;
}

// ---------------------------------------------------------------------------------------
// Processing

void BaseWrapper::setSetup(double rate, int32 block)
{
    // A rate that is not a positive finite number (a host passing +inf or NaN) is refused
    // and the previous one kept: the processor would refuse it and the effect fall silent.
    const double newRate = (rate > 0.0 && std::isfinite(rate)) ? rate : setupRate;
    const int32 newBlock = block > 0 ? block : setupBlock;
    // Unchanged values return early, so a host that repeats its settings does not cause a restart.
    if (newRate == setupRate && newBlock == setupBlock)
        return;
    const double oldRate = setupRate;
    const int32 oldBlock = setupBlock;
    setupRate = newRate;
    setupBlock = newBlock;
    // While inactive, storing the values is enough; the next resumeProcessing hands them over.
    if (!active)
        return;
    // VST 3 allows a new process setup only while the component is inactive, so a running effect
    // is stopped and started again.
    suspendProcessing();
    if (!resumeProcessing()) {
        // The processor refused the new setup: it keeps running with the previous one.
        setupRate = oldRate;
        setupBlock = oldBlock;
        // The old values must be restored before this call, as resumeProcessing reads them from
        // the members.
        resumeProcessing();
    }
}

bool BaseWrapper::resumeProcessing()
{
    if (active)
        return true;
    ProcessSetup setup{};
    setup.processMode = hostIsOffline() ? kOffline : kRealtime;
    setup.symbolicSampleSize = kSample32;
    setup.maxSamplesPerBlock = setupBlock;
    setup.sampleRate = setupRate;
    // The setup comes first, then activation, then the processing state, as VST 3 requires. A
    // refusal here leaves the wrapper inactive with processMode unchanged.
    if (processor->setupProcessing(setup) != kResultOk)
        return false;
    processMode = setup.processMode;
    // These buffers stand in for channels the host leaves null. A block size of 512 still gives
    // 8192 samples, one of 16384 gives 16384. processAudio checks longer blocks against this size.
    silence.assign(static_cast<std::size_t>(std::max(setupBlock, 8192)), 0.f);
    scratch.assign(silence.size(), 0.f);
    component->setActive(true);
    active = true;
    processor->setProcessing(true);
    processing = true;
    samplePosition = 0;
    // Asked for after activation, because the latency may depend on the rate and block size just
    // set.
    hostLatencyChanged(latencySamples());
    return true;
}

void BaseWrapper::suspendProcessing()
{
    if (!active)
        return;
    // Undoes resumeProcessing in reverse order: processing off, then inactive.
    processing = false;
    processor->setProcessing(false);
    component->setActive(false);
    active = false;
    // Events and controller points collected for a block that will not come are dropped, or they
    // would sound after the restart. Values in toProcessor are kept and reach the next run.
    if (inputEvents)
        inputEvents->clear();
    if (inputChanges)
        inputChanges->clear();
}

int32 BaseWrapper::offlineCapability()
{
    // The question needs a trial setup, which is not allowed during processing, so the answer is
    // 0, undecided. Otherwise 1 means offline is accepted and -1 refused.
    if (processing)
        return 0;
    if (processMode == kOffline)
        return 1;
    ProcessSetup setup{};
    setup.processMode = kOffline;
    setup.symbolicSampleSize = kSample32;
    setup.maxSamplesPerBlock = setupBlock;
    setup.sampleRate = setupRate;
    const bool accepted = processor->setupProcessing(setup) == kResultOk;
    // The trial may have switched the processor to offline, so the setup is sent again with the
    // mode in use before.
    setup.processMode = processMode;
    processor->setupProcessing(setup);
    return accepted ? 1 : -1;
}

int32 BaseWrapper::latencySamples()
{
    const uint32 latency = processor ? processor->getLatencySamples() : 0;
    // The processor's count is unsigned; values above the largest int32 are cut to it, as a plain
    // cast would turn them negative.
    return latency > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32>(latency);
}

bool BaseWrapper::addMidiMessage(int32 offset, const std::uint8_t* bytes, int32 noteLength, int32 detuneCents,
                                 std::uint8_t noteOffVelocity)
{
    // Three bytes are read below whatever the status, so the caller must supply three even for
    // two-byte messages such as channel pressure.
    if (!bytes || !inputEvents || eventInputChannels == 0)
        return false;
    offset = std::max(offset, 0);
    // The first byte holds the kind in its upper half and the channel in its lower: 0x93 is a
    // note-on (0x90) on channel 3. The data bytes are masked to 7 bits, which also keeps d1 within
    // the table of controllers.
    const std::uint8_t status = bytes[0] & 0xF0;
    const int16 channel = bytes[0] & 0x0F;
    const std::uint8_t d1 = bytes[1] & 0x7F;
    const std::uint8_t d2 = bytes[2] & 0x7F;
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    switch (status) {
    case 0x90:
        // By MIDI convention a note-on with velocity 0 is a note-off, so it falls through to that
        // case.
        if (d2 > 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn.channel = channel;
            e.noteOn.pitch = d1;
            e.noteOn.velocity = static_cast<float>(d2) / 127.f;
            e.noteOn.length = noteLength;
            e.noteOn.tuning = static_cast<float>(detuneCents);
            // A note id of -1 means none is assigned; the note-off is matched by channel and
            // pitch.
            e.noteOn.noteId = -1;
            return inputEvents->addEvent(e) == kResultOk;
        }
        [[fallthrough]];
    case 0x80:
        e.type = Event::kNoteOffEvent;
        e.noteOff.channel = channel;
        e.noteOff.pitch = d1;
        // A true note-off carries its velocity in the third byte. One that came in as a note-on
        // with velocity 0 has none, so the caller's noteOffVelocity is used.
        e.noteOff.velocity = static_cast<float>(status == 0x80 ? d2 : noteOffVelocity & 0x7F) / 127.f;
        e.noteOff.tuning = static_cast<float>(detuneCents);
        e.noteOff.noteId = -1;
        return inputEvents->addEvent(e) == kResultOk;
    case 0xA0:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure.channel = channel;
        e.polyPressure.pitch = d1;
        e.polyPressure.pressure = static_cast<float>(d2) / 127.f;
        e.polyPressure.noteId = -1;
        return inputEvents->addEvent(e) == kResultOk;
    case 0xB0:
    case 0xD0:
    case 0xE0: {
        // VST 3 has no events for controllers, channel pressure and pitch bend: they become
        // changes of the parameter mapped to them.
        CtrlNumber ctrl = d1;
        double value = d2 / 127.0;
        if (status == 0xD0) {
            ctrl = kAfterTouch;
            value = d1 / 127.0;
        } else if (status == 0xE0) {
            ctrl = kPitchBend;
            // The two data bytes form a 14-bit number, low part first. The centre position, d1 = 0
            // and d2 = 64, gives 8192 / 16383, just over 0.5.
            value = static_cast<double>(d1 | (d2 << 7)) / 16383.0;
        }
        const ParamID id = midiMap[channel][ctrl];
        // A controller the plug-in has not mapped is dropped and reported as not taken.
        if (id == kNoParamId || !inputChanges)
            return false;
        int32 queueIndex = 0;
        IParamValueQueue* queue = inputChanges->addParameterData(id, queueIndex);
        int32 pointIndex = 0;
        // The point keeps its sample offset, so several messages within one block form a curve and
        // not a single jump.
        return queue && queue->addPoint(offset, value, pointIndex) == kResultOk;
    }
    default:
        return false;
    }
}

bool BaseWrapper::addSysex(int32 offset, const std::uint8_t* bytes, int32 size)
{
    if (!bytes || size <= 0 || !inputEvents || eventInputChannels == 0)
        return false;
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = std::max(offset, 0);
    e.type = Event::kDataEvent;
    e.data.type = DataEvent::kMidiSysEx;
    e.data.size = static_cast<uint32>(size);
    // The event holds the pointer, not the data: the bytes must stay valid until processAudio has
    // run or the list is cleared.
    e.data.bytes = bytes;
    return inputEvents->addEvent(e) == kResultOk;
}

void BaseWrapper::processAudio(float** inputs, float** outputs, int32 frames)
{
    if (frames <= 0)
        return;
    plat::ScopedNoDenormals noDenormals;
    const auto room = static_cast<int32>(scratch.size());
    bool usable = processing && inputEvents && inputChanges;
    for (int32 c = 0; usable && c < numInputChannels; ++c)
        usable = (inputs && inputs[c]) || frames <= room;
    for (int32 c = 0; usable && c < numOutputChannels; ++c)
        usable = (outputs && outputs[c]) || frames <= room;
    // The block is answered with silence, so the host doesn't play stale buffer content. Collected
    // events are dropped, but toProcessor is not yet drained and its values wait for the next
    // usable block.
    if (!usable) {
        for (int32 c = 0; outputs && c < numOutputChannels; ++c)
            if (outputs[c])
                std::fill(outputs[c], outputs[c] + frames, 0.f);
        if (inputEvents)
            inputEvents->clear();
        if (inputChanges)
            inputChanges->clear();
        return;
    }

    // Host and editor values carry no sample position, so they take effect at offset 0. Draining
    // comes after the check above, so that a rejected block doesn't lose them.
    toProcessor.drain([this](int32 slot, double value) {
        int32 queueIndex = 0;
        if (IParamValueQueue* queue = inputChanges->addParameterData(slotIds[static_cast<std::size_t>(slot)], queueIndex)) {
            int32 pointIndex = 0;
            queue->addPoint(0, value, pointIndex);
        }
    });

    // Refilled for each block, since a host may pass other buffers each time. Missing inputs share
    // one buffer of zeros, and missing outputs share one scratch buffer whose content is ignored.
    for (int32 c = 0; c < numInputChannels; ++c)
        inputPointers[static_cast<std::size_t>(c)] = inputs && inputs[c] ? inputs[c] : silence.data();
    for (int32 c = 0; c < numOutputChannels; ++c)
        outputPointers[static_cast<std::size_t>(c)] = outputs && outputs[c] ? outputs[c] : scratch.data();
    // Cleared each time, because the processor may have set the flags during the previous block.
    for (AudioBusBuffers& b : inputBuffers)
        b.silenceFlags = 0;
    for (AudioBusBuffers& b : outputBuffers)
        b.silenceFlags = 0;

    // Starts from defaults, 120 beats per minute in 4/4 at the wrapper's own sample count, which
    // hostTransport can then replace with what the host knows.
    context = ProcessContext{};
    context.sampleRate = setupRate;
    context.projectTimeSamples = samplePosition;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    hostTransport(context, frames);

    data.processMode = processMode;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32>(inputBuffers.size());
    data.numOutputs = static_cast<int32>(outputBuffers.size());
    data.inputs = inputBuffers.empty() ? nullptr : inputBuffers.data();
    data.outputs = outputBuffers.empty() ? nullptr : outputBuffers.data();
    data.inputParameterChanges = inputChanges.get();
    data.outputParameterChanges = outputChanges.get();
    // The processor sees an event list only for a direction in which it has an event bus.
    data.inputEvents = eventInputChannels > 0 ? inputEvents.get() : nullptr;
    data.outputEvents = eventOutputChannels > 0 ? outputEvents.get() : nullptr;
    data.processContext = &context;
    processor->process(data);

    if (eventOutputChannels > 0 && outputEvents->getEventCount() > 0)
        hostOutputEvents(*outputEvents);
    // Of each changed parameter just the last point is kept, the value at the end of the block. It
    // goes through a queue because the controller and the host's automation are served from
    // onTimer, not from here.
    for (int32 q = 0; q < outputChanges->getParameterCount(); ++q) {
        IParamValueQueue* queue = outputChanges->getParameterData(q);
        const int32 points = queue ? queue->getPointCount() : 0;
        int32 offset = 0;
        ParamValue value = 0.0;
        if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk)
            fromProcessor.set(slotOf(queue->getParameterId()), value);
    }
    // Cleared after the block and not before it, because the host adds MIDI for the next block
    // between the calls.
    inputEvents->clear();
    outputEvents->clear();
    inputChanges->clear();
    outputChanges->clear();
    samplePosition += frames;
}

// ---------------------------------------------------------------------------------------
// Chunks

tresult BaseWrapper::loadComponentState(IBStream* state, bool) { return component->setState(state); }
tresult BaseWrapper::saveComponentState(IBStream* state) { return component->getState(state); }

int32 BaseWrapper::saveChunk(void** out, bool)
{
    *out = nullptr;
    MemoryStream componentState;
    if (saveComponentState(&componentState) != kResultOk)
        return 0;
    MemoryStream controllerState;
    // A controller that can't save its state doesn't spoil the chunk: its part is stored with
    // length 0, and loadChunk then skips it.
    if (separateController && controller->getState(&controllerState) != kResultOk)
        controllerState.setSize(0);
    const auto componentSize = static_cast<int64>(componentState.getSize());
    const auto controllerSize = static_cast<int64>(controllerState.getSize());
    // The total is returned as an int32, so larger states are refused. The sum is formed in 64
    // bits and can't overflow before the test.
    if (componentSize + controllerSize > 0x7FFFFFFF - kWrapperChunkHeader)
        return 0;
    // The chunk is a member, so the pointer handed out stays valid after the return, until the
    // next save rebuilds the buffer.
    chunk.clear();
    chunk.reserve(static_cast<std::size_t>(kWrapperChunkHeader + componentSize + controllerSize));
    // Four 32-bit fields come first: id, header length, component size and controller size. With
    // states of 100 and 20 bytes the chunk has 136 bytes, and the controller's part begins at byte
    // 116.
    putInt32(chunk, kWrapperChunkId);
    putInt32(chunk, kWrapperChunkHeader);
    putInt32(chunk, static_cast<int32>(componentSize));
    putInt32(chunk, static_cast<int32>(controllerSize));
    chunk.insert(chunk.end(), componentState.getData(), componentState.getData() + componentSize);
    chunk.insert(chunk.end(), controllerState.getData(), controllerState.getData() + controllerSize);
    *out = chunk.data();
    return static_cast<int32>(chunk.size());
}

bool BaseWrapper::loadChunk(const void* bytes, int32 size, bool isPreset)
{
    if (!bytes || size < kWrapperChunkHeader)
        return false;
    const auto* p = static_cast<const char*>(bytes);
    // The data begins where the stored header length says, so a chunk with a longer header can
    // still be read.
    const int32 header = getInt32(p + 4);
    const int64 componentSize = getInt32(p + 8);
    const int64 controllerSize = getInt32(p + 12);
    // All the sizes are checked before anything changes, so a malformed chunk leaves the effect as
    // it was. The sum is formed in 64 bits, so large stored sizes can't wrap round and pass.
    if (getInt32(p) != kWrapperChunkId || header < kWrapperChunkHeader || header > size || componentSize < 0 ||
        controllerSize < 0 || header + componentSize + controllerSize > size)
        return false;

    // What the host set before the load must not override the loaded values.
    toProcessor.clear();
    toController.clear();

    // The streams read from copies: a component may keep the stream or write to it.
    std::vector<char> componentBytes(p + header, p + header + componentSize);
    std::vector<char> controllerBytes(p + header + componentSize, p + header + componentSize + controllerSize);
    IPtr<MemoryStream> componentState =
        owned(new MemoryStream(componentBytes.data(), static_cast<TSize>(componentBytes.size())));
    // The component goes first; if it refuses, the controller is not touched and the two don't
    // drift apart.
    if (loadComponentState(componentState, isPreset) != kResultOk)
        return false;
    if (separateController) {
        // The controller reads the same component bytes from the start, so that its values match
        // the processor's. Its own state follows, and only if the chunk has one.
        componentState->seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(componentState);
        if (!controllerBytes.empty()) {
            IPtr<MemoryStream> controllerState =
                owned(new MemoryStream(controllerBytes.data(), static_cast<TSize>(controllerBytes.size())));
            controller->setState(controllerState);
        }
    }
    // The loaded values did not pass through the host, so it is told to read them again.
    hostUpdateDisplay();
    return true;
}

// ---------------------------------------------------------------------------------------
// Host faces

tresult PLUGIN_API BaseWrapper::getName(String128 name)
{
    std::string text = hostName();
    if (text.empty())
        text = "VST 2 host";
    plat::copyUtf16(reinterpret_cast<char16_t*>(name), 128, plat::utf8ToUtf16(text.c_str()));
    return kResultOk;
}

tresult PLUGIN_API BaseWrapper::createInstance(TUID cid, TUID iid, void** obj)
{
    return plat::createHostObject(cid, iid, obj);
}

tresult PLUGIN_API BaseWrapper::beginEdit(ParamID id)
{
    const int32 index = parameterIndex(id);
    // A hidden parameter has no host index, so its edit gesture is not reported. The controller
    // still gets kResultOk.
    if (index >= 0)
        hostBeginEdit(index);
    return kResultOk;
}

tresult PLUGIN_API BaseWrapper::performEdit(ParamID id, ParamValue value)
{
    const int32 slot = slotOf(id);
    // Tested by slot and not by host index, so edits of hidden parameters still reach the
    // processor; only the automation call further down is limited to offered ones.
    if (slot < 0 || std::isnan(value))
        return kResultFalse;
    value = clamp01(value);
    // Just the processor needs the value: the edit comes from the controller's side, which already
    // has it.
    toProcessor.set(slot, value);
    // A host value set off the UI thread and still waiting for the controller is older than
    // this edit: passed on at the next tick, it would take the controller back to it.
    toController.drop(slot);
    if (slot < parameterCount())
        hostAutomate(slot, value);
    return kResultOk;
}

tresult PLUGIN_API BaseWrapper::endEdit(ParamID id)
{
    const int32 index = parameterIndex(id);
    if (index >= 0)
        hostEndEdit(index);
    return kResultOk;
}

tresult PLUGIN_API BaseWrapper::restartComponent(int32 flags)
{
    // The flags are bits and may arrive together, so each group is tested on its own.
    if (flags & kLatencyChanged)
        hostLatencyChanged(latencySamples());
    if (flags & (kParamValuesChanged | kParamTitlesChanged))
        hostUpdateDisplay();
    return kResultOk;
}

tresult PLUGIN_API BaseWrapper::notifyUnitSelection(UnitID) { return kResultOk; }

tresult PLUGIN_API BaseWrapper::notifyProgramListChange(ProgramListID listId, int32)
{
    // Remembered before the tables are read again, so the host hears of a new count only when it
    // really changed.
    const int32 before = programs;
    setupPrograms();
    if (programs != before)
        hostProgramCountChanged(programs);
    // Compared with the list id just read again. A change of some other unit's list doesn't affect
    // the programs shown to the host.
    if (listId == programList || listId == kNoProgramListId)
        hostUpdateDisplay();
    return kResultOk;
}

tresult PLUGIN_API BaseWrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // Each interface is a separate base class with its own address, so the cast must name the one
    // asked for. FUnknown is answered through IHostApplication, giving one consistent address for
    // the object's identity.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IHostApplication::iid)) {
        *obj = static_cast<IHostApplication*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid)) {
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IUnitHandler::iid)) {
        *obj = static_cast<IUnitHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

} // namespace Vst
} // namespace Steinberg
