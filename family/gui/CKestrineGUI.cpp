#include "family/gui/CKestrineGUI.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>

#include <atomic>

#include "family/gui/CKestrineController.h"
#include "family/gui/CKestrineKeyboardController.h"
#include "family/gui/MidiLearnMenuProvider.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/QDataStreamQt43.h"
#include "family/plugin/Router.h"
#include "family/plugin/RouterDispatcherLink.h"
#include "framework/IAutomationInterface.h"
#include "framework/IMIDIInterface.h"
#include "framework/InterfaceIds.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqApplication.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"
#include "zoDODI/zqQtGUI/zqEditorLook.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

namespace {

zel::CInterfaceComponent* interfaceOf(zelPlugin::CPlugin* plugin, std::int32_t id)
{
    return plugin ? plugin->getInterface(id) : nullptr;
}

const char* const kMainBgRenderData =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/visualized.png;pixmapAlignment[Alignment]=Center;"
    "bumpLeft[int]=0;bumpTop[int]=0;bumpRight[int]=0;bumpBottom[int]=0;bumpClipMode[int]=3;";

} // namespace

// --- the framework form ---

void Ui_MainFrame::setupUi(QWidget* MainFrame)
{
    if (MainFrame->objectName().isEmpty())
        MainFrame->setObjectName(QStringLiteral("MainFrame"));
    MainFrame->resize(80, 46);
    gridLayout = new QGridLayout(MainFrame);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    MainBg = new zqFrame(MainFrame);
    MainBg->setObjectName(QStringLiteral("MainBg"));
    vboxLayout = new QVBoxLayout(MainBg);
    vboxLayout->setSpacing(0);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setContentsMargins(0, 0, 0, 0);
    PluginFrame = new zqFrame(MainBg);
    PluginFrame->setObjectName(QStringLiteral("PluginFrame"));
    vboxLayout->addWidget(PluginFrame);
    gridLayout->addWidget(MainBg, 0, 0, 1, 1);
    retranslateUi(MainFrame);
    QMetaObject::connectSlotsByName(MainFrame);
}

void Ui_MainFrame::retranslateUi(QWidget* MainFrame)
{
    MainFrame->setWindowTitle(QCoreApplication::translate("MainFrame", "Form"));
    MainBg->setProperty("renderData", QVariant(QCoreApplication::translate("MainFrame", kMainBgRenderData)));
}

// --- the restore carrier ---

bool KEGUIInterProcess::restoreState(const char* data, long size, bool isPreset)
{
    return root_ ? root_->setState(data, size, isPreset) : false;
}

// --- the editor root ---

CKestrineGUI::CKestrineGUI(zelPlugin::CPlugin* plugin)
    : zel::QtGui(nullptr, Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      zel::CInterfaceComponent(kInterfaceId), plugin_(plugin)
{
    setFocusPolicy(Qt::ClickFocus);
    hide();

    zel::CInterfaceComponent* routerComponent = interfaceOf(plugin_, zel::InterfaceId::Router);
    router_ = dynamic_cast<Router*>(routerComponent);
    assignments_ = dynamic_cast<InstanceAssignments*>(interfaceOf(plugin_, zel::InterfaceId::MidiInput));
    automation_ = dynamic_cast<zelPlugin::IAutomationInterface*>(interfaceOf(plugin_, zel::InterfaceId::Automation));
    // The kit's default menu colours.
    menuColors_[0] = QColor(0, 0, 0, 255);
    menuColors_[1] = QColor(120, 120, 120, 255);
    menuColors_[2] = QColor(155, 223, 17, 255);
    menuColors_[3] = QColor(255, 255, 255, 128);
    menuColors_[4] = QColor(80, 80, 80, 255);
    interProcess_ = new KEGUIInterProcess(this);

    setupUi(this);

    zel::INode* node = nullptr;
    if (router_)
        node = dynamic_cast<zel::INode*>(router_->getDSP());
    else
        node = dynamic_cast<zel::INode*>(routerComponent);
    zqDSP* dspRoot = dynamic_cast<zqDSP*>(node);

    dispatcher_ = new Dispatcher(dspRoot);
    dispatcher_->setEditorRoot(this);
    if (router_) {
        // A control shows the plug-in's value, a host's value that waits for the next block
        // included (when it is refreshed, and when the user lets it go).
        QPointer<Router> router(router_);
        dispatcher_->setCurrentValue([router](zelPlugin::IDSPInterface* dsp, int index, float& value) {
            return router && router->waitingValueOf(dsp, index, value);
        });
    }
    PluginFrame->setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(dispatcher_)));
    if (router_) {
        PluginFrame->setProperty("router", QVariant::fromValue(static_cast<void*>(router_)));
        linkDispatcherToRouter(dispatcher_, router_);
    }
    connect(dispatcher_, qOverload<zelPlugin::IDSPInterface*, long, QPoint>(&Dispatcher::contextMenuRequested), this,
            &CKestrineGUI::contextMenuRequested);

    controller_ = new CKestrineController(node, dynamic_cast<CKestrinePlugin*>(plugin_),
                                          router_ ? router_->getDSP() : nullptr, assignments_, true);
    controller_->setName(kControllerName);
    connect(controller_, &CKestrineController::pageCreated, this, &CKestrineGUI::enterPage);
    connect(controller_, &CKestrineController::pageAboutToBeDestroyed, this, &CKestrineGUI::leavePage);
    if (router_)
        connect(controller_, &CKestrineController::pageCreated, router_, &Router::resetAutomationLightsFromCache);

    controller_->registerAction(QString::fromLatin1(kIncompatibleSettingsPage),
                                new CreatePageAction(controller_, QString::fromLatin1(kIncompatibleSettingsPage)));
}

