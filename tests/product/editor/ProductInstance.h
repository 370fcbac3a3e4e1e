#pragma once
// The product with its editor as the editor tests and the editor bench build it: what a
// plug-in instance needs registered, and an instance bound to a test host.
#include "EditorTestSupport.h"
#include "framework/InterfaceIds.h"
#include "product/dsp/TorvixDSP.h"
#include "product/dsp/TorvixPlugin.h"
#include "product/editor/TorvixEditorRegistration.h"
#include "product/editor/TorvixGUI.h"
#include "product/editor/resources/EditorResources.h"
#include "tools/n4render/N4Render.h"

namespace editortest {

// The editor's resources, the engine's modules, the product's DSP and editor factories
// and its pages; the editor is built as without a display (a hidden window).
inline void registerProduct()
{
    torvix::registerEditorResources();
    n4render::registerModules();
    installTorvixDSPFactory();
    installTorvixEditorFactories();
    registerTorvixPages();
    setTorvixEditorWithoutDisplay(true);
}

// A plug-in object whose automation and DSP parent are the host (release() deletes it).
inline TorvixPlugin* newProductInstance(NodeHost& host)
{
    auto* plugin = new TorvixPlugin(&host);
    plugin->addInterface(&host, zel::InterfaceId::Automation);
    plugin->addInterface(&host, zel::InterfaceId::DSPParent);
    return plugin;
}

} // namespace editortest
