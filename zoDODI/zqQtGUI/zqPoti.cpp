/*
 * Draws a rotary knob from layered slots and turns mouse drags and wheel steps into value signals.
 * Drags and wheel steps do not store the new value: emitValue sends it out according to dragMode,
 * and dragValue() is then read again to see whether it moved. A press opens a gesture with
 * beginValueChange, and finishPress closes it once, whether the release, endPress or the
 * destructor calls it. Hit testing and drawing share one angle convention, clockwise from the
 * bottom. render draws the slots by role; paint adds the texts and the slots above them.
 */
#include "zoDODI/zqQtGUI/zqPoti.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "zoDODI/zqQtGUI/zqValueDirectives.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

// Brings an angle into one turn: -90 becomes 270 and 450 becomes 90. A negative whole turn such as
// -360 gives 360, while 360 gives 0.
int normaliseAngle(int a)
{
    return a < 0 ? 360 - ((-a) % 360) : a % 360;
}

} // namespace

zqPoti::zqPoti(QWidget* parent, const char* name) : zqFrame(parent, name)
{
    setProperty("target", QString());
    setFocusPolicy(static_cast<Qt::FocusPolicy>(4)); // the wheel bit alone: no tab or click focus
}

zqPoti::~zqPoti()
{
    // A knob destroyed mid-drag (its page closed, the editor deleted) still ends its gesture.
    finishPress();
}

// --- geometry ---

double zqPoti::knobAngle(double x, double y) const
{
    // atan2 is used with y up and 0 at the right; the result has left at pi / 2, top at pi and
    // right at 3 * pi / 2. Straight down gives 2 * pi, not 0.
    const double theta = std::atan2(height() / 2.0 - y, x - width() / 2.0);
    return theta >= -kPi / 2 ? 3 * kPi / 2 - theta : -kPi / 2 - theta;
}

double zqPoti::angleForValue(double v) const
{
    const double a = minAngle * kPi / 180.0;
    double b = maxAngle * kPi / 180.0;
    // A maximum below the minimum means the arc passes the bottom. From 300 to 60 degrees it spans
    // 300 to 420, so v = 0.75 gives 390 and wraps to 30.
    if (b < a)
        b += 2 * kPi;
    double angle = (b - a) * v + a;
    if (angle >= 2 * kPi)
        angle -= 2 * kPi;
    return angle;
}

QPointF zqPoti::pointOnCircle(QPointF c, double r, double phi)
{
    return QPointF(c.x() - r * std::sin(phi), c.y() + r * std::cos(phi));
}

int zqPoti::framesOfSlot1() const
{
    const RenderData& first = renderData(1);
    return first.fakePixmap ? 1 : first.frameCount();
}

// --- setters ---

void zqPoti::setValue(double v)
{
    value = clamp01(v);
    zqFrame::setPositionWithoutValue(frameForValue(framesOfSlot1(), value));
    ChildPainter::update();
}

void zqPoti::setPosition(int p)
{
    if (p != position)
        zqFrame::setPositionWithoutValue(p);
    // With fewer than two frames there is no last index to divide by, so the value becomes 0. With
    // 65 frames, p = 32 gives 0.5.
    const int n = framesOfSlot1();
    // The position's own value (p over the last frame index) keeps the knob at p.
    setValue(n < 2 || renderData(1).fakePixmap ? 0.0 : clamp01(static_cast<double>(p) / (n - 1)));
}

void zqPoti::setMinAngle(int a)
{
    changeAndUpdate(minAngle, normaliseAngle(a));
}

void zqPoti::setMaxAngle(int a)
{
    changeAndUpdate(maxAngle, normaliseAngle(a));
}

void zqPoti::setMorphLength(double length)
{
    if (length == morphLength)
        return;
    morphLength = length;
    if (showMorph)
        ChildPainter::update();
}

