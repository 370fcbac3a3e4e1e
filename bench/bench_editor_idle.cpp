// What an open editor costs the host's UI thread: 10 s (TORVIX_EDITOR_SECONDS to change)
// of the plug-in's 40 ms editor tick with the editor shown (after one second to show and
// paint it), once idle and once while a chord is struck again and again so that the tube
// meters and LEDs move (tube_steps counts their frame changes while measured). The DSP
// is prepared as a host prepares it (48 kHz, 512-frame blocks, stereo); the chord's sound
// is checked before the measure, which is refused when it is silent. The audio runs on a
// thread of its own at real-time pace; the counters give the UI thread's CPU time. Beside
// the animating open editor, a second playing instance once with its editor closed and once
// with its editor in a host window that the host has hidden (unmapped) without closing it:
// beside_idle_cpu_pct is what that instance's 40 ms work takes. Run under xvfb-run for a
// real X11 display (the off-screen platform otherwise, where the hidden case is skipped).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "bench/bench_main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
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
#include "tools/X11Window.h"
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

// One plug-in instance with its editor, prepared as the host adapters prepare it.
struct Instance {
    editortest::NodeHost host;
    TorvixPlugin* plugin = nullptr;
    Router* router = nullptr;
    InstanceAssignments* assignments = nullptr;
    TorvixGUI* editor = nullptr;
    std::vector<float> left, right;

    static constexpr int kFrames = 512;
    static constexpr float kRate = 48000.0f;

    // False when the plug-in offers no stream information.
    bool make()
    {
        plugin = editortest::newProductInstance(host);
        router = dynamic_cast<Router*>(plugin->getInterface(zel::InterfaceId::Router));
        host.router = router;
        assignments = dynamic_cast<InstanceAssignments*>(plugin->getInterface(zel::InterfaceId::MidiInput));
        editor = dynamic_cast<TorvixGUI*>(plugin->getInterface(zel::InterfaceId::Editor));
        auto* info = dynamic_cast<zelPlugin::IStreamInfoInterface*>(plugin->getInterface(zel::InterfaceId::StreamInfo));
        if (!info)
            return false;
        info->setMaxBlockSize(kFrames);
        info->setNumInputs(2);
        info->setNumOutputs(2);
        info->setTempoValue(120.0);
        info->setSampleRate(kRate);
        dsp()->setStreamInfo(info);
        dsp()->setData(zelPlugin::kDataAudioActive, "\1\0\0\0", 4);
        left.assign(kFrames, 0.0f);
        right.assign(kFrames, 0.0f);
        return true;
    }
    ~Instance()
    {
        if (!plugin)
            return;
        dsp()->setData(zelPlugin::kDataAudioActive, "\0\0\0\0", 4);
        plugin->release();
    }
    zelPlugin::IDSPInterface* dsp() { return router; }
    zelPlugin::IRTASGUIInterface* gui() { return editor; }
    float render()
    {
        float* outs[2] = {left.data(), right.data()};
        std::uint32_t flags = zelPlugin::kProcessClearOutputs;
        dsp()->process(outs, outs, kFrames, &flags, 0);
        float peak = 0.0f;
        for (int i = 0; i < kFrames; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        return peak;
    }
    void chord(bool on)
    {
        for (std::uint8_t key : {48, 55, 60, 64, 67}) {
            const std::uint8_t message[3] = {static_cast<std::uint8_t>(on ? 0x90 : 0x80), key, 100};
            assignments->midiIn(message, 0, true);
        }
    }
    void idle()
    {
        plugin->idle();
        plugin->editorIdle();
    }
};

// What a second instance beside the measured open editor does.
enum class Beside { Nothing, ClosedEditor, HiddenEditor };

void openEditor(benchmark::State& state, bool playing, Beside beside = Beside::Nothing)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", qgetenv("DISPLAY").isEmpty() ? "offscreen" : "xcb");
    editortest::app();
    editortest::registerProduct();

