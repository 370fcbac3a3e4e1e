#include "family/gui/EditorActions.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "GuiTestSupport.h"

#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/KestrineAssignmentFiles.h"
#include "family/plugin/KnownFolders.h"
#include "family/plugin/PluginTestSupport.h"
#include "resources/MidiAssignmentResources.h"
#include "zoDODI/zqQtGUI/DialogService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolTip>
#include <gtest/gtest.h>

#include <memory>

using plugintest::MockHost;
using plugintest::TestDSP;

// The bundled default set, taken away while a test needs a reset without one.
static void dropDefaultBundle()
{
    torvix::initMidiAssignmentResources();
    Q_CLEANUP_RESOURCE(midi_assignments);
}
static void restoreDefaultBundle()
{
    Q_INIT_RESOURCE(midi_assignments);
}

namespace {

// Answers the file dialogs with prepared names and records what they were asked.
class ScriptedDialogs : public DialogService {
public:
    QString answer;
    QStringList captions, folders, filters;
    QString openFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override
    {
        captions << caption, folders << folder, filters << filter;
        return answer;
    }
    QString saveFileName(QWidget* p, const QString& caption, const QString& folder, const QString& filter) override
    {
        return openFileName(p, caption, folder, filter);
    }
};

struct ActionsFixture : ::testing::Test, plugintest::AssignmentsRig {
    ActionsFixture()
    {
        guitest::app();
        qputenv(Zel::KnownFolders::overrideVariable(Zel::KnownFolders::LocalAppData), home.path().toLocal8Bit());
        DialogService::install(&dialogs);
        oldCurrent = QDir::currentPath();
        QDir::setCurrent(home.path());
    }
    ~ActionsFixture() override
    {
        QDir::setCurrent(oldCurrent);
        DialogService::install(nullptr);
        qunsetenv(Zel::KnownFolders::overrideVariable(Zel::KnownFolders::LocalAppData));
    }
    void assign(int slot, int index)
    {
        ASSERT_TRUE(assignments->addAssignment(slot, new CKestrineAssignment(dsp, index, index)));
    }
    QString folder() const { return home.path() + "/ZEL Zodov Technology/Torvix/MIDIAssignments"; }

    QTemporaryDir home;
    QString oldCurrent;
    ScriptedDialogs dialogs;
};

} // namespace

TEST(ShowAlertAction, NonModalWarningPlacedLeftOfAndAboveTheScreenCentre)
{
    guitest::app();
    struct Row { QRect screen; QPoint topLeft; };
    const Row rows[] = {
        {QRect(0, 0, 800, 600), QPoint(249, 249)},     // centre (399, 299)
        {QRect(0, 0, 1920, 1080), QPoint(809, 489)},
        {QRect(1920, 0, 1280, 1024), QPoint(2409, 461)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ShowAlertAction::topLeftOn(r.screen), r.topLeft);

    ShowAlertAction alert("Torvix", "These settings were saved by a newer version.");
    std::vector<std::string> order;
    QObject::connect(&alert, &Action::triggerStart, [&] { order.push_back("start"); });
    QObject::connect(&alert, &Action::triggerEnd, [&] { order.push_back(alert.box() ? "end with box" : "end"); });
    ASSERT_TRUE(alert.trigger());
    EXPECT_EQ(order, (std::vector<std::string>{"start", "end with box"}));
    QMessageBox* box = alert.box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowTitle(), "Torvix");
    EXPECT_EQ(box->text(), "These settings were saved by a newer version.");
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box->pos(), ShowAlertAction::topLeftOn(box->screen()->geometry()));

    // A second alert is an independent box; each deletes itself when closed.
    ShowAlertAction second("Torvix", "Second");
    second.trigger();
    EXPECT_NE(second.box(), box);
    EXPECT_TRUE(box->isVisible());
    box->close();
    second.box()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alert.box(), nullptr);
    EXPECT_EQ(second.box(), nullptr);
}

