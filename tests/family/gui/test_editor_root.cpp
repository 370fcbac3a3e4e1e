// The editor root: its form and wiring, the host-interface slots, embedding into a host
// window, the editor-state block (also restored from another thread), the incompatible-
// settings page, automation requests and an offscreen picture of a page.
#include "EditorRig.h"
#include "common/drawn_editor.h"
#include "common/painted_widgets.h"
#include "common/press_ends.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "family/gui/CKestrineController.h"
#include "family/gui/CKestrineKeyboardController.h"
#include "family/gui/HostEmbedder.h"
#include "family/gui/MidiLearnMenuProvider.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "framework/Node.h"
#include "zoDODI/zqQtGUI/DialogService.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqApplication.h"
#include "zoDODI/zqQtGUI/zqComboBox.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"
#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

namespace {

// A page with a keyboard, a pitch wheel and two dials bound to the DSP's "Gain" and
// "Tone"; the dials' automation layers come from the test.
class ControlsPage : public Page {
public:
    explicit ControlsPage(QWidget* parent) : Page(parent)
    {
        setGeometry(0, 0, parent->width(), parent->height());
        keyboard = new zqKeyboardDisplay(this);
        keyboard->setGeometry(0, 60, 160, 30);
        wheel = new zqPoti(this);
        wheel->setObjectName("PitchWheel");
        wheel->setGeometry(170, 60, 20, 30);
        gain = new zqPoti(this);
        gain->setGeometry(0, 0, 40, 40);
        tone = new zqPoti(this);
        tone->setGeometry(50, 0, 40, 40);
        gain->setProperty("target", QByteArray("Gain"));
        tone->setProperty("target", QByteArray("Tone"));
    }
    zqKeyboardDisplay* keyboard;
    zqPoti* wheel;
    zqPoti* gain;
    zqPoti* tone;
};

// A page that shows one line of text in a font from the system's font set.
class TextPage : public Page {
public:
    explicit TextPage(QWidget* parent) : Page(parent)
    {
        setGeometry(0, 0, parent->width(), parent->height());
        // A plain backdrop under everything (the kit frame itself paints from its looks).
        auto* backdrop = new QWidget(this);
        backdrop->setAutoFillBackground(true);
        QPalette p = backdrop->palette();
        p.setColor(QPalette::Window, QColor(20, 40, 90));
        backdrop->setPalette(p);
        backdrop->setGeometry(rect());
        label = new QLabel(QStringLiteral("Torvix WWW"), this);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(16);
        label->setFont(f);
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(lp);
        label->setGeometry(10, 10, 140, 24);
        // A hairline one logical pixel wide, for the sharpness check.
        line = new QWidget(this);
        line->setAutoFillBackground(true);
        QPalette linePalette = line->palette();
        linePalette.setColor(QPalette::Window, Qt::white);
        line->setPalette(linePalette);
        line->setGeometry(100, 50, 1, 30);
    }
    QLabel* label;
    QWidget* line;
};

// A page that paints each of its pixels in a colour of its own (through a plain widget:
// the kit's own widgets draw from artwork this test program does not have). Drawn, the
// editor's area holds far more colours than a drawn editor needs; never painted, the
// host window's one.
class SpectrumPage : public Page {
public:
    explicit SpectrumPage(QWidget* parent) : Page(parent)
    {
        setGeometry(0, 0, parent->width(), parent->height());
        (new Spectrum(this))->setGeometry(rect());
    }

private:
    class Spectrum : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QImage colours(width(), height(), QImage::Format_RGB32);
            for (int y = 0; y < height(); ++y)
                for (int x = 0; x < width(); ++x)
                    colours.setPixel(x, y, qRgb(x & 255, y & 255, (x * 7 + y * 3) & 255));
            QPainter(this).drawImage(rect(), colours);
        }
    };
};

const PageRegistration controlsPage("ControlsPage", [](QWidget* p) { return new ControlsPage(p); });
const PageRegistration otherPage("OtherPage", [](QWidget* p) { return new Page(p); });
const PageRegistration textPage("TextPage", [](QWidget* p) { return new TextPage(p); });
const PageRegistration spectrumPage("SpectrumPage", [](QWidget* p) { return new SpectrumPage(p); });

struct EditorRoot : guitest::EditorRig, ::testing::Test {
    explicit EditorRoot(bool withMidi = true) : EditorRig(withMidi)
    {
        HostEmbedder::install(&embedder);
        gui = std::make_unique<CKestrineGUI>(&plugin);
        gui->resize(200, 100);
        // The page frame takes the root's size before any page is built.
        gui->show();
        settle();
        gui->hide();
        CKestrineController* c = gui->controller();
        c->setPageFrame(gui->pluginFrame());
        c->registerAction("Controls", new CreatePageAction(c, "ControlsPage"));
        c->registerAction("Other", new CreatePageAction(c, "OtherPage"));
        c->registerAction("Text", new CreatePageAction(c, "TextPage"));
        c->registerAction("Spectrum", new CreatePageAction(c, "SpectrumPage"));
        c->setDefaultPageKey("Controls");
        gui->setPitchWheelName("PitchWheel");
    }
    ~EditorRoot() override
    {
        gui.reset();
        HostEmbedder::install(nullptr);
    }
    ControlsPage* controls() const { return dynamic_cast<ControlsPage*>(gui->controller()->currentPage()); }
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Whether the screen comes to show the editor drawn where it sits in the host's window
    // (the editor on the spectrum page), the loop turning and the host idling the editor
    // meanwhile; a failure saves the last grab.
    ::testing::AssertionResult drawnIn(QWindow& host, CKestrineGUI& editor)
    {
        QImage last;
        const int colours = testcommon::coloursOnceDrawn(
            [&] {
                const QPoint at = editor.windowHandle()->position();
                last = host.screen()->grabWindow(host.winId(), at.x(), at.y(), editor.width(), editor.height()).toImage();
                return testcommon::distinctColours(last);
            },
            [&] {
                editor.idle();
                settle();
                QThread::msleep(10);
            });
        return testcommon::drawnEditor(colours,
                                       [&](const std::string& png) { return last.save(QString::fromStdString(png)); });
    }
    // Gives another instance's editor the fixture's size and puts it on the spectrum page.
    static void showSpectrum(CKestrineGUI& editor)
    {
        editor.resize(200, 100);
        CKestrineController* c = editor.controller();
        c->setPageFrame(editor.pluginFrame());
        c->registerAction("Spectrum", new CreatePageAction(c, "SpectrumPage"));
        c->triggerAction("Spectrum");
    }
    // A host's window, shown.
    std::unique_ptr<QWindow> hostWindow(const QRect& geometry)
    {
        auto host = std::make_unique<QWindow>();
        host->setGeometry(geometry);
        host->create();
        host->show();
        settle();
        return host;
    }

    HostEmbedder embedder;
    std::unique_ptr<CKestrineGUI> gui;
};

