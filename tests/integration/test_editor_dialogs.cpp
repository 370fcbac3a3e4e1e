// The editor's dialogs with the editor in a real X11 window, through both doors: SETUP's Load
// and Save of the MIDI-assignment files, the preset Save dialog and its overwrite question.
// Each row is a host process of its own (a host that hangs or crashes is a failed row, not a
// stopped test). The host opens the editor, the user opens the dialog (a click on its button),
// and then:
//   closed then quit  the host closes the editor with the dialog up, then quits (VST 3: the
//                     view removed, then the processing stopped and both halves terminated;
//                     VST 2: effEditClose, then effClose);
//   hidden and shown  the host hides its window and shows it again; the user answers the
//                     dialog, then the host closes the editor and quits;
//   answered first    the user answers the dialog, then the host closes the editor and quits.
// A row checks the dialog stood over the editor, that no dialog is left once the editor is
// closed, that the host's quit ends at once and the process ends cleanly, that the dialog stays
// up and answers across the host's hide and show (whether the editor saw the hide is printed
// with the figures), and which files the answers wrote. A dialog
// still up while the quit waits is answered by the user after a while (as the user would), so
// a host kept waiting by it shows what the answer then does.
// TORVIX_DIALOG_FIGURES=N runs each row N times and prints its figures; TORVIX_DIALOG_BUNDLE
// names another bundle to run the rows with, TORVIX_DIALOG_LIMIT another time limit (seconds)
// for a row's process.
#include "common/child_process.h"
#include "common/temp_folder.h"
#include "editor_automation.h"

#include "tools/Vst3Module.h"

#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <sstream>

namespace {

using namespace editorautomation;
using editorhost::haveDisplay;

enum class DoorKind { Vst3, Vst2 };
enum class Kind { LoadAssignments, SaveAssignments, PresetSave, OverwriteQuestion };
enum class Ending { ClosedThenQuit, HiddenAndShown, AnsweredFirst };

const char* nameOf(Kind k)
{
    switch (k) {
    case Kind::LoadAssignments: return "assignments Load";
    case Kind::SaveAssignments: return "assignments Save";
    case Kind::PresetSave: return "preset Save";
    case Kind::OverwriteQuestion: return "overwrite question";
    }
    return "";
}

const char* nameOf(Ending e)
{
    switch (e) {
    case Ending::ClosedThenQuit: return "closed then quit";
    case Ending::HiddenAndShown: return "hidden and shown";
    case Ending::AnsweredFirst: return "answered first";
    }
    return "";
}

constexpr const char* kRowVariable = "TORVIX_DIALOG_ROW";
constexpr const char* kFoldersVariable = "TORVIX_DIALOG_FOLDERS";
constexpr double kStepSeconds = 20.0;       // what a step waits for its condition at most
// When the user answers a dialog the host's quit waits for: a quit that ends at once has long
// returned then, however busy the machine.
constexpr double kAnswerAfterSeconds = 10.0;
constexpr double kChildSeconds = 90.0;       // a row's process, all steps

std::string bundle()
{
    const char* given = std::getenv("TORVIX_DIALOG_BUNDLE");
    return given && *given ? given : TORVIX_BUNDLE;
}

void step(const char* text)
{
    std::printf("step %s\n", text);
    std::fflush(stdout);
}

void figure(const char* name, double value)
{
    std::printf("figure %s %s\n", name, QByteArray::number(value, 'g', 3).constData());
    std::fflush(stdout);
}

// The files under the folder that hold something (an answer writes them).
int filesWithContent(const QString& folder)
{
    int n = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        n += it.fileInfo().size() > 0;
    }
    return n;
}

// The visible dialogs of the process (on the Qt thread).
int dialogsUpHere()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QDialog*>(w) && w->isVisible();
    return n;
}

int dialogsUp()
{
    int n = 0;
    onQtThread([&] { n = QCoreApplication::instance() ? dialogsUpHere() : 0; });
    return n;
}

