#pragma once
// A host for the conformance tests that works the way the SDK's validator and the
// common hosts do: the processor and its controller created from the factory, each
// initialized with the host context, joined through connection proxies (the validator
// never hands one the other directly), and torn down processor first. Audio buffers
// follow the bus information; event and parameter lists come from the platform layer.
#include "tools/HostContext.h"
#include "tools/Vst3Module.h"

#include "platform/vst3/processlists.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace conformance {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The bundle under test: the build's, or the one TORVIX_BUNDLE_UNDER_TEST names (an older
// build's, to see a test fail on the old code).
inline const std::string& bundlePath()
{
    static const std::string path = [] {
        const char* given = std::getenv("TORVIX_BUNDLE_UNDER_TEST");
        return std::string(given && *given ? given : TORVIX_BUNDLE);
    }();
    return path;
}

template <typename T>
IPtr<T> queryOf(FUnknown* object)
{
    void* obj = nullptr;
    if (!object || object->queryInterface(T::iid, &obj) != kResultOk || !obj)
        return nullptr;
    return IPtr<T>(static_cast<T*>(obj), false);
}

// Stands between two connection points and passes messages on, as hosts do.
class ConnectionProxy : public IConnectionPoint
{
public:
    explicit ConnectionProxy(IConnectionPoint* source) : source(source) {}
    virtual ~ConnectionProxy() = default;

    tresult PLUGIN_API connect(IConnectionPoint* other) SMTG_OVERRIDE
    {
        if (!other || destination)
            return kResultFalse;
        destination = other;
        const tresult r = source->connect(this);
        if (r != kResultTrue)
            destination = nullptr;
        return r;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) SMTG_OVERRIDE
    {
        if (other && other != destination.get())
            return kResultFalse;
        source->disconnect(this);
        destination = nullptr;
        return kResultTrue;
    }
    tresult PLUGIN_API notify(IMessage* message) SMTG_OVERRIDE
    {
        return destination ? destination->notify(message) : kResultFalse;
    }
    void disconnectBoth()
    {
        if (destination)
            disconnect(destination);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE
    {
        if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IConnectionPoint*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return ++refs; }
    uint32 PLUGIN_API release() SMTG_OVERRIDE
    {
        const uint32 r = --refs;
        if (r == 0)
            delete this;
        return r;
    }

private:
    IPtr<IConnectionPoint> source;
    IPtr<IConnectionPoint> destination;
    std::atomic<uint32> refs{1};
};

// The module, loaded once for the whole test program, and the host contexts.
class Fixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        module() = torvix::host::Vst3Module::load(bundlePath(), error);
        ASSERT_TRUE(module()) << error;
    }
    static void TearDownTestSuite() { module().reset(); }
    static std::unique_ptr<torvix::host::Vst3Module>& module()
    {
        static std::unique_ptr<torvix::host::Vst3Module> m;
        return m;
    }
    IPluginFactory* factory() const { return module()->factory(); }
};

struct Plug;

// Each test with a fresh instance under the project's host context (with its run loop).
class PlugFixture : public Fixture
{
protected:
    void SetUp() override;
    IPtr<torvix::host::HostContext> context;
    std::unique_ptr<Plug> plug;
};

// One instance: processor and controller, connected through proxies.
struct Plug
{
    IPtr<FUnknown> context;
    IPtr<IComponent> component;
    IPtr<IAudioProcessor> processor;
    IPtr<IEditController> controller;
    IPtr<ConnectionProxy> componentSide;
    IPtr<ConnectionProxy> controllerSide;
    bool componentInitialized = false;
    bool controllerInitialized = false;