TEST_F(EditorRoot, BuildsTheFrameworkFormHiddenAndFrameless)
{
    EXPECT_FALSE(gui->isVisible());
    EXPECT_EQ(static_cast<int>(gui->windowFlags() & (Qt::FramelessWindowHint | Qt::CustomizeWindowHint)), 0x2000800);
    EXPECT_EQ(gui->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(gui->objectName(), "MainFrame");
    EXPECT_EQ(gui->windowTitle(), "Form");
    auto* grid = gui->findChild<QGridLayout*>("gridLayout");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* bg = gui->findChild<zqFrame*>("MainBg");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), bg);
    EXPECT_TRUE(bg->property("renderData").toString().contains("png/visualized.png"));
    auto* box = bg->findChild<QVBoxLayout*>("vboxLayout");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->spacing(), 0);
    EXPECT_EQ(gui->pluginFrame()->parentWidget(), bg);
    EXPECT_EQ(gui->pluginFrame()->objectName(), "PluginFrame");
    // Widgets find the Dispatcher and the Router through the frame.
    EXPECT_EQ(findDispatcher(gui->pluginFrame()), gui->dispatcher());
    EXPECT_EQ(static_cast<Router*>(gui->pluginFrame()->property("router").value<void*>()), router);
    EXPECT_EQ(gui->dispatcher()->getRoot(), dsp);
    // The controller is the DSP's child "KE_Controller" and answers its actions by name.
    EXPECT_EQ(gui->controller()->getName(), "KE_Controller");
    EXPECT_NE(gui->controller()->getAttribute("IncompatibleSettingsPage"), nullptr);
    EXPECT_NE(gui->controller()->getAttribute("LoadAssignments"), nullptr);
    EXPECT_EQ(gui->getId(), 1005);
}

// A DSP filed directly under 1002, as a plug-in without a Router has it.
class FiledDSP : public plugintest::TestDSP, public zel::CInterfaceComponent {
public:
    FiledDSP() : zel::CInterfaceComponent(1002) {}
};

TEST_F(EditorRoot, MetaObjectsAnswerTheirFacesAndSlotsInOrder)
{
    EXPECT_STREQ(gui->metaObject()->className(), "CKestrineGUI");
    EXPECT_STREQ(gui->metaObject()->superClass()->className(), "zel::QtGui");
    for (const char* face : {"zel::QtGui", "zoDODIGUI", "Ui_MainFrame", "zel::CInterfaceComponent"})
        EXPECT_NE(gui->qt_metacast(face), nullptr) << face;
    EXPECT_EQ(gui->qt_metacast("Ui_MainFrame"), static_cast<void*>(static_cast<Ui_MainFrame*>(gui.get())));
    const QMetaObject* meta = gui->metaObject();
    QStringList slotNames;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta->method(i).methodSignature());
    EXPECT_EQ(slotNames, (QStringList{"enterPage()", "leavePage()", "automationRequestedAt(QWidget*,QPoint)",
                                      "contextMenuRequested(zelPlugin::IDSPInterface*,long,QPoint)"}));
}

TEST_F(EditorRoot, WithoutARouterBindsToInterface1002AsANode)
{
    FiledDSP filed;
    plugin.removeInterface(1002);
    plugin.addInterface(&filed, 1002);
    CKestrineGUI plain(&plugin);
    EXPECT_EQ(plain.router(), nullptr);
    EXPECT_FALSE(plain.pluginFrame()->property("router").isValid());
    EXPECT_EQ(plain.dispatcher()->getRoot(), &filed);
    const float before = filed.getParameter(0);
    plain.setParameter(0, 0.9f); // nothing without a Router
    plain.setAutomationState(0, 2);
    EXPECT_EQ(filed.getParameter(0), before);
}

