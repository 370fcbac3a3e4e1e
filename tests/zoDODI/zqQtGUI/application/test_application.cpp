// The kit's application object: it is the process's one QApplication here, so these
// tests run in their own executable.
#include <gtest/gtest.h>

#include <QDialog>
#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <locale.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "common/environment_entries.h"
#include "common/german_numbers.h"
#include "platform/debug_output.h"
#include "zoDODI/zqQtGUI/KitWidget.h"
#include "zoDODI/zqQtGUI/zqApplication.h"
#include "zoDODI/zqQtGUI/zqComboBox.h"
#include "zoDODI/zqQtGUI/zqLabel.h"
#include "zoDODI/zqQtGUI/zqProcessState.h"

namespace {

// The process as the application found it: its environment and its C library locale.
struct ProcessBefore {
    std::vector<std::string> environment;
    std::string locale;
};
ProcessBefore& before()
{
    static ProcessBefore b;
    return b;
}

// A host thread's changes while the application is made, run by Qt as the application comes
// up (its platform up, before the kit puts back what Qt changed): a variable added, another
// taken out, its money in German.
void hostChangesMeanwhile()
{
    static bool once = false;
    if (once)
        return;
    once = true;
    setenv("HOST_ADDED_MEANWHILE", "1", 1);
    unsetenv("HOST_GONE_MEANWHILE");
    std::setlocale(LC_MONETARY, "de_DE.UTF-8");
}

zqApplication* app()
{
    static zqApplication* a = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A host that never set a locale, run in a language that writes a decimal comma: the
        // tests' own, whatever locales the machine has.
        const std::string locales = testsupport::germanLocaleFolder();
        if (!locales.empty())
            setenv("LOCPATH", locales.c_str(), 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        setenv("HOST_GONE_MEANWHILE", "1", 1);
        before().environment = testcommon::environmentEntries();
        before().locale = std::setlocale(LC_ALL, nullptr);
        qAddPreRoutine(&hostChangesMeanwhile);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable(); // the C library keeps the path list of a locale found through LOCPATH
#endif
        zqApplication* made = zqApplication::create();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        return made;
    }();
    return a;
}

Qt::KeyboardModifiers g_held = Qt::NoModifier;
Qt::KeyboardModifiers heldKeys()
{
    return g_held;
}

// Records what reaches it, in order, into a shared log (its class name is QWidget's).
class Recorder : public QWidget {
public:
    explicit Recorder(std::vector<std::string>* log, QWidget* parent = nullptr) : QWidget(parent), log(log)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    std::vector<std::string>* log;
    std::vector<QMouseEvent> mice;
    int depthSeen = -1;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        log->push_back("press");
        mice.emplace_back(*e);
        depthSeen = app()->getMouseEventDepth();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        log->push_back("release");
        mice.emplace_back(*e);
    }
    void keyPressEvent(QKeyEvent* e) override { log->push_back("key " + std::to_string(e->key())); }
    void keyReleaseEvent(QKeyEvent* e) override { log->push_back("keyup " + std::to_string(e->key())); }
};

void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods,
               Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(type, at, w->mapToGlobal(at.toPoint()), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), mods);
    QApplication::sendEvent(w, &e);
}

bool sendKey(QObject* to, QEvent::Type type, int key)
{
    QKeyEvent e(type, key, Qt::NoModifier);
    return QApplication::sendEvent(to, &e);
}

struct DebugLines {
    DebugLines() { plat::setDebugOutputHook(&DebugLines::hook, this); }
    ~DebugLines() { plat::setDebugOutputHook(nullptr, nullptr); }
    static void hook(const char* text, void* context) { static_cast<DebugLines*>(context)->lines.push_back(text); }
    std::vector<std::string> lines;
};

// A first base: the application object exists before any widget member.
struct WithApp {
    WithApp() { app(); }
};

struct AppFixture : ::testing::Test, WithApp {
    AppFixture()
    {
        g_held = Qt::NoModifier;
        zqApplication::setKeyboardStateQuery(&heldKeys);
        window.resize(100, 100);
        target = new Recorder(&log, &window);
        target->setObjectName("target");
        target->setGeometry(0, 0, 50, 50);
        other = new Recorder(&log, &window);
        other->setGeometry(50, 50, 50, 50);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
    ~AppFixture() override { zqApplication::setKeyboardStateQuery(nullptr); }
    std::vector<std::string> log;
    QWidget window;
    Recorder* target;
    Recorder* other;
};

} // namespace