CKestrineGUI::~CKestrineGUI()
{
    delete keyboard_;
    keyboard_ = nullptr;
    delete controller_;
    controller_ = nullptr;
    // The widgets still standing must not find the deleted Dispatcher.
    PluginFrame->setProperty("dispatcher", QVariant());
    delete dispatcher_;
    dispatcher_ = nullptr;
    // Deleted here, not later: in a Qt host a deferred deletion would wait in the host's
    // event queue, maybe until after the library is gone. A restore still queued for the
    // carrier goes with it.
    interProcess_->forgetRoot();
    delete interProcess_;
    interProcess_ = nullptr;
    delete contextMenu_.data();
    contextMenu_ = nullptr;
    delete midiLearn_;
    midiLearn_ = nullptr;
}

zqContextMenu* CKestrineGUI::contextMenu() const
{
    return contextMenu_.data();
}

// --- host window ---

void CKestrineGUI::attach(void* parentWindow, std::int32_t dx, std::int32_t dy)
{
    zel::QtGui::attach(parentWindow, dx, dy);

    auto* midi = dynamic_cast<zelPlugin::IDSPAsyncMidiInterface*>(interfaceOf(plugin_, zel::InterfaceId::AsyncMidi));
    if (plugin_ && plugin_->isSettingsIncompatible())
        controller_->triggerAction(QString::fromLatin1(kIncompatibleSettingsPage));
    if (midi) {
        delete keyboard_;
        keyboard_ = new CKestrineKeyboardController(midi);
        if (!modWheelName_.isEmpty())
            keyboard_->setModWheelName(modWheelName_);
        if (!pitchWheelName_.isEmpty())
            keyboard_->setPitchWheelName(pitchWheelName_);
        keyboard_->attachKeyboards(this);
    }

    automationRequests_ =
        dynamic_cast<zelPlugin::IAutomationInterface*>(interfaceOf(plugin_, zel::InterfaceId::Automation));
    if (!automationRequests_)
        return;
    if (!automationRequests_->supportsAutomationRequest()) {
        automationRequests_ = nullptr;
        return;
    }
    if (zqApplication* app = zqApplication::instance())
        connect(app, &zqApplication::requestAutomationAt, this, &CKestrineGUI::automationRequestedAt,
                Qt::UniqueConnection);
}

void CKestrineGUI::detach()
{
    // What the user holds as the host closes the editor ends first, while the keyboard
    // controller still carries a key's note off and a wheel's way back to the sound.
    dispatcher_->endGestures();
    if (contextMenu_)
        contextMenu_->close();
    if (keyboard_) {
        keyboard_->detachKeyboards(this);
        delete keyboard_;
    }
    keyboard_ = nullptr;
    if (automationRequests_) {
        if (zqApplication* app = zqApplication::instance())
            disconnect(app, &zqApplication::requestAutomationAt, this, &CKestrineGUI::automationRequestedAt);
    }
    zel::QtGui::detach();
    closeOwnedWindows();
}

void CKestrineGUI::idle()
{
    if (!followHostVisibility())
        return;
    dispatcher_->idle();
    if (keyboard_)
        keyboard_->mirrorHeldNotes();
    if (showProductName_) {
        showProductName_ = false;
        controller_->showInfoText(QString::fromLatin1(kProductName));
    }
    if (assignments_) {
        zelPlugin::IDSPInterface* dsp = nullptr;
        std::int32_t index = -1;
        assignments_->takeLastLearned(&dsp, &index);
        if (dsp && index >= 0) {
            if (MultiPurposeDisplay* display = controller_->infoDisplay())
                display->someValueChanged(dsp, index);
        }
    }
    idleWork();
}

// --- parameters ---

void CKestrineGUI::refreshValues()
{
    refreshValuesWithin(nullptr);
}

void CKestrineGUI::refreshValuesWithin(QWidget* within)
{
    if (!dispatcher_ || !dispatcher_->isNotifyEnabled())
        return; // locked for a state load: its end brings every widget up to date
    dispatcher_->refreshWithin(within);
}

void CKestrineGUI::setParameter(std::int32_t index, float value)
{
    if (router_)
        router_->setParameter(index, value);
}

void CKestrineGUI::setAutomationState(std::int32_t index, std::int32_t state)
{
    if (router_)
        router_->setAutomationState(index, state);
}

