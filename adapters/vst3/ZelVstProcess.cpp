#include "adapters/vst3/ZelVstProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "adapters/vst3/ZelVstConfig.h"
#include "adapters/vst3/ZelVstController.h"
#include "adapters/vst3/ZelVstFactory.h"
#include "adapters/vst3/ZelVstRegistry.h"
#include "adapters/vst3/ZelVstStateStream.h"
#include "framework/CFactory.h"
#include "framework/IProgramChangeInterface.h"
#include "framework/IRTASGUIInterface.h"
#include "framework/IRTASPluginInfoInterface.h"
#include "framework/IStreamInfoInterface.h"
#include "framework/InterfaceIds.h"
#include <QTimer>

#include "platform/audio_thread.h"
#include "platform/qt/qt_thread.h"
#include "platform/denormals.h"
#include "platform/thread_id.h"
#include "platform/vst3/utf_text.h"
#include "platform/vst3/windowless_timer.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace Steinberg {
namespace Vst {

namespace {

const bool registeredProcessClass = registerZelVstClass(kZelVstProcessClassName, &ZelVstProcess::createInstance);

template <class T>
T* interfaceOf(zelPlugin::CPlugin* plugin, std::int32_t id)
{
    return plugin ? dynamic_cast<T*>(plugin->getInterface(id)) : nullptr;
}

// Name of auxiliary output pair p (1-based): the p-th backslash-separated name of the
// configured text (the text before the first separator names the main pair), cut to 15
// characters; "AuxOut<p+1>" when that name is empty.
std::u16string auxPairName(const char* names, int32 p)
{
    std::string text = names ? names : "";
    std::string item;
    int32 index = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = text.find('\\', start);
        if (index == p) {
            item = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
            break;
        }
        if (sep == std::string::npos)
            break;
        start = sep + 1;
        ++index;
    }
    if (item.empty())
        item = "AuxOut" + std::to_string(p + 1);
    char16_t name[16] = {};
    plat::copyUtf16(name, 16, plat::utf8ToUtf16(item.c_str()));
    return name;
}

void sendAuxo(zelPlugin::IDSPInterface* dsp, std::int32_t channel)
{
    if (!dsp)
        return;
    const std::int32_t record[2] = {channel, 1};
    dsp->setData('auxo', record, sizeof(record));
}

} // namespace

ZelVstProcess::ZelVstProcess()
    : zelPlugin::CExternalInterfaceAdapter(0), instanceKey(ZelVstRegistry::newKey())
{
    (void)registeredProcessClass;
    setName("ZelVSTProcess");
    ZelVstRegistry::ensureInitObject();
    TUID cid = {};
    readClassId(1, cid);
    setControllerClass(FUID::fromTUID(cid));
}

ZelVstProcess::~ZelVstProcess()
{
    // A host that releases an initialized processor without terminate would leave the
    // timer and the instance record pointing at a dead object.
    if (initialized)
        terminate();
    else
        // Constructed (which made the init object and with it the application object) but
        // never initialized, as hosts do when they only look at a class: the init object
        // goes when no other processor runs.
        ZelVstRegistry::dropInitObjectIfUnused();
}

FUnknown* ZelVstProcess::createInstance(void*)
{
    return static_cast<IAudioProcessor*>(new ZelVstProcess);
}

tresult PLUGIN_API ZelVstProcess::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IZelVstProcessorExtension::iid)) {
        addRef();
        *obj = static_cast<IZelVstProcessorExtension*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, ZelVST2Interface::iid)) {
        addRef();
        *obj = static_cast<ZelVST2Interface*>(this);
        return kResultOk;
    }
    return AudioEffect::queryInterface(iid, obj);
}

ZelVstController* ZelVstProcess::getController() const
{
    return instance ? instance->controller.load(std::memory_order_acquire) : nullptr;
}

// Work that touches the editor's widgets: on the plug-in's own Qt thread when there is one
// (waited for), else here, as before (a Qt host's application on this or another thread).
void ZelVstProcess::onQtThread(const std::function<void()>& work)
{
    plat::runOnQtThreadOrHere(work);
}

// A host that renders on its UI thread (offline export, some hosts' first blocks) still
// gets no component-handler call from inside the block.
bool ZelVstProcess::onUiThread() const { return plat::currentThreadId() == uiThread && !plat::onAudioThread(); }

// ---------------------------------------------------------------------------------------
// Lifecycle

