/*
 * Builds a plug-in from its module's factory, pairs the processor with its controller, and takes
 * both through activation, state transfer and shutdown. create does the wiring, prepare switches
 * processing on, and unprepare undoes that switch; the destructor runs unprepare itself before it
 * takes the wiring apart. The interface pointers are raw and each holds one reference, while the
 * flags beside them record which steps succeeded, so that teardown reverses only those. The state
 * methods treat a controller that is part of the component differently from a separate one, which
 * needs its own copy of the processor's state.
 */
#include "tools/PluginInstance.h"

#include "public.sdk/source/common/memorystream.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <cstring>

namespace torvix {
namespace host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

template <typename T>
T* query(FUnknown* object, const FUID& iid)
{
    // A successful queryInterface adds a reference, which the caller must release. T has to be the
    // interface that iid names, since the cast from void* checks nothing.
    void* obj = nullptr;
    if (!object || object->queryInterface(iid.toTUID(), &obj) != kResultOk)
        return nullptr;
    return static_cast<T*>(obj);
}

std::string resultText(tresult r)
{
    switch (r) {
    case kResultOk: return "kResultOk";
    case kResultFalse: return "kResultFalse";
    case kNoInterface: return "kNoInterface";
    case kInvalidArgument: return "kInvalidArgument";
    case kNotImplemented: return "kNotImplemented";
    case kInternalError: return "kInternalError";
    case kNotInitialized: return "kNotInitialized";
    case kOutOfMemory: return "kOutOfMemory";
    default: return std::to_string(r);
    }
}

bool isZero(const TUID id)
{
    // A TUID is 16 raw bytes, not a string, so each one is compared. create uses this to treat a
    // controller ID left at zero as no controller named.
    for (int i = 0; i < 16; ++i)
        if (id[i] != 0)
            return false;
    return true;
}

bool readStream(IBStream* stream, std::vector<char>& out)
{
    // Seeking to the end yields the size, and the second seek rewinds so that the read starts at
    // the first byte.
    int64 size = 0;
    if (stream->seek(0, IBStream::kIBSeekEnd, &size) != kResultOk || size < 0)
        return false;
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    out.resize(static_cast<std::size_t>(size));
    int32 read = 0;
    if (size > 0 && stream->read(out.data(), static_cast<int32>(size), &read) != kResultOk)
        return false;
    // Trims to the bytes actually delivered: a stream of 100 bytes that yields 96 leaves 96. For
    // an empty stream the read is skipped, out ends up empty and the result is still true.
    out.resize(static_cast<std::size_t>(read));
    return true;
}

} // namespace

