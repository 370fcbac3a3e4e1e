#include "adapters/vst3/ZelVstHostWindow.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdint>
#include <map>

namespace Steinberg {
namespace Vst {

namespace {

const char* const kWatched = "zelHostWindowWatched";

// Foreign windows standing for host windows, by the widget embedded in each.
std::map<const QWidget*, QWindow*>& hostWindows()
{
    static std::map<const QWidget*, QWindow*> windows;
    return windows;
}

void letGo(QWidget* window)
{
    auto& windows = hostWindows();
    auto it = windows.find(window);
    if (it == windows.end())
        return;
    QWindow* host = it->second;
    windows.erase(it);
    if (QWindow* handle = window->windowHandle())
        if (handle->parent() == host)
            handle->setParent(nullptr);
    delete host; // the foreign wrapper only; the host's window stays
}

} // namespace

bool ZelVstHostWindow::embed(QWidget* window, void* parent, int x, int y)
{
    if (!window)
        return false;
    letGo(window);
    window->setAttribute(Qt::WA_NativeWindow);
    window->winId(); // creates the native window
    QWindow* handle = window->windowHandle();
    // The host's window is an X11 window id, which only the X11 platform can take in.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    QWindow* host = parent && x11 ? QWindow::fromWinId(static_cast<WId>(reinterpret_cast<std::uintptr_t>(parent)))
                                  : nullptr;
    if (host && handle) {
        hostWindows()[window] = host;
        if (!window->property(kWatched).toBool()) {
            window->setProperty(kWatched, true);
            // A widget destroyed while embedded: its native window is gone by now, so the
            // foreign wrapper goes alone.
            QObject::connect(window, &QObject::destroyed, [window] {
                auto it = hostWindows().find(window);
                if (it != hostWindows().end()) {
                    delete it->second;
                    hostWindows().erase(it);
                }
            });
        }
        handle->setParent(host);
    } else {
        delete host;
        host = nullptr;
    }
    window->move(x, y);
    window->show();
    return host != nullptr;
}

void ZelVstHostWindow::release(QWidget* window)
{
    if (!window)
        return;
    letGo(window);
    window->hide();
}

QSize ZelVstHostWindow::deviceSize(const QWidget* window)
{
    if (!window)
        return QSize();
    const qreal ratio = window->devicePixelRatioF();
    return QSize(static_cast<int>(std::lround(window->width() * ratio)),
                 static_cast<int>(std::lround(window->height() * ratio)));
}

} // namespace Vst
} // namespace Steinberg