tresult PLUGIN_API ZelVstProcess::initialize(FUnknown* context)
{
    // A second initialize without terminate is refused before anything is created.
    if (initialized || getHostContext())
        return kResultFalse;

    // The init object stays while this runs, whatever another thread releases meanwhile.
    ZelVstRegistry::beginInitialize();
    struct InitializeScope {
        ~InitializeScope() { ZelVstRegistry::endInitialize(); }
    } initializeScope;

    // The plug-in information comes first: without it nothing is created at all.
    zelPlugin::CInitObject* init = ZelVstRegistry::ensureInitObject();
    auto* info = init ? dynamic_cast<zelPlugin::IRTASPluginInfoInterface*>(
                            init->getInterface(zel::InterfaceId::PluginInfo))
                      : nullptr;
    if (!info)
        return kResultFalse;

    // What kind of host this is, asked here on the host's thread before the work is handed
    // over (the VST 2 door asks its host): the plug-in's own Qt thread never calls the host.
    hostType = zelVstHostType(context);

    // The plug-in object, and with the first requests for its interfaces the router, the
    // DSP and the editor's widgets, are made on the Qt thread.
    zelPlugin::CPlugin* plugin = nullptr;
    onQtThread([&] { plugin = buildPlugin(context, info); });
    if (!plugin)
        return kResultFalse;
    uiThread = plat::currentThreadId();

    timerId = plat::setTimer(kTimerIntervalMs, &ZelVstProcess::timerProc, context);
    if (timerId != 0)
        ZelVstRegistry::addTimer(timerId, this);
    if (plat::ownQtThread()) {
        // The Qt thread's share of the 40 ms work runs on a Qt timer of its own there.
        plat::runOnQtThread([this] {
            qtTimer = new QTimer;
            QObject::connect(qtTimer, &QTimer::timeout, [this] { onQtTimer(); });
            qtTimer->start(kTimerIntervalMs);
        });
    }

    tresult result = AudioEffect::initialize(context);
    if (result == kResultOk)
        declareBuses();
    initialized = true;

    lastPlaying = 0;
    lastTempo = 0;
    lastBarLength = 0;
    missingContextSeen.store(false);
    missingContextReported = false;

    if (editor)
        onQtThread([this] { editor->getSize(&editorWidth, &editorHeight); });

    dspParameterCount = dsp ? std::max(dsp->getParameterCount(false), 0) : 0;
    merge.reserveQueues(dspParameterCount + ZelVstMidiProxy::kCount);
    parkedEdits.resize(dspParameterCount);

    IVstHostVendorSpecific* vendor = nullptr;
    if (context && context->queryInterface(IVstHostVendorSpecific::iid, reinterpret_cast<void**>(&vendor)) == kResultOk &&
        vendor) {
        if (auto* hook = interfaceOf<IZelVstVendorSpecificInitialization>(plugin, zel::InterfaceId::VendorSpecificInit))
            onQtThread([&] { result = hook->initializeVendorSpecific(vendor); });
        context->release();
    }

    if (ZelVstController* controller = getController())
        controller->relink(instance);
    return result;
}

zelPlugin::CPlugin* ZelVstProcess::buildPlugin(FUnknown* context, zelPlugin::IRTASPluginInfoInterface* info)
{
    zelPlugin::CPlugin* plugin = zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::create(
        "ZELPluginInstance", static_cast<zelPlugin::CExternalInterfaceAdapter*>(this));
    if (!plugin)
        return nullptr;

    hostContextKey = context;
    setPlugin(plugin);
    pendingResizes = 0;
    auto* adapter = static_cast<zelPlugin::CExternalInterfaceAdapter*>(this);
    plugin->addInterface(adapter, zel::InterfaceId::Automation);
    plugin->addInterface(adapter, zel::InterfaceId::DSPParent);

    instance = ZelVstRegistry::attachProcessor(instanceKey, this, context, plugin);

    streamInfo = interfaceOf<zelPlugin::IStreamInfoInterface>(plugin, zel::InterfaceId::StreamInfo);
    if (streamInfo)
        streamInfo->setMaxBlockSize(kMaxBlockForDsp);

    isSynthEffect = readVstIdsValue(QStringLiteral("IsSynthEffect")) == QLatin1String("true") ? 1 : 0;

    mainChannels = 2;
    inputPairs = 1;
    if (streamInfo)
        streamInfo->setNumInputs(2);

    const char* auxNames = info->getAuxOutputNames();
    outputPairs = 1 + (auxNames ? static_cast<int32>(std::count(auxNames, auxNames + std::strlen(auxNames), '\\')) : 0);

    stagingBlock = std::make_unique<float[]>(3 * kStagingFrames);
    std::fill(stagingBlock.get(), stagingBlock.get() + 3 * kStagingFrames, 0.f);
    inputStagingA = stagingBlock.get() + kStagingFrames;
    inputStagingB = stagingBlock.get() + 2 * kStagingFrames;

    if (streamInfo) {
        streamInfo->setNumOutputs(2 + 2 * (outputPairs - 1));
        streamInfo->setTempoValue(120.0);
    }

    dsp = interfaceOf<zelPlugin::IDSPInterface>(plugin, zel::InterfaceId::Router);
    if (dsp)
        dsp->setStreamInfo(streamInfo);

    editor = interfaceOf<zelPlugin::IRTASGUIInterface>(plugin, zel::InterfaceId::Editor);
    if (editor)
        editor->setHostValue(hostType == kZelHostSibling || hostType == kZelHostQDV ? 1 : 0);

    midiInput = interfaceOf<zelPlugin::IMIDIInterface>(plugin, zel::InterfaceId::MidiInput);

    return plugin;
}

