// The plug-in inside a host that is itself a Qt application: a Qt 5 DAW loads it through
// the VST 2 door and shares its own QApplication with it. The host's application has a
// look of its own (a large serif font, another widget style, a dark palette and a style
// sheet for every widget), names of its own, and a main window with a multiple-document
// area, which filters every event of the application, as such DAWs have.
//
// NothingOfOursStaysBehind makes and deletes instances with and without the editor,
// unloads the library, then runs the host's event loop: nothing of ours may be left in the
// host's event queue, filters or timers (delivering to it would call into the unloaded
// library), and the host's application is as it was. EditorLooksAsInAHostWithoutQt grabs
// the editor in this host and in the project's own host (a process where the plug-in makes
// its own application): the pictures are the same.
#include "editor_host.h"

#include "tools/EditorWindow.h"
#include "tools/Vst2Host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using torvix::host::showVst2Editor;
using torvix::host::Vst2Host;
using torvix::host::Vst2Plugin;
using torvix::host::WindowOptions;
using torvix::host::WindowResult;

// Looks at every event's receiver, as an application-wide filter of a host does (a
// multiple-document area asks each receiver for its class).
class ReceiverCheck : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (receiver && receiver->metaObject()->className()[0] != 0 && event)
            ++events;
        return false;
    }
    long events = 0;
};

// The host: its application object, its look and names, its main window.
struct QtHost {
    QtHost()
    {
        static int argc = 1;
        static char name[] = "qt-host";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Host Maker"));
        QCoreApplication::setApplicationName(QStringLiteral("Qt Host"));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 14));
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(220, 220, 220));
        dark.setColor(QPalette::Button, QColor(60, 60, 60));
        dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
        QApplication::setPalette(dark);
        app->setStyleSheet(QStringLiteral("QWidget { background-color: rgb(40,40,40); color: rgb(220,220,220); }\n"
                                          "QToolTip { font-size: 10pt; }"));
        QApplication::setEffectEnabled(Qt::UI_AnimateMenu, true);
        window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QMdiArea);
        window->resize(400, 300);
        window->show();
        app->installEventFilter(&check);
        turn(0.2);
    }

    // Runs the host's event loop for a while, deferred deletions included.
    void turn(double seconds)
    {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(1000 * seconds), &loop, &QEventLoop::quit);
        loop.exec();
    }

    // What a plug-in must leave as it found it.
    struct Look {
        QString font, style, sheet, organization, application, arial;
        QRgb window = 0;
        bool animatesMenus = false;
        bool operator==(const Look& o) const
        {
            return font == o.font && style == o.style && sheet == o.sheet && organization == o.organization &&
                   application == o.application && arial == o.arial && window == o.window &&
                   animatesMenus == o.animatesMenus;
        }
    };
    static Look look()
    {
        Look l;
        l.font = QApplication::font().toString();
        l.style = QApplication::style()->objectName();
        l.sheet = qApp->styleSheet();
        l.organization = QCoreApplication::organizationName();
        l.application = QCoreApplication::applicationName();
        l.arial = QFont::substitutes(QStringLiteral("Arial")).join(QLatin1Char(','));
        l.window = QApplication::palette().color(QPalette::Window).rgb();
        l.animatesMenus = QApplication::isEffectEnabled(Qt::UI_AnimateMenu);
        return l;
    }

    std::unique_ptr<QApplication> app;
    std::unique_ptr<QMainWindow> window;
    ReceiverCheck check;
};

QtHost& host()
{
    static QtHost* h = new QtHost; // the host's application lives as long as the process
    return *h;
}

std::unique_ptr<Vst2Plugin> loadInstance(Vst2Host& vst2Host)
{
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(TORVIX_BUNDLE, vst2Host, error);
    EXPECT_TRUE(plugin) << error;
    if (plugin && !plugin->prepare(48000.0, 256, error)) {
        ADD_FAILURE() << error;
        plugin.reset();
    }
    return plugin;
}

// The editor in a host window for a while (the host's loop turning), grabbed to png.
bool showEditor(Vst2Plugin& plugin, const std::string& png = std::string())
{
    WindowOptions options;
    options.png = png;
    options.seconds = 1.5;
    options.hostTurn = [] { QCoreApplication::processEvents(); };
    WindowResult result;
    std::string error;
    const bool ok = showVst2Editor(plugin, options, result, error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

} // namespace

TEST(QtHost, NothingOfOursStaysBehind)
{
    QtHost& h = host();
    const QtHost::Look before = QtHost::look();
    const bool display = editorhost::haveDisplay();
    struct Variant {
        const char* name;
        bool editor;
        bool second;
    };
    const Variant variants[] = {
        {"an instance without its editor", false, false},
        {"an instance whose editor was opened and closed", true, false},
        {"two instances, the first one's editor shown", true, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        if (v.editor && !display)
            continue;
        Vst2Host vst2Host;
        std::unique_ptr<Vst2Plugin> plugin = loadInstance(vst2Host);
        ASSERT_TRUE(plugin);
        std::unique_ptr<Vst2Plugin> second = v.second ? loadInstance(vst2Host) : nullptr;
        if (v.editor) {
            ASSERT_TRUE(plugin->effect()->flags & effFlagsHasEditor);
            showEditor(*plugin);
        }
        h.turn(0.1);
        second.reset();
        plugin.reset(); // the last instance: the library is unloaded
        // The host goes on: its loop delivers whatever waits, through its filters.
        h.turn(0.3);
        EXPECT_TRUE(QtHost::look() == before) << "the host's application changed";
    }
    EXPECT_GT(h.check.events, 0);
}

TEST(QtHost, EditorLooksAsInAHostWithoutQt)
{
    if (!editorhost::haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    QtHost& h = host();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/torvix-qt-host-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // The project's own host: a process without Qt of its own, where the plug-in makes its
    // own application.
    const std::string reference = dir.filePath(QStringLiteral("own.png")).toStdString();
    const std::string command = std::string(TORVIX_HOST_EXE) + " --vst2 --plugin " + TORVIX_BUNDLE + " --window " +
                                reference + " > " + dir.filePath(QStringLiteral("own.log")).toStdString() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string shown = dir.filePath(QStringLiteral("qt-host.png")).toStdString();
    {
        Vst2Host vst2Host;
        std::unique_ptr<Vst2Plugin> plugin = loadInstance(vst2Host);
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(showEditor(*plugin, shown));
    }
    h.turn(0.1);
    const QImage own(QString::fromStdString(reference));
    const QImage inHost(QString::fromStdString(shown));
    ASSERT_FALSE(own.isNull());
    ASSERT_EQ(inHost.size(), own.size());
    int differing = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (own.pixel(x, y) != inHost.pixel(x, y))
                ++differing;
    if (differing != 0 && std::getenv("TORVIX_KEEP_GRABS")) {
        QFile::copy(QString::fromStdString(reference), QStringLiteral("/tmp/qt-host-own.png"));
        QFile::copy(QString::fromStdString(shown), QStringLiteral("/tmp/qt-host-shown.png"));
    }
    EXPECT_EQ(differing, 0) << "of " << own.width() * own.height() << " pixels";
}
