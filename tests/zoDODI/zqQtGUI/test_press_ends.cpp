// A press that a kit widget holds ends exactly once, however it ends: a knob's edit gesture
// (and a spring-loaded knob's return), a held key's note, a momentary button's value. The
// input goes through Qt's window-system entry, so Qt routes it as it routes a user's: a
// popup menu opened by a right-click takes the release, a window that grabs the mouse takes
// it, a modal dialog blocks it. A right press opens no gesture at all. A push button's press
// that ended otherwise acts nothing at its later release.
#include <gtest/gtest.h>

#include <QMenu>

#include <functional>
#include <memory>
#include <string>

#include "KitTestSupport.h"
#include "common/press_ends.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"
#include "zoDODI/zqQtGUI/zqPoti.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

namespace {

enum class Holder { Knob, SpringKnob, Keyboard, HoldButton };
enum class Way {
    Release,
    RightClick,
    MenuDuringDrag,
    Escape,
    GrabbedByAnotherWindow,
    ModalDialog,
    Hidden,
    Destroyed,
    ReleaseLostThenPressElsewhere,
};

const char* nameOf(Holder h)
{
    switch (h) {
    case Holder::Knob: return "knob";
    case Holder::SpringKnob: return "spring-loaded knob";
    case Holder::Keyboard: return "keyboard";
    case Holder::HoldButton: return "momentary button";
    }
    return "?";
}

const char* nameOf(Way w)
{
    switch (w) {
    case Way::Release: return "release";
    case Way::RightClick: return "right-click";
    case Way::MenuDuringDrag: return "menu during the drag";
    case Way::Escape: return "Escape";
    case Way::GrabbedByAnotherWindow: return "another window grabs the mouse";
    case Way::ModalDialog: return "a modal dialog";
    case Way::Hidden: return "hidden";
    case Way::Destroyed: return "destroyed";
    case Way::ReleaseLostThenPressElsewhere: return "release lost, then a press elsewhere";
    }
    return "?";
}

// One widget in a shown window of its own, a menu for its right-click, and what it sent.
struct Rig : kittest::WithApplication {
    explicit Rig(Holder kind) : kind(kind)
    {
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 600, 200);
        other = new QWidget(window.get());
        other->setGeometry(560, 10, 30, 30);
        menu = std::make_unique<QMenu>();
        menu->addAction(QStringLiteral("Learn"));
        auto openMenu = [this](QPoint at) { menu->popup(at); };
        switch (kind) {
        case Holder::Knob:
        case Holder::SpringKnob: {
            auto* knob = new zqPoti(window.get());
            knob->setGeometry(10, 10, 100, 100);
            knob->setKnobMode(zqPoti::UpDown);
            if (kind == Holder::SpringKnob) {
                knob->setReleaseMode(zqPoti::snapToDefault);
                knob->setDefaultValue(0.5);
            }
            QObject::connect(knob, &zqFrame::beginValueChange, [this] { ++begins; });
            QObject::connect(knob, &zqFrame::endValueChange, [this] { ++ends; });
            QObject::connect(knob, &zqFrame::valueChanged, [this, knob](double v) {
                values.push_back(v);
                knob->setValue(v);
            });
            QObject::connect(knob, &zqFrame::contextMenuRequested, openMenu);
            widget = knob;
            break;
        }
        case Holder::Keyboard: {
            auto* keys = new zqKeyboardDisplay(window.get());
            keys->setGeometry(10, 10, 520, 126);
            keys->setLowKey(41);
            keys->setHighKey(84);
            keys->setGlissando(true);
            QObject::connect(keys, &zqKeyboardDisplay::noteOn, [this](int, int) { ++begins; });
            QObject::connect(keys, &zqKeyboardDisplay::noteOff, [this](int) { ++ends; });
            QObject::connect(keys, &zqKeyboardDisplay::contextMenuRequested, [openMenu](int, QPoint at) {
                openMenu(at);
            });
            widget = keys;
            break;
        }
        case Holder::HoldButton: {
            auto* button = new zqPushButton(window.get());
            button->setGeometry(10, 10, 60, 30);
            button->setParamChangeMode(zqPushButton::Hold);
            QObject::connect(button, &zqPushButton::valueChanged, [this](double v) {
                values.push_back(v);
                ++(v > 0.5 ? begins : ends);
            });
            QObject::connect(button, &zqPushButton::contextMenuRequested, openMenu);
            widget = button;
            break;
        }
        }
        window->show();
    }
    ~Rig()
    {
        menu.reset();
        window.reset();
    }