void ZelVstProcess::declareBuses()
{
    addAudioInput(u"In1", SpeakerArr::kStereo);
    addAudioInput(u"In2", SpeakerArr::kStereo);
    for (std::int32_t k = 0; k < mainChannels; ++k)
        sendAuxo(dsp, k);
    addAudioOutput(u"MainOut1", SpeakerArr::kStereo);

    const char* auxNames = nullptr;
    if (zelPlugin::CInitObject* init = ZelVstRegistry::initObject())
        if (auto* info = dynamic_cast<zelPlugin::IRTASPluginInfoInterface*>(init->getInterface(zel::InterfaceId::PluginInfo)))
            auxNames = info->getAuxOutputNames();
    for (int32 p = 1; p < outputPairs; ++p) {
        sendAuxo(dsp, 2 * p);
        sendAuxo(dsp, 2 * p + 1);
        const std::u16string name = auxPairName(auxNames, p);
        addAudioOutput(reinterpret_cast<const TChar*>(name.c_str()), SpeakerArr::kStereo, kAux);
    }
    addEventInput(u"Event Input", 16);
}

tresult PLUGIN_API ZelVstProcess::terminate()
{
    if (initialized)
        releaseEverything();
    else
        ZelVstRegistry::dropInitObjectIfUnused(); // after a failed initialize
    removeAllBusses();
    return AudioEffect::terminate();
}

void ZelVstProcess::releaseEverything()
{
    // A control still held in the editor ends its gesture as the plug-in object goes
    // (below); the host hears that end through the handler it gave, taken while the
    // controller is still paired.
    ZelVstController* pairedController = getController();
    IPtr<IComponentHandler> handler = pairedController ? pairedController->getComponentHandler() : nullptr;
    releasing = true;

    // The Qt thread's share of the timer stops first: it reads the instance record.
    if (qtTimer) {
        onQtThread([this] {
            delete qtTimer;
            qtTimer = nullptr;
        });
    }
    if (timerId != 0) {
        ZelVstRegistry::removeTimer(timerId);
        plat::killTimer(timerId);
    }
    ZelVstRegistry::detachProcessor(instance);
    instance = nullptr;
    timerId = 0;

    zelPlugin::CPlugin* plugin = getPlugin();
    setPlugin(nullptr);
    dsp = nullptr;
    editor = nullptr;
    midiInput = nullptr;
    streamInfo = nullptr;
    // The editor's widgets and timers go on the Qt thread, whatever thread the host
    // terminates on.
    onQtThread([plugin] {
        if (plugin)
            plugin->release();
    });
    std::vector<HostEdit> last;
    {
        std::lock_guard<std::mutex> lock(hostEditsMutex);
        last.swap(hostEdits);
    }
    releasing = false;
    passToHost(handler, last);
    programListNews = false;

    ZelVstRegistry::dropInitObjectIfUnused();

    merge.startBlock(nullptr, nullptr);
    parkedEdits.resize(0);
    stagingBlock.reset();
    inputStagingA = nullptr;
    inputStagingB = nullptr;
    hostContextKey = nullptr;
    restAtActivation = false;
    initialized = false;
}