    // A hidden editor sits in a host's window that the host has unmapped, as hosts hide the
    // editor's window without closing the editor: that takes an X display.
    std::unique_ptr<torvix::host::X11Window> hostWindow;
    if (beside == Beside::HiddenEditor) {
        std::string error;
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            !(hostWindow = torvix::host::X11Window::open(860, 631, "hidden editor", error))) {
            state.SkipWithError("a hidden editor needs an X display: run under xvfb-run");
            return;
        }
    }
    Instance measured;
    std::unique_ptr<Instance> other = beside == Beside::Nothing ? nullptr : std::make_unique<Instance>();
    if (!measured.make() || (other && !other->make())) {
        state.SkipWithError("the plug-in offers no stream information");
        return;
    }
    std::vector<Instance*> instances{&measured};
    if (other)
        instances.push_back(other.get());

    // The tube meters' frame changes while measured, looked at after every tick: how much
    // moved.
    std::vector<zqFrame*> tubes;
    for (const char* name : {"ZTO1Tube", "ZTO2Tube", "ZTHPFTube", "ZTLPFTube", "ZTATube", "DriveTube"})
        if (auto* tube = measured.editor->findChild<zqFrame*>(QString::fromLatin1(name)))
            tubes.push_back(tube);
    std::vector<int> shown(tubes.size(), 0);
    long long tubeSteps = 0;
    auto countSteps = [&] {
        for (std::size_t i = 0; i < tubes.size(); ++i) {
            tubeSteps += tubes[i]->getPosition() != shown[i];
            shown[i] = tubes[i]->getPosition();
        }
    };
    if (playing) {
        // The chord in every instance; a quarter second of it must sound.
        for (Instance* i : instances) {
            i->chord(true);
            float peak = 0.0f;
            for (int b = 0; b < 24; ++b)
                peak = std::max(peak, i->render());
            state.counters["chord_peak"] = peak;
            if (!(peak > 1e-3f) || !std::isfinite(peak)) {
                state.SkipWithError("the chord renders silence: nothing would move");
                return;
            }
        }
    }

    const double seconds = runSeconds();
    double uiCpu = 0.0;
    double otherCpu = 0.0;
    long long ticks = 0;
    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::thread audio([&] {
            const auto period = std::chrono::microseconds(static_cast<long long>(Instance::kFrames * 1e6 / Instance::kRate));
            auto next = std::chrono::steady_clock::now();
            // While playing, the chord is struck again every half second (released for the
            // second quarter), so the meters rise and fall.
            for (long long block = 0; running.load(); ++block) {
                for (Instance* i : instances) {
                    if (playing && block % 24 == 12)
                        i->chord(false);
                    if (playing && block % 24 == 0 && block > 0)
                        i->chord(true);
                    i->render();
                }
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        measured.gui()->attach(nullptr, 0, 0);
        if (hostWindow)
            other->gui()->attach(hostWindow->handle(), 0, 0);
        // One second to show the editors and paint them the first time; then the host hides
        // its window (the editor stays attached), and the measure.
        auto next = std::chrono::steady_clock::now();
        for (int k = 0; k < 25; ++k) {
            for (Instance* i : instances)
                i->idle();
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        if (hostWindow)
            hostWindow->setShown(false);
        countSteps();
        tubeSteps = 0;
        const double cpu0 = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        next = start;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
            measured.idle();
            if (other) {
                const double before = threadCpuSeconds();
                other->idle();
                otherCpu += threadCpuSeconds() - before;
            }
            if (hostWindow)
                hostWindow->drainEvents();
            countSteps();
            ++ticks;
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        uiCpu += threadCpuSeconds() - cpu0;
        for (Instance* i : instances)
            i->gui()->detach();
        if (hostWindow)
            hostWindow->setShown(true);
        running.store(false);
        audio.join();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["open_s"] = seconds;
    state.counters["ui_cpu_s"] = uiCpu / runs;
    state.counters["ui_cpu_pct"] = 100.0 * uiCpu / (seconds * runs);
    if (other)
        state.counters["beside_idle_cpu_pct"] = 100.0 * otherCpu / (seconds * runs);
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
// Beside the open, animating editor a second playing instance whose editor is closed (the
// reference: an editor nobody can see), and one whose editor the host hides in its window.
void BM_EditorClosedBesideOpen(benchmark::State& state)
{
    openEditor(state, true, Beside::ClosedEditor);
}
void BM_EditorHiddenBesideOpen(benchmark::State& state)
{
    openEditor(state, true, Beside::HiddenEditor);
}

} // namespace

BENCHMARK(BM_EditorOpenIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorTubesAnimating)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorClosedBesideOpen)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorHiddenBesideOpen)->Iterations(1)->Unit(benchmark::kSecond);
TORVIX_BENCHMARK_MAIN();