    void mouse(QWidget* target, QPoint at, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        pressends::mouse(target, at, type, button, buttons);
    }
    void key(int k) { pressends::key(window.get(), k); }

    Holder kind;
    std::unique_ptr<QWidget> window;
    QWidget* widget = nullptr;
    QWidget* other = nullptr;
    std::unique_ptr<QMenu> menu;
    int begins = 0; // gestures opened, notes started, button values of 1
    int ends = 0;   // gestures closed, notes ended, button values of 0
    std::vector<double> values;
};

// Presses the left button on the widget, moves, then ends the press the row's way.
void run(Rig& r, Way way)
{
    const QPoint from(r.kind == Holder::Keyboard ? 100 : 30, r.kind == Holder::Keyboard ? 110 : 25);
    const QPoint to = from + QPoint(0, -10);
    QWidget* w = r.widget;
    if (way == Way::RightClick) {
        r.mouse(w, from, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
        r.mouse(w, from, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
        ASSERT_TRUE(r.menu->isVisible()) << "the right-click opened no menu";
        r.key(Qt::Key_Escape);
        return;
    }
    r.mouse(w, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    r.mouse(w, to, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(zqPressWatch::holds(w));
    switch (way) {
    case Way::Release:
        r.mouse(w, to, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::MenuDuringDrag:
        r.mouse(w, to, QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        ASSERT_TRUE(r.menu->isVisible()) << "the right-click opened no menu";
        r.mouse(w, to, QEvent::MouseButtonRelease, Qt::RightButton, Qt::LeftButton);
        r.key(Qt::Key_Escape);
        r.mouse(w, to, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::Escape:
        r.key(Qt::Key_Escape);
        r.mouse(w, to + QPoint(0, -10), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
        r.mouse(w, to, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::GrabbedByAnotherWindow: {
        pressends::MouseGrabber grabber;
        r.mouse(w, to, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    }
    case Way::ModalDialog: {
        pressends::ModalDialog dialog;
        r.mouse(w, to, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton); // dropped: the window is blocked
        break;
    }
    case Way::Hidden:
        r.window->hide();
        break;
    case Way::Destroyed:
        delete w;
        r.widget = nullptr;
        break;
    case Way::ReleaseLostThenPressElsewhere:
        r.mouse(r.other, QPoint(5, 5), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        r.mouse(r.other, QPoint(5, 5), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        break;
    case Way::RightClick:
        break;
    }
}

class PressEnds : public ::testing::TestWithParam<Holder> {};

} // namespace

TEST_P(PressEnds, EveryWayEndsThePressOnce)
{
    for (Way way : {Way::Release, Way::RightClick, Way::MenuDuringDrag, Way::Escape, Way::GrabbedByAnotherWindow,
                    Way::ModalDialog, Way::Hidden, Way::Destroyed, Way::ReleaseLostThenPressElsewhere}) {
        SCOPED_TRACE(std::string(nameOf(GetParam())) + ", " + nameOf(way));
        Rig r(GetParam());
        run(r, way);
        if (::testing::Test::HasFatalFailure())
            return;
        const int opened = way == Way::RightClick ? 0 : 1;
        EXPECT_EQ(r.begins, opened);
        EXPECT_EQ(r.ends, opened) << "the press ended " << r.ends << " times";
        if (r.widget) {
            EXPECT_FALSE(zqPressWatch::holds(r.widget));
        }
        if (r.kind == Holder::SpringKnob && opened) {
            ASSERT_FALSE(r.values.empty());
            EXPECT_DOUBLE_EQ(r.values.back(), 0.5) << "the knob did not spring back";
        }
        if (r.kind == Holder::HoldButton && opened) {
            EXPECT_EQ(r.values, (std::vector<double>{1.0, 0.0}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, PressEnds,
                         ::testing::Values(Holder::Knob, Holder::SpringKnob, Holder::Keyboard, Holder::HoldButton),
                         [](const ::testing::TestParamInfo<Holder>& info) {
                             switch (info.param) {
                             case Holder::Knob: return std::string("Knob");
                             case Holder::SpringKnob: return std::string("SpringKnob");
                             case Holder::Keyboard: return std::string("Keyboard");
                             case Holder::HoldButton: return std::string("HoldButton");
                             }
                             return std::string("Other");
                         });

// A second left press while one is held (a double click) is not a second gesture, and a
// press of another button during a drag leaves it as it is.
TEST(PressEndsKnob, OtherButtonsDuringADragLeaveItOpen)
{
    Rig r(Holder::Knob);
    QWidget* w = r.widget;
    r.mouse(w, QPoint(30, 30), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    r.mouse(w, QPoint(30, 30), QEvent::MouseButtonPress, Qt::MiddleButton, Qt::LeftButton | Qt::MiddleButton);
    r.mouse(w, QPoint(30, 30), QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::LeftButton);
    r.mouse(w, QPoint(30, 20), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(r.begins, 1);
    EXPECT_EQ(r.ends, 0);
    EXPECT_FALSE(r.values.empty()) << "the drag stopped";
    r.mouse(w, QPoint(30, 20), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(r.ends, 1);
}

// A push button acts at the release of a left press on it: clicked() (what the Dispatcher
// binds an action to) and, in OneShot mode, a value of 1. A press that ended otherwise lets
// the button go: it comes up, stays up while the pointer moves over it with the button
// still down, and its later release acts nothing; a press after that acts again.
TEST(PressEndsPushButton, APressEndedOtherwiseActsNothingAtItsRelease)
{
    for (zqPushButton::ParamChangeModes mode : {zqPushButton::None, zqPushButton::OneShot}) {
        for (pressends::End end : pressends::kEnds) {
            SCOPED_TRACE(std::string(mode == zqPushButton::None ? "push button" : "one-shot button") + ", " +
                         pressends::nameOf(end));
            kittest::app();
            QWidget window;
            window.setGeometry(100, 100, 300, 100);
            auto* button = new zqPushButton(&window);
            button->setGeometry(10, 10, 60, 30);
            button->setParamChangeMode(mode);
            int clicks = 0;
            std::vector<double> values;
            QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
            QObject::connect(button, &zqPushButton::valueChanged, [&](double v) { values.push_back(v); });
            window.show();
            const QPoint at(30, 15);
            auto click = [&] {
                pressends::mouse(button, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
                pressends::mouse(button, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
            };

            pressends::mouse(button, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
            ASSERT_TRUE(button->isDown());
            pressends::endPress(button, at, end);
            const bool released = end == pressends::End::Release;
            EXPECT_EQ(button->isDown(), released) << "the button let go is drawn down";
            pressends::mouse(button, at, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
            const int acted = released ? 1 : 0;
            EXPECT_EQ(clicks, acted);
            EXPECT_EQ(values, std::vector<double>(mode == zqPushButton::OneShot ? acted : 0, 1.0));
            EXPECT_FALSE(button->isDown());
            EXPECT_FALSE(zqPressWatch::holds(button));

            click();
            EXPECT_EQ(clicks, acted + 1) << "a click after it did not act";
            EXPECT_EQ(values.size(), mode == zqPushButton::OneShot ? acted + 1u : 0u);
        }
    }
}
