/*
 * Draws a push button together with the sibling buttons that overlap it, and turns clicks, wheel
 * turns and outside values into its state and its valueChanged signals. The painter half picks
 * frames by the on, enabled, hover and middle states and records what it drew, so textStyleChanged
 * can tell when a new drawing is due. The widget half changes that state: showValue does so
 * silently, buttonToggled with a signal. While shown lags behind the real state, drawButton keeps
 * the animation timer running, and its ticks move the frame counters and ask the overlapping
 * buttons to repaint.
 */
#include "zoDODI/zqQtGUI/zqButton.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

namespace {

// A signal connection of a constructor that must not fail; a failure is reported and
// construction goes on.
void checkConnected(bool connected, const char* file, int line, const char* statement)
{
    if (connected)
        return;
    zqDebugLog("%s(%d): assertion %s\n", file, line, statement);
    std::fprintf(stderr, "\n%s(%d): assertion %s\n", file, line, statement);
}

// A macro, so that the file, the line and the text of the connect statement are those of the
// caller. The SIGNAL/SLOT connects it wraps are matched by name at run time, so a misspelt one
// compiles and shows up only here.
#define ZQ_CHECKED_CONNECT(statement) checkConnected(static_cast<bool>(statement), __FILE__, __LINE__, #statement)

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

} // namespace

// --- ChildPainterButton ---

// The looks beyond the eight slots carry slot numbers 9 to 11 (their pre-rendered names).
ChildPainterButton::ChildPainterButton(QWidget* w)
    : ChildPainter(w), renderOnData(this, 9), renderDisabledData(this, 10), renderHoverData(this, 11)
{
}

ChildPainterButton::~ChildPainterButton() = default;

// The layer that stands in for slot 1 in the middle state, or null. With triStateLayer 3, a value
// of 0.5 sets triState to 1 and leaves the button unchecked, so drawOffLook takes slot 3.
RenderData* ChildPainterButton::middleLook()
{
    if (triStateLayer >= 2 && triStateLayer <= 7 && triState == 1)
        return &renderData(triStateLayer);
    return nullptr;
}

// With checkRatio, an image whose pixel ratio is not 1 is left out; paint makes a second pass with
// checkRatio false that can draw such images straight onto the widget.
void ChildPainterButton::drawOffLook(QPainter& painter, bool checkRatio)
{
    RenderData* look = middleLook();
    RenderData& rd = look ? *look : renderData(1);
    const zqPixmap image = rd.frame(0);
    if (checkRatio && image.devicePixelRatio() != 1.0)
        return;
    rd.draw(painter, image, rd.pixmapOffset);
}

// An on look counts when it has an image or only a text. Without one, the last frame of slot 1 is
// the on face: of five frames, frame 4 shows on and frame 0 off.
void ChildPainterButton::drawOnLook(QPainter& painter, bool checkRatio)
{
    if (hasLook(renderOnData) || !renderOnData.text.isEmpty()) {
        const zqPixmap image = renderOnData.frame(0);
        if (checkRatio && image.devicePixelRatio() != 1.0)
            return;
        renderOnData.draw(painter, image, renderOnData.pixmapOffset);
        return;
    }
    RenderData& off = renderData(1);
    const zqPixmap image = off.frame(off.frameCount() - 1);
    if (checkRatio && image.devicePixelRatio() != 1.0)
        return;
    off.draw(painter, image, off.pixmapOffset);
}

// Serves disabled buttons whether on or off. The pixel ratio is not checked here, because paint's
// second pass is for enabled buttons only and would not make up for a skipped image.
void ChildPainterButton::drawDisabledLook(QPainter& painter)
{
    if (hasLook(renderDisabledData) || !renderDisabledData.text.isEmpty()) {
        renderDisabledData.draw(painter, renderDisabledData.frame(0), renderDisabledData.pixmapOffset);
        return;
    }
    RenderData& off = renderData(1);
    off.draw(painter, off.frame(off.frameCount() - 1), off.pixmapOffset);
}

