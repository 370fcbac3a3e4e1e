#pragma once
// Small builders for the editor forms: render-description texts item by item, fonts,
// label colours, and texts through Qt's translation lookup with the form's context.
#include <QCoreApplication>
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

class QLabel;
class QWidget;

namespace form {

// "#OBJECT#RenderData:" followed by each item and ";".
QString rd(std::initializer_list<QString> items);

QString pix(const char* name);
QString pixOffset(int x, int y);
QString intensity(int value);
QString aboveText();
QString pixAlign(const char* alignment);
QString text(const QString& value);
QString textOffset(int x, int y);
QString textAlign(const char* alignment);
QString textColor(std::uint32_t argb);
QString textSize(int size);
QString bumps(int left, int top, int right, int bottom);

// A font of the family and point size; weight in Qt's 0..99 scale.
QFont font(const char* family, int pointSize, int weight = QFont::Normal, bool italic = false);
// The text colour of a label: the WindowText brush of the active and inactive groups.
void setLabelColor(QLabel* label, int r, int g, int b, int a = 255);

// Sets the object name and geometry of a widget.
template <typename W>
W* place(W* widget, const char* name, int x, int y, int w, int h)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(QRect(x, y, w, h));
    return widget;
}

} // namespace form