tresult PLUGIN_API ZelVstProcess::connect(IConnectionPoint* other)
{
    const tresult result = AudioEffect::connect(other);
    if (result != kResultOk || !initialized)
        return result;
    if (IMessage* message = allocateMessage()) {
        message->setMessageID("ZelVstInstance");
        if (IAttributeList* attributes = message->getAttributes())
            attributes->setInt("key", static_cast<int64>(instanceKey));
        sendMessage(message);
        message->release();
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Setup

tresult PLUGIN_API ZelVstProcess::setActive(TBool state)
{
    // A host sends no notes while the processor is inactive, so the note-offs of that time
    // are lost: an activation after a deactivation starts the DSP from rest (no voice, no
    // arpeggio, every part at rest) through the prepare a new sample rate runs, here on the
    // host's thread while nothing processes. Parameter values and the state stay. The first
    // activation finds the DSP prepared already.
    if (state && restAtActivation && dsp)
        dsp->setStreamInfo(streamInfo);
    restAtActivation = !state;
    // The host processes only while active: from now on (until inactive) parameter
    // values set on its other threads go to the audio thread by hand-over.
    if (dsp) {
        const std::int32_t active = state ? 1 : 0;
        dsp->setData(zelPlugin::kDataAudioActive, &active, sizeof active);
    }
    return kResultOk;
}

tresult PLUGIN_API ZelVstProcess::setupProcessing(ProcessSetup& setup)
{
    if (!(setup.sampleRate > 0.0) || !std::isfinite(setup.sampleRate))
        return kResultFalse;
    if (streamInfo) {
        const float oldRate = streamInfo->getSampleRate();
        const bool oldOffline = streamInfo->isOffline();
        const bool newOffline = setup.processMode > kPrefetch;
        const auto newRate = static_cast<float>(setup.sampleRate);
        if (newRate != oldRate)
            streamInfo->setSampleRate(newRate);
        if (newOffline != oldOffline)
            streamInfo->setOffline(newOffline);
        if ((newRate != oldRate || newOffline != oldOffline) && dsp) {
            dsp->setStreamInfo(streamInfo);
            restAtActivation = false;
        }
    }
    // The DSP is always handed pieces of at most 1536 frames and the staging areas are
    // filled piece by piece, so no maximum block size a host announces can overrun them.
    processSetup = setup;
    return setup.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API ZelVstProcess::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                     SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns != 2 * inputPairs || numOuts != outputPairs) {
        std::printf("numIns %d %d \n", numIns, inputPairs);
        std::printf("numOuts %d %d \n", numOuts, outputPairs);
        std::fflush(stdout);
        return kResultFalse;
    }
    // The DSP reads two input channels and writes two output channels per bus: buses of
    // more channels would hand the host channels nobody writes, so such offers are
    // refused and the buses keep their arrangements (the host then asks for them).
    for (int32 i = 0; inputs && i < numIns; ++i)
        if (SpeakerArr::getChannelCount(inputs[i]) > 2)
            return kResultFalse;
    for (int32 i = 0; outputs && i < numOuts; ++i)
        if (SpeakerArr::getChannelCount(outputs[i]) > 2 || SpeakerArr::getChannelCount(outputs[i]) < 1)
            return kResultFalse;
    return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API ZelVstProcess::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API ZelVstProcess::getLatencySamples()
{
    if (!dsp)
        return 0;
    std::int32_t size = 0;
    const void* data = dsp->getData('ltcy', &size);
    if (!data || size != 4)
        return 0;
    uint32 samples = 0;
    std::memcpy(&samples, data, 4);
    return samples;
}

tresult PLUGIN_API ZelVstProcess::setProcessing(TBool) { return kNotImplemented; }
uint32 PLUGIN_API ZelVstProcess::getTailSamples() { return 0; }
uint32 PLUGIN_API ZelVstProcess::getProcessContextRequirements()
{
    // What the transport update reads; a host that honours this interface would leave out
    // every field not asked for.
    using R = IProcessContextRequirements;
    return R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedTempo | R::kNeedTimeSignature |
           R::kNeedTransportState;
}

void PLUGIN_API ZelVstProcess::setVst2HostCallback(ZelVst2HostCallback callback) { vst2HostCallback = callback; }
void PLUGIN_API ZelVstProcess::setVst2Effect(void* effect) { vst2Effect = effect; }

// ---------------------------------------------------------------------------------------
// VST 2 face

int32 PLUGIN_API ZelVstProcess::canDo(const char* text)
{
    if (text && QString::fromUtf8(text).compare(QLatin1String("hasKroExtensions"), Qt::CaseInsensitive) == 0)
        return kZelVstSiblingHandshake;
    return dsp ? dsp->canDo(text) : 0;
}

std::intptr_t PLUGIN_API ZelVstProcess::vendorSpecific(int32 opcode, std::intptr_t value, void* ptr, float opt)
{
    if ((opcode == 'Kro!' || opcode == 'KRO!') && opt == 1.0f)
        return kZelVstSiblingHandshake;
    return dsp ? static_cast<std::intptr_t>(static_cast<int32>(dsp->vendorSpecific(opcode, value, ptr, opt))) : 0;
}

// ---------------------------------------------------------------------------------------
// The DSP's parent (id 1003)

bool ZelVstProcess::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != 'resz' || !data || size < 8)
        return false;
    std::int32_t wh[2];
    std::memcpy(wh, data, sizeof(wh));
    if (hostType == kZelHostSibling) {
        if (onOwnQtThread()) {
            // The host sizes its window on its own thread, at the next tick.
            std::lock_guard<std::mutex> lock(hostEditsMutex);
            hostWindowSize = {wh[0], wh[1]};
            hostWindowSizePending = true;
        } else if (vst2HostCallback) {
            vst2HostCallback(vst2Effect, 15, wh[0], wh[1], nullptr, 0.0f);
        }
        return false;
    }
    if (editor)
        ++pendingResizes;
    return false;
}

const void* ZelVstProcess::getData(std::int32_t, std::int32_t* size)
{
    if (size)
        *size = 0;
    return nullptr;
}

std::int32_t ZelVstProcess::getDataCode(std::int32_t) { return 0; }

void ZelVstProcess::parameterChanged(zelPlugin::IDSPInterface*, std::int32_t index, float value)
{
    if (index < 0)
        return;
    if (dsp) {
        dsp->setParameter(index, value);
        if (!dsp->isParameterAutomatable(index))
            return;
    }
    const float scale = hostScale(index);
    reportEdit(index, scale > 0.f ? value / scale : value);
}

void ZelVstProcess::childParameterEvent(zelPlugin::IDSPInterface*, std::int32_t) {}

