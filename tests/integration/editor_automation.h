#pragma once
// What the tests of the editor following host automation share: the widgets under test
// and their values, the screen's picture of a widget, a host door with audio on a thread
// of its own and the automation mailbox to it (VST 3 and VST 2, with the editor in a real
// X11 window), the check that the screen shows the editor drawn, the checks that the
// widgets show what the host sets, the picture of the editor as it stands and its comparison,
// the SETUP page opened and closed and the host hiding and showing its window.
//
// A picture of the screen is taken once Qt's paints tell that the screen shows what the
// widgets hold (testcommon::PaintWatch, one for each door from its editor's first opening
// on), never once grabs agree: on a busy machine two grabs may agree before a paint came.
#include "common/drawn_editor.h"
#include "common/painted_widgets.h"
#include "editor_host.h"

#include "tools/Vst2Host.h"
#include "tools/X11Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimeLine>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace editorautomation {

using namespace Steinberg;
using namespace conformance;
using editorhost::Frame;
using editorhost::Score;
using torvix::host::Vst2Host;
using torvix::host::Vst2MidiBlock;
using torvix::host::Vst2Plugin;
using torvix::host::X11Window;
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

// What the screen shows where the widget is, grabbed on the Qt thread through Qt's own
// connection to the X server: after every paint Qt flushed before.
inline QImage screenPixelsHere(QWidget* w)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return screen->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The same from any thread.
inline QImage screenPixels(QWidget* w)
{
    QImage shown;
    onQtThread([&] { shown = screenPixelsHere(w); });
    return shown;
}

// What the screen shows where the editor's window is, whichever page it shows (null when no
// editor is shown).
inline QImage editorPixels()
{
    QWidget* w = editorWidget("Footer");
    return w ? screenPixels(w->window()) : QImage();
}

// Whether the widget's value is the given one (on the Qt thread).
inline bool holdsValue(QWidget* w, double value)
{
    return std::abs(w->property("value").toDouble() - value) < 1e-6;
}

// A property of the widget, read on its thread.
inline QVariant widgetProperty(QWidget* w, const char* name)
{
    QVariant value;
    onQtThread([&] { value = w->property(name); });
    return value;
}

// Counts one widget's events of a type, its paint events by default (made, used and deleted
// on the Qt thread).
class EventCount : public QObject {
public:
    explicit EventCount(QWidget* widget, QEvent::Type type = QEvent::Paint) : widget(widget), type(type)
    {
        widget->installEventFilter(this);
    }
    ~EventCount() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == widget && event->type() == type)
            ++count;
        return false;
    }
    QWidget* widget;
    QEvent::Type type;
    std::atomic<int> count{0};
};

// What moves on its own clock in the editor: the tubes and the LFO and arpeggiator lights
// (they follow the sound) and the info display with the patch name it shares (its text fades
// on its own clock).
inline const std::vector<QString>& movingWidgets()
{
    static const std::vector<QString> names = {"ZTO1Tube", "ZTO2Tube", "ZTHPFTube",   "ZTLPFTube", "ZTATube",
                                               "DriveTube", "LFOLED",  "ArpLED", "MultiDisplay", "PatchName"};
    return names;
}

// An automation request from the UI thread to the audio thread: the audio thread applies
// it in its next block and notes when that block was processed. A parameter value, or a
// MIDI controller on channel 1 (the modulation wheel is controller 1).
struct Mailbox {
    std::atomic<int> posted{0};
    std::atomic<int> applied{0};
    ParamID id = 0;
    double value = 0.0;
    int controller = -1; // the controller to send, or -1 for the parameter id
    // With a controller: a parameter value the host sends in the same block after it (-1: none).
    ParamID thenId = 0;
    double thenValue = -1.0;
    std::atomic<Clock::rep> appliedAt{0};

