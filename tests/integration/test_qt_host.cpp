// The plug-in inside a host that is itself a Qt application: a Qt 5 DAW loads it through
// the VST 2 door and shares its own QApplication with it. The host's application has a
// look of its own (a large serif font, another widget style, a dark palette and a style
// sheet for every widget), names of its own, and a main window with a multiple-document
// area, which filters every event of the application, as such DAWs have.
//
// NothingOfOursStaysBehind makes and deletes instances with and without the editor,
// unloads the library, then runs the host's event loop: nothing of ours may be left in the
// host's event queue, filters or timers (delivering to it would call into the unloaded
// library), and the host's application is as it was. All along, the host's own widgets get
// no change of style, palette, font or layout direction from us, and its texts keep their
// faces. HostTearsDownAfterOurLibraryIsGone runs the host's own teardown after that
// (combo boxes that delete their models first, a menu releasing the combo box of a widget
// action, panels with palettes and styles of their own). EditorLooksAsInAHostWithoutQt grabs
// the editor in this host and in the project's own host (a process where the plug-in makes
// its own application): the pictures are the same, but for the info display's place, which
// animates. Every grab of the editor in this host, and the project's own host's, shows it
// drawn. ClosingTheEditorLeavesTheHostsMenuOpen: a menu of the host's, open as the host
// closes the editor, stays open.
#include "common/drawn_editor.h"
#include "editor_host.h"

#include "tools/EditorWindow.h"
#include "tools/Vst2Host.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using torvix::host::showVst2Editor;
using torvix::host::Vst2Host;
using torvix::host::Vst2Plugin;
using torvix::host::WindowOptions;
using torvix::host::WindowResult;

// Records every change of look that reaches the host's application object or one of the
// host's own widgets while it is armed: a plug-in must never send the host's widgets one
// (each makes them re-resolve their style, palette or fonts, which a host in its teardown
// may not survive).
class LookWatch : public QObject {
public:
    static bool isLookChange(QEvent::Type type)
    {
        switch (type) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::ApplicationFontChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ApplicationLayoutDirectionChange:
            return true;
        default:
            return false;
        }
    }

    // The host's widgets: every widget there is now.
    void takeHostWidgets()
    {
        for (QWidget* w : QApplication::allWidgets())
            hostObjects.insert(w);
        hostObjects.insert(QCoreApplication::instance());
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (armed && event && isLookChange(event->type()) && hostObjects.contains(receiver)) {
            QString name = QString::fromLatin1(receiver->metaObject()->className());
            if (!receiver->objectName().isEmpty())
                name += QLatin1Char('/') + receiver->objectName();
            seen << QStringLiteral("%1 got %2").arg(name).arg(static_cast<int>(event->type()));
        }
        return false;
    }

    QSet<const QObject*> hostObjects;
    QStringList seen;
    bool armed = false;
};

