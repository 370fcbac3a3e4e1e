// Every edit gesture that the editor opens with the host closes exactly once, however the
// press ends, and a control that no one holds shows every value the host sets. The editor
// sits in a real X11 window through both doors, with the audio on a thread of its own; the
// host counts beginEdit and endEdit per parameter (IComponentHandler, audioMasterBeginEdit
// and audioMasterEndEdit). The input goes through Qt's window-system entry, as the X server's
// would: Qt routes it, so a popup, a modal dialog or a window that grabbed the mouse takes
// what it takes from the editor.
//
// The table crosses control kinds (continuous and stepped knobs, a range switch, a selector,
// the ARP button, both wheels, the keyboard, SETUP's dial and glide-mode box) with the ways a
// press ends: its release; a right-click whose menu is closed, or whose item "Learn MIDI CC"
// is chosen; a menu opened by a right-click during a drag; Escape; the mouse grabbed by
// another window; a modal dialog; the page closed (SETUP opened or closed); the host hiding
// its window; the host closing and reopening the editor. Each row checks that every
// parameter's begins and ends balance (one gesture for a left press on a knob or a wheel,
// none for a right-click), that a held key's note ended and the pitch wheel went back, and
// that the control then shows a value the host sets. The last rows delete the instance
// while a knob is held: the host still hears the end.
//
// Where a press ends, its end reaches the sound and the picture: a key held on the
// on-screen keyboard, or the PITCH wheel held bent, while the host closes the editor (and
// opens it again) or the page goes: the note ends and the bend goes back, measured in what
// the audio thread plays; a knob or the MOD wheel held while the host sets its parameter or
// its MIDI controller comes, then let go without a move: it shows the plug-in's value, as
// the same control does in the editor opened anew, pixel for pixel. A knob held while a
// VST 3 host tears the instance down in any order (the controller or the processor first,
// the view removed before or not) or a VST 2 host closes it: the host hears the end of the
// gesture once. With TORVIX_GESTURE_FIGURES=1 the sound rows print their figures over 8 s.
//
// RightClick: the user right-clicks LPF CUTOFF with the X server's own mouse (XTEST),
// closes the menu, and the knob's default controller (CC 75) brings it three values: the
// knob shows each as it shows it after the host hid and showed its window, pixel for pixel,
// and the host heard no gesture. With TORVIX_GESTURE_FIGURES=1 also "Learn MIDI CC" chosen
// then the learned CC 21, and the menu closed then host-set values; each case prints its
// figures.
//
// A push button acts at its release: Randomize (its second press of a double click held)
// and the preset arrow ">" (held, with presets of the test's own to step through) are let
// go by Escape, the host hiding and showing its window, or the host closing and reopening
// the editor, then released on the button: the host hears no edit from the release on; after
// a plain release it hears the new sound's values. With TORVIX_GESTURE_FIGURES=1 each row
// prints the edits the host heard.
//
// A menu entry held: LPF CUTOFF's right-click menu and the preset menu are opened with the X
// server's own mouse, the left button pressed on an entry ("Learn MIDI CC", a preset) and
// held while the same ends come (Escape, the host hiding and showing its window, closing and
// reopening the editor), then let go where the entry was: no menu is left on screen and
// nothing acts (no learn armed: a controller sent then leaves the knob alone; the host hears
// no edit); after a plain release the learn is armed and the preset loads. Each row prints
// the popups left and what acted.
#include "common/child_process.h"
#include "common/temp_folder.h"
#include "common/window_system_input.h"
#include "editor_automation.h"
#include "editor_host.h"
#include "x_input.h"

#include "tools/audio_measure.h"

#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

namespace {

using namespace editorautomation;
using editorhost::haveDisplay;

// --- the host's count of gestures ---

struct Gestures {
    int begins = 0;
    int ends = 0;
};
using GestureTable = std::map<int, Gestures>;

// A VST 3 host's component handler that counts gestures per parameter, and the edits.
class CountingHandler : public torvix::host::ComponentHandler {
public:
    tresult PLUGIN_API beginEdit(Vst::ParamID id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++table[static_cast<int>(id)].begins;
        return ComponentHandler::beginEdit(id);
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++table[static_cast<int>(id)].ends;
        return ComponentHandler::endEdit(id);
    }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++performed;
        }
        return ComponentHandler::performEdit(id, value);
    }
    GestureTable taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return table;
    }
    int edits()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return performed;
    }

private:
    std::mutex mutex;
    GestureTable table;
    int performed = 0;
};

GestureTable countOf(const std::vector<VstInt32>& begins, const std::vector<VstInt32>& ends)
{
    GestureTable table;
    for (VstInt32 i : begins)
        ++table[i].begins;
    for (VstInt32 i : ends)
        ++table[i].ends;
    return table;
}

// What the host heard since before, per parameter.
GestureTable since(const GestureTable& before, const GestureTable& now)
{
    GestureTable d;
    for (const auto& [id, g] : now) {
        auto b = before.find(id);
        const Gestures was = b == before.end() ? Gestures() : b->second;
        if (g.begins != was.begins || g.ends != was.ends)
            d[id] = {g.begins - was.begins, g.ends - was.ends};
    }
    return d;
}

bool balanced(const GestureTable& d)
{
    for (const auto& [id, g] : d)
        if (g.begins != g.ends)
            return false;
    return true;
}

std::string describe(const GestureTable& d)
{
    std::string s;
    for (const auto& [id, g] : d)
        s += " id " + std::to_string(id) + ": " + std::to_string(g.begins) + " begin, " + std::to_string(g.ends) +
             " end;";
    return s.empty() ? " none" : s;
}

// --- the doors, with what a row does to them ---

class GestureDoor {
public:
    virtual ~GestureDoor() = default;
    virtual Door& door() = 0;
    virtual X11Window& window() = 0;
    virtual GestureTable gestures() = 0;
    // The parameter values the host heard (performEdit, audioMasterAutomate) so far.
    virtual int edits() = 0;
    virtual void closeEditor() = 0;
    virtual bool openEditor() = 0;
};

class Vst3GestureDoor : public GestureDoor {
public:
    Vst3GestureDoor(Plug& plug, torvix::host::HostContext& context) : vst3(plug, context)
    {
        plug.controller->setComponentHandler(handler);
    }
    ~Vst3GestureDoor() override { vst3.close(); }
    bool open() { return vst3.open(false); }
    Door& door() override { return vst3; }
    X11Window& window() override { return *vst3.window; }
    GestureTable gestures() override { return handler->taken(); }
    int edits() override { return handler->edits(); }
    void closeEditor() override { vst3.closeView(); }
    bool openEditor() override { return vst3.openView(); }

    IPtr<CountingHandler> handler{new CountingHandler, false};
    Vst3Door vst3;
};

class Vst2GestureDoor : public GestureDoor {
public:
    ~Vst2GestureDoor() override { vst2.close(); }
    bool open() { return vst2.open(false); }
    Door& door() override { return vst2; }
    X11Window& window() override { return *vst2.window; }
    GestureTable gestures() override { return countOf(vst2.host.beginEdits, vst2.host.endEdits); }
    int edits() override { return static_cast<int>(vst2.host.automation.size()); }
    void closeEditor() override { vst2.plugin->dispatch(effEditClose); }
    bool openEditor() override { return vst2.reopen(); }

    Vst2Door vst2;
};

// --- input through Qt's window-system entry (on the Qt thread) ---

int g_timestamp = 0;

// A mouse event at a point of the widget, delivered to its window as the window system
// delivers it (Qt then routes it: to a popup, a grabber, or nowhere for a blocked window),
// ms after the one before: by default a second, never taken for part of a double click.
void mouse(QWidget* w, QPoint at, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
           int ms = 1000)
{
    onQtThread([&] {
        QWidget* top = w->window();
        g_timestamp += ms;
        qt_handleMouseEvent(top->windowHandle(), w->mapTo(top, at), w->mapToGlobal(at), buttons, button, type,
                            Qt::NoModifier, g_timestamp);
    });
}

// A key pressed and let go in the window that has the keyboard: an open popup, else the
// widget's window.
void key(QWidget* w, int k)
{
    onQtThread([&] {
        QWidget* popup = QApplication::activePopupWidget();
        QWindow* target = popup ? popup->windowHandle() : w->window()->windowHandle();
        qt_handleKeyEvent(target, QEvent::KeyPress, k, Qt::NoModifier);
        qt_handleKeyEvent(target, QEvent::KeyRelease, k, Qt::NoModifier);
    });
}

