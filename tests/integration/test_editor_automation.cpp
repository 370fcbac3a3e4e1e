// The editor follows host automation, in a real X11 window through both doors, with the
// audio processed on a thread of its own as hosts do. A knob, a switch, a four-way
// selector and the modulation wheel are automated on the audio thread (the wheel as MIDI
// controller 1) and, through the VST 3 door, from the controller alone
// (setParamNormalized on the UI thread): each widget comes to show on the screen what it
// shows when set directly to that value (the slowest time is printed). Through the VST 2 door the host also sets
// a value with processing stopped (resumed, no blocks): the editor follows all the same;
// and it hides its window without closing the editor: nothing of the editor paints until
// the window is shown again, and then the editor shows what changed at once. Through both
// doors, a value the host sets on its own thread after automation on the audio thread, with
// processing stopped and the editor closed or hidden, is what the editor shows once it is
// opened or shown again. The screen shows the editor drawn, whole, before the checks and
// after it was opened or shown again. Through both doors, the pages show the plug-in's values
// through a user's round trip: the play page after SETUP looks as before it, and SETUP after
// the host hid and showed its window as before.
//
// EditorAutomationThreads automates every parameter for a while (TORVIX_AUTOMATION_SECONDS
// per door, 1 by default) with the editor open: under ThreadSanitizer
// (scripts/tsan-check.sh) it must report nothing; in every build the widgets then follow
// the host's last values.
#include "common/window_system_input.h"
#include "editor_automation.h"
#include "editor_host.h"

#include "tools/Vst2Host.h"
#include "tools/X11Window.h"

#include <QApplication>
#include <QAbstractButton>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimeLine>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <mutex>

namespace {

using namespace conformance;
using namespace editorautomation;
using torvix::host::Vst2Buffers;
using torvix::host::Vst2Host;
using torvix::host::Vst2MidiBlock;
using torvix::host::Vst2Plugin;
using torvix::host::X11Window;
using editorhost::Frame;
using editorhost::haveDisplay;
using editorhost::Score;

class EditorAutomation : public PlugFixture
{
};

// Counts the paint events of one editor's widgets (made, used and deleted on the Qt thread).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* editor) : editor(editor) { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window() == editor)
            ++paints;
        return false;
    }
    QWidget* editor;
    std::atomic<int> paints{0};
};
// The values one widget shows at its paints (made, used and deleted on the Qt thread).
class PaintedValues : public QObject {
public:
    explicit PaintedValues(QWidget* widget) : widget(widget) { widget->installEventFilter(this); }
    ~PaintedValues() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == widget && event->type() == QEvent::Paint) {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(widget->property("value").toDouble());
        }
        return false;
    }
    std::vector<double> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
    QWidget* widget;
    std::mutex mutex;
    std::vector<double> values;
};
class EditorAutomationThreads : public PlugFixture
{
};

// A user's round trip through the pages, with every parameter away from the values the
// forms start their controls at: the play page, SETUP opened, the host hiding and showing
// its window, SETUP closed, hidden and shown once more. Each page shows the plug-in's values
// the whole way: the settled play page after SETUP is the one before it, pixel for pixel,
// and so are SETUP after the hide and show and the play page after the last one.
void checkPagesRoundTrip(Door& door, X11Window& window)
{
    setEveryParameter(door, 1, [](int i) { return i % 2 ? 0.8 : 0.3; });
    ASSERT_TRUE(door.drawn());
    const QImage play = settledEditor(door);
    ASSERT_FALSE(play.isNull());

    ASSERT_TRUE(clickSetup(door, true)) << "SETUP never opened";
    const QImage setup = settledEditor(door);
    ASSERT_TRUE(hideAndShow(door, window)) << "the editor never noticed the host hiding and showing it";
    EXPECT_TRUE(samePicture(setup, settledEditor(door), "SETUP after a hide and show"));

    ASSERT_TRUE(clickSetup(door, false)) << "SETUP never closed";
    EXPECT_TRUE(samePicture(play, settledEditor(door), "the play page after SETUP"));
    ASSERT_TRUE(hideAndShow(door, window)) << "the editor never noticed the host hiding and showing it";
    EXPECT_TRUE(samePicture(play, settledEditor(door), "the play page after SETUP and a hide and show"));
}

} // namespace

TEST_F(EditorAutomation, Vst3WidgetsFollowAutomationOnTheAudioThread)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3Door door(*plug, *context);
    ASSERT_TRUE(door.open(false));
    checkWidgetsFollow(door, false);
}

TEST_F(EditorAutomation, Vst3WidgetsFollowTheControllerAlone)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3Door door(*plug, *context);
    ASSERT_TRUE(door.open(false));
    checkWidgetsFollow(door, true);
}

TEST(EditorAutomationVst2, WidgetsFollowAutomationOnTheAudioThread)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Door door;
    ASSERT_TRUE(door.open(false));
    ASSERT_EQ(door.plugin->text(effGetParamName, 27).substr(0, 3), "LPF"); // VST 2 indices are the parameter ids
    checkWidgetsFollow(door, false);
}

// A host that stops processing while its transport stands (the effect stays resumed) and
// moves a value from its own controls or an automation lane: the knob follows within the
// editor's idle, and an editor opened anew shows a value set while it was closed.
TEST(EditorAutomationVst2, WidgetsFollowTheHostWithProcessingStopped)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Door door;
    ASSERT_TRUE(door.open(false, {}, false));
    checkWidgetsFollow(door, true, 1);

    const Target& knob = kTargets[0];
    door.plugin->dispatch(effEditClose);
    door.setFromController(knob.id, knob.values[1]);
    door.pump(0.1);
    ASSERT_NE(door.plugin->dispatch(effEditOpen, 0, 0, door.window->handle()), 0);
    door.pump(0.1);
    EXPECT_TRUE(door.drawn()) << "the reopened editor";
    QWidget* w = editorWidget(knob.widget);
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(widgetProperty(w, "value").toDouble(), knob.values[1], 1e-3) << "the reopened editor's knob";
}

// A host that hides its window without closing the editor (Ardour's usual close), while the
// audio plays and the host moves a knob: nothing of the editor paints, and the first idle
// after the host shows the window again shows the knob where the host put it.
TEST(EditorAutomationVst2, HiddenByTheHostTheEditorPaintsNothingAndShowsTheChangeAtOnce)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Door door;
    ASSERT_TRUE(door.open(false));
    ASSERT_TRUE(door.drawn());
    const Target& knob = kTargets[0];
    QWidget* w = editorWidget(knob.widget);
    ASSERT_NE(w, nullptr);
    const QImage moved = door.shownWhenSetDirectly(w, knob.values[1]);
    ASSERT_NE(door.shownWhenSetDirectly(w, knob.values[0]), moved);
    // The footer as it was first painted, its info display left aside (it animates).
    QWidget* footer = editorWidget("Footer");
    ASSERT_NE(footer, nullptr);
    const QImage footerBefore = settledPicture(door, footer);

    PaintCounter* counter = nullptr;
    onQtThread([&] { counter = new PaintCounter(w->window()); });
    door.window->setShown(false);
    // The editor notices at its next idle: it stops painting.
    bool painting = true;
    for (const auto start = Clock::now(); painting && secondsSince(start) < kGiveUpSeconds;) {
        door.pumpOnce();
        onQtThread([&] { painting = w->window()->updatesEnabled(); });
    }
    ASSERT_FALSE(painting) << "the editor never noticed that the host hid it";
    counter->paints = 0;
    door.setFromController(knob.id, knob.values[1]);
    door.pump(0.5);
    EXPECT_EQ(counter->paints.load(), 0) << "paints of the hidden editor";

    door.markPaints(); // the footer's picture below is of its paint once shown again
    door.window->setShown(true);
    const double seconds = door.secondsUntilShown(w, moved, Clock::now());
    EXPECT_GE(seconds, 0.0) << "the shown editor never showed the knob where the host put it";
    EXPECT_TRUE(door.drawn()) << "the editor shown again";
    EXPECT_GT(counter->paints.load(), 0);
    // Shown again, the editor is painted whole once more: a picture copied over the last one
    // (the footer's frame is drawn at 255 of 256) would come out brighter where it is bright.
    const QImage footerAfter = settledPicture(door, footer);
    EXPECT_EQ(differingPixels(footerAfter, footerBefore), 0) << "pixels of the footer changed by painting it again";
    onQtThread([&] { delete counter; });
    EXPECT_TRUE(door.audioOk.load());
}

// A host that automates a knob on the audio thread, then stops processing without suspending
// the effect (its transport stands) and moves the knob on its own thread while the editor is
// closed, or hidden in its window (the host then idles the editor no more, as hosts do with a
// window they hide): the editor opened or shown again shows the host's value after one idle,
// and keeps showing it; the host reads the same value back.
enum class Away { Closed, Hidden };