    // context: a host context (the project's host with its run loop when null is not
    // wanted) or a bare host application like the validator's.
    static std::unique_ptr<Plug> create(IPluginFactory* factory, FUnknown* context)
    {
        auto p = std::make_unique<Plug>();
        p->context = context;
        TUID processorId = {};
        PClassInfo info{};
        for (int32 i = 0; i < factory->countClasses(); ++i)
            if (factory->getClassInfo(i, &info) == kResultOk && std::string(info.category) == kVstAudioEffectClass) {
                std::memcpy(processorId, info.cid, sizeof(TUID));
                break;
            }
        void* obj = nullptr;
        if (factory->createInstance(processorId, IComponent::iid, &obj) != kResultOk || !obj)
            return nullptr;
        p->component = IPtr<IComponent>(static_cast<IComponent*>(obj), false);
        if (p->component->initialize(context) != kResultOk)
            return nullptr;
        p->componentInitialized = true;
        p->processor = queryOf<IAudioProcessor>(p->component);
        TUID controllerId = {};
        if (p->component->getControllerClassId(controllerId) != kResultOk)
            return nullptr;
        obj = nullptr;
        if (factory->createInstance(controllerId, IEditController::iid, &obj) != kResultOk || !obj)
            return nullptr;
        p->controller = IPtr<IEditController>(static_cast<IEditController*>(obj), false);
        if (p->controller->initialize(context) != kResultOk)
            return nullptr;
        p->controllerInitialized = true;
        auto componentPoint = queryOf<IConnectionPoint>(p->component);
        auto controllerPoint = queryOf<IConnectionPoint>(p->controller);
        if (!componentPoint || !controllerPoint)
            return nullptr;
        p->componentSide = IPtr<ConnectionProxy>(new ConnectionProxy(componentPoint), false);
        p->controllerSide = IPtr<ConnectionProxy>(new ConnectionProxy(controllerPoint), false);
        if (p->componentSide->connect(controllerPoint) != kResultTrue ||
            p->controllerSide->connect(componentPoint) != kResultTrue)
            return nullptr;
        return p;
    }

    ~Plug()
    {
        if (componentSide)
            componentSide->disconnectBoth();
        if (controllerSide)
            controllerSide->disconnectBoth();
        if (component && componentInitialized)
            component->terminate();
        if (controller && controllerInitialized)
            controller->terminate();
    }

    // Processor state into a fresh memory stream (read position at 0).
    IPtr<MemoryStream> componentState() const
    {
        IPtr<MemoryStream> s(new MemoryStream, false);
        if (component->getState(s) != kResultOk)
            return nullptr;
        s->seek(0, IBStream::kIBSeekSet, nullptr);
        return s;
    }
};

inline void PlugFixture::SetUp()
{
    context = IPtr<torvix::host::HostContext>(new torvix::host::HostContext, false);
    plug = Plug::create(factory(), context->unknown());
    ASSERT_TRUE(plug);
}

inline IPtr<MemoryStream> streamOf(const void* bytes, std::size_t size)
{
    IPtr<MemoryStream> s(new MemoryStream, false);
    int32 written = 0;
    if (size > 0)
        s->write(const_cast<void*>(bytes), static_cast<int32>(size), &written);
    s->seek(0, IBStream::kIBSeekSet, nullptr);
    return s;
}

inline std::vector<char> bytesOf(MemoryStream& s)
{
    return std::vector<char>(s.getData(), s.getData() + s.getSize());
}

