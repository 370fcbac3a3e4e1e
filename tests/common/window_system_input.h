#pragma once
// Qt's window-system entry for input, as its own test library uses it: an event handed in
// here goes the way the window system's events go (Qt routes it to a popup, to the widget
// that grabbed the mouse, or nowhere for a window a modal dialog blocks).
#include <QEvent>
#include <QPointF>
#include <QString>
#include <QtGui/qtguiglobal.h>

class QWindow;

Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);