template <class DoorType, class Reopen>
void checkEditorShowsTheValueSetWhileAway(DoorType& door, Away away, Reopen reopen)
{
    const Target& knob = kTargets[0];
    ASSERT_TRUE(door.drawn());
    QWidget* w = editorWidget(knob.widget);
    ASSERT_NE(w, nullptr);
    const QImage hostValuePicture = door.shownWhenSetDirectly(w, knob.values[1]);
    ASSERT_NE(door.shownWhenSetDirectly(w, knob.values[0]), hostValuePicture);

    if (away == Away::Hidden)
        door.window->setShown(false);
    else
        reopen(false);
    door.mailbox.post(knob.id, knob.values[0], false);
    const auto automationStart = Clock::now();
    while (!door.mailbox.isApplied() && secondsSince(automationStart) < 30.0)
        std::this_thread::yield();
    ASSERT_TRUE(door.mailbox.isApplied()) << "the audio thread never took the automation";
    door.stopAudio(); // processing stops; the effect is not suspended
    door.setFromController(knob.id, knob.values[1]);
    // A while passes with the host's loop turning but no editor idle.
    for (const auto start = Clock::now(); secondsSince(start) < 0.3;) {
        door.window->drainEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
    }

    // From its first paint on (the first idle after the host shows it again) the knob shows
    // the host's value; opened again, it has it when the open returns.
    PaintedValues* painted = nullptr;
    onQtThread([&] { painted = new PaintedValues(w); });
    auto valueShown = [&] { return widgetProperty(w, "value").toDouble(); };
    if (away == Away::Hidden) {
        door.window->setShown(true);
    } else {
        ASSERT_TRUE(reopen(true));
        EXPECT_NEAR(valueShown(), knob.values[1], 1e-3) << "the reopened editor's knob";
    }
    const auto shownAgain = Clock::now();
    while (painted->taken().empty() && secondsSince(shownAgain) < kGiveUpSeconds)
        door.pumpOnce();
    const std::vector<double> values = painted->taken();
    ASSERT_FALSE(values.empty()) << "the knob was never painted again";
    EXPECT_NEAR(values.front(), knob.values[1], 1e-3) << "the knob's first paint";
    const double seconds = door.secondsUntilShown(w, hostValuePicture, shownAgain);
    EXPECT_GE(seconds, 0.0) << "the screen never showed the host's value";
    EXPECT_TRUE(door.drawn()) << "the editor opened or shown again";
    // And it stays there: nothing older arrives later.
    door.pump(0.5);
    EXPECT_NEAR(valueShown(), knob.values[1], 1e-3) << "the editor's knob a while later";
    EXPECT_TRUE(screenPixels(w) == hostValuePicture) << "the screen a while later shows another value";
    EXPECT_NEAR(door.hostReads(knob.id), knob.values[1], 1e-6) << "the value the host reads back";
    for (double v : painted->taken())
        EXPECT_NEAR(v, knob.values[1], 1e-3) << "a later paint of the knob";
    onQtThread([&] { delete painted; });
    EXPECT_TRUE(door.audioOk.load());
}

TEST_F(EditorAutomation, Vst3ReopenedOrShownAgainAfterProcessingStoodTheEditorShowsTheHostsValue)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    for (Away away : {Away::Closed, Away::Hidden}) {
        SCOPED_TRACE(away == Away::Closed ? "closed" : "hidden");
        Vst3Door door(*plug, *context);
        ASSERT_TRUE(door.open(false));
        checkEditorShowsTheValueSetWhileAway(
            door, away,
            [&](bool open) {
                if (!open) {
                    door.closeView();
                    return true;
                }
                return door.openView();
            });
        door.close();
    }
}

TEST(EditorAutomationVst2, ReopenedOrShownAgainAfterProcessingStoodTheEditorShowsTheHostsValue)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    for (Away away : {Away::Closed, Away::Hidden}) {
        SCOPED_TRACE(away == Away::Closed ? "closed" : "hidden");
        Vst2Door door;
        ASSERT_TRUE(door.open(false));
        checkEditorShowsTheValueSetWhileAway(
            door, away,
            [&](bool open) {
                if (!open) {
                    door.plugin->dispatch(effEditClose);
                    return true;
                }
                return door.reopen();
            });
    }
}

TEST(EditorAutomationVst2, PagesShowThePluginsValuesAfterSetupAndAHideAndShow)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Door door;
    ASSERT_TRUE(door.open(false, {}, false));
    checkPagesRoundTrip(door, *door.window);
}

TEST_F(EditorAutomation, Vst3PagesShowThePluginsValuesAfterSetupAndAHideAndShow)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3Door door(*plug, *context);
    door.playNotes = false;
    ASSERT_TRUE(door.open(false));
    checkPagesRoundTrip(door, *door.window);
    door.close();
}

// Every parameter automated four times a block on the audio thread (the modulation wheel
// as controller 1) while the UI thread pumps the open editor and passes the automation to
// the controller as hosts do, reading parameter values and texts.
TEST_F(EditorAutomationThreads, Vst3EveryParameterWithTheEditorOpen)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3Door door(*plug, *context);
    std::atomic<int> lastBlock{0};
    ASSERT_TRUE(door.open(true, [&](Block& b, int block) {
        for (int i = 0; i < kParameterCount; ++i)
            for (int k = 0; k < 4; ++k)
                b.setParameter(static_cast<ParamID>(i), automatedValue(i, block, k), k * kBlock / 4);
        for (int k = 0; k < 4; ++k)
            b.setParameter(kFirstControllerProxy + 1, std::round(127.0 * automatedValue(60, block, k)) / 127.0,
                           k * kBlock / 4);
        lastBlock.store(block, std::memory_order_relaxed);
    }));
    const auto start = Clock::now();
    String128 text{};
    while (secondsSince(start) < automationSeconds()) {
        door.pump(0.02);
        const int block = lastBlock.load(std::memory_order_relaxed);
        for (int i = 0; i < kParameterCount; ++i) {
            door.setFromController(static_cast<ParamID>(i), automatedValue(i, block, 3));
            plug->controller->getParamStringByValue(static_cast<ParamID>(i), plug->controller->getParamNormalized(i),
                                                    text);
        }
    }
    expectWidgetsOnFinalValues(door);
}

TEST(EditorAutomationThreadsVst2, EveryParameterWithTheEditorOpen)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Door door;
    ASSERT_TRUE(door.open(true, [&](AEffect* effect, Vst2MidiBlock& midi, int block) {
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < kParameterCount; ++i)
                effect->setParameter(effect, i, static_cast<float>(automatedValue(i, block, k)));
            midi.add(0xB0, 1, static_cast<unsigned char>(std::lround(127.0 * automatedValue(60, block, k))),
                     k * kBlock / 4);
        }
    }));
    AEffect* effect = door.plugin->effect();
    const auto start = Clock::now();
    char text[64];
    while (secondsSince(start) < automationSeconds()) {
        door.pump(0.02);
        for (int i = 0; i < kParameterCount; ++i) {
            effect->getParameter(effect, i);
            door.plugin->dispatch(effGetParamDisplay, i, 0, text);
        }
    }
    expectWidgetsOnFinalValues(door);
}

// ---------------------------------------------------------------------------------------
// A host's value after a MIDI controller's report. A parameter a MIDI controller moves (the
// modulation wheel, or a parameter a controller is assigned to) reaches the host at the
// plug-in's next 40 ms tick; a value the host sets after the controller's is newer: the host
// hears no edit after it, and host and plug-in end on it. Without a value of the host, the
// controller's last value reaches the host; a controller value after the host's stands.
namespace {

// The host's edits as it heard them, in order.
struct Heard {
    ParamID id;
    double value;
};

// The VST 3 host's side of the edits: heard on the UI thread and, as hosts do, given back
// to the processor in its next block.
class EchoingHandler : public torvix::host::ComponentHandler {
public:
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) SMTG_OVERRIDE
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back({id, value});
        echoes.push_back({id, value});
        return kResultOk;
    }
    // Audio thread (the host's): the edits heard since the last block go to this one, but
    // for a parameter the block carries a value of the host's for.
    void echoInto(Block& b)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Heard& e : echoes) {
            bool carried = false;
            for (int32 q = 0; q < b.changes.getParameterCount(); ++q)
                carried = carried || b.changes.getParameterData(q)->getParameterId() == e.id;
            if (!carried)
                b.setParameter(e.id, e.value, 0);
        }
        echoes.clear();
    }
    // The host set a value of its own: the edits it heard before are not given back.
    void hostSets(ParamID id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        echoes.erase(std::remove_if(echoes.begin(), echoes.end(), [id](const Heard& e) { return e.id == id; }),
                     echoes.end());
    }
    std::vector<Heard> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

private:
    std::mutex mutex;
    std::vector<Heard> heard;
    std::vector<Heard> echoes;
};

// How the host's value comes: the host's call on its UI thread (VST 3 setParamNormalized,
// VST 2 setParameter), or on its audio thread (VST 2 setParameter just before a block, VST 3
// in the processor's input queue only, as a host plays automation).
enum class HostPath { UiThread, AudioThread };
// When the host's value comes: in the block of the controller's last value (after it; from
// the UI thread, right after that block), or milliseconds after that block.
constexpr int kRightAfter = -1;
// The controller's values, the last one in the stream and the host's.
constexpr int kStreamBlocks = 20;
// Where the host's value comes in the middle of the stream: the blocks after it last longer
// than a tick of the VST 2 door's timer, which hands a value set off the host's UI thread
// on to the controller.
constexpr int kMiddleBlock = 5;
constexpr int kLastMidiValue = 110;
constexpr double kLastValue = kLastMidiValue / 127.0;
constexpr double kHostValue = 0.10;
// A controller assigned to another parameter: its report, heard after the host's value,
// says the plug-in's timer ran since (one pass reports every parameter that waits).
constexpr int kMarkerController = 71;
constexpr ParamID kMarkerParameter = 34;

