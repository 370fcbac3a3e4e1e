/*
 * Turns parameter changes into a line of text that is shown, held and faded. Signals of a
 * dispatcher found among the ancestors reach someValueChanged, which formats the value for
 * showText. That starts the hide timer, its timeout starts the fade, and the fade lowers opacity_,
 * which paint applies to the text. Both entry points do nothing until setDisplayEnabled(true).
 */
#include "family/gui/MultiPurposeDisplay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

#include "family/plugin/Router.h"
#include "framework/IDSPInterface.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

namespace {

template <typename T>
T* pointerProperty(const QObject* object, const char* name)
{
    const QVariant v = object->property(name);
    if (!v.isValid())
        return nullptr;
    // A void pointer carries no type to check, so the property must have been set from exactly a
    // T*; a QObject pointer is checked by the cast.
    if (v.userType() == QMetaType::VoidStar)
        return static_cast<T*>(v.value<void*>());
    if (v.canConvert<QObject*>())
        return qobject_cast<T*>(v.value<QObject*>());
    return nullptr;
}

} // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent)
    : zqFrame(parent), fade_(kFadeMs)
{
    hideTimer_.setInterval(kDefaultHideMs);
    hideTimer_.setSingleShot(true);
    // A coarse timer may run out up to 5 % early; the text keeps its full time.
    hideTimer_.setTimerType(Qt::PreciseTimer);
    connect(&hideTimer_, &QTimer::timeout, this, &MultiPurposeDisplay::onTimer);
    connect(&fade_, &QTimeLine::valueChanged, this, &MultiPurposeDisplay::onTimeLine);

    // The walk ends at the first dispatcher. Up to there a router further out replaces a nearer
    // one, and beyond it none is looked for.
    for (QObject* o = this; o; o = o->parent()) {
        if (o->property("router").isValid()) {
            if (Router* r = pointerProperty<Router>(o, "router"))
                router_ = r;
        }
        if (Dispatcher* d = pointerProperty<Dispatcher>(o, "dispatcher")) {
            // The slot drops the signal's value argument and reads the current value from the DSP.
            connect(d, SIGNAL(valueChanged(zelPlugin::IDSPInterface*,long,float)), this,
                    SLOT(someValueChanged(zelPlugin::IDSPInterface*,long)));
            connect(d, SIGNAL(displayValueRequested(zelPlugin::IDSPInterface*,long,float)), this,
                    SLOT(someValueChanged(zelPlugin::IDSPInterface*,long)));
            break;
        }
    }
}

void MultiPurposeDisplay::setOpacity(int opacity)
{
    if (opacity == opacity_)
        return;
    opacity_ = opacity;
    requestRepaint();
}

void MultiPurposeDisplay::setDisplayText(const QString& text)
{
    if (text == displayText_)
        return;
    displayText_ = text;
    requestRepaint();
}

void MultiPurposeDisplay::someValueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex)
{
    if (!enabled_ || !dsp || parameterIndex < 0)
        return;
    const auto index = static_cast<std::int32_t>(parameterIndex);
    const zqParameterInfo* info = dsp->getParameterInfo(index);
    // The router's description replaces the DSP's own when it knows the parameter; the value still
    // comes from the DSP.
    if (router_) {
        const int flat = router_->flatIndex(dsp, index);
        if (flat >= 0)
            info = router_->getParameterInfo(flat);
    }
    if (!info)
        return;
    showText(formatValueText(textFormat_, info, dsp->getParameter(index)));
}

void MultiPurposeDisplay::showText(const QString& text)
{
    if (!enabled_)
        return;
    if (autoHide_) {
        emit showingInfoText(true);
        show();
    }
    // Restarts a running timer, so each text gets the whole interval. The fade must stop before
    // the opacity is reset, or its next tick would dim the new text.
    hideTimer_.start();
    fade_.stop();
    setOpacity(255);
    setDisplayText(text);
}

void MultiPurposeDisplay::onTimer()
{
    fade_.start();
}

void MultiPurposeDisplay::onTimeLine(qreal t)
{
    setOpacity(static_cast<int>((1.0 - t) * 255));
    // Without auto-hide the widget stays visible and paint merely skips the text at opacity 0.
    if (autoHide_ && t > static_cast<double>(0.99f))
        hideInfo();
}

void MultiPurposeDisplay::hideInfo()
{
    hide();
    emit showingInfoText(false);
}

void MultiPurposeDisplay::mousePressEvent(QMouseEvent* e)
{
    if (autoHide_) {
        hideInfo();
        e->accept();
        return;
    }
    // An ignored press goes on to the parent widget.
    e->ignore();
}

bool MultiPurposeDisplay::paint(QPaintEvent* event)
{
    zqFrame::paint(event);
    if (displayText_.isEmpty() || opacity_ <= 0)
        return false;
    QPainter painter(this);
    RenderData style = renderData(1);
    // Works on a copy, so the slot's own intensity is kept. An intensity of 200 at opacity 127
    // gives 99.
    style.drawIntensity = std::min(style.drawIntensity, 255) * opacity_ / 255;
    drawSlotText(painter, style, displayText_, Qt::TextSingleLine | alignmentFlags(style.textAlignment));
    return false;
}
