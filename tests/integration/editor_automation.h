#pragma once
// What the tests of the editor following host automation share: the widgets under test
// and their values, the screen's picture of a widget, a host door with audio on a thread
// of its own and the automation mailbox to it, the check that the screen shows the editor
// drawn, and the checks that the widgets show what the host sets.
#include "common/drawn_editor.h"
#include "editor_host.h"

#include "tools/Vst2Host.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace editorautomation {

using namespace Steinberg;
using Steinberg::Vst::ParamID;
using Clock = std::chrono::steady_clock;

inline constexpr double kRate = 48000.0;
inline constexpr int32 kBlock = 256;
inline constexpr int kPumpMs = 5;
// How long a widget takes to show an automated value is reported (about a tenth of a second
// on an idle machine; the editor bench measures the idle work itself); the check waits for
// it up to this generous deadline, which a busy machine needs.
inline constexpr double kGiveUpSeconds = 20.0;
inline constexpr ParamID kModWheelParameter = 55;
inline constexpr ParamID kFirstControllerProxy = 9999; // + 130 x channel + controller
inline constexpr int kParameterCount = 56;

inline double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The widgets under test: a knob, a six-way range switch, a four-way selector and the
// modulation wheel, with two values each (stepped ones on their steps).
struct Target {
    const char* widget;
    ParamID id;
    double values[2];
    bool wheel; // automated as MIDI controller 1 on the audio thread
};
inline const Target kTargets[] = {
    {"paramLpfCutoff", 27, {0.2, 0.85}, false},
    {"paramOsc1Range", 9, {0.2, 0.8}, false},     // 32' and 4'
    {"paramMod1Source", 43, {1.0 / 3.0, 1.0}, false}, // Env 2 and Osc 2
    {"ModWheel", kModWheelParameter, {30.0 / 127.0, 110.0 / 127.0}, true},
};

inline std::mutex& qtHandOverMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Runs f on the thread of the process's Qt application (the plug-in's own Qt thread when
// the test made no application) and waits for it.
template <class F>
inline void onQtThread(F&& f)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        f();
        return;
    }
    // Handed over under a lock of the standard library's, which the thread sanitizer sees:
    // the queued call itself goes through Qt's own locking, which it does not see. The lock
    // is held from before the call is queued until the wait below, and the work takes it
    // (found without reading anything the queued call carries) before it runs.
    std::mutex& mutex = qtHandOverMutex();
    std::condition_variable doneSignal;
    bool done = false;
    std::unique_lock<std::mutex> lock(mutex);
    QMetaObject::invokeMethod(app, [&] {
        std::lock_guard<std::mutex> held(qtHandOverMutex());
        f();
        done = true;
        doneSignal.notify_all();
    }, Qt::QueuedConnection);
    doneSignal.wait(lock, [&] { return done; });
}

// The editor's widget of that name (the editor shown at the moment).
inline QWidget* editorWidget(const char* name)
{
    QWidget* found = nullptr;
    onQtThread([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (!found && w->objectName() == QLatin1String(name) && w->window()->isVisible())
                found = w;
    });
    return found;
}

// What the screen shows where the widget is.
inline QImage screenPixels(QWidget* w)
{
    QImage shown;
    onQtThread([&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        shown = screen->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage().convertToFormat(
            QImage::Format_RGB32);
    });
    return shown;
}

// What the screen shows where the editor's window is, whichever page it shows (null when no
// editor is shown).
inline QImage editorPixels()
{
    QWidget* w = editorWidget("Footer");
    return w ? screenPixels(w->window()) : QImage();
}

// A property of the widget, read on its thread.
inline QVariant widgetProperty(QWidget* w, const char* name)
{
    QVariant value;
    onQtThread([&] { value = w->property(name); });
    return value;
}

// Counts one widget's paint events (made, used and deleted on the Qt thread).
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) : widget(widget) { widget->installEventFilter(this); }
    ~PaintCount() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == widget && event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    QWidget* widget;
    std::atomic<int> count{0};
};

// An automation request from the UI thread to the audio thread: the audio thread applies
// it in its next block and notes when that block was processed.
struct Mailbox {
    std::atomic<int> posted{0};
    std::atomic<int> applied{0};
    ParamID id = 0;
    double value = 0.0;
    bool wheel = false;
    std::atomic<Clock::rep> appliedAt{0};

    void post(ParamID i, double v, bool w)
    {
        id = i;
        value = v;
        wheel = w;
        posted.fetch_add(1, std::memory_order_release);
    }
    // Audio thread: the request to apply now, if any.
    bool take(int& seen) const
    {
        const int p = posted.load(std::memory_order_acquire);
        if (p == seen)
            return false;
        seen = p;
        return true;
    }
    void done(int seen)
    {
        appliedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        applied.store(seen, std::memory_order_release);
    }
    bool isApplied() const { return applied.load(std::memory_order_acquire) == posted.load(std::memory_order_acquire); }
    Clock::time_point when() const { return Clock::time_point(Clock::duration(appliedAt.load(std::memory_order_relaxed))); }
};