// The modal dialog up, when it is of that type (on the Qt thread).
template <class T>
T* modalUp()
{
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    return w && w->isVisible() ? w : nullptr;
}

// The user answers the dialog up: a file dialog with the name in its folder (an open dialog
// with a file made there for it), a question with Yes. False when none is up.
bool answer(const QString& name)
{
    bool answered = false;
    onQtThread([&] {
        if (!QCoreApplication::instance())
            return;
        if (auto* files = modalUp<QFileDialog>()) {
            const QString path = files->directory().absoluteFilePath(name);
            if (files->acceptMode() == QFileDialog::AcceptOpen)
                QFile(path).open(QIODevice::WriteOnly);
            files->selectFile(path);
            // Typed, as a user types it (a name selected while the name field has the focus
            // does not reach the field).
            if (auto* typed = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                typed->setText(name);
            static_cast<QDialog*>(files)->accept(); // the dialog's own accept (protected there)
            answered = true;
        } else if (auto* box = modalUp<QMessageBox>()) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
                answered = true;
            }
        }
    });
    return answered;
}

// The host's loop turns until the condition holds, up to the step's deadline.
bool turnUntil(Door& door, const std::function<bool()>& holds)
{
    for (const auto start = Clock::now(); secondsSince(start) < kStepSeconds;) {
        if (holds())
            return true;
        door.pump(0.02);
    }
    return holds();
}

template <class T>
bool upIs(Door& door)
{
    return turnUntil(door, [] {
        bool up = false;
        onQtThread([&] { up = modalUp<T>() != nullptr; });
        return up;
    });
}

// The child: one row's host.
class DialogHost : public ::testing::Test {
public:
    DialogHost(DoorKind door, Kind kind, Ending ending) : doorKind(door), kind(kind), ending(ending) {}

    void TestBody() override
    {
        const char* folders = std::getenv(kFoldersVariable);
        ASSERT_TRUE(folders && *folders);
        const QString root = QString::fromLocal8Bit(folders);
        ASSERT_TRUE(open());
        step("editor open");
        ASSERT_TRUE(door->drawn());
        const int filesBefore = filesWithContent(root);
        ASSERT_TRUE(openDialog());
        step("dialog up");
        figure("dialog_off_editor_centre", offEditorCentre());
        if (ending == Ending::HiddenAndShown) {
            // Whether the editor saw the hide and the show is told, not checked: through the
            // VST 3 door an editor with a modal dialog up now and then gets no idle tick from
            // the host's timer, and notices neither (with this change or without it).
            const bool noticed = hideAndShow(*door, *window);
            if (!noticed)
                window->setShown(true);
            figure("editor_saw_hide_and_show", noticed ? 1 : 0);
            figure("dialogs_after_hide_show", dialogsUp());
        }
        if (ending != Ending::ClosedThenQuit) {
            ASSERT_TRUE(answer(answerName()));
            EXPECT_TRUE(turnUntil(*door, [] { return dialogsUp() == 0; }));
            door->pump(0.2); // what the answer brings (a file written) is done
        }
        closeEditor();
        step("editor closed");
        figure("dialogs_after_close", dialogsUp());
        // The host quits. The user answers a dialog still up after a while, as someone would
        // who sees the host wait.
        std::mutex mutex;
        std::condition_variable changed;
        bool quitDone = false;
        std::thread user([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, std::chrono::duration<double>(kAnswerAfterSeconds), [&] { return quitDone; }))
                return;
            lock.unlock();
            step("the user answers the dialog the quit waits for");
            figure("answered_while_quitting", answer(answerName()) ? 1 : 0);
        });
        step("quitting");
        const auto quitStart = Clock::now();
        quit();
        figure("quit_seconds", secondsSince(quitStart));
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitDone = true;
        }
        changed.notify_all();
        user.join();
        figure("files_written", filesWithContent(root) - filesBefore);
        step("the end");
    }

