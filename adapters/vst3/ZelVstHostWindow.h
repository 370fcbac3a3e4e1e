#pragma once
// The editor's top-level Qt window inside the host's editor window. A VST 3 host on
// Linux hands the view an X11 window id (platform type "X11EmbedWindowID"); the editor's
// attach places its window in it through Qt's foreign windows, at the editor's size
// (its native window then measures that size times the device-pixel ratio).
//
//   void MyEditor::attach(void* parent, std::int32_t x, std::int32_t y)
//   {
//       ZelVstHostWindow::embed(window, parent, x, y);
//   }
//   void MyEditor::detach() { ZelVstHostWindow::release(window); }
//
// UI thread only.
#include <QSize>

class QWidget;

namespace Steinberg {
namespace Vst {

class ZelVstHostWindow {
public:
    // Makes window (a top-level widget) a child of the host's native window parent at
    // (x, y) and shows it. An earlier host window of the same widget is let go first.
    // Without a parent the window is released from any host window and shown on its own.
    // True when the window now sits in the host window; false when there is no parent or
    // the platform is not X11 (e.g. the off-screen platform), in which case the window is
    // shown un-parented.
    static bool embed(QWidget* window, void* parent, int x, int y);
    // Releases the window from the host's window and hides it.
    static void release(QWidget* window);
    // The widget's size in device pixels (its size times its device-pixel ratio).
    static QSize deviceSize(const QWidget* window);
};

} // namespace Vst
} // namespace Steinberg
