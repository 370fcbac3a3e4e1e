#include "family/plugin/KestrinePendingAction.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include "platform/debug_output.h"
#include "zoDODI/zqQtGUI/DialogService.h"

KestrinePendingAction::~KestrinePendingAction() = default;

KestrineAlertAction::KestrineAlertAction(const QString& title, const QString& text) : title_(title), text_(text) {}

bool KestrineAlertAction::trigger()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const QByteArray line = (title_ + QStringLiteral(": ") + text_ + QStringLiteral("\n")).toUtf8();
        plat::outputDebugString(line.constData());
        return false;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title_, text_, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setModal(false);
    box->adjustSize();
    if (QScreen* screen = box->screen())
        box->move(alertTopLeftOn(screen->geometry()));
    box->show();
    return true;
}
