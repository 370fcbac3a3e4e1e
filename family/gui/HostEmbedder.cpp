#include "family/gui/HostEmbedder.h"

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

bool HostEmbedder::canEmbed() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void HostEmbedder::embed(QWidget* widget, void* parentWindow, int dx, int dy)
{
    if (!widget)
        return;
    widget->show();
    record(QStringLiteral("show"));
    widget->winId(); // creates the native window when it has none yet
    record(QStringLiteral("nativeWindow"));
    const int ratio = widget->devicePixelRatio();
    const int w = widget->width() * ratio;
    const int h = widget->height() * ratio;
    QWindow* own = widget->windowHandle();
    const bool native = canEmbed() && own && parentWindow;
    if (native && !(own->flags() & Qt::FramelessWindowHint)) {
        // A child of a foreign window draws no frame of its own.
        own->setFlags(own->flags() | Qt::FramelessWindowHint);
    }
    record(QStringLiteral("childStyle"));
    if (native) {
        QWindow* old = foreign_.take(widget);
        QWindow* host = QWindow::fromWinId(reinterpret_cast<WId>(parentWindow));
        foreign_.insert(widget, host);
        // An editor deleted while embedded takes the wrapper of its host window along.
        QObject::connect(widget, &QObject::destroyed, host, &QObject::deleteLater);
        own->setParent(host);
        delete old; // no longer our parent, so deleting it leaves our window alone
    }
    record(QStringLiteral("setParent ") + handleText(parentWindow));
    if (native) {
        // Qt places windows in device-independent pixels; the host gave device pixels.
        own->setGeometry(dx / ratio, dy / ratio, widget->width(), widget->height());
    }
    record(QStringLiteral("move %1 %2 %3 %4").arg(dx).arg(dy).arg(w).arg(h));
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
    if (QWindow* own = widget->windowHandle(); own && own->parent())
        own->setParent(nullptr);
    // Deleting the wrapper leaves the host's own window alone.
    delete foreign_.take(widget);
    record(QStringLiteral("setParent 0"));
}