TEST_F(EditorRoot, NeutralSlotsAndSizes)
{
    std::int32_t w = 0, h = 0;
    gui->getSize(&w, &h);
    const int ratio = gui->devicePixelRatio();
    EXPECT_EQ(w, 200 * ratio);
    EXPECT_EQ(h, 100 * ratio);
    gui->setHostValue(7);
    EXPECT_EQ(gui->hostValue(), 7);
    gui->setApplicationValue(0x5150);
    EXPECT_EQ(zqApplication::applicationValue(), 0x5150);
    // The generic root keeps no state and finds no parameters.
    zel::QtGui generic;
    std::int32_t size = 99;
    EXPECT_EQ(generic.saveState(&size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(generic.restoreState("x", 1, false));
    EXPECT_EQ(generic.parameterAt(1, 1), -1);
    // Parameters and automation states reach the Router.
    gui->setParameter(1, 0.75f);
    EXPECT_FLOAT_EQ(router->getParameter(1), 0.75f);
    gui->setAutomationState(2, 3);
    EXPECT_EQ(router->automationState(2), 3);
}

TEST_F(EditorRoot, AttachAndDetachAskTheWindowSystemInOrder)
{
    struct Case {
        quintptr parent;
        int dx, dy;
        QStringList calls;
    } cases[] = {
        {0x4a0001, 0, 0, {"show", "nativeWindow", "childStyle", "setParent 4a0001", "move 0 0 %w %h", "focus", "embedded"}},
        {0x2b, 12, 34, {"show", "nativeWindow", "childStyle", "setParent 2b", "move 12 34 %w %h", "focus", "embedded"}},
        {0, 5, 6, {"setParent 0"}},
    };
    const int ratio = gui->devicePixelRatio();
    for (const Case& c : cases) {
        embedder.clearCalls();
        gui->attach(reinterpret_cast<void*>(c.parent), c.dx, c.dy);
        QStringList expected = c.calls;
        for (QString& s : expected)
            s.replace("%w", QString::number(200 * ratio)).replace("%h", QString::number(100 * ratio));
        EXPECT_EQ(embedder.calls(), expected) << c.parent;
        EXPECT_TRUE(gui->isVisible());
        EXPECT_EQ(gui->attachX(), c.dx);
        EXPECT_EQ(gui->attachY(), c.dy);
        embedder.clearCalls();
        gui->detach();
        EXPECT_EQ(embedder.calls(), QStringList{"setParent 0"});
        EXPECT_FALSE(gui->isVisible());
    }
}

// The editor's own windows and menus close with it (a submenu, which has no parent,
// through the menu that shows it); the host's window and menu stay as they are.
TEST_F(EditorRoot, DetachHidesTheWindowsThatBelongToTheEditor)
{
    gui->attach(nullptr, 0, 0);
    auto* owned = new QWidget(gui.get(), Qt::Window);
    auto* ownMenu = new QMenu(gui.get());
    QMenu submenu; // as the preset browser makes its submenus
    ownMenu->addMenu(&submenu);
    QWidget foreign;
    QMenu foreignMenu;
    for (QWidget* w : std::initializer_list<QWidget*>{owned, ownMenu, &submenu, &foreign, &foreignMenu})
        w->show();
    gui->detach();
    EXPECT_FALSE(owned->isVisible());
    EXPECT_FALSE(ownMenu->isVisible());
    EXPECT_FALSE(submenu.isVisible());
    EXPECT_TRUE(foreign.isVisible());
    EXPECT_TRUE(foreignMenu.isVisible()) << "a menu of the host's was closed";
}

// A host that hides its window with the editor in it (the window system's answer).
class HidingHost : public HostEmbedder {
public:
    bool hostShows(const QWidget*) override { return shows; }
    bool shows = true;
};

class OneItemMenu : public MidiLearnMenuProvider {
public:
    static inline long lastIndex = -1;
    void fillMenu(zqContextMenu* menu) override { menu->addAction(QStringLiteral("Learn")); }
};

// What is open as the host hides its window, the user holding the left button on an entry.
enum class OpenAtHide { KnobMenu, MenuWithSubmenu, ComboList, HostMenu };

struct HeldEntry {
    QWidget* popup = nullptr;      // the window the held entry is in
    QPoint entry;                  // its centre, global
    int acted = 0;                 // how often the entry acted
    std::vector<QWidget*> windows; // every window the case opened
    std::vector<std::unique_ptr<QObject>> made;
    QMetaObject::Connection counting;
    ~HeldEntry() { QObject::disconnect(counting); }
};

// Opens what the case names (the editor at (0, 0) of the screen) and finds the entry held.
void openAtHide(OpenAtHide which, CKestrineGUI& gui, QWidget* page, zelPlugin::IDSPInterface* dsp, HeldEntry& held)
{
    auto count = [&held] { ++held.acted; };
    auto menuEntry = [&](QMenu* menu, QAction* action) {
        held.popup = menu;
        held.entry = menu->mapToGlobal(menu->actionGeometry(action).center());
        held.counting = QObject::connect(action, &QAction::triggered, count);
    };
    switch (which) {
    case OpenAtHide::KnobMenu: { // a right-click on a knob, as the dispatcher passes it on
        setMidiLearnMenuFactory([](zel::INode*, zelPlugin::IDSPInterface*, InstanceAssignments*, long) {
            return static_cast<MidiLearnMenuProvider*>(new OneItemMenu);
        });
        gui.contextMenuRequested(dsp, 2, QPoint(20, 20));
        setMidiLearnMenuFactory(nullptr);
        zqContextMenu* menu = gui.contextMenu();
        held.windows = {menu};
        menuEntry(menu, menu->actions().value(0));
        break;
    }
    case OpenAtHide::MenuWithSubmenu: { // as the preset menu shows a folder
        auto* menu = new QMenu(&gui);
        auto* folder = new QMenu; // the preset browser's submenus have no parent
        held.made.emplace_back(menu);
        held.made.emplace_back(folder);
        menu->addMenu(folder)->setText(QStringLiteral("Folder"));
        QAction* preset = folder->addAction(QStringLiteral("Preset"));
        menu->popup(QPoint(20, 20));
        folder->popup(QPoint(140, 20));
        held.windows = {menu, folder};
        menuEntry(folder, preset);
        break;
    }
    case OpenAtHide::ComboList: {
        auto* box = new zqComboBox(page);
        held.made.emplace_back(box);
        box->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        box->setGeometry(100, 0, 80, 20);
        box->show();
        box->showPopup();
        QAbstractItemView* list = box->view();
        held.popup = list->window();
        held.windows = {held.popup};
        held.entry = list->viewport()->mapToGlobal(list->visualRect(box->model()->index(2, 0)).center());
        held.counting = QObject::connect(box, QOverload<int>::of(&QComboBox::activated), count);
        break;
    }
    case OpenAtHide::HostMenu: {
        auto* menu = new QMenu;
        held.made.emplace_back(menu);
        QAction* own = menu->addAction(QStringLiteral("The host's"));
        menu->popup(QPoint(20, 20));
        held.windows = {menu};
        menuEntry(menu, own);
        break;
    }
    }
}

// The host hides its window while the user holds an entry of a menu or popup and shows it
// again, and the user lets go where the entry was: the editor's own menus and popups closed
// as the host hid it, so the release meets none and nothing acts; a host's menu stays open
// and acts. The editor stays shown in the host's window throughout.
TEST_F(EditorRoot, HostHidingItsWindowClosesTheEditorsMenusAndPopups)
{
    HidingHost host;
    HostEmbedder::install(&host);
    gui->attach(nullptr, 0, 0);
    gui->move(0, 0);
    gui->controller()->triggerAction("Controls");
    ASSERT_NE(controls(), nullptr);
    settle();
    const struct {
        OpenAtHide open;
        const char* what;
        bool editors;
    } cases[] = {
        {OpenAtHide::KnobMenu, "a knob's MIDI-learn menu", true},
        {OpenAtHide::MenuWithSubmenu, "a menu of the editor's with its parentless submenu", true},
        {OpenAtHide::ComboList, "a combo box's list", true},
        {OpenAtHide::HostMenu, "a menu of the host's", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldEntry held;
        openAtHide(c.open, *gui, controls(), dsp, held);
        ASSERT_NE(held.popup, nullptr);
        ASSERT_TRUE(held.popup->isVisible());
        const QPoint at = held.popup->mapFromGlobal(held.entry);
        pressends::mouse(held.popup, at, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
        pressends::mouse(held.popup, at, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);

        host.shows = false;
        gui->idle();
        for (QWidget* w : held.windows)
            EXPECT_EQ(w->isVisible(), !c.editors) << (c.editors ? "left open" : "closed") << " as the host hid the editor";
        EXPECT_TRUE(gui->isVisible()) << "the editor left the host's window";
        host.shows = true;
        gui->idle();
        // The release where the entry was: Qt hands it to a popup still open, else to the
        // editor's window.
        pressends::mouse(gui.get(), gui->mapFromGlobal(held.entry), QEvent::MouseButtonRelease, Qt::LeftButton,
                         Qt::NoButton);
        settle();
        EXPECT_EQ(held.acted, c.editors ? 0 : 1) << "the release acted " << held.acted << " times";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_TRUE(gui->isVisible());
        EXPECT_TRUE(gui->updatesEnabled()) << "the editor never took up painting again";
        for (QWidget* w : held.windows)
            w->hide(); // whatever a failure left open
    }
}

TEST_F(EditorRoot, KeyboardControllerLivesWhileAttachedAndFollowsPageSwitches)
{
    gui->controller()->triggerAction("Controls");
    EXPECT_EQ(gui->keyboardController(), nullptr);
    for (int round = 0; round < 2; ++round) {
        gui->attach(reinterpret_cast<void*>(quintptr(0x10)), 0, 0);
        CKestrineKeyboardController* kc = gui->keyboardController();
        ASSERT_NE(kc, nullptr);
        EXPECT_EQ(kc->pitchWheelName(), "PitchWheel");
        ASSERT_EQ(kc->keyboards().size(), 1u);
        midi.pushed.clear();
        emit controls()->keyboard->noteOn(60, 100);
        emit controls()->wheel->valueChanged(0.5);
        EXPECT_EQ(midi.pushed, (std::vector<guitest::Message>{{0x90, 60, 100, 0}, {0xE0, 0, 0x40, 0}}));
        // Leaving the page lets go of its keyboard; the next page's keyboard is bound.
        gui->controller()->triggerAction("Other");
        EXPECT_TRUE(kc->keyboards().empty());
        gui->controller()->triggerAction("Controls");
        ASSERT_EQ(kc->keyboards().size(), 1u);
        EXPECT_EQ(kc->keyboards()[0], controls()->keyboard);
        gui->detach();
        EXPECT_EQ(gui->keyboardController(), nullptr);
    }
}

TEST(EditorRootNoMidi, NoKeyboardControllerWithoutAsynchronousMidi)
{
    guitest::EditorRig rig(false);
    CKestrineGUI gui(&rig.plugin);
    gui.attach(nullptr, 0, 0);
    EXPECT_EQ(gui.keyboardController(), nullptr);
    gui.detach();
}

TEST_F(EditorRoot, EmptyEditorStateGivesNullAndLeavesTheSize)
{
    std::int32_t size = -77;
    EXPECT_EQ(gui->getState(&size), nullptr);
    EXPECT_EQ(size, -77);
}

TEST_F(EditorRoot, EditorStateRoundTripsIntoAnotherEditor)
{
    gui->controller()->triggerAction("Other");
    std::int32_t size = 0;
    const char* data = gui->getState(&size);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 0);
    const QByteArray saved(data, size);
    // The buffer stays until the next call and is replaced then.
    std::int32_t again = 0;
    const char* second = gui->getState(&again);
    EXPECT_EQ(QByteArray(second, again), saved);

    struct Case {
        bool isPreset;
        const char* expectedPage;
    } cases[] = {{false, "OtherPage"}, {true, "ControlsPage"}};
    for (const Case& c : cases) {
        CKestrineGUI other(&plugin);
        other.resize(200, 100);
        other.controller()->setPageFrame(other.pluginFrame());
        other.controller()->registerAction("Controls", new CreatePageAction(other.controller(), "ControlsPage"));
        other.controller()->registerAction("Other", new CreatePageAction(other.controller(), "OtherPage"));
        other.controller()->triggerAction("Controls");
        EXPECT_TRUE(other.setState(saved.constData(), saved.size(), c.isPreset));
        EXPECT_EQ(other.controller()->currentPageName(), c.expectedPage) << c.isPreset;
        EXPECT_EQ(other.controller()->pageStates().keys(), gui->controller()->pageStates().keys());
    }
}

TEST_F(EditorRoot, RestoreFromAnotherThreadWaitsForIdleAndUsesItsOwnCopy)
{
    gui->controller()->triggerAction("Other");
    std::int32_t size = 0;
    const char* state = gui->getState(&size);
    const QByteArray saved(state, size);
    ASSERT_GT(saved.size(), 0);
    gui->controller()->triggerAction("Controls");

    bool answered = false;
    std::thread host([&] {
        char* buffer = new char[saved.size()];
        std::memcpy(buffer, saved.constData(), static_cast<std::size_t>(saved.size()));
        answered = gui->restoreState(buffer, saved.size(), false);
        std::memset(buffer, 0xEE, static_cast<std::size_t>(saved.size())); // the host reuses its buffer
        delete[] buffer;
    });
    host.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(gui->controller()->currentPageName(), "ControlsPage"); // nothing restored yet
    gui->idle();
    EXPECT_EQ(gui->controller()->currentPageName(), "OtherPage");
}

TEST_F(EditorRoot, ARestoreStillQueuedWhenTheEditorGoesDoesNothing)
{
    gui->controller()->triggerAction("Other");
    std::int32_t size = 0;
    const char* state = gui->getState(&size);
    const QByteArray saved(state, size);
    std::thread host([&] { gui->restoreState(saved.constData(), saved.size(), false); });
    host.join();
    gui.reset();
    settle(); // the queued restore finds no editor
    SUCCEED();
}

TEST(GenericRoot, InvalidateRectRepaintsTheVisibleWidgetsItMeets)
{
    guitest::app();
    // Counts its paint events.
    class Counter : public QWidget {
    public:
        using QWidget::QWidget;
        int paints = 0;
    protected:
        void paintEvent(QPaintEvent*) override { ++paints; }
    };
    zel::QtGui root;
    root.resize(200, 100);
    auto* left = new Counter(&root);
    left->setGeometry(0, 0, 50, 50);
    auto* inner = new Counter(left);
    inner->setGeometry(10, 10, 20, 20);
    auto* right = new Counter(&root);
    right->setGeometry(120, 0, 50, 50);
    auto* hidden = new Counter(&root);
    hidden->setGeometry(0, 0, 50, 50);
    root.show();
    hidden->hide();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    struct Case {
        QRect area;
        int left, inner, right;
    } cases[] = {
        {QRect(0, 0, 5, 5), 1, -1, 0},    // the corner of the left widget (its child may follow)
        {QRect(15, 15, 2, 2), 1, 1, 0},   // into the inner one
        {QRect(100, 40, 30, 5), 0, 0, 1}, // the right one
        {QRect(60, 60, 10, 10), 0, 0, 0}, // nothing there
    };
    for (const Case& c : cases) {
        left->paints = inner->paints = right->paints = hidden->paints = 0;
        root.invalidateRect(c.area.x(), c.area.y(), c.area.width(), c.area.height());
        QCoreApplication::processEvents();
        EXPECT_EQ(left->paints > 0, c.left > 0) << c.area.x();
        if (c.inner >= 0) {
            EXPECT_EQ(inner->paints > 0, c.inner > 0) << c.area.x();
        }
        EXPECT_EQ(right->paints > 0, c.right > 0) << c.area.x();
        EXPECT_EQ(hidden->paints, 0);
    }
}

TEST_F(EditorRoot, IncompatibleSettingsPageComesAndGoes)
{
    struct Case {
        const char* before;      // action chosen first
        bool compatible;         // then setSettingsCompatible
        const char* actionAfter; // the controller's last action key afterwards
        bool pageShown;
    } cases[] = {
        {"Other", false, "IncompatibleSettingsPage", false}, // no such page: the page area empties
        {"IncompatibleSettingsPage", true, "Controls", true}, // back to the default page
        {"Other", true, "Other", true},                      // another page stays
    };
    for (const Case& c : cases) {
        gui->controller()->triggerAction(c.before);
        gui->setSettingsCompatible(c.compatible);
        settle();
        EXPECT_EQ(gui->controller()->currentActionKey(), c.actionAfter) << c.before << c.compatible;
        EXPECT_EQ(gui->controller()->currentPage() != nullptr, c.pageShown) << c.before << c.compatible;
    }
}

TEST_F(EditorRoot, IncompatibleSettingsFromTheStateThreadReachTheEditorThread)
{
    gui->controller()->triggerAction("Other");
    std::thread state([&] { gui->setSettingsCompatible(false); });
    state.join();
    EXPECT_EQ(gui->controller()->currentActionKey(), "Other");
    settle();
    EXPECT_EQ(gui->controller()->currentActionKey(), "IncompatibleSettingsPage");
}

TEST_F(EditorRoot, AttachShowsTheIncompatiblePageWhenThePluginSaysSo)
{
    gui->controller()->triggerAction("Controls");
    plugin.incompatible = true;
    gui->attach(nullptr, 0, 0);
    EXPECT_EQ(gui->controller()->currentActionKey(), "IncompatibleSettingsPage");
    gui->detach();
}

TEST_F(EditorRoot, ParameterAtNeedsABoundWidgetThatShowsItsAutomation)
{
    gui->controller()->triggerAction("Controls");
    gui->show();
    settle();
    ControlsPage* page = controls();
    struct Case {
        QVariant gainLayer, toneLayer;
        QPoint at;
        int expected;
    } cases[] = {
        {QVariant(), QVariant(), QPoint(10, 10), -1}, // bound, no automation layer
        {2, 0, QPoint(10, 10), 0},                    // Gain is flat index 0
        {2, 0, QPoint(60, 10), -1},                   // Tone with layer 0
        {0, 1, QPoint(60, 10), 1},                    // Tone is flat index 1
        {2, 2, QPoint(195, 5), -1},                   // no widget there
        {2, 2, QPoint(175, 70), -1},                  // the wheel: bound to nothing
    };
    for (const Case& c : cases) {
        page->gain->setProperty("automationLayer", c.gainLayer.isValid() ? c.gainLayer : QVariant(0));
        page->tone->setProperty("automationLayer", c.toneLayer.isValid() ? c.toneLayer : QVariant(0));
        const QPoint p = page->mapTo(gui.get(), c.at);
        EXPECT_EQ(gui->parameterAt(p.x(), p.y()), c.expected) << c.at.x() << "," << c.at.y();
    }
}

TEST_F(EditorRoot, AutomationRequestsGoToAHostThatTakesThem)
{
    gui->controller()->triggerAction("Controls");
    controls()->gain->setProperty("automationLayer", 1);
    for (bool accepts : {false, true}) {
        host.accepts = accepts;
        host.requests.clear();
        gui->attach(nullptr, 0, 0);
        EXPECT_EQ(gui->acceptsAutomationRequests(), accepts);
        gui->automationRequestedAt(controls()->gain, QPoint(5, 5));
        gui->automationRequestedAt(controls()->wheel, QPoint(5, 5)); // nothing bound: no request
        EXPECT_EQ(host.requests, accepts ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{});
        gui->detach();
    }
}

TEST_F(EditorRoot, FirstIdleShowsTheProductNameAndLearnedParametersShowOnce)
{
    MultiPurposeDisplay display(gui->pluginFrame());
    display.setDisplayEnabled(true);
    display.setTextFormat("%n: %v %u");
    gui->controller()->setInfoDisplay(&display);
    gui->idle();
    EXPECT_EQ(display.displayText(), "Torvix");
    display.setDisplayText(QString());
    gui->idle();
    EXPECT_EQ(display.displayText(), ""); // only the first idle

    // A controller learned on the audio thread shows its parameter at the next idle.
    assignments->learn(dsp, 1, 1, true);
    const std::uint8_t cc[3] = {0xB0, 20, 127};
    assignments->midiIn(cc, 0, true);
    gui->idle();
    EXPECT_TRUE(display.displayText().startsWith("Tone: ")) << display.displayText().toStdString();
    zelPlugin::IDSPInterface* left = reinterpret_cast<zelPlugin::IDSPInterface*>(1);
    std::int32_t index = 0;
    assignments->takeLastLearned(&left, &index);
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(index, -1);
    gui->controller()->setInfoDisplay(nullptr);
}

TEST_F(EditorRoot, ContextMenuComesFromTheMidiLearnProvider)
{
    setMidiLearnMenuFactory([](zel::INode* parent, zelPlugin::IDSPInterface*, InstanceAssignments* a,
                               long index) -> MidiLearnMenuProvider* {
        OneItemMenu::lastIndex = index;
        return a && parent ? new OneItemMenu : nullptr;
    });
    gui->contextMenuRequested(dsp, 2, QPoint(10, 10));
    ASSERT_NE(gui->contextMenu(), nullptr);
    EXPECT_EQ(OneItemMenu::lastIndex, 2);
    EXPECT_EQ(gui->contextMenu()->actions().size(), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(gui->contextMenu()->colors[i], gui->menuColors()[i]);
    zqContextMenu* first = gui->contextMenu();
    gui->contextMenuRequested(dsp, 3, QPoint(10, 10)); // reused and refilled
    EXPECT_EQ(gui->contextMenu(), first);
    EXPECT_EQ(gui->contextMenu()->actions().size(), 1);
    gui->contextMenu()->close();
    setMidiLearnMenuFactory(nullptr);

    // Without assignments the request does nothing.
    plugin.removeInterface(3);
    OneItemMenu::lastIndex = -1;
    gui->contextMenuRequested(dsp, 4, QPoint(1, 1));
    EXPECT_EQ(OneItemMenu::lastIndex, -1);
}

// The page as the host would show it: right size, text drawn, background elsewhere.
void checkPicture(CKestrineGUI& gui, TextPage* page)
{
    const QImage shot = gui.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int ratio = gui.devicePixelRatio();
    EXPECT_EQ(shot.size(), QSize(200 * ratio, 100 * ratio));
    EXPECT_EQ(page->size(), QSize(200, 100));
    const QPoint origin = page->mapTo(&gui, QPoint(0, 0)) * ratio;
    const QColor background(20, 40, 90);
    auto lit = [&](QRect logical) {
        int n = 0;
        const QRect r(origin + logical.topLeft() * ratio, logical.size() * ratio);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += QColor(shot.pixel(x, y)).lightness() > 150;
        return n;
    };
    EXPECT_GT(lit(QRect(10, 10, 140, 24)), 20 * ratio * ratio); // the text's glyphs
    EXPECT_EQ(lit(QRect(0, 40, 90, 50)), 0);                     // plain background
    EXPECT_EQ(QColor(shot.pixel(origin + QPoint(190, 90) * ratio)), background); // not clipped
}

TEST_F(EditorRoot, OffscreenPictureOfAPageWithText)
{
    gui->controller()->triggerAction("Text");
    auto* page = dynamic_cast<TextPage*>(gui->controller()->currentPage());
    ASSERT_NE(page, nullptr);
    gui->show();
    settle();
    checkPicture(*gui, page);
    gui->hide();
}

// Under X11 (its own ctest entry, on a virtual X server): the editor's window becomes a
// child of the host's window, where the screen shows it drawn, and leaves it again on detach.
TEST_F(EditorRoot, X11WindowBecomesAChildOfTheHostWindow)
{
    if (!embedder.canEmbed())
        GTEST_SKIP() << "needs the xcb platform";
    std::unique_ptr<QWindow> hostOwner = hostWindow(QRect(50, 50, 400, 300));
    QWindow& host = *hostOwner;
    gui->controller()->triggerAction("Spectrum");
    gui->attach(reinterpret_cast<void*>(host.winId()), 6, 8);
    settle();
    QWindow* own = gui->windowHandle();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->parent(), nullptr);
    EXPECT_EQ(own->parent()->winId(), host.winId());
    EXPECT_EQ(own->position(), QPoint(6, 8) / gui->devicePixelRatioF());
    EXPECT_TRUE(gui->isVisible());
    EXPECT_TRUE(drawnIn(host, *gui));

    // A second instance's editor in its own host window; each leaves only its own.
    std::unique_ptr<QWindow> secondOwner = hostWindow(QRect(500, 50, 300, 200));
    QWindow& secondHost = *secondOwner;
    CKestrineGUI second(&plugin);
    showSpectrum(second);
    second.attach(reinterpret_cast<void*>(secondHost.winId()), 0, 0);
    settle();
    ASSERT_NE(second.windowHandle()->parent(), nullptr);
    EXPECT_EQ(second.windowHandle()->parent()->winId(), secondHost.winId());
    EXPECT_EQ(own->parent()->winId(), host.winId());
    EXPECT_TRUE(drawnIn(secondHost, second));

    gui->detach();
    settle();
    EXPECT_EQ(gui->windowHandle()->parent(), nullptr);
    EXPECT_FALSE(gui->isVisible());
    ASSERT_NE(second.windowHandle(), nullptr);
    ASSERT_NE(second.windowHandle()->parent(), nullptr);
    EXPECT_EQ(second.windowHandle()->parent()->winId(), secondHost.winId());
    second.detach();
}

// Under X11: a host that attaches the editor to its window before it shows the window,
// idling the editor meanwhile (the editor paints nothing while the host hides it), and shows
// the window after: the screen comes to show the editor drawn there.
TEST_F(EditorRoot, X11HostWindowShownAfterTheAttachShowsTheEditorDrawn)
{
    if (!embedder.canEmbed())
        GTEST_SKIP() << "needs the xcb platform";
    auto host = std::make_unique<QWindow>();
    host->setGeometry(QRect(50, 50, 400, 300));
    host->create();
    CKestrineGUI fresh(&plugin); // never shown before
    showSpectrum(fresh);
    fresh.attach(reinterpret_cast<void*>(host->winId()), 0, 0);
    const QDeadlineTimer noticed(20000);
    while (fresh.updatesEnabled() && !noticed.hasExpired()) {
        fresh.idle();
        settle();
        QThread::msleep(10);
    }
    EXPECT_FALSE(fresh.updatesEnabled()) << "the editor did not notice that the host hides it";
    host->show();
    // The window system's news of the showing comes before the host's next idle.
    const QDeadlineTimer deadline(20000);
    while (!fresh.windowHandle()->isExposed() && !deadline.hasExpired()) {
        settle();
        QThread::msleep(10);
    }
    EXPECT_TRUE(fresh.windowHandle()->isExposed());
    EXPECT_TRUE(drawnIn(*host, fresh));
    fresh.detach();
    settle();
}

// Qt's console messages while it lives (GUI thread).
class MessageLog {
public:
    MessageLog()
    {
        lines().clear();
        previous = qInstallMessageHandler(&MessageLog::take);
    }
    ~MessageLog() { qInstallMessageHandler(previous); }
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }
    int count(const QString& part) const { return lines().filter(part).size(); }

private:
    static void take(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    QtMessageHandler previous = nullptr;
};

// Under X11: a host that destroys its window before it takes the editor out. The editor
// keeps being drawn meanwhile; its native window is let go when the X server reports it
// gone, and no X error reaches the console (before: one for every repaint and for the
// release).
TEST_F(EditorRoot, X11HostWindowDestroyedFirstLetsTheEditorGoQuietly)
{
    if (!embedder.canEmbed())
        GTEST_SKIP() << "needs the xcb platform";
    MessageLog log;
    std::unique_ptr<QWindow> host = hostWindow(QRect(50, 50, 400, 300));
    gui->attach(reinterpret_cast<void*>(host->winId()), 0, 0);
    settle();
    ASSERT_TRUE(embedder.isEmbedded(gui.get()));
    host.reset(); // the host's window goes, ours with it
    // Repaints asked for meanwhile, until the X server's news of the window's end is in.
    const QDeadlineTimer deadline(20000);
    for (int i = 0; i < 10 || (!embedder.calls().contains("hostGone") && !deadline.hasExpired()); ++i) {
        gui->update();
        for (QWidget* w : gui->findChildren<QWidget*>())
            w->update();
        settle();
        QThread::msleep(10);
    }
    EXPECT_TRUE(embedder.calls().contains("hostGone")) << embedder.calls().join(", ").toStdString();
    EXPECT_FALSE(embedder.isEmbedded(gui.get()));
    EXPECT_FALSE(gui->isVisible());
    gui->detach();
    settle();
    EXPECT_EQ(log.count("XCB error"), 0) << log.lines().join("\n").toStdString();

    // The editor opens again in a new host window, and is drawn there.
    std::unique_ptr<QWindow> next = hostWindow(QRect(50, 50, 400, 300));
    gui->controller()->triggerAction("Spectrum");
    gui->attach(reinterpret_cast<void*>(next->winId()), 0, 0);
    settle();
    ASSERT_NE(gui->windowHandle()->parent(), nullptr);
    EXPECT_EQ(gui->windowHandle()->parent()->winId(), next->winId());
    EXPECT_TRUE(gui->isVisible());
    EXPECT_TRUE(drawnIn(*next, *gui));
    gui->detach();
    settle();
    EXPECT_EQ(log.count("XCB error"), 0) << log.lines().join("\n").toStdString();
}

// The X server's refusals of requests to make a graphics context (GUI thread; seen before
// the editor's own filter sees them, while installed after it).
class RefusedPaintContexts : public QAbstractNativeEventFilter {
public:
    RefusedPaintContexts() { QAbstractEventDispatcher::instance()->installNativeEventFilter(this); }
    ~RefusedPaintContexts() override { QAbstractEventDispatcher::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(message);
        if (type == "xcb_generic_event_t" && (bytes[0] & 0x7f) == 0 && bytes[10] == 55) // CreateGC
            ++count;
        return false;
    }
    int count = 0;
};

// Under X11: the host destroys its window right after it was handed the editor, before any
// event about the editor's window was handled, so that the editor's next paint (an exposure
// or an update) is asked for after the window is gone:
// - the editor's window was never painted yet: no graphics context is asked for on the
//   window that is gone (the X server would refuse it, and fail every later use of it);
// - the editor is resized as the host's window goes, so that Qt makes a new context for
//   its window: refused, since the window is gone, and that cannot be helped; the errors
//   about its uses are dropped with those about the window.
// No X error reaches the console. Several rounds each, each with an editor whose window is new.
TEST_F(EditorRoot, X11HostWindowDestroyedBeforeTheNextPaintLeavesNoXError)
{
    if (!embedder.canEmbed())
        GTEST_SKIP() << "needs the xcb platform";
    MessageLog log;
    testcommon::PaintWatch paints;
    std::unique_ptr<RefusedPaintContexts> refused;
    for (const bool resized : {false, true}) {
        SCOPED_TRACE(resized ? "resized" : "first paint");
        if (refused)
            refused->count = 0;
        for (int round = 0; round < 3; ++round) {
            CKestrineGUI fresh(&plugin);
            fresh.resize(200, 100);
            std::unique_ptr<QWindow> host = hostWindow(QRect(50, 50, 400, 300));
            fresh.attach(reinterpret_cast<void*>(host->winId()), 0, 0);
            if (!refused)
                refused = std::make_unique<RefusedPaintContexts>(); // after the editor's filter
            if (resized) {
                // The editor's window painted once: Qt has its paint context for it.
                const QDeadlineTimer painted(20000);
                while (paints.paintsWithin(&fresh) == 0 && !painted.hasExpired()) {
                    settle();
                    QThread::msleep(10);
                }
                EXPECT_GT(paints.paintsWithin(&fresh), 0) << "the editor's window was never painted";
            }
            host.reset();
            if (resized)
                fresh.resize(220 + round, 110);
            const QDeadlineTimer deadline(20000);
            while (embedder.isEmbedded(&fresh) && !deadline.hasExpired()) {
                fresh.update();
                settle();
                QThread::msleep(10);
            }
            EXPECT_FALSE(embedder.isEmbedded(&fresh)) << round;
            fresh.detach();
            settle();
        }
        // The last editor's paint context released, and the server's answers in.
        QCursor::pos();
        settle();
        if (!resized) {
            EXPECT_EQ(refused->count, 0);
        }
    }
    EXPECT_EQ(log.count("XCB error"), 0) << log.lines().join("\n").toStdString();
}

// Under X11: the editor's own windows (a menu, a combo box's list, a file dialog, a
// question) are transient for the host's window, a top-level one; Qt prints no "must be a top
// level window" refusal. Detaching the editor closes them.
TEST_F(EditorRoot, X11OwnWindowsAreTransientForTheHostWindow)
{
    if (!embedder.canEmbed())
        GTEST_SKIP() << "needs the xcb platform";
    MessageLog log;
    std::unique_ptr<QWindow> hostOwner = hostWindow(QRect(50, 50, 400, 300));
    QWindow& host = *hostOwner;
    gui->attach(reinterpret_cast<void*>(host.winId()), 0, 0);
    settle();
    QWidget* inside = gui->pluginFrame();
    auto transientIsTheHost = [&](QWidget* w) {
        QWindow* t = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
        return t && t->parent() == nullptr && t->winId() == host.winId();
    };

    auto* menu = new QMenu(inside);
    menu->addAction(QStringLiteral("one"));
    menu->popup(QPoint(80, 80));
    settle();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(transientIsTheHost(menu));
    menu->hide();

    auto* combo = new QComboBox(inside);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    combo->show();
    combo->showPopup();
    settle();
    QWidget* list = combo->view()->window();
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(transientIsTheHost(list));
    combo->hidePopup();

    auto* dialog = new QFileDialog(inside, QStringLiteral("Save"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    settle();
    EXPECT_TRUE(transientIsTheHost(dialog));
    // A question, as the editor asks one (modal; answered here by closing it).
    bool questionTransient = false;
    QTimer::singleShot(200, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            questionTransient = transientIsTheHost(modal);
            modal->close();
        }
    });
    EXPECT_FALSE(DialogService::current()->question(inside, QStringLiteral("t"), QStringLiteral("x")));
    EXPECT_TRUE(questionTransient);
    EXPECT_EQ(log.count("must be a top level window"), 0) << log.lines().join("\n").toStdString();

    gui->detach(); // the editor's windows close with it
    settle();
    EXPECT_FALSE(dialog->isVisible());
    delete combo; // its list goes with it
    delete menu;
    delete dialog;
}

// The dialog the user has up as the editor goes, and how the editor goes.
enum class DialogUp { LoadAssignments, SaveAssignments, PresetSave, Question, Folder };
enum class EditorGoes {
    Closed,             // the host closes the editor (detach)
    Deleted,            // the host releases the instance: the editor is deleted under the dialog
    AnsweredThenDeleted // the user answers, and the editor is deleted in the same turn of the loop
};

const char* nameOf(DialogUp d)
{
    switch (d) {
    case DialogUp::LoadAssignments: return "assignments Load";
    case DialogUp::SaveAssignments: return "assignments Save";
    case DialogUp::PresetSave: return "preset Save";
    case DialogUp::Question: return "overwrite question";
    case DialogUp::Folder: return "content folder";
    }
    return "";
}

const char* nameOf(EditorGoes g)
{
    switch (g) {
    case EditorGoes::Closed: return "closed";
    case EditorGoes::Deleted: return "deleted";
    case EditorGoes::AnsweredThenDeleted: return "answered, then deleted";
    }
    return "";
}

// The visible dialogs among the top-level widgets.
std::vector<QDialog*> dialogsUp()
{
    std::vector<QDialog*> up;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            up.push_back(d);
    return up;
}

// The real dialogs of the editor (Qt's own, through the default dialog service and the SETUP
// page's Load and Save actions) with the editor going while one is up: the dialog stood
// owned by the editor (so over it), nothing of it is left among the top-level widgets once
// the editor went, its loop ended at once (no one answered it), and what comes after it acts
// on nothing: no file written, no answer, and no end of trigger from an action that went
// with the editor (a freed object would be reached there; the sanitizer build sees it).
TEST_F(EditorRoot, EveryDialogGoesWithTheEditorAndAnAnswerThenReachesNothing)
{
    struct Row {
        DialogUp dialog;
        EditorGoes goes;
    };
    std::vector<Row> rows;
    for (DialogUp d : {DialogUp::LoadAssignments, DialogUp::SaveAssignments, DialogUp::PresetSave, DialogUp::Question,
                       DialogUp::Folder})
        for (EditorGoes g : {EditorGoes::Closed, EditorGoes::Deleted, EditorGoes::AnsweredThenDeleted})
            rows.push_back({d, g});
    const QString assignmentsFolder = home.path() + "/ZEL Zodov Technology/Torvix/MIDIAssignments";
    const QString answered = assignmentsFolder + "/Answered.zelMIDI";
    const QStringList filesBefore = QDir(assignmentsFolder).entryList(QDir::Files);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(nameOf(r.dialog)) + ", editor " + nameOf(r.goes));
        if (!gui) {
            gui = std::make_unique<CKestrineGUI>(&plugin);
            gui->resize(200, 100);
        }
        gui->attach(nullptr, 0, 0);
        settle();
        QWidget* inside = gui->pluginFrame();
        QObject watcher;
        int ends = 0;
        auto* button = new QPushButton(inside); // as the SETUP page's buttons are bound
        if (r.dialog == DialogUp::LoadAssignments || r.dialog == DialogUp::SaveAssignments) {
            auto* action = dynamic_cast<Action*>(gui->controller()->getAttribute(
                r.dialog == DialogUp::LoadAssignments ? "LoadAssignments" : "SaveAssignments"));
            ASSERT_NE(action, nullptr);
            QObject::connect(button, SIGNAL(clicked()), action, SLOT(trigger()));
            QObject::connect(action, &Action::triggerEnd, &watcher, [&ends] { ++ends; });
        }
        // What the dialog stood as, and how the editor goes, once it is up.
        bool seen = false;
        bool owned = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &watcher, [&] {
            const std::vector<QDialog*> up = dialogsUp();
            if (seen || up.size() != 1)
                return;
            seen = true;
            QDialog* dialog = up.front();
            owned = gui->owns(dialog) && dialog->parentWidget() && dialog->parentWidget()->window() == gui.get();
            if (r.goes == EditorGoes::Closed) {
                gui->detach();
                return;
            }
            if (r.goes == EditorGoes::AnsweredThenDeleted) {
                if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                    if (files->fileMode() == QFileDialog::Directory) {
                        files->selectFile(assignmentsFolder);
                    } else {
                        if (files->acceptMode() == QFileDialog::AcceptOpen)
                            QFile(answered).open(QIODevice::WriteOnly); // a name the open dialog takes
                        files->selectFile(answered);
                    }
                    static_cast<QDialog*>(files)->accept(); // the dialog's own accept (protected there)
                } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    box->button(QMessageBox::Yes)->click();
                }
            }
            gui.reset();
        });
        look.start(10);
        // A dialog that does not go with the editor is rejected after a while: the row fails
        // instead of waiting for ever.
        QTimer::singleShot(20000, &watcher, [] {
            for (QDialog* d : dialogsUp())
                d->reject();
        });
        QString chosen;
        bool yes = false;
        switch (r.dialog) {
        case DialogUp::LoadAssignments:
        case DialogUp::SaveAssignments: button->click(); break;
        case DialogUp::PresetSave:
            chosen = DialogService::current()->saveFileNameUnconfirmed(inside, QStringLiteral("Save Setting"),
                                                                        assignmentsFolder, QStringLiteral("(*.qmx)"));
            break;
        case DialogUp::Question:
            yes = DialogService::current()->question(inside, QStringLiteral("Confirm overwrite"), QStringLiteral("?"));
            break;
        case DialogUp::Folder:
            chosen = DialogService::current()->existingFolder(inside, QStringLiteral("Choose"), assignmentsFolder);
            break;
        }
        look.stop();
        settle();
        EXPECT_TRUE(seen) << "no dialog came up";
        EXPECT_TRUE(owned) << "the dialog was not the editor's";
        EXPECT_TRUE(dialogsUp().empty()) << "a dialog stayed after the editor went";
        EXPECT_TRUE(chosen.isEmpty()) << chosen.toStdString();
        EXPECT_FALSE(yes);
        // The action emits its end where it is still there (the editor closed, not deleted).
        EXPECT_EQ(ends, gui && r.dialog <= DialogUp::SaveAssignments ? 1 : 0);
        QFile::remove(answered);
        EXPECT_EQ(QDir(assignmentsFolder).entryList(QDir::Files), filesBefore) << "a file was written";
        if (gui)
            delete button;
    }
}

