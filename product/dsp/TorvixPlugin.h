#pragma once
// The product's per-instance plug-in object (created by class name "ZELPluginInstance"
// with the host adapter). The first request for the Router (id 1002) assembles the DSP
// side: the Router, the product DSP with its engine patch, the DSP's observer chain with
// the Router in it, the MIDI assignments with the product's defaults, and the product
// controller. The first request for the editor (id 1005) builds the editor.
//
// The product DSP, the product controller and the editor are built by factories that
// their own code installs (see the set...Factory functions). Until one is installed the
// part is left out: no DSP means a silent Router, no controller means no ids 5 and 6,
// no editor means id 1005 answers null.
//
// Interface ids of a built object: 1 stream information, 2 and 1003 the host adapter,
// 3 InstanceAssignments, 4 the DSP's asynchronous MIDI input, 5 and 6 the product
// controller, 7 the plug-in object itself, 1002 the Router, 1005 the editor.
#include <QObject>

#include <cstdint>

#include "family/plugin/CKestrinePlugin.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/Router.h"
#include "framework/IAutomationInterface.h"
#include "framework/IPostInitInterface.h"
#include "framework/zqDSP.h"

class TorvixPlugin;

// What the product DSP's factory hands back.
struct TorvixDSPParts {
    // The DSP; the Router owns it from then on and releases it.
    zqDSP* dsp = nullptr;
    // The DSP's asynchronous MIDI input for the on-screen keyboard, filed under id 4.
    zel::CInterfaceComponent* asyncMidi = nullptr;
    // Installs the product's default MIDI controller assignments.
    void (*addDefaultAssignments)(zqDSP* dsp, InstanceAssignments* assignments) = nullptr;
    // Gives the DSP's preset record the host adapter's automation interface.
    void (*setAutomation)(zqDSP* dsp, zelPlugin::IAutomationInterface* automation) = nullptr;
};
// Builds the product DSP for the host adapter's DSP parent and the stream information.
using TorvixDSPFactory = TorvixDSPParts (*)(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

// What the product controller's factory hands back.
struct TorvixControllerParts {
    // The preset controller, filed under ids 6 (program change) and 5 (program list).
    zel::CInterfaceComponent* component = nullptr;
    // The controller object: it has the slot programChange(int), and the plug-in object
    // deletes it.
    QObject* object = nullptr;
    // Loads the default preset (post-initialisation); may be null.
    void (*loadDefault)(QObject* controller) = nullptr;
};
// Builds the controller for the DSP, the plug-in object, the Router and the product name.
using TorvixControllerFactory = TorvixControllerParts (*)(zqDSP* dsp, TorvixPlugin* plugin, Router* router,
                                                          const char* productName);

// What the editor's factory hands back.
struct TorvixEditorParts {
    // Filed under its own id, 1005.
    zel::CInterfaceComponent* component = nullptr;
    // The editor as the host adapters drive it; the plug-in object releases it.
    zelPlugin::IRTASGUIInterface* gui = nullptr;
};
// Builds the hidden editor for the plug-in object; it reaches the controller and the DSP
// through the plug-in object to register its notifications.
using TorvixEditorFactory = TorvixEditorParts (*)(TorvixPlugin* plugin);

class TorvixPlugin : public CKestrinePlugin, public zelPlugin::IPostInitInterface {
public:
    static constexpr const char* kProductName = "Torvix";
    static constexpr const char* kControllerName = "TorvixController";
    static constexpr std::int32_t kPostInitId = 7;

    explicit TorvixPlugin(zelPlugin::CExternalInterfaceAdapter* adapter);
    // Releases the Router (and with it the DSP), releases the editor, deletes the controller.
    ~TorvixPlugin() override;

    // Builds the DSP side on the first request for 1002 and the editor on the first
    // request for 1005, then answers from the interface map.
    zel::CInterfaceComponent* getInterface(const std::int32_t& id) override;

    // Loads the default preset through the controller, when there is one. Always true.
    bool postInit() override;

    Router* getRouter() const { return router_; }
    zqDSP* getDSP() const { return dsp_; }
    QObject* getController() const { return controller_.object; }
    zelPlugin::IRTASGUIInterface* getEditor() const { return editor_.gui; }

    // The factories (process-wide; installed by the code of each part).
    static void setDSPFactory(TorvixDSPFactory factory);
    static TorvixDSPFactory dspFactory();
    static void setControllerFactory(TorvixControllerFactory factory);
    static TorvixControllerFactory controllerFactory();
    static void setEditorFactory(TorvixEditorFactory factory);

private:
    void buildDSPSide();
    void buildEditor();

    Router* router_ = nullptr;
    zqDSP* dsp_ = nullptr;
    TorvixEditorParts editor_;
    TorvixControllerParts controller_;
};

// Registers the creators "ZELInitObject" (TorvixInitObject) and "ZELPluginInstance"
// (TorvixPlugin). Runs at library load; calling it again does nothing.
void torvixRegisterCreators();

// Installs the preset controller factory (product/dsp/TorvixControllerFactory.cpp);
// without replace only when no controller factory is installed yet. Runs at library load.
void installTorvixPresetControllerFactory(bool replace);
