#include "zoDODI/zqQtGUI/zqApplication.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>
#include <QTextEdit>
#include <QThread>
#include <QTime>

#include <cstdint>
#include <cstdio>

#include <dlfcn.h>

#include "platform/qt/qt_thread.h"
#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqAppFootprint.h"
#include "zoDODI/zqQtGUI/zqOwnDensity.h"
#include "zoDODI/zqQtGUI/zqProcessState.h"
#include "zoDODI/zqQtGUI/zqStyle.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

namespace {

// The application's command line: its name, and the platform it is made on where one was
// asked for (Qt takes "-platform NAME" out of it as the application comes up).
int g_argc = 1;
char g_arg0[] = "Example";
char g_platformOption[] = "-platform";
char g_platformName[64] = {};
char* g_argv[] = {g_arg0, nullptr, nullptr, nullptr};

zqApplication::KeyboardStateQuery g_keyboardQuery = nullptr;

// Process-wide delivery state (GUI thread only).
QPointer<QAbstractItemView>& lastPressedItemView()
{
    static QPointer<QAbstractItemView> view;
    return view;
}

struct DebouncedKey {
    int type = -1;
    int key = -1;
    QTime time;
};

DebouncedKey& lastDebouncedKey()
{
    static DebouncedKey k;
    return k;
}

bool& firstDelivery()
{
    static bool first = true;
    return first;
}

zqAppNativeEventFilter* nativeFilter()
{
    // Never destroyed: a filter's destructor asks Qt for the calling thread's dispatcher,
    // which at exit is the host's thread that ends the process (the footprint takes the
    // filter back from the right one).
    static auto* filter = new zqAppNativeEventFilter;
    return filter;
}

bool isMouseEvent(QEvent::Type t)
{
    return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick ||
           t == QEvent::MouseMove;
}

// The X11 button event fields read by the filter (type, then the event window).
struct ButtonEventHead {
    std::uint8_t responseType;
    std::uint8_t detail;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t root;
    std::uint32_t event;
};

constexpr std::uint8_t kButtonPress = 4;
constexpr std::uint8_t kButtonRelease = 5;

std::atomic<zqHostQueryHook> g_hostQuery{nullptr};

} // namespace

void zqSetHostQueryHook(zqHostQueryHook hook)
{
    g_hostQuery.store(hook);
}

zqHostQueryHook zqGetHostQueryHook()
{
    return g_hostQuery.load();
}

// --- native event filter ---

bool zqAppNativeEventFilter::nativeEventFilter(const QByteArray&, void* message, long* result)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !message)
        return false;
    const auto* head = static_cast<const ButtonEventHead*>(message);
    const std::uint8_t type = head->responseType & 0x7f;
    // Button presses and releases (the wheel arrives as buttons 4 to 7); not motion.
    if (type != kButtonPress && type != kButtonRelease)
        return false;
    if (QWidget::find(static_cast<WId>(head->event)))
        return false;
    if (zqHostQueryHook query = g_hostQuery.load(); query && query('ICKD', 0, 0) != 0)
        return false;
    modal->activateWindow();
    if (result)
        *result = 1;
    return true;
}

// --- application ---

zqApplication::zqApplication() : QApplication(g_argc, g_argv)
{
    const Qt::UIEffect effects[] = {Qt::UI_AnimateMenu,    Qt::UI_FadeMenu,    Qt::UI_AnimateCombo,
                                    Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox};
    for (Qt::UIEffect e : effects)
        setEffectEnabled(e, false);
    initialize();
    ImageCache& cache = RenderData::imageCache();
    if (cache.capacity() < 1024)
        cache.reserve(1024);
}

zqApplication::~zqApplication() = default;

