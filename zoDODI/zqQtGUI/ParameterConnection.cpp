// The engine's headers name a member "slots": they come before Qt's keyword macros.
#include "engine/core/N4Patch.h"

#include "zoDODI/zqQtGUI/ParameterConnection.h"

#include <QMetaMethod>
#include <QMetaObject>
#include "framework/zqParameterType.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

namespace {

QMetaMethod methodOf(const QMetaObject* meta, const char* signature, QMetaMethod::MethodType type)
{
    const int i = meta->indexOfMethod(QMetaObject::normalizedSignature(signature).constData());
    if (i < 0)
        return QMetaMethod();
    QMetaMethod m = meta->method(i);
    return m.methodType() == type ? m : QMetaMethod();
}

QMetaMethod ownMethod(const QObject* object, const char* signature)
{
    const QMetaObject* meta = object->metaObject();
    return meta->method(meta->indexOfMethod(QMetaObject::normalizedSignature(signature).constData()));
}

bool isPseudoIndex(int index)
{
    return index == static_cast<int>('mute') || index == static_cast<int>('solo');
}

} // namespace

ParameterConnection::ParameterConnection(QObject* w, zqDSP::zqParameter parameter)
    : QObject(nullptr), widget(w), proxy(dynamic_cast<zqDSP*>(parameter.dsp), nullptr), index(parameter.index)
{
    proxy.attach();

    const QMetaObject* meta = widget->metaObject();
    const QMetaMethod sigValueChanged = methodOf(meta, "valueChanged(double)", QMetaMethod::Signal);
    const QMetaMethod sigBegin = methodOf(meta, "beginValueChange()", QMetaMethod::Signal);
    const QMetaMethod sigEnd = methodOf(meta, "endValueChange()", QMetaMethod::Signal);
    const QMetaMethod sigText = methodOf(meta, "getValueText(QString&,double)", QMetaMethod::Signal);
    const QMetaMethod sigFromText = methodOf(meta, "getValueFromText(QString,double&)", QMetaMethod::Signal);
    const QMetaMethod sigDisplay = methodOf(meta, "displayValueRequested()", QMetaMethod::Signal);
    const QMetaMethod sigMenu = methodOf(meta, "contextMenuRequested(QPoint)", QMetaMethod::Signal);
    const QMetaMethod sigState = methodOf(meta, "stateChanged()", QMetaMethod::Signal);
    const QMetaMethod slotSetValue = methodOf(meta, "setValue(double)", QMetaMethod::Slot);
    const QMetaMethod slotSetOffset = methodOf(meta, "setValueOffset(double)", QMetaMethod::Slot);
    const QMetaMethod slotSetDefault = methodOf(meta, "setDefaultValue(double)", QMetaMethod::Slot);
    const QMetaMethod slotAutomation = methodOf(meta, "setAutomation(int)", QMetaMethod::Slot);

    auto from = [&](const QMetaMethod& signal, const char* mine) {
        if (signal.isValid())
            connect(widget, signal, this, ownMethod(this, mine));
    };
    auto to = [&](const char* mine, const QMetaMethod& slot) {
        if (slot.isValid())
            connect(this, ownMethod(this, mine), widget, slot);
    };
    from(sigValueChanged, "valueChanged(double)");
    to("setValue(double)", slotSetValue);
    to("setValueOffset(double)", slotSetOffset);
    from(sigBegin, "beginValueChange()");
    from(sigEnd, "endValueChange()");
    to("setDefaultValue(double)", slotSetDefault);
    to("setAutomationState(int)", slotAutomation);
    from(sigText, "getValueText(QString&,double)");
    from(sigFromText, "getValueFromText(QString,double&)");
    from(sigDisplay, "displayValueRequested()");
    from(sigMenu, "contextMenuRequested(QPoint)");
    from(sigState, "stateChanged()");

    if (zqDSP* dsp = proxy.getDSP()) {
        emit setValue(static_cast<double>(dsp->getParameter(index)));
        const zqParameterInfo* row = getParameterInfo();
        const bool stepped = row && row->type && row->type->getSteps() != 0;
        if (!stepped) {
            std::int32_t present = 0;
            const float offset = dsp->getParameterModulation(index, &present);
            if (present)
                emit setValueOffset(static_cast<double>(offset));
        }
    }
    if (const zqParameterInfo* row = getParameterInfo())
        emit setDefaultValue(static_cast<double>(row->defaultValue));
}

ParameterConnection::~ParameterConnection()
{
    proxy.detach();
}

zelPlugin::IDSPInterface* ParameterConnection::getDSPInterface() const
{
    zqDSP* dsp = proxy.getDSP();
    return dsp ? dsp->asDSPInterface() : nullptr;
}

const zqParameterInfo* ParameterConnection::getParameterInfo()
{
    return proxy.getParameterInfo(index);
}

void ParameterConnection::valueChanged(double val)
{
    // A change outside a gesture is a gesture of its own.
    const bool wrap = !gesture;
    if (wrap)
        emit signalBeginValueChange();
    if (zqDSP* dsp = proxy.getDSP())
        dsp->setParameter(index, static_cast<float>(val));
    emit signalValueChange();
    if (wrap)
        emit signalEndValueChange();
}

void ParameterConnection::beginValueChange()
{
    gesture = true;
    emit signalBeginValueChange();
}

void ParameterConnection::endValueChange()
{
    gesture = false;
    emit signalEndValueChange();
}

void ParameterConnection::activated(int) {}

void ParameterConnection::getValueText(QString& ins, double value)
{
    ins = formatValueText(ins, getParameterInfo(), value);
}

float ParameterConnection::currentValueForText()
{
    zqDSP* dsp = proxy.getDSP();
    if (!dsp || isPseudoIndex(index))
        return 0.0f;
    if (auto* patch = dynamic_cast<Zel::N4::N4Patch*>(dsp->getOwner())) {
        const int part = patch->getPartIndex(dsp);
        return part < 0 ? 0.0f : patch->getPartParameter(part, static_cast<std::uint32_t>(index));
    }
    return dsp->getParameter(index);
}

void ParameterConnection::getValueFromText(QString ins, double& value)
{
    const zqParameterInfo* row = getParameterInfo();
    if (!row)
        return;
    const float current = currentValueForText();
    if (!row->type) {
        value = static_cast<double>(current);
        return;
    }
    const QByteArray text = ins.toLatin1();
    value = static_cast<double>(row->type->fromString(text.constData(), current));
}

void ParameterConnection::contextMenuRequested(QPoint pos)
{
    emit signalContextMenuRequested(pos);
}

void ParameterConnection::displayValueRequested()
{
    emit signalDisplayValueRequested();
}
