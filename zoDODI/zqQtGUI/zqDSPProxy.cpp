#include "zoDODI/zqQtGUI/zqDSPProxy.h"

#include "framework/N4ObserverChain.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"

namespace {
const zqParameterTypeOnOff s_onOff;
}

const zqParameterInfo muteParameterInfo = {'mute', "Mute/Bypass", 0, 0.0f, "Mute/Bypass", &s_onOff, nullptr, 2, nullptr};
const zqParameterInfo soloParameterInfo = {'solo', "Solo", 0, 0.0f, "Solo", &s_onOff, nullptr, 2, nullptr};

zqDSPProxy::zqDSPProxy(zqDSP* d, zqObserver* t) : dsp(d), target(t) {}

zqDSPProxy::~zqDSPProxy()
{
    detach();
}

void zqDSPProxy::attach()
{
    if (dsp)
        dsp->ensureObserverChain()->add(this);
}

void zqDSPProxy::detach()
{
    if (dsp)
        if (Zel::N4::N4ObserverChain* chain = dsp->getObserverChain())
            chain->remove(this);
}

void zqDSPProxy::notify(zqDSP* source, int type, int index, float value, void* data, int size)
{
    if (source == dsp && target)
        target->notify(source, type, index, value, data, size);
    if (type == kSourceDestroyed)
        dsp = nullptr;
}

void zqDSPProxy::idle()
{
    if (target)
        target->idle();
}

bool zqDSPProxy::acceptsAnyThread()
{
    return false;
}

const zqParameterInfo* zqDSPProxy::getParameterInfo(int index)
{
    if (index == static_cast<int>('mute'))
        return &muteParameterInfo;
    if (index == static_cast<int>('solo'))
        return &soloParameterInfo;
    return dsp ? dsp->getParameterInfo(index) : nullptr;
}