zqApplication* zqApplication::create(const QByteArray& platform)
{
    if (QCoreApplication::instance())
        return nullptr;
    g_argc = 1;
    g_argv[1] = g_argv[2] = nullptr;
    if (!platform.isEmpty() && platform.size() < static_cast<int>(sizeof g_platformName)) {
        qstrncpy(g_platformName, platform.constData(), sizeof g_platformName);
        g_argv[1] = g_platformOption;
        g_argv[2] = g_platformName;
        g_argc = 3;
    }
    // Qt writes process-wide state of the host's as it comes up; what it changed, and the
    // host did not change again meanwhile, is put back once the application is made (the
    // kit's forms keep their own density without any setting of the process's: see
    // zqOwnDensity).
    // Qt replaces Xlib's handlers as it opens its X connection, dropping the one it
    // replaces: with Qt's X11 platform library (and so Xlib) loaded first, the record can
    // watch them from the start, and Qt replaces them sooner (it stays loaded, as Qt keeps
    // it).
    const QByteArray platformName = platform.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platform;
    if ((platformName.isEmpty() || platformName.startsWith("xcb")) && !qEnvironmentVariableIsEmpty("DISPLAY"))
        ::dlopen("libQt5XcbQpa.so.5", RTLD_LAZY | RTLD_LOCAL);
    zqProcessState host;
    // On the plug-in's own Qt thread the application serves Qt's own sources only: Qt's
    // GLib dispatcher would take the process's default GLib context there, which a host's
    // own loop (GTK, or a Qt of another version) runs, and so run the host's events on
    // our thread.
    if (plat::ownQtThread())
        host.setNoGlib();
    // Qt's setting of the locale from the environment is made here and undone at once,
    // not left standing in the host's process for the whole making.
    host.takeQtLocale();
    // The last of the host's Xlib handlers up to now, read here, whenever the watch of them
    // runs.
    host.readXlibHandlers();
    zqProcessState::setMakingOwnApplication(true);
    auto* app = new zqApplication;
    zqProcessState::setMakingOwnApplication(false);
    host.restore();
    if (plat::ownQtThread()) {
        // A host may end its process with instances alive: what this thread made and the
        // exit code of Qt or of the kit would otherwise destroy on the host's thread goes
        // here first. Qt's pixmap cache, emptied, stops its timer on the thread it runs on.
        static const bool releasedAtEnd = (plat::onProcessEnd([] {
            if (!onGuiThread())
                return;
            QPixmapCache::clear();
            RenderData::imageCache().clear();
            zqStyle::release();
        }), true);
        (void)releasedAtEnd;
        // Qt makes some globals of its painting and text shaping at the first paint. Made
        // now, with the application, they are torn down at exit after the plug-in's Qt
        // thread stopped, even when a host ends its process while an editor paints for the
        // first time.
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.drawText(image.rect(), QStringLiteral("0"));
        painter.end();
        warmUpWindows();
    }
    return app;
}