QMenu* openMenu()
{
    QMenu* menu = nullptr;
    onQtThread([&] { menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); });
    return menu;
}

// Clicks the item of the open menu whose text starts with text; false when there is none.
bool chooseMenuItem(const char* text)
{
    bool chosen = false;
    onQtThread([&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions()) {
            if (!a->text().startsWith(QLatin1String(text)) || !a->isEnabled())
                continue;
            const QPoint at = menu->actionGeometry(a).center();
            QWindow* window = menu->windowHandle();
            for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                g_timestamp += 1000;
                const bool press = type == QEvent::MouseButtonPress;
                qt_handleMouseEvent(window, at, menu->mapToGlobal(at), press ? Qt::LeftButton : Qt::NoButton,
                                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, type, Qt::NoModifier,
                                    g_timestamp);
            }
            chosen = true;
            return;
        }
    });
    return chosen;
}

// Closes whatever popup is open (a menu, a combo box's list) with Escape.
void closePopups(QWidget* w)
{
    for (int k = 0; k < 4 && openMenu(); ++k)
        key(w, Qt::Key_Escape);
    bool open = false;
    onQtThread([&] { open = QApplication::activePopupWidget() != nullptr; });
    for (int k = 0; k < 4 && open; ++k) {
        key(w, Qt::Key_Escape);
        onQtThread([&] { open = QApplication::activePopupWidget() != nullptr; });
    }
}

// --- the table ---

enum class Kind { Knob, Switch, Button, Wheel, PitchWheel, Keys, Box };

struct Control {
    const char* name;
    int id; // the host's parameter, -1 for none
    Kind kind;
    bool onSetup;
    double values[2]; // two values the host sets, on steps where the parameter has them
};

const Control kKnob{"paramLpfCutoff", 27, Kind::Knob, false, {0.2, 0.85}};
const Control kSteppedKnob{"paramArpRate", 4, Kind::Knob, false, {0.0, 1.0}};
const Control kRangeSwitch{"paramOsc1Range", 9, Kind::Switch, false, {0.0, 1.0}};
const Control kSelector{"paramMod1Source", 43, Kind::Switch, false, {0.0, 1.0}};
const Control kArpButton{"paramArpOn", 2, Kind::Button, false, {0.0, 1.0}};
const Control kModWheel{"ModWheel", 55, Kind::Wheel, false, {30.0 / 127.0, 110.0 / 127.0}};
const Control kPitchWheel{"PitchWheel", -1, Kind::PitchWheel, false, {}};
const Control kKeyboard{"keyboard", -1, Kind::Keys, false, {}};
const Control kSetupDial{"paramPitchBendRange", 1, Kind::Knob, true, {0.0, 1.0}};
const Control kGlideBox{"paramGlideMode", 6, Kind::Box, true, {0.0, 1.0}};

enum class Way {
    Release,
    RightClick,
    RightClickLearn,
    MenuDuringDrag,
    Escape,
    GrabLost,
    Dialog,
    PageClosed,
    HostHides,
    EditorClosed,
};

const char* nameOf(Way way)
{
    switch (way) {
    case Way::Release: return "its release";
    case Way::RightClick: return "a right-click, the menu closed";
    case Way::RightClickLearn: return "a right-click, Learn MIDI CC chosen";
    case Way::MenuDuringDrag: return "a right-click's menu during the drag";
    case Way::Escape: return "Escape";
    case Way::GrabLost: return "the mouse grabbed by another window";
    case Way::Dialog: return "a modal dialog";
    case Way::PageClosed: return "the page closed";
    case Way::HostHides: return "the host hiding its window";
    case Way::EditorClosed: return "the host closing the editor";
    }
    return "?";
}

struct Row {
    const Control* control;
    Way way;
};

// Every control ends a press by its release and meets a right-click; the knobs, wheels, the
// keyboard and SETUP's dial meet the other ways too.
std::vector<Row> rows()
{
    std::vector<Row> table;
    for (const Control* c : {&kKnob, &kSteppedKnob, &kRangeSwitch, &kSelector, &kArpButton, &kModWheel, &kPitchWheel,
                             &kKeyboard, &kSetupDial, &kGlideBox})
        for (Way way : {Way::Release, Way::RightClick})
            table.push_back({c, way});
    for (Way way : {Way::MenuDuringDrag, Way::Escape, Way::GrabLost, Way::Dialog, Way::PageClosed, Way::HostHides,
                    Way::EditorClosed, Way::RightClickLearn})
        table.push_back({&kKnob, way});
    for (const Control* c : {&kSteppedKnob, &kModWheel, &kPitchWheel, &kKeyboard})
        for (Way way : {Way::MenuDuringDrag, Way::Escape, Way::GrabLost})
            table.push_back({c, way});
    table.push_back({&kModWheel, Way::HostHides});
    table.push_back({&kKeyboard, Way::Dialog});
    table.push_back({&kKeyboard, Way::EditorClosed});
    table.push_back({&kSetupDial, Way::Escape});
    table.push_back({&kSetupDial, Way::PageClosed});
    table.push_back({&kSetupDial, Way::EditorClosed});
    return table;
}

bool setupShown()
{
    return editorWidget("paramGlideMode") != nullptr;
}

// The control's widget on the page it lives on (SETUP opened or closed to get there).
QWidget* widgetOf(GestureDoor& d, const Control& c)
{
    if (setupShown() != c.onSetup && !clickSetup(d.door(), c.onSetup))
        return nullptr;
    return editorWidget(c.name);
}

// What the widget shows: its value, or a list's current item.
double shownValue(QWidget* w)
{
    double v = 0.0;
    onQtThread([&] {
        const QVariant value = w->property("value");
        if (value.isValid()) {
            v = value.toDouble();
        } else {
            const int count = w->property("count").toInt();
            v = count > 1 ? w->property("currentIndex").toDouble() / (count - 1) : 0.0;
        }
    });
    return v;
}

// The host sets the parameter to the one of the control's two values that the widget shows
// least; the widget comes to show it.
void expectFollowsTheHost(GestureDoor& d, const Control& c)
{
    QWidget* w = widgetOf(d, c);
    ASSERT_NE(w, nullptr) << "no widget " << c.name;
    const double shown = shownValue(w);
    const double value = std::abs(shown - c.values[0]) > std::abs(shown - c.values[1]) ? c.values[0] : c.values[1];
    d.door().setFromController(static_cast<ParamID>(c.id), value);
    const auto start = Clock::now();
    while (std::abs(shownValue(w) - value) > 1e-3 && secondsSince(start) < kGiveUpSeconds)
        d.door().pump(0.02);
    EXPECT_NEAR(shownValue(w), value, 1e-3) << c.name << " does not show the value the host set";
}

// Counts a keyboard's notes (made, read and deleted on the Qt thread).
struct NoteCount {
    explicit NoteCount(QWidget* keyboard) : ons(keyboard, SIGNAL(noteOn(int, int))), offs(keyboard, SIGNAL(noteOff(int)))
    {
    }
    QSignalSpy ons;
    QSignalSpy offs;
};

// A top-level window of the host's that takes the mouse (made, used and deleted on the Qt
// thread).
QWidget* grabbingWindow()
{
    auto* w = new QWidget(nullptr, Qt::Tool);
    w->setGeometry(900, 700, 60, 40);
    w->show();
    w->grabMouse();
    return w;
}

