#pragma once
// A press that a kit widget holds (a knob dragged with the left button, a key of the
// on-screen keyboard held down, a push button held) ends exactly once, however it ends.
// Its own release is the usual end; but a context menu, a popup or a dialog that opens
// meanwhile takes the release, another window may take the pointer, the user may press
// Escape, the page or the editor may be hidden or destroyed. A widget that holds a press
// registers here; while any does, an application-wide event filter watches (it only looks,
// and is removed when the last press ends) and ends a press as soon as something else has
// the pointer (the window system's input only, not events that Qt or a program makes):
// - a mouse event that reaches another widget (the left button up, or the pointer grabbed
//   by a popup, a dialog or another window), or one of the widget's ancestors with the left
//   button up (the release was lost);
// - the widget's window blocked by a modal dialog (Qt drops the mouse events of a blocked
//   window, its release included);
// - Escape;
// - the widget hidden (its page, or the editor).
// The widget ends its press itself at its release and when it is destroyed (it drops
// here first); endWithin ends the presses inside a widget (an editor the host hides).
class QWidget;

class zqPressHolder {
public:
    virtual ~zqPressHolder();
    // The press ended without the widget's own release: finish it as a release would
    // (close the edit gesture, let a spring-loaded control go back, end the note). Called
    // once per press, after the watch has let the widget go.
    virtual void endPress() = 0;
};

namespace zqPressWatch {

// The widget holds a press from now on (GUI thread).
void hold(QWidget* widget, zqPressHolder* holder);
// The widget's press ended by the widget's own doing: watching it stops (nothing is called).
void drop(QWidget* widget);
// Ends the press the widget holds, if any.
void end(QWidget* widget);
// Ends every press held by root or a widget inside it (its window included).
void endWithin(QWidget* root);
// Whether the widget holds a press.
bool holds(const QWidget* widget);

} // namespace zqPressWatch
