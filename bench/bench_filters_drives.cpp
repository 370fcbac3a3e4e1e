// The filter and drive modules on a stereo block in place at 48 kHz, block 512, on one
// core: each module's real-time factor (counter "realtime_x": audio seconds per second
// of processing). The filter group runs in a patch above a minimal instrument, with a
// note on and off passing its conditions every block.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/N4Event.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/modules/N4Modules.h"
#include "engine/modules/dynamics/Decimator.h"
#include "engine/modules/dynamics/DiodeClip.h"
#include "engine/modules/dynamics/Distortion.h"
#include "engine/modules/dynamics/FilterGroup.h"
#include "engine/modules/dynamics/FuzzWah.h"
#include "engine/modules/dynamics/SaturationFilter.h"
#include "engine/modules/dynamics/TubeDrive.h"
#include "engine/modules/dynamics/VintageFilter.h"
#include "framework/zqStreamInfo.h"

namespace {

// Sample frames per block. The source buffer is an exact multiple of it, so the read position in
// runModule returns to 0 without ever pointing at a partial block.
constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

// Pairs of parameter index and value, handed to setParameter in list order. An empty list leaves
// the module with the values it was constructed with.
struct Settings {
    std::vector<std::pair<int, float>> values;
};

// Builds one module, feeds it a looping two-tone signal block by block and reports the real-time
// factor. Module needs a constructor taking a parent and a zqStreamInfo pointer, plus
// setParameter, prepare and process.
template <class Module>
void runModule(benchmark::State& state, const Settings& settings)
{
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(kFrames);
    Module module(nullptr, &info);
    // The settings go in before prepare, so prepare already sees the values the benchmark runs
    // with.
    for (const auto& v : settings.values)
        module.setParameter(v.first, v.second);
    module.prepare(&info);

    // 64 blocks of 512 are 32768 samples, about 0.68 s at 48 kHz. The signal is computed once here
    // so that no sine is evaluated inside the timed loop.
    std::vector<float> source(static_cast<std::size_t>(kFrames) * 64);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(0.5 * std::sin(0.0571 * static_cast<double>(i)) +
                                       0.2 * std::sin(0.0037 * static_cast<double>(i)));
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    std::size_t at = 0;
    for (auto _ : state) {
        // The module writes its output over its input, so the block has to be refilled each time;
        // otherwise the module would process its own output again. This copy is part of the
        // measured time.
        for (int i = 0; i < kFrames; ++i) {
            left[static_cast<std::size_t>(i)] = source[at + static_cast<std::size_t>(i)];
            // Inverted and scaled to 0.7, so the two channels carry different samples and the work
            // on one cannot stand in for the other.
            right[static_cast<std::size_t>(i)] = -0.7f * source[at + static_cast<std::size_t>(i)];
        }
        // The position moves in steps of 512: after 32256, the last full block, the sum is 32768
        // and the remainder is 0.
        at = (at + kFrames) % source.size();
        // Cleared for every block because process gets a pointer to it and can leave bits set.
        std::uint32_t flags = 0;
        module.process(channels, channels, kFrames, &flags, 0);
        // This and the memory clobber make the compiler treat the output as read, so the
        // processing cannot be dropped as unused.
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // The value is the audio length of one iteration, 512 / 48000 = 0.01067 s. The library
    // multiplies it by the iteration count and divides by the time, so a block that takes 0.1 ms
    // gives about 107.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SaturationFilterDCF(benchmark::State& s) { runModule<Zel::N4::SaturationFilter>(s, {{{3, 0.5f}, {4, 0.6f}}}); }
// Shares indices 3 and 4 with the DCF case; setting index 0 to 1 and index 5 to 0.6 is the whole
// difference between the two.
void BM_SaturationFilterVCF(benchmark::State& s)
{
    runModule<Zel::N4::SaturationFilter>(s, {{{0, 1.0f}, {3, 0.5f}, {4, 0.6f}, {5, 0.6f}}});
}
void BM_VintageFilter(benchmark::State& s) { runModule<Zel::N4::VintageFilter>(s, {{{7, 0.5f}, {4, 0.8f}}}); }
void BM_TubeDrive(benchmark::State& s) { runModule<Zel::N4::TubeDrive>(s, {{{0, 0.7f}}}); }
void BM_DiodeClip(benchmark::State& s) { runModule<Zel::N4::DiodeClip>(s, {}); }
void BM_Distortion(benchmark::State& s) { runModule<Zel::N4::Distortion>(s, {{{0, 0.5f}, {7, 1.0f}}}); }
void BM_Decimator(benchmark::State& s) { runModule<Zel::N4::Decimator>(s, {{{4, 0.6f}, {3, 0.5f}, {11, 0.8f}}}); }
// The same settings as BM_Decimator plus index 5 at 1, so the gap between the two results is the
// cost of that one parameter.
void BM_DecimatorAntiAlias(benchmark::State& s)
{
    runModule<Zel::N4::Decimator>(s, {{{4, 0.6f}, {5, 1.0f}, {3, 0.5f}, {11, 0.8f}}});
}
void BM_FuzzWah(benchmark::State& s) { runModule<Zel::N4::FuzzWah>(s, {{{2, 1.0f}, {17, 0.9f}}}); }

BENCHMARK(BM_SaturationFilterDCF);
BENCHMARK(BM_SaturationFilterVCF);
BENCHMARK(BM_VintageFilter);
BENCHMARK(BM_TubeDrive);
BENCHMARK(BM_DiodeClip);
BENCHMARK(BM_Distortion);
BENCHMARK(BM_Decimator);
BENCHMARK(BM_DecimatorAntiAlias);
BENCHMARK(BM_FuzzWah);

// A minimal instrument: a constant while a note it got is held.
class HoldInstrument : public zqDSP {
public:
    HoldInstrument(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info) { return new HoldInstrument(parent, info); }
    // Adds to the output instead of replacing it, starting at offset. With no note held it returns
    // before touching either the samples or the flags.
    void process(float**, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        if (held <= 0)
            return;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] += 0.25f;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
    // Counts held notes without looking at the key. The test for held > 0 keeps a stray note off
    // from taking the count to -1, where the next note on would only bring it back to 0 and stay
    // silent.
    bool midiEvent(const Zel::N4::N4Event* e) override
    {
        if (e->kind() == Zel::N4::kN4NoteOnGain)
            ++held;
        else if (e->isNoteOff() && held > 0)
            --held;
        return true;
    }
    int held = 0;
};

void BM_FilterGroup(benchmark::State& state)
{
    using namespace Zel::N4;
    // The type name must be registered before setData, since the XML below asks for a part by this
    // name.
    N4ModuleRegistry::registerModule("BenchHoldInstrument", &HoldInstrument::create, Instrument);
    provideEngineModules();
    zqStreamInfo info;
    info.setSampleRate(kRate);
    info.setMaxBlockSize(kFrames);
    N4StreamManager streams;
    streams.prepare(kFrames, 2, 2);
    N4Patch patch(nullptr, &info, nullptr, nullptr, &streams);
    const std::string xml = "<N4Patch><N4Part Type=\"FilterGroup\" Children=\"1\"><Filtering>1</Filtering>"
                            "<RangeLow1>36</RangeLow1><FadeLow2>0.1</FadeLow2><Active3>1</Active3>"
                            "<Condition3>Playing Speed</Condition3><Pan>0.3</Pan><Send1On>1</Send1On>"
                            "<Send1Level>0.5</Send1Level></N4Part><N4Part Type=\"BenchHoldInstrument\"/></N4Patch>";
    // The length is passed without the terminating zero. The parts are created here, so prepare
    // and the lookup of part 0 have to come after it.
    patch.setData('chnk', xml.c_str(), static_cast<int>(xml.size()));
    patch.prepare(&info);
    auto* group = dynamic_cast<FilterGroup*>(patch.getPartObject(0));
    std::vector<float> host[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
    float* hostPtrs[2] = {host[0].data(), host[1].data()};
    int key = 40;
    for (auto _ : state) {
        // Both events are built and sent before the block is rendered, straight to the group and
        // not through the patch.
        const N4Event on = N4Event::message(0x90, static_cast<std::uint8_t>(key), 100);
        const N4Event off = N4Event::message(0x80, static_cast<std::uint8_t>(key), 0);
        if (group) {
            group->midiEvent(&on);
            group->midiEvent(&off);
        }
        // Walks the keys 40 to 90 and starts again at 40, so consecutive blocks use different
        // keys, all above the RangeLow1 of 36 in the XML.
        key = key < 90 ? key + 1 : 40;
        // beginBlock and endBlock enclose the patch, which works in place on the patch bus; the
        // host buffers serve as both input and output.
        streams.beginBlock(hostPtrs, hostPtrs, kFrames, 0);
        std::uint32_t flags = 0;
        patch.process(streams.patchBus.channels, streams.patchBus.channels, kFrames, &flags, 0);
        streams.endBlock(kFrames, 0);
        benchmark::DoNotOptimize(host[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FilterGroup);

} // namespace
TORVIX_BENCHMARK_MAIN();
