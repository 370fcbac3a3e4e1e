#include "family/gui/HostEmbedder.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <atomic>

namespace {

HostEmbedder& defaultEmbedder()
{
    static HostEmbedder embedder;
    return embedder;
}

std::atomic<HostEmbedder*> g_installed{nullptr};

QString handleText(void* handle)
{
    return QString::number(reinterpret_cast<quintptr>(handle), 16);
}

} // namespace

HostEmbedder::~HostEmbedder() = default;

HostEmbedder* HostEmbedder::current()
{
    HostEmbedder* e = g_installed.load();
    return e ? e : &defaultEmbedder();
}

void HostEmbedder::install(HostEmbedder* embedder)
{
    g_installed.store(embedder);
}

void HostEmbedder::record(const QString& call)
{
    calls_ << call;
    while (calls_.size() > kMaxCalls)
        calls_.removeFirst();
}

QSize HostEmbedder::deviceSize(const QWidget* widget)
{
    if (!widget)
        return QSize();
    // Qt scales a native window's size by the ratio and rounds it (QSize * qreal).
    return widget->size() * widget->devicePixelRatioF();
}

bool HostEmbedder::canEmbed() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void HostEmbedder::embed(QWidget* widget, void* parentWindow, int dx, int dy)
{
    if (!widget)
        return;
    // Still in an earlier host window (attached again without a detach): leave it first.
    if (foreign_.contains(widget))
        leaveHost(widget);
    widget->show();
    record(QStringLiteral("show"));
    widget->winId(); // creates the native window when it has none yet
    record(QStringLiteral("nativeWindow"));
    const qreal ratio = widget->devicePixelRatioF();
    const QSize device = deviceSize(widget);
    QWindow* own = widget->windowHandle();
    const bool native = canEmbed() && own && parentWindow;
    if (native && !(own->flags() & Qt::FramelessWindowHint)) {
        // A child of a foreign window draws no frame of its own.
        own->setFlags(own->flags() | Qt::FramelessWindowHint);
    }
    record(QStringLiteral("childStyle"));
    if (native) {
        QWindow* host = QWindow::fromWinId(reinterpret_cast<WId>(parentWindow));
        foreign_.insert(widget, host);
        // An editor deleted while embedded takes the wrapper of its host window along.
        QObject::connect(widget, &QObject::destroyed, host, &QObject::deleteLater);
        own->setParent(host);
    }
    record(QStringLiteral("setParent ") + handleText(parentWindow));
    if (native) {
        // Qt places windows in device-independent pixels; the host gave device pixels.
        own->setGeometry(qRound(dx / ratio), qRound(dy / ratio), widget->width(), widget->height());
    }
    record(QStringLiteral("move %1 %2 %3 %4").arg(dx).arg(dy).arg(device.width()).arg(device.height()));
    widget->setFocus(Qt::OtherFocusReason);
    record(QStringLiteral("focus"));
    if (native) {
        // Inside a foreign parent the window manager does not hand us the focus; ask for it.
        own->requestActivate();
    }
    record(QStringLiteral("embedded"));
}

void HostEmbedder::release(QWidget* widget)
{
    if (!widget)
        return;
    leaveHost(widget);
    record(QStringLiteral("setParent 0"));
}

void HostEmbedder::leaveHost(QWidget* widget)
{
    QWindow* host = foreign_.take(widget);
    if (QWindow* own = widget->windowHandle(); own && own->parent()) {
        if (host && own->parent() == host) {
            // The window system destroys a window's children with it, and hosts destroy
            // the window the editor was closed in: our native window goes now, while it
            // still sits there (or is gone already), and the next embedding makes a new
            // one. The widget follows its window and counts as not yet created.
            own->destroy();
            // Asking for the pointer's place is a round trip to the window system, so the
            // destruction is carried out before the host goes on (and before it destroys
            // its window); without it the request could reach the server too late.
            QCursor::pos();
        }
        own->setParent(nullptr);
    }
    // Deleting the wrapper leaves the host's own window alone.
    delete host;
}