void zqPoti::setShowMorph(bool on) { changeAndUpdate(showMorph, on); }
void zqPoti::setMorphEnableLayer(int layer) { changeAndUpdate(morphEnableLayer, layer); }
void zqPoti::setMorphDisableLayer(int layer) { changeAndUpdate(morphDisableLayer, layer); }
void zqPoti::setMorphOffset(QPoint offset) { changeAndUpdate(morphOffset, offset); }
void zqPoti::setKnobOffset(QPoint offset) { changeAndUpdate(knobOffset, offset); }
void zqPoti::setKnobRadius(int radius) { changeAndUpdate(knobRadius, radius); }
void zqPoti::setInverted(bool on) { changeAndUpdate(inverted, on); }
void zqPoti::setCoronaLayer(int layer) { changeAndUpdate(coronaLayer, layer); }
void zqPoti::setCoronaBackgroundLayer(int layer) { changeAndUpdate(coronaBackgroundLayer, layer); }
void zqPoti::setEnableOffsetCorona(bool on) { changeAndUpdate(enableOffsetCorona, on); }
void zqPoti::setOffsetCoronaType(OffsetCoronaType type) { changeAndUpdate(offsetCoronaType, type); }

void zqPoti::setMinWidth(double width)
{
    minWidth = clamp01(width);
    ChildPainter::update();
}

void zqPoti::setValueOffset(double offset)
{
    valueOffset = std::min(std::max(offset, -1.0), 1.0);
    ChildPainter::update();
}

void zqPoti::setZeroValue(double zero)
{
    zeroValue = clamp01(zero);
    ChildPainter::update();
}

void zqPoti::setDefaultValue(double v)
{
    defaultValue = clamp01(v);
}

void zqPoti::setCaution(int c)
{
    caution = c;
    ChildPainter::update();
}

void zqPoti::setCautionLayer(int layer)
{
    cautionLayer = layer;
    ChildPainter::update();
}

// --- value output ---

void zqPoti::emitValue(double x)
{
    if (dragMode == 2) {
        // Mode 2 moves the value but holds the far end of the morph range. The end is taken before
        // valueChanged, as a receiver may call setValue: value 0.4 and length 0.3 end at 0.7, so
        // once value is 0.5 the new length is 0.2.
        const double end = morphLength + value;
        emit valueChanged(x);
        emit changeMorphLength(end - value);
    } else if (dragMode == 3) {
        // Mode 3 takes x as the end of the morph range and leaves the value alone.
        emit changeMorphLength(x - value);
    } else {
        emit valueChanged(x);
    }
}

void zqPoti::emitValueChangedBy(double by)
{
    emit valueChangedBy(0.0, by);
}

// --- mouse and wheel ---

void zqPoti::setDragModeFrom(Qt::KeyboardModifiers m)
{
    // Shift without Alt drags the morph end; no Shift or Alt, with the morph shown, moves value
    // and length together; the rest edits the value. A drag keeps the mode chosen at its press,
    // while the wheel chooses anew per event.
    const bool shift = m & Qt::ShiftModifier;
    const bool alt = m & Qt::AltModifier;
    if (shift && !alt)
        dragMode = 3;
    else if (showMorph && !shift && !alt)
        dragMode = 2;
    else
        dragMode = 1;
}

void zqPoti::mousePressEvent(QMouseEvent* e)
{
    zqFrame::mousePressEvent(e);
    // Only the left button edits: the right one asks for the context menu, which takes the
    // release with it.
    if (e->button() != Qt::LeftButton)
        return;
    // A repeated left press must not open a second gesture, since finishPress sends a single
    // endValueChange.
    if (!pressed) {
        pressed = true;
        zqPressWatch::hold(this, this);
        emit beginValueChange();
    }
    setDragModeFrom(e->modifiers());
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        if (showMorph)
            emit unassignMorph();
        else
            emitValue(defaultValue);
    }
    pressPoint = e->localPos().toPoint();
    // Read after a possible Alt reset, so the reference is the value then in force.
    valueAtPress = dragValue();
}

