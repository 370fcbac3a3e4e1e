/*
 * Fills value templates, writes bounded log lines, compares text in place and repaints overlapping
 * widgets; the functions share no state. Template text passes through typeText, which lends a
 * parameter type a stack buffer and turns its bytes into a QString. The repaint walks the widget
 * tree from parent to child.
 */
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

#include <QWidget>

#include <cstdarg>
#include <cstdio>

#include "framework/zqParameterInfo.h"
#include "framework/zqParameterType.h"
#include "platform/debug_output.h"

namespace {

// Text of a type operation: the buffer holds the type's whole text size, whatever the
// type writes.
QString typeText(void (zqParameterType::*op)(char*, float) const, const zqParameterType* type, float x)
{
    // Zero-filled, so an operation that writes nothing yields an empty string.
    char buffer[kParameterTextSize] = {};
    (type->*op)(buffer, x);
    buffer[kParameterTextSize - 1] = '\0';
    return QString::fromUtf8(buffer);
}

} // namespace

QString formatValueText(const QString& textTemplate, const zqParameterInfo* row, double value)
{
    QString text = textTemplate;
    if (!row) {
        text.replace(QLatin1String("%n"), QLatin1String("--"));
        text.replace(QLatin1String("%N"), QLatin1String("---"));
        text.replace(QLatin1String("%v"), QLatin1String("-"));
        text.replace(QLatin1String("%u"), QString());
        return text;
    }
    text.replace(QLatin1String("%n"), QString::fromUtf8(row->displayName ? row->displayName : ""));
    text.replace(QLatin1String("%N"), QString::fromUtf8(row->key ? row->key : ""));
    const float x = static_cast<float>(value);
    // The type is asked for a text just when the template wants it.
    if (text.contains(QLatin1String("%u"))) {
        const QString unit = row->type ? typeText(&zqParameterType::unitText, row->type, x) : QString();
        text.replace(QLatin1String("%u"), unit);
    }
    if (text.contains(QLatin1String("%v"))) {
        QString valueText;
        if (row->type)
            valueText = typeText(&zqParameterType::toString, row->type, x);
        else // "%g %%" of the percentage, independent of the process locale
            valueText = QString::number(value * 100.0, 'g', 6) + QLatin1String(" %");
        text.replace(QLatin1String("%v"), valueText);
    }
    return text;
}

void zqDebugLog(const char* format, ...)
{
    if (!format)
        return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    buffer[sizeof buffer - 1] = '\0';
    plat::outputDebugString(buffer);
}

int compareAt(const QString& text, int position, const char* characters, int count)
{
    // A position outside the text leaves nothing available, so a positive count then returns minus
    // the first character.
    const int available = (position >= 0 && position < text.size()) ? text.size() - position : 0;
    const int n = count < available ? count : available;
    for (int i = 0; i < n; ++i) {
        const int unit = text.at(position + i).unicode();
        // Bytes from 0x80 up become negative, which a UTF-16 unit never is, so ASCII alone can
        // match. Comparing "abc" at 1 with "bd" gives 'c' - 'd' = -1.
        const int c = static_cast<signed char>(characters[i]);
        if (unit != c)
            return unit - c;
    }
    if (n < count)
        return -static_cast<int>(static_cast<signed char>(characters[n]));
    return 0;
}

void updateIntersecting(QWidget* top, QWidget* widget, const QRect& area)
{
    // A hidden widget, like one outside the area below, ends the descent for its whole subtree.
    if (!top || !widget || !widget->isVisible())
        return;
    const QPoint topLeft = widget->mapTo(top, QPoint(0, 0));
    // QRect counts its second corner as inside, so the tested area reaches one pixel past the
    // right and bottom edges.
    const QPoint bottomRight = widget->mapTo(top, QPoint(widget->width(), widget->height()));
    if (!QRect(topLeft, bottomRight).intersects(area))
        return;
    widget->update();
    for (QObject* child : widget->children())
        if (child->isWidgetType())
            updateIntersecting(top, static_cast<QWidget*>(child), area);
}
