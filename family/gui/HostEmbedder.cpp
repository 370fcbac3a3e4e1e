#include "family/gui/HostEmbedder.h"

#include "platform/x11_display.h"
#include "zoDODI/zqQtGUI/zqAppFootprint.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBackingStore>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

HostEmbedder& defaultEmbedder()
{
    // Never destroyed: a host may end the process while the Qt thread embeds the first
    // editor, and this may be made then.
    static HostEmbedder* embedder = new HostEmbedder;
    return *embedder;
}

std::atomic<HostEmbedder*> g_installed{nullptr};

QString handleText(void* handle)
{
    return QString::number(reinterpret_cast<quintptr>(handle), 16);
}

// --- the host's window going -------------------------------------------------------------

// The fields read of the X server's events and errors, as the xcb platform hands them on.
struct XEventHead {
    std::uint8_t responseType; // 0: an error
    std::uint8_t detail;
    std::uint16_t sequence;
};
struct XDestroyNotify {
    std::uint8_t responseType;
    std::uint8_t pad;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};
struct XError {
    std::uint8_t responseType;
    std::uint8_t errorCode;
    std::uint16_t sequence;
    std::uint32_t resourceId;
    std::uint16_t minorCode;
    std::uint8_t majorCode; // the failed request
};
constexpr std::uint8_t kXError = 0;
constexpr std::uint8_t kXDestroyNotify = 17;
constexpr std::uint8_t kBadGC = 13;         // error: no such graphics context
constexpr std::uint8_t kCreateGCRequest = 55;

// Qt's X11 backing store makes the graphics context it paints a window with at the first
// paint into that window. When the host destroys its window (and ours with it) before that
// paint, the X server refuses to make the context, and every later paint and the context's
// release fail with an error about it: the context is made here, while the window is only
// ours (a graphics context outlives the window it was made for). The one pixel flushed is
// the store's own (or blank, in a window not yet mapped); the first exposure repaints all.
// (The store makes a new context after it was resized or scrolled; see stillbornContexts.)
void makePaintContext(QWidget* widget, QWindow* own)
{
    QBackingStore* store = widget->backingStore();
    if (!store || !own->handle())
        return;
    if (store->size().isEmpty())
        store->resize(widget->size());
    store->flush(QRegion(0, 0, 1, 1), own);
}

// An editor in a host's window (GUI thread).
struct Embedding {
    const QWidget* widget;
    std::uint32_t own;  // its native window
    std::uint32_t host; // the host's window
    bool gone;
};
std::vector<Embedding>& embeddings()
{
    static std::vector<Embedding> list;
    return list;
}

// The latest X resource ids of one kind (the oldest go first).
class RecentIds {
public:
    void add(std::uint32_t id)
    {
        if (id == 0 || contains(id))
            return;
        ids_.push_back(id);
        while (ids_.size() > 64)
            ids_.pop_front();
    }
    bool contains(std::uint32_t id) const
    {
        for (std::uint32_t known : ids_)
            if (known == id)
                return true;
        return false;
    }

private:
    std::deque<std::uint32_t> ids_;
};

// Windows let go while their host's window may be gone: errors naming them are dropped.
RecentIds& retiredWindows()
{
    static RecentIds ids;
    return ids;
}

void retire(std::uint32_t id)
{
    retiredWindows().add(id);
}

bool isRetired(std::uint32_t id)
{
    return retiredWindows().contains(id);
}

// Graphics contexts that the X server refused to make because they were asked for on one
// of our windows after the host had destroyed it. That happens when the backing store makes
// a new context (after a resize or a scroll) in the moment between the host's destruction of
// its window and our learning of it, which no order of our requests can avoid when the host
// is another client of the X server. Every use of such a context fails, and is as harmless
// as a paint into the window that is gone: errors naming it are dropped. The error about the
// refusal names the window, not the context; the context is the one named by the next error
// about a context that does not exist, since the store uses it right after asking for it.
struct StillbornContexts {
    RecentIds ids;
    int unnamed = 0; // refusals seen whose context has not been named yet
};
StillbornContexts& stillbornContexts()
{
    static StillbornContexts contexts;
    return contexts;
}

// Whether an error about a graphics context that does not exist is about one of those.
bool isStillbornContext(std::uint32_t id)
{
    StillbornContexts& s = stillbornContexts();
    if (s.ids.contains(id))
        return true;
    if (s.unnamed == 0)
        return false;
    --s.unnamed;
    s.ids.add(id);
    return true;
}

