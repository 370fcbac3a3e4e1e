#include "zoDODI/zqQtGUI/DialogService.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <functional>

namespace {
DialogService g_default;
DialogService* g_current = &g_default;
} // namespace

DialogService::~DialogService() = default;

namespace {

// Runs a dialog made on the heap with the editor's widget as its parent, then hands its
// result (exec's) to read and deletes it. The editor may go while the dialog's own loop runs:
// its close hides the dialog (as it hides every window it owns), which ends the loop with no
// answer, and its deletion takes the dialog with it: read is not called then.
void runOwned(QDialog* dialog, const std::function<void(int)>& read)
{
    QPointer<QDialog> alive(dialog);
    const int result = dialog->exec();
    if (!alive)
        return;
    read(result);
    delete dialog;
}

QString chosenFile(QFileDialog* dialog)
{
    QString chosen;
    runOwned(dialog, [&](int result) {
        if (result == QDialog::Accepted)
            chosen = dialog->selectedFiles().value(0);
    });
    return chosen;
}

// A file dialog as Qt's static calls make one, with the parent given.
QFileDialog* fileDialog(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                        QFileDialog::FileMode mode)
{
    auto* dialog = new QFileDialog(parent, caption, folder, filter);
    dialog->setFileMode(mode);
    return dialog;
}

} // namespace

QString DialogService::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    return chosenFile(fileDialog(parent, caption, folder, filter, QFileDialog::ExistingFile));
}

QString DialogService::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    QFileDialog* dialog = fileDialog(parent, caption, folder, filter, QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    return chosenFile(dialog);
}

QString DialogService::saveFileNameUnconfirmed(QWidget* parent, const QString& caption, const QString& folder,
                                               const QString& filter)
{
    QFileDialog* dialog = fileDialog(parent, caption, folder, filter, QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return chosenFile(dialog);
}

QString DialogService::existingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    QFileDialog* dialog = fileDialog(parent, caption, folder, QString(), QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return chosenFile(dialog);
}

bool DialogService::question(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    // Polished before it is shown, as Qt's other dialogs are: an editor that lives in a
    // host's window hands its own windows to a top-level holder then (before they have a
    // native window of their own).
    box->ensurePolished();
    bool yes = false;
    runOwned(box, [&](int result) { yes = result == QMessageBox::Yes; });
    return yes;
}

void DialogService::warning(const QString& title, const QString& text, QWidget* owner)
{
    showAlertBox(title, text, owner);
}

DialogService* DialogService::current()
{
    return g_current;
}

void DialogService::install(DialogService* service)
{
    g_current = service ? service : &g_default;
}

QPoint alertTopLeftOn(const QRect& screen)
{
    const int cx = (screen.left() + screen.right()) / 2;
    const int cy = (screen.top() + screen.bottom()) / 2;
    return QPoint(cx - 150, cy - 50);
}

QMessageBox* showAlertBox(const QString& title, const QString& text, QWidget* owner)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, owner);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without waiting, and blocking no other window (the host's included).
    box->setModal(false);
    // An editor's own windows go to its holder before they have a native window (see the
    // question box).
    if (owner)
        box->ensurePolished();
    if (QScreen* screen = box->screen())
        box->move(alertTopLeftOn(screen->geometry()));
    box->show();
    return box;
}
