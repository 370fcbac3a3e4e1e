#pragma once
// The dialogs and boxes the editor opens (file and folder choosers, questions, warnings),
// behind one replaceable service so that tests (and hosts without a desktop) answer them
// without a person. The default service uses Qt's dialogs and the kit's alert box.
//
// A dialog's parent is the editor's widget it was asked from: it opens over the editor and
// goes with the editor's close (the host closes the editor, or releases the instance, while
// it is up), which is no answer (an empty text, false). The code after a dialog may find the
// editor's objects gone then (its loop runs the host's calls): it checks before it acts.
#include <QPoint>
#include <QRect>
#include <QString>

class QMessageBox;

class QWidget;

class DialogService {
public:
    virtual ~DialogService();
    // The chosen file, or an empty text when the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);
    // A save dialog that leaves the overwrite question to the caller.
    virtual QString saveFileNameUnconfirmed(QWidget* parent, const QString& caption, const QString& folder,
                                            const QString& filter);
    // A modal folder chooser showing folders only; empty when cancelled.
    virtual QString existingFolder(QWidget* parent, const QString& caption, const QString& folder);
    // A Yes/No question box (Yes is the default button); true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text);
    // A warning the user sees without it blocking anything (showAlertBox); one the editor
    // raises names the editor's widget as its owner, and goes with the editor.
    virtual void warning(const QString& title, const QString& text, QWidget* owner = nullptr);

    // The service in use; never null.
    static DialogService* current();
    // Puts a service in place (borrowed); null restores the default one.
    static void install(DialogService* service);
};

// Where a warning box's top-left corner goes on a screen of that geometry: 150 pixels
// left of and 50 above the screen's centre.
QPoint alertTopLeftOn(const QRect& screen);

// Shows a non-modal warning box with a title and a text and no buttons, kept above other
// windows, deleted when closed and placed by alertTopLeftOn on its screen; answers it. With
// an owner (a widget of an editor) the box is a window of the owner's: the editor's close
// hides it and its deletion takes it; without one it stays until the user closes it.
QMessageBox* showAlertBox(const QString& title, const QString& text, QWidget* owner = nullptr);