TEST(Application, MadeOnlyWhereTheProcessHasNone)
{
    ASSERT_NE(app(), nullptr);
    EXPECT_EQ(zqApplication::instance(), app());
    EXPECT_EQ(zqApplication::create(), nullptr);
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"Example"});
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_FadeTooltip));
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_NativeWindows));
    EXPECT_GE(RenderData::imageCache().capacity(), 1024u);
}

// The forms' texts are sized for 96 dots per inch whatever the display reports (the
// off-screen platform and Xvfb report 100): a widget of the kit measures its 21 point text
// at 96, without any density set for the process.
TEST(Application, KitTextsAreSizedForNinetySixDotsPerInch)
{
    ASSERT_NE(app(), nullptr);
    if (!qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        GTEST_SKIP() << "QT_FONT_DPI set in the environment: the user's density is kept";
    zqLabel w;
    EXPECT_EQ(w.logicalDpiY(), 96);
    QFont pixels(QStringLiteral("Arial"));
    pixels.setPixelSize(28); // 21 points at 96 dots per inch
    QFont triple(QStringLiteral("Arial"));
    triple.setPointSize(21);
    EXPECT_NEAR(QFontMetricsF(triple, &w).horizontalAdvance(QStringLiteral("TREM")),
                QFontMetricsF(pixels, &w).horizontalAdvance(QStringLiteral("TREM")), 0.5);
}

// Making the application leaves the host's process as it was: no variable added to or taken
// from its environment (every program it starts inherits it), and its C library locale as
// the host had it ("C" here, where Qt would set the environment's German one, whose decimal
// comma would reach the host's printf and strtod). What the host changed meanwhile stays.
// File names keep the environment's character set.
TEST(Application, LeavesTheHostsEnvironmentAndLocaleAsTheyWere)
{
    ASSERT_NE(app(), nullptr);
    ASSERT_NE(std::getenv("LOCPATH"), nullptr) << "no German locale of the tests' own (localedef: the locales package)";
    std::vector<std::string> expected = before().environment;
    expected.erase(std::remove(expected.begin(), expected.end(), "HOST_GONE_MEANWHILE=1"), expected.end());
    expected.insert(std::lower_bound(expected.begin(), expected.end(), "HOST_ADDED_MEANWHILE=1"), "HOST_ADDED_MEANWHILE=1");
    EXPECT_EQ(testcommon::environmentEntries(), expected);
    EXPECT_EQ(before().locale, "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_MONETARY, nullptr), "de_DE.UTF-8");
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 0.5);
    EXPECT_STREQ(text, "0.50");
    EXPECT_EQ(std::strtod("0.5", nullptr), 0.5);
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
    EXPECT_EQ(QFile::encodeName(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f""e")), QByteArray("Gr\xc3\xbc\xc3\x9f""e"));
}

namespace {

// Xlib's handlers, set and read through the library as a host does (loaded here: the
// off-screen platform has no X connection, and none of these handlers is ever called).
struct Xlib {
    using ErrorHandler = int (*)(void*, void*);
    using IoErrorHandler = int (*)(void*);
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    ErrorHandler (*setError)(ErrorHandler) = library ? reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(
                                                           ::dlsym(library, "XSetErrorHandler"))
                                                     : nullptr;
    IoErrorHandler (*setIoError)(IoErrorHandler) =
        library ? reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(::dlsym(library, "XSetIOErrorHandler"))
                : nullptr;
    // A function of Qt's X11 platform library stands for the handlers Qt sets as it opens its
    // connection (its own are not exported).
    void* qtLibrary = ::dlopen("libQt5XcbQpa.so.5", RTLD_LAZY | RTLD_LOCAL);
    void* qtFunction = qtLibrary ? ::dlsym(qtLibrary, "_Z7lcQpaGlv") : nullptr;

    void set(void* error, void* io)
    {
        setError(reinterpret_cast<ErrorHandler>(error));
        setIoError(reinterpret_cast<IoErrorHandler>(io));
    }
    std::pair<void*, void*> inForce()
    {
        const ErrorHandler error = setError(nullptr);
        setError(error);
        const IoErrorHandler io = setIoError(nullptr);
        setIoError(io);
        return {reinterpret_cast<void*>(error), reinterpret_cast<void*>(io)};
    }
};

int recordedError(void*, void*) { return 0; }
int recordedIoError(void*) { return 0; }
int sinceRecordError(void*, void*) { return 0; }
int sinceRecordIoError(void*) { return 0; }
int laterError(void*, void*) { return 0; }
int laterIoError(void*) { return 0; }

} // namespace

// Qt replaces Xlib's handlers as it opens its X connection and drops the ones it replaced:
// once the application is made, those still Qt's are the host's again, the last it had
// before Qt's (one set between the record and the read right before the making is known
// whenever the watch of the handlers runs), and those the host set after Qt's stay.
TEST(Application, PutsBackTheHostsLastXlibHandlersBeforeQts)
{
    ASSERT_NE(app(), nullptr); // Qt's locale and codec settled first
    Xlib xlib;
    ASSERT_TRUE(xlib.setError && xlib.setIoError) << "no Xlib";
    ASSERT_NE(xlib.qtFunction, nullptr) << "no Qt X11 platform library";
    const std::pair<void*, void*> before = xlib.inForce();
    auto* const recorded = reinterpret_cast<void*>(&recordedError);
    auto* const recordedIo = reinterpret_cast<void*>(&recordedIoError);
    auto* const sinceRecord = reinterpret_cast<void*>(&sinceRecordError);
    auto* const sinceRecordIo = reinterpret_cast<void*>(&sinceRecordIoError);
    auto* const later = reinterpret_cast<void*>(&laterError);
    auto* const laterIo = reinterpret_cast<void*>(&laterIoError);
    struct Case {
        const char* name;
        bool setSinceRecord; // by the host after the record, before the read
        bool setAfterQts;    // by the host after Qt's replaced its own
        std::pair<void*, void*> expected;
    };
    const Case cases[] = {
        {"none set meanwhile", false, false, {recorded, recordedIo}},
        {"set before the making", true, false, {sinceRecord, sinceRecordIo}},
        {"set after Qt's", false, true, {later, laterIo}},
        {"set before the making and after Qt's", true, true, {later, laterIo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xlib.set(recorded, recordedIo);
        zqProcessState state;
        if (c.setSinceRecord)
            xlib.set(sinceRecord, sinceRecordIo);
        state.readXlibHandlers();
        xlib.set(xlib.qtFunction, xlib.qtFunction); // the application's making
        if (c.setAfterQts)
            xlib.set(later, laterIo);
        state.restore();
        EXPECT_EQ(xlib.inForce(), c.expected);
    }
    xlib.set(before.first, before.second);
}

// Presses go to the debugger channel; standard output stays quiet in release builds.
TEST_F(AppFixture, PressesAreTraced)
{
    DebugLines debug;
    testing::internal::CaptureStdout();
    sendMouse(target, QEvent::MouseButtonPress, QPointF(3.4, 4.6), Qt::NoModifier);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], "got MouseButtonPress event for target de QWidget, 3x5\n");
#ifdef NDEBUG
    EXPECT_EQ(out, "");
#else
    EXPECT_EQ(out, "got MouseButtonPress event for target de QWidget 3 5\n");
#endif
    sendMouse(target, QEvent::MouseButtonRelease, QPointF(3.4, 4.6), Qt::NoModifier);
}

TEST_F(AppFixture, HeldAltIsAddedToMouseEventsThatLackIt)
{
    DebugLines debug;
    g_held = Qt::AltModifier;
    sendMouse(target, QEvent::MouseButtonPress, QPointF(3.4, 4.6), Qt::NoModifier);
    ASSERT_EQ(target->mice.size(), 1u);
    EXPECT_EQ(target->mice[0].modifiers(), Qt::AltModifier);
    EXPECT_EQ(target->mice[0].localPos(), QPointF(3, 5));
    EXPECT_EQ(debug.lines.size(), 2u); // the received and the corrected press
    EXPECT_EQ(target->depthSeen, 1);
    sendMouse(target, QEvent::MouseButtonRelease, QPointF(3, 5), Qt::AltModifier);
    EXPECT_EQ(target->mice.size(), 2u);
    EXPECT_EQ(app()->getMouseEventDepth(), 0);
}

TEST_F(AppFixture, CtrlClickAsksForAutomationOnTheRelease)
{
    QObject scope; // the application outlives this test: the connection ends with it
    std::vector<QPoint> asked;
    QObject::connect(app(), &zqApplication::requestAutomationAt, &scope, [&](QWidget* w, QPoint p) {
        EXPECT_EQ(w, target);
        asked.push_back(p);
        log.push_back("automation");
    });
    sendMouse(target, QEvent::MouseButtonPress, QPointF(7, 8), Qt::ControlModifier);
    sendMouse(target, QEvent::MouseButtonRelease, QPointF(7.6, 8.2), Qt::ControlModifier);
    EXPECT_EQ(log, (std::vector<std::string>{"press", "automation", "release"}));
    EXPECT_EQ(asked, (std::vector<QPoint>{QPoint(8, 8)}));

    // With Alt held too, the press is kept from the widget; the release still asks.
    log.clear();
    g_held = Qt::AltModifier;
    sendMouse(target, QEvent::MouseButtonPress, QPointF(7, 8), Qt::ControlModifier | Qt::AltModifier);
    sendMouse(target, QEvent::MouseButtonRelease, QPointF(7, 8), Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(log, (std::vector<std::string>{"automation", "release"}));

    // A release on another widget asks nothing and ends the wait.
    log.clear();
    g_held = Qt::NoModifier;
    sendMouse(target, QEvent::MouseButtonPress, QPointF(7, 8), Qt::ControlModifier);
    sendMouse(other, QEvent::MouseButtonRelease, QPointF(7, 8), Qt::ControlModifier);
    EXPECT_FALSE(app()->isAutomationPressPending());
    sendMouse(target, QEvent::MouseButtonRelease, QPointF(7, 8), Qt::ControlModifier);
    EXPECT_EQ(asked.size(), 2u);
    QObject::disconnect(app(), &zqApplication::requestAutomationAt, nullptr, nullptr);
}

TEST_F(AppFixture, UpAndDownRepeatsCloserThanTenMillisecondsAreDropped)
{
    target->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), target);
    QThread::msleep(15);
    struct Step {
        QEvent::Type type;
        int key;
        int sleepBefore;
        bool delivered;
    };
    const Step steps[] = {
        {QEvent::KeyPress, Qt::Key_Up, 0, true},   {QEvent::KeyPress, Qt::Key_Up, 0, false},
        {QEvent::KeyPress, Qt::Key_Down, 0, true}, {QEvent::KeyRelease, Qt::Key_Down, 0, true},
        {QEvent::KeyRelease, Qt::Key_Down, 15, true}, {QEvent::KeyPress, Qt::Key_Left, 0, true},
        {QEvent::KeyPress, Qt::Key_Left, 0, true},
    };
    for (const Step& s : steps) {
        if (s.sleepBefore)
            QThread::msleep(static_cast<unsigned long>(s.sleepBefore));
        const std::size_t before = log.size();
        sendKey(target, s.type, s.key);
        EXPECT_EQ(log.size() - before, s.delivered ? 1u : 0u) << s.key;
    }
}

TEST_F(AppFixture, KeysGoOnlyWhereAWidgetCanUseThem)
{
    target->setFocus();
    QThread::msleep(15);
    EXPECT_TRUE(sendKey(target, QEvent::KeyPress, Qt::Key_A) || !log.empty());
    EXPECT_EQ(log.back(), "key " + std::to_string(Qt::Key_A));

    // Nothing focused, no modal, no popup, no active window: not delivered, unhandled.
    target->clearFocus();
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    log.clear();
    EXPECT_FALSE(sendKey(target, QEvent::KeyPress, Qt::Key_B));
    EXPECT_TRUE(log.empty());
}

// After a click into a list's viewport, keys (but Space) go to the list.
TEST_F(AppFixture, KeysFollowTheClickedList)
{
    auto* list = new QListWidget(&window);
    list->setGeometry(0, 60, 40, 40);
    list->addItems({"a", "b", "c"});
    list->show();
    std::vector<int> listKeys;
    struct Filter : QObject {
        std::vector<int>* keys;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress)
                keys->push_back(static_cast<QKeyEvent*>(e)->key());
            return false;
        }
    } filter;
    filter.keys = &listKeys;
    list->installEventFilter(&filter);
    QApplication::setActiveWindow(&window);
    sendMouse(list->viewport(), QEvent::MouseButtonPress, QPointF(5, 5), Qt::NoModifier);
    sendMouse(list->viewport(), QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoModifier);
    target->setFocus();
    log.clear();
    QThread::msleep(15);
    sendKey(target, QEvent::KeyPress, Qt::Key_Down);
    sendKey(target, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(listKeys, (std::vector<int>{Qt::Key_Down}));
    EXPECT_EQ(log, (std::vector<std::string>{"key " + std::to_string(Qt::Key_Space)}));

    // A press anywhere else ends it.
    sendMouse(target, QEvent::MouseButtonPress, QPointF(5, 5), Qt::NoModifier);
    sendMouse(target, QEvent::MouseButtonRelease, QPointF(5, 5), Qt::NoModifier);
    sendKey(target, QEvent::KeyPress, Qt::Key_X);
    EXPECT_EQ(listKeys.size(), 1u);
}

namespace {

// Schedules a repaint of a kit widget while handling its event; optionally sends a nested
// event from inside and notes whether the repaint was still pending after it.
class Scheduler : public QObject {
public:
    kittest::KitWidget* widget = nullptr;
    bool nest = false;
    std::size_t pendingAfterNested = 99;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        widget->setUpdateRequested(false);
        widget->update();
        if (nest) {
            QEvent inner(QEvent::User);
            Scheduler plain;
            plain.widget = widget;
            QApplication::sendEvent(&plain, &inner);
            pendingAfterNested = RepaintScheduler::pendingCount();
        }
        return true;
    }
};

} // namespace

