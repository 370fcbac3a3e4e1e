#include "product/editor/TorvixEditorRegistration.h"

#include <QCoreApplication>

#include "product/dsp/TorvixPlugin.h"
#include "product/editor/PlayPage.h"
#include "product/editor/SetupPage.h"
#include "product/editor/TorvixController.h"
#include "product/editor/TorvixGUI.h"

namespace {

const char* const kPlayPage = "PlayPage";
const char* const kSetupPage = "SetupPage";

TorvixControllerParts makeController(zqDSP* dsp, TorvixPlugin* plugin, Router* router, const char* productName)
{
    TorvixControllerParts parts;
    zelPlugin::IDSPInterface* face = dsp ? dsp->asDSPInterface() : nullptr;
    auto* controller = new TorvixController(face, nullptr, QString::fromLatin1(productName));
    controller->setDsp(face);
    controller->setRouter(router);
    parts.object = controller;
    // Programs for the host (ids 5 and 6) come with the preset browser; without it the
    // host keeps its single default program.
    parts.component = nullptr;
    parts.loadDefault = [](QObject* c) { static_cast<TorvixController*>(c)->loadDefault(); };
    (void)plugin;
    return parts;
}

TorvixEditorParts makeEditor(TorvixPlugin* plugin)
{
    TorvixEditorParts parts;
    if (!torvixDisplayAvailable() && !(torvixEditorWithoutDisplay() && QCoreApplication::instance()))
        return parts;
    auto* gui = new TorvixGUI(plugin);
    if (auto* controller = qobject_cast<TorvixController*>(plugin->getController()))
        gui->bindController(controller, plugin->getDSP() ? plugin->getDSP()->asDSPInterface() : nullptr);
    parts.component = gui;
    parts.gui = gui;
    return parts;
}

// Load-time registrations of the bundle.
struct LoadTime {
    LoadTime()
    {
        registerTorvixPages();
        installTorvixEditorFactories();
    }
    ~LoadTime() { unregisterTorvixPages(); }
};
const LoadTime g_loadTime;

} // namespace

void registerTorvixPages()
{
    registerPageFactory(kPlayPage, [](QWidget* parent) -> Page* { return new PlayPage(parent); });
    registerPageFactory(kSetupPage, [](QWidget* parent) -> Page* { return new SetupPage(parent); });
}

void unregisterTorvixPages()
{
    unregisterPageFactory(kPlayPage);
    unregisterPageFactory(kSetupPage);
}

void installTorvixEditorFactories()
{
    TorvixPlugin::setControllerFactory(&makeController);
    TorvixPlugin::setEditorFactory(&makeEditor);
}