// A warning the editor raises (a preset that could not be loaded or saved) is a window of the
// editor's: its close hides the box and its deletion takes it. The plug-in's own alert has no
// owner and stays until the user closes it.
TEST_F(EditorRoot, AWarningOfTheEditorGoesWithItAndThePluginsOwnStays)
{
    for (const EditorGoes goes : {EditorGoes::Closed, EditorGoes::Deleted}) {
        SCOPED_TRACE(nameOf(goes));
        if (!gui) {
            gui = std::make_unique<CKestrineGUI>(&plugin);
            gui->resize(200, 100);
        }
        gui->attach(nullptr, 0, 0);
        settle();
        DialogService::current()->warning(QStringLiteral("Load Setting"), QStringLiteral("not loaded"),
                                          gui->pluginFrame());
        QPointer<QMessageBox> plugins = showAlertBox(QStringLiteral("incompatible settings"), QStringLiteral("!"));
        settle();
        std::vector<QDialog*> up = dialogsUp();
        ASSERT_EQ(up.size(), 2u);
        QPointer<QDialog> editors = up[0] == plugins ? up[1] : up[0];
        EXPECT_TRUE(gui->owns(editors));
        EXPECT_FALSE(gui->owns(plugins));
        if (goes == EditorGoes::Closed)
            gui->detach();
        else
            gui.reset();
        settle();
        EXPECT_TRUE(!editors || !editors->isVisible()) << "the editor's warning stayed";
        EXPECT_EQ(editors.isNull(), goes == EditorGoes::Deleted);
        ASSERT_TRUE(plugins);
        EXPECT_TRUE(plugins->isVisible());
        plugins->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(plugins.isNull()); // deleted when closed
    }
}