TEST_F(AppFixture, RepaintsAreFlushedAfterEachOutermostDelivery)
{
    auto* kit = new kittest::KitWidget(&window);
    kit->setGeometry(60, 0, 20, 20);
    kit->show();
    QApplication::processEvents();
    RepaintScheduler::flush();
    Scheduler s;
    s.widget = kit;
    s.nest = true;
    QEvent e(QEvent::User);
    QApplication::sendEvent(&s, &e);
    EXPECT_EQ(s.pendingAfterNested, 1u); // not inside the nested delivery
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0u);

    kit->setUpdateRequested(false);
    kit->update();
    QEvent request(QEvent::UpdateRequest); // paints and update requests flush nothing
    QApplication::sendEvent(&s, &request);
    EXPECT_EQ(RepaintScheduler::pendingCount(), 1u);
    RepaintScheduler::flush();
}

// Without a Qt event loop, the 40 ms tick serves posted events, timers and repaints.
TEST_F(AppFixture, TickServesQtWithoutAnEventLoop)
{
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    struct Posted : QObject {
        int got = 0;
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::User)
                ++got;
            return QObject::event(e);
        }
    } posted;
    QCoreApplication::postEvent(&posted, new QEvent(QEvent::User));
    auto* kit = new kittest::KitWidget(&window);
    kit->setGeometry(60, 60, 20, 20);
    kit->show();
    kit->setUpdateRequested(false);
    kit->update();
    QThread::msleep(2);
    zqApplication::serviceTick();
    EXPECT_TRUE(fired);
    EXPECT_EQ(posted.got, 1);
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0u);
}

