// Installs the product's preset controller in the product plug-in object: the first
// request for the DSP side then builds a PresetBrowserController on the DSP node, which
// serves program changes and the program list and loads the default preset. An editor
// that brings a controller class of its own installs its factory with
// TorvixPlugin::setControllerFactory; this one steps back when a factory is there.
#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"
#include "product/dsp/TorvixPlugin.h"

namespace {

TorvixControllerParts makePresetController(zqDSP* dsp, TorvixPlugin* plugin, Router* router, const char* productName)
{
    auto* controller = new PresetBrowserController(dsp, plugin, QString::fromUtf8(productName));
    controller->setDSP(dsp);
    controller->setRouter(router);
    TorvixControllerParts parts;
    parts.component = controller;
    parts.object = controller;
    parts.loadDefault = [](QObject* object) { static_cast<PresetBrowserController*>(object)->loadDefaultPreset(); };
    return parts;
}

struct Installer {
    Installer() { installTorvixPresetControllerFactory(false); }
};
const Installer s_installer;

} // namespace

void installTorvixPresetControllerFactory(bool replace)
{
    if (replace || !TorvixPlugin::controllerFactory())
        TorvixPlugin::setControllerFactory(&makePresetController);
}
