#pragma once
// What a widget has painted, for tests that read the screen: a picture grabbed once the
// widget has painted all of itself while holding a value shows that value, however slow the
// machine (two grabs that agree may both come before the paint). A kit widget paints from
// its current state whenever it paints after a change, so the value it held at each of its
// paints, and the part of it painted since that value came, tell when the screen can show it.
//
// Made, read and deleted on the widget's thread. Grab through Qt's own connection to the
// window system (QScreen::grabWindow) afterwards: the X server handles that grab after every
// request Qt sent before it, the flush of the paint included.
//
//   testcommon::PaintedValue painted(knob);
//   setFromHost(0.9);
//   while (!painted.wholeAt(0.9) && !late()) turnTheLoop();
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace testcommon {

class PaintedValue : public QObject {
public:
    // The widget's value is its property of that name.
    explicit PaintedValue(QWidget* widget, const char* property = "value") : widget(widget), property(property)
    {
        widget->installEventFilter(this);
    }
    ~PaintedValue() override
    {
        if (widget)
            widget->removeEventFilter(this);
    }
    PaintedValue(const PaintedValue&) = delete;
    PaintedValue& operator=(const PaintedValue&) = delete;

    // Whether the widget has painted all of itself that shows (what other widgets do not
    // cover) while holding value, since it came to hold it (a partial paint leaves the rest
    // of its old picture on the screen).
    bool wholeAt(double value, double tolerance = 1e-6) const
    {
        return widget && paints > 0 && std::abs(valueAtLastPaint - value) <= tolerance &&
               (widget->visibleRegion() - paintedSinceValue).isEmpty();
    }
    // Paints seen so far.
    int count() const { return paints; }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object != widget || event->type() != QEvent::Paint)
            return false;
        const double value = widget->property(property).toDouble();
        if (paints == 0 || value != valueAtLastPaint)
            paintedSinceValue = QRegion();
        valueAtLastPaint = value;
        paintedSinceValue += static_cast<QPaintEvent*>(event)->region();
        ++paints;
        return false;
    }

private:
    QPointer<QWidget> widget;
    const char* property;
    int paints = 0;
    double valueAtLastPaint = 0.0;
    QRegion paintedSinceValue;
};

} // namespace testcommon
