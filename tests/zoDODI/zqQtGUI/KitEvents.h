#pragma once
// Synthetic mouse and wheel input for the kit's widget tests, delivered through the
// application object like real input, and image sequences put into the image cache.
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include "KitWidget.h"
#include "zoDODI/zqQtGUI/RenderData.h"

namespace kittest {

inline void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, at, w->mapToGlobal(at.toPoint()), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, at, button, button, mods);
}

inline void drag(QWidget* w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier,
                 Qt::MouseButtons buttons = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, at, Qt::NoButton, buttons, mods);
}

inline void release(QWidget* w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    Qt::MouseButton button = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton, mods);
}

inline void doubleClick(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonDblClick, at, button, button);
}

// One wheel event; 120 is one notch, positive turns away from the user.
inline void wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool horizontal = false)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    QWheelEvent e(at, w->mapToGlobal(at.toPoint()), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// count frames of w x h, colour from the callback, cached as "png/Test/<name>_00.png" ..
// Answers the render-data line that shows them.
template <typename Colour>
QString cacheFrames(const QString& name, int count, int w, int h, Colour colour)
{
    for (int i = 0; i < count; ++i)
        RenderData::imageCache().entry(QString("png/Test/%1_%2.png").arg(name).arg(i, 2, 10, QChar('0'))) =
            solid(w, h, colour(i));
    return QString("#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/%1_00.png;").arg(name);
}

inline QString cacheFrames(const QString& name, int count, int w = 4, int h = 4)
{
    return cacheFrames(name, count, w, h, [](int i) { return qRgba(i * 10, 0, 0, 255); });
}

} // namespace kittest