void zqPoti::mouseMoveEvent(QMouseEvent* e)
{
    zqFrame::mouseMoveEvent(e);
    // Moves with Alt alone are ignored, so a slight shake after an Alt-click does not overwrite
    // the reset.
    if (e->modifiers() == Qt::AltModifier || !pressed || !(e->buttons() & Qt::LeftButton))
        return;
    const QPoint at = e->localPos().toPoint();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (knobMode == Circular || knobMode == RelativeCircular) {
        double phi = knobAngle(at.x(), at.y());
        double next;
        if (knobMode == RelativeCircular || ctrl) {
            double d = phi - knobAngle(pressPoint.x(), pressPoint.y());
            // Takes the short way round across the bottom: from 0.1 to 6.2 radians, 6.1 becomes
            // about -0.18.
            if (d > kPi)
                d -= 2 * kPi;
            else if (d < -kPi)
                d += 2 * kPi;
            if (ctrl)
                d *= 0.1;
            if (inverted)
                d = -d;
            next = d * 0.2122065907891938 + dragValue();
        } else {
            const double t = minAngle * kPi / 180.0;
            const double u = (maxAngle < minAngle ? maxAngle + 360 : maxAngle) * kPi / 180.0;
            // An arc across the bottom has u above a full turn, so small angles are lifted into
            // it: with 300 to 420 degrees, 30 becomes 390 and gives 0.75.
            if (phi < t && phi > 0)
                phi += 2 * kPi;
            // In the gap outside the arc the current value picks the end, so the knob does not
            // jump across when the pointer passes the gap's middle.
            if (phi < t || phi > u)
                phi = dragValue() > 0.5 ? u : t;
            next = (phi - t) / (u - t);
            if (inverted)
                next = 1.0 - next;
        }
        emitValue(clamp01(next));
        pressPoint = at;
        valueAtPress = dragValue();
        return;
    }
    const int dx = at.x() - pressPoint.x();
    const int dy = at.y() - pressPoint.y();
    // The longer axis counts, vertical on a tie; up and right both raise the value. Ten pixels up
    // at a resolution of 0.005 add 0.05.
    const int h = std::abs(dx) <= std::abs(dy) ? dy : -dx;
    const double step = ctrl ? resolution * 0.1 : resolution;
    double m = valueAtPress - h * step;
    if (continuousDial) {
        // The dial wraps once it is more than half a step past an end: with 10 steps r is 0.05, so
        // 1.06 becomes 0.06 while 1.03 is clamped to 1.
        const double r = continuousDialSteps == -1 ? 0.0 : 0.5 / continuousDialSteps;
        if (m > 1.0 + r)
            m -= 1.0;
        else if (m < -r)
            m += 1.0;
    }
    emitValue(clamp01(m));
    emitValueChangedBy(-h * step);
    // The reference moves only when the value did. If a receiver rounds to coarse steps, small
    // moves thus keep adding up from the same point until they reach the next step.
    if (dragValue() != valueAtPress) {
        pressPoint = at;
        valueAtPress = dragValue();
    }
}

void zqPoti::mouseReleaseEvent(QMouseEvent* e)
{
    zqFrame::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    finishPress();
    emit displayValueRequested();
}

void zqPoti::endPress()
{
    finishPress();
}

void zqPoti::finishPress()
{
    if (!pressed)
        return;
    zqPressWatch::drop(this);
    // The snap comes before endValueChange, so the return to the default still belongs to the
    // gesture.
    if (releaseMode == snapToDefault) {
        setValue(defaultValue);
        emit valueChanged(defaultValue);
    }
    // Cleared before the signal, so a receiver that leads back here finds no open gesture.
    pressed = false;
    emit endValueChange();
    dragMode = showMorph ? 2 : 1;
}

