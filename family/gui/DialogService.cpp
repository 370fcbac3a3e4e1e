#include "family/gui/DialogService.h"

#include <QFileDialog>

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

DialogService* DialogService::current()
{
    return g_current;
}

void DialogService::install(DialogService* service)
{
    g_current = service ? service : &g_default;
}
