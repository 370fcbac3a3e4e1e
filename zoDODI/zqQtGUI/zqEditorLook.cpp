#include "zoDODI/zqQtGUI/zqEditorLook.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPair>
#include <QPalette>
#include <QString>
#include <QVector>
#include <QVariant>
#include <QWidget>

#include "zoDODI/zqQtGUI/zqApplication.h"

namespace zqEditorLook {

namespace {

const char kTextColor[] = "zqTextColor";
const char kOwnFont[] = "_q_styleSheetWidgetFont";

QVector<QPair<QString, QString>>& standIns()
{
    static QVector<QPair<QString, QString>> list;
    return list;
}

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The font the widget sets itself (only the attributes it sets count).
QFont ownFont(QWidget* w)
{
    const QVariant saved = w->property(kOwnFont);
    if (saved.canConvert<QFont>())
        return saved.value<QFont>();
    QFont none;
    none.resolve(0);
    return w->testAttribute(Qt::WA_SetFont) ? w->font() : none;
}

// Each widget that sets a family of its own that a face stands in for gets that face.
void giveFaces(QWidget* w)
{
    QFont own = ownFont(w);
    if (own.resolve() & QFont::FamilyResolved)
        for (const auto& standIn : standIns())
            if (own.family().compare(standIn.first, Qt::CaseInsensitive) == 0) {
                own.setFamily(standIn.second);
                w->setFont(own);
                break;
            }
    for (QObject* child : w->children())
        if (child->isWidgetType())
            giveFaces(static_cast<QWidget*>(child));
}

void adoptTree(QWidget* w, const QFont& parentFont, const QColor& text)
{
    w->ensurePolished();
    QFont font = ownFont(w).resolve(parentFont);
    font.resolve(QFont::AllPropertiesResolved);
    if (!(w->font() == font) || w->font().resolve() != font.resolve())
        w->setFont(font);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QVariant own = label->property(kTextColor);
        const QColor color = own.canConvert<QColor>() ? own.value<QColor>() : text;
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(color)));
    }
    for (QObject* child : w->children())
        if (child->isWidgetType())
            adoptTree(static_cast<QWidget*>(child), font, text);
}

} // namespace

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    const QBrush brush(color, Qt::SolidPattern);
    p.setBrush(QPalette::Active, QPalette::WindowText, brush);
    p.setBrush(QPalette::Inactive, QPalette::WindowText, brush);
    label->setPalette(p);
    label->setProperty(kTextColor, color);
}

void setFamilyStandIns(const QVector<QPair<QString, QString>>& list)
{
    standIns() = list;
}

void adopt(QWidget* root)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!root || !app || zqApplication::instance())
        return;
    giveFaces(root);
    if (app->styleSheet().isEmpty())
        return;
    const QColor text = root->palette().color(QPalette::WindowText);
    // The root's own choices count on top of nothing of the host's.
    QFont base = ownFont(root);
    base.resolve(QFont::AllPropertiesResolved);
    if (root->styleSheet().isEmpty())
        root->setStyleSheet(QStringLiteral("* { color: %1; }").arg(rgba(text)));
    adoptTree(root, base, text);
}

} // namespace zqEditorLook
