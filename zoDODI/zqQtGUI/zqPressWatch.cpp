#include "zoDODI/zqQtGUI/zqPressWatch.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <vector>

zqPressHolder::~zqPressHolder() = default;

namespace {

struct Held {
    QPointer<QWidget> widget;
    zqPressHolder* holder;
};

// The filter object, installed on the application only while a press is held.
class Watch : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override;
};

// GUI thread only. Kept apart from static destruction: a host may end its process with an
// editor open.
std::vector<Held>& heldPresses()
{
    static auto* held = new std::vector<Held>;
    return *held;
}

Watch* g_watch = nullptr;
QPointer<QCoreApplication> g_installedOn;
int g_filtering = 0;     // depth of filter calls under way
bool g_dispose = false;  // the watch goes once the filter calls under way return

void install()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (g_watch && g_watch->thread() != app->thread() && g_filtering == 0) {
        delete g_watch; // made for an application that is gone
        g_watch = nullptr;
    }
    if (!g_watch)
        g_watch = new Watch;
    g_dispose = false;
    if (g_installedOn == app)
        return;
    if (g_installedOn)
        g_installedOn->removeEventFilter(g_watch);
    app->installEventFilter(g_watch);
    g_installedOn = app;
}

void uninstall()
{
    if (!g_watch)
        return;
    if (g_installedOn)
        g_installedOn->removeEventFilter(g_watch);
    g_installedOn = nullptr;
    if (g_filtering > 0) {
        g_dispose = true;
        return;
    }
    delete g_watch;
    g_watch = nullptr;
}

// Takes the press at i out of the list and ends it.
void endAt(std::size_t i)
{
    std::vector<Held>& held = heldPresses();
    const Held entry = held[i];
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    if (held.empty())
        uninstall();
    if (entry.widget)
        entry.holder->endPress();
}

std::size_t indexOf(const QWidget* widget)
{
    const std::vector<Held>& held = heldPresses();
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i].widget == widget)
            return i;
    return held.size();
}

// Whether the event shows that the widget's press is over: something else has the pointer,
// its window is blocked, it is hidden, or the user pressed Escape.
bool pressTaken(QWidget* w, QObject* receiver, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        // The widget's own events are its own to handle; a window passes its events on to
        // a widget, where they are looked at. Only the pointer's own events count: Qt's
        // synthetic ones (and those a program sends) say nothing of where the pointer is.
        if (!receiver->isWidgetType() || receiver == w || !event->spontaneous())
            return false;
        auto* other = static_cast<QWidget*>(receiver);
        if (w->isAncestorOf(other))
            return false;
        const bool leftUp = !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton);
        // An ancestor gets the widget's events that it leaves (with the button still held).
        return leftUp || !other->isAncestorOf(w);
    }
    case QEvent::WindowBlocked: {
        QWidget* window = w->window();
        return receiver == window || receiver == window->windowHandle();
    }
    case QEvent::Hide:
        return receiver == w;
    case QEvent::KeyPress:
        return event->spontaneous() && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    default:
        return false;
    }
}

void filter(QObject* receiver, QEvent* event)
{
    std::vector<Held>& held = heldPresses();
    for (std::size_t i = 0; i < held.size();) {
        QWidget* w = held[i].widget;
        if (!w) {
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i)); // destroyed without dropping
            continue;
        }
        if (!pressTaken(w, receiver, event)) {
            ++i;
            continue;
        }
        endAt(i);
        i = 0; // ending a press may end or start others: look again from the start
    }
    if (held.empty())
        uninstall();
}

bool Watch::eventFilter(QObject* receiver, QEvent* event)
{
    ++g_filtering;
    filter(receiver, event);
    if (--g_filtering == 0 && g_dispose) {
        g_dispose = false;
        Watch* gone = g_watch;
        g_watch = nullptr;
        delete gone; // this object: nothing of it is touched after
    }
    return false;
}

} // namespace

namespace zqPressWatch {

void hold(QWidget* widget, zqPressHolder* holder)
{
    if (!widget || !holder)
        return;
    std::vector<Held>& held = heldPresses();
    const std::size_t i = indexOf(widget);
    if (i < held.size())
        held[i].holder = holder;
    else
        held.push_back({widget, holder});
    install();
}

void drop(QWidget* widget)
{
    std::vector<Held>& held = heldPresses();
    const std::size_t i = indexOf(widget);
    if (i >= held.size())
        return;
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    if (held.empty())
        uninstall();
}

void end(QWidget* widget)
{
    const std::size_t i = indexOf(widget);
    if (i < heldPresses().size())
        endAt(i);
}

void endWithin(QWidget* root)
{
    if (!root)
        return;
    std::vector<Held>& held = heldPresses();
    for (std::size_t i = 0; i < held.size();) {
        QWidget* w = held[i].widget;
        if (w && (w == root || root->isAncestorOf(w))) {
            endAt(i);
            i = 0;
        } else {
            ++i;
        }
    }
}

bool holds(const QWidget* widget)
{
    return indexOf(widget) < heldPresses().size();
}

} // namespace zqPressWatch