// One door with its editor open in a host window and audio on its own thread: the UI
// thread pumps the window and the plug-in's timers as a host does.
class Door {
public:
    virtual ~Door() = default;
    // One step of the host's loop: window events, timers, the editor's idle call.
    virtual void pumpOnce() = 0;
    virtual void setFromController(ParamID id, double value) = 0;

    void pump(double seconds)
    {
        const auto start = Clock::now();
        do {
            pumpOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
        } while (secondsSince(start) < seconds);
    }

    // Whether the screen comes to show the editor drawn within the deadline, the host's loop
    // turning meanwhile; a failure saves the last grab.
    ::testing::AssertionResult drawn()
    {
        QImage last;
        const int colours = testcommon::coloursOnceDrawn(
            [&] {
                last = editorPixels();
                return testcommon::distinctColours(last);
            },
            [&] { pump(0.02); });
        return testcommon::drawnEditor(colours,
                                       [&](const std::string& png) { return last.save(QString::fromStdString(png)); });
    }

    // Sets the widget to the value directly and answers what the screen then shows: once the
    // widget has painted the change (unless it had that value already), the picture that two
    // grabs a little apart agree on.
    QImage shownWhenSetDirectly(QWidget* w, double value)
    {
        PaintCount* paints = nullptr;
        bool changes = false;
        onQtThread([&] {
            paints = new PaintCount(w);
            changes = w->property("value").toDouble() != value;
            QMetaObject::invokeMethod(w, "setValue", Qt::DirectConnection, Q_ARG(double, value));
        });
        const auto start = Clock::now();
        while (changes && paints->count.load() == 0 && secondsSince(start) < kGiveUpSeconds)
            pump(0.01);
        onQtThread([&] { delete paints; });
        return steadyPicture(w);
    }

    // What the screen shows where the widget is, once two grabs a tenth of a second apart agree.
    QImage steadyPicture(QWidget* w)
    {
        const auto start = Clock::now();
        pump(0.05);
        QImage before = screenPixels(w);
        while (secondsSince(start) < kGiveUpSeconds) {
            pump(0.1);
            QImage now = screenPixels(w);
            if (now == before)
                break;
            before = now;
        }
        return before;
    }

    // Pumps until the screen shows the picture where the widget is; answers the seconds
    // from start, or a negative number when it never did.
    double secondsUntilShown(QWidget* w, const QImage& picture, Clock::time_point start)
    {
        while (secondsSince(start) < kGiveUpSeconds) {
            pumpOnce();
            if (screenPixels(w) == picture)
                return secondsSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
        }
        return -1.0;
    }

    // Starts the audio thread: block after block (paced at real time unless flatOut) it
    // runs processBlock (block number, whether a request of the mailbox is due; false
    // when the audio went wrong) and marks a due request applied once the block is done.
    void startAudio(bool flatOut, std::function<bool(int, bool)> processBlock)
    {
        audio = std::thread([this, flatOut, processBlock] {
            int seen = 0;
            for (int block = 0; !stop.load(); ++block) {
                const auto started = Clock::now();
                const bool request = mailbox.take(seen);
                if (!processBlock(block, request))
                    audioOk = false;
                if (request)
                    mailbox.done(seen);
                if (!flatOut)
                    std::this_thread::sleep_until(started + std::chrono::microseconds(int(1e6 * kBlock / kRate)));
            }
        });
    }
    // The audio thread as a VST 2 host runs it: the chords, the mailbox's request (the
    // wheel as controller 1, a parameter through the host's call just before the block,
    // as VST 2 hosts automate) and the test's own automation while automating.
    using Vst2Automation = std::function<void(AEffect*, torvix::host::Vst2MidiBlock&, int)>;
    void startVst2Audio(AEffect* effect, bool flatOut, const Vst2Automation& everyBlock = {})
    {
        auto buffers = std::make_shared<torvix::host::Vst2Buffers>(effect, kBlock);
        auto midi = std::make_shared<torvix::host::Vst2MidiBlock>(256);
        startAudio(flatOut, [this, effect, buffers, midi, everyBlock](int block, bool request) {
            midi->clear();
            if (editorhost::Score::chordStarts(block))
                for (int step : {0, 4, 7})
                    midi->add(0x90, static_cast<unsigned char>(editorhost::Score::root(block) + step), 100, 5);
            if (editorhost::Score::chordEnds(block))
                for (int step : {0, 4, 7})
                    midi->add(0x80, static_cast<unsigned char>(editorhost::Score::root(block) + step), 0, 50);
            if (request && mailbox.wheel)
                midi->add(0xB0, 1, static_cast<unsigned char>(std::lround(mailbox.value * 127.0)), 0);
            else if (request)
                effect->setParameter(effect, static_cast<VstInt32>(mailbox.id), static_cast<float>(mailbox.value));
            if (everyBlock && automating())
                everyBlock(effect, *midi, block);
            effect->dispatcher(effect, effProcessEvents, 0, 0, midi->events(), 0.f);
            effect->processReplacing(effect, buffers->inputs(), buffers->outputs(), kBlock);
            for (float v : buffers->output(0))
                if (!std::isfinite(v))
                    return false;
            return true;
        });
    }
    void stopAudio()
    {
        stop = true;
        if (audio.joinable())
            audio.join();
    }
    bool automating() const { return automate.load(std::memory_order_relaxed); }

