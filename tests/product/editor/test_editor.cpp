// The product editor built by the plug-in object around the real product DSP: window,
// footer, pages and their switching, the bindings of the play page both ways, randomize,
// program changes, the preset name and path, and opening and closing many times while
// audio runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTimeLine>

#include <atomic>
#include <chrono>
#include <thread>

#include "EditorTestSupport.h"
#include "ProductInstance.h"
#include "family/gui/BlurredBackground.h"
#include "family/gui/CKestrineController.h"
#include "family/gui/CTorvixRandomizeButton.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "framework/InterfaceIds.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixInitObject.h"
#include "product/dsp/TorvixPlugin.h"
#include "product/editor/PlayPage.h"
#include "product/editor/SetupPage.h"
#include "product/editor/TorvixController.h"
#include "product/editor/TorvixEditorRegistration.h"
#include "product/editor/TorvixGUI.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"
#include "family/plugin/InstanceAssignments.h"
#include "product/editor/resources/EditorResources.h"
#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "tools/artgen/ArtWork.h"
#include "tools/n4render/N4Render.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

using editortest::NodeHost;

namespace {

struct EditorFixture : ::testing::Test {
    EditorFixture()
    {
        editortest::app();
        editortest::registerProduct();
        plugin = editortest::newProductInstance(host);
        router = dynamic_cast<Router*>(plugin->getInterface(zel::InterfaceId::Router));
        host.router = router;
        gui = dynamic_cast<TorvixGUI*>(plugin->getInterface(zel::InterfaceId::Editor));
    }
    ~EditorFixture() override
    {
        plugin->release();
        setTorvixEditorWithoutDisplay(false);
    }

    PlayPage* playPage() const { return dynamic_cast<PlayPage*>(gui->controller()->currentPage()); }
    template <typename W>
    W* onPage(const char* name) const
    {
        return gui->controller()->currentPage()->findChild<W*>(QString::fromLatin1(name));
    }
    TorvixController* controller() const { return qobject_cast<TorvixController*>(plugin->getController()); }
    void idle(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i)
            plugin->editorIdle();
    }
    // The DSP parameter bound to a widget, and its key.
    zqDSP::zqParameter boundParameter(QObject* widget)
    {
        auto params = gui->dispatcher()->parametersOf(widget);
        EXPECT_EQ(params.size(), 1u);
        return params.empty() ? zqDSP::zqParameter(nullptr, -1) : params.front();
    }

    NodeHost host;
    TorvixPlugin* plugin = nullptr;
    Router* router = nullptr;
    TorvixGUI* gui = nullptr;
};

} // namespace

TEST_F(EditorFixture, WindowFooterAndInfoDisplayAsBuilt)
{
    ASSERT_NE(gui, nullptr);
    EXPECT_FALSE(gui->isVisible());
    EXPECT_EQ(gui->size(), QSize(860, 631));
    std::int32_t w = 0, h = 0;
    gui->getSize(&w, &h);
    EXPECT_EQ(QSize(w, h), QSize(860, 631) * gui->devicePixelRatioF());
    const Ui_Torvix& ui = gui->form();
    EXPECT_EQ(ui.PageFrame->geometry(), QRect(0, 0, 860, 595));
    EXPECT_EQ(ui.Footer->geometry(), QRect(0, 595, 860, 36));
    EXPECT_EQ(ui.MultiDisplay->geometry(), QRect(334, 8, 193, 20));
    EXPECT_EQ(ui.SetupPage->geometry(), QRect(527, 7, 57, 21));
    EXPECT_EQ(ui.MultiDisplay->textFormat(), QStringLiteral("%n: %v %u"));
    EXPECT_EQ(ui.MultiDisplay->hideTimer().interval(), 2000);
    EXPECT_TRUE(ui.MultiDisplay->autoHide());
    EXPECT_EQ(ui.Footer->renderData(1).drawIntensity, 255);
    EXPECT_EQ(ui.Footer->renderData(2).drawIntensity, 0);
    for (zqPushButton* b : {ui.PresetLeft, ui.PresetRight}) {
        EXPECT_EQ(b->renderData(8).drawIntensity, 255);
        EXPECT_EQ(b->renderData(1).drawIntensity, 0);
        EXPECT_EQ(b->font().stretch(), 112);
    }
    EXPECT_EQ(ui.PresetSave->font().stretch(), 125);
    EXPECT_EQ(gui->pitchWheelName(), QStringLiteral("PitchWheel"));
    EXPECT_EQ(gui->pluginFrame()->minimumSize(), QSize(860, 631));
    EXPECT_EQ(gui->pluginFrame()->maximumSize(), QSize(860, 631));
    // The preset name hides while the info display shows a value.
    emit ui.MultiDisplay->showingInfoText(true);
    EXPECT_TRUE(ui.PatchName->isHidden());
    emit ui.MultiDisplay->showingInfoText(false);
    EXPECT_FALSE(ui.PatchName->isHidden());
}