// A combo box of the host that keeps its model itself and deletes it before it goes (the
// host's teardown drops the models first); a change of look reaching it after that would
// read the deleted model, as such hosts' combo boxes do.
class HostComboBox : public QComboBox {
public:
    explicit HostComboBox(QWidget* parent = nullptr) : QComboBox(parent), items(new QStandardItemModel(3, 1))
    {
        setModel(items);
    }
    ~HostComboBox() override { dropModel(); }
    void dropModel()
    {
        delete items;
        items = nullptr;
    }
    static int lateChanges; // changes of look that arrived after a model was gone

protected:
    void changeEvent(QEvent* event) override
    {
        if (!items && event && LookWatch::isLookChange(event->type()))
            ++lateChanges; // the host would read its deleted model here
        QComboBox::changeEvent(event);
    }

private:
    QStandardItemModel* items;
};
int HostComboBox::lateChanges = 0;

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
        buildParts();
        window->resize(400, 300);
        window->show();
        app->installEventFilter(&check);
        turn(0.2);
        watch.takeHostWidgets();
        app->installEventFilter(&watch);
    }

    // The parts the host tears down when it quits: a panel with a palette, a style and a
    // style sheet of its own, texts in the families the editor's forms name, a menu whose
    // widget action holds a combo box, and combo boxes that drop their models first.
    void buildParts()
    {
        fusion.reset(QStyleFactory::create(QStringLiteral("Fusion")));
        auto* bar = new QToolBar(window.get());
        window->addToolBar(bar);
        auto* panel = new QFrame;
        panel->setObjectName(QStringLiteral("panel"));
        QPalette warm = panel->palette();
        warm.setColor(QPalette::Window, QColor(90, 60, 30));
        panel->setPalette(warm);
        panel->setStyle(fusion.get());
        panel->setStyleSheet(QStringLiteral("QLabel { color: rgb(250, 200, 120); }"));
        auto* row = new QHBoxLayout(panel);
        for (const char* family : {"Arial", "Helvetica", "Konspiracy Theory"}) {
            auto* label = new QLabel(QString::fromLatin1(family), panel);
            label->setFont(QFont(QString::fromLatin1(family), 11));
            row->addWidget(label);
        }
        combos << new HostComboBox(panel);
        row->addWidget(combos.back());
        bar->addWidget(panel);
        QMenu* menu = window->menuBar()->addMenu(QStringLiteral("Edit"));
        auto* action = new QWidgetAction(menu);
        combos << new HostComboBox;
        action->setDefaultWidget(combos.back());
        menu->addAction(action);
        menu->addAction(QStringLiteral("Undo"));
    }

    // The host quits: its combo boxes drop their models, then its windows go.
    void dropModels()
    {
        for (HostComboBox* combo : combos)
            combo->dropModel();
    }
    void tearDown()
    {
        watch.armed = false;
        window.reset();
        combos.clear();
        turn(0.1);
    }

    // The faces the host's texts in the families the editor's forms name resolve to (at a
    // size not asked for before, so that Qt resolves them anew).
    QStringList faces()
    {
        QStringList list;
        ++facesSize;
        for (const char* family : {"Arial", "Helvetica", "Konspiracy Theory"}) {
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(facesSize);
            list << QFontInfo(font).family();
        }
        return list;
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
        QString font, style, sheet, organization, application, substitutes;
        QRgb window = 0;
        bool animatesMenus = false;
        bool operator==(const Look& o) const
        {
            return font == o.font && style == o.style && sheet == o.sheet && organization == o.organization &&
                   application == o.application && substitutes == o.substitutes && window == o.window &&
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
        for (const char* family : {"Arial", "Helvetica", "Konspiracy Theory"})
            l.substitutes += QFont::substitutes(QString::fromLatin1(family)).join(QLatin1Char(',')) + QLatin1Char(';');
        l.window = QApplication::palette().color(QPalette::Window).rgb();
        l.animatesMenus = QApplication::isEffectEnabled(Qt::UI_AnimateMenu);
        return l;
    }

    std::unique_ptr<QApplication> app;
    std::unique_ptr<QMainWindow> window;
    ReceiverCheck check;
    LookWatch watch;
    std::unique_ptr<QStyle> fusion;
    QList<HostComboBox*> combos;
    int facesSize = 20;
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

// The editor in a host window for a while (the host's loop turning, whileOpen run at each
// turn), grabbed to png; the grab shows the editor drawn.
bool showEditor(Vst2Plugin& plugin, const std::string& png = std::string(),
                const std::function<void()>& whileOpen = nullptr)
{
    WindowOptions options;
    options.png = png;
    options.seconds = 1.5;
    options.hostTurn = [whileOpen] {
        QCoreApplication::processEvents();
        if (whileOpen)
            whileOpen();
    };
    WindowResult result;
    std::string error;
    const bool ok = showVst2Editor(plugin, options, result, error);
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(testcommon::drawnEditor(result.colours, [&](const std::string& copy) {
        return !png.empty() && QFile::copy(QString::fromStdString(png), QString::fromStdString(copy));
    }));
    return ok;
}

} // namespace

// The host's look as its own widgets see it, while our instances are made, the editor is
// open and closed, and after the library is unloaded: no change event reaches them, and
// their texts keep their faces (fonts substituted for the whole application would hand the
// host's "Helvetica" the editor's face, without any event for its layouts).
struct LookCheck {
    explicit LookCheck(QtHost& host) : h(host)
    {
        h.watch.seen.clear();
        h.watch.armed = true;
    }
    ~LookCheck() { h.watch.armed = false; }

    QtHost& h;
    QtHost::Look look = QtHost::look();
    QStringList faces = h.faces();
    QStringList changes;

    void stage(const char* when)
    {
        const QStringList now = h.faces();
        if (now != faces)
            changes << QStringLiteral("%1: the host's texts in %2 are drawn in %3")
                           .arg(QString::fromLatin1(when), faces.join(QLatin1Char('/')), now.join(QLatin1Char('/')));
        if (!(QtHost::look() == look))
            changes << QStringLiteral("%1: the host's application changed").arg(QString::fromLatin1(when));
        for (const QString& seen : h.watch.seen)
            changes << QString::fromLatin1(when) + QStringLiteral(": ") + seen;
        h.watch.seen.clear();
    }
    std::string report() const
    {
        QStringList once = changes;
        once.removeDuplicates();
        return once.join(QLatin1Char('\n')).toStdString();
    }
};