// The timer has two uses: to bring shown up to the real state, and to run the hover frames while
// the pointer is over the button. A speed of 0 or less turns both off.
bool ChildPainterButton::animationNeeded() const
{
    if (animationSpeed <= 0)
        return false;
    const bool on = const_cast<ChildPainterButton*>(this)->isOn();
    return shown != on || (widget && widget->underMouse() && hasLook(renderHoverData));
}

void ChildPainterButton::drawButton(QPainter& painter)
{
    // Bit n - 1 stands for slot n: triStateLayer 3 gives 1u << 2, which is 4. Below 2 the button
    // has two states and the mask is empty.
    drawLayers(painter, 0, 2, triStateLayer >= 2 ? 1u << (triStateLayer - 1) : 0u);
    const bool on = isOn();
    // Without animation the shown state catches up at once, so the two transition branches below
    // are not reached.
    if (animationSpeed <= 0)
        shown = on;
    if (shown == on) {
        // The deferred case is tested before enabled, so a disabled button that is on is put off
        // as well; the block after the hover layer then chooses between its on and disabled looks.
        if (!on && enabled)
            drawOffLook(painter, true);
        else if (on && drawHoverBeforeDown)
            ; // drawn over the hover layer below
        else if (on && enabled)
            drawOnLook(painter, true);
        else
            drawDisabledLook(painter);
    } else if (shown) {
        // On its way off: an on look plays its own frames forwards, otherwise slot 1 runs
        // backwards. animationTimerExpired counts animFrame to match.
        RenderData& rd = (hasLook(renderOnData) || !renderOnData.text.isEmpty()) ? renderOnData : renderData(1);
        rd.draw(painter, rd.frame(animFrame), rd.pixmapOffset);
    } else {
        RenderData& off = renderData(1);
        off.draw(painter, off.frame(animFrame), off.pixmapOffset);
    }
    if (widget && widget->underMouse() && hasLook(renderHoverData))
        renderHoverData.draw(painter, renderHoverData.frame(hoverFrame), renderHoverData.pixmapOffset);
    // During a transition the moving frame has already been drawn under the hover layer, so the
    // settled on look must wait until shown has caught up.
    if (on && drawHoverBeforeDown && shown == on) {
        if (enabled)
            drawOnLook(painter, false);
        else
            drawDisabledLook(painter);
    }
    // These record what was just drawn for textStyleChanged to compare with. If forceRender stayed
    // set, every check would ask for a new drawing.
    forceRender = false;
    lastOn = on;
    lastAnimFrame = animFrame;
    lastHoverFrame = hoverFrame;
    if (animationNeeded()) {
        // Only an idle timer is started: starting a running one begins its interval anew, and
        // frequent repaints could then hold off the tick.
        if (!animationTimer.isActive())
            animationTimer.start(animationSpeed);
    } else if (animationTimer.isActive()) {
        animationTimer.stop();
    }
}

void ChildPainterButton::render(QPainter& painter)
{
    if (!widget)
        return;
    enabled = widget->isEnabled();
    QWidget* parent = widget->parentWidget();
    if (!parent) {
        drawButton(painter);
        return;
    }
    const QRect own = widget->geometry();
    // The children come in stacking order, so later siblings are drawn over earlier ones. This
    // button is among them and is drawn at its own place in the stack.
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        auto* other = static_cast<QWidget*>(child);
        auto* button = dynamic_cast<ChildPainterButton*>(other);
        // Shown among its siblings: a picture of a window that is not on screen (a grab
        // of a hidden editor) shows the buttons' faces as the window would.
        if (!button || !other->isVisibleTo(parent) || !other->geometry().intersects(own))
            continue;
        painter.save();
        // Each sibling draws from its own origin: one at x 30 seen from a button at x 20 is
        // shifted 10 to the right.
        painter.translate(other->pos() - widget->pos());
        button->drawButton(painter);
        painter.restore();
    }
}

bool ChildPainterButton::textStyleChanged()
{
    if (ChildPainter::textStyleChanged() || forceRender || isOn() != lastOn)
        return true;
    return animationNeeded() && (animFrame != lastAnimFrame || hoverFrame != lastHoverFrame);
}

