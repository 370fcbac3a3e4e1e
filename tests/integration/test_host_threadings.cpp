// The plug-in under the threadings real hosts use, through both doors: a host that scans
// on a worker thread which then ends, one that loads a project's instances in parallel,
// one that deletes instances on another thread than it made them on, one that spreads
// opening, idling, closing and deleting an editor over three threads, one that never
// idles the editor at all, and one that shows its window only after the editor opened in
// it. Each case runs several rounds. Beside them, the ways hosts deactivate an instance and
// activate it again while notes are held.
//
// Whatever the threads, nothing may crash or hang, Qt may log no thread warning, the host's
// own GLib events may never run on a thread of the plug-in or inside a call into it (the
// host's main thread alone turns the default GLib context, as GTK hosts and Qt 6 hosts
// do), every editor the host opens is answered and shown (and drawn, waited for once a
// case and in every round of the host that never idles), the plug-in calls the host on the
// host's threads only (never on its own Qt thread), and the audio stays finite.
// With an X display (the x11 ctest entry) the editors open in real windows; offscreen the
// same orders run without editors.
#include <glib.h>

#include "conformance_host.h"
#include "editor_host.h"
#include "host_callback_recorder.h"

#include "tools/HostContext.h"
#include "tools/Renderer.h"
#include "tools/Vst2Host.h"
#include "tools/X11Window.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using torvix::host::HostContext;
using torvix::host::Vst2Host;
using torvix::host::Vst2Plugin;
using torvix::host::X11Window;
using conformance::Block;
using conformance::Plug;
using conformance::prepare;
using conformance::unprepare;
using editorhost::ThreadWarnings;

constexpr int kRounds = 3;

// The host's own GLib source on the default context: it must run on the host's main thread
// only, and never while a call into the plug-in is under way.
thread_local int t_callsUnderWay = 0; // calls into the plug-in under way on this thread

struct HostGlibWatch {
    std::atomic<int> dispatched{0};
    std::atomic<int> wrongPlace{0};
    std::thread::id mainThread = std::this_thread::get_id();
    guint source = 0;