TEST_F(EditorFixture, PagesComeFromTheRegistryByName)
{
    struct Row {
        const char* name;
        const char* className; // null: no page
    } rows[] = {{"PlayPage", "Page"},
                {"SetupPage", "SetupPage"},
                {"MissingContentPage", "MissingContentPage"},
                {"playpage", nullptr},
                {"", nullptr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Page* p = createPage(r.name, nullptr);
        ASSERT_EQ(p != nullptr, r.className != nullptr);
        if (!p)
            continue;
        EXPECT_STREQ(p->metaObject()->className(), r.className);
        EXPECT_EQ(dynamic_cast<PlayPage*>(p) != nullptr, QByteArray(r.name) == "PlayPage");
        delete p;
    }
    // After the registrations go, the names create nothing.
    unregisterTorvixPages();
    EXPECT_EQ(createPage("PlayPage", nullptr), nullptr);
    EXPECT_EQ(createPage("SetupPage", nullptr), nullptr);
    registerTorvixPages();
}

TEST_F(EditorFixture, PlayPageIsShownWithItsTargetsBound)
{
    PlayPage* page = playPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), gui->form().PageFrame);
    EXPECT_EQ(gui->controller()->currentActionKey(), QStringLiteral("PlayPage"));
    // 50 parameter controls, each bound to the parameter its target names.
    int bound = 0;
    for (const char* name : Ui_PlayPage::kParameterControls) {
        SCOPED_TRACE(name);
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr);
        const QByteArray key = w->property("target").toString().toUtf8();
        auto params = gui->dispatcher()->parametersOf(w);
        ASSERT_EQ(params.size(), 1u);
        const zqParameterInfo* info = params[0].dsp->getParameterInfo(params[0].index);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(QByteArray(info->key), key);
        ++bound;
    }
    EXPECT_EQ(bound, 50);
    // Six tubes and two LEDs on the idle table, the pitch wheel and preset name and path
    // on the user table.
    EXPECT_EQ(gui->dispatcher()->idleTable().size(), 8u);
    int userRecords = 0;
    for (const auto& entry : gui->dispatcher()->userTable())
        userRecords += static_cast<int>(entry.second.size());
    EXPECT_EQ(userRecords, 3);
    // Section labels: images instead of texts, 5 pixels higher.
    for (const char* name : Ui_PlayPage::kSectionLabels) {
        auto* l = page->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->y(), (QByteArray(name) == "ZtoTwoLabel" || QByteArray(name) == "EnvOneLabel" ||
                           QByteArray(name) == "ModLabel")
                              ? 222
                              : (QByteArray(name) == "EnvTwoLabel" ? 326 : 14))
            << name;
        EXPECT_TRUE(l->text().isEmpty()) << name;
        EXPECT_TRUE(l->testAttribute(Qt::WA_NoSystemBackground));
    }
    // Fonts: 5 pt labels and the light 7 pt ones turn bold.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("Hz01Label"))->font().weight(), QFont::Bold);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("PchLabel"))->font().weight(), QFont::Bold);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("background"))->font().weight(), QFont::Bold);
    EXPECT_EQ(page->findChild<zqPoti*>(QStringLiteral("PitchWheel"))->getReleaseMode(), zqPoti::snapToDefault);
    EXPECT_TRUE(page->findChild<CTorvixRandomizeButton*>(QStringLiteral("RandomizeButton"))->isVisibleTo(page));
}

