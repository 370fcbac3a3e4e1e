#include "zoDODI/zqQtGUI/zqFrame.h"

#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "zoDODI/zqQtGUI/Dispatcher.h"

ValueStringRequester::~ValueStringRequester() = default;

zqFrame::zqFrame(QWidget* parent, const char* name) : zqPainted<QWidget>(parent)
{
    if (name)
        setObjectName(QString::fromUtf8(name));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_NoSystemBackground);
    setProperty("target", QString());
}

zqFrame::~zqFrame() = default;

void zqFrame::setPosition(int p)
{
    if (p != position)
        setPositionWithoutValue(p);
}

void zqFrame::setPositionWithoutValue(int p)
{
    if (p == position)
        return;
    position = p;
    ChildPainter::update();
}

void zqFrame::setValue(double value)
{
    RenderData& first = renderData(1);
    if (!first.fakePixmap && first.frameCount() > 1) {
        setPosition(frameForValue(first.frameCount(), value));
        return;
    }
    if (first.text.isEmpty())
        return;
    const QString text = requestValueString(QStringLiteral("%v"), value);
    if (text != first.text)
        first.text = text;
    ChildPainter::update();
}

void zqFrame::requestRepaint()
{
    ChildPainter::update();
}

QString zqFrame::requestValueString(QString text, double value)
{
    emit getValueText(text, value);
    return text;
}

void zqFrame::setAutomationLayer(int layer)
{
    changeAndUpdate(automationLayer, layer);
}

void zqFrame::setAutomation(int state)
{
    changeAndUpdate(automation, state);
}

void zqFrame::sendRenderDataState(bool on)
{
    emit sendRenderDataString(renderDataString(on ? 2 : 1));
}

void zqFrame::sendRenderDataState(int state)
{
    emit sendRenderDataString(renderDataString(std::min(std::max(state, 0), 7) + 1));
}

void zqFrame::render(QPainter& painter)
{
    drawLayers(painter, position, 1, 0);
}

void zqFrame::drawSlotText(QPainter& painter, const RenderData& rd, const QString& text, int flags) const
{
    QColor pen = rd.textColor;
    pen.setAlpha(std::min(rd.drawIntensity, 255));
    painter.setPen(pen);
    painter.setFont(rd.textFont(font()));
    painter.drawText(QRect(rd.textOffset, size()), flags, text);
}

bool zqFrame::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    QPainter painter(this);
    for (int n = 1; n <= kSlots; ++n) {
        RenderData& rd = renderData(n);
        if (rd.text.isEmpty())
            continue;
        if (rd.prerender) {
            if (!rd.prerendered().isNull())
                painter.drawImage(QPoint(0, 0), rd.prerendered());
            continue;
        }
        drawSlotText(painter, rd, rd.text, Qt::TextSingleLine | alignmentFlags(rd.textAlignment));
    }
    return false;
}

bool zqFrame::event(QEvent* e)
{
    if (e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target") {
        if (bindWidgetTarget(this))
            return true;
    }
    return QWidget::event(e);
}

void zqFrame::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        emit clicked();
        e->accept();
    }
}

void zqFrame::enterEvent(QEvent* e)
{
    QWidget::enterEvent(e);
    emit enteredFrame();
}

void zqFrame::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    emit leftFrame();
}

void zqFrame::contextMenuEvent(QContextMenuEvent* e)
{
    emit contextMenuRequested(mapToGlobal(e->pos()));
}