struct ControllerSource {
    const char* name;
    int controller;
    ParamID id;
};
// The modulation wheel and a parameter a controller is assigned to (the product's default
// assignments: controller 74 moves parameter 33).
const ControllerSource kControllerSources[] = {{"CC 1", 1, kModWheelParameter}, {"learned CC 74", 74, 33}};

struct HostValueCase {
    HostPath path;
    int delayMs; // kRightAfter, or milliseconds after the block of the controller's last value
};
const HostValueCase kHostValueCases[] = {
    {HostPath::UiThread, kRightAfter},    {HostPath::UiThread, 0},    {HostPath::UiThread, 5},
    {HostPath::UiThread, 20},             {HostPath::UiThread, 100},  {HostPath::AudioThread, kRightAfter},
    {HostPath::AudioThread, 0},           {HostPath::AudioThread, 5}, {HostPath::AudioThread, 20},
    {HostPath::AudioThread, 100},
};

// One door as the controller's tests drive it.
struct ControllerDoor {
    Door& door;
    std::function<std::vector<Heard>()> heard;
    std::function<void(ParamID)> hostSets = [](ParamID) {};
};

// What one run ends with.
struct ControllerRun {
    int editsAfter = 0;       // edits of the parameter the host heard after its value
    double hostValue = -1.0;  // the host's value at the end: its own, or the last it heard
    double readBack = -1.0;   // what the host reads back (the DSP's value once nothing waits)
    bool markerHeard = false; // the plug-in's timer ran after the host's value
};

// The controller's stream up to the middle (or the whole of it) with the host's value at its
// place (none: no value of the host), then the marker, and what the host heard and reads then.
ControllerRun runControllerStream(ControllerDoor& d, const ControllerSource& source, const HostValueCase* value,
                                  bool valueInTheMiddle)
{
    Door& door = d.door;
    auto waitApplied = [&] {
        for (const auto start = Clock::now(); !door.mailbox.isApplied() && secondsSince(start) < kGiveUpSeconds;)
            door.pump(0.001);
    };
    auto hostSets = [&](bool sameBlock) {
        d.hostSets(source.id);
        if (value->path == HostPath::UiThread) {
            door.setFromController(source.id, kHostValue);
        } else if (!sameBlock) {
            door.mailbox.post(source.id, kHostValue, false);
            waitApplied();
        }
    };
    std::size_t mark = d.heard().size();
    double hostValue = -1.0;
    for (int i = 0; i < kStreamBlocks; ++i) {
        const int midi = kLastMidiValue - (kStreamBlocks - 1 - i) * 4;
        const bool last = i == kStreamBlocks - 1;
        const bool inThisBlock = value && !valueInTheMiddle && last && value->delayMs == kRightAfter &&
                                 value->path == HostPath::AudioThread;
        door.mailbox.postController(source.controller, midi, source.id, inThisBlock ? kHostValue : -1.0);
        waitApplied();
        const bool here = value && (valueInTheMiddle ? i == kMiddleBlock : last);
        if (!here)
            continue;
        if (!inThisBlock && value->delayMs > 0)
            for (const auto applied = door.mailbox.when(); secondsSince(applied) < value->delayMs / 1000.0;)
                door.pump(0.001);
        if (!inThisBlock)
            hostSets(value->delayMs == kRightAfter);
        mark = d.heard().size();
        hostValue = kHostValue;
    }
    static int markerTurn = 0;
    door.mailbox.postController(kMarkerController, (++markerTurn % 2) ? 20 : 100);
    waitApplied();
    ControllerRun run;
    for (const auto start = Clock::now(); !run.markerHeard && secondsSince(start) < kGiveUpSeconds; door.pump(0.005)) {
        const std::vector<Heard> heard = d.heard();
        for (std::size_t i = mark; i < heard.size(); ++i)
            run.markerHeard = run.markerHeard || heard[i].id == kMarkerParameter;
    }
    const std::vector<Heard> heard = d.heard();
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (heard[i].id == source.id) {
            if (i >= mark)
                ++run.editsAfter;
            if (i >= mark || hostValue < 0.0)
                hostValue = heard[i].value;
        }
    run.hostValue = hostValue;
    // The plug-in's value comes to be the host's (the VST 2 door passes values set off its UI
    // thread to the controller at its own tick).
    for (const auto start = Clock::now();
         std::abs(door.hostReads(source.id) - run.hostValue) > 1e-3 && secondsSince(start) < 2.0;)
        door.pump(0.005);
    run.readBack = door.hostReads(source.id);
    return run;
}

std::string caseName(const ControllerSource& source, const HostValueCase& c)
{
    const std::string when = c.delayMs == kRightAfter ? "right after" : std::to_string(c.delayMs) + " ms after";
    return std::string(source.name) + ", " + when + ", " +
           (c.path == HostPath::UiThread ? "UI-thread call" : "audio-thread value");
}

// Runs of each case for the figures (TORVIX_CONTROLLER_FIGURES=runs): printed, not checked.
int figureRuns()
{
    const char* s = std::getenv("TORVIX_CONTROLLER_FIGURES");
    return s ? std::max(std::atoi(s), 0) : 0;
}

void checkHostValueAfterController(ControllerDoor& d, const char* doorName)
{
    ASSERT_TRUE(d.door.drawn());
    const int runs = figureRuns();
    auto figure = [&](const std::string& name, const ControllerRun& r, int& after, int& hostOk, int& readOk,
                      int& agree, double expected) {
        after += r.editsAfter;
        hostOk += std::abs(r.hostValue - expected) < 1e-3;
        readOk += std::abs(r.readBack - expected) < 1e-3;
        agree += std::abs(r.readBack - r.hostValue) < 1e-3;
        (void)name;
    };
    for (const ControllerSource& source : kControllerSources) {
        for (const HostValueCase& c : kHostValueCases) {
            const std::string name = caseName(source, c);
            SCOPED_TRACE(name);
            if (runs > 0) {
                int after = 0, hostOk = 0, readOk = 0, agree = 0;
                for (int i = 0; i < runs; ++i)
                    figure(name, runControllerStream(d, source, &c, false), after, hostOk, readOk, agree, kHostValue);
                std::printf("FIGURE %s | %s | edits after %d | host 0.10 %d/%d | read-back 0.10 %d/%d | agree %d/%d\n",
                            doorName, name.c_str(), after, hostOk, runs, readOk, runs, agree, runs);
                continue;
            }
            const ControllerRun r = runControllerStream(d, source, &c, false);
            ASSERT_TRUE(r.markerHeard) << "the plug-in's timer never reported the marker";
            EXPECT_EQ(r.editsAfter, 0) << "the host heard the controller's older value after its own";
            EXPECT_NEAR(r.hostValue, kHostValue, 1e-3) << "the host's value";
            EXPECT_NEAR(r.readBack, kHostValue, 1e-3) << "the value the host reads back";
        }
        // Controls: no value of the host, and the host's value in the middle of the stream (from
        // the UI thread, and on the audio thread): the controller's last value reaches the host.
        const HostValueCase middle[] = {{HostPath::UiThread, 0}, {HostPath::AudioThread, 0}};
        const std::pair<const char*, const HostValueCase*> controls[] = {
            {"no host value", nullptr}, {"host value mid-stream (UI thread)", &middle[0]},
            {"host value mid-stream (audio thread)", &middle[1]}};
        for (const auto& [label, value] : controls) {
            const std::string name = std::string(source.name) + ", " + label;
            SCOPED_TRACE(name);
            const int n = std::max(runs, 1);
            int after = 0, hostOk = 0, readOk = 0, agree = 0;
            for (int i = 0; i < n; ++i) {
                const ControllerRun r = runControllerStream(d, source, value, true);
                figure(name, r, after, hostOk, readOk, agree, kLastValue);
                if (runs > 0)
                    continue;
                ASSERT_TRUE(r.markerHeard) << "the plug-in's timer never reported the marker";
                EXPECT_NEAR(r.hostValue, kLastValue, 1e-3) << "the controller's last value never reached the host";
                EXPECT_NEAR(r.readBack, kLastValue, 1e-3) << "the value the host reads back";
            }
            if (runs > 0)
                std::printf("FIGURE %s | %s | host 0.866 %d/%d | read-back 0.866 %d/%d | agree %d/%d\n", doorName,
                            name.c_str(), hostOk, n, readOk, n, agree, n);
        }
    }
}

} // namespace

TEST_F(EditorAutomation, Vst3AHostsValueAfterAControllersReportStands)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    IPtr<EchoingHandler> handler(new EchoingHandler, false);
    ASSERT_EQ(plug->controller->setComponentHandler(handler), kResultOk);
    Vst3Door door(*plug, *context);
    door.playNotes = false;
    ASSERT_TRUE(door.open(false, [&](Block& b, int) { handler->echoInto(b); }));
    ControllerDoor d{door, [&] { return handler->all(); }, [&](ParamID id) { handler->hostSets(id); }};
    checkHostValueAfterController(d, "VST 3");
    door.close();
}

