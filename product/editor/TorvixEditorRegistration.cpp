/*
 * Connects the editor classes to the plug-in object, which knows them only through factory
 * functions. Loading the library registers the page factories and installs the controller, editor
 * and MIDI-learn menu factories. A plug-in instance then gets its controller from makeController
 * and its window from makeEditor, which looks the controller up on the plug-in to bind the two.
 */
#include "product/editor/TorvixEditorRegistration.h"

#include <QCoreApplication>

#include <cstdio>

#include "family/gui/CKestrineController.h"
#include "family/gui/MissingContentPage.h"
#include "product/dsp/TorvixPlugin.h"
#include "product/editor/resources/EditorResources.h"
#include "product/editor/PlayPage.h"
#include "product/editor/SetupPage.h"
#include "product/editor/TorvixController.h"
#include "product/editor/TorvixGUI.h"
#include "product/editor/TorvixMidiLearnMenu.h"
#include "zoDODI/zqQtGUI/zqApplication.h"

namespace {

const char* const kPlayPage = "PlayPage";
const char* const kSetupPage = "SetupPage";

TorvixControllerParts makeController(zqDSP* dsp, TorvixPlugin* plugin, Router* router, const char* productName)
{
    TorvixControllerParts parts;
    auto* controller = new TorvixController(dsp, plugin, QString::fromLatin1(productName));
    controller->setDSP(dsp);
    controller->setRouter(router);
    parts.object = controller;
    parts.component = controller;
    // The cast back is valid because the callback is meant for parts.object, the TorvixController
    // made just above.
    parts.loadDefault = [](QObject* c) { static_cast<TorvixController*>(c)->loadDefaultPreset(); };
    return parts;
}

// Empty parts mean that the instance runs without an editor. The without-display switch lifts only
// the need for a display: an application object must exist and the calling thread must be its GUI
// thread.
TorvixEditorParts makeEditor(TorvixPlugin* plugin)
{
    TorvixEditorParts parts;
    if (!torvixDisplayAvailable() && !(torvixEditorWithoutDisplay() && QCoreApplication::instance()))
        return parts;
    if (!zqApplication::onGuiThread()) {
        // Widgets live on the thread of the process's one Qt application; a host (or a
        // second door) that makes this instance on another thread gets it without an editor.
        std::fprintf(stderr, "Torvix: this instance has no editor: it was made on a thread other than the one "
                             "that runs the process's Qt user interface\n");
        return parts;
    }
    auto* gui = new TorvixGUI(plugin);
    // The controller has to be on the plug-in by now. Otherwise the cast gives null and the window
    // is built without its preset-path notification.
    if (auto* controller = qobject_cast<TorvixController*>(plugin->getController()))
        gui->bindController(controller, plugin->getDSP() ? plugin->getDSP()->asDSPInterface() : nullptr);
    parts.component = gui;
    parts.gui = gui;
    return parts;
}

// Load-time registrations of the bundle: the images first (and last away), then the
// pages and the factories.
const torvix::EditorResourcesForLibraryLifetime g_editorResources;
struct LoadTime {
    LoadTime()
    {
        registerTorvixPages();
        installTorvixEditorFactories();
    }
    ~LoadTime() { unregisterTorvixPages(); }
};
// Keep this below g_editorResources: objects in one source file are constructed in order of
// definition and destroyed in reverse, so the images outlast the page registrations.
const LoadTime g_loadTime;

} // namespace

void registerTorvixPages()
{
    registerPageFactory(CKestrineController::kMissingContentPage, [](QWidget* parent) -> Page* { return new MissingContentPage(parent); });
    registerPageFactory(kPlayPage, [](QWidget* parent) -> Page* { return new PlayPage(parent); });
    registerPageFactory(kSetupPage, [](QWidget* parent) -> Page* { return new SetupPage(parent); });
}

void unregisterTorvixPages()
{
    unregisterPageFactory(CKestrineController::kMissingContentPage);
    unregisterPageFactory(kPlayPage);
    unregisterPageFactory(kSetupPage);
}

void installTorvixEditorFactories()
{
    TorvixPlugin::setControllerFactory(&makeController);
    TorvixPlugin::setEditorFactory(&makeEditor);
    setMidiLearnMenuFactory(&TorvixMidiLearnMenu::create);
}