private:
    bool open()
    {
        if (doorKind == DoorKind::Vst3) {
            std::string error;
            module = torvix::host::Vst3Module::load(bundle(), error);
            if (!module)
                return false;
            context = IPtr<torvix::host::HostContext>(new torvix::host::HostContext, false);
            plug = Plug::create(module->factory(), context->unknown());
            if (!plug)
                return false;
            vst3 = std::make_unique<Vst3Door>(*plug, *context);
            vst3->playNotes = false;
            door = vst3.get();
            if (!vst3->open(false))
                return false;
            window = vst3->window.get();
            return true;
        }
        vst2 = std::make_unique<Vst2Door>();
        vst2->playNotes = false;
        door = vst2.get();
        if (!vst2->open(false, {}, true, bundle()))
            return false;
        window = vst2->window.get();
        return true;
    }

    // The user clicks the dialog's button (the SETUP page's, or the footer's preset Save); for
    // the overwrite question, answers the preset dialog with the name of a file that is there.
    bool openDialog()
    {
        if (kind == Kind::LoadAssignments || kind == Kind::SaveAssignments)
            if (!clickSetup(*door, true))
                return false;
        const char* name = kind == Kind::LoadAssignments   ? "loadButton"
                           : kind == Kind::SaveAssignments ? "saveButton"
                                                           : "PresetSave";
        QWidget* button = editorWidget(name);
        if (!button)
            return false;
        // Queued: its dialog's loop runs on the Qt thread while the host's loop turns here.
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        if (!upIs<QFileDialog>(*door))
            return false;
        if (kind != Kind::OverwriteQuestion)
            return true;
        onQtThread([&] {
            if (auto* files = modalUp<QFileDialog>())
                QFile(files->directory().absoluteFilePath(QStringLiteral("There.qmx"))).open(QIODevice::WriteOnly);
        });
        return answer(QStringLiteral("There.qmx")) && upIs<QMessageBox>(*door);
    }

    QString answerName() const
    {
        switch (kind) {
        case Kind::LoadAssignments: return QStringLiteral("Chosen.zelMIDI");
        case Kind::SaveAssignments: return QStringLiteral("Saved.zelMIDI");
        case Kind::PresetSave: return QStringLiteral("Saved.qmx");
        case Kind::OverwriteQuestion: return QString(); // Yes
        }
        return QString();
    }

    // How far the dialog's centre is from the editor's, in pixels.
    double offEditorCentre()
    {
        double off = -1.0;
        QWidget* footer = editorWidget("Footer");
        onQtThread([&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !footer)
                return;
            QWidget* editor = footer->window();
            const QPoint d = dialog->frameGeometry().center() - QRect(editor->mapToGlobal(QPoint(0, 0)), editor->size()).center();
            off = std::hypot(d.x(), d.y());
        });
        return off;
    }

    void closeEditor()
    {
        if (vst3) {
            vst3->closeView();
        } else {
            vst2->plugin->dispatch(effEditClose);
            vst2->opened = false;
        }
    }

    void quit()
    {
        if (vst3) {
            vst3->close();
            plug.reset();
        } else {
            vst2->close();
        }
    }

    DoorKind doorKind;
    Kind kind;
    Ending ending;
    std::unique_ptr<torvix::host::Vst3Module> module;
    IPtr<torvix::host::HostContext> context;
    std::unique_ptr<Plug> plug;
    std::unique_ptr<Vst3Door> vst3;
    std::unique_ptr<Vst2Door> vst2;
    Door* door = nullptr;
    X11Window* window = nullptr;
};

const bool gDialogHostRegistered = [] {
    const char* rowText = std::getenv(kRowVariable);
    int door = 0;
    int kind = 0;
    int ending = 0;
    if (!rowText || std::sscanf(rowText, "%d %d %d", &door, &kind, &ending) != 3)
        return false;
    ::testing::RegisterTest("DialogHost", "Runs", nullptr, nullptr, __FILE__, __LINE__, [=]() -> ::testing::Test* {
        return new DialogHost(static_cast<DoorKind>(door), static_cast<Kind>(kind), static_cast<Ending>(ending));
    });
    return true;
}();