TEST(EditorAutomationVst2, AHostsValueAfterAControllersReportStands)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2Door door;
    door.playNotes = false;
    ASSERT_TRUE(door.open(false));
    ControllerDoor d{door, [&] {
                         std::vector<Heard> out;
                         for (const Vst2Host::Automation& a : door.host.automation)
                             out.push_back({static_cast<ParamID>(a.index), a.value});
                         return out;
                     }};
    checkHostValueAfterController(d, "VST 2");
}

// ---------------------------------------------------------------------------------------
// The host hands the controller's reports back late. Hosts give an edit the plug-in reports
// back: a VST 3 host in the processor's input queue of a later block (blocks of 2048 frames
// and more, or a busy host), or to the controller at a tick of its own, a VST 2 host through
// setParameter on its main thread or its audio thread. Each report given back, however late,
// is an echo: the stream of a MIDI controller ends on its last value at the host, in its
// read-back and in the editor, whichever way and delay.
namespace {

enum class HandBackWay { InputQueue, Vst3Controller, Vst2Main, Vst2Audio, Never };
const char* nameOf(HandBackWay way)
{
    switch (way) {
    case HandBackWay::Never:
        return "never";
    case HandBackWay::InputQueue:
        return "input queue";
    case HandBackWay::Vst3Controller:
        return "VST 3 controller";
    case HandBackWay::Vst2Main:
        return "VST 2 setParameter, main thread";
    case HandBackWay::Vst2Audio:
        return "VST 2 setParameter, audio thread";
    }
    return "";
}
bool onTheAudioThread(HandBackWay way) { return way == HandBackWay::InputQueue || way == HandBackWay::Vst2Audio; }

// The stream: from 20 to the last value in steps of 2, 10 ms apart.
constexpr int kFirstStreamValue = 20;
constexpr int kStreamStep = 2;
constexpr double kStreamStepSeconds = 0.010;

// How a host gives the reports back, beside its way and delay: each once or more (a copy
// 20 ms after the first), as it heard them or rounded (six digits as text and back, to MIDI
// steps, to thousandths), at once or at ticks of its own (only the latest value of a
// parameter at each), and maybe by a second way at the same time. Primed: a report came back
// at once by the way before the run (a host gives back promptly until its GUI stalls).
enum class Rounding { Exact, SixDigits, MidiSteps, Thousandths };
struct Manner {
    std::string name;
    int delayMs = 0;
    bool primed = false;
    int copies = 1;
    Rounding rounding = Rounding::Exact;
    int tickMs = 0;
    HandBackWay also = HandBackWay::Never;
    double stepSeconds = kStreamStepSeconds; // the stream's pace in its run
};

// A delay of the hand-backs: primed or not; run by default or under the figures only. The
// longest rows run a quarter of the figures' runs (each takes seconds).
struct DelayRow {
    int ms;
    bool primed;
    bool byDefault;
    Manner manner() const
    {
        Manner m{std::string(primed ? "primed, given back " : "given back ") + std::to_string(ms) + " ms later"};
        m.delayMs = ms;
        m.primed = primed;
        return m;
    }
    int runs(int figures) const { return figures == 0 ? 1 : ms >= 1500 ? std::max(figures / 4, 1) : figures; }
};
// The late host's delays (the way not primed: the first report comes back late too) and a
// stalled host's (the way primed, then the stream given back late while the GUI stalls).
const std::vector<DelayRow> kLateDelays = {{0, false, false}, {20, false, true}, {60, false, false},
                                           {100, false, false}, {200, false, true}};
const std::vector<DelayRow> kStalledDelays = {{0, true, false},   {20, true, false},   {60, true, false},
                                              {100, true, false}, {200, true, false},  {500, true, true},
                                              {1500, true, false}, {3000, true, false}};
const std::vector<DelayRow> kStalledSoundDelays = {{500, true, true}, {1500, true, false}, {3000, true, false}};

double roundedAs(Rounding rounding, double value)
{
    switch (rounding) {
    case Rounding::SixDigits: {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", value);
        return std::strtod(text, nullptr);
    }
    case Rounding::MidiSteps:
        return std::round(value * 127.0) / 127.0;
    case Rounding::Thousandths:
        return std::round(value * 1000.0) / 1000.0;
    case Rounding::Exact:
        break;
    }
    return value;
}

// The host's side: the reports it heard, in order, each given back by its way (or ways) some
// time later, in its manner.
class LateHost {
public:
    // Any thread.
    void hear(ParamID id, double value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back({id, value});
        auto at = Clock::now() + std::chrono::milliseconds(manner.delayMs);
        if (manner.tickMs > 0) { // the host's next tick
            const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(manner.tickMs));
            at = Clock::time_point((at.time_since_epoch() / tick + 1) * tick);
        }
        for (HandBackWay by : {way, manner.also})
            for (int copy = 0; by != HandBackWay::Never && copy < manner.copies; ++copy)
                waiting.push_back({{id, roundedAs(manner.rounding, value)}, by, at + std::chrono::milliseconds(20 * copy)});
    }
    // From now on reports are given back by way, delayMs after they were heard.
    void handBackBy(HandBackWay by, int delayMs)
    {
        Manner plain{"plain"};
        plain.delayMs = delayMs;
        handBackBy(by, plain);
    }
    void handBackBy(HandBackWay by, const Manner& m)
    {
        std::lock_guard<std::mutex> lock(mutex);
        way = by;
        manner = m;
        waiting.clear();
    }
    // The reports due to be given back now, taken, in order: on the thread of their way (the
    // host's audio thread or its main thread), else none. At ticks, the latest of a parameter.
    std::vector<Heard> due(bool audioThread)
    {
        std::vector<Heard> out;
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        for (auto w = waiting.begin(); w != waiting.end();) {
            if (onTheAudioThread(w->way) != audioThread || w->at > now) {
                ++w;
                continue;
            }
            if (manner.tickMs > 0)
                out.erase(std::remove_if(out.begin(), out.end(), [&](const Heard& h) { return h.id == w->report.id; }),
                          out.end());
            out.push_back(w->report);
            w = waiting.erase(w);
        }
        return out;
    }
    bool waitingFor(ParamID id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(waiting.begin(), waiting.end(), [id](const Waiting& w) { return w.report.id == id; });
    }
    std::vector<Heard> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    HandBackWay wayNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return way;
    }

private:
    struct Waiting {
        Heard report;
        HandBackWay way;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Heard> heard;
    std::vector<Waiting> waiting;
    HandBackWay way = HandBackWay::InputQueue;
    Manner manner{"plain"};
};

// A VST 3 host's component handler that hears for the late host.
class HearingHandler : public torvix::host::ComponentHandler {
public:
    explicit HearingHandler(LateHost& host) : host(host) {}
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) SMTG_OVERRIDE
    {
        host.hear(id, value);
        return kResultOk;
    }
    LateHost& host;
};

// One door as the hand-back rows drive it: a turn of the host's main thread (its loop, what
// it heard, what it gives back there).
struct HandBackDoor {
    Door& door;
    LateHost& host;
    std::function<void()> turnMain;

    // Once watched, the read-back of a parameter each turn: the times it left the value
    // watched for another after it had read it (the plug-in went back to an older value).
    ParamID watched = 0;
    double watchedValue = -1.0;
    bool atWatched = false;
    int wentBack = 0;

