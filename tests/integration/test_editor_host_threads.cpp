// The editor through the VST 2 door with a host's threads as a Linux DAW runs them: the
// plug-in is made, and its Qt runs, on a thread that runs a GLib main loop (Qt's event
// dispatcher on Linux joins that loop); a second thread owns the host's editor windows and
// opens the editor, idles it about 30 times a second, closes it (destroying its window at
// once) and opens it again, while the first thread waits for it as Ardour's GUI thread
// does; audio and automation run on a third. The table holds the other orders a host may
// use: open on the creating thread with idle on another, close from a thread other than the
// one that opened.
//
// No Qt thread warning may be logged (a message handler counts them), the audio stays
// finite, every opening succeeds and comes to show the editor drawn, and the widgets show the automated values on the screen
// as they do with every call on one thread. Run under ThreadSanitizer too
// (scripts/tsan-check.sh).
#include <glib.h>

#include "editor_automation.h"
#include "editor_host.h"

#include "tools/Vst2Host.h"
#include "tools/X11Window.h"

#include <QMutex>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using namespace editorautomation;
using torvix::host::Vst2Host;
using torvix::host::Vst2MidiBlock;
using torvix::host::Vst2Plugin;
using torvix::host::X11Window;
using editorhost::haveDisplay;
using editorhost::ThreadWarnings;

constexpr int kOpenings = 3;
constexpr double kOpenSeconds = 0.4;
constexpr double kIdleSeconds = 1.0 / 30.0;

// The host's editor thread: runs what it is given (the caller waits for it, as Ardour's GUI
// thread waits while its event-loop thread opens or closes an editor), drains its windows'
// events and, while idling, makes the editor's idle call about 30 times a second.
class EventLoopThread {
public:
    explicit EventLoopThread(Vst2Plugin& plugin) : plugin(plugin), thread([this] { loop(); }) {}
    ~EventLoopThread()
    {
        run([this] { window.reset(); });
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        thread.join();
    }

    void run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
        const int ticket = ++given;
        done.wait(lock, [&] { return finished >= ticket; });
    }

    std::unique_ptr<X11Window> window; // the host's editor window: this thread's alone
    std::atomic<bool> idling{false};

private:
    void loop()
    {
        auto lastIdle = Clock::now();
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (quit && tasks.empty())
                    return;
                if (!tasks.empty()) {
                    task = std::move(tasks.front());
                    tasks.pop_front();
                }
            }
            if (task) {
                task();
                std::lock_guard<std::mutex> lock(mutex);
                ++finished;
                done.notify_all();
            }
            if (window)
                window->drainEvents();
            if (idling && secondsSince(lastIdle) >= kIdleSeconds) {
                plugin.dispatch(effEditIdle);
                lastIdle = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Vst2Plugin& plugin;
    std::mutex mutex;
    std::condition_variable done;
    std::deque<std::function<void()>> tasks;
    int given = 0;
    int finished = 0;
    bool quit = false;
    std::thread thread;
};

enum class On { Creator, EventLoop };

struct Order {
    const char* name;
    On open;
    On idle;
    On close;
};

const Order kOrders[] = {
    {"Ardour: open, idle and close on the event-loop thread", On::EventLoop, On::EventLoop, On::EventLoop},
    {"open on the creating thread, idle on another", On::Creator, On::EventLoop, On::Creator},
    {"close from a thread other than the one that opened", On::EventLoop, On::EventLoop, On::Creator},
    {"open and idle on the creating thread, close from another", On::Creator, On::Creator, On::EventLoop},
};

// The door as the creating thread sees it: its pump turns the GLib main loop (and makes
// the editor's idle call when that is this thread's part); audio and automation run on a
// thread of their own.
class GlibHostDoor : public Door {
public:
    explicit GlibHostDoor(const Order& order) : order(order) {}
    ~GlibHostDoor() override
    {
        stopAudio();
        unwatchPaints();
        loop.reset();
        if (plugin)
            plugin->unprepare();
        plugin.reset();
        pumpLoop(0.1);
    }

    bool load()
    {
        std::string error;
        plugin = Vst2Plugin::load(TORVIX_BUNDLE, host, error);
        if (!plugin || !plugin->prepare(kRate, kBlock, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        loop = std::make_unique<EventLoopThread>(*plugin);
        AEffect* effect = plugin->effect();
        // Three parameters automated, 90 % and 10 % every half second, as in the DAW.
        startVst2Audio(effect, false, [](AEffect* e, Vst2MidiBlock&, int block) {
            for (const Target& t : {kTargets[0], kTargets[1], kTargets[2]})
                e->setParameter(e, static_cast<VstInt32>(t.id), (block / 94) % 2 ? 0.9f : 0.1f);
        });
        return true;
    }

    // A step of the host on the thread the order gives it.
    void on(On where, const std::function<void()>& step)
    {
        if (where == On::EventLoop)
            loop->run(step);
        else
            step();
    }

    // The host's window is made on the event-loop thread, like Ardour's: one pixel first,
    // sized to the editor's rectangle after the open call.
    bool open()
    {
        bool ok = false;
        loop->run([&] {
            std::string error;
            loop->window = X11Window::open(1, 1, "editor host threads", error);
        });
        if (!loop->window)
            return false;
        watchPaints();
        on(order.open, [&] { ok = plugin->dispatch(effEditOpen, 0, 0, loop->window->handle()) != 0; });
        loop->run([&] {
            ERect* rect = nullptr;
            plugin->dispatch(effEditGetRect, 0, 0, &rect);
            if (rect)
                loop->window->resize(rect->right - rect->left, rect->bottom - rect->top);
            else
                ok = false;
        });
        loop->idling = order.idle == On::EventLoop;
        return ok;
    }

    // The close call, and the host's window destroyed right after it (Ardour's order).
    void close()
    {
        loop->idling = false;
        on(order.close, [&] { plugin->dispatch(effEditClose); });
        loop->run([&] { loop->window.reset(); });
    }

    void pumpLoop(double seconds)
    {
        const auto start = Clock::now();
        do {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
        } while (secondsSince(start) < seconds);
    }

    void pumpOnce() override
    {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (order.idle == On::Creator && secondsSince(lastIdle) >= kIdleSeconds) {
            plugin->dispatch(effEditIdle);
            lastIdle = Clock::now();
        }
    }
    void setFromController(ParamID id, double value) override
    {
        plugin->effect()->setParameter(plugin->effect(), static_cast<VstInt32>(id), static_cast<float>(value));
    }
    double hostReads(ParamID id) override { return vst2HostReads(*plugin, id); }

    const Order& order;
    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin;
    std::unique_ptr<EventLoopThread> loop;
    Clock::time_point lastIdle = Clock::now();
};

class EditorHostThreads : public ::testing::TestWithParam<int> {
};

std::string orderName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"ArdourEventLoopThread", "OpenOnCreatingThreadIdleOnAnother",
                                        "CloseFromAnotherThreadThanTheOpener", "CloseFromAnotherThreadThanTheIdler"};
    return names[info.param];
}

} // namespace

