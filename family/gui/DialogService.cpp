#include "family/gui/DialogService.h"

#include <QFileDialog>
#include <QMessageBox>

#include "family/gui/EditorActions.h"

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
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void DialogService::warning(const QString& title, const QString& text)
{
    ShowAlertAction alert(title, text);
    alert.trigger();
}

DialogService* DialogService::current()
{
    return g_current;
}

void DialogService::install(DialogService* service)
{
    g_current = service ? service : &g_default;
}
