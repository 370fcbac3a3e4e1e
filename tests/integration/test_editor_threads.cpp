// The editor opened and closed in a real X11 window through both doors while another
// thread plays: chords that change, the arpeggiator switched on and off, so the meters,
// the LEDs, the step lamp and the keyboard's held notes move while the editor shows
// them. Run under ThreadSanitizer (scripts/tsan-check.sh, on a virtual X server) these
// tests must report nothing; in every build they check that the audio stays finite and
// that the editor opens, and shows drawn in the host's window, each time.
#include "editor_host.h"

#include "tools/Vst2Host.h"
#include "tools/X11Window.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace conformance;
using torvix::host::Vst2Buffers;
using torvix::host::Vst2Host;
using torvix::host::Vst2MidiBlock;
using torvix::host::Vst2Plugin;
using torvix::host::X11Window;

constexpr ParamID kArpOn = 2;
constexpr int kOpenings = 4;
constexpr double kOpenSeconds = 0.6;
constexpr int kPumpMs = 10;

using editorhost::Frame;
using editorhost::haveDisplay;

// The chords of editorhost::Score, and the arpeggiator switch of an audio block: on for
// 100 blocks and off for the next 100.
struct Score : editorhost::Score {
    static bool arpSwitches(int block) { return block % 100 == 0; }
    static bool arpOn(int block) { return (block / 100) % 2 == 0; }
};

// Pumps the window as a host does for the given time: its events, then the host's
// timers on the real clock, then the door's idle call.
template <typename Idle>
void pump(X11Window& window, double seconds, Idle idle)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        window.drainEvents();
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
    }
    window.drainEvents();
}

class EditorThreads : public PlugFixture
{
};

} // namespace

TEST_F(EditorThreads, Vst3EditorOpensAndClosesWhileTheAudioThreadPlays)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    prepare(*plug, 48000.0, 256);
    std::atomic<bool> stop{false};
    std::atomic<bool> audioOk{true};
    std::thread audio([&]() {
        Block b(plug->component, 256, 48000.0);
        for (int block = 0; !stop.load(); ++block) {
            if (Score::arpSwitches(block))
                b.setParameter(kArpOn, Score::arpOn(block) ? 1.0 : 0.0, 0);
            if (Score::chordStarts(block))
                for (int32 step : {0, 4, 7})
                    b.noteOn(Score::root(block) + step, 0.9f, 3);
            if (Score::chordEnds(block))
                for (int32 step : {0, 4, 7})
                    b.noteOff(Score::root(block) + step, 100);
            if (b.run(plug->processor, 256) != kResultOk || !std::isfinite(b.outputPeak(256)))
                audioOk = false;
        }
    });

    // One host window for every opening (a window destroyed between openings is another
    // matter: the editor reopen tests).
    std::string error;
    std::unique_ptr<X11Window> window = X11Window::open(860, 631, "editor threads", error);
    ASSERT_TRUE(window) << error;
    int opened = 0;
    for (int round = 0; round < kOpenings; ++round) {
        IPlugView* view = plug->controller->createView(ViewType::kEditor);
        ASSERT_NE(view, nullptr);
        Frame frame(*context);
        view->setFrame(&frame);
        if (view->attached(window->handle(), kPlatformTypeX11EmbedWindowID) == kResultOk) {
            ++opened;
            auto last = std::chrono::steady_clock::now();
            const auto timers = [&] {
                const auto now = std::chrono::steady_clock::now();
                context->advanceTime(std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            };
            pump(*window, kOpenSeconds, timers);
            EXPECT_TRUE(editorhost::drawnIn(*window, [&] { pump(*window, 0.02, timers); })) << "opening " << round;
            view->removed();
        }
        view->setFrame(nullptr);
        view->release();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(opened, kOpenings);
    EXPECT_TRUE(audioOk.load());
    unprepare(*plug);
}

TEST(EditorThreadsVst2, EditorOpensAndClosesWhileTheAudioThreadPlays)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Host host;
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(TORVIX_BUNDLE, host, error);
    ASSERT_TRUE(plugin) << error;
    AEffect* effect = plugin->effect();
    constexpr VstInt32 kBlock = 256;
    ASSERT_TRUE(plugin->prepare(48000.0, kBlock, error)) << error;
    ASSERT_TRUE(effect->flags & effFlagsHasEditor);

    std::atomic<bool> stop{false};
    std::atomic<bool> audioOk{true};
    std::thread audio([&]() {
        Vst2Buffers buffers(effect, kBlock);
        Vst2MidiBlock midi(8);
        for (int block = 0; !stop.load(); ++block) {
            midi.clear();
            if (Score::chordStarts(block))
                for (int step : {0, 4, 7})
                    midi.add(0x90, static_cast<unsigned char>(Score::root(block) + step), 100, 5);
            if (Score::chordEnds(block))
                for (int step : {0, 4, 7})
                    midi.add(0x80, static_cast<unsigned char>(Score::root(block) + step), 0, 50);
            effect->dispatcher(effect, effProcessEvents, 0, 0, midi.events(), 0.f);
            effect->processReplacing(effect, buffers.inputs(), buffers.outputs(), kBlock);
            for (float v : buffers.output(0))
                if (!std::isfinite(v))
                    audioOk = false;
        }
    });

    ERect* rect = nullptr;
    plugin->dispatch(effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    std::unique_ptr<X11Window> window =
        X11Window::open(rect->right - rect->left, rect->bottom - rect->top, "editor threads (VST 2)", error);
    ASSERT_TRUE(window) << error;
    int opened = 0;
    for (int round = 0; round < kOpenings; ++round) {
        // The arpeggiator on in every other opening, set from the UI thread as a VST 2
        // host does.
        effect->setParameter(effect, kArpOn, round % 2 == 0 ? 1.f : 0.f);
        if (plugin->dispatch(effEditOpen, 0, 0, window->handle()) != 0) {
            ++opened;
            const auto idle = [&] { plugin->dispatch(effEditIdle); };
            pump(*window, kOpenSeconds, idle);
            EXPECT_TRUE(editorhost::drawnIn(*window, [&] { pump(*window, 0.02, idle); })) << "opening " << round;
            plugin->dispatch(effEditClose);
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(opened, kOpenings);
    EXPECT_TRUE(audioOk.load());
    plugin->unprepare();
}
