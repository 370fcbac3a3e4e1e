/*
 * Turns presses, drags and wheel steps into valueChanged signals for switches whose positions are
 * the frames of slot 1. A press stores the point and a starting value, mouseMoveEvent() works out
 * each new value from those two, and a release ends the drag. The handlers only emit: none of them
 * writes position, so the picture and getValue() follow once position is updated elsewhere.
 */
#include "zoDODI/zqQtGUI/zqSwitch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307;
constexpr double kRadiansPerDegree = 0.017453292519444445;

} // namespace

// --- shared behaviour ---

zqSwitchFrame::zqSwitchFrame(QWidget* parent, const char* name) : zqFrame(parent, name) {}

int zqSwitchFrame::positions() const
{
    const RenderData& first = renderData(1);
    return first.fakePixmap ? 1 : first.frameCount();
}

double zqSwitchFrame::getValue() const
{
    const int n = positions();
    return n < 2 ? 0.5 : static_cast<double>(position) / (n - 1);
}

// Splits 0 to 1 into n equal bands and sends the band as a value. With 5 positions 0.5 gives band
// 2 and sends 2/4 = 0.5; 1.0 gives 5, and 5/4 is cut to 1.0. Callers make sure that n is at least
// 2, as n - 1 divides.
void zqSwitchFrame::emitPositionOf(double m)
{
    const int n = positions();
    emit valueChanged(std::min(1.0, static_cast<double>(static_cast<int>(m * n)) / (n - 1)));
}

bool zqSwitchFrame::altClick(QMouseEvent* e)
{
    if (e->modifiers() != Qt::AltModifier || !(e->buttons() & Qt::LeftButton))
        return false;
    emit valueChanged(defaultValue);
    // Without this a move after the Alt-click would drag; zqPixelSwitch has already set the flag
    // when it calls here.
    pressed = false;
    return true;
}

void zqSwitchFrame::mouseMoveEvent(QMouseEvent* e)
{
    const int n = positions();
    if (n < 2 || !pressed)
        return;
    const QPoint at = e->localPos().toPoint();
    const double dx = at.x() - pressPoint.x();
    const double dy = at.y() - pressPoint.y();
    // A band is 1/n wide, so one position takes about 14 pixels (1/0.07) whatever n is. Counting
    // from the press and not from the last move keeps rounding from adding up.
    const double k = 0.07 / n;
    double m = valueAtPress + (std::fabs(dy) > std::fabs(dx) ? -dy * k : dx * k);
    if (endless) {
        while (m < 0.0)
            m += 1.0;
        while (m > 1.0)
            m -= 1.0;
    } else {
        m = std::min(std::max(m, 0.0), 1.0);
    }
    emitPositionOf(m);
}

void zqSwitchFrame::mouseReleaseEvent(QMouseEvent*)
{
    pressed = false;
    emit mouseReleased();
}

void zqSwitchFrame::wheelEvent(QWheelEvent* e)
{
    e->accept();
    const int n = positions();
    if (n < 2)
        return;
    const QPoint delta = e->angleDelta();
    const int d = delta.y() != 0 ? delta.y() : delta.x();
    // The 0.01 keeps a product that rounds to just under a whole number from being cut to the
    // position below.
    int frame = static_cast<int>((n - 1) * getValue() + 0.01) + (d > 0 ? 1 : -1);
    if (endless)
        frame = (frame % n + n) % n;
    else
        frame = std::min(std::max(frame, 0), n - 1);
    emit valueChanged(std::min(1.0, static_cast<double>(frame) / (n - 1)));
}

// --- circular switch ---

zqCircularSwitch::zqCircularSwitch(QWidget* parent, const char* name) : zqSwitchFrame(parent, name)
{
    valueAtPress = 0.5;
}

QPoint zqCircularSwitch::rotationCentre() const
{
    RenderData& first = const_cast<zqCircularSwitch*>(this)->renderData(1);
    const zqPixmap image = first.frame(0);
    const int w = image.width(), h = image.height();
    const int W = width(), H = height();
    const int a = first.pixmapAlignment;
    // Shifts follow the slot's alignment, and only where the image is smaller than the widget: an
    // image 40 wide, centred in 100, gets dx = 30 and its centre at 50, before the offsets. The
    // range tests need each row's alignments to be consecutive in the enum.
    int dy = 0, dx = 0;
    if (h < H && a >= RenderData::CenterLeft && a <= RenderData::CenterRight)
        dy = (H - h) / 2;
    else if (h < H && a >= RenderData::BottomLeft && a <= RenderData::BottomRight)
        dy = H - h;
    if (w < W && (a == RenderData::TopCenter || a == RenderData::Center || a == RenderData::BottomCenter))
        dx = (W - w) / 2;
    else if (w < W && (a == RenderData::TopRight || a == RenderData::CenterRight || a == RenderData::BottomRight))
        dx = W - w;
    return QPoint(static_cast<int>(w * 0.5) + dx + first.pixmapOffset.x() + centerOffset.x(),
                  static_cast<int>(h * 0.5) + dy + first.pixmapOffset.y() + centerOffset.y());
}