void zqApplication::warmUpWindows()
{
    // Likewise the globals that the first editor's window and its embedding in the host's
    // window make: the default surface format every window reads, the accessibility cache
    // a window's first showing fills, and on X11 a native window and a foreign one (the
    // host's) wrapped around it. Neither is ever shown.
    QSurfaceFormat::defaultFormat();
    QWidget probe;
    QAccessible::queryAccessibleInterface(&probe);
    QAccessibleEvent shown(&probe, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // A plain window, not a widget's: a native widget made here would set how the
    // editor's widgets are drawn later.
    QWindow native;
    native.create();
    delete QWindow::fromWinId(native.winId());
}

namespace {
std::atomic<std::intptr_t> g_applicationValue{0};
} // namespace

void zqApplication::setApplicationValue(std::intptr_t value)
{
    g_applicationValue.store(value, std::memory_order_relaxed);
}

std::intptr_t zqApplication::applicationValue()
{
    return g_applicationValue.load(std::memory_order_relaxed);
}

int zqEditorDensity(int screenDensity)
{
    // A density the user chose for every application is kept.
    if (!qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        return screenDensity;
    return zqApplication::kFormDpi;
}

bool zqApplication::onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

zqApplication* zqApplication::instance()
{
    return qobject_cast<zqApplication*>(QCoreApplication::instance());
}

void zqApplication::initialize()
{
    // Widgets keep Qt's own (alien) windows: the editor's top-level window is the only
    // native one, embedded in the host's window.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->installNativeEventFilter(nativeFilter());
        zqAppFootprint::add(nativeFilter(), [dispatcher = QPointer<QAbstractEventDispatcher>(dispatcher)] {
            if (dispatcher)
                dispatcher->removeNativeEventFilter(nativeFilter());
        });
    }
}

Qt::KeyboardModifiers zqApplication::asyncKeyboardModifiers()
{
    const Qt::KeyboardModifiers held = g_keyboardQuery ? g_keyboardQuery() : QGuiApplication::queryKeyboardModifiers();
    return held & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

void zqApplication::setKeyboardStateQuery(KeyboardStateQuery query)
{
    g_keyboardQuery = query;
}

void zqApplication::serviceTick()
{
    static bool serving = false; // a timer served here may run the tick again
    zqApplication* app = instance();
    // The plug-in's own Qt thread turns Qt's loop itself.
    if (!app || serving || plat::ownQtThread() || QThread::currentThread() != app->thread() || app->thread()->loopLevel() > 0)
        return;
    serving = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RepaintScheduler::flush();
    serving = false;
}

bool zqApplication::checkAutomationClick(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(event);
        if ((m->buttons() & Qt::LeftButton) && (m->modifiers() & Qt::ControlModifier)) {
            automationPressPending = true;
            automationPressReceiver = receiver;
            return (asyncKeyboardModifiers() & Qt::AltModifier) != 0;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (automationPressPending && receiver == automationPressReceiver && receiver->isWidgetType()) {
            auto* w = static_cast<QWidget*>(receiver);
            if (w != QApplication::activePopupWidget() && w != QApplication::activeModalWidget())
                emit requestAutomationAt(w, static_cast<QMouseEvent*>(event)->localPos().toPoint());
        }
        automationPressPending = false;
        automationPressReceiver = nullptr;
    }
    return false;
}

bool zqApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        const QByteArray name = receiver->objectName().toLocal8Bit();
        const char* className = receiver->metaObject()->className();
#ifndef NDEBUG
        std::printf("got MouseButtonPress event for %s de %s %d %d\n", name.constData(), className, at.x(), at.y());
        std::fflush(stdout);
#endif
        zqDebugLog("got MouseButtonPress event for %s de %s, %dx%d\n", name.constData(), className, at.x(), at.y());
    }
    if (!onGuiThread())
        return QApplication::notify(receiver, event);

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->source())
            drop->setDropAction(Qt::CopyAction);
    }
    if (checkAutomationClick(receiver, event))
        return true;

    if (isMouseEvent(type)) {
        auto* m = static_cast<QMouseEvent*>(event);
        if (!(m->modifiers() & Qt::AltModifier) && (asyncKeyboardModifiers() & Qt::AltModifier)) {
            QMouseEvent corrected(type, QPointF(m->localPos().toPoint()), QPointF(m->windowPos().toPoint()),
                                  QPointF(m->screenPos().toPoint()), m->button(), m->buttons(),
                                  m->modifiers() | Qt::AltModifier);
            sendEvent(receiver, &corrected);
            return true;
        }
    }

    if (type == QEvent::MouseButtonPress) {
        QAbstractItemView* view = nullptr;
        if (receiver->isWidgetType()) {
            auto* w = static_cast<QWidget*>(receiver);
            if (!qobject_cast<QLineEdit*>(w)) {
                // The host's window manager decides about raising the host's window.
                w->window()->setFocus(Qt::OtherFocusReason);
                QApplication::setActiveWindow(w);
            }
            if (w->objectName() == QLatin1String("qt_scrollarea_viewport"))
                for (QWidget* p = w->parentWidget(); p && !view; p = p->parentWidget())
                    view = qobject_cast<QAbstractItemView*>(p);
        }
        lastPressedItemView() = view;
    }

    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            DebouncedKey& last = lastDebouncedKey();
            const QTime now = QTime::currentTime();
            if (last.type == type && last.key == key->key() && last.time.isValid() &&
                qAbs(last.time.msecsTo(now)) < 10)
                return true;
            last.type = type;
            last.key = key->key();
            last.time = now;
        }
        QAbstractItemView* view = lastPressedItemView().data();
        if (view && view->window() == QApplication::activeWindow() && !QApplication::activePopupWidget() &&
            !qobject_cast<QLineEdit*>(receiver) && !qobject_cast<QComboBox*>(receiver) && key->key() != Qt::Key_Space)
            return QApplication::notify(view, event);
        QWidget* focus = QApplication::focusWidget();
        bool deliver;
        if (focus && ((focus->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus || qobject_cast<QLineEdit*>(focus) ||
                      qobject_cast<QTextEdit*>(focus) || qobject_cast<QAbstractItemView*>(focus))) {
            deliver = true;
        } else if (auto* combo = qobject_cast<QComboBox*>(focus)) {
            deliver = combo->lineEdit() && combo->lineEdit()->isVisible();
        } else {
            deliver = QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
                      QApplication::activeWindow();
        }
        if (!deliver)
            return false;
    }

    const bool mouse = isMouseEvent(type);
    if (mouse)
        ++mouseEventDepth;
    bool result;
    if (deliveryNesting == 0) {
        deliveryNesting = 1;
        result = QApplication::notify(receiver, event);
        if (type != QEvent::Paint && type != QEvent::UpdateRequest) {
            if (firstDelivery()) {
                firstDelivery() = false;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::ShowWindowRequest);
            }
            RepaintScheduler::flush();
        }
        deliveryNesting = 0;
    } else {
        result = QApplication::notify(receiver, event);
    }

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (asyncKeyboardModifiers() & Qt::AltModifier)
            drop->setDropAction(Qt::CopyAction);
        else if (drop->dropAction() != Qt::IgnoreAction)
            drop->setDropAction(Qt::MoveAction);
        if (!drop->source() && (drop->possibleActions() & Qt::CopyAction))
            drop->setDropAction(Qt::CopyAction);
    }
    if (mouse)
        --mouseEventDepth;
    return result;
}