void zqPoti::wheelEvent(QWheelEvent* e)
{
    setDragModeFrom(e->modifiers());
    const QPoint delta = e->angleDelta();
    // A usual wheel notch of 120 units gives 0.01. Horizontal movement counts when there is no
    // vertical one.
    double g = (delta.y() != 0 ? delta.y() : -delta.x()) * 8.333333333333333e-05;
    if (e->modifiers() & Qt::ControlModifier)
        g *= 0.1;
    // Notches that leave the value unchanged build a streak that multiplies the next step in the
    // same direction: 0.01, 0.01, 0.02, 0.03, until a coarsely stepped value moves. A change of
    // value or direction resets it.
    if (wheelStreak * g > 0)
        g *= std::abs(wheelStreak);
    else
        wheelStreak = 0;
    const double before = dragValue();
    emitValue(clamp01(before + g));
    emitValueChangedBy(g);
    if (dragValue() != before)
        wheelStreak = 0;
    else
        wheelStreak += g > 0 ? 1 : -1;
    e->accept();
}

// --- drawing ---

void zqPoti::coronaSpan(double* a, double* b) const
{
    if (offsetCoronaType == Relative) {
        const double x = clamp01(value);
        const double y = clamp01(value + valueOffset);
        *a = std::min(x, y);
        *b = std::max(x, y);
        return;
    }
    // The span runs from the zero value to t and takes in minWidth around zero: zero 0.5, width
    // 0.1 and t = 0.8 give 0.45 to 0.8.
    const double t = clamp01(value + valueOffset);
    *a = clamp01(std::min(zeroValue - minWidth / 2, t));
    *b = std::max(std::min(std::max(zeroValue + minWidth / 2, t), 1.0), *a);
}

void zqPoti::morphSpan(double* a, double* b) const
{
    if (showMorph) {
        const double t = clamp01(value + valueOffset);
        double lo = std::min(t, t + morphLength);
        double hi = std::max(t, t + morphLength);
        // Widens a short range evenly: 0.50 to 0.52 with minWidth 0.06 becomes 0.48 to 0.54.
        if (hi - lo < minWidth) {
            const double missing = (minWidth - (hi - lo)) / 2;
            lo -= missing;
            hi += missing;
        }
        *a = clamp01(lo);
        *b = clamp01(hi);
    } else {
        const double t = clamp01(value + valueOffset);
        *a = clamp01(std::min(zeroValue - minWidth / 2, t));
        *b = std::max(std::min(std::max(zeroValue + minWidth / 2, t), 1.0), *a);
    }
    // Mirroring also swaps the ends, so the old start is kept aside: 0.2 to 0.5 becomes 0.5 to
    // 0.8.
    if (inverted) {
        const double a0 = *a;
        *a = 1.0 - *b;
        *b = 1.0 - a0;
    }
}

void zqPoti::drawArc(QPainter& painter, RenderData& rd, double a, double b, QPoint centreShift)
{
    QPoint at = rd.pixmapOffset;
    zqPixmap image = rd.renderWithText(rd.frame(0), rd.text, at);
    if (image.isNull())
        return;
    const QPointF c(image.width() / 2 + centreShift.x(), image.height() / 2 + centreShift.y());
    // maskSector looks at directions; a long radius keeps its pixel tolerance small as an angle.
    // Equal a and b give one ray, and the arc vanishes.
    const double r = std::max(width(), height());
    zqPixmap::maskSector(image, c, pointOnCircle(c, r, angleForValue(a)), pointOnCircle(c, r, angleForValue(b)));
    rd.drawWithEffects(painter, image, at);
}

void zqPoti::drawPointerLayer(QPainter& painter, RenderData& rd, double v)
{
    const QPointF centre(width() / 2 + knobOffset.x(), height() / 2 + knobOffset.y());
    const QPointF p = pointOnCircle(centre, knobRadius, angleForValue(v)) + QPointF(rd.pixmapOffset);
    const QPoint at(static_cast<int>(p.x()), static_cast<int>(p.y()));
    const int count = rd.frameCount();
    // The layer travels along the circle without turning; a slot with several frames also picks
    // one by value.
    if (!rd.fakePixmap && count > 1)
        rd.draw(painter, rd.frame(frameForValue(count, v)), at);
    else if (rd.fakePixmap || count == 1 || !rd.text.isEmpty())
        rd.draw(painter, rd.frame(0), at);
}

