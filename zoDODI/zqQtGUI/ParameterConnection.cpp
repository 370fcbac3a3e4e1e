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

    // What the widget may offer, in the order the links are made: its signal to our slot
    // (or signal), or our signal to its slot. Whatever the widget lacks is skipped.
    struct Link {
        const char* widgetSide;
        QMetaMethod::MethodType widgetKind;
        const char* ourSide;
    };
    static const Link kLinks[] = {
        {"valueChanged(double)", QMetaMethod::Signal, "valueChanged(double)"},
        {"setValue(double)", QMetaMethod::Slot, "setValue(double)"},
        {"setValueOffset(double)", QMetaMethod::Slot, "setValueOffset(double)"},
        {"beginValueChange()", QMetaMethod::Signal, "beginValueChange()"},
        {"endValueChange()", QMetaMethod::Signal, "endValueChange()"},
        {"setDefaultValue(double)", QMetaMethod::Slot, "setDefaultValue(double)"},
        {"setAutomation(int)", QMetaMethod::Slot, "setAutomationState(int)"},
        {"getValueText(QString&,double)", QMetaMethod::Signal, "getValueText(QString&,double)"},
        {"getValueFromText(QString,double&)", QMetaMethod::Signal, "getValueFromText(QString,double&)"},
        {"displayValueRequested()", QMetaMethod::Signal, "displayValueRequested()"},
        {"contextMenuRequested(QPoint)", QMetaMethod::Signal, "contextMenuRequested(QPoint)"},
        {"stateChanged()", QMetaMethod::Signal, "stateChanged()"},
    };
    for (const Link& link : kLinks) {
        const QMetaMethod theirs = methodOf(widget->metaObject(), link.widgetSide, link.widgetKind);
        if (!theirs.isValid())
            continue;
        if (link.widgetKind == QMetaMethod::Signal)
            connect(widget, theirs, this, ownMethod(this, link.ourSide));
        else
            connect(this, ownMethod(this, link.ourSide), widget, theirs);
    }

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
    // A binding that goes mid-gesture (its widget took another target) closes it.
    going = true;
    endValueChange();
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
    if (zqDSP* dsp = proxy.getDSP()) {
        setting = true;
        dsp->setParameter(index, static_cast<float>(val));
        setting = false;
    }
    emit signalValueChange();
    if (wrap)
        emit signalEndValueChange();
}

void ParameterConnection::beginValueChange()
{
    if (gesture)
        return; // one gesture at a time: the host sees each begin closed by its end
    gesture = true;
    emit signalBeginValueChange();
}

void ParameterConnection::endValueChange()
{
    if (!gesture)
        return; // closed already (the editor's teardown closes what is open)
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