TEST_F(ActionsFixture, VersionTextGoesToTheInfoDisplayOrATooltip)
{
    EXPECT_EQ(ShowVersionAction::versionText(), QString("Torvix V") + Zel::kTorvixVersionText);
    EXPECT_FALSE(QString(Zel::kTorvixVersionText).contains(' '));

    AssignmentCommands controller(assignments.get(), true);
    ShowVersionAction version(&controller);
    ASSERT_TRUE(version.trigger());
    EXPECT_EQ(QToolTip::text(), ShowVersionAction::versionText());
    QToolTip::hideText();

    QWidget editor;
    MultiPurposeDisplay display(&editor);
    display.setDisplayEnabled(true);
    controller.setInfoDisplay(&display);
    ASSERT_TRUE(version.trigger());
    EXPECT_EQ(display.displayText(), ShowVersionAction::versionText());
}

TEST_F(ActionsFixture, SaveNamesAndLoadThroughTheDialogs)
{
    struct Row { const char* chosen; const char* written; };
    const Row rows[] = {
        {"a\\b", "a/b.zelMIDI"},
        {"set.zelMIDI", "set.zelMIDI"},
        {"set.ZELMIDI", "set.ZELMIDI.zelMIDI"},
        {"c:\\x\\y.zelMIDI", "c:/x/y.zelMIDI"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AssignmentCommands::assignmentFileName(r.chosen), QString(r.written)) << r.chosen;

    AssignmentCommands controller(assignments.get(), true);
    EXPECT_EQ(controller.productName(), "Torvix");
    EXPECT_EQ(controller.assignmentsFolder(), folder());
    EXPECT_TRUE(QFileInfo(folder()).isDir());

    // An empty set is written as its count alone.
    QDir().mkpath("a");
    dialogs.answer = "a\\empty";
    SaveAssignmentsAction save(&controller);
    ASSERT_TRUE(save.trigger());
    ASSERT_TRUE(QFile::exists("a/empty.zelMIDI"));
    EXPECT_EQ(QFileInfo("a/empty.zelMIDI").size(), 4);

    assign(0, 0);
    assign(1, 1);
    dialogs.answer = "a\\b";
    ASSERT_TRUE(save.trigger());
    EXPECT_TRUE(QFile::exists(home.path() + "/a/b.zelMIDI"));
    EXPECT_EQ(dialogs.captions.last(), "Save MIDI Assignments");
    EXPECT_EQ(dialogs.folders.last(), folder());
    EXPECT_EQ(dialogs.filters.last(), "MIDI Assignments (*.zelMIDI)");

    assignments->clearAssignments();
    LoadAssignmentsAction load(&controller);
    dialogs.answer = home.path() + "/a/b.zelMIDI";
    ASSERT_TRUE(load.trigger());
    EXPECT_EQ(assignments->assignmentCount(), 2);
    EXPECT_EQ(dialogs.captions.last(), "Load MIDI Assignments");

    // Cancelled dialogs and unreadable files change nothing.
    dialogs.answer.clear();
    load.trigger();
    save.trigger();
    controller.loadAssignmentFile(home.path() + "/missing.zelMIDI");
    EXPECT_EQ(assignments->assignmentCount(), 2);

    // "Last.zelMIDI" of the folder is loaded when a controller is built.
    dialogs.answer = folder() + "/Last";
    save.trigger();
    assignments->clearAssignments();
    AssignmentCommands another(assignments.get(), true);
    EXPECT_EQ(assignments->assignmentCount(), 2);
}

TEST_F(ActionsFixture, ResetWithoutDefaultsRevertsToThisInstancesStartupState)
{
    assign(0, 0);
    AssignmentCommands controller(assignments.get(), true); // takes the snapshot
    assign(1, 1);
    assign(2, 2);
    ASSERT_EQ(assignments->assignmentCount(), 3);

    dropDefaultBundle();
    testing::internal::CaptureStdout();
    ResetAssignmentsAction reset(&controller);
    EXPECT_TRUE(reset.trigger());
    const std::string out = testing::internal::GetCapturedStdout();
    restoreDefaultBundle();
    EXPECT_EQ(out, (folder() + "/Default.zelMIDI not found, reverting to the startup state.\n").toStdString());
    EXPECT_EQ(assignments->assignmentCount(), 1);

    // With the bundled default present, the reset takes it.
    EXPECT_TRUE(reset.trigger());
    EXPECT_EQ(assignments->assignmentCount(), 16);
}