void zqPoti::render(QPainter& painter)
{
    const double v = inverted ? 1.0 - value : value;
    const int morphShown = showMorph ? morphEnableLayer : morphDisableLayer;
    const int morphHidden = showMorph ? morphDisableLayer : morphEnableLayer;
    // Counting down puts slot 1 on top. The roles are tested in order, so a slot number used twice
    // takes the first that fits.
    for (int n = kSlots; n >= 1; --n) {
        RenderData& rd = renderData(n);
        if (rd.drawIntensity <= 0 || rd.drawMode == RenderData::AboveText)
            continue;
        const bool hasFrames = rd.frameCount() > 0 || rd.fakePixmap;
        if (n == automationLayer) {
            if (automation >= 0) {
                const zqPixmap image = rd.frame(automation);
                if (!image.isNull() || !rd.text.isEmpty())
                    rd.draw(painter, image, rd.pixmapOffset);
            }
        } else if (n == cautionLayer) {
            if (caution >= 0) {
                const zqPixmap image = rd.frame(caution);
                if (!image.isNull())
                    rd.draw(painter, image, rd.pixmapOffset);
            }
        } else if (n == coronaBackgroundLayer && hasFrames) {
            const bool second = rd.frameCount() > 1 && enableOffsetCorona;
            rd.draw(painter, rd.frame(second ? 1 : 0), rd.pixmapOffset);
        } else if (n == coronaLayer && hasFrames) {
            if (!enableOffsetCorona)
                continue;
            // Several frames are picked from by value; a single one is cut to an arc.
            if (rd.frameCount() > 1 && !rd.fakePixmap) {
                drawLayerForValue(painter, v, n);
            } else {
                double a = 0, b = 0;
                coronaSpan(&a, &b);
                drawArc(painter, rd, a, b, QPoint(0, 0));
            }
        } else if (n == morphShown && hasFrames) {
            double a = 0, b = 0;
            morphSpan(&a, &b);
            drawArc(painter, rd, a, b, morphOffset);
        } else if (n == morphHidden) {
            continue;
        } else if (knobRadius <= 0) {
            drawLayerForValue(painter, v, n);
        } else {
            drawPointerLayer(painter, rd, v);
        }
    }
}

bool zqPoti::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    const double v = inverted ? 1.0 - value : value;
    QPainter painter(this);
    for (int n = 1; n <= kSlots; ++n) {
        RenderData& rd = renderData(n);
        if (rd.text.isEmpty())
            continue;
        // A prerendered slot ends the painting at once: later texts and the AboveText slots are
        // not drawn.
        if (rd.prerender && !rd.prerendered().isNull()) {
            painter.drawImage(QPoint(0, 0), rd.prerendered());
            rd.draw(painter, rd.frame(position), rd.pixmapOffset);
            return false;
        }
        painter.save();
        painter.setOpacity(rd.drawIntensity * 0.00392156862745098);
        drawSlotText(painter, rd, expandValueDirectives(rd.text, v, this),
                     Qt::TextSingleLine | alignmentFlags(rd.textAlignment));
        painter.restore();
    }
    // These slots were left out by render and come last, so that they cover the texts.
    for (int n = kSlots; n >= 1; --n) {
        RenderData& rd = renderData(n);
        if (rd.drawMode != RenderData::AboveText || rd.prerender)
            continue;
        const zqPixmap image = rd.frame(position);
        if (image.isNull())
            continue;
        painter.drawImage(alignmentOffset(image.size(), size(), rd.pixmapAlignment) + rd.pixmapOffset, image);
    }
    return false;
}