float ZelVstProcess::hostScale(int32 index) const
{
    ZelVstController* controller = getController();
    return controller ? controller->hostScale(index) : 1.f;
}

void ZelVstProcess::reportEdit(int32 index, float hostValue)
{
    if (!onUiThread() || releasing.load()) {
        // The editor's edits keep their place between its begin and end.
        if (!plat::onAudioThread() && parkForHost(HostEdit::Perform, index, hostValue))
            return;
        parkedEdits.post(index, hostValue);
        return;
    }
    parkedEdits.cancel(index);
    parkedEdits.sent(index, hostValue);
    ZelVstController* controller = getController();
    if (IComponentHandler* handler = controller ? controller->getComponentHandler() : nullptr)
        handler->performEdit(static_cast<ParamID>(index), hostValue);
}

bool PLUGIN_API ZelVstProcess::hostValueCame(int32 index, float value, uint32 way)
{
    const auto by = static_cast<ZelVstEditQueue::HandBack>(way);
    // Through the VST 2 door the controller hears only values the wrapper's setParameter
    // took (the host gives reports back there): they are the host's own.
    const bool judged = way < ZelVstEditQueue::kHandBacks && !(by == ZelVstEditQueue::kController && vst2Effect);
    bool bringsBack = false;
    if (judged && parkedEdits.handBack(index, value, by, ZelVstEditQueue::nowMs(), &bringsBack)) {
        // The newest report, given back by the way the host's last own value came by, with no
        // newer change waiting: those values were echoes too, given back before the way
        // showed it; this one brings the plug-in to what it last told the host.
        return bringsBack && !parkedEdits.isPending(index);
    }
    // The host's own value: what it heard before it does not come back by that way any more.
    if (judged)
        parkedEdits.hostsOwn(index, by);
    if (by == ZelVstEditQueue::kVst2) {
        // The wrapper hands the host's value on to the processor's input queue, where it is the
        // host's own too, whatever report it equals.
        parkedEdits.ownComesNext(index, ZelVstEditQueue::kInputQueue, value);
    }
    parkedEdits.cancel(index);
    return true;
}

void ZelVstProcess::flushParkedEdits()
{
    ZelVstController* controller = getController();
    IComponentHandler* handler = controller ? controller->getComponentHandler() : nullptr;
    parkedEdits.drain([handler](std::int32_t index, float value) {
        if (handler)
            handler->performEdit(static_cast<ParamID>(index), value);
    });
}

// ---------------------------------------------------------------------------------------
// Automation face (id 2)

void ZelVstProcess::beginEdit(std::int32_t index)
{
    if (index < 0)
        return;
    if (!onUiThread() || releasing.load()) {
        parkForHost(HostEdit::Begin, index, 0.f);
        return;
    }
    ZelVstController* controller = getController();
    if (IComponentHandler* handler = controller ? controller->getComponentHandler() : nullptr)
        handler->beginEdit(static_cast<ParamID>(index));
}

void ZelVstProcess::performEdit(std::int32_t index, float value)
{
    if (index < 0)
        return;
    if (dsp)
        dsp->setParameter(index, value);
    const float scale = hostScale(index);
    reportEdit(index, scale > 0.f ? value / scale : value);
}

void ZelVstProcess::endEdit(std::int32_t index)
{
    if (index < 0)
        return;
    if (!onUiThread() || releasing.load()) {
        parkForHost(HostEdit::End, index, 0.f);
        return;
    }
    ZelVstController* controller = getController();
    if (IComponentHandler* handler = controller ? controller->getComponentHandler() : nullptr)
        handler->endEdit(static_cast<ParamID>(index));
}

bool ZelVstProcess::supportsAutomationRequest() { return false; }

void ZelVstProcess::programNameChanged(const char* name)
{
    if (onOwnQtThread()) {
        // Renaming the program calls the host: on the host's thread, at the next tick.
        std::lock_guard<std::mutex> lock(hostEditsMutex);
        pendingProgramName = name ? name : "";
        programNamePending = true;
        return;
    }
    ZelVstController* controller = getController();
    if (!controller)
        return;
    if (!controller->isSiblingHost()) {
        controller->renameFallbackProgram(name);
        return;
    }
    programListChanged();
}

void ZelVstProcess::programListChanged()
{
    if (onOwnQtThread()) {
        programListNews = true;
        return;
    }
    ZelVstController* controller = getController();
    if (!controller)
        return;
    controller->rebuildProgramList();
    auto* programs = interfaceOf<zelPlugin::IProgramChangeInterface>(controller->getPluginObject(),
                                                                     zel::InterfaceId::ProgramChange);
    FUnknown* context = controller->getLinkedContext();
    if (programs && context) {
        IVstSetCurrentProgram* setter = nullptr;
        if (context->queryInterface(IVstSetCurrentProgram::iid, reinterpret_cast<void**>(&setter)) == kResultOk &&
            setter) {
            setter->setCurrentProgram(programs->getCurrentProgram());
            context->release();
        }
    }
    if (IComponentHandler* handler = controller->getComponentHandler())
        handler->restartComponent(kParamTitlesChanged);
}

