#pragma once
// Small free functions of the kit: a parameter's value text from a template, a
// formatted debugger line, comparing text at a position with a fixed character
// sequence, and repainting every widget that overlaps an area.
#include <QRect>
#include <QString>

class QWidget;
struct zqParameterInfo;

// Fills a template for one parameter: "%n" display name, "%N" key, "%u" unit text,
// "%v" value text (all occurrences, in that order). Without a row "%n" -> "--",
// "%N" -> "---", "%v" -> "-", "%u" -> "". A row without a type shows the value times
// 100 as a percentage ("33.3 %").
QString formatValueText(const QString& textTemplate, const zqParameterInfo* row, double value);

// printf-style line to the debugger output, at most 511 characters (longer messages are
// cut). The format must be a literal of the caller, never outside text.
void zqDebugLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// 0 when the count characters at position equal the text's UTF-16 units there; else
// the first difference (unit minus character), or minus the next character when the
// text ended first.
int compareAt(const QString& text, int position, const char* characters, int count);

// Updates widget and, recursively, its visible children whose rectangle (mapped into
// top's coordinates) intersects area. top is widget or one of its ancestors.
void updateIntersecting(QWidget* top, QWidget* widget, const QRect& area);