// Since render puts overlapping siblings into each button's picture, a change in one makes the
// others' pictures stale too. The overlap test has to stay the same as the one in render.
void ChildPainterButton::updateOverlapping()
{
    if (!widget)
        return;
    QWidget* parent = widget->parentWidget();
    if (!parent) {
        update();
        return;
    }
    const QRect own = widget->geometry();
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        // The cast to QWidget relies on the isWidgetType test above; the dynamic cast then crosses
        // to the painter base and gives null for widgets that are not buttons of this kind.
        auto* other = static_cast<QWidget*>(child);
        auto* button = dynamic_cast<ChildPainterButton*>(other);
        if (button && other->isVisibleTo(parent) && other->geometry().intersects(own))
            button->update();
    }
}

// Returns whether a text was drawn, which paint uses to decide on further layers. A ready
// pre-rendered image replaces the text, so colour, font and offset are not applied to it.
bool ChildPainterButton::drawDescriptionText(QPainter& painter, RenderData& rd)
{
    if (rd.text.isEmpty() || rd.drawIntensity < 1)
        return false;
    if (rd.prerender && !rd.prerendered().isNull()) {
        painter.drawImage(QPoint(0, 0), rd.prerendered());
        return true;
    }
    QColor pen = rd.textColor;
    pen.setAlpha(std::min(rd.drawIntensity, 255));
    painter.setPen(pen);
    painter.setFont(rd.textFont(widget->font()));
    // The rectangle is moved but keeps the widget's full size, so an offset of (4, 2) shifts even
    // centred text by the whole 4 and 2 pixels.
    painter.drawText(QRect(rd.textOffset, widget->size()), alignmentFlags(rd.textAlignment), rd.text);
    if (rd.drawMode == RenderData::AboveText) {
        const zqPixmap image = rd.frame(0);
        if (!image.isNull())
            painter.drawImage(rd.pixmapOffset, image);
    }
    return true;
}

// --- zqPushButton ---

zqPushButton::zqPushButton(QWidget* parent) : zqPainted<QPushButton, ChildPainterButton>(parent)
{
    // Qt then clears nothing behind the button, so painting has to cover its whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    ZQ_CHECKED_CONNECT(connect(&animationTimer, SIGNAL(timeout()), this, SLOT(animationTimerExpired())));
    ZQ_CHECKED_CONNECT(connect(this, SIGNAL(toggled(bool)), this, SLOT(buttonToggled(bool))));
    // Setting the property, here as later, reaches event() as a dynamic property change, which
    // binds the target.
    setProperty("target", QString());
    setFocusPolicy(Qt::NoFocus);
}

zqPushButton::~zqPushButton()
{
    // A button destroyed while held lets go.
    if (zqPressWatch::holds(this))
        zqPressWatch::end(this);
}

void zqPushButton::setAnimationSpeed(int ms)
{
    animationSpeed = ms;
    ChildPainter::update();
}

void zqPushButton::setDrawHoverBeforeDown(bool on)
{
    drawHoverBeforeDown = on;
    ChildPainter::update();
}

void zqPushButton::setTriStateLayer(int layer)
{
    triStateLayer = layer;
    ChildPainter::update();
}

void zqPushButton::setAutomationLayer(int layer)
{
    automationLayer = layer;
    ChildPainter::update();
}

void zqPushButton::setAutomation(int state)
{
    automation = state;
    ChildPainter::update();
}

// Shows a value without reporting it. Two states switch at 0.5; with three, 0.2 gives triState 0,
// 0.5 gives 1 and 0.7 gives 2, and only the last is checked.
void zqPushButton::showValue(double v)
{
    bool check;
    int tri = triState;
    if (triStateLayer < 2) {
        check = v >= 0.5;
    } else {
        check = v > 0.666;
        tri = v > 0.666 ? 2 : (v > 0.3333 ? 1 : 0);
    }
    if (check == isChecked() && tri == triState)
        return;
    // setChecked would emit toggled, and buttonToggled would then report a value and step
    // triState. A block set by the caller is left in place.
    const bool wasBlocked = signalsBlocked();
    if (!wasBlocked)
        blockSignals(true);
    setChecked(check);
    triState = tri;
    ChildPainter::update();
    if (!wasBlocked)
        blockSignals(false);
}