std::int32_t CKestrineGUI::parameterAt(std::int32_t x, std::int32_t y)
{
    QWidget* widget = childAt(x, y);
    if (!widget || !router_ || !router_->getDispatcher())
        return -1;
    for (const zqDSP::zqParameter& p : dispatcher_->parametersOf(widget)) {
        const int flat = router_->flatIndexOfParameter(p);
        if (flat == -1)
            continue;
        bool ok = false;
        const int layer = widget->property("automationLayer").toInt(&ok);
        if (ok && layer > 0)
            return flat;
    }
    return -1;
}

void CKestrineGUI::automationRequestedAt(QWidget* widget, QPoint point)
{
    if (!automationRequests_ || !widget)
        return;
    const QPoint inRoot = widget->mapTo(this, point);
    const std::int32_t flat = parameterAt(inRoot.x(), inRoot.y());
    if (flat >= 0)
        automationRequests_->requestAutomation(flat);
}

// --- editor state ---

bool CKestrineGUI::restoreState(QDataStream& stream, bool isPreset)
{
    controller_->restoreState(stream, isPreset);
    return true;
}

bool CKestrineGUI::saveState(QDataStream& stream)
{
    controller_->saveState(stream);
    return true;
}

const char* CKestrineGUI::saveState(std::int32_t* size)
{
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        saveState(out);
    }
    if (bytes.isEmpty())
        return nullptr;
    stateBuffer_ = bytes;
    if (size)
        *size = static_cast<std::int32_t>(stateBuffer_.size());
    return stateBuffer_.constData();
}

bool CKestrineGUI::restoreState(const char* data, std::int32_t size, bool isPreset)
{
    // An empty block holds no editor state; restoring it would forget the page states.
    if (!data || size <= 0)
        return true;
    const QByteArray copy(data, size);
    if (QThread::currentThread() == interProcess_->thread()) {
        QDataStreamQt43 in(copy);
        return restoreState(in, isPreset);
    }
    // The caller may free its buffer as soon as we return: the queued call owns a copy.
    KEGUIInterProcess* carrier = interProcess_;
    QMetaObject::invokeMethod(
        carrier, [carrier, copy, isPreset]() { carrier->restoreState(copy.constData(), copy.size(), isPreset); },
        Qt::QueuedConnection);
    return true;
}

void CKestrineGUI::setSettingsCompatible(bool compatible)
{
    // The plug-in object reads state chunks on the host's state thread too; the page
    // choice is the editor thread's (and happens from a zero-delay timer anyway).
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, compatible]() { setSettingsCompatible(compatible); }, Qt::QueuedConnection);
        return;
    }
    const QString incompatible = QString::fromLatin1(kIncompatibleSettingsPage);
    if (!compatible)
        controller_->setPendingPage(incompatible);
    else if (controller_->currentActionKey() == incompatible)
        controller_->setPendingPage(controller_->defaultPageKey());
}

void CKestrineGUI::setPitchWheelName(const QString& name)
{
    pitchWheelName_ = name;
}

void CKestrineGUI::setModWheelName(const QString& name)
{
    modWheelName_ = name;
}

// --- pages and menus ---

void CKestrineGUI::enterPage()
{
    zqEditorLook::adopt(this);
    if (keyboard_)
        keyboard_->attachKeyboards(this);
    // A page is built anew each time it is shown. Its controls were bound while its form
    // still set them up, and from the DSP alone; now that it stands they take the plug-in's
    // values, those the host set that wait for the next block included.
    if (controller_ && controller_->currentPage())
        refreshValuesWithin(controller_->currentPage());
}

void CKestrineGUI::leavePage()
{
    // A key or wheel held on the page that goes ends while the keyboard controller still
    // listens to it.
    if (controller_ && controller_->currentPage())
        zqPressWatch::endWithin(controller_->currentPage());
    if (keyboard_)
        keyboard_->detachKeyboards(this);
}

void CKestrineGUI::contextMenuRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, QPoint position)
{
    auto* assignments = dynamic_cast<InstanceAssignments*>(interfaceOf(plugin_, zel::InterfaceId::MidiInput));
    if (!assignments)
        return;
    MidiLearnMenuFactory factory = midiLearnMenuFactory();
    delete midiLearn_;
    midiLearn_ = factory ? factory(controller_, dsp, assignments, parameterIndex) : nullptr;
    if (contextMenu_) {
        contextMenu_->clear();
    } else {
        contextMenu_ = new zqContextMenu(this);
        for (int i = 0; i < 5; ++i)
            contextMenu_->colors[i] = menuColors_[i];
        contextMenu_->applyStyle();
        zqEditorLook::adopt(contextMenu_);
    }
    if (midiLearn_)
        midiLearn_->fillMenu(contextMenu_);
    if (!contextMenu_->isEmpty())
        contextMenu_->popup(position);
}

// --- the MIDI-learn menu factory ---

MidiLearnMenuProvider::~MidiLearnMenuProvider() = default;

namespace {
std::atomic<MidiLearnMenuFactory> g_midiLearnFactory{nullptr};
}

void setMidiLearnMenuFactory(MidiLearnMenuFactory factory)
{
    g_midiLearnFactory.store(factory);
}

MidiLearnMenuFactory midiLearnMenuFactory()
{
    return g_midiLearnFactory.load();
}