// A little-endian and a big-endian 32-bit number in a state's bytes (a state stream's
// counts and sizes are little-endian, the fields of the plug-in's versioned blocks in it
// big-endian).
inline std::uint32_t le32At(const std::vector<char>& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

inline std::uint32_t be32At(const std::vector<char>& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// Process buffers for every audio bus of a component, sized by its bus information,
// with event and parameter lists and a playing transport.
struct Block
{
    std::vector<std::vector<std::vector<float>>> storage[2];
    std::vector<std::vector<float*>> pointers[2];
    std::vector<AudioBusBuffers> buses[2];
    EventList events{512};
    ParameterChanges changes{128, 2048};
    ProcessContext context{};
    ProcessData data{};
    int32 maxFrames = 0;

    Block(IComponent* component, int32 maxBlock, double sampleRate = 44100.0) : maxFrames(maxBlock)
    {
        for (int dir = 0; dir < 2; ++dir) {
            const auto direction = dir == 0 ? kInput : kOutput;
            const int32 count = component->getBusCount(kAudio, direction);
            storage[dir].resize(static_cast<std::size_t>(count));
            pointers[dir].resize(static_cast<std::size_t>(count));
            buses[dir].resize(static_cast<std::size_t>(count));
            for (int32 b = 0; b < count; ++b) {
                BusInfo info{};
                component->getBusInfo(kAudio, direction, b, info);
                auto& chans = storage[dir][static_cast<std::size_t>(b)];
                chans.assign(static_cast<std::size_t>(info.channelCount),
                             std::vector<float>(static_cast<std::size_t>(maxBlock), 0.f));
                for (auto& c : chans)
                    pointers[dir][static_cast<std::size_t>(b)].push_back(c.data());
                AudioBusBuffers& h = buses[dir][static_cast<std::size_t>(b)];
                h.numChannels = info.channelCount;
                h.silenceFlags = 0;
                h.channelBuffers32 = pointers[dir][static_cast<std::size_t>(b)].data();
            }
        }
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                        ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;
        context.sampleRate = sampleRate;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numInputs = static_cast<int32>(buses[0].size());
        data.numOutputs = static_cast<int32>(buses[1].size());
        data.inputs = buses[0].empty() ? nullptr : buses[0].data();
        data.outputs = buses[1].empty() ? nullptr : buses[1].data();
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
    }

    float* out(int32 bus, int32 channel) { return storage[1][static_cast<std::size_t>(bus)][static_cast<std::size_t>(channel)].data(); }
    float* in(int32 bus, int32 channel) { return storage[0][static_cast<std::size_t>(bus)][static_cast<std::size_t>(channel)].data(); }

    void noteOn(int32 pitch, float velocity = 0.8f, int32 offset = 0)
    {
        Event e{};
        e.type = Event::kNoteOnEvent;
        e.sampleOffset = offset;
        e.noteOn.pitch = static_cast<int16>(pitch);
        e.noteOn.velocity = velocity;
        e.noteOn.noteId = -1;
        events.addEvent(e);
    }
    void noteOff(int32 pitch, int32 offset = 0)
    {
        Event e{};
        e.type = Event::kNoteOffEvent;
        e.sampleOffset = offset;
        e.noteOff.pitch = static_cast<int16>(pitch);
        e.noteOff.noteId = -1;
        events.addEvent(e);
    }
    void setParameter(ParamID id, double value, int32 offset = 0)
    {
        int32 index = 0;
        if (IParamValueQueue* q = changes.addParameterData(id, index))
            q->addPoint(offset, value, index);
    }

    // Runs one block of frames; the lists are emptied afterwards and the transport moves.
    tresult run(IAudioProcessor* processor, int32 frames)
    {
        data.numSamples = frames;
        const tresult r = processor->process(data);
        events.clear();
        changes.clear();
        const double beats = frames / context.sampleRate * context.tempo / 60.0;
        context.projectTimeSamples += frames;
        context.projectTimeMusic += beats;
        context.barPositionMusic = std::floor(context.projectTimeMusic / 4.0) * 4.0;
        return r;
    }

    // Largest absolute output sample over the first frames of every output channel; a
    // non-finite sample answers infinity.
    float outputPeak(int32 frames) const
    {
        float peak = 0.f;
        for (const auto& bus : storage[1])
            for (const auto& c : bus)
                for (int32 i = 0; i < frames; ++i) {
                    const float v = c[static_cast<std::size_t>(i)];
                    if (!std::isfinite(v))
                        return INFINITY;
                    peak = std::max(peak, std::fabs(v));
                }
        return peak;
    }
};

// Sets up 32-bit processing and activates, as a host prepares to play.
inline void prepare(Plug& p, double sampleRate, int32 maxBlock)
{
    ProcessSetup setup{kRealtime, kSample32, maxBlock, sampleRate};
    ASSERT_EQ(p.processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    p.processor->setProcessing(true);
}

inline void unprepare(Plug& p)
{
    p.processor->setProcessing(false);
    p.component->setActive(false);
}

} // namespace conformance