    HostGlibWatch()
    {
        source = g_timeout_add(
            1,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<HostGlibWatch*>(self);
                ++w->dispatched;
                if (std::this_thread::get_id() != w->mainThread || t_callsUnderWay > 0)
                    ++w->wrongPlace;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~HostGlibWatch() { g_source_remove(source); }
    void pump()
    {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

struct InCall {
    InCall() { ++t_callsUnderWay; }
    ~InCall() { --t_callsUnderWay; }
};

// How a host deactivates an instance and activates it again.
enum class Reactivation {
    Toggle,        // VST 3: processing off, inactive, active, processing on; VST 2: effMainsChanged 0, 1
    NewBlockSize,  // ... a set-up at the same rate with another block size between (VST 3 setupProcessing,
                   // VST 2 effSetBlockSize)
    ActivateAgain, // no deactivation: VST 3 setActive(true), VST 2 effMainsChanged 1, once more
};

// One instance through one door, with its editor and audio, every call counted as under way.
class Instance {
public:
    virtual ~Instance() = default;
    virtual bool openEditor(void* window) = 0;
    virtual void idleEditor() = 0;
    virtual void closeEditor() = 0;
    // A note for a few blocks: true when it sounds, every sample finite.
    virtual bool play() = 0;
    // Whether the instance says it has an editor (an instance made through the VST 3 door
    // has one where its view opens).
    virtual bool saysItHasAnEditor() { return true; }
    // Renders frames frames in blocks of kPlayBlock with the transport playing on; the first
    // block carries the parameter values (id, normalised value) and the loudest note-ons
    // given. Both main output channels go to into when one is given. False when a block is
    // refused.
    virtual bool render(const std::vector<std::pair<int, float>>& values, const std::vector<int>& notes, int frames,
                        torvix::host::RenderCollector* into) = 0;
    // The host's calls of one way to deactivate the instance and activate it again.
    virtual void reactivate(Reactivation how) = 0;
    // The state a host saves with its project.
    virtual std::vector<char> savedState() = 0;
};

constexpr int kPlayBlock = 256;
constexpr int kPlayBlocks = 16;

// The loudest sample of what was played; a sample that is not finite spoils it.
struct Peak {
    float value = 0.f;
    bool finite = true;
    void take(const float* samples, int n)
    {
        for (int i = 0; i < n; ++i) {
            finite = finite && std::isfinite(samples[i]);
            value = std::max(value, std::abs(samples[i]));
        }
    }
    bool sounds() const { return finite && value > 1e-3f && value < 10.f; }
};

class Vst2Instance : public Instance {
public:
    // quiet: a failure is not reported (a thread that may still run while the process ends,
    // after the test framework's own globals went).
    static std::unique_ptr<Instance> make(const std::string& bundle = TORVIX_BUNDLE, bool quiet = false)
    {
        return make([&bundle](Vst2Host& host, std::string& error) { return Vst2Plugin::load(bundle, host, error); },
                    quiet);
    }
    // Through the entry point of a library the host loaded before.
    static std::unique_ptr<Instance> make(Vst2Plugin::EntryPoint entry, bool quiet)
    {
        return make([entry](Vst2Host& host, std::string& error) { return Vst2Plugin::create(entry, host, error); },
                    quiet);
    }
    static std::unique_ptr<Instance>
    make(const std::function<std::unique_ptr<Vst2Plugin>(Vst2Host&, std::string&)>& open, bool quiet)
    {
        InCall call;
        auto i = std::make_unique<Vst2Instance>();
        std::string error;
        i->plugin = open(i->host, error);
        if (!i->plugin || !i->plugin->prepare(48000.0, kPlayBlock, error)) {
            if (!quiet)
                ADD_FAILURE() << error;
            return nullptr;
        }
        return i;
    }
    ~Vst2Instance() override
    {
        InCall call;
        plugin.reset();
    }
    bool openEditor(void* window) override
    {
        InCall call;
        return plugin->dispatch(effEditOpen, 0, 0, window) != 0;
    }
    void idleEditor() override
    {
        InCall call;
        plugin->dispatch(effEditIdle);
    }
    bool saysItHasAnEditor() override { return (plugin->effect()->flags & effFlagsHasEditor) != 0; }
    void closeEditor() override
    {
        InCall call;
        plugin->dispatch(effEditClose);
    }
    bool play() override
    {
        InCall call;
        AEffect* e = plugin->effect();
        torvix::host::Vst2Buffers buffers(e, kPlayBlock);
        torvix::host::Vst2MidiBlock midi(1);
        midi.add(0x90, 60, 100, 0);
        e->dispatcher(e, effProcessEvents, 0, 0, midi.events(), 0.f);
        Peak peak;
        for (int b = 0; b < kPlayBlocks; ++b) {
            e->processReplacing(e, buffers.inputs(), buffers.outputs(), kPlayBlock);
            peak.take(buffers.output(0).data(), kPlayBlock);
        }
        return peak.sounds();
    }
    bool render(const std::vector<std::pair<int, float>>& values, const std::vector<int>& notes, int frames,
                torvix::host::RenderCollector* into) override
    {
        InCall call;
        AEffect* e = plugin->effect();
        for (const auto& v : values)
            e->setParameter(e, v.first, v.second);
        torvix::host::Vst2Buffers buffers(e, kPlayBlock);
        torvix::host::Vst2MidiBlock midi(static_cast<int>(notes.size()) + 1);
        for (int pitch : notes)
            midi.add(0x90, static_cast<unsigned char>(pitch), 127, 0);
        e->dispatcher(e, effProcessEvents, 0, 0, midi.events(), 0.f);
        for (int done = 0, n = 0; done < frames; done += n) {
            n = std::min(kPlayBlock, frames - done);
            host.setTransport(position, 120.0, true);
            e->processReplacing(e, buffers.inputs(), buffers.outputs(), n);
            position += n;
            const float* channels[2] = {buffers.output(0).data(), buffers.output(1).data()};
            if (into)
                into->add(channels, n);
        }
        return true;
    }
    void reactivate(Reactivation how) override
    {
        InCall call;
        if (how != Reactivation::ActivateAgain)
            plugin->dispatch(effMainsChanged, 0, 0);
        if (how == Reactivation::NewBlockSize)
            plugin->dispatch(effSetBlockSize, 0, 2 * kPlayBlock);
        plugin->dispatch(effMainsChanged, 0, 1);
    }
    std::vector<char> savedState() override
    {
        InCall call;
        std::vector<char> chunk;
        EXPECT_TRUE(plugin->getChunk(chunk, false));
        return chunk;
    }

    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin;
    double position = 0.0; // of the transport, in samples
};

class Vst3Instance : public Instance {
public:
    // quiet: as for the other door.
    static std::unique_ptr<Instance> make(IPluginFactory* factory, bool quiet = false)
    {
        InCall call;
        auto i = std::make_unique<Vst3Instance>();
        i->context = IPtr<HostContext>(new hostcallbacks::RecordingContext, false);
        i->plug = Plug::create(factory, i->context->unknown());
        if (!i->plug) {
            if (!quiet)
                ADD_FAILURE() << "no VST 3 instance";
            return nullptr;
        }
        i->plug->controller->setComponentHandler(i->handler);
        if (quiet) {
            ProcessSetup setup{kRealtime, kSample32, kPlayBlock, 48000.0};
            i->plug->processor->setupProcessing(setup);
            i->plug->component->setActive(true);
            i->plug->processor->setProcessing(true);
        } else {
            prepare(*i->plug, 48000.0, kPlayBlock);
        }
        i->frame = std::make_unique<hostcallbacks::RecordingFrame>(*i->context);
        return i;
    }
    ~Vst3Instance() override
    {
        InCall call;
        closeEditor();
        if (plug)
            unprepare(*plug);
        plug.reset();
    }
    bool openEditor(void* window) override
    {
        InCall call;
        IPlugView* v = plug->controller->createView(ViewType::kEditor);
        if (!v)
            return false;
        view = IPtr<IPlugView>(v, false);
        view->setFrame(frame.get());
        return view->attached(window, kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    void idleEditor() override
    {
        InCall call;
        context->advanceTime(40.0);
    }
    void closeEditor() override
    {
        InCall call;
        if (!view)
            return;
        view->removed();
        view->setFrame(nullptr);
        view = nullptr;
    }
    bool play() override
    {
        InCall call;
        Block block(plug->component, kPlayBlock, 48000.0);
        Peak peak;
        for (int b = 0; b < kPlayBlocks; ++b) {
            if (b == 0)
                block.noteOn(60);
            if (block.run(plug->processor, kPlayBlock) != kResultOk)
                return false;
            peak.take(block.out(0, 0), kPlayBlock);
        }
        return peak.sounds();
    }
    bool render(const std::vector<std::pair<int, float>>& values, const std::vector<int>& notes, int frames,
                torvix::host::RenderCollector* into) override
    {
        InCall call;
        if (!stream)
            stream = std::make_unique<Block>(plug->component, kPlayBlock, 48000.0);
        for (const auto& v : values)
            stream->setParameter(static_cast<ParamID>(v.first), v.second);
        for (int pitch : notes)
            stream->noteOn(pitch, 1.0f);
        for (int done = 0, n = 0; done < frames; done += n) {
            n = std::min(kPlayBlock, frames - done);
            if (stream->run(plug->processor, n) != kResultOk)
                return false;
            const float* channels[2] = {stream->out(0, 0), stream->out(0, 1)};
            if (into)
                into->add(channels, n);
        }
        return true;
    }
    void reactivate(Reactivation how) override
    {
        InCall call;
        if (how == Reactivation::Toggle)
            plug->processor->setProcessing(false);
        if (how != Reactivation::ActivateAgain) {
            EXPECT_EQ(plug->component->setActive(false), kResultOk);
        }
        if (how == Reactivation::NewBlockSize) {
            ProcessSetup setup{kRealtime, kSample32, 2 * kPlayBlock, 48000.0};
            EXPECT_EQ(plug->processor->setupProcessing(setup), kResultOk);
        }
        EXPECT_EQ(plug->component->setActive(true), kResultOk);
        if (how == Reactivation::Toggle)
            plug->processor->setProcessing(true);
    }
    std::vector<char> savedState() override
    {
        InCall call;
        IPtr<MemoryStream> state = plug->componentState();
        EXPECT_TRUE(state);
        return state ? conformance::bytesOf(*state) : std::vector<char>();
    }

    IPtr<HostContext> context;
    IPtr<torvix::host::ComponentHandler> handler{new hostcallbacks::RecordingHandler, false};
    std::unique_ptr<Plug> plug;
    std::unique_ptr<editorhost::Frame> frame;
    IPtr<IPlugView> view;
    std::unique_ptr<Block> stream; // the host's blocks since the first render, its transport playing on
};

enum class DoorKind { Vst2, Vst3 };

class HostThreadings : public ::testing::TestWithParam<DoorKind> {
protected:
    void SetUp() override
    {
        watch = std::make_unique<HostGlibWatch>();
        ThreadWarnings::get().install();
        hostcallbacks::Recorder::get().start();
        if (GetParam() == DoorKind::Vst3) {
            std::string error;
            module = torvix::host::Vst3Module::load(TORVIX_BUNDLE, error);
            ASSERT_TRUE(module) << error;
        }
        std::string error;
        withEditor = editorhost::haveDisplay() && X11Window::displayOpens(error);
    }
    void TearDown() override
    {
        module.reset();
        watch->pump();
        ThreadWarnings& w = ThreadWarnings::get();
        EXPECT_EQ(w.seen(), 0) << "first: " << w.firstSeen().toStdString();
        EXPECT_EQ(watch->wrongPlace.load(), 0) << "of " << watch->dispatched.load()
                                                << " dispatches of the host's GLib source";
        if (!IsSkipped()) {
            EXPECT_GT(watch->dispatched.load(), 0);
        }
        w.uninstall();
        hostcallbacks::Recorder& calls = hostcallbacks::Recorder::get();
        EXPECT_EQ(calls.foreign(), 0) << "of " << calls.total() << " calls into the host: " << calls.foreignKinds();
        calls.stop();
    }

    std::unique_ptr<Instance> make()
    {
        return GetParam() == DoorKind::Vst2 ? Vst2Instance::make() : Vst3Instance::make(module->factory());
    }

    // Opens the instance's editor in a host window of its own, on this thread, and checks
    // that the window shows it (a child window of ours inside the host's) and, at the
    // test's first opening, that it comes to show the editor drawn (every case opens many).
    std::unique_ptr<X11Window> openIn(Instance& i, bool idle = true)
    {
        if (!withEditor)
            return nullptr;
        std::string error;
        auto window = X11Window::open(860, 631, "host threadings", error);
        if (!window) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        EXPECT_TRUE(i.openEditor(window->handle()));
        // The X server has the editor's window in the host's once the open returns.
        EXPECT_GE(window->childCount(), 1) << "the editor is not in the host's window";
        // The host runs its loop a little, idling the editor (or not).
        const auto turn = [&] {
            if (idle)
                i.idleEditor();
            window->drainEvents();
            if (std::this_thread::get_id() == watch->mainThread)
                watch->pump(); // the host's loop is its main thread's alone
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        for (int k = 0; k < 10; ++k)
            turn();
        if (!drawnChecked.exchange(true)) {
            EXPECT_TRUE(editorhost::drawnIn(*window, turn));
        }
        return window;
    }

    // Runs step on a thread of its own and waits for that thread to end, the host's main
    // thread turning its loop meanwhile.
    void onThread(const std::function<void()>& step)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            hostcallbacks::HostThread host;
            step(); // an assertion that fails returns here too
            done = true;
        });
        while (!done) {
            watch->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        t.join();
    }

    hostcallbacks::HostThread mainThread; // the test's own thread is the host's main thread
    std::unique_ptr<HostGlibWatch> watch;
    std::unique_ptr<torvix::host::Vst3Module> module;
    bool withEditor = false;
    std::atomic<bool> drawnChecked{false}; // openIn checked an editor drawn in this test
};

TEST_P(HostThreadings, AScanOnAWorkerThreadThatEndsLeavesLaterInstancesTheirEditor)
{
    for (int round = 0; round < kRounds; ++round) {
        for (bool deleteAfterTheThreadEnded : {true, false}) {
            std::unique_ptr<Instance> scanned;
            onThread([&] {
                scanned = make();
                ASSERT_TRUE(scanned);
                EXPECT_TRUE(scanned->play());
                if (!deleteAfterTheThreadEnded)
                    scanned.reset();
            });
            auto real = make();
            ASSERT_TRUE(real);
            auto window = openIn(*real);
            EXPECT_TRUE(real->play());
            scanned.reset();
            real->closeEditor();
            real.reset();
        }
    }
}

// A host that looks at its window's children right after the editor's open returns finds
// the editor's window there, and right after the close returns finds it gone, every time: a
// fresh host window each round (TORVIX_EMBED_ROUNDS rounds, 100 unless given).
TEST_P(HostThreadings, TheEditorIsInTheHostsWindowWhenTheOpenReturnsAndGoneWhenTheCloseReturns)
{
    if (!withEditor)
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const char* given = std::getenv("TORVIX_EMBED_ROUNDS");
    const int rounds = given && std::atoi(given) > 0 ? std::atoi(given) : 100;
    auto instance = make();
    ASSERT_TRUE(instance);
    int found = 0;
    int gone = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string error;
        auto window = X11Window::open(860, 631, "host threadings", error);
        ASSERT_TRUE(window) << error;
        ASSERT_TRUE(instance->openEditor(window->handle()));
        if (window->childCount() >= 1)
            ++found;
        instance->idleEditor();
        watch->pump();
        instance->closeEditor();
        if (window->childCount() == 0)
            ++gone;
    }
    EXPECT_EQ(found, rounds) << "rounds where the host found the editor's window in its own after the open";
    EXPECT_EQ(gone, rounds) << "rounds where the host found its window empty after the close";
    std::printf("the editor's window was in the host's after %d of %d opens, gone after %d of %d closes\n", found,
                rounds, gone, rounds);
}

TEST_P(HostThreadings, FourInstancesMadeAtOnceEachOpenAndGo)
{
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Instance>> instances(4);
        std::atomic<int> ready{0};
        std::atomic<int> ended{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([&, k] {
                hostcallbacks::HostThread host;
                ++ready;
                while (ready.load() < 4)
                    std::this_thread::yield();
                instances[static_cast<std::size_t>(k)] = make();
                ++ended;
            });
        while (ended.load() < 4)
            watch->pump();
        for (auto& t : threads)
            t.join();
        for (auto& i : instances) {
            ASSERT_TRUE(i);
            EXPECT_TRUE(i->play());
        }
        std::vector<std::unique_ptr<X11Window>> windows;
        for (auto& i : instances)
            windows.push_back(openIn(*i));
        // Deleted at once on four threads, editors open.
        threads.clear();
        ended = 0;
        for (auto& i : instances)
            threads.emplace_back([&i, &ended] {
                hostcallbacks::HostThread host;
                i.reset();
                ++ended;
            });
        while (ended.load() < 4)
            watch->pump();
        for (auto& t : threads)
            t.join();
    }
}

TEST_P(HostThreadings, AnInstanceDeletedOnAnotherThreadLastOrNot)
{
    for (int round = 0; round < kRounds; ++round) {
        for (bool last : {false, true}) {
            auto kept = last ? nullptr : make();
            auto goes = make();
            ASSERT_TRUE(goes);
            auto keptWindow = kept ? openIn(*kept) : nullptr;
            auto window = openIn(*goes);
            onThread([&] {
                goes.reset();
            });
            if (kept) {
                // The other editor goes on living: idled and played.
                for (int k = 0; k < 5; ++k)
                    kept->idleEditor();
                EXPECT_TRUE(kept->play());
                kept->closeEditor();
            }
        }
    }
}

// Open and idle, close, and delete, each on its own thread, in every order of the threads.
TEST_P(HostThreadings, OpenIdleCloseAndDeleteAcrossThreeThreads)
{
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        std::unique_ptr<Instance> instance;
        std::unique_ptr<X11Window> window;
        // Thread 0 is the host's main thread, 1 and 2 are others.
        auto on = [&](int thread, const std::function<void()>& step) {
            if (thread == 0) {
                step();
                return;
            }
            onThread([&] {
                step();
            });
        };
        instance = make();
        ASSERT_TRUE(instance);
        on(order[0], [&] { window = openIn(*instance); });
        on(order[1], [&] { instance->closeEditor(); });
        window.reset();
        on(order[2], [&] { instance.reset(); });
    }
}

TEST_P(HostThreadings, AHostThatNeverIdlesSeesItsEditorOpenAndGo)
{
    for (int round = 0; round < kRounds; ++round) {
        auto instance = make();
        ASSERT_TRUE(instance);
        auto window = openIn(*instance, false);
        // Nothing of the host's drives the editor, yet it comes to show drawn.
        if (window) {
            EXPECT_TRUE(editorhost::drawnIn(*window)) << "round " << round;
        }
        instance->closeEditor();
        instance.reset();
    }
}

// A loud chord held for a second (Amp Volume, both envelopes' sustain and release at full,
// the arpeggiator off and on), then the host deactivates the instance and activates it
// again: it sends no notes while the instance is inactive, so the note-offs of that time
// are lost. The next 200 ms must sound as those of a fresh instance with the same values
// (silent), and the saved state stay as it was. An activation without a deactivation
// before it changes nothing: the chord plays on.
TEST_P(HostThreadings, AReactivatedInstanceStartsFromRestAsAFreshOne)
{
    struct Case {
        Reactivation how;
        bool arpeggiator;
    };
    const Case cases[] = {{Reactivation::Toggle, false},       {Reactivation::Toggle, true},
                          {Reactivation::NewBlockSize, false}, {Reactivation::NewBlockSize, true},
                          {Reactivation::ActivateAgain, false}, {Reactivation::ActivateAgain, true}};
    const char* names[] = {"deactivated and activated", "another block size between", "activated again"};
    constexpr int kSecond = 48000;
    constexpr int kAfter = kSecond / 5;
    constexpr int kAmpVolume = 0, kArpeggiator = 2, kEnv1Sustain = 35, kEnv1Release = 36, kEnv2Sustain = 40,
                  kEnv2Release = 41;
    const std::vector<int> chord = {36, 48, 55, 60, 64, 67, 72};
    for (const Case& c : cases) {
        const char* name = names[static_cast<int>(c.how)];
        SCOPED_TRACE(testing::Message() << name << (c.arpeggiator ? ", arpeggiator on" : ", arpeggiator off"));
        const std::vector<std::pair<int, float>> values = {
            {kAmpVolume, 1.f},   {kArpeggiator, c.arpeggiator ? 1.f : 0.f}, {kEnv1Sustain, 1.f},
            {kEnv1Release, 1.f}, {kEnv2Sustain, 1.f},                       {kEnv2Release, 1.f}};
        torvix::host::RenderOptions options;
        options.sampleRate = 48000.0;
        torvix::host::RenderResult after;
        torvix::host::RenderResult fresh;
        {
            auto held = make();
            ASSERT_TRUE(held);
            ASSERT_TRUE(held->render(values, chord, kSecond, nullptr));
            const std::vector<char> saved = held->savedState();
            held->reactivate(c.how);
            EXPECT_EQ(held->savedState(), saved) << "the saved state changed";
            torvix::host::RenderCollector collect(after, options, 2, kAfter);
            ASSERT_TRUE(held->render({}, {}, kAfter, &collect));
            collect.finish({});
        }
        {
            auto instance = make();
            ASSERT_TRUE(instance);
            torvix::host::RenderCollector collect(fresh, options, 2, kAfter);
            ASSERT_TRUE(instance->render(values, {}, kAfter, &collect));
            collect.finish({});
        }
        watch->pump();
        std::printf("%s, %s, arpeggiator %s: the first 200 ms peak %s dBFS, rms %s dBFS (a fresh instance: %s, %s)\n",
                    GetParam() == DoorKind::Vst2 ? "VST 2" : "VST 3", name, c.arpeggiator ? "on" : "off",
                    torvix::host::decibelText(after.peak).c_str(), torvix::host::decibelText(after.rms).c_str(),
                    torvix::host::decibelText(fresh.peak).c_str(), torvix::host::decibelText(fresh.rms).c_str());
        EXPECT_EQ(after.nonFiniteSamples, 0);
        if (c.how == Reactivation::ActivateAgain) {
            EXPECT_GT(after.peak, 0.1f) << "the chord stopped";
        } else {
            EXPECT_LE(after.peak, std::max(2.f * fresh.peak, 1e-5f)) << "louder than a fresh instance";
        }
    }
}

// A host that opens the editor in its window before it shows the window, idling the editor
// meanwhile, and shows it after (as Ardour does): the editor comes to show drawn there.
TEST_P(HostThreadings, AHostThatShowsItsWindowAfterTheOpenSeesTheEditorDrawn)
{
    if (!withEditor)
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    for (int round = 0; round < kRounds; ++round) {
        auto instance = make();
        ASSERT_TRUE(instance);
        std::string error;
        auto window = X11Window::open(860, 631, "host threadings", error);
        ASSERT_TRUE(window) << error;
        window->setShown(false);
        ASSERT_TRUE(instance->openEditor(window->handle()));
        const auto turn = [&] {
            instance->idleEditor();
            window->drainEvents();
            watch->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        for (int k = 0; k < 10; ++k)
            turn();
        window->setShown(true);
        EXPECT_TRUE(editorhost::drawnIn(*window, turn)) << "round " << round;
        instance->closeEditor();
    }
}

INSTANTIATE_TEST_SUITE_P(BothDoors, HostThreadings, ::testing::Values(DoorKind::Vst2, DoorKind::Vst3),
                         [](const ::testing::TestParamInfo<DoorKind>& info) {
                             return info.param == DoorKind::Vst2 ? std::string("Vst2") : std::string("Vst3");
                         });

} // namespace

// ---------------------------------------------------------------------------------------
// Hosts that end their process with the plug-in in it: by returning from main or by exit()
// on a thread of theirs, with editors open, editors closed, instances that never had an
// editor, or everything deleted; a host whose global object closes the editors and deletes
// the instances from its exit code; exit() while another host thread is inside the
// process's first instance or first editor, or keeps making instances and editors; each
// with the library loaded once or from two copies of it (two installs in one process); and
// a child the host forks that ends with exit() and no exec, children it forks that ask for
// an instance and an editor, and children it forks while another of its threads makes the
// process's first instance; a host that blocks SIGTERM once the plug-in runs and takes it on
// a thread of its own (sigwait), and one that blocks every asynchronous signal then and reads
// each from a signalfd. Each case is a process of its own (this program again, its ending
// chosen by TORVIX_ENDING_HOST), run several times: it must end with status 0 within a few
// seconds, and nothing on its standard error may mention a thread or a mutex (Qt's thread
// and mutex warnings, its children's included, and calls into the host from a thread it did
// not make).
#include "common/child_process.h"

#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Alive { OpenEditors, ClosedEditors, NoEditors, Nothing, HeldByAHostGlobal };
enum class Ending {
    ReturnFromMain,
    ExitOnAHostThread,
    ForkedChildExits,
    ExitDuringTheFirstInstance, // exit() on the main thread while a worker makes the first one
    ExitDuringTheFirstEditor,   // ... while a worker opens the process's first editor
    ExitWhileAWorkerOpens,      // ... while a worker keeps making instances and editors
    ForkedChildrenMakeInstances, // children forked without exec ask for an instance and an editor
    SigtermToASigwaitThread,    // the host blocks SIGTERM late, then takes it with sigwait
    SignalsToASignalfd,         // the host blocks every asynchronous signal late, then reads each
                                // from a signalfd
    ForksDuringTheFirstInstance, // children forked without exec while a worker makes the first one
};

// The asynchronous signals: all but those a thread's own fault raises, SIGKILL and SIGSTOP
// (which nothing blocks), and the two lowest real-time ones (the C library's own, which
// nothing else may block). Those the plug-in's threads once took first, the stopping ones
// last (taken by a thread that does not block them, they would stop the process).
std::vector<int> asynchronousSignals()
{
    std::vector<int> first = {SIGIO, SIGPROF, SIGVTALRM, SIGPWR, SIGRTMIN + 2, SIGRTMAX};
    const std::vector<int> last = {SIGTSTP, SIGTTIN, SIGTTOU};
    const std::vector<int> notAsynchronous = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
    std::vector<int> all = first;
    const auto listed = [&all](int s) { return std::find(all.begin(), all.end(), s) != all.end(); };
    for (int s = 1; s <= SIGRTMAX; ++s) {
        const bool reserved = s > SIGSYS && s < SIGRTMIN;
        if (!reserved && !listed(s) && std::find(last.begin(), last.end(), s) == last.end() &&
            std::find(notAsynchronous.begin(), notAsynchronous.end(), s) == notAsynchronous.end())
            all.push_back(s);
    }
    all.insert(all.end(), last.begin(), last.end());
    return all;
}

std::string signalName(int s)
{
    if (s >= SIGRTMIN && s <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(s - SIGRTMIN);
    const char* name = sigabbrev_np(s);
    return name ? std::string("SIG") + name : std::to_string(s);
}

constexpr const char* kEndingMarker = "ending host: the process ends now";
// From the host's end to the process's: a bound for a hang, far above a slow ending (on a
// machine busy with other work some endings took over 10 s). A child that never ends is
// killed at its run's limit.
constexpr double kEndingSeconds = 45.0;
constexpr int kEndingInstances = 1; // for each copy of the library
// Where the parent put two copies of the bundle (folders "a" and "b"), for the children
// that load the library twice.
constexpr const char* kCopiesVariable = "TORVIX_ENDING_COPIES";

// What the host keeps to the end of its process. Held by a global, so the leak checker sees
// it reachable; never deleted, but where the host's global object deletes it at exit.
struct KeptToTheEnd {
    std::vector<std::unique_ptr<torvix::host::Vst3Module>> modules;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<std::unique_ptr<X11Window>> windows;
};
KeptToTheEnd* volatile g_keptToTheEnd = nullptr;
std::atomic<bool> g_hostExiting{false}; // the ending host calls exit() now

// A host's global object, made before main and so before the library was loaded: its
// destructor runs after every exit handler of the library and of Qt. It closes the editors
// and deletes the instances it was given; before that an editor asked for must be refused
// (the process ends: nothing would paint it). A fault ends the process with status 3.
struct HostGlobal {
    KeptToTheEnd* kept = nullptr;
    ~HostGlobal()
    {
        if (!kept)
            return;
        if (!kept->instances.empty() && !kept->windows.empty()) {
            kept->instances.front()->closeEditor();
            if (kept->instances.front()->openEditor(kept->windows.front()->handle())) {
                std::fprintf(stderr, "host global: an editor opened after the process's end began\n");
                std::fflush(nullptr);
                std::_Exit(3);
            }
        }
        for (auto& i : kept->instances)
            i->closeEditor();
        kept->instances.clear();
        kept->windows.clear();
        kept->modules.clear();
        delete kept;
        kept = nullptr;
        g_keptToTheEnd = nullptr;
    }
} g_hostGlobal;

// The bundles an ending host loads: the built one, or two copies of it.
std::vector<std::string> endingBundles(int copies)
{
    if (copies < 2)
        return {TORVIX_BUNDLE};
    const char* folder = std::getenv(kCopiesVariable);
    if (!folder)
        return {};
    const std::string name = std::filesystem::path(TORVIX_BUNDLE).filename().string();
    return {std::string(folder) + "/a/" + name, std::string(folder) + "/b/" + name};
}

// The child's side: one ending host, as TORVIX_ENDING_HOST names it.
class EndingHost : public ::testing::Test {
public:
    EndingHost(DoorKind door, Alive alive, Ending ending, int copies, int delayMs)
    : door(door), alive(alive), ending(ending), copies(copies), delayMs(delayMs)
    {
    }

    void TestBody() override
    {
        KeptToTheEnd* kept = new KeptToTheEnd;
        g_keptToTheEnd = kept;
        // This thread is the host's to the process's very end (its exit handlers run here),
        // and every call into the host from another thread is written out as it comes.
        new hostcallbacks::HostThread;
        hostcallbacks::Recorder::get().start();
        hostcallbacks::Recorder::get().writeForeignCalls();
        const std::vector<std::string> bundles = endingBundles(copies);
        ASSERT_EQ(static_cast<int>(bundles.size()), std::max(copies, 1));
        std::string error;
        if (door == DoorKind::Vst3) {
            for (const std::string& bundle : bundles) {
                kept->modules.push_back(torvix::host::Vst3Module::load(bundle, error));
                ASSERT_TRUE(kept->modules.back()) << error;
            }
        }
        withEditor = editorhost::haveDisplay() && X11Window::displayOpens(error);
        if (ending == Ending::ExitDuringTheFirstInstance || ending == Ending::ExitDuringTheFirstEditor) {
            exitDuringTheFirst(*kept, bundles.front());
            return;
        }
        if (ending == Ending::ForksDuringTheFirstInstance) {
            forkDuringTheFirstInstance(*kept, bundles.front());
            end();
            return;
        }
        for (std::size_t b = 0; b < bundles.size(); ++b)
            for (int k = 0; k < kEndingInstances; ++k) {
                kept->instances.push_back(makeFrom(*kept, b, bundles[b]));
                ASSERT_TRUE(kept->instances.back());
                EXPECT_TRUE(kept->instances.back()->play());
                EXPECT_TRUE(kept->instances.back()->saysItHasAnEditor() || !withEditor) << bundles[b];
            }
        if (withEditor && alive != Alive::NoEditors) {
            for (auto& i : kept->instances) {
                auto window = X11Window::open(860, 631, "ending host", error);
                ASSERT_TRUE(window) << error;
                EXPECT_TRUE(i->openEditor(window->handle()));
                kept->windows.push_back(std::move(window));
            }
            // Every editor shows in its host window (of both copies).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (bool shown = false; !shown && std::chrono::steady_clock::now() < deadline;) {
                shown = true;
                for (std::size_t k = 0; k < kept->instances.size(); ++k) {
                    kept->instances[k]->idleEditor();
                    kept->windows[k]->drainEvents();
                    kept->windows[k]->sync();
                    shown = shown && kept->windows[k]->childCount() >= 1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (std::size_t k = 0; k < kept->windows.size(); ++k)
                EXPECT_GE(kept->windows[k]->childCount(), 1) << "editor " << k << " is not in its host window";
        }
        if (alive == Alive::ClosedEditors || alive == Alive::Nothing)
            for (auto& i : kept->instances)
                i->closeEditor();
        if (alive == Alive::Nothing) {
            kept->instances.clear();
            kept->windows.clear();
            kept->modules.clear();
        }
        if (alive == Alive::HeldByAHostGlobal)
            g_hostGlobal.kept = kept;
        if (ending == Ending::ExitWhileAWorkerOpens)
            startMakingEditors(bundles);
        if (ending == Ending::ForkedChildrenMakeInstances)
            forkChildrenThatMakeInstances(*kept, bundles);
        end();
    }

private:
    std::unique_ptr<Instance> makeFrom(KeptToTheEnd& kept, std::size_t copy, const std::string& bundle,
                                       bool quiet = false)
    {
        return door == DoorKind::Vst2 ? Vst2Instance::make(bundle, quiet)
                                      : Vst3Instance::make(kept.modules[copy]->factory(), quiet);
    }

    // Children forked without exec, one after another, each asking the last copy of the
    // library for an instance and for an editor of an instance the parent made: the parent's
    // Qt thread is not in the child, so each ask is served (a sounding instance) or refused
    // at once, and an editor nothing would serve is refused. Each child must end within
    // kForkedChildSeconds with its answer: 0, everything refused; 10, a sounding instance.
    void forkChildrenThatMakeInstances(KeptToTheEnd& kept, const std::vector<std::string>& bundles)
    {
        constexpr int kForkedChildren = 20;
        constexpr auto kForkedChildSeconds = std::chrono::seconds(30);
        std::unique_ptr<X11Window> window;
        if (withEditor) {
            window = X11Window::open(860, 631, "ending host", error);
            ASSERT_TRUE(window) << error;
        }
        int answered[2] = {0, 0}; // refused, served
        std::chrono::duration<double> slowest{0.0};
        for (int c = 0; c < kForkedChildren; ++c) {
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = ::fork();
            if (child == 0) {
                int code = 0;
                if (std::unique_ptr<Instance> i = makeFrom(kept, bundles.size() - 1, bundles.back(), true)) {
                    code = i->play() ? 10 : 1;
                    i.release(); // the child's exit ends with it
                }
                if (code == 0 && window && kept.instances.front()->openEditor(window->handle()))
                    code = 2;
                std::exit(code);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            pid_t ended = 0;
            while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() - start < kForkedChildSeconds)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            slowest = std::max<std::chrono::duration<double>>(slowest, std::chrono::steady_clock::now() - start);
            if (ended == 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                FAIL() << "forked child " << c << " did not end within " << kForkedChildSeconds.count() << " s";
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ASSERT_TRUE(code == 0 || code == 10) << "forked child " << c << " ended with status " << status;
            ++answered[code == 0 ? 0 : 1];
        }
        std::fprintf(stderr, "forked children: %d refused, %d served, the slowest ended after %.3f s\n", answered[0],
                     answered[1], slowest.count());
    }

    // A worker makes the process's first instance (through the VST 2 door by the entry point
    // of the library the host loaded before, as its scan did: a child forked while the
    // worker's or Qt's thread loads a library cannot load one itself); meanwhile this thread
    // forks children at a sweep of moments from the start of the call to its end, 1 ms apart
    // at first (the plug-in's Qt thread starts then) and further apart later (Qt's
    // application is made then), each asking for an instance through the same door and
    // ending with exit(). The parent's Qt thread is not in a child, so each must end within
    // kForkedChildSeconds with its answer: 0, refused; 10, a sounding instance (a child
    // forked before the plug-in's Qt thread began starts one of its own). What they print
    // reaches this process's standard error.
    void forkDuringTheFirstInstance(KeptToTheEnd& kept, const std::string& bundle)
    {
        constexpr int kMostChildren = 120;
        constexpr auto kForkedChildSeconds = std::chrono::seconds(20);
        using Clock = std::chrono::steady_clock;
        using Ms = std::chrono::duration<double, std::milli>;
        Vst2Plugin::EntryPoint entry = nullptr;
        if (door == DoorKind::Vst2) {
            void* library = dlopen(torvix::host::bundleLibraryPath(bundle).c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_TRUE(library) << dlerror();
            entry = reinterpret_cast<Vst2Plugin::EntryPoint>(dlsym(library, "VSTPluginMain"));
            ASSERT_TRUE(entry);
        }
        const auto make = [&kept, entry, this] {
            return entry ? Vst2Instance::make(entry, true) : makeFrom(kept, 0, std::string(), true);
        };
        struct Made {
            std::mutex mutex;
            std::condition_variable changed;
            bool entered = false;
            bool done = false;
            Clock::time_point start, end;
            std::unique_ptr<Instance> instance;
        } made;
        std::thread worker([&made, &make] {
            hostcallbacks::HostThread hostThread;
            {
                std::lock_guard<std::mutex> lock(made.mutex);
                made.entered = true;
                made.start = Clock::now();
            }
            made.changed.notify_all();
            std::unique_ptr<Instance> i = make();
            std::lock_guard<std::mutex> lock(made.mutex);
            made.instance = std::move(i);
            made.done = true;
            made.end = Clock::now();
        });
        Clock::time_point start;
        {
            std::unique_lock<std::mutex> lock(made.mutex);
            made.changed.wait(lock, [&made] { return made.entered; });
            start = made.start;
        }
        struct Child {
            pid_t pid;
            double at; // ms after the make began
            int status = 0;
            bool ended = false;
        };
        std::vector<Child> children;
        for (bool done = false; !done && static_cast<int>(children.size()) < kMostChildren;) {
            const double at = Ms(Clock::now() - start).count();
            const pid_t child = ::fork();
            if (child == 0) {
                int code = 0;
                if (std::unique_ptr<Instance> i = make()) {
                    code = i->play() ? 10 : 1;
                    i.release(); // the child's exit ends with it
                }
                std::exit(code);
            }
            if (child < 0) {
                ADD_FAILURE() << "fork failed";
                break;
            }
            children.push_back({child, at});
            {
                std::lock_guard<std::mutex> lock(made.mutex);
                done = made.done;
            }
            std::this_thread::sleep_for(std::max(Ms(1.0), Ms(Clock::now() - start) / 10));
        }
        worker.join();
        const auto deadline = Clock::now() + kForkedChildSeconds;
        for (std::size_t left = children.size(); left > 0 && Clock::now() < deadline;) {
            for (Child& c : children)
                if (!c.ended && ::waitpid(c.pid, &c.status, WNOHANG) == c.pid) {
                    c.ended = true;
                    --left;
                }
            if (left > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        int answered[2] = {0, 0}; // refused, served
        std::string hung, wrong;
        for (Child& c : children) {
            char at[32];
            std::snprintf(at, sizeof at, " %.1f", c.at);
            if (!c.ended) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, &c.status, 0);
                hung += at;
                continue;
            }
            const int code = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
            if (code == 0 || code == 10)
                ++answered[code == 0 ? 0 : 1];
            else
                wrong += std::string(at) + " (status " + std::to_string(c.status) + ")";
        }
        const int hangs = static_cast<int>(std::count(hung.begin(), hung.end(), ' '));
        std::fprintf(stderr,
                     "forks during the first instance: %zu children forked from %.1f to %.1f ms after the make "
                     "began (it took %.1f ms): %d refused, %d served, %d did not end within %d s\n",
                     children.size(), children.empty() ? 0.0 : children.front().at,
                     children.empty() ? 0.0 : children.back().at, Ms(made.end - start).count(), answered[0],
                     answered[1], hangs, static_cast<int>(kForkedChildSeconds.count()));
        EXPECT_EQ(hung, "") << "children forked at these ms after the make began did not end";
        EXPECT_EQ(wrong, "") << "children forked at these ms after the make began ended otherwise";
        ASSERT_TRUE(made.instance) << "the worker made no instance";
        kept.instances.push_back(std::move(made.instance));
        EXPECT_TRUE(kept.instances.back()->play());
    }

    // The host blocks every asynchronous signal now, the plug-in's threads and Qt's running
    // (an editor open), and reads each from a signalfd as it sends it to the process: none
    // may be taken by a thread of the plug-in's (where most would end the process, and the
    // others be lost), each of which blocks them all (and no fault's).
    void readSignalsFromASignalfd()
    {
        EXPECT_EQ(pluginThreadsWithoutTheAsynchronousSignalsBlocked(), "");
        const std::vector<int> sent = asynchronousSignals();
        sigset_t set;
        sigemptyset(&set);
        for (int s : sent)
            sigaddset(&set, s);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
        const int fd = signalfd(-1, &set, SFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string missed;
        int read = 0;
        for (int s : sent) {
            ::kill(::getpid(), s);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool taken = false;
            while (!taken && std::chrono::steady_clock::now() < deadline) {
                pollfd ready{fd, POLLIN, 0};
                signalfd_siginfo info{};
                if (::poll(&ready, 1, 100) > 0 && ::read(fd, &info, sizeof info) == sizeof info) {
                    taken = static_cast<int>(info.ssi_signo) == s;
                    if (!taken)
                        missed += signalName(static_cast<int>(info.ssi_signo)) + " read for " + signalName(s) + "\n";
                }
            }
            if (taken)
                ++read;
            else
                missed += signalName(s) + " not read within 10 s\n";
        }
        ::close(fd);
        std::fprintf(stderr, "signalfd host: %d of %zu asynchronous signals read\n", read, sent.size());
        EXPECT_EQ(missed, "");
    }

    // The host blocks SIGTERM now, the plug-in's threads running, and takes it on a thread
    // of its own (sigwait) that ends the process with the host's status; the signal sent to
    // the process must not end it through a thread of the plug-in's, each of which blocks
    // every asynchronous signal (and no fault's).
    void takeSigtermOnAThreadOfItsOwn(int status)
    {
        EXPECT_EQ(pluginThreadsWithoutTheAsynchronousSignalsBlocked(), "");
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        const int code = HasFailure() ? 1 : status;
        std::thread([term, code] {
            new hostcallbacks::HostThread;
            int taken = 0;
            if (sigwait(&term, &taken) == 0 && taken == SIGTERM) {
                std::fprintf(stderr, "sigwait host: SIGTERM taken, the host quits\n");
                std::exit(code);
            }
            std::_Exit(5);
        }).detach();
        ::kill(::getpid(), SIGTERM);
        // The host's sigwait ends the process; this one only bounds the wait.
        for (int k = 0; k < 600; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fprintf(stderr, "sigwait host: SIGTERM never taken\n");
        std::_Exit(4);
    }

    // Every thread of the process but this one (the host's only thread here) whose signal
    // mask lacks an asynchronous signal or blocks a fault's: its name and mask.
    // The plug-in's threads are those named otherwise than the host's main thread: a thread
    // takes the name of the thread that starts it, and the plug-in names its Qt thread (Qt
    // names the threads it starts). What the host's main thread started (the host's own
    // workers, a sanitizer's runtime thread) has the host's name.
    static std::string pluginThreadsWithoutTheAsynchronousSignalsBlocked()
    {
        unsigned long long hostSignals = 0;
        for (int s : asynchronousSignals())
            hostSignals |= 1ull << (s - 1);
        unsigned long long faultSignals = 0;
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
            faultSignals |= 1ull << (s - 1);
        // A task's name and blocked signals, from its status file (false: it ended meanwhile).
        const auto read = [](const std::filesystem::path& task, QString& name, unsigned long long& blocked) {
            QFile file(QString::fromStdString((task / "status").string()));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("Name:")))
                    name = line.mid(5).trimmed();
                if (line.startsWith(QLatin1String("SigBlk:")))
                    blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
            }
            return true;
        };
        const std::filesystem::path tasks("/proc/self/task");
        QString hostName;
        unsigned long long hostBlocked = 0;
        read(tasks / std::to_string(::getpid()), hostName, hostBlocked);
        std::string wrong;
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            QString name;
            unsigned long long blocked = 0;
            if (!read(task.path(), name, blocked) || name == hostName)
                continue;
            if ((blocked & hostSignals) != hostSignals || (blocked & faultSignals) != 0)
                wrong += name.toStdString() + " SigBlk " + QString::number(blocked, 16).toStdString() + "\n";
        }
        return wrong;
    }

    // A worker makes the process's first instance (and opens its editor); this thread ends
    // the process delayMs after the worker entered the call.
    void exitDuringTheFirst(KeptToTheEnd& kept, const std::string& bundle)
    {
        struct Shared {
            std::mutex mutex;
            std::condition_variable changed;
            bool entered = false;
        };
        auto* shared = new Shared; // the worker may still use it while the process ends
        auto* window = withEditor ? X11Window::open(860, 631, "ending host", error).release() : nullptr;
        const bool inEditor = ending == Ending::ExitDuringTheFirstEditor;
        KeptToTheEnd* k = &kept;
        const DoorKind d = door;
        std::thread([shared, window, inEditor, k, d, bundle] {
            new hostcallbacks::HostThread;
            auto enter = [shared] {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->entered = true;
                shared->changed.notify_all();
            };
            if (!inEditor)
                enter();
            std::unique_ptr<Instance> i = d == DoorKind::Vst2 ? Vst2Instance::make(bundle, true)
                                                              : Vst3Instance::make(k->modules.front()->factory(), true);
            if (inEditor) {
                enter();
                if (i && window)
                    i->openEditor(window->handle());
            }
            // What it made stays (the process ends); the worker waits for its end.
            i.release();
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(60), [shared] { return shared->entered; }))
                << "the worker never came to the call";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::fprintf(stderr, "%s\n", kEndingMarker);
        std::fflush(nullptr);
        std::exit(HasFailure() ? 1 : 0);
    }

    // A worker that makes an instance, opens its editor, closes it and deletes the instance,
    // over and over, into the process's end; the end comes once it made one.
    void startMakingEditors(const std::vector<std::string>& bundles)
    {
        auto* made = new std::atomic<int>{0};
        auto* window = withEditor ? X11Window::open(860, 631, "ending host", error).release() : nullptr;
        KeptToTheEnd* k = g_keptToTheEnd;
        const DoorKind d = door;
        std::thread([made, window, k, d, bundles] {
            new hostcallbacks::HostThread;
            for (std::size_t round = 0;; ++round) {
                // This host's own interface ids (static objects of its) go at exit: through
                // the VST 3 door it makes no instance after that.
                while (d == DoorKind::Vst3 && g_hostExiting.load())
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                const std::size_t copy = round % bundles.size();
                std::unique_ptr<Instance> i = d == DoorKind::Vst2
                                                  ? Vst2Instance::make(bundles[copy], true)
                                                  : Vst3Instance::make(k->modules[copy]->factory(), true);
                if (i && window)
                    i->openEditor(window->handle());
                if (i)
                    i->closeEditor();
                i.reset();
                ++*made;
            }
        }).detach();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (made->load() < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(made->load(), 1) << "the worker made no instance";
    }

    void end()
    {
        std::fprintf(stderr, "%s\n", kEndingMarker);
        std::fflush(nullptr);
        const int status = HasFailure() ? 1 : 0;
        if (ending == Ending::ExitOnAHostThread) {
            std::thread([status] {
                new hostcallbacks::HostThread;
                std::exit(status);
            }).join();
        } else if (ending == Ending::ExitWhileAWorkerOpens) {
            g_hostExiting = true;
            std::exit(status);
        } else if (ending == Ending::SigtermToASigwaitThread) {
            takeSigtermOnAThreadOfItsOwn(status);
        } else if (ending == Ending::SignalsToASignalfd) {
            readSignalsFromASignalfd();
        } else if (ending == Ending::ForkedChildExits) {
            const pid_t child = ::fork();
            if (child == 0)
                std::exit(0);
            ASSERT_GT(child, 0);
            int childStatus = 0;
            pid_t ended = 0;
            const auto forked = std::chrono::steady_clock::now();
            while (ended == 0 &&
                   std::chrono::steady_clock::now() - forked < std::chrono::duration<double>(kEndingSeconds)) {
                ended = ::waitpid(child, &childStatus, WNOHANG);
                if (ended == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (ended == 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &childStatus, 0);
                ADD_FAILURE() << "the forked child did not end within " << kEndingSeconds << " s of its exit()";
            } else {
                EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0)
                    << "the forked child ended with " << childStatus;
            }
        }
        // Otherwise the test returns, and this program returns from main.
    }

    DoorKind door;
    Alive alive;
    Ending ending;
    int copies;
    int delayMs;
    bool withEditor = false;
    std::string error;
};

const bool g_endingHostRegistered = [] {
    const char* spec = std::getenv("TORVIX_ENDING_HOST");
    int door = 0;
    int alive = 0;
    int ending = 0;
    int copies = 1;
    int delayMs = 0;
    if (!spec || std::sscanf(spec, "%d %d %d %d %d", &door, &alive, &ending, &copies, &delayMs) != 5)
        return false;
    ::testing::RegisterTest("EndingHost", "Runs", nullptr, nullptr, __FILE__, __LINE__, [=]() -> ::testing::Test* {
        return new EndingHost(static_cast<DoorKind>(door), static_cast<Alive>(alive), static_cast<Ending>(ending),
                              copies, delayMs);
    });
    return true;
}();

struct EndingCase {
    Alive alive;
    Ending ending;
    const char* name;
    int copies = 1;  // copies of the library the host loads
    int delayMs = 0; // for the endings during a first call: from the call's start to exit()
};

constexpr int kEndingRounds = 2;
constexpr int kEndingSideBySide = 4;    // children run at once

// The lines of a child's standard error that mention a thread, a mutex or a lock destroyed
// while held (Qt's "QReadWriteLock: destroying locked QReadWriteLock"). A sanitizer's stack
// frames, which name this file, are left aside: a sanitizer's report fails the child's status.
std::string threadLines(const std::string& err)
{
    std::string lines;
    for (const QString& line : QString::fromStdString(err).split(QLatin1Char('\n')))
        if ((line.contains(QLatin1String("thread"), Qt::CaseInsensitive) ||
             line.contains(QLatin1String("mutex"), Qt::CaseInsensitive) ||
             line.contains(QLatin1String("destroying locked"), Qt::CaseInsensitive)) &&
            !line.trimmed().startsWith(QLatin1Char('#')))
            lines += line.toStdString() + "\n";
    return lines;
}

// Two copies of the built bundle in a folder of their own ("a" and "b"), gone with it.
class BundleCopies {
public:
    BundleCopies()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvix-copies-XXXXXX").string();
        if (!::mkdtemp(&pattern[0]))
            return;
        folder = pattern;
        const std::filesystem::path bundle(TORVIX_BUNDLE);
        std::error_code failed;
        for (const char* copy : {"a", "b"}) {
            std::filesystem::create_directories(folder / copy, failed);
            std::filesystem::copy(bundle, folder / copy / bundle.filename(),
                                  std::filesystem::copy_options::recursive, failed);
        }
        if (failed)
            folder.clear();
    }
    ~BundleCopies()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder; // empty when the copies could not be made
};

// Runs every case of the table kEndingRounds times, a few children at once. The faults
// show on an X display only (Qt's X11 platform, its threads and the editor's painting).
void runEndingHosts(DoorKind door, const std::vector<EndingCase>& cases)
{
    std::string error;
    if (!editorhost::haveDisplay() || !X11Window::displayOpens(error))
        GTEST_SKIP() << "no X display (run under xvfb-run with QT_QPA_PLATFORM=xcb) " << error;
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The hosts keep their instances to the end on purpose: what they leave is no leak. The
    // address sanitizer, where there is one, still stops them at a memory error.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0";
    std::unique_ptr<BundleCopies> copies;
    for (const EndingCase& c : cases)
        if (c.copies > 1 && !copies) {
            copies = std::make_unique<BundleCopies>();
            ASSERT_FALSE(copies->folder.empty()) << "no copies of " << TORVIX_BUNDLE;
        }
    const std::string copiesSpec = std::string(kCopiesVariable) + "=" + (copies ? copies->folder.string() : "");
    struct Job {
        const EndingCase* ending;
        testcommon::ChildRun run;
    };
    std::vector<Job> jobs;
    for (const EndingCase& c : cases)
        for (int round = 0; round < kEndingRounds; ++round)
            jobs.push_back({&c, {}});
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < kEndingSideBySide; ++k)
        workers.emplace_back([&] {
            for (std::size_t j; (j = next++) < jobs.size();) {
                const EndingCase& c = *jobs[j].ending;
                const std::string spec = "TORVIX_ENDING_HOST=" + std::to_string(static_cast<int>(door)) + " " +
                                         std::to_string(static_cast<int>(c.alive)) + " " +
                                         std::to_string(static_cast<int>(c.ending)) + " " +
                                         std::to_string(c.copies) + " " + std::to_string(c.delayMs);
                jobs[j].run = testcommon::runChild({self, "--gtest_filter=EndingHost.Runs"},
                                                   {spec, noLeakCheck, copiesSpec}, 90.0, kEndingMarker);
            }
        });
    for (auto& w : workers)
        w.join();
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.ending->name);
        const testcommon::ChildRun& run = job.run;
        EXPECT_TRUE(run.exited && run.code == 0) << run.describe();
        EXPECT_GE(run.markerSeconds, 0.0) << run.describe();
        EXPECT_LT(run.seconds - run.markerSeconds, kEndingSeconds) << run.describe();
        EXPECT_EQ(threadLines(run.err), "");
    }
}

class HostThreadingsProcessEnd : public ::testing::TestWithParam<DoorKind> {};

TEST_P(HostThreadingsProcessEnd, WithInstancesAliveEndsCleanly)
{
    runEndingHosts(GetParam(), {
                                   {Alive::OpenEditors, Ending::ReturnFromMain, "editors open, return from main"},
                                   {Alive::OpenEditors, Ending::ExitOnAHostThread, "editors open, exit() on a host thread"},
                                   {Alive::ClosedEditors, Ending::ReturnFromMain, "editors closed, return from main"},
                                   {Alive::ClosedEditors, Ending::ExitOnAHostThread, "editors closed, exit() on a host thread"},
                                   {Alive::NoEditors, Ending::ReturnFromMain, "never an editor, return from main"},
                                   {Alive::NoEditors, Ending::ExitOnAHostThread, "never an editor, exit() on a host thread"},
                                   {Alive::Nothing, Ending::ReturnFromMain, "everything deleted, return from main"},
                                   {Alive::Nothing, Ending::ExitOnAHostThread, "everything deleted, exit() on a host thread"},
                               });
}

TEST_P(HostThreadingsProcessEnd, InAForkedChildWithoutExecEndsCleanly)
{
    runEndingHosts(GetParam(), {{Alive::OpenEditors, Ending::ForkedChildExits, "editors open, a forked child exits"}});
}

// Children the host forks without exec that ask for an instance and an editor get an answer
// at once, and end at once.
TEST_P(HostThreadingsProcessEnd, InForkedChildrenAnInstanceAskedForIsAnsweredAtOnce)
{
    runEndingHosts(GetParam(), {{Alive::NoEditors, Ending::ForkedChildrenMakeInstances, "forked children ask"}});
}

// A host that blocks SIGTERM once the plug-in's threads and Qt's run (an editor open) and
// takes it with sigwait on a thread of its own ends through that thread, with its status.
TEST_P(HostThreadingsProcessEnd, ASignalTheHostBlocksLateReachesItsOwnThread)
{
    runEndingHosts(GetParam(), {{Alive::OpenEditors, Ending::SigtermToASigwaitThread, "SIGTERM to a sigwait thread"}});
}

// A host that blocks every asynchronous signal once the plug-in's threads and Qt's run (an
// editor open), real-time ones included, reads each from a signalfd: none ends the process
// or is lost on a thread of the plug-in's.
TEST_P(HostThreadingsProcessEnd, EveryAsynchronousSignalTheHostBlocksLateReachesItsSignalfd)
{
    runEndingHosts(GetParam(), {{Alive::OpenEditors, Ending::SignalsToASignalfd, "every signal to a signalfd"}});
}

// Children the host forks without exec while another of its threads makes the process's first
// instance, at a sweep of moments through that call, are answered at once and end at once,
// printing nothing.
TEST_P(HostThreadingsProcessEnd, ChildrenForkedDuringTheFirstInstanceAreAnsweredAndEndAtOnce)
{
#ifdef TORVIX_SANITIZER_BUILD
    // A sanitizer's runtime has locks of its own (its allocator's, its stack store's) that the
    // parent's threads take as they allocate: one held at the fork stays held in the child,
    // which hangs at its next allocation there. (ThreadSanitizer also ends a forked child that
    // starts a thread, as a child's end does when it inherited the exit handlers' lock held.)
    GTEST_SKIP() << "a sanitizer's own locks are not released in a child forked while the parent's threads "
                    "allocate";
#endif
    runEndingHosts(GetParam(), {{Alive::NoEditors, Ending::ForksDuringTheFirstInstance, "forks during the first instance"}});
}

// The host's global object, made before the library was loaded, closes the editors and
// deletes the instances from its destructor, after every exit handler of the library and
// of Qt; and a host thread keeps making instances and opening editors while another ends
// the process.
TEST_P(HostThreadingsProcessEnd, HostCallsFromTheHostsExitCodeComplete)
{
    runEndingHosts(GetParam(), {
                                   {Alive::HeldByAHostGlobal, Ending::ReturnFromMain, "a host global deletes, return from main"},
                                   {Alive::HeldByAHostGlobal, Ending::ExitOnAHostThread, "a host global deletes, exit() on a host thread"},
                                   {Alive::OpenEditors, Ending::ExitWhileAWorkerOpens, "exit() while a worker makes editors"},
                               });
}

// exit() on the host's main thread while a worker is inside the process's first editor, at a
// few points of the call. Nearly safe, kept apart for now (run with
// --gtest_also_run_disabled_tests): about one run in a hundred still crashes, in the exit
// code of a Qt global that the first showing makes and the application's warm-up does not.
TEST_P(HostThreadingsProcessEnd, DISABLED_ExitDuringTheFirstEditorEndsCleanly)
{
    std::vector<EndingCase> cases;
    for (int delayMs : {0, 20, 50, 150, 400})
        cases.push_back({Alive::Nothing, Ending::ExitDuringTheFirstEditor, "exit() during the first editor", 1, delayMs});
    runEndingHosts(GetParam(), cases);
}

// The same inside the process's first instance, which makes the Qt application. Not yet
// safe (run with --gtest_also_run_disabled_tests): the exit code of Qt's globals that the
// application's construction made in the last moments before exit() runs before the
// library's end step, while the construction goes on, and so does that of the library's
// own statics where exit() meets the library's loading.
TEST_P(HostThreadingsProcessEnd, DISABLED_ExitDuringTheFirstInstanceEndsCleanly)
{
    std::vector<EndingCase> cases;
    for (int delayMs : {0, 20, 50, 150, 400})
        cases.push_back({Alive::Nothing, Ending::ExitDuringTheFirstInstance, "exit() during the first instance", 1, delayMs});
    runEndingHosts(GetParam(), cases);
}

// Two copies of the library in one process (installed twice): one Qt thread serves both,
// every instance of either copy has its editor, and each way of ending ends cleanly.
TEST_P(HostThreadingsProcessEnd, TwoCopiesOfTheLibraryEachWithEditorsEndCleanly)
{
    runEndingHosts(GetParam(), {
                                   {Alive::OpenEditors, Ending::ReturnFromMain, "two copies, editors open, return from main", 2},
                                   {Alive::OpenEditors, Ending::ExitOnAHostThread, "two copies, editors open, exit() on a host thread", 2},
                                   {Alive::OpenEditors, Ending::ForkedChildExits, "two copies, editors open, a forked child exits", 2},
                                   {Alive::NoEditors, Ending::ForkedChildrenMakeInstances, "two copies, forked children ask", 2},
                                   {Alive::Nothing, Ending::ExitOnAHostThread, "two copies, everything deleted, exit() on a host thread", 2},
                                   {Alive::HeldByAHostGlobal, Ending::ReturnFromMain, "two copies, a host global deletes, return from main", 2},
                                   {Alive::HeldByAHostGlobal, Ending::ExitOnAHostThread, "two copies, a host global deletes, exit() on a host thread", 2},
                                   {Alive::OpenEditors, Ending::ExitWhileAWorkerOpens, "two copies, exit() while a worker makes editors", 2},
                               });
}

INSTANTIATE_TEST_SUITE_P(BothDoors, HostThreadingsProcessEnd, ::testing::Values(DoorKind::Vst2, DoorKind::Vst3),
                         [](const ::testing::TestParamInfo<DoorKind>& info) {
                             return info.param == DoorKind::Vst2 ? std::string("Vst2") : std::string("Vst3");
                         });

} // namespace