// ---------------------------------------------------------------------------------------
// Timer

void ZelVstProcess::timerProc(std::uint32_t id)
{
    if (ZelVstProcess* processor = ZelVstRegistry::timerTarget(id))
        processor->onTimer();
}

void ZelVstProcess::onQtTimer()
{
    if (!instance)
        return;
    if (zelPlugin::CPlugin* plugin = instance->plugin) {
        plugin->idle();
        plugin->editorIdle();
    }
}

bool ZelVstProcess::onOwnQtThread()
{
    return plat::ownQtThread() && plat::onQtThread();
}

void ZelVstProcess::passToHost(IComponentHandler* handler, const std::vector<HostEdit>& edits)
{
    if (!handler)
        return;
    for (const HostEdit& e : edits) {
        const auto id = static_cast<ParamID>(e.index);
        if (e.kind == HostEdit::Begin)
            handler->beginEdit(id);
        else if (e.kind == HostEdit::End)
            handler->endEdit(id);
        else {
            parkedEdits.sent(e.index, e.value);
            handler->performEdit(id, e.value);
        }
    }
}

bool ZelVstProcess::parkForHost(HostEdit::Kind kind, int32 index, float value)
{
    if (!onOwnQtThread() && !releasing.load())
        return false; // another host thread: not a call the editor made
    std::lock_guard<std::mutex> lock(hostEditsMutex);
    hostEdits.push_back({kind, index, value});
    return true;
}

void ZelVstProcess::flushHostCalls()
{
    std::vector<HostEdit> edits;
    {
        std::lock_guard<std::mutex> lock(hostEditsMutex);
        edits.swap(hostEdits);
    }
    ZelVstController* controller = getController();
    passToHost(controller ? controller->getComponentHandler() : nullptr, edits);
    std::string name;
    bool renamed = false;
    bool sized = false;
    std::pair<int32, int32> size;
    {
        std::lock_guard<std::mutex> lock(hostEditsMutex);
        renamed = programNamePending;
        programNamePending = false;
        name.swap(pendingProgramName);
        sized = hostWindowSizePending;
        hostWindowSizePending = false;
        size = hostWindowSize;
    }
    if (renamed)
        programNameChanged(name.c_str());
    if (sized && vst2HostCallback)
        vst2HostCallback(vst2Effect, 15, size.first, size.second, nullptr, 0.0f);
    if (programListNews.exchange(false))
        programListChanged();
}

void ZelVstProcess::onTimer()
{
    if (!instance)
        return;
    if (!plat::ownQtThread())
        onQtTimer();
    flushHostCalls();
    flushParkedEdits();

    if (missingContextSeen.exchange(false)) {
        // Blocks without a process context: said once per run of such blocks, here on
        // the UI thread rather than from the audio thread.
        if (!missingContextReported) {
            std::printf("NULL pointer detected %p %p\n", missingContextData.load(std::memory_order_relaxed),
                        static_cast<void*>(this));
            std::printf("NULL pointer detected %p\n", static_cast<void*>(nullptr));
            std::fflush(stdout);
            missingContextReported = true;
        }
    } else {
        missingContextReported = false;
    }

    if (pendingResizes.load() != 0 && editor) {
        int32 width = 0;
        int32 height = 0;
        onQtThread([this, &width, &height] { editor->getSize(&width, &height); });
        if (ZelVstController* controller = getController())
            if (auto* view = dynamic_cast<ZelVstResizableView*>(controller->getCurrentView()))
                view->resize(width, height, editorWidth, editorHeight);
        --pendingResizes;
        editorWidth = width;
        editorHeight = height;
    }
}

// ---------------------------------------------------------------------------------------
// State

tresult PLUGIN_API ZelVstProcess::getState(IBStream* state)
{
    // The editor's block is read from its pages: on the Qt thread.
    bool saved = false;
    onQtThread([&] { saved = ZelVstStateStream::save(state, dsp, getPlugin(), editor); });
    return saved ? kResultOk : kResultFalse;
}

tresult PLUGIN_API ZelVstProcess::setState(IBStream* state) { return setState(state, false); }

tresult PLUGIN_API ZelVstProcess::setState(IBStream* state, bool isPreset)
{
    bool loaded = false;
    onQtThread([&] {
        loaded = ZelVstStateStream::load(state, ZelVstStateStream::kProcessorVstWOffset, dsp, getPlugin(), editor,
                                         isPreset, true);
    });
    return loaded ? kResultOk : kResultFalse;
}

// ---------------------------------------------------------------------------------------
// The audio block