void zqPushButton::setValue(double v)
{
    // Kept without the offset, so that setValueOffset can apply a new offset to the original
    // value. With the offset enabled at 0.3, a value of 0.9 shows as 1.
    rawValue = v;
    showValue(enableOffsetCorona ? clamp01(v + valueOffset) : v);
}

void zqPushButton::setEnableOffsetCorona(bool enable)
{
    if (enable == enableOffsetCorona)
        return;
    enableOffsetCorona = enable;
    ChildPainter::update();
}

void zqPushButton::setValueOffset(double off)
{
    // A raw value of 0.5 with offset -0.2 shows as 0.3; an offset of 3 shows as 1 and is stored as
    // 1.
    showValue(clamp01(off + rawValue));
    valueOffset = std::min(std::max(off, -1.0), 1.0);
    ChildPainter::update();
}

void zqPushButton::buttonToggled(bool on)
{
    if (triStateLayer < 2) {
        emit valueChanged(on ? 1.0 : 0.0);
        return;
    }
    // Clicks run through triState 1, 2 and 0, reporting 0.5, 1.0 and 0.0. Qt has already flipped
    // the checked flag, so it is set again below to be true only in state 2, with signals blocked
    // to keep this slot from being called again.
    triState = (triState + 1) % 3;
    emit valueChanged(triState * 0.5);
    const bool wasBlocked = signalsBlocked();
    blockSignals(true);
    setChecked(triState == 2);
    blockSignals(wasBlocked);
    ChildPainter::update();
}

void zqPushButton::animationTimerExpired()
{
    const bool on = isOn();
    // Animation switched off while a tick was due: the state settles at once, and the next drawing
    // stops the timer.
    if (animationSpeed <= 0) {
        shown = on;
        animFrame = hoverFrame = 0;
        return;
    }
    if (shown != on) {
        if (on) {
            // With four frames, the count reaching 4 ends the way on. Without an on look animFrame
            // stays at 4, so the way off starts with frame 3; an on look has its own frames, which
            // start from 0.
            if (++animFrame >= framesOf(renderData(1))) {
                shown = on;
                if (hasLook(renderOnData))
                    animFrame = 0;
            }
        } else if (hasLook(renderOnData)) {
            if (++animFrame >= framesOf(renderOnData)) {
                animFrame = 0;
                shown = false;
            }
        } else if (--animFrame < 0) {
            shown = false;
        }
    }
    if (underMouse() && ++hoverFrame >= framesOf(renderHoverData))
        hoverFrame = 0;
    updateOverlapping();
}

// --- events ---

bool zqPushButton::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::DynamicPropertyChange:
        if (static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target")
            bindWidgetTarget(this);
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        // The event belongs to Qt and lives only during this call, so a receiver must be connected
        // directly and accept it there. QPushButton does not see these events.
        emit dragAndDropEvent(e);
        return true;
    default:
        break;
    }
    return QPushButton::event(e);
}

void zqPushButton::mousePressEvent(QMouseEvent* e)
{
    // Only the left button presses the button, as for any push button: the right one asks
    // for the context menu, which takes the release with it.
    if (e->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(e);
        return;
    }
    pressed = true;
    letGo = false;
    // Wheel movement gathered before the press must not add to turns made after it.
    wheelAccumulator = 0.0f;
    zqPressWatch::hold(this, this);
    // In Hold mode the value is 1 while the button is held and 0 afterwards. QPushButton gets
    // neither press nor release, so it does not go down or toggle.
    if (paramChangeMode == Hold) {
        emit valueChanged(1.0);
        return;
    }
    QPushButton::mousePressEvent(e);
}

void zqPushButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QPushButton::mouseReleaseEvent(e);
        return;
    }
    // A press that ended otherwise (a menu, Escape, another window) let go then: its release
    // acts nothing.
    const bool letGoAlready = letGo;
    letGo = false;
    pressed = false;
    zqPressWatch::drop(this);
    if (paramChangeMode == OneShot && !letGoAlready)
        emit valueChanged(1.0);
    else if (paramChangeMode == Hold && !letGoAlready)
        emit valueChanged(0.0);
    if (paramChangeMode != Hold)
        QPushButton::mouseReleaseEvent(e);
}