double zqCircularSwitch::valueAt(QPoint p) const
{
    const QPoint c = rotationCentre();
    const double x = p.x(), y = p.y(), cx = c.x(), cy = c.y();
    // Within about 4 pixels of the centre the angle means little, so the value stays. This also
    // keeps 0/0 out of the divisions below.
    if ((cx - x) * (cx - x) + (y - cy) * (y - cy) < 18.0)
        return getValue();
    // The angle runs clockwise on screen from straight down: left is a quarter turn, up a half,
    // right three quarters.
    double phi;
    if (x > cx && y >= cy)
        phi = std::atan((y - cy) / (x - cx)) + 4.71238898025;
    else if (x > cx)
        phi = std::atan((x - cx) / (cy - y)) + 3.1415926535;
    else if (y >= cy)
        phi = std::atan((cx - x) / (y - cy));
    else
        phi = std::atan((cy - y) / (cx - x)) + 1.57079632675;
    phi -= turnAngle * kRadiansPerDegree;
    if (phi > kTwoPi)
        phi -= kTwoPi;
    if (phi < 0)
        phi += kTwoPi;
    const double r = circularRange * kRadiansPerDegree;
    // The unused part of the circle is split evenly around the bottom. With a range of 180 degrees
    // the gap is 90 on each side, so left gives 0, up 0.5 and right 1, and angles inside the gap
    // go to the nearer end.
    return std::min(std::max((phi - (kTwoPi - r) * 0.5) / r, 0.0), 1.0);
}

void zqCircularSwitch::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || positions() < 2)
        return;
    if (altClick(e))
        return;
    const QPoint at = e->localPos().toPoint();
    valueAtPress = valueAt(at);
    pressed = true;
    pressPoint = at;
}

void zqCircularSwitch::render(QPainter& painter)
{
    drawLayers(painter, position, 1, 0);
    if (graphicalHelp) {
        const QPoint c = rotationCentre();
        painter.setPen(QPen());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(c.x() - 2, c.y() - 2, 3, 3);
    }
}

bool zqCircularSwitch::paint(QPaintEvent* event)
{
    zqFrame::paint(event);
    RenderData& first = renderData(1);
    if (first.drawMode == RenderData::AboveText) {
        QPainter painter(this);
        painter.setPen(first.textColor);
        painter.setFont(first.textFont(font()));
        painter.drawText(QRect(first.textOffset, size()), Qt::TextSingleLine | alignmentFlags(first.textAlignment),
                         first.text);
        const zqPixmap image = first.frame(position);
        if (!image.isNull())
            painter.drawImage(QPoint(0, 0), image);
    }
    return false;
}

// --- pixel switch ---

zqPixelSwitch::zqPixelSwitch(QWidget* parent, const char* name) : zqSwitchFrame(parent, name) {}

void zqPixelSwitch::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    valueAtPress = getValue();
    pressed = true;
    const QPoint at = e->localPos().toPoint();
    pressPoint = at;
    // The map is painted at widget size, so a click position indexes it directly. It starts
    // transparent, and pixels the grey layer leaves uncovered fail the alpha test below.
    if (greyMap.size() != size()) {
        greyMap = QImage(size(), QImage::Format_ARGB32);
        greyMap.fill(0);
        if (greyLayerValid()) {
            RenderData& grey = renderData(greyScaleLayer);
            if (grey.drawIntensity > 0) {
                QPainter painter(&greyMap);
                grey.draw(painter, grey.frame(0), grey.pixmapOffset);
            }
        }
    }
    const QRgb pixel = greyMap.rect().contains(at) ? greyMap.pixel(at) : 0u;
    if (altClick(e))
        return;
    const int n = positions();
    if (qAlpha(pixel) >= 0x7f && n >= 2) {
        // The weights add up to 32, hence the shift by 5; white gives 255 and so 1.0. A drag goes
        // on from this grey value, not from the position it fell in.
        const double g = ((11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5) * 0.00392156862745098;
        emitPositionOf(g);
        valueAtPress = g;
    }
}

void zqPixelSwitch::render(QPainter& painter)
{
    // Bit s - 1 stands for slot s. Slot 1 is left out because it is drawn by value afterwards;
    // with grey layer 2 the mask is 3.
    std::uint32_t skip = 1u;
    if (greyLayerValid())
        skip |= 1u << (greyScaleLayer - 1);
    drawLayers(painter, 0, 1, skip);
    drawLayerForValue(painter, getValue(), 1);
}

bool zqPixelSwitch::paint(QPaintEvent* event)
{
    zqFrame::paint(event);
    RenderData& first = renderData(1);
    if (first.drawMode == RenderData::AboveText && first.frameCount() > 0) {
        const int last = std::max(positions() - 1, 0);
        // A value of 1.0 would give the frame past the end, so the index is cut to the last one.
        const zqPixmap image = first.frame(std::min(static_cast<int>(positions() * getValue()), last));
        QPainter painter(this);
        painter.drawImage(first.pixmapOffset, image);
    }
    return false;
}
