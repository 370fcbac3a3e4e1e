#include "product/dsp/TorvixPlugin.h"

#include <atomic>

#include "framework/IRTASGUIInterface.h"
#include "framework/InterfaceIds.h"
#include "framework/N4ObserverChain.h"

namespace {

std::atomic<TorvixDSPFactory> g_dspFactory{nullptr};
std::atomic<TorvixControllerFactory> g_controllerFactory{nullptr};
std::atomic<TorvixEditorFactory> g_editorFactory{nullptr};

const std::int32_t kIdAutomation = zel::InterfaceId::Automation;
const std::int32_t kIdAsyncMidi = zel::InterfaceId::AsyncMidi;
const std::int32_t kIdProgramList = zel::InterfaceId::ProgramList;
const std::int32_t kIdProgramChange = zel::InterfaceId::ProgramChange;
const std::int32_t kIdRouter = zel::InterfaceId::Router;
const std::int32_t kIdDSPParent = zel::InterfaceId::DSPParent;
const std::int32_t kIdEditor = zel::InterfaceId::Editor;

} // namespace

void TorvixPlugin::setDSPFactory(TorvixDSPFactory factory)
{
    g_dspFactory.store(factory);
}

TorvixDSPFactory TorvixPlugin::dspFactory()
{
    return g_dspFactory.load();
}

void TorvixPlugin::setControllerFactory(TorvixControllerFactory factory)
{
    g_controllerFactory.store(factory);
}

TorvixControllerFactory TorvixPlugin::controllerFactory()
{
    return g_controllerFactory.load();
}

void TorvixPlugin::setEditorFactory(TorvixEditorFactory factory)
{
    g_editorFactory.store(factory);
}

TorvixPlugin::TorvixPlugin(zelPlugin::CExternalInterfaceAdapter* adapter)
    : CKestrinePlugin(adapter, QString::fromLatin1(kProductName))
{
    addInterface(this, kPostInitId);
}

TorvixPlugin::~TorvixPlugin()
{
    // The Router releases the DSP; the DSP goes before the editor and the controller.
    if (router_) {
        removeInterface(kIdRouter);
        removeInterface(kIdAsyncMidi);
        setRouterFace(nullptr);
        Router* router = router_;
        router_ = nullptr;
        dsp_ = nullptr;
        router->release();
    }
    if (editor_.gui) {
        removeInterface(kIdEditor);
        setEditorFace(nullptr);
        editor_.gui->release();
        editor_ = TorvixEditorParts();
    }
    if (controller_.object) {
        removeInterface(kIdProgramChange);
        removeInterface(kIdProgramList);
        delete controller_.object;
        controller_ = TorvixControllerParts();
    }
}

zel::CInterfaceComponent* TorvixPlugin::getInterface(const std::int32_t& id)
{
    if (id == kIdRouter && !router_)
        buildDSPSide();
    if (id == kIdEditor && !editor_.component)
        buildEditor();
    return CKestrinePlugin::getInterface(id);
}

bool TorvixPlugin::postInit()
{
    if (controller_.object && controller_.loadDefault)
        controller_.loadDefault(controller_.object);
    return true;
}

void TorvixPlugin::buildDSPSide()
{
    zel::CInterfaceComponent* adapterFace = CKestrinePlugin::getInterface(kIdDSPParent);
    auto* hostParent = dynamic_cast<zelPlugin::IDSPParentInterface*>(adapterFace);

    router_ = new Router(hostParent);

    TorvixDSPParts parts;
    if (TorvixDSPFactory factory = dspFactory())
        parts = factory(dynamic_cast<zqDSP_Parent*>(adapterFace), getStreamInfo());
    dsp_ = parts.dsp;
    router_->setDSP(dsp_ ? dsp_->asDSPInterface() : nullptr);
    router_->reserveAutomationStates(router_->getParameterCount(false));
    if (dsp_)
        dsp_->ensureObserverChain()->add(router_);

    auto* holder = new CKestrineDSPHolder;
    holder->dsp = dsp_;
    setDSPHolder(holder);

    auto* automation = dynamic_cast<zelPlugin::IAutomationInterface*>(CKestrinePlugin::getInterface(kIdAutomation));
    router_->setAutomation(automation);
    if (dsp_ && parts.setAutomation)
        parts.setAutomation(dsp_, automation);

    auto* assignments = new InstanceAssignments(hostParent, router_, dsp_ ? dsp_->asDSPInterface() : nullptr, holder);
    setAssignments(assignments);
    if (dsp_ && parts.addDefaultAssignments)
        parts.addDefaultAssignments(dsp_, assignments);

    if (dsp_)
        dsp_->setName(kProductName);

    addInterface(router_, kIdRouter);
    if (parts.asyncMidi)
        addInterface(parts.asyncMidi, kIdAsyncMidi);
    addComponent(assignments);
    setRouterFace(router_);

    TorvixControllerFactory controllerFactory = g_controllerFactory.load();
    if (!controllerFactory)
        return;
    controller_ = controllerFactory(dsp_, this, router_, kProductName);
    if (!controller_.object)
        return;
    controller_.object->setObjectName(QString::fromLatin1(kControllerName));
    if (auto* node = dynamic_cast<zel::INode*>(controller_.object))
        node->setName(kControllerName);
    if (controller_.component) {
        addInterface(controller_.component, kIdProgramChange);
        addInterface(controller_.component, kIdProgramList);
    }
    QObject::connect(assignments, SIGNAL(programChange(int)), controller_.object, SLOT(programChange(int)));
}

void TorvixPlugin::buildEditor()
{
    TorvixEditorFactory factory = g_editorFactory.load();
    if (!factory)
        return;
    editor_ = factory(this);
    if (!editor_.component)
        return;
    addComponent(editor_.component);
    setEditorFace(editor_.gui);
}
