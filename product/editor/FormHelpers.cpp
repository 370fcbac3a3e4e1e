/*
 * Builds the text that describes how a widget is drawn, plus fonts and label colours for the
 * forms. Most helpers return one "name[type]=value" entry without a trailing semicolon, and rd
 * joins such entries behind a common prefix. The helpers share no state, so entries can be built
 * in any order.
 */
#include "product/editor/FormHelpers.h"

#include <QLabel>
#include <QPalette>

#include "zoDODI/zqQtGUI/zqEditorLook.h"

namespace form {

QString rd(std::initializer_list<QString> items)
{
    QString s = QStringLiteral("#OBJECT#RenderData:");
    for (const QString& item : items) {
        // Skipping empty items lets a caller pass an optional entry as an empty string without
        // leaving a stray semicolon.
        if (item.isEmpty())
            continue;
        s += item;
        s += QLatin1Char(';');
    }
    return s;
}

QString pix(const char* name)
{
    return QStringLiteral("pixmapAnimation[QString]=") + QLatin1String(name);
}

QString pixOffset(int x, int y)
{
    return QStringLiteral("pixmapOffset[QPoint]=%1 %2").arg(x).arg(y);
}

QString intensity(int value)
{
    return QStringLiteral("drawIntensity[int]=%1").arg(value);
}

QString aboveText()
{
    return QStringLiteral("drawMode[RenderMode]=AboveText");
}

QString pixAlign(const char* alignment)
{
    return QStringLiteral("pixmapAlignment[Alignment]=") + QLatin1String(alignment);
}

QString text(const QString& value)
{
    return QStringLiteral("text[QString]=") + value;
}

QString textOffset(int x, int y)
{
    return QStringLiteral("textOffset[QPoint]=%1 %2").arg(x).arg(y);
}

QString textAlign(const char* alignment)
{
    return QStringLiteral("textAlignment[Alignment]=") + QLatin1String(alignment);
}

QString textColor(std::uint32_t argb)
{
    // Padding to eight hex digits keeps a leading zero alpha: 0x00ff8000 stays "0x00ff8000"
    // instead of shrinking to "0xff8000".
    return QStringLiteral("textColor[QColor]=0x%1").arg(argb, 8, 16, QLatin1Char('0'));
}

QString textSize(int size)
{
    return QStringLiteral("textSize[int]=%1").arg(size);
}

QString bumps(int left, int top, int right, int bottom)
{
    // Four entries in one string; the last has no semicolon because rd appends it.
    return QStringLiteral("bumpLeft[int]=%1;bumpTop[int]=%2;bumpRight[int]=%3;bumpBottom[int]=%4")
        .arg(left)
        .arg(top)
        .arg(right)
        .arg(bottom);
}

QFont font(const char* family, int pointSize, int weight, bool italic)
{
    QFont f;
    f.setFamily(QString::fromLatin1(family));
    // The size is in points, so the pixel height depends on the screen's resolution.
    f.setPointSize(pointSize);
    f.setWeight(weight);
    f.setItalic(italic);
    return f;
}

void setLabelColor(QLabel* label, int r, int g, int b, int a)
{
    zqEditorLook::setTextColor(label, QColor(r, g, b, a));
}

} // namespace form