std::unique_ptr<PluginInstance> PluginInstance::create(Vst3Module& module, HostContext* context, std::string& error,
                                                       const TUID classId)
{
    // From here on an early return destroys p, and the destructor releases whatever has been
    // stored so far. Each pointer must therefore go into p as soon as it is obtained, and each
    // initialized flag may be set only after its initialize succeeded.
    std::unique_ptr<PluginInstance> p(new PluginInstance);
    p->context_ = context;
    if (context)
        context->addRef();
    // The handler is born with one reference, and that one belongs to the instance.
    p->handler_ = new ComponentHandler;

    const PluginClassInfo* cls = classId ? module.findClassById(classId) : module.findClass(kVstAudioEffectClass);
    if (!cls) {
        error = classId ? "the factory has no class with the given ID" : "the factory has no audio-processor class";
        return nullptr;
    }
    void* obj = nullptr;
    const tresult created = module.factory()->createInstance(cls->cid.data(), IComponent::iid, &obj);
    if (created != kResultOk || !obj) {
        error = "cannot create the processor class \"" + cls->name + "\" (result " + resultText(created) + ")";
        return nullptr;
    }
    p->component_ = static_cast<IComponent*>(obj);
    const tresult init = p->component_->initialize(context ? context->unknown() : nullptr);
    if (init != kResultOk) {
        error = "the processor refused initialize (result " + resultText(init) + ")";
        return nullptr;
    }
    p->componentInitialized_ = true;
    p->processor_ = query<IAudioProcessor>(p->component_, IAudioProcessor::iid);
    if (!p->processor_) {
        error = "the component has no IAudioProcessor interface";
        return nullptr;
    }

    // Controller: the component itself, or the class it names.
    p->controller_ = query<IEditController>(p->component_, IEditController::iid);
    // A component that answers for IEditController itself was already initialized above, so
    // separateController_ and controllerInitialized_ stay false: it gets no second initialize, no
    // connection to itself and no state copy. Otherwise the factory makes a second object, which
    // needs all three.
    if (!p->controller_) {
        TUID controllerId = {};
        if (p->component_->getControllerClassId(controllerId) != kResultOk || isZero(controllerId)) {
            p->controllerProblem_ = "the processor names no controller class";
        } else if (module.factory()->createInstance(controllerId, IEditController::iid, &obj) != kResultOk || !obj) {
            p->controllerProblem_ = "the controller class cannot be created";
        } else {
            p->controller_ = static_cast<IEditController*>(obj);
            p->separateController_ = true;
            const tresult ci = p->controller_->initialize(context ? context->unknown() : nullptr);
            if (ci != kResultOk) {
                p->controllerProblem_ = "the controller refused initialize (result " + resultText(ci) + ")";
                p->controller_->release();
                p->controller_ = nullptr;
            } else {
                p->controllerInitialized_ = true;
            }
        }
    }
    // A missing controller is not a failure: the instance can still process, and
    // controllerProblem_ keeps the reason.
    if (!p->controller_)
        return p;

    p->controller_->setComponentHandler(p->handler_);
    if (p->separateController_) {
        p->componentConnection_ = query<IConnectionPoint>(p->component_, IConnectionPoint::iid);
        p->controllerConnection_ = query<IConnectionPoint>(p->controller_, IConnectionPoint::iid);
        // Messages between the halves need both ends, so a lone connection point is left
        // unconnected and merely released later.
        if (p->componentConnection_ && p->controllerConnection_) {
            p->componentConnection_->connect(p->controllerConnection_);
            p->controllerConnection_->connect(p->componentConnection_);
        }
        MemoryStream stream;
        if (p->component_->getState(&stream) == kResultOk) {
            // getState leaves the position behind the last byte written; without the rewind the
            // controller would start reading at the end.
            stream.seek(0, IBStream::kIBSeekSet, nullptr);
            p->controller_->setComponentState(&stream);
        }
    }
    return p;
}

PluginInstance::~PluginInstance()
{
    // Teardown runs against the order of create: processing stops first, then the halves are
    // disconnected while both still exist, then the controller goes, then the component. Handler
    // and context come last because the plug-in may call them until its terminate returns.
    unprepare();
    if (componentConnection_ && controllerConnection_) {
        componentConnection_->disconnect(controllerConnection_);
        controllerConnection_->disconnect(componentConnection_);
    }
    if (componentConnection_)
        componentConnection_->release();
    if (controllerConnection_)
        controllerConnection_->release();
    if (controller_) {
        controller_->setComponentHandler(nullptr);
        // For a controller that is the component itself the flag is false, so terminate reaches
        // that object once, through component_ below. The release is still due, as query added a
        // reference.
        if (controllerInitialized_)
            controller_->terminate();
        controller_->release();
    }
    if (processor_)
        processor_->release();
    if (component_) {
        if (componentInitialized_)
            component_->terminate();
        component_->release();
    }
    if (handler_)
        handler_->release();
    if (context_)
        context_->release();
}

void PluginInstance::collectBuses()
{
    for (int dir = 0; dir < 2; ++dir) {
        const auto direction = dir == 0 ? kInput : kOutput;
        auto& list = dir == 0 ? inputChannels_ : outputChannels_;
        list.clear();
        const int32 count = component_->getBusCount(kAudio, direction);
        for (int32 i = 0; i < count; ++i) {
            SpeakerArrangement arr = 0;
            int32 channels = 0;
            // The channel count is the number of speakers in the arrangement, so left plus right
            // gives 2. If that yields 0, the bus info's count is used instead. A bus that reports
            // neither is stored as 0, which keeps list positions equal to bus indices.
            if (processor_->getBusArrangement(direction, i, arr) == kResultOk)
                channels = SpeakerArr::getChannelCount(arr);
            BusInfo info{};
            if (channels == 0 && component_->getBusInfo(kAudio, direction, i, info) == kResultOk)
                channels = info.channelCount;
            list.push_back(channels);
        }
    }
}