TEST_F(EditorFixture, KnobMovesItsParameterAndHostChangesMoveTheKnob)
{
    const struct {
        const char* widget;
        double value;
    } rows[] = {{"paramHpfCutoff", 0.8}, {"paramLevel", 0.3}, {"paramEnv2Rel", 0.65}, {"ModWheel", 0.4}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.widget);
        auto* knob = onPage<zqPoti>(r.widget);
        ASSERT_NE(knob, nullptr);
        zqDSP::zqParameter p = boundParameter(knob);
        ASSERT_NE(p.dsp, nullptr);
        host.calls.clear();
        emit knob->beginValueChange();
        knob->setValue(r.value);
        emit knob->valueChanged(r.value);
        emit knob->endValueChange();
        EXPECT_NEAR(p.dsp->getParameter(p.index), r.value, 1e-6);
        auto performs = host.callsOf("perform");
        ASSERT_FALSE(performs.empty());
        EXPECT_NEAR(performs.back().value, r.value, 1e-6);
        EXPECT_EQ(host.callsOf("begin").size(), 1u);
        EXPECT_EQ(host.callsOf("end").size(), 1u);

        // The host sets the same flat parameter: the knob follows.
        const std::int32_t flat = performs.back().index;
        router->setParameter(flat, 0.125f);
        idle();
        EXPECT_NEAR(knob->getValue(), 0.125, 1e-6);
        EXPECT_NEAR(p.dsp->getParameter(p.index), 0.125, 1e-6);
    }
}

TEST_F(EditorFixture, SetupPageTogglesFromTheFooterAndClosesFromItsOwnButton)
{
    zqPushButton* footerButton = gui->form().SetupPage;
    footerButton->click();
    EXPECT_TRUE(qobject_cast<SetupPage*>(gui->controller()->currentPage()));
    EXPECT_TRUE(footerButton->isChecked());
    footerButton->click();
    EXPECT_TRUE(playPage());
    EXPECT_FALSE(footerButton->isChecked());

    footerButton->click();
    auto* setup = qobject_cast<SetupPage*>(gui->controller()->currentPage());
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(footerButton->isChecked());
    // The panel's bindings: three parameters of the product DSP and the combo box.
    for (const char* name : {"paramGlideTime", "paramPitchBendRange", "ParamEnvRetrigger", "paramGlideMode"}) {
        QWidget* w = setup->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        auto params = gui->dispatcher()->parametersOf(w);
        ASSERT_EQ(params.size(), 1u) << name;
        EXPECT_EQ(QByteArray(params[0].dsp->getParameterInfo(params[0].index)->key),
                  w->property("target").toString().toUtf8());
    }
    setup->findChild<zqPushButton*>(QStringLiteral("leaveSetupPage"))->click();
    EXPECT_TRUE(playPage());
    EXPECT_FALSE(footerButton->isChecked());
}

// A host restores an editor state saved on the play page while the setup page is open:
// the play page comes back and the footer button follows it, so the next click opens the
// setup page (lit) again. A state saved on the setup page, restored on the play page,
// lights it.
TEST_F(EditorFixture, SetupButtonShowsThePageAStateRestoreBringsBack)
{
    zqPushButton* footerButton = gui->form().SetupPage;
    std::int32_t size = 0;
    const char* bytes = gui->getState(&size);
    ASSERT_NE(bytes, nullptr);
    const std::vector<char> onPlayPage(bytes, bytes + size);

    footerButton->click();
    ASSERT_TRUE(qobject_cast<SetupPage*>(gui->controller()->currentPage()));
    bytes = gui->getState(&size);
    ASSERT_NE(bytes, nullptr);
    const std::vector<char> onSetupPage(bytes, bytes + size);

    ASSERT_TRUE(gui->setState(onPlayPage.data(), std::int32_t(onPlayPage.size()), false));
    EXPECT_TRUE(playPage());
    EXPECT_FALSE(footerButton->isChecked());
    footerButton->click();
    EXPECT_TRUE(qobject_cast<SetupPage*>(gui->controller()->currentPage()));
    EXPECT_TRUE(footerButton->isChecked());
    footerButton->click();
    EXPECT_TRUE(playPage());
    EXPECT_FALSE(footerButton->isChecked());

    ASSERT_TRUE(gui->setState(onSetupPage.data(), std::int32_t(onSetupPage.size()), false));
    EXPECT_TRUE(qobject_cast<SetupPage*>(gui->controller()->currentPage()));
    EXPECT_TRUE(footerButton->isChecked());
    footerButton->click();
    EXPECT_TRUE(playPage());
    EXPECT_FALSE(footerButton->isChecked());
}