    Mailbox mailbox;
    std::atomic<bool> automate{true}; // the audio thread's own automation (everyBlock)
    std::atomic<bool> stop{false};
    std::atomic<bool> audioOk{true};
    std::thread audio;
};

// For every target (or the first ones) and both its values: the picture of the widget set directly to the
// value, the widget set directly to the other value, then the value automated (on the
// audio thread, or from the controller alone): the screen must show the first picture; the
// slowest time from the block that carried the value (the controller's call) is printed.
inline void checkWidgetsFollow(Door& door, bool fromController, int targets = static_cast<int>(std::size(kTargets)))
{
    double slowest = 0.0;
    ASSERT_TRUE(door.drawn());
    for (int i = 0; i < targets; ++i) {
        const Target& t = kTargets[i];
        SCOPED_TRACE(t.widget);
        QWidget* w = editorWidget(t.widget);
        ASSERT_NE(w, nullptr) << "no widget " << t.widget << " in the editor";
        for (int k = 0; k < 2; ++k) {
            const double value = t.values[k];
            SCOPED_TRACE("value " + std::to_string(value));
            const QImage expected = door.shownWhenSetDirectly(w, value);
            const QImage other = door.shownWhenSetDirectly(w, t.values[1 - k]);
            ASSERT_NE(expected, other) << "the two values look alike";
            Clock::time_point start;
            if (fromController) {
                start = Clock::now();
                door.setFromController(t.id, value);
            } else {
                door.mailbox.post(t.id, value, t.wheel);
                while (!door.mailbox.isApplied())
                    std::this_thread::yield();
                start = door.mailbox.when();
            }
            const double seconds = door.secondsUntilShown(w, expected, start);
            slowest = std::max(slowest, seconds);
            EXPECT_GE(seconds, 0.0) << "the widget never showed the automated value";
            // The VST 2 door passes the value on to the controller too (its 50 ms timer),
            // which brings it to the widget once more: let that pass before the next value.
            door.pump(0.25);
        }
    }
    EXPECT_TRUE(door.audioOk.load());
    std::printf("the widgets showed each automated value within %.0f ms\n", 1000.0 * slowest);
}

// How long the stress runs take per door.
inline double automationSeconds()
{
    const char* s = std::getenv("TORVIX_AUTOMATION_SECONDS");
    const double v = s ? std::atof(s) : 0.0;
    return v > 0.0 ? v : 1.0;
}

// A value for parameter i at audio block b, point k of the block: every parameter moves
// through its range at its own pace.
inline double automatedValue(int i, int block, int k)
{
    const double phase = (block * 4 + k) * (0.002 + 0.0001 * i) + 0.1 * i;
    return 0.5 + 0.5 * std::sin(phase);
}

// After the audio thread's automation stops, the host sets every parameter once more (the
// widgets under test to their first value, the others to the middle): each widget under
// test then shows its value on the screen.
inline void expectWidgetsOnFinalValues(Door& door)
{
    door.automate = false;
    door.pump(0.05);
    EXPECT_TRUE(door.drawn()) << "after the automation";
    for (int i = 0; i < kParameterCount; ++i) {
        double value = 0.5;
        for (const Target& t : kTargets)
            if (t.id == static_cast<ParamID>(i))
                value = t.values[0];
        door.setFromController(static_cast<ParamID>(i), value);
    }
    const auto start = Clock::now();
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.widget);
        QWidget* w = editorWidget(t.widget);
        ASSERT_NE(w, nullptr);
        auto valueShown = [&] { return widgetProperty(w, "value").toDouble(); };
        while (std::abs(valueShown() - t.values[0]) > 1e-3 && secondsSince(start) < kGiveUpSeconds)
            door.pump(0.02);
        EXPECT_NEAR(valueShown(), t.values[0], 1e-3) << "the widget never took the host's last value";
        const QImage shown = door.steadyPicture(w);
        EXPECT_TRUE(shown == door.shownWhenSetDirectly(w, t.values[0]))
            << "the widget shows " << valueShown() << " differently from the same value set directly";
    }
    EXPECT_TRUE(door.audioOk.load());
}

} // namespace editorautomation