tresult PLUGIN_API ZelVstProcess::process(ProcessData& data)
{
    const int32 numSamples = std::max(data.numSamples, 0);
    if (!dsp || !stagingBlock || data.symbolicSampleSize != kSample32) {
        // Not initialized (or a sample size we never accepted): leave silence.
        if (data.symbolicSampleSize == kSample32)
            for (int32 b = 0; b < data.numOutputs; ++b)
                for (int32 c = 0; data.outputs && c < data.outputs[b].numChannels; ++c)
                    if (data.outputs[b].channelBuffers32 && data.outputs[b].channelBuffers32[c])
                        std::fill(data.outputs[b].channelBuffers32[c], data.outputs[b].channelBuffers32[c] + numSamples,
                                  0.f);
        return kResultOk;
    }
    plat::ScopedNoDenormals noDenormals;
    plat::AudioThreadScope audioThread;

    // 1. Inputs.
    block.inputSource[0] = block.inputSource[1] = nullptr;
    block.stageInputs = true; // silent staging unless the host gives two channels
    block.sourceChannels = 0;
    const AudioBusBuffers* in0 = (data.numInputs > 0 && data.inputs) ? &data.inputs[0] : nullptr;
    if (in0 && in0->channelBuffers32) {
        block.sourceChannels = std::min(in0->numChannels, 2);
        for (int32 c = 0; c < block.sourceChannels; ++c)
            block.inputSource[c] = in0->channelBuffers32[c];
        block.stageInputs = isSynthEffect == 1 || block.sourceChannels < 2 || !block.inputSource[0] ||
                            !block.inputSource[1];
    }

    // 2. Outputs: host channels where given, else the scratch output.
    block.outputCount = 2 + 2 * std::min(outputPairs - 1, kMaxAuxPairs);
    for (int32 j = 0; j < block.outputCount; ++j) {
        const int32 bus = j / 2;
        const int32 channel = j % 2;
        float* base = nullptr;
        if (data.outputs && bus < data.numOutputs && data.outputs[bus].numChannels > channel &&
            data.outputs[bus].channelBuffers32)
            base = data.outputs[bus].channelBuffers32[channel];
        block.outputBase[j] = base;
    }

    // 3. Transport.
    updateTransport(data);

    // 4.-5. Events and parameter points in sample order, rendering the stretches between.
    merge.startBlock(data.inputParameterChanges, data.inputEvents);
    block.position = 0;
    int32 rendered = 0;
    for (ZelVstEventMerge::Item item = merge.next(); item.offset < ZelVstEventMerge::kNothingLeft;
         item = merge.next()) {
        if (item.offset >= rendered) {
            const int32 target = std::min(item.offset, numSamples);
            if (target > rendered) {
                render(target - rendered);
                rendered = target;
            }
        }
        if (item.kind == ZelVstEventMerge::kEvent) {
            passEvent(data, merge.currentEventIndex());
            merge.consumeEvent();
        } else {
            applyPoint(item);
            merge.consumePoint(item.queue);
        }
    }
    // 6. The rest.
    if (numSamples > rendered)
        render(numSamples - rendered);

    // 7. MIDI back to the host.
    collectMidiOutput(data);

    // 8. Output channels the DSP does not write are cleared, and each output channel
    // says whether it is silent: a host may have left its own flags there.
    finishOutputs(data, numSamples);
    return kResultOk;
}

void ZelVstProcess::finishOutputs(ProcessData& data, int32 numSamples)
{
    if (!data.outputs || numSamples <= 0)
        return;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        uint64 silent = 0;
        for (int32 c = 0; c < bus.numChannels && bus.channelBuffers32; ++c) {
            float* samples = bus.channelBuffers32[c];
            if (!samples)
                continue;
            if (c >= 2 || b >= outputPairs)
                std::fill(samples, samples + numSamples, 0.f);
            if (c < 64 && std::all_of(samples, samples + numSamples, [](float v) { return v == 0.f; }))
                silent |= uint64(1) << c;
        }
        bus.silenceFlags = silent;
    }
}

