#include "zoDODI/zqQtGUI/DialogService.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

namespace {
DialogService g_default;
DialogService* g_current = &g_default;
} // namespace

DialogService::~DialogService() = default;

QString DialogService::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString DialogService::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

QString DialogService::saveFileNameUnconfirmed(QWidget* parent, const QString& caption, const QString& folder,
                                               const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, folder, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

QString DialogService::existingFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
}

bool DialogService::question(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Polished before it is shown, as Qt's other dialogs are: an editor that lives in a
    // host's window hands its own windows to a top-level holder then (before they have a
    // native window of their own).
    box.ensurePolished();
    return box.exec() == QMessageBox::Yes;
}

void DialogService::warning(const QString& title, const QString& text)
{
    showAlertBox(title, text);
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

QMessageBox* showAlertBox(const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, nullptr);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without waiting, and blocking no other window (the host's included).
    box->setModal(false);
    if (QScreen* screen = box->screen())
        box->move(alertTopLeftOn(screen->geometry()));
    box->show();
    return box;
}