TEST_F(EditorFixture, SetupPageFadesFromTheSharpToTheBlurredPicture)
{
    SetupPage page;
    const struct {
        qreal t;
        int intensity;
    } rows[] = {{0.5, 127}, {1.0, 0}, {0.0, 255}, {0.25, 191}, {0.999, 0}};
    for (const auto& r : rows) {
        page.onTimeLine(r.t);
        EXPECT_EQ(page.renderData(1).drawIntensity, r.intensity) << r.t;
    }
    EXPECT_EQ(page.timeLine().duration(), 1000);
    EXPECT_EQ(page.timeLine().easingCurve().type(), QEasingCurve::OutCurve);

    QImage sharp(860, 595, QImage::Format_ARGB32_Premultiplied);
    sharp.fill(Qt::red);
    QImage blurA(860, 595, QImage::Format_ARGB32_Premultiplied);
    blurA.fill(Qt::green);
    QImage blurB(860, 595, QImage::Format_ARGB32_Premultiplied);
    blurB.fill(Qt::blue);
    page.setUnalteredBackground(sharp);
    EXPECT_EQ(page.renderData(1).frame(0).pixel(5, 5), QColor(Qt::red).rgb());
    EXPECT_EQ(page.timeLine().state(), QTimeLine::NotRunning);
    page.setBackground(blurA);
    EXPECT_EQ(page.timeLine().state(), QTimeLine::Running);
    page.setBackground(blurB);
    EXPECT_EQ(page.renderData(2).frameCount(), 2);
    EXPECT_EQ(page.renderData(2).frame(0).pixel(5, 5), QColor(Qt::blue).rgb());
    EXPECT_EQ(page.timeLine().state(), QTimeLine::Running);
    EXPECT_EQ(page.timeLine().currentTime(), 0);
}

TEST_F(EditorFixture, RandomizeRandomizesOnEachTriggerAndTheKnobsFollow)
{
    Action* randomize = controller()->action(QStringLiteral("Randomize"));
    ASSERT_NE(randomize, nullptr);
    int starts = 0, ends = 0;
    QObject::connect(randomize, &Action::triggerStart, [&] { ++starts; });
    QObject::connect(randomize, &Action::triggerEnd, [&] { ++ends; });
    auto* cutoff = onPage<zqPoti>("paramLpfCutoff");
    std::vector<double> seen;
    for (int i = 0; i < 2; ++i) {
        host.calls.clear();
        EXPECT_TRUE(randomize->trigger());
        idle();
        EXPECT_GT(host.callsOf("perform").size() + host.callsOf("changed").size(), 0u);
        zqDSP::zqParameter p = boundParameter(cutoff);
        EXPECT_NEAR(cutoff->getValue(), p.dsp->getParameter(p.index), 1e-6);
        seen.push_back(cutoff->getValue());
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    // The action reached from the page's button is the same object.
    auto* button = onPage<CTorvixRandomizeButton>("RandomizeButton");
    EXPECT_EQ(button->property("target").toString(), QStringLiteral("./TorvixController/Randomize"));
}

TEST_F(EditorFixture, ProgramChangesReachTheController)
{
    auto* assignments = dynamic_cast<InstanceAssignments*>(plugin->getInterface(zel::InterfaceId::MidiInput));
    ASSERT_NE(assignments, nullptr);
    for (int program : {5, 9}) {
        const std::uint8_t msg[3] = {0xC0, static_cast<std::uint8_t>(program), 0};
        assignments->midiIn(msg, 0, true);
        plugin->idle();
    }
    EXPECT_EQ(controller()->lastProgramNumber(), 9);
}

TEST_F(EditorFixture, PresetPathAndNameReachTheControllerAndTheFooter)
{
    const QByteArray path("/home/user/Presets/Warm Pad.qmx");
    router->getDSP()->setData(3001, path.constData(), path.size() + 1);
    idle();
    EXPECT_TRUE(controller()->getPresetBrowser()->currentFilePath().contains(QStringLiteral("Warm Pad")))
        << qPrintable(controller()->getPresetBrowser()->currentFilePath());
    EXPECT_EQ(gui->form().PatchName->renderData(1).text, QStringLiteral("Warm Pad.qmx"));
    EXPECT_EQ(gui->form().PatchName->renderOnData.text, QStringLiteral("Warm Pad.qmx"));
}

TEST_F(EditorFixture, OpeningAndClosingManyTimesWhileAudioRunsLeavesNothingBehind)
{
    std::atomic<bool> running{true};
    zelPlugin::IDSPInterface* dsp = router;
    dsp->setData(zelPlugin::kDataAudioActive, "\1\0\0\0", 4);
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* outs[2] = {l.data(), r.data()};
        float* ins[2] = {l.data(), r.data()};
        while (running.load()) {
            std::uint32_t flags = zelPlugin::kProcessClearOutputs;
            dsp->process(ins, outs, 256, &flags, 0);
        }
    });
    gui->attach(nullptr, 0, 0);
    idle(3);
    gui->detach();
    idle(3);
    const int objectsBefore = gui->findChildren<QObject*>().size();
    const int topLevelsBefore = QApplication::topLevelWidgets().size();
    QPointer<PlayPage> firstPage = playPage();
    for (int i = 0; i < 60; ++i) {
        gui->attach(nullptr, 0, 0);
        idle(2);
        if (i % 10 == 0) {
            gui->form().SetupPage->click();
            idle();
            gui->form().SetupPage->click();
        }
        gui->detach();
        EXPECT_EQ(gui->keyboardController(), nullptr);
        idle(2);
    }
    running.store(false);
    audio.join();
    dsp->setData(zelPlugin::kDataAudioActive, "\0\0\0\0", 4);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idle();
    }
    EXPECT_EQ(gui->findChildren<QObject*>().size(), objectsBefore);
    EXPECT_LE(QApplication::topLevelWidgets().size(), topLevelsBefore);
    EXPECT_FALSE(gui->isVisible());
    // The page shown at the end is a new one; the first went with its replacement.
    EXPECT_TRUE(playPage());
    EXPECT_TRUE(firstPage.isNull());
}

