#pragma once
// The editor's commands besides the page actions: the warning box the plug-in object
// raises, the version text, and loading, saving and resetting the ".zelMIDI" files of
// the MIDI controller assignments.
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

#include "zoDODI/zqQtGUI/Action.h"

class InstanceAssignments;
class KestrineAssignmentFiles;
class MultiPurposeDisplay;
class QWidget;

namespace Zel {
// The product's version text: a version number and a build tag, no spaces.
extern const char* const kTorvixVersionText;
} // namespace Zel

// A non-modal warning box with a title and a text, kept above other windows, deleted
// when closed, its top-left corner 150 pixels left of and 50 above its screen's centre.
class ShowAlertAction : public Action {
    Q_OBJECT
public:
    ShowAlertAction(const QString& title, const QString& text);

    const QString& title() const { return title_; }
    const QString& text() const { return text_; }
    // The box of the last trigger while it is open (tests close it).
    QMessageBox* box() const { return box_; }

    // Where the box's top-left corner goes on a screen of that geometry.
    static QPoint topLeftOn(const QRect& screen);

public slots:
    bool trigger() override;

private:
    QString title_;
    QString text_;
    QPointer<QMessageBox> box_;
};

// What the controller offers its assignment and version commands: the product name, the
// assignments folders, the plug-in instance's assignments and the info display.
class AssignmentCommands : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLastFile = "/Last.zelMIDI";
    static constexpr const char* kExtension = ".zelMIDI";

    // Takes the instance's startup snapshot of the assignments first. With
    // assignmentActions, sets the product name, prepares the assignments folder (the
    // maker's folder under the local application-data folder) and loads "Last.zelMIDI"
    // from it when the folder exists.
    AssignmentCommands(InstanceAssignments* assignments, bool assignmentActions, QObject* parent = nullptr);
    ~AssignmentCommands() override;

    const QString& productName() const { return productName_; }
    const QString& assignmentsFolder() const { return assignmentsFolder_; }
    const QString& defaultAssignmentsFolder() const { return defaultAssignmentsFolder_; }
    InstanceAssignments* assignments() const { return assignments_; }
    MultiPurposeDisplay* infoDisplay() const { return infoDisplay_; }
    void setInfoDisplay(MultiPurposeDisplay* display) { infoDisplay_ = display; }

    // The file's bytes replace the assignments; a file that cannot be read changes nothing.
    void loadAssignmentFile(const QString& path);
    void loadAssignmentsDialog(QWidget* parent);
    // The chosen name gets ".zelMIDI" unless it ends in it (this letter case), and every
    // '\' becomes '/'. Returns the path written, empty when nothing was.
    QString saveAssignmentsDialog(QWidget* parent);
    // "Default.zelMIDI" of the default folder, else the built-in default set, else the
    // startup snapshot (printing "<path> not found, reverting to the startup state.").
    void resetAssignments();
    // The name the save dialog's answer is written under.
    static QString assignmentFileName(const QString& chosen);

private:
    QString productName_;
    QString assignmentsFolder_;
    QString defaultAssignmentsFolder_;
    InstanceAssignments* assignments_;
    std::unique_ptr<KestrineAssignmentFiles> files_;
    MultiPurposeDisplay* infoDisplay_ = nullptr;
};

// The dialogs' parent: the widget that triggered the action (the SETUP page's button), else
// the action's parent when it is a widget, else none.
QWidget* dialogParentOf(const QObject* action, const QObject* sender);

// The controller's commands; each holds the controller (borrowed) and emits triggerStart
// first and triggerEnd last. The Load and Save dialogs have the widget that triggered them
// as parent: they open over the editor and go with its close; nothing acts after that.
class ShowVersionAction : public Action {
    Q_OBJECT
public:
    explicit ShowVersionAction(AssignmentCommands* controller) : controller_(controller) {}
    // "Torvix V" followed by the version text.
    static QString versionText();
public slots:
    bool trigger() override;
private:
    AssignmentCommands* controller_;
};

class LoadAssignmentsAction : public Action {
    Q_OBJECT
public:
    explicit LoadAssignmentsAction(AssignmentCommands* controller) : controller_(controller) {}
public slots:
    bool trigger() override;
private:
    AssignmentCommands* controller_;
};

class SaveAssignmentsAction : public Action {
    Q_OBJECT
public:
    explicit SaveAssignmentsAction(AssignmentCommands* controller) : controller_(controller) {}
public slots:
    bool trigger() override;
private:
    AssignmentCommands* controller_;
};

class ResetAssignmentsAction : public Action {
    Q_OBJECT
public:
    explicit ResetAssignmentsAction(AssignmentCommands* controller) : controller_(controller) {}
public slots:
    bool trigger() override;
private:
    AssignmentCommands* controller_;
};