TEST(HostEmbedderLog, KeepsOnlyTheLatestSteps)
{
    guitest::app();
    HostEmbedder embedder;
    QWidget w;
    for (int i = 0; i < HostEmbedder::kMaxCalls; ++i)
        embedder.release(&w);
    embedder.embed(&w, reinterpret_cast<void*>(quintptr(0x5)), 0, 0);
    EXPECT_EQ(embedder.calls().size(), HostEmbedder::kMaxCalls);
    EXPECT_EQ(embedder.calls().last(), "embedded");
    EXPECT_EQ(embedder.calls().first(), "setParent 0");
}

// Run with QT_SCALE_FACTOR=1.5 (its own ctest entries, off-screen and on a virtual X
// server): a display set to 150 % gets the whole editor, 1.5 times its size in device
// pixels, rounded as the window system rounds, and the window placed there.
TEST_F(EditorRoot, FractionalScaledDisplayReportsAndEmbedsTheWholeSize)
{
    const qreal ratio = gui->devicePixelRatioF();
    if (ratio == std::floor(ratio))
        GTEST_SKIP() << "needs a fractional QT_SCALE_FACTOR such as 1.5";
    const QSize device(qRound(gui->width() * ratio), qRound(gui->height() * ratio));
    std::int32_t w = 0, h = 0;
    gui->getSize(&w, &h);
    EXPECT_EQ(QSize(w, h), device);
    embedder.clearCalls();
    gui->attach(reinterpret_cast<void*>(quintptr(0x77)), 3, 4);
    EXPECT_TRUE(embedder.calls().contains(QStringLiteral("move 3 4 %1 %2").arg(w).arg(h))) << embedder.calls().join(", ").toStdString();
    settle();
    const QImage shot = gui->grab().toImage();
    EXPECT_EQ(shot.size(), device);
    gui->detach();
}