void forgetEmbedding(const QWidget* widget)
{
    std::vector<Embedding>& list = embeddings();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->widget == widget) {
            retire(it->own);
            retire(it->host);
            list.erase(it);
            return;
        }
}

// Watches the X server's events for the embedded editors' windows.
class HostWindowWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (!message || eventType != "xcb_generic_event_t")
            return false;
        const std::uint8_t kind = static_cast<const XEventHead*>(message)->responseType & 0x7f;
        if (kind == kXError) {
            const auto* error = static_cast<const XError*>(message);
            const std::uint32_t id = error->resourceId;
            if (error->errorCode == kBadGC)
                return isStillbornContext(id);
            bool ours = isRetired(id);
            for (Embedding& e : embeddings())
                if (id == e.own || id == e.host) {
                    gone(e);
                    ours = true;
                }
            if (ours && error->majorCode == kCreateGCRequest)
                ++stillbornContexts().unnamed;
            return ours;
        }
        if (kind == kXDestroyNotify) {
            // Nobody but the X server, destroying the host's window, destroys our window
            // while it is embedded.
            const std::uint32_t id = static_cast<const XDestroyNotify*>(message)->window;
            for (Embedding& e : embeddings())
                if (id == e.own)
                    gone(e);
        }
        return false;
    }

private:
    static void gone(Embedding& e)
    {
        if (e.gone)
            return;
        e.gone = true;
        retire(e.own);
        retire(e.host);
        // Not from inside the window system's event delivery: at the next turn of the loop.
        QWidget* widget = const_cast<QWidget*>(e.widget);
        QMetaObject::invokeMethod(
            widget, [widget] { HostEmbedder::current()->hostWindowGone(widget); }, Qt::QueuedConnection);
    }
};

void watchHostWindows()
{
    // Never destroyed: a filter's destructor asks Qt for the calling thread's dispatcher,
    // which at exit is the host's thread that ends the process (the footprint takes the
    // filter back from the right one).
    static HostWindowWatch& watch = *new HostWindowWatch;
    static QPointer<QAbstractEventDispatcher> watched;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || (watched == dispatcher && zqAppFootprint::holds(&watch)))
        return;
    zqAppFootprint::takeBack(&watch); // from an earlier application's dispatcher, if any
    dispatcher->installNativeEventFilter(&watch);
    watched = dispatcher;
    zqAppFootprint::add(&watch, [] {
        if (watched)
            watched->removeNativeEventFilter(&watch);
        watched = nullptr;
    });
}

// --- the editor's own windows --------------------------------------------------------------

// An editor's holder of its own windows and the host window they are transient for.
struct OwnWindows {
    const QWidget* editor;
    QPointer<QWidget> holder;
    QPointer<QWindow> host;
};
std::vector<OwnWindows>& ownWindows()
{
    static std::vector<OwnWindows> list;
    return list;
}

OwnWindows* ownWindowsOf(const QWidget* editor)
{
    for (OwnWindows& o : ownWindows())
        if (o.editor == editor)
            return &o;
    return nullptr;
}

const char kOwnerProperty[] = "zqOwner";

// Hands each new top-level window of an embedded editor to the editor's holder before it is
// created, and makes it transient for the host's window when it is created and shown.
class OwnWindowParenting : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* object, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Polish && type != QEvent::WinIdChange && type != QEvent::Show) ||
            !object->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(object);
        if (!w->isWindow() || w->windowType() == Qt::Desktop)
            return false;
        QWidget* parent = w->parentWidget();
        if (!parent)
            return false;
        if (type == QEvent::Polish) {
            OwnWindows* own = ownWindowsOf(parent->window());
            if (!own || !own->holder || w->testAttribute(Qt::WA_WState_Created) ||
                !HostEmbedder::current()->isEmbedded(parent->window()))
                return false;
            // Dialogs centre on their parent: the holder stands where the editor is.
            const QWidget* editor = parent->window();
            own->holder->setGeometry(QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size()));
            w->setParent(own->holder, w->windowFlags());
            // The window still goes with the widget that made it.
            QPointer<QWidget> held(w);
            QObject::connect(parent, &QObject::destroyed, w, [held] { delete held.data(); });
            return false;
        }
        for (OwnWindows& own : ownWindows())
            if (own.holder == parent && own.host && w->windowHandle() &&
                w->windowHandle()->transientParent() != own.host)
                w->windowHandle()->setTransientParent(own.host);
        return false;
    }
};

