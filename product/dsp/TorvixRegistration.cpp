// Registration of the product's init object and plug-in object by class name.
#include <mutex>

#include "framework/CFactory.h"
#include "product/dsp/TorvixInitObject.h"
#include "product/dsp/TorvixPlugin.h"

namespace {

zelPlugin::CInitObject* createInitObject()
{
    return new TorvixInitObject;
}

zelPlugin::CPlugin* createPlugin(zelPlugin::CExternalInterfaceAdapter* adapter)
{
    return new TorvixPlugin(adapter);
}

const bool g_creatorsRegistered = (torvixRegisterCreators(), true);

} // namespace

void torvixRegisterCreators()
{
    static std::once_flag once;
    std::call_once(once, [] {
        zel::CFactory<zelPlugin::CInitObject>::registerClass("ZELInitObject", &createInitObject);
        zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>::registerClass("ZELPluginInstance",
                                                                                                 &createPlugin);
    });
}