    void turn()
    {
        door.pumpOnce();
        turnMain();
        if (watchedValue >= 0.0) {
            const bool at = std::abs(door.hostReads(watched) - watchedValue) < 1e-3;
            wentBack += atWatched && !at;
            atWatched = at;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void watch(ParamID id, double value)
    {
        watched = id;
        watchedValue = value;
        atWatched = false;
        wentBack = 0;
    }
    // The times the watched read-back went back; the watch ends.
    int unwatch()
    {
        watchedValue = -1.0;
        return wentBack;
    }
    void waitApplied()
    {
        for (const auto start = Clock::now(); !door.mailbox.isApplied() && secondsSince(start) < kGiveUpSeconds;)
            turn();
    }
    // Sends a marker controller (the first or the second one) and turns until the host heard
    // its report. A run's two markers move parameters of their own: a marker's report given
    // back late meets no report of the other marker.
    bool markerHeard(int which)
    {
        static const ControllerSource markers[2] = {{"marker", kMarkerController, kMarkerParameter},
                                                    {"second marker", 72, 39}};
        static int turnOf = 0;
        const std::size_t mark = host.all().size();
        door.mailbox.postController(markers[which].controller, (++turnOf % 2) ? 30 : 90);
        waitApplied();
        for (const auto start = Clock::now(); secondsSince(start) < kGiveUpSeconds; turn()) {
            const std::vector<Heard> heard = host.all();
            for (std::size_t i = mark; i < heard.size(); ++i)
                if (heard[i].id == markers[which].id)
                    return true;
        }
        return false;
    }
};

// The editor's widget of a parameter: found as the one that shows the values the host sets.
QWidget* widgetOfParameter(HandBackDoor& d, ParamID id)
{
    if (id == kModWheelParameter)
        return editorWidget("ModWheel");
    auto holding = [&](double value) {
        QWidget* found = nullptr;
        for (const auto start = Clock::now(); !found && secondsSince(start) < kGiveUpSeconds; d.turn())
            onQtThread([&] {
                for (QWidget* w : QApplication::allWidgets())
                    if (!found && w->objectName().startsWith(QLatin1String("param")) && w->window()->isVisible() &&
                        holdsValue(w, value))
                        found = w;
            });
        return found;
    };
    d.door.setFromController(id, 0.2345);
    QWidget* first = holding(0.2345);
    d.door.setFromController(id, 0.7654);
    return first && holding(0.7654) == first ? first : nullptr;
}

// What one run ends with: the host's last value (the last report it heard), the read-back and
// the value the editor's widget shows.
struct HandBackRun {
    bool settled = false;
    double host = -1.0;
    double readBack = -1.0;
    double shown = -1.0;
    int wentBack = 0; // times the read-back went back from the last value once it was applied
};

HandBackRun runLateHandBack(HandBackDoor& d, const ControllerSource& source, QWidget* widget,
                            double stepSeconds = kStreamStepSeconds)
{
    const std::size_t mark = d.host.all().size();
    for (int midi = kFirstStreamValue; midi <= kLastMidiValue; midi += kStreamStep) {
        d.door.mailbox.postController(source.controller, midi);
        d.waitApplied();
        if (midi + kStreamStep > kLastMidiValue)
            d.watch(source.id, kLastValue);
        for (const auto applied = d.door.mailbox.when(); secondsSince(applied) < stepSeconds;)
            d.turn();
    }
    HandBackRun run;
    // The stream's last report went out (the marker's went with it or after it), every
    // report was given back, and a block and a tick of the plug-in's timers passed since.
    run.settled = d.markerHeard(0);
    for (const auto start = Clock::now(); d.host.waitingFor(source.id) && secondsSince(start) < kGiveUpSeconds;)
        d.turn();
    run.settled = run.settled && !d.host.waitingFor(source.id) && d.markerHeard(1);
    const std::vector<Heard> heard = d.host.all();
    for (std::size_t i = mark; i < heard.size(); ++i)
        if (heard[i].id == source.id)
            run.host = heard[i].value;
    auto shown = [&] { return widgetProperty(widget, "value").toDouble(); };
    // The editor follows at its own pace: waited for up to a second.
    for (const auto start = Clock::now(); std::abs(shown() - kLastValue) > 1e-3 && secondsSince(start) < 1.0;)
        d.turn();
    run.readBack = d.door.hostReads(source.id);
    run.shown = shown();
    run.wentBack = d.unwatch();
    return run;
}

void checkLateHandBacks(HandBackDoor& d, const char* doorName, std::initializer_list<HandBackWay> ways)
{
    ASSERT_TRUE(d.door.drawn());
    const int figures = figureRuns();
    const int runs = std::max(figures, 1);
    for (const ControllerSource& source : kControllerSources) {
        QWidget* widget = widgetOfParameter(d, source.id);
        ASSERT_NE(widget, nullptr) << "no widget of parameter " << source.id;
        for (HandBackWay way : ways)
            for (const DelayRow& delay : kLateDelays) {
                const int delayMs = delay.ms;
                const std::string name = std::string(source.name) + ", " + nameOf(way) + ", given back " +
                                         std::to_string(delayMs) + " ms later";
                SCOPED_TRACE(name);
                d.host.handBackBy(way, delayMs);
                int hostOk = 0, readOk = 0, shownOk = 0, unsettled = 0;
                for (int i = 0; i < runs; ++i) {
                    const HandBackRun r = runLateHandBack(d, source, widget);
                    unsettled += !r.settled;
                    if (figures == 0)
                        ASSERT_TRUE(r.settled) << "the host never heard the plug-in's timer after the stream";
                    hostOk += std::abs(r.host - kLastValue) < 1e-3;
                    readOk += std::abs(r.readBack - kLastValue) < 1e-3;
                    shownOk += std::abs(r.shown - kLastValue) < 1e-3;
                    if (figures > 0)
                        continue;
                    EXPECT_NEAR(r.host, kLastValue, 1e-3) << "the host's last value";
                    EXPECT_NEAR(r.readBack, kLastValue, 1e-3) << "the value the host reads back";
                    EXPECT_NEAR(r.shown, kLastValue, 1e-3) << "the value the editor shows";
                }
                if (figures > 0)
                    std::printf("FIGURE %s | %s | host 110 %d/%d | read-back 110 %d/%d | shown 110 %d/%d | unsettled %d\n",
                                doorName, name.c_str(), hostOk, runs, readOk, runs, shownOk, runs, unsettled);
            }
    }
    EXPECT_TRUE(d.door.audioOk.load());
}

// The sound of a report given back late. The controller moves its parameter to 60 and, the
// instant the host heard the report of 60, to 100; the host gives the report of 60 back by a
// way some time later. The note then held must sound as it does with the parameter at 100,
// not at 60: a feature of the played audio lies nearer the one of a fresh instance the host
// set to 100 than of one it set to 60. The pairs: a learned controller on the LPF's cutoff
// (controller 75 by the product's assignments; the hand-back rows' controller 74 moves the
// first envelope's attack, which a held note's settled sound does not show), its feature the
// brightness; and the modulation wheel routed to the tremolo, its feature the spread of the
// level. Drift and dust are off in the run and in the references, and the second oscillator
// is out of the mix (its beating with the first moves the brightness of a held note).
constexpr ParamID kOsc2Mix = 18, kDrift = 53, kDust = 54, kWheelDestination = 49;
constexpr double kWheelToTremolo = 1.0;
constexpr int kSoundKey = 48;
constexpr int kSoundFirstMidi = 60, kSoundLastMidi = 100;
constexpr double kSoundSettleSeconds = 0.2;     // from the settled run to the window
constexpr double kReferenceSettleSeconds = 1.0; // from a fresh note to the window
constexpr int kSoundFrames = 24000;         // the window: half a second, some 3 periods of the tremolo
// Where the run's feature must lie on the way from the reference at 60 (0) to the one at 100 (1).
constexpr double kNearer100 = 0.75;

struct SoundSource {
    ControllerSource source;
    bool tremolo; // the feature: the level's spread, else the brightness
};
const SoundSource kSoundSources[] = {{{"CC 1 (tremolo)", 1, kModWheelParameter}, true},
                                     {{"learned CC 75 (LPF cutoff)", 75, 27}, false}};
// The values the host sets in the run and in the references before the note.
const std::pair<ParamID, double> kSoundSetup[] = {
    {kOsc2Mix, 0.0}, {kDrift, 0.0}, {kDust, 0.0}, {kWheelDestination, kWheelToTremolo}};

double rmsOf(const float* x, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Brightness: the level of the first difference over the level (twice the sine of half the
// frequency, for a sine); spread: the loudest 10 ms of the span less the quietest, over their sum.
double soundFeature(const std::vector<float>& span, bool tremolo)
{
    if (span.size() < 2)
        return 0.0;
    if (tremolo) {
        const std::size_t n = static_cast<std::size_t>(kRate / 100.0);
        double lo = 1e9, hi = 0.0;
        for (std::size_t at = 0; at + n <= span.size(); at += n) {
            const double level = rmsOf(span.data() + at, n);
            lo = std::min(lo, level);
            hi = std::max(hi, level);
        }
        return (hi - lo) / std::max(hi + lo, 1e-12);
    }
    std::vector<float> difference(span.size() - 1);
    for (std::size_t i = 1; i < span.size(); ++i)
        difference[i - 1] = span[i] - span[i - 1];
    return rmsOf(difference.data(), difference.size()) / std::max(rmsOf(span.data(), span.size()), 1e-12);
}

// A fresh instance through the same door, the host's values set before the note, played on
// (flat out) for the settling time and the window: the window.
using SoundReference = std::function<std::vector<float>(ParamID id, double value)>;

// The controller at value, once the host heard its report (and, given back, it passed).
bool controllerReported(HandBackDoor& d, const ControllerSource& source, int midi)
{
    const std::size_t mark = d.host.all().size();
    d.door.mailbox.postController(source.controller, midi);
    d.waitApplied();
    for (const auto start = Clock::now(); secondsSince(start) < kGiveUpSeconds; d.turn()) {
        const std::vector<Heard> heard = d.host.all();
        for (std::size_t i = mark; i < heard.size(); ++i)
            if (heard[i].id == source.id && std::abs(heard[i].value - midi / 127.0) < 1e-3)
                return true;
    }
    return false;
}

// One run: from 20, to 60 and to 100 the instant the report of 60 reached the host; the
// window played once every report was given back and the plug-in's timer ran since.
std::vector<float> runLateHandBackSound(HandBackDoor& d, const ControllerSource& source, HandBackWay way,
                                       const Manner& manner)
{
    Manner prompt = manner;
    prompt.delayMs = 0;
    d.host.handBackBy(way, manner.primed ? prompt : manner);
    if (!controllerReported(d, source, 20))
        return {};
    for (const auto start = Clock::now(); d.host.waitingFor(source.id) && secondsSince(start) < kGiveUpSeconds;)
        d.turn();
    if (manner.primed)
        d.host.handBackBy(way, manner);
    if (!controllerReported(d, source, kSoundFirstMidi))
        return {};
    d.door.mailbox.postController(source.controller, kSoundLastMidi);
    d.waitApplied();
    bool settled = d.markerHeard(0);
    for (const auto start = Clock::now(); d.host.waitingFor(source.id) && secondsSince(start) < kGiveUpSeconds;)
        d.turn();
    settled = settled && !d.host.waitingFor(source.id) && d.markerHeard(1);
    if (!settled)
        return {};
    return d.door.played(d.door.capture.played(), kSoundSettleSeconds, kSoundFrames);
}

// The rows by default: both ways, the delays marked so, one run each; all delays under the
// figures.
void checkLateHandBackSounds(HandBackDoor& d, const char* doorName, std::initializer_list<HandBackWay> ways,
                             const SoundReference& reference, const std::vector<DelayRow>& delays)
{
    const int figures = figureRuns();
    for (const auto& [id, value] : kSoundSetup) {
        d.door.mailbox.post(id, value, false);
        d.waitApplied();
    }
    d.door.hostNote.start = kSoundKey;
    for (const SoundSource& s : kSoundSources) {
        // The pairs' controllers where a fresh instance has them: the wheel down, the cutoff open.
        for (const auto& [controller, midi] : {std::pair<int, int>{1, 0}, {75, 127}}) {
            d.door.mailbox.postController(controller, midi);
            d.waitApplied();
        }
        const double at60 = soundFeature(reference(s.source.id, kSoundFirstMidi / 127.0), s.tremolo);
        const double at100 = soundFeature(reference(s.source.id, kSoundLastMidi / 127.0), s.tremolo);
        SCOPED_TRACE(std::string(s.source.name) + ": reference at 60 " + std::to_string(at60) + ", at 100 " +
                     std::to_string(at100));
        ASSERT_GT(std::abs(at100 - at60), 0.1 * std::abs(at60)) << "the references at 60 and 100 sound alike";
        for (HandBackWay way : ways)
            for (const DelayRow& delay : delays) {
                if (figures == 0 && !delay.byDefault)
                    continue;
                const Manner manner = delay.manner();
                const std::string name = std::string(s.source.name) + ", " + nameOf(way) + ", " + manner.name;
                SCOPED_TRACE(name);
                const int runs = delay.runs(figures);
                int nearer100 = 0, nearer60 = 0, unsettled = 0;
                std::string places;
                for (int i = 0; i < runs; ++i) {
                    const std::vector<float> span = runLateHandBackSound(d, s.source, way, manner);
                    if (span.empty()) {
                        ++unsettled;
                        if (figures == 0)
                            ADD_FAILURE() << "the run never settled, or the audio thread stopped";
                        continue;
                    }
                    // 0 at the reference of 60, 1 at the one of 100.
                    const double place = (soundFeature(span, s.tremolo) - at60) / (at100 - at60);
                    nearer100 += place > 0.5;
                    nearer60 += place <= 0.5;
                    if (figures > 0 && i < 5)
                        places += " " + std::to_string(place).substr(0, 5);
                    if (figures == 0) {
                        EXPECT_GT(place, kNearer100) << "the sound lies between the parameter at 60 (0) and at 100 (1)";
                    }
                }
                if (figures > 0)
                    std::printf("SOUND %s | %s | nearer 100 %d/%d | nearer 60 %d/%d | unsettled %d | places%s\n",
                                doorName, name.c_str(), nearer100, runs, nearer60, runs, unsettled, places.c_str());
            }
    }
    d.door.hostNote.end = kSoundKey;
    EXPECT_TRUE(d.door.audioOk.load());
}

// The references' frames: the settling time and the window, in whole blocks.
int referenceBlocks()
{
    return static_cast<int>((kReferenceSettleSeconds * kRate + kSoundFrames) / kBlock) + 1;
}
std::vector<float> lastFrames(const std::vector<float>& played)
{
    return std::vector<float>(played.end() - kSoundFrames, played.end());
}

// The references through each door.
SoundReference vst3SoundReference(IPluginFactory* factory, torvix::host::HostContext& context)
{
    return [factory, &context](ParamID id, double value) {
        std::unique_ptr<Plug> fresh = Plug::create(factory, context.unknown());
        if (!fresh)
            return std::vector<float>();
        prepare(*fresh, kRate, kBlock);
        Block b(fresh->component, kBlock, kRate);
        for (const auto& [setupId, setupValue] : kSoundSetup)
            b.setParameter(setupId, setupValue, 0);
        b.setParameter(id, value, 0);
        b.noteOn(kSoundKey, 0.8f, 0);
        std::vector<float> played;
        for (int i = 0; i < referenceBlocks(); ++i) {
            b.run(fresh->processor, kBlock);
            played.insert(played.end(), b.out(0, 0), b.out(0, 0) + kBlock);
        }
        unprepare(*fresh);
        return lastFrames(played);
    };
}

std::vector<float> vst2SoundReference(ParamID id, double value)
{
    Vst2Host freshHost;
    std::string error;
    std::unique_ptr<Vst2Plugin> fresh = Vst2Plugin::load(bundlePath(), freshHost, error);
    if (!fresh || !fresh->prepare(kRate, kBlock, error))
        return std::vector<float>();
    AEffect* effect = fresh->effect();
    for (const auto& [setupId, setupValue] : kSoundSetup)
        effect->setParameter(effect, static_cast<VstInt32>(setupId), static_cast<float>(setupValue));
    effect->setParameter(effect, static_cast<VstInt32>(id), static_cast<float>(value));
    Vst2Buffers buffers(effect, kBlock);
    Vst2MidiBlock midi(8);
    std::vector<float> played;
    for (int i = 0; i < referenceBlocks(); ++i) {
        midi.clear();
        if (i == 0)
            midi.add(0x90, kSoundKey, 100, 0);
        effect->dispatcher(effect, effProcessEvents, 0, 0, midi.events(), 0.f);
        effect->processReplacing(effect, buffers.inputs(), buffers.outputs(), kBlock);
        played.insert(played.end(), buffers.output(0).begin(), buffers.output(0).end());
    }
    fresh->unprepare();
    return lastFrames(played);
}

// A late host and its door, VST 3: the host hears performEdit on its UI thread and gives back
// in the processor's input queue (its audio thread) and to the controller (its UI thread).
struct Vst3LateRig {
    LateHost host;
    IPtr<HearingHandler> handler{new HearingHandler(host), false};
    Plug& plug;
    Vst3Door door;
    HandBackDoor d{door, host, [this] {
                       for (const Heard& h : host.due(false))
                           plug.controller->setParamNormalized(h.id, h.value);
                   }};
    Vst3LateRig(Plug& plug, torvix::host::HostContext& context) : plug(plug), door(plug, context)
    {
        plug.controller->setComponentHandler(handler);
        door.playNotes = false;
    }
    ~Vst3LateRig()
    {
        door.close();
        plug.controller->setComponentHandler(nullptr); // the host goes before the plug-in
    }
    bool open()
    {
        return door.open(false, [this](Block& b, int) {
            for (const Heard& h : host.due(true))
                b.setParameter(h.id, h.value, 0);
        });
    }
};

// The same, VST 2: the host hears audioMasterAutomate on its main thread and gives back through
// setParameter on its main thread or its audio thread.
struct Vst2LateRig {
    LateHost host;
    Vst2Door door;
    std::size_t seen = 0;
    HandBackDoor d{door, host, [this] {
                       for (; seen < door.host.automation.size(); ++seen)
                           host.hear(static_cast<ParamID>(door.host.automation[seen].index),
                                     door.host.automation[seen].value);
                       AEffect* effect = door.plugin->effect();
                       for (const Heard& h : host.due(false))
                           effect->setParameter(effect, static_cast<VstInt32>(h.id), static_cast<float>(h.value));
                   }};
    Vst2LateRig() { door.playNotes = false; }
    bool open()
    {
        return door.open(false, [this](AEffect* effect, Vst2MidiBlock&, int) {
            for (const Heard& h : host.due(true))
                effect->setParameter(effect, static_cast<VstInt32>(h.id), static_cast<float>(h.value));
        });
    }
};

const std::initializer_list<HandBackWay> kVst3Ways = {HandBackWay::InputQueue, HandBackWay::Vst3Controller};
const std::initializer_list<HandBackWay> kVst2Ways = {HandBackWay::Vst2Main, HandBackWay::Vst2Audio};

// The rows of a late host through each door: the late host's own (a report given back late,
// by each way and delay, and the sound of it), or the manners' and the stalled host's sound.
enum class LateRows { Late, Manners };
void checkLateRows(HandBackDoor& d, const char* doorName, std::initializer_list<HandBackWay> ways,
                   const SoundReference& reference, LateRows rows);

void checkVst3LateRows(Plug& plug, torvix::host::HostContext& context, IPluginFactory* factory, LateRows rows)
{
    Vst3LateRig rig(plug, context);
    ASSERT_TRUE(rig.open());
    checkLateRows(rig.d, "VST 3", kVst3Ways, vst3SoundReference(factory, context), rows);
}

void checkVst2LateRows(LateRows rows)
{
    Vst2LateRig rig;
    ASSERT_TRUE(rig.open());
    checkLateRows(rig.d, "VST 2", kVst2Ways, vst2SoundReference, rows);
}

} // namespace

TEST_F(EditorAutomation, Vst3AReportGivenBackLateIsAnEcho)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    checkVst3LateRows(*plug, *context, factory(), LateRows::Late);
}

TEST(EditorAutomationVst2, AReportGivenBackLateIsAnEcho)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    checkVst2LateRows(LateRows::Late);
}

// ---------------------------------------------------------------------------------------
// Hosts in their own manners. A stalled host: the way made live by a report given back at
// once, then the stream's reports held for each delay (up to 3 s) while the controller moves
// on. And hosts that give each report back twice, rounded (to six digits as text and back, to
// MIDI steps, to thousandths), only the latest at ticks of 40 ms, by two ways at once, or after
// a stall with more than 32 reports waiting: the stream of the modulation wheel ends on its
// last value at the host, in the read-back and in the editor, and the read-back, watched each
// turn from the block that applied the last value on, never goes back to an older one. The
// stalled host's late reports must not move the sound back either.
//
// Hosts that never give back by a way. A value of the host's by that way is its own, whatever
// report it equals: the wheel moved from 20 to 30 by its controller, the host sets the value
// reported for 25 (from its main thread, from its audio thread) and the plug-in takes it (the
// read-back, the editor's wheel); the host plays back a pass it just wrote from the reports (the
// wheel, a knob dragged in the editor, the ARP switch clicked on and off, Randomize) and the
// plug-in follows every value from the first; ARP switched on and off by its learned controller
// (79), then the host's own On: the plug-in takes On (through the VST 3 controller also with
// processing stopped, at once).
namespace {

struct MannerRow {
    Manner manner;
    bool byDefault;
    bool longRun; // a quarter of the figures' runs
    int runs(int figures) const { return figures == 0 ? 1 : longRun ? std::max(figures / 4, 1) : figures; }
};

std::vector<MannerRow> mannerRows()
{
    std::vector<MannerRow> rows;
    for (const DelayRow& d : kStalledDelays)
        rows.push_back({d.manner(), d.byDefault, d.ms >= 1500});
    Manner twice{"each given back twice"};
    twice.copies = 2;
    Manner sixDigits{"rounded to 6 digits"};
    sixDigits.rounding = Rounding::SixDigits;
    Manner midiSteps{"quantized to 1/127"};
    midiSteps.rounding = Rounding::MidiSteps;
    Manner thousandths{"quantized to 1/1000"};
    thousandths.rounding = Rounding::Thousandths;
    Manner ticks{"coalesced at 40 ms ticks"};
    ticks.tickMs = 40;
    Manner bothWays{"and to the VST 3 controller at once"};
    bothWays.also = HandBackWay::Vst3Controller;
    Manner stall{"primed, then stalled 2 s (more than 32 reports waiting)"};
    stall.primed = true;
    stall.delayMs = 2000;
    stall.stepSeconds = 0.040; // a report at every tick of the plug-in's: some 45 in the stall
    for (const Manner& m : {twice, sixDigits})
        rows.push_back({m, true, false});
    for (const Manner& m : {midiSteps, thousandths, ticks, bothWays})
        rows.push_back({m, false, false});
    rows.push_back({stall, false, true});
    return rows;
}

// One run in the manner: primed, the way first given back at once.
HandBackRun runInManner(HandBackDoor& d, const ControllerSource& source, QWidget* widget, HandBackWay way,
                        const Manner& manner)
{
    if (manner.primed) {
        Manner prompt = manner;
        prompt.delayMs = 0;
        d.host.handBackBy(way, prompt);
        if (!controllerReported(d, source, kFirstStreamValue))
            return {};
        for (const auto start = Clock::now(); d.host.waitingFor(source.id) && secondsSince(start) < kGiveUpSeconds;)
            d.turn();
    }
    d.host.handBackBy(way, manner);
    return runLateHandBack(d, source, widget, manner.stepSeconds);
}

void checkHandBackManners(HandBackDoor& d, const char* doorName, std::initializer_list<HandBackWay> ways)
{
    ASSERT_TRUE(d.door.drawn());
    const int figures = figureRuns();
    const ControllerSource& source = kControllerSources[0]; // the modulation wheel
    QWidget* widget = widgetOfParameter(d, source.id);
    ASSERT_NE(widget, nullptr) << "no widget of parameter " << source.id;
    for (HandBackWay way : ways)
        for (const MannerRow& row : mannerRows()) {
            const Manner& m = row.manner;
            if ((figures == 0 && !row.byDefault) ||
                (m.also != HandBackWay::Never &&
                 (m.also == way || std::find(ways.begin(), ways.end(), m.also) == ways.end())))
                continue;
            const std::string name = std::string(source.name) + ", " + nameOf(way) + ", " + m.name;
            SCOPED_TRACE(name);
            const int runs = row.runs(figures);
            int hostOk = 0, readOk = 0, shownOk = 0, wentBack = 0, unsettled = 0;
            for (int i = 0; i < runs; ++i) {
                const HandBackRun r = runInManner(d, source, widget, way, m);
                unsettled += !r.settled;
                hostOk += std::abs(r.host - kLastValue) < 1e-3;
                readOk += std::abs(r.readBack - kLastValue) < 1e-3;
                shownOk += std::abs(r.shown - kLastValue) < 1e-3;
                wentBack += r.wentBack > 0;
                if (figures > 0)
                    continue;
                ASSERT_TRUE(r.settled) << "the host never heard the plug-in's timer after the stream";
                EXPECT_NEAR(r.host, kLastValue, 1e-3) << "the host's last value";
                EXPECT_NEAR(r.readBack, kLastValue, 1e-3) << "the value the host reads back";
                EXPECT_NEAR(r.shown, kLastValue, 1e-3) << "the value the editor shows";
                EXPECT_EQ(r.wentBack, 0) << "times the read-back went back from the last value";
            }
            if (figures > 0)
                std::printf("FIGURE %s | %s | host 110 %d/%d | read-back 110 %d/%d | shown 110 %d/%d | went back %d/%d "
                            "| unsettled %d\n",
                            doorName, name.c_str(), hostOk, runs, readOk, runs, shownOk, runs, wentBack, runs,
                            unsettled);
        }
    EXPECT_TRUE(d.door.audioOk.load());
}

// How a host's own value comes, by path: the way it comes by through the door.
HandBackWay wayOf(bool vst3, HostPath path)
{
    if (vst3)
        return path == HostPath::UiThread ? HandBackWay::Vst3Controller : HandBackWay::InputQueue;
    return path == HostPath::UiThread ? HandBackWay::Vst2Main : HandBackWay::Vst2Audio;
}
const char* nameOf(HostPath path) { return path == HostPath::UiThread ? "main thread" : "audio thread"; }

// The host sets a value of its own by path (the audio thread's in the next block).
void hostSets(HandBackDoor& d, HostPath path, ParamID id, double value)
{
    if (path == HostPath::UiThread) {
        d.door.setFromController(id, value);
        return;
    }
    d.door.mailbox.post(id, value, false);
    d.waitApplied();
}

// Turns until the host reads the value back, for up to seconds: whether it did.
bool readsBack(HandBackDoor& d, ParamID id, double value, double seconds)
{
    const auto start = Clock::now();
    while (std::abs(d.door.hostReads(id) - value) > 1e-3 && secondsSince(start) < seconds)
        d.turn();
    return std::abs(d.door.hostReads(id) - value) <= 1e-3;
}

// How long a value of the host's may take to be read back (the VST 2 door hands a value set
// off its main thread on at a tick of its own): a run in the figures ends at its first miss.
constexpr double kReadBackSeconds = 2.0;

// The user's mouse in the editor, through Qt's window-system entry.
void userMouse(QWidget* w, QPoint at, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    static int timestamp = 0;
    onQtThread([&] {
        QWidget* top = w->window();
        timestamp += 60;
        qt_handleMouseEvent(top->windowHandle(), w->mapTo(top, at), w->mapToGlobal(at), buttons, button, type,
                            Qt::NoModifier, timestamp);
    });
}
void userClick(QWidget* w)
{
    QPoint at;
    onQtThread([&] { at = w->rect().center(); });
    userMouse(w, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    userMouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

const ControllerSource kArpButton{"learned CC 79 (ARP)", 79, 2};

// What a row of a host that never gives back by the path's way ends with.
struct OwnValueRun {
    bool settled = false;
    bool taken = false;   // every value of the host's read back
    double expected = -1.0;
    double readBack = -1.0;
    double shown = -1.0;  // the editor's widget, where checked
    std::string missed;   // the first value not taken
};

// The wheel from 20 to 30, a report heard at each step; the host sets the one of 25.
OwnValueRun runEarlierReport(HandBackDoor& d, HostPath path, QWidget* wheel)
{
    OwnValueRun run;
    const ControllerSource& source = kControllerSources[0];
    bool heard = true;
    for (int midi = 20; midi <= 30 && heard; ++midi)
        heard = controllerReported(d, source, midi);
    run.expected = 25 / 127.0;
    hostSets(d, path, source.id, run.expected);
    run.settled = heard && d.markerHeard(0);
    run.taken = readsBack(d, source.id, run.expected, kReadBackSeconds);
    run.readBack = d.door.hostReads(source.id);
    auto shown = [&] { return widgetProperty(wheel, "value").toDouble(); };
    for (const auto start = Clock::now(); std::abs(shown() - run.expected) > 1e-3 && secondsSince(start) < 1.0;)
        d.turn();
    run.shown = shown();
    return run;
}

// A pass written from the reports: the wheel, a knob dragged, ARP clicked on and off,
// Randomize; the host plays it back at once, value after value.
OwnValueRun runPlayback(HandBackDoor& d, HostPath path)
{
    OwnValueRun run;
    const std::size_t mark = d.host.all().size();
    bool heard = true;
    for (int midi : {40, 50, 60})
        heard = heard && controllerReported(d, kControllerSources[0], midi);
    QWidget* knob = editorWidget(kTargets[0].widget);
    QWidget* arp = editorWidget("paramArpOn");
    QWidget* randomize = editorWidget("RandomizeButton");
    if (!knob || !arp || !randomize) {
        run.missed = "no knob, ARP switch or Randomize button in the editor";
        return run;
    }
    QPoint at;
    onQtThread([&] { at = knob->rect().center(); });
    userMouse(knob, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 6; ++step) {
        userMouse(knob, at + QPoint(0, -4 * step), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
        d.turn();
    }
    userMouse(knob, at + QPoint(0, -24), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    userClick(arp);
    d.turn();
    userClick(arp);
    d.turn();
    QPoint centre;
    onQtThread([&] { centre = randomize->rect().center(); });
    userClick(randomize);
    userMouse(randomize, centre, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    userMouse(randomize, centre, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    run.settled = heard && d.markerHeard(0);
    const std::vector<Heard> all = d.host.all();
    const std::vector<Heard> pass(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    run.taken = pass.size() > 10;
    if (!run.taken)
        run.missed = "a pass of " + std::to_string(pass.size()) + " values only";
    for (std::size_t i = 0; i < pass.size() && run.taken; ++i) {
        hostSets(d, path, pass[i].id, pass[i].value);
        run.taken = readsBack(d, pass[i].id, pass[i].value, kReadBackSeconds);
        if (!run.taken) {
            run.missed = "value " + std::to_string(i + 1) + " of " + std::to_string(pass.size()) + ": parameter " +
                         std::to_string(pass[i].id) + " set to " + std::to_string(pass[i].value) + ", read back " +
                         std::to_string(d.door.hostReads(pass[i].id)) + "; its values in the pass:";
            for (const Heard& h : pass)
                if (h.id == pass[i].id)
                    run.missed += " " + std::to_string(h.value);
            run.missed += "; reported during the playback:";
            const std::vector<Heard> since = d.host.all();
            for (std::size_t k = mark + pass.size(); k < since.size(); ++k)
                if (since[k].id == pass[i].id)
                    run.missed += " " + std::to_string(since[k].value);
        }
    }
    return run;
}

// ARP off quietly, then on and off by its learned controller (each heard), then the host's On.
bool arpSwitchedOnAndOff(HandBackDoor& d)
{
    d.door.mailbox.postController(kArpButton.controller, 0);
    d.waitApplied();
    return d.markerHeard(1) && controllerReported(d, kArpButton, 127) && controllerReported(d, kArpButton, 0);
}
OwnValueRun runArpOn(HandBackDoor& d, HostPath path)
{
    OwnValueRun run;
    const bool switched = arpSwitchedOnAndOff(d);
    run.expected = 1.0;
    hostSets(d, path, kArpButton.id, 1.0);
    run.settled = switched && d.markerHeard(0);
    run.taken = readsBack(d, kArpButton.id, 1.0, kReadBackSeconds);
    run.readBack = d.door.hostReads(kArpButton.id);
    return run;
}

// Processing stopped (no blocks), ARP switched on and off before: the host's On (through the
// VST 3 controller) is read back at once.
OwnValueRun runArpOnWithProcessingStopped(HandBackDoor& d, HostPath)
{
    OwnValueRun run;
    run.settled = arpSwitchedOnAndOff(d);
    d.door.stopAudio();
    run.expected = 1.0;
    d.door.setFromController(kArpButton.id, 1.0);
    run.readBack = d.door.hostReads(kArpButton.id);
    run.taken = std::abs(run.readBack - 1.0) < 1e-3;
    return run;
}

// A row of a host that never gives back by the way of its own value: its runs, on an instance
// of their own (each run on one of its own when the run leaves the instance unlike a fresh one:
// processing stopped, the knob dragged to its end), as a host that gives back by nothing or by
// another way.
struct OwnValueRow {
    const char* name;
    std::function<OwnValueRun(HandBackDoor&, HostPath)> run;
    bool byDefault;
    bool freshEachRun;
    bool stopsProcessing; // through the VST 3 controller only
};
// Runs check on a fresh instance, its editor open, its host giving back by gives.
using FreshDoor = std::function<void(HandBackWay gives, const std::function<void(HandBackDoor&)>& check)>;

void checkHostsOwnValues(const FreshDoor& fresh, const char* doorName, bool vst3, HandBackWay gives)
{
    const OwnValueRow rows[] = {
        {"the value reported for 25 of the wheel's 20 to 30",
         [](HandBackDoor& d, HostPath path) { return runEarlierReport(d, path, editorWidget("ModWheel")); }, true,
         false, false},
        {"ARP on and off by CC 79, then the host's On", runArpOn, true, false, false},
        {"a pass played back (wheel, knob dragged, ARP on and off, Randomize)", runPlayback, true, true, false},
        {"ARP on and off by CC 79, processing stopped, then the host's On", runArpOnWithProcessingStopped, true, true,
         true},
    };
    const int figures = figureRuns();
    const int runs = std::max(figures, 1);
    for (HostPath path : {HostPath::UiThread, HostPath::AudioThread}) {
        if (wayOf(vst3, path) == gives)
            continue;
        for (const OwnValueRow& row : rows) {
            if ((figures == 0 && !row.byDefault) || (row.stopsProcessing && (!vst3 || path != HostPath::UiThread)))
                continue;
            const std::string name = std::string("given back ") +
                                     (gives == HandBackWay::Never ? std::string("never") : std::string("by ") + nameOf(gives)) +
                                     ", host's value from the " + nameOf(path) + ": " + row.name;
            SCOPED_TRACE(name);
            int taken = 0, shownOk = 0, unsettled = 0;
            std::string missed;
            auto oneRun = [&](HandBackDoor& d) {
                const OwnValueRun r = row.run(d, path);
                unsettled += !r.settled;
                taken += r.taken;
                shownOk += r.shown < 0.0 || std::abs(r.shown - r.expected) < 1e-3;
                if (missed.empty() && !r.taken)
                    missed = r.missed.empty() ? "read back " + std::to_string(r.readBack) : r.missed;
                if (figures > 0)
                    return;
                ASSERT_TRUE(r.settled) << "the host never heard the plug-in's reports";
                EXPECT_TRUE(r.taken) << "the host's value was not taken: " << missed;
                if (r.shown >= 0.0) {
                    EXPECT_NEAR(r.shown, r.expected, 1e-3) << "the value the editor shows";
                }
            };
            if (row.freshEachRun)
                for (int i = 0; i < runs; ++i)
                    fresh(gives, oneRun);
            else
                fresh(gives, [&](HandBackDoor& d) {
                    for (int i = 0; i < runs; ++i)
                        oneRun(d);
                });
            if (figures > 0)
                std::printf("FIGURE %s | %s | taken %d/%d | shown %d/%d | unsettled %d%s%s\n", doorName, name.c_str(),
                            taken, runs, shownOk, runs, unsettled, missed.empty() ? "" : " | first miss: ",
                            missed.c_str());
        }
    }
}

void checkLateRows(HandBackDoor& d, const char* doorName, std::initializer_list<HandBackWay> ways,
                   const SoundReference& reference, LateRows rows)
{
    if (rows == LateRows::Late)
        checkLateHandBacks(d, doorName, ways);
    else
        checkHandBackManners(d, doorName, ways);
    checkLateHandBackSounds(d, doorName, ways, reference, rows == LateRows::Late ? kLateDelays : kStalledSoundDelays);
}

} // namespace

TEST_F(EditorAutomation, Vst3HostsInTheirOwnMannersEndOnTheLastValue)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    checkVst3LateRows(*plug, *context, factory(), LateRows::Manners);
}

TEST(EditorAutomationVst2, HostsInTheirOwnMannersEndOnTheLastValue)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    checkVst2LateRows(LateRows::Manners);
}

// A fresh instance for each row: what a host gave back by before is no part of the next one.
TEST_F(EditorAutomation, Vst3AValueByAWayNeverGivenBackIsTheHostsOwn)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const FreshDoor fresh = [&](HandBackWay gives, const std::function<void(HandBackDoor&)>& check) {
        std::unique_ptr<Plug> instance = Plug::create(factory(), context->unknown());
        ASSERT_TRUE(instance);
        Vst3LateRig rig(*instance, *context);
        ASSERT_TRUE(rig.open());
        ASSERT_TRUE(rig.door.drawn());
        rig.host.handBackBy(gives, 0);
        check(rig.d);
        EXPECT_TRUE(rig.door.audioOk.load());
    };
    for (HandBackWay gives : {HandBackWay::Never, HandBackWay::InputQueue, HandBackWay::Vst3Controller})
        checkHostsOwnValues(fresh, "VST 3", true, gives);
}

TEST(EditorAutomationVst2, AValueByAWayNeverGivenBackIsTheHostsOwn)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    const FreshDoor fresh = [](HandBackWay gives, const std::function<void(HandBackDoor&)>& check) {
        Vst2LateRig rig;
        ASSERT_TRUE(rig.open());
        ASSERT_TRUE(rig.door.drawn());
        rig.host.handBackBy(gives, 0);
        check(rig.d);
        EXPECT_TRUE(rig.door.audioOk.load());
    };
    checkHostsOwnValues(fresh, "VST 2", false, HandBackWay::Never);
}
