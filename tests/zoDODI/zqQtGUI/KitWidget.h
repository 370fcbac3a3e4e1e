#pragma once
// A minimal kit widget for the painting tests: it forwards its events to its painter as
// every kit widget does and draws its render slots as layers showing one frame.
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include "zoDODI/zqQtGUI/ChildPainter.h"

namespace kittest {

class KitWidget : public QWidget, public ChildPainter {
public:
    explicit KitWidget(QWidget* parent = nullptr) : QWidget(parent), ChildPainter(this) {}

    void update() override { ChildPainter::update(); }
    void render(QPainter& p) override
    {
        ++renders;
        if (fill.isValid())
            p.fillRect(rect(), fill);
        drawLayers(p, frame, 1, 0);
    }
    void setUpdateRequested(bool on) { updateRequested = on; }

    int frame = 0;
    int renders = 0;
    int paints = 0;
    QColor fill; // drawn below the layers when valid

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        if (ChildPainter::paint(e))
            QWidget::paintEvent(e);
    }
    void moveEvent(QMoveEvent* e) override
    {
        if (moveHook(e))
            QWidget::moveEvent(e);
        ChildPainter::update();
    }
    void resizeEvent(QResizeEvent* e) override
    {
        if (resizeHook(e))
            QWidget::resizeEvent(e);
        ChildPainter::update();
    }
};

// A solid image of one colour (premultiplied ARGB).
inline zqPixmap solid(int w, int h, QRgb argb)
{
    zqPixmap img(w, h);
    img.fill(argb);
    return img;
}

// Lets Qt finish showing and painting: newly shown widgets are painted from a short
// platform timer, gathered repaints by the flush.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        RepaintScheduler::flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(8);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline QRgb pixelAt(const QImage& img, int x, int y)
{
    return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x];
}

} // namespace kittest
