#pragma once
// Input through Qt's window-system entry for the tests of a held press, and the ways such a
// press ends without its own release: Escape, the window hidden and shown again, a modal
// dialog, another window that grabs the mouse, and the presses inside a window ended at once
// (as for an editor the host hides or closes). Qt routes the input as it routes a user's: a
// window that grabbed the mouse takes it, a blocked window gets none. GUI thread.
#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>

#include "common/window_system_input.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

namespace pressends {

// A mouse event at a point of the target, ms after the one before (by default a second:
// never part of a double click), delivered to the target's window.
inline void mouse(QWidget* target, QPoint at, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                  int ms = 1000)
{
    static int stamp = 0;
    stamp += ms;
    QWidget* window = target->window();
    qt_handleMouseEvent(window->windowHandle(), target->mapTo(window, at), target->mapToGlobal(at), buttons, button,
                        type, Qt::NoModifier, stamp);
}

// A key pressed and let go in the window that has the keyboard: an open popup, else the
// given window.
inline void key(QWidget* window, int k)
{
    QWidget* popup = QApplication::activePopupWidget();
    QWindow* target = popup ? popup->windowHandle() : window->windowHandle();
    qt_handleKeyEvent(target, QEvent::KeyPress, k, Qt::NoModifier);
    qt_handleKeyEvent(target, QEvent::KeyRelease, k, Qt::NoModifier);
}

// A window of its own that has the mouse while the object lives.
struct MouseGrabber {
    MouseGrabber() : window(nullptr, Qt::Tool)
    {
        window.setGeometry(800, 100, 50, 50);
        window.show();
        window.grabMouse();
    }
    ~MouseGrabber() { window.releaseMouse(); }
    QWidget window;
};

// An application-modal dialog shown while the object lives: every other window is blocked.
struct ModalDialog {
    ModalDialog()
    {
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setGeometry(800, 100, 80, 60);
        dialog.show();
    }
    QDialog dialog;
};

// How a press held on a widget ends: its own release, or otherwise.
enum class End { Release, Escape, HiddenThenShown, ModalDialog, GrabbedByAnotherWindow, EndWithin };

inline constexpr End kEnds[] = {End::Release,     End::Escape,                 End::HiddenThenShown,
                                End::ModalDialog, End::GrabbedByAnotherWindow, End::EndWithin};

inline const char* nameOf(End end)
{
    switch (end) {
    case End::Release: return "its release";
    case End::Escape: return "Escape";
    case End::HiddenThenShown: return "the window hidden and shown again";
    case End::ModalDialog: return "a modal dialog";
    case End::GrabbedByAnotherWindow: return "another window grabbing the mouse";
    case End::EndWithin: return "the presses in the window ended";
    }
    return "?";
}

// The press held on target (the left button down at at) ends the given way, and the pointer
// then moves over target with the button still down, as a hand does. For End::Release only
// the move: the release is the caller's. (Qt drops a move that does not move the pointer.)
inline void endPress(QWidget* target, QPoint at, End end)
{
    QWidget* window = target->window();
    switch (end) {
    case End::Release:
        break;
    case End::Escape:
        key(window, Qt::Key_Escape);
        break;
    case End::HiddenThenShown:
        window->hide();
        window->show();
        break;
    case End::ModalDialog: {
        ModalDialog dialog;
        mouse(target, at + QPoint(0, -3), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton); // dropped: blocked
        break;
    }
    case End::GrabbedByAnotherWindow: {
        MouseGrabber grabber;
        mouse(target, at + QPoint(0, -3), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton); // the grabber's
        break;
    }
    case End::EndWithin:
        zqPressWatch::endWithin(window);
        break;
    }
    mouse(target, at + QPoint(1, 0), QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
}

} // namespace pressends
