// The VST 3 processor's process() of the built bundle at 48 kHz in 512-frame blocks, a
// four-note chord playing, with Q parameter queues of P points each: the first 56 queues
// carry the DSP's parameters, the rest the MIDI-controller proxies (2136 queues: every
// parameter the controller publishes). The points of a queue are spread evenly over the
// block, all queues at the same offsets, as a host sends automation.
// "realtime_x" is audio seconds per second of processing on one core: at least 1 keeps
// up with real time; "points" is the number of points per block.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <string>
#include <vector>

#include "platform/vst3/processlists.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "tools/HostContext.h"
#include "tools/PluginInstance.h"
#include "tools/Vst3Module.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace torvix::host;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr int32 kDspParameters = 56;
constexpr int32 kPolyphony = 5;

void BM_ProcessWithQueues(benchmark::State& state)
{
    const auto queues = static_cast<int32>(state.range(0));
    const auto points = static_cast<int32>(state.range(1));

    std::string error;
    auto module = Vst3Module::load(TORVIX_BUNDLE, error, nullptr);
    if (!module) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto* context = new HostContext;
    auto instance = PluginInstance::create(*module, context, error);
    context->release();
    if (!instance || !instance->prepare(kRate, kBlock, error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    std::vector<std::vector<float>> storage;
    std::vector<std::vector<float*>> pointers[2];
    std::vector<AudioBusBuffers> buses[2];
    const std::vector<int32>* layouts[2] = {&instance->inputChannels(), &instance->outputChannels()};
    for (int dir = 0; dir < 2; ++dir) {
        pointers[dir].resize(layouts[dir]->size());
        buses[dir].resize(layouts[dir]->size());
    }
    storage.reserve(64);
    for (int dir = 0; dir < 2; ++dir)
        for (std::size_t b = 0; b < layouts[dir]->size(); ++b) {
            for (int32 c = 0; c < (*layouts[dir])[b]; ++c) {
                storage.emplace_back(kBlock, 0.f);
                pointers[dir][b].push_back(storage.back().data());
            }
            buses[dir][b].numChannels = (*layouts[dir])[b];
            buses[dir][b].channelBuffers32 = pointers[dir][b].data();
        }

    EventList events(16);
    EventList outEvents(256);
    ParameterChanges changes(queues, points);
    ProcessContext transport{};
    transport.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                      ProcessContext::kProjectTimeMusicValid;
    transport.sampleRate = kRate;
    transport.tempo = 120.0;
    transport.timeSigNumerator = transport.timeSigDenominator = 4;

    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kBlock;
    data.numInputs = static_cast<int32>(buses[0].size());
    data.numOutputs = static_cast<int32>(buses[1].size());
    data.inputs = buses[0].empty() ? nullptr : buses[0].data();
    data.outputs = buses[1].empty() ? nullptr : buses[1].data();
    data.inputEvents = &events;
    data.outputEvents = &outEvents;
    data.processContext = &transport;

    for (int16 pitch : {48, 55, 60, 64}) {
        Event e{};
        e.type = Event::kNoteOnEvent;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = 0.8f;
        e.noteOn.noteId = -1;
        events.addEvent(e);
    }
    for (int i = 0; i < 10; ++i) { // the chord's attacks, without queues
        instance->processor()->process(data);
        events.clear();
        outEvents.clear();
    }

    for (int32 q = 0; q < queues; ++q) {
        const ParamID id = q < kDspParameters ? static_cast<ParamID>(q) : static_cast<ParamID>(9999 + q - kDspParameters);
        int32 index = 0;
        IParamValueQueue* queue = changes.addParameterData(id, index);
        for (int32 p = 0; queue && p < points; ++p) {
            double value = 0.25 + 0.5 * ((q + p) % 7) / 6.0;
            if (id == kPolyphony)
                value = 1.0; // keep the chord's voices
            queue->addPoint(p * kBlock / points, value, index);
        }
    }
    data.inputParameterChanges = &changes;

    for (auto _ : state) {
        instance->processor()->process(data);
        outEvents.clear();
        benchmark::DoNotOptimize(storage.back().data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
    state.counters["points"] = static_cast<double>(queues) * points;
    instance->unprepare();
}

BENCHMARK(BM_ProcessWithQueues)
    ->ArgsProduct({{56, 1000, 2136}, {1, 16, 64}})
    ->ArgNames({"queues", "points"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

TORVIX_BENCHMARK_MAIN();