bool PluginInstance::prepare(double sampleRate, int32 maxBlockSize, std::string& error)
{
    // Rate and block size of a repeated call are ignored; unprepare has to come first for new
    // values to take effect.
    if (prepared_)
        return true;
    for (MediaType type : {MediaType(kAudio), MediaType(kEvent)})
        for (BusDirection dir : {BusDirection(kInput), BusDirection(kOutput)})
            for (int32 i = 0; i < component_->getBusCount(type, dir); ++i)
                component_->activateBus(type, dir, i, true);

    // Offer the buses' own arrangements, as a host that takes the default layout does.
    std::vector<SpeakerArrangement> ins(static_cast<std::size_t>(component_->getBusCount(kAudio, kInput)));
    std::vector<SpeakerArrangement> outs(static_cast<std::size_t>(component_->getBusCount(kAudio, kOutput)));
    for (std::size_t i = 0; i < ins.size(); ++i)
        processor_->getBusArrangement(kInput, static_cast<int32>(i), ins[i]);
    for (std::size_t i = 0; i < outs.size(); ++i)
        processor_->getBusArrangement(kOutput, static_cast<int32>(i), outs[i]);
    processor_->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                   static_cast<int32>(outs.size()));
    // The processor may decline or adjust the arrangements, and the result above is not checked,
    // so the channel counts are read back afterwards.
    collectBuses();

    if (processor_->canProcessSampleSize(kSample32) != kResultTrue) {
        error = "the processor cannot process 32-bit samples";
        return false;
    }
    ProcessSetup setup{kRealtime, kSample32, maxBlockSize, sampleRate};
    // VST 3 expects setupProcessing while the component is inactive, hence before setActive;
    // setProcessing follows once it is active.
    const tresult setupResult = processor_->setupProcessing(setup);
    if (setupResult != kResultOk) {
        error = "the processor refused the processing set-up (result " + resultText(setupResult) + ")";
        return false;
    }
    const tresult active = component_->setActive(true);
    if (active != kResultOk) {
        error = "the processor refused activation (result " + resultText(active) + ")";
        return false;
    }
    processor_->setProcessing(true);   // kNotImplemented is an acceptable answer
    prepared_ = true;
    return true;
}

void PluginInstance::unprepare()
{
    if (!prepared_)
        return;
    // The reverse of prepare: processing stops before the component is deactivated.
    processor_->setProcessing(false);
    component_->setActive(false);
    prepared_ = false;
}

bool PluginInstance::getState(PluginState& state, std::string& error) const
{
    MemoryStream componentStream;
    const tresult r = component_->getState(&componentStream);
    if (r != kResultOk) {
        error = "the processor gave no state (result " + resultText(r) + ")";
        return false;
    }
    if (!readStream(&componentStream, state.component)) {
        error = "cannot read the processor's state stream";
        return false;
    }
    // Cleared first so that no bytes of an earlier state survive. A controller that declines to
    // give a state is no error: the vector stays empty, and setState then skips that step.
    state.controller.clear();
    if (controller_ && separateController_) {
        MemoryStream controllerStream;
        const tresult c = controller_->getState(&controllerStream);
        if (c == kResultOk && !readStream(&controllerStream, state.controller)) {
            error = "cannot read the controller's state stream";
            return false;
        }
    }
    return true;
}

bool PluginInstance::setState(const PluginState& state, std::string& error)
{
    auto streamOf = [](const std::vector<char>& bytes) {
        auto* s = new MemoryStream;
        int32 written = 0;
        if (!bytes.empty())
            s->write(const_cast<char*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
        s->seek(0, IBStream::kIBSeekSet, nullptr);
        // The new stream already carries one reference; false makes IPtr adopt it rather than add
        // another, so the stream goes away with the pointer.
        return IPtr<MemoryStream>(s, false);
    };
    auto componentStream = streamOf(state.component);
    const tresult r = component_->setState(componentStream);
    if (r != kResultOk) {
        error = "the processor refused the state (result " + resultText(r) + ")";
        return false;
    }
    if (controller_ && separateController_) {
        // A fresh stream over the same bytes, because the processor has moved the position of the
        // first one.
        auto forController = streamOf(state.component);
        const tresult c = controller_->setComponentState(forController);
        // kNotImplemented passes, since a controller need not support this. On a real refusal the
        // processor already holds the new state.
        if (c != kResultOk && c != kNotImplemented) {
            error = "the controller refused the processor's state (result " + resultText(c) + ")";
            return false;
        }
        // The controller's own state comes after the processor's, so that it is applied on top of
        // the parameter values taken from there.
        if (!state.controller.empty()) {
            auto controllerStream = streamOf(state.controller);
            const tresult s = controller_->setState(controllerStream);
            if (s != kResultOk && s != kNotImplemented) {
                error = "the controller refused its state (result " + resultText(s) + ")";
                return false;
            }
        }
    }
    return true;
}

} // namespace host
} // namespace torvix