TEST_F(AppFixture, NativeFilterSwallowsForeignClicksOnlyUnderAModalDialog)
{
    zqAppNativeEventFilter filter;
    struct ButtonEvent {
        std::uint8_t type, detail;
        std::uint16_t sequence;
        std::uint32_t time, root, event;
        std::uint8_t rest[16];
    };
    ButtonEvent press{4, 1, 0, 0, 0, 0x7fff0001u, {}};
    ButtonEvent motion{6, 0, 0, 0, 0, 0x7fff0001u, {}};
    long result = 0;
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &press, &result));

    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    EXPECT_TRUE(filter.nativeEventFilter("xcb_generic_event_t", &press, &result));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &motion, &result));
    ButtonEvent own = press;
    own.event = static_cast<std::uint32_t>(dialog.winId());
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &own, &result));
    dialog.hide();
}

namespace {

// Closes a combo box's list from inside its own mouse press, as a click beside the list does.
class Closer : public QWidget {
public:
    using QWidget::QWidget;
    zqComboBox* combo = nullptr;

protected:
    void mousePressEvent(QMouseEvent*) override { combo->hidePopup(); }
};

} // namespace

// A list closed by the user's mouse takes the keyboard focus away from the combo box;
// one closed by code leaves the focus where it is.
TEST_F(AppFixture, ComboListClosedByTheMouseGivesUpTheFocus)
{
    auto* combo = new zqComboBox(&window);
    combo->setGeometry(0, 60, 60, 20);
    combo->addItems({"a", "b"});
    combo->show();
    auto* closer = new Closer(&window);
    closer->combo = combo;
    closer->setGeometry(70, 0, 20, 20);
    closer->show();

    target->setFocus();
    combo->showPopup();
    ASSERT_TRUE(combo->view()->isVisible());
    combo->hidePopup();
    EXPECT_EQ(QApplication::focusWidget(), target);

    target->setFocus();
    combo->showPopup();
    sendMouse(closer, QEvent::MouseButtonPress, QPointF(2, 2), Qt::NoModifier);
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), &window);
    sendMouse(closer, QEvent::MouseButtonRelease, QPointF(2, 2), Qt::NoModifier);
}