void ZelVstProcess::updateTransport(ProcessData& data)
{
    ProcessContext* ctx = data.processContext;
    if (!ctx) {
        missingContextData.store(&data, std::memory_order_relaxed);
        missingContextSeen.store(true, std::memory_order_release);
        return;
    }
    if (!streamInfo)
        return;
    double barLength = 4.0;
    if (ctx->timeSigDenominator > 0 && ctx->timeSigNumerator > 0)
        barLength = 4.0 / ctx->timeSigDenominator * ctx->timeSigNumerator;
    const double tempo = (ctx->tempo > 0.0 && std::isfinite(ctx->tempo)) ? ctx->tempo : lastTempo;
    const int32 playing = (ctx->state & ProcessContext::kPlaying) ? 2 : 0;

    std::uint32_t flags = 0;
    if (playing && lastPlaying == 0) {
        streamInfo->setPlaying(true);
        flags = zelPlugin::kTransportStarted;
    } else if (!playing && lastPlaying != 0) {
        streamInfo->setPlaying(false);
        flags = zelPlugin::kTransportStopped;
    }
    if (tempo != lastTempo && tempo > 0.0) {
        streamInfo->setTempo(tempo);
        flags |= zelPlugin::kTransportTempoChanged;
    }
    if (std::fabs(barLength - lastBarLength) > 0.001) {
        streamInfo->setBarLength(barLength);
        flags |= zelPlugin::kTransportBarLengthChanged;
    }
    lastTempo = tempo;
    lastBarLength = barLength;
    lastPlaying = playing;

    double jump = 0.0;
    // Positions that are not numbers (or too large to count bars in) say nothing about
    // where the host is; they are left out rather than turned into a jump.
    const bool positionUsable = std::fabs(ctx->projectTimeMusic) < 1e12 && std::fabs(ctx->barPositionMusic) < 1e12;
    if (playing && positionUsable) {
        const double position = ctx->projectTimeMusic;
        double barOffset = ctx->barPositionMusic -
                           static_cast<double>(static_cast<int64>(position / barLength)) * barLength;
        if (barOffset < 0.0)
            barOffset += std::ceil(-barOffset / barLength) * barLength;
        const double difference =
            (position - barOffset) - (streamInfo->getPosition() - streamInfo->getBarOffset());
        streamInfo->setPosition(position);
        streamInfo->setBarOffset(barOffset);
        if (std::fabs(difference) > 0.1) {
            flags |= zelPlugin::kTransportJumped;
            jump = difference;
        }
    }
    if (flags != 0)
        dsp->transport(flags, jump);
}

void ZelVstProcess::render(int32 frames)
{
    float* scratch = stagingBlock.get();
    float* inputs[2];
    float* outputs[2 + 2 * kMaxAuxPairs];
    while (frames > 0) {
        const int32 piece = ZelVstPieces::next(frames);
        const int32 at = block.position;
        if (block.stageInputs) {
            // Staged inputs are copied piece by piece, so the areas never need more than
            // one piece whatever block size the host sends.
            float* staged[2] = {inputStagingA, inputStagingB};
            for (int32 c = 0; c < 2; ++c) {
                const float* src = block.inputSource[c];
                if (!src && c == 1 && block.sourceChannels == 1 && isSynthEffect == 0)
                    src = block.inputSource[0]; // a mono input feeds both sides
                if (src)
                    std::copy(src + at, src + at + piece, staged[c]);
                else
                    std::fill(staged[c], staged[c] + piece, 0.f);
                inputs[c] = staged[c];
            }
        } else {
            inputs[0] = block.inputSource[0] + at;
            inputs[1] = block.inputSource[1] + at;
        }
        for (int32 j = 0; j < block.outputCount; ++j)
            outputs[j] = block.outputBase[j] ? block.outputBase[j] + at : scratch;

        std::uint32_t flagsWord = zelPlugin::kProcessClearOutputs;
        dsp->process(inputs, outputs, piece, &flagsWord, 0);
        if (streamInfo)
            streamInfo->advance(piece);
        block.position += piece;
        frames -= piece;
    }
}

void ZelVstProcess::passEvent(ProcessData& data, int32 eventIndex)
{
    if (!data.inputEvents)
        return;
    Event event{};
    if (data.inputEvents->getEvent(eventIndex, event) != kResultOk)
        return;
    uint8 message[4];
    if (midiInput && ZelVstMidiEvents::toMidi(event, message))
        midiInput->midiIn(message, 0, true);
}

void ZelVstProcess::applyPoint(const ZelVstEventMerge::Item& item)
{
    const int32 id = item.id;
    if (id < 0)
        return;
    if (id >= dspParameterCount) {
        uint8 message[4];
        if (midiInput && ZelVstMidiProxy::toMidi(id, item.value, message))
            midiInput->midiIn(message, 0, true);
        return;
    }
    // Host values are normalised: a value outside 0..1 is limited, NaN is dropped.
    const float v = item.value;
    if (std::isnan(v))
        return;
    const float hostValue = std::min(std::max(v, 0.f), 1.f);
    // Hosts give a reported edit back to the processor, a block or more later. Taken, it
    // would take the DSP back from a change made since (a MIDI controller that moved on)
    // and drop the report of it: the DSP keeps its value. Any other value of the host is
    // newer than a change reported before it (earlier in this block or in one before):
    // that report is not passed on.
    if (hostValueCame(id, hostValue, ZelVstEditQueue::kInputQueue))
        dsp->setParameter(id, hostValue * hostScale(id));
}

void ZelVstProcess::collectMidiOutput(ProcessData& data)
{
    if (!midiInput)
        return;
    for (int32 index = 0; index < kMaxMidiOutput; ++index) {
        std::int32_t size = 0;
        std::int32_t offset = 0;
        const std::uint8_t* message = midiInput->getMidiOutput(index, std::max(data.numSamples, 0), &size, &offset);
        if (!message || size == 0)
            break;
        Event event{};
        if (data.outputEvents && ZelVstMidiEvents::fromMidi(message, size, offset, event))
            data.outputEvents->addEvent(event);
    }
}

} // namespace Vst
} // namespace Steinberg
