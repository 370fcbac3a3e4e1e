#pragma once
// Applies a settings file for the page controller (a page that offers sounds of its own
// asks for one by name): the file is the controller's settings folder (empty in this
// product) followed by the name. Its plug-in chunk ('Qhem' in either byte order) goes
// to the plug-in object as 'chnk', its values to the Router for the indices that both
// have, then the name without its trailing ".qmx" (any case) goes to the Router's DSP
// under 3188 and 'plfi' follows. No report to the host. False, with nothing applied, when the file
// could not be read or does not read whole (PresetBrowserController::readsWhole).
// The page controller is any class offering plugin() (the plug-in object) and routerDsp()
// (the Router's DSP face); either may be null.
#include <QString>

class CKestrinePlugin;
namespace zelPlugin {
class IDSPInterface;
} // namespace zelPlugin

bool applySettingsFile(CKestrinePlugin* plugin, zelPlugin::IDSPInterface* routerDsp, const QString& name,
                       const QString& settingsFolder = QString());

template <typename PageController>
bool applySettingsFile(PageController& controller, const QString& name, const QString& settingsFolder = QString())
{
    return applySettingsFile(controller.plugin(), controller.routerDsp(), name, settingsFolder);
}