namespace {

// Every image name of every render slot of the kit widgets under root, with the widget.
void collectImageNames(QWidget* root, std::vector<std::pair<QString, QString>>& names)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        ChildPainter* painter = ChildPainter::of(w);
        if (!painter)
            continue;
        for (int slot = 1; slot <= ChildPainter::kSlots; ++slot)
            if (!painter->renderData(slot).pixmapAnimation.isEmpty())
                names.emplace_back(w->objectName(), painter->renderData(slot).pixmapAnimation);
        if (auto* button = qobject_cast<zqPushButton*>(w)) {
            if (!button->renderOnData.pixmapAnimation.isEmpty())
                names.emplace_back(w->objectName(), button->renderOnData.pixmapAnimation);
        }
    }
}

} // namespace

TEST_F(EditorFixture, EveryImageTheFormsNameResolves)
{
    std::vector<std::pair<QString, QString>> names;
    collectImageNames(gui, names); // the window with the footer and the play page
    gui->form().SetupPage->click();
    collectImageNames(gui->controller()->currentPage(), names);
    gui->form().SetupPage->click();
    EXPECT_GT(names.size(), 100u);
    for (const auto& n : names)
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/") + n.second))
            << qPrintable(n.first) << ": " << qPrintable(n.second);
    // Frame sequences: the tubes have 11 frames, the knobs 65.
    auto* tube = onPage<zqFrame>("ZTO1Tube");
    EXPECT_EQ(tube->renderData(1).frameCount(), 11);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/png/Valve/valve_10.png")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/png/Valve/valve_11.png")));
    EXPECT_EQ(onPage<zqPoti>("paramLevel")->renderData(1).frameCount(), 65);
    // The page's background frame shows the panel image.
    auto* background = onPage<zqFrame>("background");
    EXPECT_EQ(background->renderData(1).pixmapAnimation, QStringLiteral("png/TorvixBackground.png"));
    EXPECT_EQ(background->renderData(1).frame(0).size(), QSize(860, 597));
    // The section labels show their pre-rendered images: on a display scaled by two
    // (QT_SCALE_FACTOR=2) the 2x ones at twice the size.
    const qreal ratio = gui->devicePixelRatioF() >= 2.0 ? 2.0 : 1.0;
    for (const char* label : Ui_PlayPage::kSectionLabels) {
        auto* l = onPage<QLabel>(label);
        ASSERT_NE(l->pixmap(), nullptr) << label;
        EXPECT_FALSE(l->pixmap()->isNull()) << label;
        EXPECT_EQ(l->pixmap()->devicePixelRatio(), ratio) << label;
        EXPECT_EQ(l->pixmap()->size(), l->size() * ratio) << label;
    }
}

