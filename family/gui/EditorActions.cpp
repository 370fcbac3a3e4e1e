/*
 * Carries out the editor's alert, version and MIDI assignment commands. Each action's trigger()
 * does its work inside runBracketed, and the assignment actions pass it on to a shared, borrowed
 * AssignmentCommands. That object asks DialogService for a path and leaves reading, writing and
 * resetting to its KestrineAssignmentFiles. Its constructor fixes the folder the dialogs start in,
 * so the dialogs depend on what was found at startup.
 */
#include "family/gui/EditorActions.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolTip>
#include <QWidget>

#include "family/gui/MultiPurposeDisplay.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/KestrineAssignmentFiles.h"
#include "family/plugin/KnownFolders.h"
#include "zoDODI/zqQtGUI/DialogService.h"

namespace Zel {
const char* const kTorvixVersionText = "1.0.0L64";
} // namespace Zel

namespace {

QString controllerText(const char* text)
{
    // Without a translation in this context, Qt returns the text unchanged.
    return QCoreApplication::translate("CKestrineController", text);
}

const char* const kFilter = "MIDI Assignments (*.zelMIDI)";

} // namespace

// --- ShowAlertAction ---

ShowAlertAction::ShowAlertAction(const QString& title, const QString& text) : title_(title), text_(text) {}

QPoint ShowAlertAction::topLeftOn(const QRect& screen)
{
    return alertTopLeftOn(screen);
}

bool ShowAlertAction::trigger()
{
    // As a QPointer, box_ turns null by itself once the box is deleted.
    return runBracketed(this, [this] { box_ = showAlertBox(title_, text_); });
}

// --- AssignmentCommands ---

AssignmentCommands::AssignmentCommands(InstanceAssignments* assignments, bool assignmentActions, QObject* parent)
    : QObject(parent), assignments_(assignments)
{
    // Must come before the load of kLastFile below; otherwise a reset that falls back to the
    // snapshot would bring back the loaded file, not the startup state.
    KestrineAssignmentFiles::takeStartupSnapshot(assignments);
    if (assignmentActions)
        productName_ = QStringLiteral("Torvix");
    // Made even without assignmentActions, because loading, saving and resetting use files_
    // unchecked; productName_ is then still empty.
    files_ = std::make_unique<KestrineAssignmentFiles>(assignments, productName_,
                                                       Zel::KnownFolders::path(Zel::KnownFolders::LocalAppData));
    if (!assignmentActions)
        return;
    files_->ensureFolder();
    // The default set is looked for in the user's folder first (then the system folders).
    defaultAssignmentsFolder_ = files_->folder();
    // When the folder is missing, assignmentsFolder_ stays empty and the dialogs are given an
    // empty start folder.
    if (!files_->folder().isEmpty() && QFileInfo(files_->folder()).isDir()) {
        assignmentsFolder_ = files_->folder();
        loadAssignmentFile(assignmentsFolder_ + QString::fromLatin1(kLastFile));
    }
}

// Defined here because the unique_ptr needs the complete KestrineAssignmentFiles, which the header
// only declares.
AssignmentCommands::~AssignmentCommands() = default;

void AssignmentCommands::loadAssignmentFile(const QString& path)
{
    files_->loadFile(path);
}

void AssignmentCommands::loadAssignmentsDialog(QWidget* parent)
{
    QPointer<AssignmentCommands> alive(this); // the editor may go while the dialog is up
    const QString path = DialogService::current()->openFileName(
        parent, controllerText("Load MIDI Assignments"), assignmentsFolder_, controllerText(kFilter));
    if (alive && !path.isEmpty())
        loadAssignmentFile(path);
}

QString AssignmentCommands::assignmentFileName(const QString& chosen)
{
    // For example, "sets\Live" becomes "sets/Live.zelMIDI", while "Live.zelmidi" becomes
    // "Live.zelmidi.zelMIDI".
    QString name = chosen;
    if (!name.endsWith(QString::fromLatin1(kExtension), Qt::CaseSensitive))
        name += QString::fromLatin1(kExtension);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

QString AssignmentCommands::saveAssignmentsDialog(QWidget* parent)
{
    QPointer<AssignmentCommands> alive(this); // the editor may go while the dialog is up
    const QString chosen = DialogService::current()->saveFileName(
        parent, controllerText("Save MIDI Assignments"), assignmentsFolder_, controllerText(kFilter));
    // alive is tested first, since assignments_ may be read only while this object exists.
    if (!alive || chosen.isEmpty() || !assignments_)
        return QString();
    const QString path = assignmentFileName(chosen);
    return files_->saveFile(path) ? path : QString();
}

void AssignmentCommands::resetAssignments()
{
    files_->resetToDefault();
}

// --- the controller's commands ---

QString ShowVersionAction::versionText()
{
    return QStringLiteral("Torvix V") + QString::fromLatin1(Zel::kTorvixVersionText);
}

bool ShowVersionAction::trigger()
{
    return runBracketed(this, [this] {
        const QString text = versionText();
        // The tool tip at the mouse pointer stands in when there is no controller or no display
        // has been set.
        if (controller_ && controller_->infoDisplay())
            controller_->infoDisplay()->showText(text);
        else
            QToolTip::showText(QCursor::pos(), text, qobject_cast<QWidget*>(parent()), QRect(0, 0, 100, 20));
    });
}

QWidget* dialogParentOf(const QObject* action, const QObject* sender)
{
    // qobject_cast gives null for a null sender too, so a trigger() called directly falls through
    // to the action's parent.
    if (auto* widget = qobject_cast<QWidget*>(const_cast<QObject*>(sender)))
        return widget;
    return qobject_cast<QWidget*>(action->parent());
}

bool LoadAssignmentsAction::trigger()
{
    QWidget* parent = dialogParentOf(this, sender());
    // The lambda copies the pointers instead of capturing this, so it needs nothing from the
    // action while the dialog is up.
    AssignmentCommands* controller = controller_;
    return runBracketed(this, [controller, parent] { controller->loadAssignmentsDialog(parent); });
}

bool SaveAssignmentsAction::trigger()
{
    QWidget* parent = dialogParentOf(this, sender());
    AssignmentCommands* controller = controller_;
    return runBracketed(this, [controller, parent] { controller->saveAssignmentsDialog(parent); });
}

bool ResetAssignmentsAction::trigger()
{
    return runBracketed(this, [this] { controller_->resetAssignments(); });
}