void parentOwnWindows()
{
    static QPointer<OwnWindowParenting> filter; // one per application object
    if (filter || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    filter = new OwnWindowParenting(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
    zqAppFootprint::add(&filter, [] { delete filter.data(); });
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

bool HostEmbedder::hostShows(const QWidget* widget)
{
    if (!widget || !foreign_.contains(widget) || !widget->windowHandle())
        return true;
    return plat::x11WindowViewable(static_cast<std::uint32_t>(widget->windowHandle()->winId()));
}

namespace {

// Sends the X server what Qt asked of it so far and waits until the server has carried it
// out: the answer to a pointer query (a round trip on Qt's own connection) comes after
// every earlier request. A host that looks at its window right after the call returns
// then finds the editor's window in it (or gone), whenever Qt's loop turns next.
void settleWithWindowServer()
{
    QCursor::pos();
}

} // namespace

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
        // (Deleted at once: nothing of ours may wait in a Qt host's event queue.) Its own
        // window leaves the wrapper first: as the wrapper's child it would go with it while
        // the editor's widgets, still being deleted, refer to it.
        QPointer<QWindow> ownWindow(own);
        QObject::connect(widget, &QObject::destroyed, host, [host, ownWindow] {
            if (ownWindow && ownWindow->parent() == host) {
                ownWindow->destroy();
                ownWindow->setParent(nullptr);
            }
            delete host;
        });
        makePaintContext(widget, own);
        own->setParent(host);
        forgetEmbedding(widget);
        embeddings().push_back({widget, static_cast<std::uint32_t>(own->winId()),
                                static_cast<std::uint32_t>(reinterpret_cast<quintptr>(parentWindow)), false});
        watchHostWindows();
        holdOwnWindows(widget, host);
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
    if (native)
        settleWithWindowServer();
}

void HostEmbedder::release(QWidget* widget)
{
    if (!widget)
        return;
    leaveHost(widget);
    record(QStringLiteral("setParent 0"));
    if (canEmbed())
        settleWithWindowServer();
}

void HostEmbedder::hostWindowGone(QWidget* widget)
{
    if (!widget || !foreign_.contains(widget))
        return;
    QWindow* host = foreign_.take(widget);
    forgetEmbedding(widget);
    if (QWindow* own = widget->windowHandle()) {
        // The X window went with the host's; what Qt still asks of it is dropped (retired).
        own->destroy();
        own->setParent(nullptr);
    }
    // Nothing shows until the host attaches the editor again.
    widget->hide();
    delete host;
    record(QStringLiteral("hostGone"));
}

void HostEmbedder::holdOwnWindows(QWidget* widget, QWindow* host)
{
    parentOwnWindows();
    OwnWindows* own = ownWindowsOf(widget);
    if (!own) {
        ownWindows().push_back({widget, nullptr, nullptr});
        own = &ownWindows().back();
        // A holder is never shown: the windows it holds have no native parent in Qt's view.
        auto* holder = new QWidget(nullptr, Qt::Window);
        holder->setObjectName(QStringLiteral("ownWindowsHolder"));
        holder->setProperty(kOwnerProperty, QVariant::fromValue(static_cast<QObject*>(widget)));
        own->holder = holder;
        QObject::connect(widget, &QObject::destroyed, holder, [widget, holder] {
            forgetEmbedding(widget);
            std::vector<OwnWindows>& list = ownWindows();
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->editor == widget) {
                    list.erase(it);
                    break;
                }
            delete holder;
        });
    }
    own->host = host;
}

QWidget* HostEmbedder::holderOf(const QWidget* editor)
{
    OwnWindows* own = ownWindowsOf(editor);
    return own ? own->holder.data() : nullptr;
}

QObject* HostEmbedder::ownerOf(const QObject* object)
{
    if (!object)
        return nullptr;
    if (QObject* parent = object->parent())
        return parent;
    return object->property(kOwnerProperty).value<QObject*>();
}

void HostEmbedder::leaveHost(QWidget* widget)
{
    forgetEmbedding(widget);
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