TEST(InitObject, InstallsAHostQueryHookThatAnswersZeroAndReservesTheImageCache)
{
    editortest::app();
    zqSetHostQueryHook(nullptr);
    {
        TorvixInitObject init;
        zqHostQueryHook hook = zqGetHostQueryHook();
        ASSERT_NE(hook, nullptr);
        for (std::int32_t code : {std::int32_t('ICKD'), std::int32_t(0), std::int32_t(-1)})
            EXPECT_EQ(hook(code, 0, 0), 0);
        EXPECT_GE(RenderData::imageCache().capacity(), 1024u);
    }
}

// An editor handed some of its objects to deleteLater when it went (its queued-restore
// receiver, its context menu); when the last instance goes right after, the application
// the init object made goes with it, and no event loop runs again: the init object
// deletes what waits for deletion before the application, or it leaks.
TEST(InitObjectDeathTest, ObjectsWaitingForDeletionGoBeforeItsApplication)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no application yet
    EXPECT_EXIT(
        {
            auto* init = new TorvixInitObject;
            if (!QCoreApplication::instance())
                std::exit(2);
            bool gone = false;
            auto* waiting = new QObject;
            QObject::connect(waiting, &QObject::destroyed, [&gone] { gone = true; });
            waiting->deleteLater();
            delete init;
            std::exit(gone && !QCoreApplication::instance() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A full-screen page starts a blur of the page area on a thread of its own, which paints
// with the help of the application. An editor that goes while its blur still runs waits
// for it and deletes it, so that no blur still paints when the last instance takes the
// application with it, and nothing of it waits in the event queue when the host unloads
// the library.
TEST(InitObjectDeathTest, AnEditorThatGoesWaitsForTheBlurItStarted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no application yet
    EXPECT_EXIT(
        {
            auto* init = new TorvixInitObject;
            if (!QCoreApplication::instance())
                std::exit(2);
            editortest::registerProduct();
            NodeHost host;
            auto* plugin = editortest::newProductInstance(host);
            auto* gui = dynamic_cast<TorvixGUI*>(plugin->getInterface(zel::InterfaceId::Editor));
            if (!gui)
                std::exit(3);
            std::atomic<QThread*> blur{nullptr};
            Zel::BlurThread::setSeedSource([&blur] {
                blur = QThread::currentThread();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return 1u;
            });
            gui->form().SetupPage->click(); // the setup page covers the page area
            while (!blur)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const QPointer<QThread> thread(blur.load());
            plugin->release();
            // Waited for, and deleted with the editor (not left for a later turn of a
            // host's event loop).
            const bool blurDone = thread.isNull();
            delete init;
            std::exit(blurDone && !QCoreApplication::instance() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EditorFixture, RightClickOnAKnobArmsMidiLearn)
{
    auto* assignments = dynamic_cast<InstanceAssignments*>(plugin->getInterface(zel::InterfaceId::MidiInput));
    ASSERT_NE(assignments, nullptr);
    auto* knob = onPage<zqPoti>("paramLpfCutoff");
    emit knob->contextMenuRequested(QPoint(10, 10));
    ASSERT_NE(gui->contextMenu(), nullptr);
    QAction* learn = nullptr;
    QStringList texts;
    for (QAction* a : gui->contextMenu()->actions()) {
        texts << a->text();
        if (a->text() == QStringLiteral("Learn MIDI CC"))
            learn = a;
    }
    ASSERT_NE(learn, nullptr) << qPrintable(texts.join(QStringLiteral(" | ")));
    EXPECT_FALSE(assignments->isLearnPending());
    learn->trigger();
    EXPECT_TRUE(assignments->isLearnPending());
    gui->contextMenu()->close();
}

TEST(EditorWithoutDisplay, NoEditorIsBuiltAndTheDspSideStandsAsBefore)
{
    // The off-screen platform stands for a machine without a display.
    editortest::app();
    n4render::registerModules();
    installTorvixDSPFactory();
    installTorvixEditorFactories();
    setTorvixEditorWithoutDisplay(false);
    ASSERT_FALSE(torvixDisplayAvailable());
    NodeHost host;
    auto* plugin = editortest::newProductInstance(host);
    auto* router = dynamic_cast<Router*>(plugin->getInterface(zel::InterfaceId::Router));
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(plugin->getInterface(zel::InterfaceId::Editor), nullptr);
    EXPECT_EQ(plugin->getEditor(), nullptr);
    // The controller and its programs are there all the same.
    EXPECT_NE(qobject_cast<TorvixController*>(plugin->getController()), nullptr);
    EXPECT_NE(plugin->getInterface(zel::InterfaceId::ProgramChange), nullptr);
    std::vector<float> l(64), r(64);
    float* outs[2] = {l.data(), r.data()};
    std::uint32_t flags = zelPlugin::kProcessClearOutputs;
    static_cast<zelPlugin::IDSPInterface*>(router)->process(outs, outs, 64, &flags, 0);
    plugin->release();
}

TEST_F(EditorFixture, SetupPageShowsItsPanelOverTheBlurredEditor)
{
    gui->form().SetupPage->click();
    auto* setup = qobject_cast<SetupPage*>(gui->controller()->currentPage());
    ASSERT_NE(setup, nullptr);
    // The sharp copy at once; the blurred one from the worker thread, then the fade.
    EXPECT_EQ(setup->renderData(1).frameCount(), 1);
    QElapsedTimer clock;
    clock.start();
    while ((setup->renderData(2).frameCount() == 0 || setup->timeLine().state() == QTimeLine::Running) &&
           clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        idle();
    }
    ASSERT_EQ(setup->renderData(2).frameCount(), 1);
    EXPECT_EQ(setup->renderData(1).drawIntensity, 0);
    const QImage shot = gui->grab().toImage();
    if (const QByteArray dir = qgetenv("TORVIX_TEST_GRAB_DIR"); !dir.isEmpty())
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/setup-page.png"));
    // Inside the panel and outside it the picture differs.
    const QColor panel = shot.pixelColor(93 + 300, 137 + 20);
    const QColor outside = shot.pixelColor(40, 40);
    EXPECT_NE(panel.rgb(), outside.rgb());
    // The buttons show their faces in this picture of an editor that is not on screen: the
    // upper part of each face (left of its text) is lighter than the panel beside it.
    auto lightness = [&](QRect r) {
        double sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                sum += shot.pixelColor(x * shot.width() / gui->width(), y * shot.height() / gui->height()).lightness();
        return sum / (r.width() * r.height());
    };
    for (const char* name : {"loadButton", "saveButton", "resetButton", "ParamEnvRetrigger"}) {
        auto* button = setup->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        const QRect at(button->mapTo(gui, QPoint(0, 0)), button->size());
        const int top = at.top() + (at.height() - 19) / 2 + 2;
        const QRect face(at.left() + 3, top, 8, 5);
        const QRect beside(at.left() - 14, top, 8, 5);
        EXPECT_GT(lightness(face), lightness(beside) + 8) << name;
    }
    gui->form().SetupPage->click();
}

namespace {

// A caption as the hidden editor draws it: what it is and the pixels it inks, in the
// editor's coordinates.
struct Caption {
    std::string what;
    QRect ink;
};

// The pixels two pictures of one size differ in, in the editor's own pixels.
QRect differingPixels(const QImage& a, const QImage& b)
{
    QRect r;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (pa[x] != pb[x])
                r |= QRect(x, y, 1, 1);
    }
    // Device pixels to the editor's, edges rounded: at a fractional ratio a glyph's smoothed
    // edge reaches into a device pixel that is mostly another editor pixel.
    const qreal ratio = a.devicePixelRatio();
    return r.isEmpty() ? r : QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toRect();
}

QImage picture(QWidget* editor)
{
    return editor->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every caption of the page shown: the labels (texts and name images) and the texts of the
// kit widgets' render slots. Each one's ink is what the picture of the hidden editor loses
// when the caption goes; a caption that is never drawn inks nothing.
std::vector<Caption> captionsOf(QWidget* editor, QWidget* page)
{
    const QImage all = picture(editor);
    std::vector<Caption> captions;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(editor))
            continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() && !l->pixmap())
                continue;
            l->hide();
            captions.push_back({l->objectName().toStdString() + " \"" + l->text().toStdString() + "\"",
                                differingPixels(all, picture(editor))});
            l->show();
            continue;
        }
        auto* painter = dynamic_cast<ChildPainter*>(w);
        if (!painter)
            continue;
        for (int slot = 1; slot <= 8; ++slot) {
            RenderData& rd = painter->renderData(slot);
            if (rd.text.isEmpty())
                continue;
            const std::string what = w->objectName().toStdString() + " slot " + std::to_string(slot) + " \"" +
                                     rd.text.toStdString() + "\"";
            QRect ink;
            if (rd.prerender) {
                // Drawn once into an image of its own: the widget is measured whole.
                w->hide();
                ink = differingPixels(all, picture(editor));
                w->show();
            } else {
                const QString text = rd.text;
                rd.text = QStringLiteral(" ");
                painter->update();
                ink = differingPixels(all, picture(editor));
                rd.text = text;
                painter->update();
            }
            captions.push_back({what, ink});
        }
    }
    return captions;
}

// Each caption lies whole inside the plate under it (the smallest one that holds its
// middle), clear of the plate's rim and engraved line, and across the middle of the name
// plates, strips and fields that centre their texts.
void expectCaptionsInsideTheirPlates(const std::vector<Caption>& captions,
                                     const std::vector<torvix::art::ArtPlate>& plates)
{
    EXPECT_GT(captions.size(), 5u);
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.ink.isEmpty()) << "never drawn";
        const torvix::art::ArtPlate* under = nullptr;
        for (const auto& p : plates) {
            const bool smaller = !under || p.rect.width() * p.rect.height() < under->rect.width() * under->rect.height();
            if (p.rect.contains(c.ink.center()) && smaller)
                under = &p;
        }
        ASSERT_NE(under, nullptr) << "on no panel";
        const QRect inside = under->inside();
        EXPECT_TRUE(inside.contains(c.ink))
            << "ink " << c.ink.x() << "," << c.ink.y() << " " << c.ink.width() << "x" << c.ink.height()
            << " reaches past " << inside.x() << "," << inside.y() << " " << inside.width() << "x" << inside.height();
        if (under->centred)
            EXPECT_NEAR(c.ink.left() + c.ink.right(), under->rect.left() + under->rect.right(), 3)
                << "off the middle of its plate";
    }
}

torvix::art::ArtPlate placed(torvix::art::ArtPlate plate, QWidget* on, QWidget* editor)
{
    plate.rect.translate(on->mapTo(editor, QPoint(0, 0)));
    return plate;
}

} // namespace

