// The audio thread allocates nothing: the real bundle is driven block by block with
// notes, parameter changes, MIDI-controller proxies and pitch bend, and every heap
// allocation made inside process() is counted.
// Sanitizer builds bring their own allocator, which this test's counting allocator
// would fight with; there the test is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVIX_COUNT_ALLOCATIONS 0
#else
#define TORVIX_COUNT_ALLOCATIONS 1
#endif
#if TORVIX_COUNT_ALLOCATIONS
#include "platform/vst3/processlists.h"
#include "tools/HostContext.h"
#include "tools/Vst2Host.h"
#include "tools/PluginInstance.h"
#include "tools/Vst3Module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <execinfo.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};

inline void noteAllocation()
{
    if (t_counting) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        if (std::getenv("TORVIX_TRACE_ALLOC")) {
            t_counting = false;
            void* frames[40];
            int n = backtrace(frames, 40);
            backtrace_symbols_fd(frames, n, 2);
            t_counting = true;
        }
    }
}
} // namespace

// C and C++ allocations of the whole process, the plug-in's included, pass through here.
extern "C" void* malloc(std::size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

void* operator new(std::size_t n)
{
    noteAllocation();
    if (void* p = __libc_malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace torvix::host;

constexpr ParamID kArpOn = 2;
constexpr int32 kManyQueues = 2500;
constexpr ParamID kFirstProxy = 9999;

Event noteEvent(bool on, int16 pitch, int32 offset)
{
    Event e{};
    e.sampleOffset = offset;
    if (on) {
        e.type = Event::kNoteOnEvent;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = 0.8f;
        e.noteOn.noteId = -1;
    } else {
        e.type = Event::kNoteOffEvent;
        e.noteOff.pitch = pitch;
        e.noteOff.noteId = -1;
    }
    return e;
}

TEST(RealtimeSafety, ProcessingTheRealBundleAllocatesNothing)
{
    std::string error;
    auto module = Vst3Module::load(TORVIX_BUNDLE, error, nullptr);
    ASSERT_TRUE(module) << error;
    auto* context = new HostContext;
    auto instance = PluginInstance::create(*module, context, error);
    context->release();
    ASSERT_TRUE(instance) << error;

    constexpr int32 kBlock = 512;
    ASSERT_TRUE(instance->prepare(48000.0, kBlock, error)) << error;

    std::vector<std::vector<float>> in(2, std::vector<float>(kBlock)), out(2, std::vector<float>(kBlock));
    float* inPtrs[2] = {in[0].data(), in[1].data()};
    float* outPtrs[2] = {out[0].data(), out[1].data()};
    std::vector<AudioBusBuffers> inBuses(instance->inputChannels().size());
    std::vector<AudioBusBuffers> outBuses(instance->outputChannels().size());
    std::vector<std::vector<float>> spare(16, std::vector<float>(kBlock));
    std::vector<float*> sparePtrs;
    for (auto& s : spare)
        sparePtrs.push_back(s.data());
    auto fill = [&](std::vector<AudioBusBuffers>& buses, const std::vector<int32>& layout, float** main) {
        std::size_t next = 0;
        for (std::size_t b = 0; b < buses.size(); ++b) {
            buses[b].numChannels = layout[b];
            buses[b].silenceFlags = 0;
            if (b == 0 && layout[b] <= 2) {
                buses[b].channelBuffers32 = main;
            } else {
                buses[b].channelBuffers32 = sparePtrs.data() + next;
                next += static_cast<std::size_t>(layout[b]);
            }
        }
    };
    fill(inBuses, instance->inputChannels(), inPtrs);
    fill(outBuses, instance->outputChannels(), outPtrs);

    EventList events(256);
    ParameterChanges changes(kManyQueues + 64, 16);
    EventList outEvents(256);
    ParameterChanges outChanges(64, 16);
    ProcessContext transport{};
    transport.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                      ProcessContext::kProjectTimeMusicValid;
    transport.sampleRate = 48000.0;
    transport.tempo = 128.0;
    transport.timeSigNumerator = transport.timeSigDenominator = 4;

    auto runBlock = [&](int block, bool count) {
        events.clear();
        changes.clear();
        outEvents.clear();
        outChanges.clear();
        const int16 chord[3] = {60, 64, 67};
        if (block % 40 == 0)
            for (int16 p : chord) {
                Event e = noteEvent(true, static_cast<int16>(p + (block / 40) % 5), 17);
                events.addEvent(e);
            }
        if (block % 40 == 30)
            for (int16 p : chord) {
                Event e = noteEvent(false, static_cast<int16>(p + (block / 40) % 5), 100);
                events.addEvent(e);
            }
        int32 index = 0;
        if (block % 25 == 5)
            if (IParamValueQueue* q = changes.addParameterData(kArpOn, index))
                q->addPoint(3, (block / 25) % 2 ? 1.0 : 0.0, index);
        if (IParamValueQueue* q = changes.addParameterData(kFirstProxy + 1, index)) // mod wheel
            q->addPoint(block % kBlock, (block % 128) / 127.0, index);
        if (IParamValueQueue* q = changes.addParameterData(kFirstProxy + 129, index)) // pitch bend
            q->addPoint(200, 0.5 + 0.4 * std::sin(block * 0.1), index);
        for (ParamID id = 5; id < 40; id += 7)
            if (IParamValueQueue* q = changes.addParameterData(id, index))
                q->addPoint(64, ((block + id) % 10) / 9.0, index);
        // Now and then more queues than the processor keeps room for from the start (ids
        // nobody publishes): the first such block grows the room, later ones find it.
        if (block % 50 == 7)
            for (int32 k = 0; k < kManyQueues; ++k)
                if (IParamValueQueue* q = changes.addParameterData(static_cast<ParamID>(20000 + k), index))
                    q->addPoint(k % kBlock, 0.5, index);

        transport.projectTimeSamples = static_cast<int64>(block) * kBlock;
        transport.projectTimeMusic = transport.projectTimeSamples / 48000.0 * transport.tempo / 60.0;

        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kBlock;
        data.numInputs = static_cast<int32>(inBuses.size());
        data.numOutputs = static_cast<int32>(outBuses.size());
        data.inputs = inBuses.empty() ? nullptr : inBuses.data();
        data.outputs = outBuses.empty() ? nullptr : outBuses.data();
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &outChanges;
        data.inputEvents = &events;
        data.outputEvents = &outEvents;
        data.processContext = &transport;

        t_counting = count;
        const tresult r = instance->processor()->process(data);
        t_counting = false;
        EXPECT_EQ(r, kResultOk);
        for (int c = 0; c < 2; ++c)
            for (float v : out[static_cast<std::size_t>(c)])
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    };

    for (int b = 0; b < 50; ++b) // first notes, first arpeggio steps, first voices
        runBlock(b, false);
    g_allocations = 0;
    for (int b = 50; b < 450; ++b)
        runBlock(b, true);
    EXPECT_EQ(g_allocations.load(), 0) << "heap allocations inside process()";

    instance->unprepare();
}

TEST(RealtimeSafety, TheVst2DoorAllocatesNothingWhileProcessing)
{
    Vst2Host host;
    std::string error;
    auto plugin = Vst2Plugin::load(TORVIX_BUNDLE, host, error);
    ASSERT_TRUE(plugin) << error;
    AEffect* effect = plugin->effect();
    constexpr VstInt32 kBlock = 256;
    ASSERT_TRUE(plugin->prepare(44100.0, kBlock, error)) << error;
    effect->setParameter(effect, 2, 1.0f); // arpeggiator on

    Vst2Buffers buffers(effect, kBlock);

    Vst2MidiBlock midi(8);

    auto runBlock = [&](int block, bool count) {
        midi.clear();
        if (block % 30 == 0)
            for (unsigned char p : {60, 64, 67})
                midi.add(0x90, p, 100, 5);
        if (block % 30 == 20)
            for (unsigned char p : {60, 64, 67})
                midi.add(0x80, p, 0, 50);
        midi.add(0xB0, 1, static_cast<unsigned char>(block % 128), 10); // modulation wheel
        midi.add(0xE0, 0, static_cast<unsigned char>(64 + (block % 20)), 90);
        host.setTransport(static_cast<double>(block) * kBlock, 120.0, true);
        t_counting = count;
        plugin->dispatch(effProcessEvents, 0, 0, midi.events());
        if (block % 10 == 0)
            effect->setParameter(effect, 7, static_cast<float>(block % 100) / 99.0f);
        effect->processReplacing(effect, buffers.inputs(), buffers.outputs(), kBlock);
        t_counting = false;
        for (int c = 0; c < std::min(effect->numOutputs, 2); ++c)
            for (float v : buffers.output(c))
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    };

    for (int b = 0; b < 40; ++b)
        runBlock(b, false);
    g_allocations = 0;
    for (int b = 40; b < 400; ++b)
        runBlock(b, true);
    EXPECT_EQ(g_allocations.load(), 0) << "heap allocations inside the VST 2 audio calls";
    plugin->unprepare();
}

} // namespace
#endif // TORVIX_COUNT_ALLOCATIONS