void zqPushButton::endPress()
{
    pressed = false;
    // Makes the release that may still follow silent: no second 0.0 in Hold mode and no 1.0 in
    // OneShot mode.
    letGo = true;
    if (paramChangeMode == Hold) {
        emit valueChanged(0.0);
        return;
    }
    // Up without a click, as when the pointer leaves the button: released() answers the
    // press's pressed(), and the later release (a push button clicks only while down)
    // clicks nothing.
    if (isDown()) {
        setDown(false);
        emit released();
    }
}

void zqPushButton::mouseMoveEvent(QMouseEvent* e)
{
    // A push button let go stays up while the pointer moves over it with the button still
    // down (QPushButton takes it down again until its release).
    if (paramChangeMode != Hold && !letGo)
        QPushButton::mouseMoveEvent(e);
}

void zqPushButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt sends a double click in place of the second press, so with no press held it is handled as
    // a press and release at once.
    if (!pressed) {
        mousePressEvent(e);
        mouseReleaseEvent(e);
        return;
    }
    // Posted, so the release is handled after this handler has returned. The event queue takes
    // ownership, hence the heap object.
    QCoreApplication::postEvent(this, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(e->localPos().toPoint()),
                                                      QPointF(e->screenPos().toPoint()), Qt::LeftButton, e->buttons(),
                                                      e->modifiers()));
}

void zqPushButton::wheelEvent(QWheelEvent* e)
{
    if (!useWheel) {
        QPushButton::wheelEvent(e);
        return;
    }
    const QPoint delta = e->angleDelta();
    // A usual notch of 120 adds about 0.02, so a few notches in one direction pass the 0.04 limit.
    // The horizontal delta counts only when there is no vertical one.
    wheelAccumulator += static_cast<float>(delta.y() != 0 ? delta.y() : delta.x()) * 0.00016666666f;
    // A positive turn acts only on a checked button, a negative one only on an unchecked one. The
    // sum restarts either way, so surplus turning is not saved up.
    if (wheelAccumulator > 0.04f) {
        if (isChecked())
            buttonToggled(false);
        wheelAccumulator = 0.0f;
    } else if (wheelAccumulator < -0.04f) {
        if (!isChecked())
            buttonToggled(true);
        wheelAccumulator = 0.0f;
    }
    e->accept();
}

void zqPushButton::enterEvent(QEvent* e)
{
    // The hover frames start from the beginning on each entry. The repaint asked for next lets
    // drawButton start the timer if there is a hover look.
    hoverFrame = 0;
    updateOverlapping();
    QPushButton::enterEvent(e);
    emit enteredPushButton();
}

void zqPushButton::leaveEvent(QEvent* e)
{
    hoverFrame = 0;
    updateOverlapping();
    QPushButton::leaveEvent(e);
    emit leftPushButton();
}

void zqPushButton::contextMenuEvent(QContextMenuEvent* e)
{
    emit contextMenuRequested(mapToGlobal(e->pos()));
}

void zqPushButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange)
        ChildPainter::update();
}

bool zqPushButton::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    QPainter painter(this);
    // The first pass left out images with a pixel ratio other than 1; they are drawn here directly
    // on the widget, over what ChildPainter painted.
    const zqPixmap onFrame = renderOnData.frame(0);
    if (!onFrame.isNull() && onFrame.devicePixelRatio() != 1.0 && enabled) {
        if (shown == isOn() && shown)
            drawOnLook(painter, false);
        else
            drawOffLook(painter, false);
    }
    RenderData& above = renderData(4);
    if (above.drawMode == RenderData::AboveText)
        drawDescriptionText(painter, above);
    // The text of the current state comes first. Only when it draws nothing are the slots from 2
    // upwards tried; their texts add up until one marked as pre-rendered has been drawn.
    RenderData& state = !enabled ? renderDisabledData : (shown ? renderOnData : renderData(1));
    if (!drawDescriptionText(painter, state)) {
        for (int n = 2; n <= kSlots; ++n) {
            RenderData& rd = renderData(n);
            if (drawDescriptionText(painter, rd) && rd.prerender)
                break;
        }
    }
    return false;
}