TEST(QtHost, NothingOfOursStaysBehind)
{
    QtHost& h = host();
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
        LookCheck check(h);
        Vst2Host vst2Host;
        std::unique_ptr<Vst2Plugin> plugin = loadInstance(vst2Host);
        ASSERT_TRUE(plugin);
        std::unique_ptr<Vst2Plugin> second = v.second ? loadInstance(vst2Host) : nullptr;
        check.stage("instances made");
        if (v.editor) {
            ASSERT_TRUE(plugin->effect()->flags & effFlagsHasEditor);
            int turns = 0;
            showEditor(*plugin, std::string(), [&] {
                if (++turns % 10 == 1)
                    check.stage("editor open");
            });
            check.stage("editor closed");
        }
        h.turn(0.1);
        second.reset();
        plugin.reset(); // the last instance: the library is unloaded
        // The host goes on: its loop delivers whatever waits, through its filters.
        h.turn(0.3);
        check.stage("library unloaded");
        EXPECT_TRUE(check.changes.isEmpty()) << check.report();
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
    // Buttons under the pointer animate their hovering on their own clock: the pointer is
    // put out of the host windows' way (they open at the screen's top left corner) for both
    // grabs.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCursor::setPos(screen.bottomRight());
    // The project's own host: a process without Qt of its own, where the plug-in makes its
    // own application.
    const std::string reference = dir.filePath(QStringLiteral("own.png")).toStdString();
    const std::string command = std::string(TORVIX_HOST_EXE) + " --vst2 --plugin " + TORVIX_BUNDLE + " --window " +
                                reference + " > " + dir.filePath(QStringLiteral("own.log")).toStdString() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string shown = dir.filePath(QStringLiteral("qt-host.png")).toStdString();
    // The info display animates on its own clock: it shows the product name after the
    // editor's first idle, fades it out two seconds later and gives its place back to the
    // patch name. Two grabs meet it at different moments, so its place (with the patch
    // name's) is left out of the comparison; found from the widgets while the editor is open.
    QRegion animated;
    {
        Vst2Host vst2Host;
        std::unique_ptr<Vst2Plugin> plugin = loadInstance(vst2Host);
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(showEditor(*plugin, shown, [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == QLatin1String("MultiDisplay") || w->objectName() == QLatin1String("PatchName"))
                    animated += QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
        }));
    }
    h.turn(0.1);
    ASSERT_FALSE(animated.isEmpty()) << "no info display in the editor";
    const QImage own(QString::fromStdString(reference));
    const QImage inHost(QString::fromStdString(shown));
    ASSERT_FALSE(own.isNull());
    // Two pictures alike hold the same editor only where the editor was drawn.
    EXPECT_TRUE(testcommon::drawnEditor(testcommon::distinctColours(own),
                                        [&](const std::string& copy) { return own.save(QString::fromStdString(copy)); }))
        << "in the project's own host";
    ASSERT_EQ(inHost.size(), own.size());
    int differing = 0;
    QRect where;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (!animated.contains(QPoint(x, y)) && own.pixel(x, y) != inHost.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    if (differing != 0 && std::getenv("TORVIX_KEEP_GRABS")) {
        QFile::copy(QString::fromStdString(reference), QStringLiteral("/tmp/qt-host-own.png"));
        QFile::copy(QString::fromStdString(shown), QStringLiteral("/tmp/qt-host-shown.png"));
    }
    EXPECT_EQ(differing, 0) << "of " << own.width() * own.height() << " pixels, within " << where.width() << " x "
                            << where.height() << " at " << where.x() << ", " << where.y();
}

// The host's own menu, opened while the editor is open, is still open once the host has
// closed the editor: the editor closes its own menus and popups, nothing of the host's.
TEST(QtHost, ClosingTheEditorLeavesTheHostsMenuOpen)
{
    if (!editorhost::haveDisplay())
        GTEST_SKIP() << "no X display: the editor is not built (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    QtHost& h = host();
    Vst2Host vst2Host;
    std::unique_ptr<Vst2Plugin> plugin = loadInstance(vst2Host);
    ASSERT_TRUE(plugin);
    QMenu hostMenu(h.window.get());
    hostMenu.addAction(QStringLiteral("Paste"));
    bool openedWhileEditorOpen = false;
    int turns = 0;
    showEditor(*plugin, std::string(), [&] {
        if (++turns == 20) {
            hostMenu.popup(h.window->mapToGlobal(QPoint(20, 20)));
            openedWhileEditorOpen = hostMenu.isVisible();
        }
    });
    ASSERT_TRUE(openedWhileEditorOpen) << "the host's menu never opened";
    EXPECT_TRUE(hostMenu.isVisible()) << "closing the editor closed the host's menu";
    hostMenu.hide();
    plugin.reset();
    h.turn(0.1);
}

// The host quits after it used the editor: its combo boxes drop their models, our last
// instance goes and the library is unloaded, then the host's windows go (menus releasing
// their widget actions' combo boxes, panels with palettes and styles of their own). Nothing
// of ours may reach the host's widgets on the way, nor be left for its teardown.
TEST(QtHost, HostTearsDownAfterOurLibraryIsGone)
{
    QtHost& h = host();
    LookCheck check(h);
    {
        Vst2Host vst2Host;
        std::unique_ptr<Vst2Plugin> plugin = loadInstance(vst2Host);
        ASSERT_TRUE(plugin);
        if (editorhost::haveDisplay())
            showEditor(*plugin);
        h.dropModels();
        h.turn(0.1);
    } // the last instance: the library is unloaded
    h.turn(0.3);
    check.stage("library unloaded");
    EXPECT_TRUE(check.changes.isEmpty()) << check.report();
    EXPECT_EQ(HostComboBox::lateChanges, 0) << "a combo box without its model was told of a change";
    h.tearDown();
}