// The press ends the row's way (the left button went down on the widget at from and moved
// to at, unless the way is a right-click).
void endPress(GestureDoor& d, const Control& c, Way way, QWidget*& w, QPoint at)
{
    switch (way) {
    case Way::Release:
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::RightClick:
    case Way::RightClickLearn:
        mouse(w, at, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
        mouse(w, at, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
        if (way == Way::RightClickLearn) {
            ASSERT_TRUE(chooseMenuItem("Learn MIDI CC")) << "no \"Learn MIDI CC\" in the menu";
        }
        break;
    case Way::MenuDuringDrag:
        mouse(w, at, QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        mouse(w, at, QEvent::MouseButtonRelease, Qt::RightButton, Qt::LeftButton);
        closePopups(w);
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::Escape:
        key(w, Qt::Key_Escape);
        mouse(w, at, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::GrabLost: {
        QWidget* grabber = nullptr;
        onQtThread([&] { grabber = grabbingWindow(); });
        mouse(w, at + QPoint(0, -6), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        onQtThread([&] {
            grabber->releaseMouse();
            delete grabber;
        });
        break;
    }
    case Way::Dialog: {
        QDialog* dialog = nullptr;
        onQtThread([&] {
            dialog = new QDialog;
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setGeometry(900, 700, 80, 60);
            dialog->show();
        });
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        d.door().pump(0.05);
        onQtThread([&] { delete dialog; });
        break;
    }
    case Way::PageClosed:
        ASSERT_TRUE(clickSetup(d.door(), !c.onSetup)) << "SETUP never opened or closed";
        w = editorWidget("Footer");
        mouse(w, QPoint(5, 5), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::HostHides:
        ASSERT_TRUE(hideAndShow(d.door(), d.window())) << "the editor never noticed the host hiding and showing it";
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::EditorClosed:
        d.closeEditor();
        d.door().pump(0.1);
        ASSERT_TRUE(d.openEditor()) << "the editor did not open again";
        ASSERT_TRUE(d.door().drawn()) << "the editor opened again";
        break;
    }
}

void runRow(GestureDoor& d, const Row& row)
{
    const Control& c = *row.control;
    SCOPED_TRACE(std::string(c.name) + ", the press ended by " + nameOf(row.way));
    QWidget* w = widgetOf(d, c);
    ASSERT_NE(w, nullptr) << "no widget " << c.name;
    const bool rightClick = row.way == Way::RightClick || row.way == Way::RightClickLearn;
    NoteCount* notes = nullptr;
    if (c.kind == Kind::Keys)
        onQtThread([&] { notes = new NoteCount(w); });

    const GestureTable before = d.gestures();
    QPoint from;
    onQtThread([&] { from = c.kind == Kind::Keys ? QPoint(w->width() / 3, w->height() - 10) : w->rect().center(); });
    const QPoint to = c.kind == Kind::Keys ? from + QPoint(30, 0) : from + QPoint(0, -12);
    if (!rightClick) {
        mouse(w, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        mouse(w, to, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    }
    endPress(d, c, row.way, w, rightClick ? from : to);
    if (c.kind == Kind::Box || rightClick)
        closePopups(editorWidget("Footer"));

    // A gesture opens for a left press on a knob or a wheel; the host hears its end at its
    // next tick (the editor's calls wait for the host's thread).
    const bool opens = !rightClick && (c.kind == Kind::Knob || c.kind == Kind::Wheel);
    auto heard = [&] {
        const GestureTable d2 = since(before, d.gestures());
        return balanced(d2) && (!opens || d2.count(c.id));
    };
    for (const auto start = Clock::now(); !heard() && secondsSince(start) < kGiveUpSeconds;)
        d.door().pump(0.02);
    d.door().pump(0.15); // nothing more comes
    const GestureTable heardNow = since(before, d.gestures());
    EXPECT_TRUE(balanced(heardNow)) << "the host heard" << describe(heardNow);
    if (opens) {
        EXPECT_EQ(heardNow.count(c.id) ? heardNow.at(c.id).begins : 0, 1) << "the host heard" << describe(heardNow);
    }
    if (rightClick && c.id >= 0) {
        EXPECT_EQ(heardNow.count(c.id), 0u) << "a right-click opened a gesture:" << describe(heardNow);
    }
    if (notes) {
        int ons = 0, offs = 0;
        onQtThread([&] {
            ons = notes->ons.count();
            offs = notes->offs.count();
            delete notes;
        });
        EXPECT_GE(ons, rightClick ? 0 : 1);
        EXPECT_EQ(ons, offs) << "a key's note never ended";
    }
    if (c.kind == Kind::PitchWheel) {
        QWidget* wheel = editorWidget(c.name);
        ASSERT_NE(wheel, nullptr);
        // Back at the centre as the plug-in holds it: pitch bend 64 of 127.
        EXPECT_NEAR(widgetProperty(wheel, "value").toDouble(), 0.5, 1.0 / 127.0) << "the pitch wheel did not go back";
    }
    if (c.id >= 0)
        expectFollowsTheHost(d, c);
}

void runTable(GestureDoor& d)
{
    ASSERT_TRUE(d.door().drawn());
    for (const Row& row : rows()) {
        runRow(d, row);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_TRUE(d.door().audioOk.load());
}

template <class Condition>
bool pumpUntil(Door& door, Condition condition)
{
    for (const auto start = Clock::now(); !condition() && secondsSince(start) < kGiveUpSeconds;)
        door.pump(0.02);
    return condition();
}

bool figuresWanted()
{
    const char* all = std::getenv("TORVIX_GESTURE_FIGURES");
    return all && *all == '1';
}

// A knob (or a key) held while the host deletes the instance: the host hears the gesture's
// end once, before the instance is gone (the key's note ends).
template <class Delete>
void checkInstanceDeleted(GestureDoor& d, const Control& held, const char* what, Delete deleteInstance)
{
    SCOPED_TRACE(std::string(held.name) + " held, " + what);
    ASSERT_TRUE(d.door().drawn());
    QWidget* w = widgetOf(d, held);
    ASSERT_NE(w, nullptr);
    NoteCount* notes = nullptr;
    if (held.kind == Kind::Keys)
        onQtThread([&] { notes = new NoteCount(w); });
    const GestureTable before = d.gestures();
    QPoint from;
    onQtThread([&] { from = held.kind == Kind::Keys ? QPoint(w->width() / 3, w->height() - 10) : w->rect().center(); });
    mouse(w, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    mouse(w, from + QPoint(0, -12), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    if (held.id >= 0) {
        // The user holds the knob a while: the host has heard the begin.
        EXPECT_TRUE(pumpUntil(d.door(), [&] { return since(before, d.gestures()).count(held.id) > 0; }))
            << "the host never heard the begin";
    }
    const GestureTable heard = deleteInstance();
    const GestureTable d2 = since(before, heard);
    if (figuresWanted())
        std::printf("%s held, %s: the host heard%s\n", held.name, what, describe(d2).c_str());
    EXPECT_TRUE(balanced(d2)) << "the host heard" << describe(d2);
    if (held.id >= 0) {
        EXPECT_EQ(d2.count(held.id) ? d2.at(held.id).begins : 0, 1) << "the host heard" << describe(d2);
    }
    if (notes) {
        int ons = 0, offs = 0;
        onQtThread([&] {
            ons = notes->ons.count();
            offs = notes->offs.count();
            delete notes;
        });
        if (figuresWanted())
            std::printf("%s held, %s: %d note on, %d note off\n", held.name, what, ons, offs);
        EXPECT_EQ(ons, 1);
        EXPECT_EQ(offs, ons) << "the key's note never ended";
    }
}

// --- a user's right-click on a knob, in a real window ---

// What follows the right-click: the menu closed and the default controller of the knob
// turned (CC 75), "Learn MIDI CC" chosen and the controller turned that it learns (CC 21),
// or the menu closed and the host setting the values (automation, its own controls).
enum class Afterwards { MenuClosedThenCC75, LearnThenCC21, MenuClosedThenHostValues };

const char* nameOf(Afterwards a)
{
    switch (a) {
    case Afterwards::MenuClosedThenCC75: return "menu closed, then CC 75";
    case Afterwards::LearnThenCC21: return "Learn MIDI CC, then CC 21";
    case Afterwards::MenuClosedThenHostValues: return "menu closed, then host-set values";
    }
    return "?";
}

constexpr int kOutsideValues[] = {99, 30, 64};

QPoint onScreen(QWidget* w, QPoint at)
{
    QPoint p;
    onQtThread([&] { p = w->mapToGlobal(at); });
    return p;
}

// The user right-clicks LPF CUTOFF with the real mouse (the X server's), deals with the menu,
// then the knob gets three values from outside. For each: the pixels of the knob that differ
// from the same knob after the host hid and showed its window (which shows every value
// anew); and what the host heard of the knob's gestures.
struct RightClickFigures {
    int differing[3] = {-1, -1, -1};
    double shown[3] = {-1.0, -1.0, -1.0}; // the knob's value after each, once it settled
    Gestures heard;
};

RightClickFigures rightClickThenOutsideValues(GestureDoor& d, Afterwards afterwards)
{
    RightClickFigures figures;
    Door& door = d.door();
    EXPECT_TRUE(door.drawn());
    QWidget* knob = widgetOf(d, kKnob);
    EXPECT_NE(knob, nullptr);
    if (!knob)
        return figures;
    // The knob away from the values to come.
    door.setFromController(kKnob.id, 0.1);
    pumpUntil(door, [&] { return std::abs(shownValue(knob) - 0.1) < 1e-3; });
    const GestureTable before = d.gestures();

    const QPoint centre = onScreen(knob, knob->rect().center());
    xinput::moveTo(centre.x(), centre.y());
    door.pump(0.05);
    xinput::button(3, true);
    xinput::button(3, false);
    EXPECT_TRUE(pumpUntil(door, [] { return openMenu() != nullptr; })) << "the right-click opened no menu";
    if (afterwards == Afterwards::LearnThenCC21) {
        QPoint item;
        onQtThread([&] {
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                for (QAction* a : menu->actions())
                    if (a->text().startsWith(QLatin1String("Learn MIDI CC")))
                        item = menu->mapToGlobal(menu->actionGeometry(a).center());
        });
        EXPECT_FALSE(item.isNull()) << "no \"Learn MIDI CC\" in the menu";
        xinput::moveTo(item.x(), item.y());
        door.pump(0.05);
        xinput::button(1, true);
        xinput::button(1, false);
    } else {
        xinput::tap("Escape");
    }
    EXPECT_TRUE(pumpUntil(door, [] { return openMenu() == nullptr; })) << "the menu stayed open";
    xinput::moveTo(centre.x() + 200, centre.y() + 200); // the pointer leaves the knob, as a hand does

    for (int k = 0; k < 3; ++k) {
        const int value = kOutsideValues[k];
        if (afterwards == Afterwards::MenuClosedThenHostValues) {
            door.setFromController(kKnob.id, value / 127.0);
        } else {
            door.mailbox.postController(afterwards == Afterwards::LearnThenCC21 ? 21 : 75, value);
            pumpUntil(door, [&] { return door.mailbox.isApplied(); });
        }
        // The knob comes to show the value (or the time is up), then the screen shows it.
        pumpUntil(door, [&] { return std::abs(shownValue(knob) - value / 127.0) < 1e-3; });
        const QImage shown = door.shownPicture(knob);
        figures.shown[k] = shownValue(knob);
        EXPECT_TRUE(hideAndShow(door, d.window())) << "the editor never noticed the host hiding and showing it";
        figures.differing[k] = differingPixels(shown, door.shownPicture(knob));
    }
    pumpUntil(door, [&] { return balanced(since(before, d.gestures())); });
    door.pump(0.15);
    const GestureTable heard = since(before, d.gestures());
    if (heard.count(kKnob.id))
        figures.heard = heard.at(kKnob.id);
    return figures;
}

void checkRightClickedKnobFollows(GestureDoor& d, Afterwards afterwards, const char* door)
{
    std::string why;
    if (!xinput::available(why))
        GTEST_SKIP() << why;
    const RightClickFigures f = rightClickThenOutsideValues(d, afterwards);
    std::printf("%s, %s: %d / %d / %d pixels differ (values %d / %d / %d); the host heard %d begin, %d end\n", door,
                nameOf(afterwards), f.differing[0], f.differing[1], f.differing[2], kOutsideValues[0],
                kOutsideValues[1], kOutsideValues[2], f.heard.begins, f.heard.ends);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(f.shown[k], kOutsideValues[k] / 127.0, 1e-3) << "the knob never showed value " << kOutsideValues[k];
        EXPECT_EQ(f.differing[k], 0) << "the knob after value " << kOutsideValues[k]
                                     << " differs from itself after a hide and show";
    }
    EXPECT_EQ(f.heard.begins, 0) << "a right-click opened a gesture";
    EXPECT_EQ(f.heard.ends, f.heard.begins);
}

// The menu closed and CC 75 always; the other two with TORVIX_GESTURE_FIGURES=1 (for the
// figures), each with an instance of its own.
bool skipped(Afterwards afterwards)
{
    return afterwards != Afterwards::MenuClosedThenCC75 && !figuresWanted();
}

std::string caseName(const ::testing::TestParamInfo<Afterwards>& info)
{
    switch (info.param) {
    case Afterwards::MenuClosedThenCC75: return "MenuClosedThenCC75";
    case Afterwards::LearnThenCC21: return "LearnThenCC21";
    case Afterwards::MenuClosedThenHostValues: return "MenuClosedThenHostValues";
    }
    return "Other";
}


// --- where a press ends: the sound and the picture ---

float peakOf(const std::vector<float>& span)
{
    float peak = 0.0f;
    for (float v : span)
        peak = std::max(peak, std::abs(v));
    return peak;
}

// The frequency of the strongest partial of a span.
double frequencyOf(const std::vector<float>& span)
{
    torvix::host::WavData audio;
    audio.sampleRate = static_cast<int>(kRate);
    audio.channels = 1;
    audio.samples = span;
    return audiotest::peakFrequency(audio, 0);
}

// How far a note's pitch stands from the unbent one, as a ratio: the strongest partial
// measured, over the partial of the unbent note nearest to it (the strongest partial of a
// held note moves from the first to the second as its sound evolves).
double pitchRatio(double measured, double unbent)
{
    const double partial = std::max(1.0, std::round(measured / unbent));
    return measured / (unbent * partial);
}

constexpr int kLevelFrames = 4096;        // a level over about 85 ms
constexpr int kFrequencyFrames = 1 << 15; // a frequency over about 0.7 s
constexpr int kHostKey = 57;              // the host's own note: A, 220 Hz
// The level a held note left ringing must have fallen below, half a second after its end
// (a note held on sounds at about 0.4 to 0.7; one that ended is silent by then).
constexpr float kEndedLevel = 0.02f;

// How a press in the editor ends without the user's release.
enum class Cut { EditorClosed, EditorClosedAndOpened, PageClosed };

const char* nameOf(Cut cut)
{
    switch (cut) {
    case Cut::EditorClosed: return "the host closing the editor";
    case Cut::EditorClosedAndOpened: return "the host closing the editor and opening it again";
    case Cut::PageClosed: return "the page closed (SETUP opened)";
    }
    return "?";
}

// Ends the press the cut's way; the play page is shown afterwards (unless the editor
// stays closed).
void cutPress(GestureDoor& d, Cut cut)
{
    switch (cut) {
    case Cut::EditorClosed:
        d.closeEditor();
        break;
    case Cut::EditorClosedAndOpened:
        d.closeEditor();
        d.door().pump(0.1);
        ASSERT_TRUE(d.openEditor()) << "the editor did not open again";
        ASSERT_TRUE(d.door().drawn()) << "the editor opened again";
        break;
    case Cut::PageClosed:
        ASSERT_TRUE(clickSetup(d.door(), true)) << "SETUP never opened";
        break;
    }
}

// After a row: the editor open on the play page again.
void restoreEditor(GestureDoor& d, Cut cut)
{
    if (cut == Cut::EditorClosed) {
        ASSERT_TRUE(d.openEditor()) << "the editor did not open again";
        ASSERT_TRUE(d.door().drawn());
    }
    if (setupShown()) {
        ASSERT_TRUE(clickSetup(d.door(), false)) << "SETUP never closed";
    }
}

// The seconds after a press's end at which the sound rows measure: one in the test, four
// for the figures.
std::vector<double> measuringTimes(double usual)
{
    return figuresWanted() ? std::vector<double>{0.5, 1.0, 3.0, 8.0} : std::vector<double>{usual};
}

// A key of the on-screen keyboard held, and the press cut: the note ends (its level half a
// second later is that of a note that ended).
void checkHeldKeyEnds(GestureDoor& d, Cut cut, const char* door)
{
    SCOPED_TRACE(std::string("a key held, the press ended by ") + nameOf(cut));
    Door& host = d.door();
    QWidget* keys = widgetOf(d, kKeyboard);
    ASSERT_NE(keys, nullptr);
    QPoint at;
    onQtThread([&] { at = QPoint(keys->width() / 3, keys->height() - 10); });
    mouse(keys, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    const float held = peakOf(host.played(host.capture.played(), 0.3, kLevelFrames));
    EXPECT_GT(held, 0.05f) << "the key held sounds no note";
    cutPress(d, cut);
    const std::int64_t cutAt = host.capture.played();
    std::string figures;
    for (double t : measuringTimes(0.5)) {
        const std::vector<float> span = host.played(cutAt, t, kLevelFrames);
        ASSERT_FALSE(span.empty()) << "the audio thread stopped";
        const float level = peakOf(span);
        figures += " " + std::to_string(level).substr(0, 5) + " at " + std::to_string(t).substr(0, 3) + " s;";
        EXPECT_LT(level, kEndedLevel) << "the note still sounds " << t << " s after " << nameOf(cut);
    }
    if (figuresWanted())
        std::printf("%s, key held then %s: held %.3f; peak%s\n", door, nameOf(cut), held, figures.c_str());
    restoreEditor(d, cut);
}

// The host's note sounds while the PITCH wheel is held bent, and the press is cut: the
// bend goes back (the note's frequency half a second later is the unbent one).
void checkBentWheelReturns(GestureDoor& d, Cut cut, const char* door)
{
    SCOPED_TRACE(std::string("the pitch wheel held bent, the press ended by ") + nameOf(cut));
    Door& host = d.door();
    QWidget* wheel = widgetOf(d, kPitchWheel);
    ASSERT_NE(wheel, nullptr);
    host.hostNote.start = kHostKey;
    const double before = frequencyOf(host.played(host.capture.played(), 0.2, kFrequencyFrames));
    QPoint from;
    onQtThread([&] { from = wheel->rect().center(); });
    mouse(wheel, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    mouse(wheel, from + QPoint(0, -20), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    const double bent = frequencyOf(host.played(host.capture.played(), 0.1, kFrequencyFrames));
    EXPECT_GT(pitchRatio(bent, before), 1.005) << "the wheel did not bend the note (" << before << " Hz, bent " << bent
                                               << " Hz)";
    cutPress(d, cut);
    const std::int64_t cutAt = host.capture.played();
    std::string figures;
    // The figures' times come closer than a test window is long: each of theirs is half as long.
    const int window = figuresWanted() ? kFrequencyFrames / 2 : kFrequencyFrames;
    for (double t : measuringTimes(0.5)) {
        const double after = frequencyOf(host.played(cutAt, t, window));
        figures += " " + std::to_string(after).substr(0, 5) + " Hz at " + std::to_string(t).substr(0, 3) + " s;";
        EXPECT_NEAR(pitchRatio(after, before), 1.0, 0.002)
            << "the note stays bent " << t << " s after " << nameOf(cut) << " (" << before << " Hz, bent " << bent
            << " Hz, then " << after << " Hz)";
    }
    host.hostNote.end = kHostKey;
    if (figuresWanted())
        std::printf("%s, pitch wheel held bent then %s: before %.1f Hz, bent %.1f Hz;%s\n", door, nameOf(cut), before,
                    bent, figures.c_str());
    restoreEditor(d, cut);
    QWidget* again = widgetOf(d, kPitchWheel);
    ASSERT_NE(again, nullptr);
    EXPECT_NEAR(widgetProperty(again, "value").toDouble(), 0.5, 1.0 / 127.0) << "the pitch wheel is drawn bent";
}

// The sound rows: a key held or the pitch wheel held bent, and the press cut one way. Each
// row has an instance of its own: a note a row leaves sounding says nothing of the next.
struct SoundRow {
    bool wheel;
    Cut cut;
};

const SoundRow kSoundRows[] = {
    {false, Cut::EditorClosed}, {false, Cut::EditorClosedAndOpened}, {false, Cut::PageClosed},
    {true, Cut::EditorClosed},  {true, Cut::EditorClosedAndOpened},
};

void checkSoundWherePressEnds(GestureDoor& d, const SoundRow& row, const char* door)
{
    ASSERT_TRUE(d.door().drawn());
    if (row.wheel)
        checkBentWheelReturns(d, row.cut, door);
    else
        checkHeldKeyEnds(d, row.cut, door);
    EXPECT_TRUE(d.door().audioOk.load());
}

std::string soundRowName(const ::testing::TestParamInfo<int>& info)
{
    const SoundRow& row = kSoundRows[info.param];
    std::string name = row.wheel ? "PitchWheelBent" : "KeyHeld";
    switch (row.cut) {
    case Cut::EditorClosed: return name + "EditorClosed";
    case Cut::EditorClosedAndOpened: return name + "EditorClosedAndOpened";
    case Cut::PageClosed: return name + "PageClosed";
    }
    return name;
}

// A value from outside while a control is held: the host's own, or the control's MIDI
// controller.
enum class Outside { HostSets, Controller };

struct HeldControl {
    const Control* control;
    int controller; // the MIDI controller that moves it
};

// The control held and dragged, a value from outside, the control let go without a move:
// it shows the plug-in's value, and looks as it does in the editor opened anew.
void checkLetGoShowsThePlugInsValue(GestureDoor& d, const HeldControl& held, Outside outside, const char* door)
{
    const Control& c = *held.control;
    SCOPED_TRACE(std::string(c.name) + (outside == Outside::HostSets ? " held while the host sets it"
                                                                     : " held while its MIDI controller comes"));
    Door& host = d.door();
    QWidget* w = widgetOf(d, c);
    ASSERT_NE(w, nullptr);
    host.setFromController(static_cast<ParamID>(c.id), 0.3);
    ASSERT_TRUE(pumpUntil(host, [&] { return std::abs(shownValue(w) - 0.3) < 1e-3; }));
    const GestureTable before = d.gestures();
    QPoint from;
    onQtThread([&] { from = w->rect().center(); });
    mouse(w, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    mouse(w, from + QPoint(0, -12), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    host.pump(0.1);
    const double dragged = shownValue(w);
    const double value = outside == Outside::HostSets ? 0.9 : 115.0 / 127.0;
    if (outside == Outside::HostSets) {
        host.setFromController(static_cast<ParamID>(c.id), value);
    } else {
        host.mailbox.postController(held.controller, 115);
        EXPECT_TRUE(pumpUntil(host, [&] { return host.mailbox.isApplied(); }));
    }
    host.pump(0.3); // the value reaches the editor's idle work, which keeps it from the held control
    mouse(w, from + QPoint(0, -12), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    pumpUntil(host, [&] { return std::abs(shownValue(w) - value) < 1e-3; });
    const double shown = shownValue(w);
    const QImage letGo = host.shownPicture(w);
    d.closeEditor();
    host.pump(0.1);
    ASSERT_TRUE(d.openEditor()) << "the editor did not open again";
    ASSERT_TRUE(host.drawn());
    QWidget* fresh = widgetOf(d, c);
    ASSERT_NE(fresh, nullptr);
    const QImage anew = host.shownPicture(fresh);
    const int differing = differingPixels(letGo, anew);
    if (figuresWanted())
        std::printf("%s, %s held (dragged to %.3f) while %s %.3f, let go: shows %.3f; %d pixels differ from the "
                    "editor opened anew\n",
                    door, c.name, dragged, outside == Outside::HostSets ? "the host sets" : "its controller sends",
                    value, shown, differing);
    EXPECT_NEAR(shown, value, 1e-3) << "let go, it does not show the plug-in's value";
    EXPECT_EQ(differing, 0) << "let go, it differs from the editor opened anew";
    EXPECT_NEAR(shownValue(fresh), value, 1e-3) << "the plug-in does not hold the value from outside";
    const GestureTable heard = since(before, d.gestures());
    EXPECT_TRUE(balanced(heard)) << "the host heard" << describe(heard);
    EXPECT_EQ(heard.count(c.id) ? heard.at(c.id).begins : 0, 1) << "the host heard" << describe(heard);
}

void checkControlsLetGo(GestureDoor& d, const char* door)
{
    ASSERT_TRUE(d.door().drawn());
    for (const HeldControl& held : {HeldControl{&kKnob, 75}, HeldControl{&kModWheel, 1}})
        for (Outside outside : {Outside::HostSets, Outside::Controller}) {
            checkLetGoShowsThePlugInsValue(d, held, outside, door);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

// The orders in which a VST 3 host tears an instance down with its editor open.
enum class Teardown { ProcessorFirst, ControllerFirst, ViewRemovedThenProcessor, ViewRemovedThenController };

const char* nameOf(Teardown order)
{
    switch (order) {
    case Teardown::ProcessorFirst: return "ProcessorFirst";
    case Teardown::ControllerFirst: return "ControllerFirst";
    case Teardown::ViewRemovedThenProcessor: return "ViewRemovedThenProcessor";
    case Teardown::ViewRemovedThenController: return "ViewRemovedThenController";
    }
    return "Other";
}

// A knob or a key held (true: a key).
std::string heldName(bool key)
{
    return key ? "Key" : "Knob";
}

std::string teardownName(const ::testing::TestParamInfo<std::tuple<Teardown, bool>>& info)
{
    return std::string(nameOf(std::get<0>(info.param))) + heldName(std::get<1>(info.param));
}

// --- push buttons: a press that ended otherwise acts nothing at its release ---

// The push buttons that act at their release: Randomize (it takes double clicks only: its
// second press is held) and the preset arrow ">" (held).
struct PushButton {
    const char* name;
    bool doubleClick;
};

const PushButton kRandomize{"RandomizeButton", true};
const PushButton kNextPreset{"PresetRight", false};

// How the press ends before the release: the release itself, Escape, the host hiding and
// showing its window, the host closing the editor and opening it again.
enum class ButtonEnd { Release, Escape, HostHides, EditorClosedAndOpened };

const char* nameOf(ButtonEnd end)
{
    switch (end) {
    case ButtonEnd::Release: return "a plain release";
    case ButtonEnd::Escape: return "Escape";
    case ButtonEnd::HostHides: return "the host hiding and showing its window";
    case ButtonEnd::EditorClosedAndOpened: return "the host closing and reopening the editor";
    }
    return "?";
}

struct ButtonRow {
    const PushButton* button;
    ButtonEnd end;
};

// Each button's plain release comes last: a press after the ones that ended otherwise acts.
const ButtonRow kButtonRows[] = {
    {&kRandomize, ButtonEnd::Escape},
    {&kRandomize, ButtonEnd::HostHides},
    {&kRandomize, ButtonEnd::EditorClosedAndOpened},
    {&kRandomize, ButtonEnd::Release},
    {&kNextPreset, ButtonEnd::Escape},
    {&kNextPreset, ButtonEnd::HostHides},
    {&kNextPreset, ButtonEnd::EditorClosedAndOpened},
    {&kNextPreset, ButtonEnd::Release},
};

// How long the host's loop turns after the release was delivered, for what it brings to reach
// the host (a plain release's edits come within a few of the host's ticks).
constexpr double kAfterReleaseSeconds = 0.5;

// A factory preset folder of the test's own, with three settings files of the default sound
// (written by the project's default-preset tool), and the known-folder overrides pointing
// the plug-in at it and at a user folder beside it while the object lives: an instance made
// meanwhile steps through the three with its preset arrows.
class OwnPresets {
public:
    OwnPresets() : folder("torvix_gesture_presets")
    {
#ifdef TORVIX_DEFAULT_PRESET_EXE
        const std::string common = folder.file("common");
        const std::string factory = common + "/ZEL Zodov Technology/Torvix/Presets";
        std::error_code failed;
        std::filesystem::create_directories(factory, failed);
        std::filesystem::create_directories(folder.file("local"), failed);
        const testcommon::ChildRun run =
            testcommon::runChild({TORVIX_DEFAULT_PRESET_EXE, factory + "/A.qmx"}, {"QT_QPA_PLATFORM=offscreen"}, 120.0);
        if (!run.exited || run.code != 0) {
            error = "torvix-default-preset did not write a preset: " + run.describe();
            return;
        }
        for (const char* name : {"B.qmx", "C.qmx"})
            if (!std::filesystem::copy_file(factory + "/A.qmx", factory + "/" + name, failed))
                error = "the presets could not be copied: " + failed.message();
        set("TORVIX_COMMON_APPDATA_DIR", common);
        set("TORVIX_LOCAL_APPDATA_DIR", folder.file("local"));
#else
        error = "built without torvix-default-preset";
#endif
    }
    ~OwnPresets()
    {
        for (const auto& [name, value] : saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    OwnPresets(const OwnPresets&) = delete;
    OwnPresets& operator=(const OwnPresets&) = delete;

    std::string error; // empty once the folder is made and pointed at

private:
    void set(const char* name, const std::string& value)
    {
        saved.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        qputenv(name, QByteArray::fromStdString(value));
    }
    testcommon::TempFolder folder;
    std::vector<std::pair<QByteArray, QByteArray>> saved;
};

// What the host heard from a button's release on: the edits (-1 when the row could not
// run), and how long after the release the first came (-1: none came).
struct ReleaseHeard {
    int edits = -1;
    double firstEditMs = -1.0;
};

// The row's press on the button (Randomize: press, release, then the second press, which Qt
// makes a double click), its end, the pointer moving over the button with the left button
// still down, and the release on it (in the editor opened again when the host closed it).
ReleaseHeard heardAtRelease(GestureDoor& d, const ButtonRow& row)
{
    ReleaseHeard heard;
    const PushButton& b = *row.button;
    QWidget* w = editorWidget(b.name);
    EXPECT_NE(w, nullptr) << "no widget " << b.name;
    if (!w)
        return heard;
    QPoint at;
    onQtThread([&] { at = w->rect().center(); });
    const int beforePress = d.edits();
    mouse(w, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    if (b.doubleClick) {
        mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 40);
        mouse(w, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 40);
    }
    EXPECT_TRUE(widgetProperty(w, "down").toBool()) << "the press did not take";
    switch (row.end) {
    case ButtonEnd::Release:
        break;
    case ButtonEnd::Escape:
        key(w, Qt::Key_Escape);
        break;
    case ButtonEnd::HostHides:
        EXPECT_TRUE(hideAndShow(d.door(), d.window())) << "the editor never noticed the host hiding and showing it";
        break;
    case ButtonEnd::EditorClosedAndOpened:
        d.closeEditor();
        d.door().pump(0.1);
        if (!d.openEditor() || !d.door().drawn()) {
            ADD_FAILURE() << "the editor did not open again";
            return heard;
        }
        w = editorWidget(b.name);
        EXPECT_NE(w, nullptr) << "no widget " << b.name << " in the editor opened again";
        if (!w)
            return heard;
        break;
    }
    mouse(w, at + QPoint(1, 0), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    if (row.end != ButtonEnd::Release) {
        EXPECT_FALSE(widgetProperty(w, "down").toBool()) << "the button let go is drawn down";
    }
    EXPECT_EQ(d.edits(), beforePress) << "the press acted before its release";

    EventCount* releases = nullptr;
    onQtThread([&] { releases = new EventCount(w, QEvent::MouseButtonRelease); });
    const int atRelease = d.edits();
    const auto released = Clock::now();
    auto edited = [&] {
        if (heard.firstEditMs < 0.0 && d.edits() > atRelease)
            heard.firstEditMs = 1000.0 * secondsSince(released);
        return heard.firstEditMs >= 0.0;
    };
    mouse(w, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(pumpUntil(d.door(), [&] { return releases->count.load() > 0; })) << "the release never came";
    onQtThread([&] { delete releases; });
    if (row.end == ButtonEnd::Release)
        pumpUntil(d.door(), edited);
    for (const auto quiet = Clock::now(); secondsSince(quiet) < kAfterReleaseSeconds;) {
        d.door().pump(0.02);
        edited();
    }
    heard.edits = d.edits() - atRelease;
    return heard;
}

// Every row on one instance; with TORVIX_GESTURE_FIGURES=1 each row's edits are printed.
void runButtonRows(GestureDoor& d, const char* door)
{
    ASSERT_TRUE(d.door().drawn());
    for (const ButtonRow& row : kButtonRows) {
        SCOPED_TRACE(std::string(row.button->name) + " held, then " + nameOf(row.end));
        const ReleaseHeard heard = heardAtRelease(d, row);
        if (figuresWanted()) {
            const std::string first = heard.firstEditMs < 0.0 ? std::string()
                                                              : " (the first " +
                                                                    std::to_string(std::lround(heard.firstEditMs)) +
                                                                    " ms after it)";
            std::printf("%s, %s held, then %s: %d edits at the release%s\n", door, row.button->name, nameOf(row.end),
                        heard.edits, first.c_str());
        }
        if (row.end == ButtonEnd::Release) {
            EXPECT_GT(heard.edits, 0) << "a plain release did not act";
        } else {
            EXPECT_EQ(heard.edits, 0) << "the release after the press ended acted";
        }
    }
    EXPECT_TRUE(d.door().audioOk.load());
}

// --- a menu entry held: a press that ended otherwise acts nothing at its release ---

// The menus, opened with the X server's own mouse (XTEST): LPF CUTOFF's right-click menu,
// whose "Learn MIDI CC" arms a learn, and the preset menu (the patch name clicked), whose
// "B" loads that preset of the test's own.
enum class HeldMenu { Knob, Preset };

struct MenuRow {
    HeldMenu menu;
    ButtonEnd end;
};

// Each menu's plain release comes last: the learn it arms and the preset it loads stay.
const MenuRow kMenuRows[] = {
    {HeldMenu::Knob, ButtonEnd::Escape},
    {HeldMenu::Knob, ButtonEnd::HostHides},
    {HeldMenu::Knob, ButtonEnd::EditorClosedAndOpened},
    {HeldMenu::Knob, ButtonEnd::Release},
    {HeldMenu::Preset, ButtonEnd::Escape},
    {HeldMenu::Preset, ButtonEnd::HostHides},
    {HeldMenu::Preset, ButtonEnd::EditorClosedAndOpened},
    {HeldMenu::Preset, ButtonEnd::Release},
};

const char* nameOf(HeldMenu menu)
{
    return menu == HeldMenu::Knob ? "LPF CUTOFF's menu" : "the preset menu";
}

// The popups that Qt shows at the moment (menus, lists).
int shownPopups()
{
    int shown = 0;
    onQtThread([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += w->isVisible() && w->windowType() == Qt::Popup;
    });
    return shown;
}

// What a row saw: the popups still shown once the press ended, whether the entry acted
// (the learn armed: the row's controller then moves LPF CUTOFF; the preset loaded) and the
// edits the host heard from the release on (-1: the row could not run).
struct MenuHeard {
    int popupsLeft = -1;
    bool acted = false;
    int edits = -1;
};

// The centre of the open menu's entry whose text starts with text (null when none), on the
// screen.
QPoint entryOnScreen(const char* text)
{
    QPoint at;
    onQtThread([&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            for (QAction* a : menu->actions())
                if (a->isEnabled() && a->text().startsWith(QLatin1String(text)))
                    at = menu->mapToGlobal(menu->actionGeometry(a).center());
    });
    return at;
}

// The row's menu opened with the mouse, the left button pressed on its entry and held, the
// press ended the row's way, then the release where the entry was. After a knob's menu the
// row's own controller (CC 21 on) comes until it moves LPF CUTOFF or the time is up.
MenuHeard heardAtMenuRelease(GestureDoor& d, const MenuRow& row, int controller)
{
    MenuHeard heard;
    Door& door = d.door();
    constexpr int kLearnedValue = 99;
    door.setFromController(kKnob.id, 0.1);
    pumpUntil(door, [&] { return std::abs(door.hostReads(kKnob.id) - 0.1) < 1e-3; });
    QWidget* opener = row.menu == HeldMenu::Knob ? widgetOf(d, kKnob) : editorWidget("PatchName");
    EXPECT_NE(opener, nullptr);
    if (!opener)
        return heard;
    const QPoint centre = onScreen(opener, opener->rect().center());
    xinput::moveTo(centre.x(), centre.y());
    // The info display lies over the patch name a while after the editor opens.
    EXPECT_TRUE(pumpUntil(door, [&] {
        bool under = false;
        onQtThread([&] { under = QApplication::widgetAt(centre) == opener; });
        return under;
    })) << "what opens the menu is not under the pointer";
    const int opening = row.menu == HeldMenu::Knob ? 3 : 1;
    xinput::button(opening, true);
    xinput::button(opening, false);
    EXPECT_TRUE(pumpUntil(door, [] { return openMenu() != nullptr; })) << "no menu opened";
    const QPoint entry = entryOnScreen(row.menu == HeldMenu::Knob ? "Learn MIDI CC" : "B");
    EXPECT_FALSE(entry.isNull()) << "no such entry in the menu";
    if (entry.isNull())
        return heard;
    xinput::moveTo(entry.x(), entry.y());
    EventCount* presses = nullptr;
    onQtThread([&] { presses = new EventCount(QApplication::activePopupWidget(), QEvent::MouseButtonPress); });
    xinput::button(1, true);
    const bool pressed = pumpUntil(door, [&] { return presses->count.load() > 0; });
    onQtThread([&] { delete presses; });
    EXPECT_TRUE(pressed) << "the press on the entry never came";

    switch (row.end) {
    case ButtonEnd::Release:
        break;
    case ButtonEnd::Escape:
        xinput::tap("Escape");
        pumpUntil(door, [] { return shownPopups() == 0; });
        break;
    case ButtonEnd::HostHides:
        EXPECT_TRUE(hideAndShow(door, d.window())) << "the editor never noticed the host hiding and showing it";
        break;
    case ButtonEnd::EditorClosedAndOpened:
        d.closeEditor();
        door.pump(0.1);
        EXPECT_TRUE(d.openEditor() && door.drawn()) << "the editor did not open again";
        break;
    }
    heard.popupsLeft = shownPopups();

    const int atRelease = d.edits();
    auto acted = [&] {
        if (row.menu == HeldMenu::Preset)
            return d.edits() > atRelease;
        // The learned controller brings the knob its value (sent again while it has not).
        if (std::abs(door.hostReads(kKnob.id) - kLearnedValue / 127.0) < 1e-3)
            return true;
        if (door.mailbox.isApplied())
            door.mailbox.postController(controller, kLearnedValue);
        return false;
    };
    xinput::button(1, false);
    if (row.end == ButtonEnd::Release)
        heard.acted = pumpUntil(door, acted);
    for (const auto quiet = Clock::now(); secondsSince(quiet) < kAfterReleaseSeconds;) {
        door.pump(0.02);
        heard.acted = acted() || heard.acted;
    }
    // The last controller sent comes before the host sets anything more.
    pumpUntil(door, [&] { return door.mailbox.isApplied(); });
    heard.edits = d.edits() - atRelease;
    closePopups(opener->window());
    return heard;
}

// Every row on one instance; each prints what it saw. A knob's menu gets a controller of its
// own per row (none of them assigned by default), so that a learn armed in one row is seen
// in that row only.
void runMenuRows(GestureDoor& d, const char* door)
{
    std::string why;
    if (!xinput::available(why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(d.door().drawn());
    int controller = 21;
    for (const MenuRow& row : kMenuRows) {
        SCOPED_TRACE(std::string(nameOf(row.menu)) + ", an entry held, then " + nameOf(row.end));
        const GestureTable before = d.gestures();
        const MenuHeard heard = heardAtMenuRelease(d, row, controller++);
        std::printf("%s, %s, an entry held, then %s: %d popups left, %s, %d edits from the release on\n", door,
                    nameOf(row.menu), nameOf(row.end), heard.popupsLeft,
                    row.menu == HeldMenu::Knob ? (heard.acted ? "MIDI learn armed" : "no learn armed")
                                               : (heard.acted ? "the preset loaded" : "no preset loaded"),
                    heard.edits);
        if (row.end == ButtonEnd::Release) {
            EXPECT_EQ(heard.popupsLeft, 1) << "the menu held did not stay open";
            EXPECT_TRUE(heard.acted) << "a plain release on the entry did not act";
        } else {
            EXPECT_EQ(heard.popupsLeft, 0) << "the menu stayed open";
            EXPECT_FALSE(heard.acted) << "the release after the press ended acted";
        }
        EXPECT_TRUE(pumpUntil(d.door(), [&] { return balanced(since(before, d.gestures())); }))
            << "the host heard" << describe(since(before, d.gestures()));
        expectFollowsTheHost(d, kKnob);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_TRUE(d.door().audioOk.load());
}

class EditorGestures : public PlugFixture {};
class EditorGesturesTeardown : public PlugFixture,
                               public ::testing::WithParamInterface<std::tuple<Teardown, bool>> {};
class EditorGesturesVst2Close : public ::testing::TestWithParam<bool> {};
class EditorGesturesSound : public PlugFixture, public ::testing::WithParamInterface<int> {};
class EditorGesturesVst2Sound : public ::testing::TestWithParam<int> {};
class RightClick : public PlugFixture, public ::testing::WithParamInterface<Afterwards> {};
class RightClickVst2 : public ::testing::TestWithParam<Afterwards> {};
// The rows of a table on one door's instance.
using DoorRows = void (*)(GestureDoor& d, const char* door);

// The instance is made with the test's own presets in place.
class EditorGesturesButtons : public PlugFixture {
protected:
    void SetUp() override
    {
        presets = std::make_unique<OwnPresets>();
        PlugFixture::SetUp();
    }
    void runOnVst3(DoorRows rows)
    {
        if (!haveDisplay())
            GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(presets->error.empty()) << presets->error;
        Vst3GestureDoor d(*plug, *context);
        d.vst3.playNotes = false;
        ASSERT_TRUE(d.open());
        rows(d, "VST 3");
    }
    std::unique_ptr<OwnPresets> presets;
};
class EditorGesturesMenus : public EditorGesturesButtons {};

// The same through the VST 2 door, with an instance of its own made with the presets in place.
void runOnVst2(DoorRows rows)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    OwnPresets presets;
    ASSERT_TRUE(presets.error.empty()) << presets.error;
    Vst2GestureDoor d;
    d.vst2.playNotes = false;
    ASSERT_TRUE(d.open());
    rows(d, "VST 2");
}

} // namespace

TEST_F(EditorGestures, Vst3EveryPressEndsItsGestureOnceAndTheControlFollowsTheHost)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3GestureDoor d(*plug, *context);
    ASSERT_TRUE(d.open());
    runTable(d);
}

TEST(EditorGesturesVst2, EveryPressEndsItsGestureOnceAndTheControlFollowsTheHost)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2GestureDoor d;
    ASSERT_TRUE(d.open());
    ASSERT_EQ(d.vst2.plugin->text(effGetParamName, 27).substr(0, 3), "LPF"); // VST 2 indices are the parameter ids
    runTable(d);
}

TEST_P(EditorGesturesTeardown, Vst3AControlHeldAsTheInstanceGoesEndsItsPressOnce)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3GestureDoor d(*plug, *context);
    ASSERT_TRUE(d.open());
    IPtr<CountingHandler> handler = d.handler;
    auto processorGoes = [&] {
        plug->component->terminate();
        plug->componentInitialized = false;
        d.vst3.prepared = false;
    };
    auto controllerGoes = [&] {
        plug->controller->terminate();
        plug->controllerInitialized = false;
    };
    auto viewGoes = [&] { d.vst3.closeView(); };
    const Teardown order = std::get<0>(GetParam());
    const std::string what = std::string("VST 3, torn down ") + nameOf(order);
    checkInstanceDeleted(d, std::get<1>(GetParam()) ? kKeyboard : kKnob, what.c_str(), [&] {
        d.vst3.stopAudio();
        // Each order goes all the way: the host hears the end once, whatever comes after.
        switch (order) {
        case Teardown::ProcessorFirst: // the view still in the host's window
            processorGoes();
            viewGoes();
            controllerGoes();
            break;
        case Teardown::ControllerFirst:
            controllerGoes();
            viewGoes();
            processorGoes();
            break;
        case Teardown::ViewRemovedThenProcessor:
            viewGoes();
            processorGoes();
            controllerGoes();
            break;
        case Teardown::ViewRemovedThenController:
            viewGoes();
            controllerGoes();
            processorGoes();
            break;
        }
        return handler->taken();
    });
}

TEST_P(EditorGesturesVst2Close, AControlHeldAsTheInstanceGoesEndsItsPressOnce)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2GestureDoor d;
    ASSERT_TRUE(d.open());
    checkInstanceDeleted(d, GetParam() ? kKeyboard : kKnob, "VST 2, effClose with the editor open", [&] {
        d.vst2.stopAudio();
        d.vst2.opened = false; // effClose with the editor open
        d.vst2.plugin.reset();
        return countOf(d.vst2.host.beginEdits, d.vst2.host.endEdits);
    });
}

TEST_P(RightClick, Vst3TheKnobFollowsWhatComesAfterwards)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (skipped(GetParam()))
        GTEST_SKIP() << "with TORVIX_GESTURE_FIGURES=1";
    Vst3GestureDoor d(*plug, *context);
    d.vst3.playNotes = false;
    ASSERT_TRUE(d.open());
    checkRightClickedKnobFollows(d, GetParam(), "VST 3");
}

TEST_P(RightClickVst2, TheKnobFollowsWhatComesAfterwards)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (skipped(GetParam()))
        GTEST_SKIP() << "with TORVIX_GESTURE_FIGURES=1";
    Vst2GestureDoor d;
    ASSERT_TRUE(d.open());
    checkRightClickedKnobFollows(d, GetParam(), "VST 2");
}

INSTANTIATE_TEST_SUITE_P(EditorGestures, RightClick,
                         ::testing::Values(Afterwards::MenuClosedThenCC75, Afterwards::LearnThenCC21,
                                           Afterwards::MenuClosedThenHostValues),
                         caseName);
INSTANTIATE_TEST_SUITE_P(EditorGestures, RightClickVst2,
                         ::testing::Values(Afterwards::MenuClosedThenCC75, Afterwards::LearnThenCC21,
                                           Afterwards::MenuClosedThenHostValues),
                         caseName);

TEST_P(EditorGesturesSound, Vst3WhereThePressEndsTheSoundFollows)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3GestureDoor d(*plug, *context);
    d.vst3.playNotes = false;
    ASSERT_TRUE(d.open());
    checkSoundWherePressEnds(d, kSoundRows[GetParam()], "VST 3");
}

TEST_P(EditorGesturesVst2Sound, WhereThePressEndsTheSoundFollows)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2GestureDoor d;
    d.vst2.playNotes = false;
    ASSERT_TRUE(d.open());
    checkSoundWherePressEnds(d, kSoundRows[GetParam()], "VST 2");
}

TEST_F(EditorGestures, Vst3AControlLetGoShowsThePlugInsValue)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst3GestureDoor d(*plug, *context);
    d.vst3.playNotes = false;
    ASSERT_TRUE(d.open());
    checkControlsLetGo(d, "VST 3");
}

TEST(EditorGesturesVst2, AControlLetGoShowsThePlugInsValue)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    Vst2GestureDoor d;
    d.vst2.playNotes = false;
    ASSERT_TRUE(d.open());
    checkControlsLetGo(d, "VST 2");
}

INSTANTIATE_TEST_SUITE_P(EditorGestures, EditorGesturesTeardown,
                         ::testing::Combine(::testing::Values(Teardown::ProcessorFirst, Teardown::ControllerFirst,
                                                              Teardown::ViewRemovedThenProcessor,
                                                              Teardown::ViewRemovedThenController),
                                            ::testing::Bool()),
                         teardownName);
INSTANTIATE_TEST_SUITE_P(EditorGestures, EditorGesturesVst2Close, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return heldName(info.param); });
INSTANTIATE_TEST_SUITE_P(EditorGestures, EditorGesturesSound,
                         ::testing::Range(0, static_cast<int>(std::size(kSoundRows))), soundRowName);
INSTANTIATE_TEST_SUITE_P(EditorGestures, EditorGesturesVst2Sound,
                         ::testing::Range(0, static_cast<int>(std::size(kSoundRows))), soundRowName);

TEST_F(EditorGesturesButtons, Vst3APressEndedOtherwiseActsNothingAtItsRelease)
{
    runOnVst3(runButtonRows);
}

TEST(EditorGesturesButtonsVst2, APressEndedOtherwiseActsNothingAtItsRelease)
{
    runOnVst2(runButtonRows);
}

TEST_F(EditorGesturesMenus, Vst3AnEntryHeldAsThePressEndsOtherwiseActsNothingAtItsRelease)
{
    runOnVst3(runMenuRows);
}

TEST(EditorGesturesMenusVst2, AnEntryHeldAsThePressEndsOtherwiseActsNothingAtItsRelease)
{
    runOnVst2(runMenuRows);
}