TEST_P(EditorHostThreads, EditorOpensFollowsAndClosesWithoutAQtThreadWarning)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const Order& order = kOrders[GetParam()];
    SCOPED_TRACE(order.name);
    ThreadWarnings& warnings = ThreadWarnings::get();
    warnings.install();
    int opened = 0;
    {
        GlibHostDoor door(order);
        ASSERT_TRUE(door.load());
        ASSERT_TRUE(door.plugin->effect()->flags & effFlagsHasEditor);
        for (int round = 0; round < kOpenings; ++round) {
            if (door.open())
                ++opened;
            door.pumpLoop(kOpenSeconds);
            EXPECT_TRUE(door.drawn()) << "opening " << round;
            if (round == 0) {
                // The widgets follow the automation: every widget under test in the DAW's
                // order, the knob alone in the others.
                EXPECT_TRUE(door.stopAutomation()) << "the audio thread stopped";
                checkWidgetsFollow(door, false, GetParam() == 0 ? static_cast<int>(std::size(kTargets)) : 1);
                door.automate = true;
            }
            door.close();
            door.pumpLoop(0.2);
        }
        EXPECT_TRUE(door.audioOk.load());
    }
    warnings.uninstall();
    EXPECT_EQ(opened, kOpenings);
    EXPECT_EQ(warnings.seen(), 0) << "first: " << warnings.firstSeen().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, EditorHostThreads, ::testing::Range(0, static_cast<int>(std::size(kOrders))),
                         orderName);

// A second door or host in the process makes an instance on another thread than the first:
// that instance plays and has its editor too, drawn in the host's window (its widgets are
// made on the plug-in's Qt thread, whatever thread asks), without a Qt thread warning.
TEST(EditorHostThreadsSecondThread, AnInstanceMadeOnAnotherThreadPlaysAndHasAnEditor)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ThreadWarnings& warnings = ThreadWarnings::get();
    warnings.install();
    Vst2Host firstHost;
    std::string error;
    std::unique_ptr<Vst2Plugin> first = Vst2Plugin::load(TORVIX_BUNDLE, firstHost, error); // Qt runs here
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->effect()->flags & effFlagsHasEditor);
    bool hasEditor = true;
    ::testing::AssertionResult drawn = ::testing::AssertionSuccess();
    bool played = false;
    std::thread other([&] {
        Vst2Host host;
        std::string why;
        std::unique_ptr<Vst2Plugin> second = Vst2Plugin::load(TORVIX_BUNDLE, host, why);
        if (!second || !second->prepare(kRate, kBlock, why))
            return;
        AEffect* effect = second->effect();
        // The editor opens in a host window made on this thread, and is shown there.
        auto window = X11Window::open(860, 631, "second thread", why);
        hasEditor = (effect->flags & effFlagsHasEditor) != 0 && window &&
                    effect->dispatcher(effect, effEditOpen, 0, 0, window->handle(), 0.f) == 1;
        if (hasEditor) {
            // In the host's window as soon as the open returns, and drawn there.
            hasEditor = window->childCount() >= 1;
            const auto turn = [&] {
                effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.f);
                window->drainEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
            for (int k = 0; k < 10; ++k)
                turn();
            drawn = editorhost::drawnIn(*window, turn);
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.f);
        }
        torvix::host::Vst2Buffers buffers(effect, kBlock);
        torvix::host::Vst2MidiBlock midi(4);
        midi.add(0x90, 60, 100, 0);
        effect->dispatcher(effect, effProcessEvents, 0, 0, midi.events(), 0.f);
        float peak = 0.f;
        for (int block = 0; block < 40; ++block) {
            effect->processReplacing(effect, buffers.inputs(), buffers.outputs(), kBlock);
            for (float v : buffers.output(0))
                peak = std::isfinite(v) ? std::max(peak, std::abs(v)) : 1e9f;
        }
        played = peak > 1e-3f && peak < 10.f;
        second->unprepare();
    });
    other.join();
    first.reset();
    warnings.uninstall();
    EXPECT_TRUE(hasEditor);
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(played);
    EXPECT_EQ(warnings.seen(), 0) << "first: " << warnings.firstSeen().toStdString();
}