// Run with QT_SCALE_FACTOR=2 (its own ctest entry): sizes double, nothing is clipped and a
// hairline stays two device pixels wide and sharp.
TEST_F(EditorRoot, ScaledDisplayDrawsSharpAndWhole)
{
    if (gui->devicePixelRatio() != 2)
        GTEST_SKIP() << "needs QT_SCALE_FACTOR=2";
    std::int32_t w = 0, h = 0;
    gui->getSize(&w, &h);
    EXPECT_EQ(QSize(w, h), QSize(400, 200));
    embedder.clearCalls();
    gui->attach(reinterpret_cast<void*>(quintptr(0x77)), 3, 4);
    EXPECT_TRUE(embedder.calls().contains("move 3 4 400 200"));
    gui->controller()->triggerAction("Text");
    auto* page = dynamic_cast<TextPage*>(gui->controller()->currentPage());
    ASSERT_NE(page, nullptr);
    settle();
    checkPicture(*gui, page);
    const QImage shot = gui->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.devicePixelRatio(), 2.0);
    const QPoint line = page->line->mapTo(gui.get(), QPoint(0, 0)) * 2;
    const int y = line.y() + 10;
    EXPECT_EQ(QColor(shot.pixel(line.x(), y)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(line.x() + 1, y)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(line.x() - 1, y)), QColor(20, 40, 90));
    EXPECT_EQ(QColor(shot.pixel(line.x() + 2, y)), QColor(20, 40, 90));
    gui->detach();
}

} // namespace