    void post(ParamID i, double v, bool wheel)
    {
        id = i;
        value = v;
        controller = wheel ? 1 : -1;
        thenValue = -1.0;
        posted.fetch_add(1, std::memory_order_release);
    }
    // The controller at a MIDI value (0 to 127), and a value of parameter then after it
    // in the same block when thenV is not negative.
    void postController(int number, int midiValue, ParamID then = 0, double thenV = -1.0)
    {
        id = kFirstControllerProxy + static_cast<ParamID>(number);
        value = midiValue / 127.0;
        controller = number;
        thenId = then;
        thenValue = thenV;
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

// A span of what the audio thread plays (the first output channel), kept when the test
// asks for it: frames counted from the first block on. One span at a time; the audio
// thread copies the frames of each block that fall into it.
class OutputCapture {
public:
    static constexpr int kMostFrames = 1 << 16;

    // Any thread, while no span is being filled: keep frames frames from frame first on.
    void ask(std::int64_t first, int frames)
    {
        asked.store(false, std::memory_order_release);
        spanFirst.store(first, std::memory_order_relaxed);
        spanFrames.store(std::min(frames, kMostFrames), std::memory_order_relaxed);
        filled.store(0, std::memory_order_relaxed);
        asked.store(true, std::memory_order_release);
    }
    bool ready() const
    {
        return asked.load(std::memory_order_acquire) &&
               filled.load(std::memory_order_acquire) >= spanFrames.load(std::memory_order_relaxed);
    }
    // The span, once ready.
    std::vector<float> taken() const
    {
        return std::vector<float>(samples.get(), samples.get() + spanFrames.load(std::memory_order_relaxed));
    }
    // Frames the audio thread played so far.
    std::int64_t played() const { return playedFrames.load(std::memory_order_acquire); }

    // Audio thread, after each block.
    void add(const float* block, int frames)
    {
        const std::int64_t start = playedFrames.load(std::memory_order_relaxed);
        if (asked.load(std::memory_order_acquire)) {
            const std::int64_t first = spanFirst.load(std::memory_order_relaxed);
            const std::int64_t from = std::max(start, first);
            const std::int64_t to = std::min(start + frames, first + spanFrames.load(std::memory_order_relaxed));
            for (std::int64_t f = from; f < to; ++f)
                samples[static_cast<std::size_t>(f - first)] = block[f - start];
            if (to > from)
                filled.fetch_add(static_cast<int>(to - from), std::memory_order_release);
        }
        playedFrames.store(start + frames, std::memory_order_release);
    }

private:
    std::unique_ptr<float[]> samples{new float[kMostFrames]()};
    std::atomic<bool> asked{false};
    std::atomic<std::int64_t> spanFirst{0};
    std::atomic<int> spanFrames{0};
    std::atomic<int> filled{0};
    std::atomic<std::int64_t> playedFrames{0};
};

// A note of the host's own, sent on the audio thread at its next block: a key to start
// or to end (-1: none).
struct HostNote {
    std::atomic<int> start{-1};
    std::atomic<int> end{-1};
};

// One door with its editor open in a host window and audio on its own thread: the UI
// thread pumps the window and the plug-in's timers as a host does.
class Door {
public:
    virtual ~Door() = default;
    // One step of the host's loop: window events, timers, the editor's idle call.
    virtual void pumpOnce() = 0;
    virtual void setFromController(ParamID id, double value) = 0;
    // The parameter's value as the host reads it back.
    virtual double hostReads(ParamID id) = 0;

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

    // Watches the paints of the editor's widgets from now on, before the editor first opens
    // (on the Qt thread; the application is the plug-in's, made with its first instance).
    void watchPaints()
    {
        onQtThread([&] {
            if (!paintWatch && QCoreApplication::instance())
                paintWatch = new testcommon::PaintWatch;
        });
    }
    // Before the plug-in's instance goes (and its application, maybe, with it).
    void unwatchPaints()
    {
        onQtThread([&] { delete paintWatch.data(); });
    }
    // The host hid its window: from now on the screen shows a widget only once it painted
    // again.
    void markPaints()
    {
        onQtThread([&] {
            if (paintWatch)
                paintWatch->mark();
        });
    }

    // What the screen shows where the area is, once it shows what the area's widgets hold
    // (but those named in moving and the widgets inside them) and, where given, holds()
    // answers true (on the Qt thread), the host's loop turning meanwhile. A failure names
    // the widgets that never painted what they hold.
    QImage shownPicture(QWidget* area, const std::vector<QString>& moving = {}, const std::function<bool()>& holds = {})
    {
        return pictureOnceShown(area,
                                [&] {
                                    if (holds && !holds())
                                        return area->objectName().toStdString() + " (not as it should stand: " +
                                               testcommon::drawnState(area).left(80).toStdString() + ")";
                                    return notShown(area, moving);
                                },
                                "the screen never came to show these widgets as they stand");
    }

    // Sets the widget to the value directly and answers what the screen then shows, once the
    // widget painted the value after the set. A widget that holds the value already is set to
    // another one first, in the same turn of the Qt thread: the picture shows a paint of the
    // set all the same. Where the host's passing on of an earlier value (the VST 2 door's
    // timer) overtook the set, the widget is set again.
    QImage shownWhenSetDirectly(QWidget* w, double value)
    {
        int before = 0;
        auto set = [&] { // on the Qt thread
            before = paintWatch ? paintWatch->paints(w) : 0;
            if (holdsValue(w, value))
                QMetaObject::invokeMethod(w, "setValue", Qt::DirectConnection, Q_ARG(double, value < 0.5 ? 1.0 : 0.0));
            QMetaObject::invokeMethod(w, "setValue", Qt::DirectConnection, Q_ARG(double, value));
        };
        onQtThread(set);
        return pictureOnceShown(w,
                                [&] {
                                    if (holdsValue(w, value))
                                        return notShown(w, {}, before);
                                    set();
                                    return w->objectName().toStdString() + " (set again: an earlier value came)";
                                },
                                "the screen never came to show the widget set directly");
    }

    // On the Qt thread: the widgets of the area that the screen does not show as they stand
    // (empty when it shows them all), and the area itself when it was not painted since it
    // had paintsBefore paints.
    std::string notShown(QWidget* area, const std::vector<QString>& moving = {}, int paintsBefore = -1) const
    {
        if (!paintWatch)
            return "(no paint watch)";
        if (paintWatch->paints(area) <= paintsBefore)
            return area->objectName().toStdString() + " (not painted since the change)";
        return paintWatch->notShown(area, moving);
    }

    // Turns the host's loop until look (on the Qt thread: what is not shown yet) finds
    // nothing missing, or the deadline passes; answers the grab of the area taken in the
    // turn of the Qt thread that found nothing missing (or the last one).
    QImage pictureOnceShown(QWidget* area, const std::function<std::string()>& look, const char* failure)
    {
        QImage picture;
        std::string missing;
        for (const auto start = Clock::now(); picture.isNull(); pump(0.02))
            onQtThread([&] {
                missing = look();
                if (missing.empty() || secondsSince(start) >= kGiveUpSeconds)
                    picture = screenPixelsHere(area);
            });
        EXPECT_EQ(missing, "") << failure;
        return picture;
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
    // The audio thread as a VST 2 host runs it: the chords, the mailbox's request (a
    // controller as MIDI, a parameter through the host's call just before the block,
    // as VST 2 hosts automate) and the test's own automation while automating.
    using Vst2Automation = std::function<void(AEffect*, torvix::host::Vst2MidiBlock&, int)>;
    void startVst2Audio(AEffect* effect, bool flatOut, const Vst2Automation& everyBlock = {})
    {
        auto buffers = std::make_shared<torvix::host::Vst2Buffers>(effect, kBlock);
        auto midi = std::make_shared<torvix::host::Vst2MidiBlock>(256);
        startAudio(flatOut, [this, effect, buffers, midi, everyBlock](int block, bool request) {
            midi->clear();
            if (playNotes && editorhost::Score::chordStarts(block))
                for (int step : {0, 4, 7})
                    midi->add(0x90, static_cast<unsigned char>(editorhost::Score::root(block) + step), 100, 5);
            if (playNotes && editorhost::Score::chordEnds(block))
                for (int step : {0, 4, 7})
                    midi->add(0x80, static_cast<unsigned char>(editorhost::Score::root(block) + step), 0, 50);
            if (const int key = hostNote.start.exchange(-1); key >= 0)
                midi->add(0x90, static_cast<unsigned char>(key), 100, 0);
            if (const int key = hostNote.end.exchange(-1); key >= 0)
                midi->add(0x80, static_cast<unsigned char>(key), 0, 0);
            if (request && mailbox.controller >= 0)
                midi->add(0xB0, static_cast<unsigned char>(mailbox.controller),
                          static_cast<unsigned char>(std::lround(mailbox.value * 127.0)), 0);
            else if (request)
                effect->setParameter(effect, static_cast<VstInt32>(mailbox.id), static_cast<float>(mailbox.value));
            if (request && mailbox.controller >= 0 && mailbox.thenValue >= 0.0)
                effect->setParameter(effect, static_cast<VstInt32>(mailbox.thenId), static_cast<float>(mailbox.thenValue));
            if (everyBlock && automating())
                everyBlock(effect, *midi, block);
            effect->dispatcher(effect, effProcessEvents, 0, 0, midi->events(), 0.f);
            effect->processReplacing(effect, buffers->inputs(), buffers->outputs(), kBlock);
            capture.add(buffers->output(0).data(), kBlock);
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

    // The span from seconds after frame from on (seconds of audio), frames long, once
    // the audio thread played it, the host's loop turning meanwhile; empty when it never
    // came.
    std::vector<float> played(std::int64_t from, double seconds, int frames)
    {
        capture.ask(from + static_cast<std::int64_t>(seconds * kRate), frames);
        for (const auto start = Clock::now(); !capture.ready() && secondsSince(start) < kGiveUpSeconds;)
            pump(0.02);
        return capture.ready() ? capture.taken() : std::vector<float>();
    }

    // The audio thread's own automation stops: answers once no block automates any more
    // (a block that began before may still be automating), the host's loop turning meanwhile.
    bool stopAutomation()
    {
        automate = false;
        const std::int64_t played = capture.played();
        for (const auto start = Clock::now(); capture.played() == played && secondsSince(start) < kGiveUpSeconds;)
            pump(0.01);
        return capture.played() != played;
    }

    Mailbox mailbox;
    OutputCapture capture;
    HostNote hostNote;
    bool playNotes = true; // the audio thread plays its chords (else blocks without notes)
    std::atomic<bool> automate{true}; // the audio thread's own automation (everyBlock)
    std::atomic<bool> stop{false};
    std::atomic<bool> audioOk{true};
    std::thread audio;
    QPointer<testcommon::PaintWatch> paintWatch; // on the Qt thread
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

// The host sets every parameter from its own controls: the widgets under test to their
// value which (0 or 1), the others to other(parameter). Answers once each widget under test
// holds its value, the host's loop turning meanwhile; a failure names one that never did.
inline void setEveryParameter(Door& door, int which, const std::function<double(int)>& other)
{
    for (int i = 0; i < kParameterCount; ++i) {
        double value = other(i);
        for (const Target& t : kTargets)
            if (t.id == static_cast<ParamID>(i))
                value = t.values[which];
        door.setFromController(static_cast<ParamID>(i), value);
    }
    const auto start = Clock::now();
    for (const Target& t : kTargets) {
        QWidget* w = editorWidget(t.widget);
        ASSERT_NE(w, nullptr) << "no widget " << t.widget;
        auto valueShown = [&] { return widgetProperty(w, "value").toDouble(); };
        while (std::abs(valueShown() - t.values[which]) > 1e-3 && secondsSince(start) < kGiveUpSeconds)
            door.pump(0.02);
        EXPECT_NEAR(valueShown(), t.values[which], 1e-3) << t.widget << " never took the host's value";
    }
}

// After the audio thread's automation stops, the host sets every parameter once more (the
// widgets under test to their first value, the others to the middle): each widget under
// test then shows its value on the screen as it does when set to it directly.
inline void expectWidgetsOnFinalValues(Door& door)
{
    EXPECT_TRUE(door.stopAutomation()) << "the audio thread stopped";
    EXPECT_TRUE(door.drawn()) << "after the automation";
    setEveryParameter(door, 0, [](int) { return 0.5; });
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.widget);
        QWidget* w = editorWidget(t.widget);
        ASSERT_NE(w, nullptr);
        const QImage shown =
            door.shownPicture(w, {}, [&] { return std::abs(w->property("value").toDouble() - t.values[0]) < 1e-3; });
        EXPECT_NEAR(door.hostReads(t.id), t.values[0], 1e-6) << "the value the host reads back";
        EXPECT_TRUE(shown == door.shownWhenSetDirectly(w, t.values[0]))
            << "the widget shows " << widgetProperty(w, "value").toDouble()
            << " differently from the same value set directly";
    }
    EXPECT_TRUE(door.audioOk.load());
}

// A VST 2 host reads a parameter back (its index is the parameter's id).
inline double vst2HostReads(Vst2Plugin& plugin, ParamID id)
{
    return plugin.effect()->getParameter(plugin.effect(), static_cast<VstInt32>(id));
}

class Vst3Door : public Door {
public:
    Vst3Door(Plug& plug, torvix::host::HostContext& context) : plug(plug), context(context), frame(context) {}
    ~Vst3Door() override { close(); }

    // Opens the editor and starts the audio thread; paced at real time unless flatOut.
    bool open(bool flatOut, const std::function<void(Block&, int)>& everyBlock = {})
    {
        prepare(plug, kRate, kBlock);
        prepared = true;
        if (!openView())
            return false;
        last = Clock::now();
        auto b = std::make_shared<Block>(plug.component, kBlock, kRate);
        startAudio(flatOut, [this, b, everyBlock](int block, bool request) {
            if (playNotes && Score::chordStarts(block))
                for (int32 step : {0, 4, 7})
                    b->noteOn(Score::root(block) + step, 0.9f, 3);
            if (playNotes && Score::chordEnds(block))
                for (int32 step : {0, 4, 7})
                    b->noteOff(Score::root(block) + step, 100);
            if (const int key = hostNote.start.exchange(-1); key >= 0)
                b->noteOn(key, 0.8f, 0);
            if (const int key = hostNote.end.exchange(-1); key >= 0)
                b->noteOff(key, 0);
            if (request)
                b->setParameter(mailbox.controller >= 0 ? kFirstControllerProxy + mailbox.controller : mailbox.id,
                                mailbox.value, 0);
            if (request && mailbox.controller >= 0 && mailbox.thenValue >= 0.0)
                b->setParameter(mailbox.thenId, mailbox.thenValue, 0);
            if (everyBlock && automating())
                everyBlock(*b, block);
            const bool ran = b->run(plug.processor, kBlock) == kResultOk;
            capture.add(b->out(0, 0), kBlock);
            return ran && std::isfinite(b->outputPeak(kBlock));
        });
        return true;
    }
    // A view of the editor in the host's window (made at the first call).
    bool openView()
    {
        ViewRect rect;
        view = plug.controller->createView(ViewType::kEditor);
        if (!view || view->getSize(&rect) != kResultOk)
            return false;
        std::string error;
        if (!window)
            window = X11Window::open(rect.getWidth(), rect.getHeight(), "editor automation", error);
        if (!window)
            return false;
        watchPaints();
        view->setFrame(&frame);
        return view->attached(window->handle(), kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    // The host closes the editor: the view is removed and released.
    void closeView()
    {
        if (!view)
            return;
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
    }
    void close()
    {
        stopAudio();
        closeView();
        unwatchPaints();
        if (prepared)
            unprepare(plug);
        prepared = false;
        window.reset();
    }
    void pumpOnce() override
    {
        window->drainEvents();
        const auto now = Clock::now();
        context.advanceTime(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    void setFromController(ParamID id, double value) override { plug.controller->setParamNormalized(id, value); }
    double hostReads(ParamID id) override { return plug.controller->getParamNormalized(id); }

    Plug& plug;
    torvix::host::HostContext& context;
    Frame frame;
    IPlugView* view = nullptr;
    bool prepared = false;
    std::unique_ptr<X11Window> window;
    Clock::time_point last;
};

class Vst2Door : public Door {
public:
    ~Vst2Door() override { close(); }

    // Opens the editor of the bundle's plug-in and, unless audio is false, starts the audio thread.
    bool open(bool flatOut, const std::function<void(AEffect*, Vst2MidiBlock&, int)>& everyBlock = {},
              bool audio = true, const std::string& bundle = bundlePath())
    {
        std::string error;
        plugin = Vst2Plugin::load(bundle, host, error);
        if (!plugin || !plugin->prepare(kRate, kBlock, error))
            return false;
        AEffect* effect = plugin->effect();
        ERect* rect = nullptr;
        plugin->dispatch(effEditGetRect, 0, 0, &rect);
        if (!rect)
            return false;
        window = X11Window::open(rect->right - rect->left, rect->bottom - rect->top, "editor automation (VST 2)", error);
        watchPaints();
        if (!window || plugin->dispatch(effEditOpen, 0, 0, window->handle()) == 0)
            return false;
        opened = true;
        if (audio)
            startVst2Audio(effect, flatOut, everyBlock);
        return true;
    }
    void close()
    {
        stopAudio();
        if (opened)
            plugin->dispatch(effEditClose);
        opened = false;
        unwatchPaints();
        if (plugin)
            plugin->unprepare();
        plugin.reset();
        window.reset();
    }
    void pumpOnce() override
    {
        window->drainEvents();
        plugin->dispatch(effEditIdle);
    }
    void setFromController(ParamID id, double value) override
    {
        plugin->effect()->setParameter(plugin->effect(), static_cast<VstInt32>(id), static_cast<float>(value));
    }
    double hostReads(ParamID id) override { return vst2HostReads(*plugin, id); }
    bool reopen() { return plugin->dispatch(effEditOpen, 0, 0, window->handle()) != 0; }

    Vst2Host host;
    std::unique_ptr<Vst2Plugin> plugin;
    std::unique_ptr<X11Window> window;
    bool opened = false;
};

// Paints over the places of the named widgets inside area in its picture: what moves on
// its own clock (on the Qt thread).
inline void paintOver(QImage& picture, QWidget* area, const std::vector<QString>& names)
{
    QPainter painter(&picture);
    for (QWidget* w : area->findChildren<QWidget*>())
        for (const QString& name : names)
            if (w->objectName() == name && w->isVisibleTo(area))
                painter.fillRect(QRect(w->mapTo(area, QPoint(0, 0)), w->size()), Qt::magenta);
}

// The area as the screen shows it once it shows what the area's widgets hold, with what
// moves on its own painted over.
inline QImage settledPicture(Door& door, QWidget* area)
{
    QImage picture = door.shownPicture(area, movingWidgets());
    onQtThread([&] { paintOver(picture, area, movingWidgets()); });
    return picture;
}

// The editor's window, settled.
inline QImage settledEditor(Door& door)
{
    QWidget* footer = editorWidget("Footer");
    if (!footer)
        return QImage();
    QWidget* window = nullptr;
    onQtThread([&] { window = footer->window(); });
    return settledPicture(door, window);
}

// Pixels in which two pictures of the editor differ (all of them when their sizes do).
inline int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height() + b.width() * b.height();
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// A check that two pictures of the editor agree; a failure saves both as PNG files in the
// temporary folder.
inline ::testing::AssertionResult samePicture(const QImage& before, const QImage& after, const char* what)
{
    const int differing = differingPixels(before, after);
    if (differing == 0)
        return ::testing::AssertionSuccess();
    static int saved = 0;
    const std::string stem = (std::filesystem::temp_directory_path() /
                              ("torvix-pages-" + std::to_string(::getpid()) + "-" + std::to_string(++saved)))
                                 .string();
    before.save(QString::fromStdString(stem + "-before.png"));
    after.save(QString::fromStdString(stem + "-after.png"));
    return ::testing::AssertionFailure() << what << ": " << differing << " pixels differ (" << stem
                                         << "-before.png and -after.png)";
}

// The host's SETUP button in the footer is clicked; answers once the page it opens (or the
// play page it goes back to) stands. An opened SETUP page stands when its blurred backdrop has
// faded in.
inline bool clickSetup(Door& door, bool opens)
{
    QWidget* footer = editorWidget("Footer");
    if (!footer)
        return false;
    onQtThread([&] {
        for (QAbstractButton* b : footer->findChildren<QAbstractButton*>())
            if (b->objectName() == QLatin1String("SetupPage"))
                b->click();
    });
    auto faded = [&] {
        bool done = false;
        onQtThread([&] {
            for (QWidget* w : footer->window()->findChildren<QWidget*>())
                if (QByteArray(w->metaObject()->className()) == "SetupPage")
                    for (QTimeLine* fade : w->findChildren<QTimeLine*>())
                        done = fade->state() == QTimeLine::NotRunning && fade->currentTime() == fade->duration();
        });
        return done;
    };
    bool shown = !opens;
    for (const auto start = Clock::now(); !shown && secondsSince(start) < kGiveUpSeconds;) {
        door.pump(0.05);
        shown = faded();
    }
    return shown && (editorWidget("paramOsc1Shape") != nullptr) == !opens;
}

// The host hides its window with the editor in it and shows it again; answers once the
// editor noticed both.
inline bool hideAndShow(Door& door, X11Window& window)
{
    QWidget* footer = editorWidget("Footer");
    if (!footer)
        return false;
    auto painting = [&] {
        bool on = false;
        onQtThread([&] { on = footer->window()->updatesEnabled(); });
        return on;
    };
    window.setShown(false);
    for (const auto start = Clock::now(); painting() && secondsSince(start) < kGiveUpSeconds;)
        door.pumpOnce();
    if (painting())
        return false;
    door.markPaints(); // the editor shows once painted anew
    window.setShown(true);
    for (const auto start = Clock::now(); !painting() && secondsSince(start) < kGiveUpSeconds;)
        door.pumpOnce();
    return painting() && door.drawn();
}

} // namespace editorautomation
