// What an open editor costs the host's UI thread: 10 s (TORVIX_EDITOR_SECONDS to change)
// of the plug-in's 40 ms editor tick with the editor shown (after one second to show and
// paint it), once idle and once while a chord is struck again and again so that the tube
// meters and LEDs move (tube_steps counts their frame changes while measured). The DSP
// is prepared as a host prepares it (48 kHz, 512-frame blocks, stereo); the chord's sound
// is checked before the measure, which is refused when it is silent. The audio runs on a
// thread of its own at real-time pace; the counters give the UI thread's CPU time. Run
// under xvfb-run for a real X11 display (the off-screen platform otherwise).
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "framework/InterfaceIds.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "product/editor/TorvixEditorRegistration.h"
#include "product/editor/TorvixGUI.h"
#include "product/editor/resources/EditorResources.h"
#include "tests/product/editor/EditorTestSupport.h"
#include "tests/product/editor/ProductInstance.h"
#include "tools/n4render/N4Render.h"
#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/zqFrame.h"

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double runSeconds()
{
    const char* s = std::getenv("TORVIX_EDITOR_SECONDS");
    const double v = s ? std::atof(s) : 10.0;
    return v > 0.0 ? v : 10.0;
}

void openEditor(benchmark::State& state, bool playing)
{
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    editortest::app();
    editortest::registerProduct();

    editortest::NodeHost host;
    auto* plugin = editortest::newProductInstance(host);
    auto* router = dynamic_cast<Router*>(plugin->getInterface(zel::InterfaceId::Router));
    host.router = router;
    auto* assignments = dynamic_cast<InstanceAssignments*>(plugin->getInterface(zel::InterfaceId::MidiInput));
    auto* editor = dynamic_cast<TorvixGUI*>(plugin->getInterface(zel::InterfaceId::Editor));
    zelPlugin::IRTASGUIInterface* gui = editor;
    // The tube meters' frame changes while measured, looked at after every tick: how much
    // moved.
    std::vector<zqFrame*> tubes;
    for (const char* name : {"ZTO1Tube", "ZTO2Tube", "ZTHPFTube", "ZTLPFTube", "ZTATube", "DriveTube"})
        if (auto* tube = editor->findChild<zqFrame*>(QString::fromLatin1(name)))
            tubes.push_back(tube);
    std::vector<int> shown(tubes.size(), 0);
    long long tubeSteps = 0;
    auto countSteps = [&] {
        for (std::size_t i = 0; i < tubes.size(); ++i) {
            tubeSteps += tubes[i]->getPosition() != shown[i];
            shown[i] = tubes[i]->getPosition();
        }
    };
    zelPlugin::IDSPInterface* dsp = router;
    constexpr int kFrames = 512;
    constexpr float kRate = 48000.0f;
    // Prepared as the host adapters do: stream information, then the DSP takes it.
    auto* info = dynamic_cast<zelPlugin::IStreamInfoInterface*>(plugin->getInterface(zel::InterfaceId::StreamInfo));
    if (!info) {
        state.SkipWithError("the plug-in offers no stream information");
        plugin->release();
        return;
    }
    info->setMaxBlockSize(kFrames);
    info->setNumInputs(2);
    info->setNumOutputs(2);
    info->setTempoValue(120.0);
    info->setSampleRate(kRate);
    dsp->setStreamInfo(info);
    dsp->setData(zelPlugin::kDataAudioActive, "\1\0\0\0", 4);

    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};
    auto render = [&] {
        std::uint32_t flags = zelPlugin::kProcessClearOutputs;
        dsp->process(outs, outs, kFrames, &flags, 0);
        float peak = 0.0f;
        for (int i = 0; i < kFrames; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    };
    auto chord = [&](bool on) {
        for (std::uint8_t key : {48, 55, 60, 64, 67}) {
            const std::uint8_t message[3] = {static_cast<std::uint8_t>(on ? 0x90 : 0x80), key, 100};
            assignments->midiIn(message, 0, true);
        }
    };
    if (playing) {
        // The chord; a quarter second of it must sound.
        chord(true);
        float peak = 0.0f;
        for (int b = 0; b < 24; ++b)
            peak = std::max(peak, render());
        state.counters["chord_peak"] = peak;
        if (!(peak > 1e-3f) || !std::isfinite(peak)) {
            state.SkipWithError("the chord renders silence: nothing would move");
            dsp->setData(zelPlugin::kDataAudioActive, "\0\0\0\0", 4);
            plugin->release();
            return;
        }
    }

    const double seconds = runSeconds();
    double uiCpu = 0.0;
    long long ticks = 0;
    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::thread audio([&] {
            const auto period = std::chrono::microseconds(static_cast<long long>(kFrames * 1e6 / kRate));
            auto next = std::chrono::steady_clock::now();
            // While playing, the chord is struck again every half second (released for the
            // second quarter), so the meters rise and fall.
            for (long long block = 0; running.load(); ++block) {
                if (playing && block % 24 == 12)
                    chord(false);
                if (playing && block % 24 == 0 && block > 0)
                    chord(true);
                render();
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        gui->attach(nullptr, 0, 0);
        // One second to show the editor and paint it the first time; then the measure.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 25; ++i) {
            plugin->idle();
            plugin->editorIdle();
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        countSteps();
        tubeSteps = 0;
        const double cpu0 = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        next = start;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
            plugin->idle();
            plugin->editorIdle();
            countSteps();
            ++ticks;
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        uiCpu += threadCpuSeconds() - cpu0;
        gui->detach();
        running.store(false);
        audio.join();
    }
    dsp->setData(zelPlugin::kDataAudioActive, "\0\0\0\0", 4);
    plugin->release();
    state.counters["open_s"] = seconds;
    state.counters["ui_cpu_s"] = uiCpu / static_cast<double>(state.iterations());
    state.counters["ui_cpu_pct"] = 100.0 * uiCpu / (seconds * static_cast<double>(state.iterations()));
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["tube_steps"] = static_cast<double>(tubeSteps);
}

void BM_EditorOpenIdle(benchmark::State& state)
{
    openEditor(state, false);
}
void BM_EditorTubesAnimating(benchmark::State& state)
{
    openEditor(state, true);
}

} // namespace

BENCHMARK(BM_EditorOpenIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorTubesAnimating)->Iterations(1)->Unit(benchmark::kSecond);
TORVIX_BENCHMARK_MAIN();