// In a picture of the hidden editor, every caption of the play and the setup page sits whole
// inside its panel (the arpeggiator's MODE and the LFO's RATE above the performance
// section's rim), the glide-mode box draws its MODE caption and its value in the middle of
// its field.
TEST_F(EditorFixture, EveryCaptionSitsWholeInsideItsPanel)
{
    {
        SCOPED_TRACE("play page");
        PlayPage* page = playPage();
        ASSERT_NE(page, nullptr);
        std::vector<torvix::art::ArtPlate> plates;
        for (const auto& p : torvix::art::playPagePlates())
            plates.push_back(placed(p, page, gui));
        expectCaptionsInsideTheirPlates(captionsOf(gui, page), plates);
    }
    gui->form().SetupPage->click();
    {
        SCOPED_TRACE("setup page");
        auto* page = qobject_cast<SetupPage*>(gui->controller()->currentPage());
        ASSERT_NE(page, nullptr);
        auto* box = page->findChild<QWidget*>(QStringLiteral("SetupBox"));
        auto* glideMode = page->findChild<QWidget*>(QStringLiteral("paramGlideMode"));
        ASSERT_TRUE(box && glideMode);
        const std::vector<torvix::art::ArtPlate> plates = {
            placed(torvix::art::setupPanelPlate(box->size()), box, gui),
            placed(torvix::art::dropDownTextField(), glideMode, gui)};
        const std::vector<Caption> captions = captionsOf(gui, page);
        expectCaptionsInsideTheirPlates(captions, plates);
        int modeCaptions = 0;
        for (const Caption& c : captions)
            modeCaptions += c.what.rfind("paramGlideMode", 0) == 0 && c.what.find("\"MODE\"") != std::string::npos;
        EXPECT_EQ(modeCaptions, 1);
    }
}