// --- the rows, each in a child ---

struct Outcome {
    testcommon::ChildRun run;
    std::string lastStep;

    // The figure's value, or -1 when the child did not print it.
    double number(const std::string& name) const
    {
        std::istringstream lines(run.out);
        std::string line;
        double found = -1.0;
        while (std::getline(lines, line))
            if (line.rfind("figure " + name + " ", 0) == 0)
                found = std::atof(line.c_str() + 8 + name.size());
        return found;
    }
    std::string end() const
    {
        if (run.killed)
            return "hung (killed)";
        if (!run.exited)
            return "signal " + std::to_string(run.signal);
        return "status " + std::to_string(run.code);
    }
};

Outcome runRow(DoorKind door, Kind kind, Ending ending)
{
    Outcome o;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return o;
    // Every folder the plug-in reads or writes (assignments, presets, settings) is the row's own.
    testcommon::TempFolder folders("torvix_dialogs");
    const std::string root = folders.path();
    std::error_code failed;
    std::filesystem::create_directories(root + "/common/ZEL Zodov Technology/Torvix/Presets", failed);
    for (const char* sub : {"local", "documents", "common-documents", "appdata", "home"})
        std::filesystem::create_directories(root + "/" + sub, failed);
    const std::string rowText = std::string(kRowVariable) + "=" + std::to_string(static_cast<int>(door)) + " " +
                                std::to_string(static_cast<int>(kind)) + " " + std::to_string(static_cast<int>(ending));
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const char* limit = std::getenv("TORVIX_DIALOG_LIMIT");
    o.run = testcommon::runChild(
        {self, "--gtest_filter=DialogHost.Runs"},
        {rowText, std::string(kFoldersVariable) + "=" + root, "TORVIX_COMMON_APPDATA_DIR=" + root + "/common",
         "TORVIX_LOCAL_APPDATA_DIR=" + root + "/local", "TORVIX_DOCUMENTS_DIR=" + root + "/documents",
         "TORVIX_COMMON_DOCUMENTS_DIR=" + root + "/common-documents", "TORVIX_APPDATA_DIR=" + root + "/appdata",
         "HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/home/.config",
         // A host that quits with the plug-in's objects left on purpose leaks nothing of ours.
         std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0"},
        limit && *limit ? std::atof(limit) : kChildSeconds);
    o.lastStep = o.run.lastOutLine("step ");
    return o;
}

int figureRuns()
{
    const char* n = std::getenv("TORVIX_DIALOG_FIGURES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 0;
}

// The runs of one row, as the report gives them.
void printFigures(const char* door, Kind kind, Ending ending, const std::vector<Outcome>& runs)
{
    std::map<std::string, int> ends;
    std::vector<double> quits;
    std::map<int, int> left, written, kept;
    int lateAnswers = 0;
    int seen = 0;
    double off = 0.0;
    for (const Outcome& o : runs) {
        ++ends[o.end() + (o.lastStep == "the end" ? "" : " at \"" + o.lastStep + "\"")];
        quits.push_back(o.number("quit_seconds"));
        ++left[static_cast<int>(o.number("dialogs_after_close"))];
        ++written[static_cast<int>(o.number("files_written"))];
        if (ending == Ending::HiddenAndShown) {
            ++kept[static_cast<int>(o.number("dialogs_after_hide_show"))];
            seen += o.number("editor_saw_hide_and_show") == 1.0;
        }
        lateAnswers += o.number("answered_while_quitting") == 1.0;
        off = std::max(off, o.number("dialog_off_editor_centre"));
    }
    std::sort(quits.begin(), quits.end());
    auto histogram = [](const std::map<int, int>& h) {
        std::string s;
        for (const auto& [value, count] : h)
            s += (s.empty() ? "" : ", ") + (value < 0 ? std::string("none") : std::to_string(value)) + " x" +
                 std::to_string(count);
        return s;
    };
    std::string endText;
    for (const auto& [end, count] : ends)
        endText += (endText.empty() ? "" : ", ") + end + " x" + std::to_string(count);
    std::printf("FIGURES %s | %s | %s | runs %zu\n", door, nameOf(kind), nameOf(ending), runs.size());
    std::printf("    dialog centre off the editor's: %.0f px at most\n", off);
    if (ending == Ending::HiddenAndShown)
        std::printf("    dialogs up after the hide and show: %s (the editor saw both in %d runs)\n",
                    histogram(kept).c_str(), seen);
    std::printf("    dialogs left after the close: %s\n", histogram(left).c_str());
    std::printf("    quit call: median %.2f s, max %.2f s (-1: never returned); answered while the host waited: %d\n",
                quits[quits.size() / 2], quits.back(), lateAnswers);
    std::printf("    host's end: %s; process seconds max %.1f\n", endText.c_str(),
                std::max_element(runs.begin(), runs.end(), [](const Outcome& a, const Outcome& b) {
                    return a.run.seconds < b.run.seconds;
                })->run.seconds);
    std::printf("    files written: %s\n", histogram(written).c_str());
    std::fflush(stdout);
}

class EditorDialogs : public ::testing::TestWithParam<DoorKind> {};

// Every dialog of the editor goes with its close: nothing is left, the host's quit ends at
// once and cleanly, nothing is written by a dialog no one answered; across the host's hide and
// show the dialog stays up and its answer writes, as does an answer given before the close.
TEST_P(EditorDialogs, GoWithTheEditorsCloseAndTheHostQuitsAtOnce)
{
    std::string error;
    if (!haveDisplay() || !X11Window::displayOpens(error))
        GTEST_SKIP() << "no X display (run under xvfb-run with QT_QPA_PLATFORM=xcb) " << error;
    const DoorKind door = GetParam();
    const char* doorName = door == DoorKind::Vst3 ? "VST 3" : "VST 2";
    const int runs = std::max(1, figureRuns());
    for (Kind kind : {Kind::LoadAssignments, Kind::SaveAssignments, Kind::PresetSave, Kind::OverwriteQuestion})
        for (Ending ending : {Ending::ClosedThenQuit, Ending::HiddenAndShown, Ending::AnsweredFirst}) {
            SCOPED_TRACE(std::string(doorName) + ", " + nameOf(kind) + ", " + nameOf(ending));
            std::vector<Outcome> outcomes;
            // One process at a time: the rows' windows share the X server.
            for (int k = 0; k < runs; ++k)
                outcomes.push_back(runRow(door, kind, ending));
            if (figureRuns() > 0)
                printFigures(doorName, kind, ending, outcomes);
            const bool writes = kind != Kind::LoadAssignments && ending != Ending::ClosedThenQuit;
            for (const Outcome& o : outcomes) {
                EXPECT_TRUE(o.run.exited && o.run.code == 0) << o.end() << " at " << o.lastStep << "\n"
                                                             << o.run.describe();
                EXPECT_EQ(o.lastStep, "the end");
                EXPECT_GE(o.number("dialog_off_editor_centre"), 0.0);
                EXPECT_LT(o.number("dialog_off_editor_centre"), 100.0) << "the dialog is not over the editor";
                if (ending == Ending::HiddenAndShown) {
                    EXPECT_EQ(o.number("dialogs_after_hide_show"), 1.0);
                }
                EXPECT_EQ(o.number("dialogs_after_close"), 0.0);
                EXPECT_GE(o.number("quit_seconds"), 0.0) << "the host's quit never returned";
                EXPECT_EQ(o.number("answered_while_quitting"), -1.0) << "the host's quit waited for the dialog";
                EXPECT_EQ(o.number("files_written"), writes ? 1.0 : 0.0);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(BothDoors, EditorDialogs, ::testing::Values(DoorKind::Vst3, DoorKind::Vst2),
                         [](const ::testing::TestParamInfo<DoorKind>& info) {
                             return info.param == DoorKind::Vst3 ? std::string("Vst3") : std::string("Vst2");
                         });

} // namespace
