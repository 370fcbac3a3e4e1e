#pragma once
// The one Qt application object of the process, made by the product's init object when
// the host process has none. The editor's windows live inside the host's windows and
// the host's own loop; this object adapts Qt's event delivery to that:
//   - a click gives the editor's window keyboard focus and makes it the active window;
//   - the Alt key held on the keyboard is added to mouse events that lack it;
//   - key events go only where a widget can use them (after a click into a list, to the
//     list), and Up / Down repeats closer than 10 ms are dropped;
//   - Ctrl+left click asks the editor for the automation of the control under the mouse
//     (requestAutomationAt, on the release);
//   - drops from outside copy, drops inside move unless Alt is held;
//   - after every outermost delivered event the kit's gathered repaints are flushed.
// Where the host runs no Qt event loop, the plug-in's 40 ms tick calls serviceTick so
// that Qt's timers, posted events and window-system events are served.
//
// zqAppNativeEventFilter keeps clicks and wheel turns away from foreign windows while a
// Qt modal dialog runs its own loop, and brings the dialog back to the front instead.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPoint>

#include <atomic>
#include <cstdint>

// The host-query hook: a process-wide function the native event filter asks, with the
// code 'ICKD' and two zero arguments, when a mouse button goes down or up on a foreign
// window; a non-zero answer passes the click on to that window. Null asks nothing.
using zqHostQueryHook = long (*)(std::int32_t code, long arg1, long arg2);
void zqSetHostQueryHook(zqHostQueryHook hook);
zqHostQueryHook zqGetHostQueryHook();

class zqAppNativeEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};

class zqApplication : public QApplication {
    Q_OBJECT

public:
    zqApplication();
    ~zqApplication() override;

    // The density the kit's forms are laid out for, in dots per inch.
    static constexpr int kFormDpi = 96;

    // A new application object, or null when the process has one already (the host's),
    // made on the Qt platform named (empty: Qt's choice, QT_QPA_PLATFORM or X11). The
    // host's environment, C library locale and Xlib error handlers are as they were once it
    // is made (zqProcessState).
    static zqApplication* create(const QByteArray& platform = QByteArray());
    // The process's application object when it is ours, else null.
    static zqApplication* instance();
    // Whether the calling thread is the one the process's application object (ours or a
    // Qt host's) belongs to: every widget and window is made and used there.
    static bool onGuiThread();
    static void initialize();

    bool notify(QObject* receiver, QEvent* event) override;
    // True when the event must not be delivered (a Ctrl+Alt+left press).
    bool checkAutomationClick(QObject* receiver, QEvent* event);

    // The modifier keys held on the keyboard now (Shift, Ctrl, Alt; never Meta).
    static Qt::KeyboardModifiers asyncKeyboardModifiers();
    // Hosts and tests may answer the keyboard state themselves; null restores Qt's query.
    using KeyboardStateQuery = Qt::KeyboardModifiers (*)();
    static void setKeyboardStateQuery(KeyboardStateQuery query);

    // The plug-in's 40 ms tick: where our application object runs without a Qt event loop,
    // serves Qt's timers, posted events and window-system events, then flushes the
    // gathered repaints. Does nothing inside a running Qt loop or for a host's own Qt.
    static void serviceTick();

    // One pointer-sized value that the editor stores for the host (the process has one
    // application object, so the value is kept once per process).
    static void setApplicationValue(std::intptr_t value);
    static std::intptr_t applicationValue();

    int getMouseEventDepth() const { return mouseEventDepth; }
    bool isAutomationPressPending() const { return automationPressPending; }

signals:
    void requestAutomationAt(QWidget* widget, QPoint pos);

private:
    // Makes the Qt globals of a first window and its embedding (see create).
    static void warmUpWindows();

    int deliveryNesting = 0;
    int mouseEventDepth = 0;
    bool automationPressPending = false;
    QObject* automationPressReceiver = nullptr;
};
