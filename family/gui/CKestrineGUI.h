#pragma once
// The product family's editor root: the object behind interface id 1005 that the host
// adapters drive. The plug-in object builds it hidden on the first request for 1005; the
// product's editor derives from it, builds its form into PluginFrame (pluginFrame()) and
// sets its product values:
//
//   class ProductGUI : public CKestrineGUI {
//       ProductGUI(zelPlugin::CPlugin* plugin) : CKestrineGUI(plugin) {
//           controller()->registerAction("PlayPage", new CreatePageAction(controller(), "PlayPage"));
//           controller()->setDefaultPageKey("PlayPage");
//           ... build the form into pluginFrame(), give the controller its page frame ...
//           controller()->triggerAction("PlayPage");
//           setPitchWheelName("PitchWheel");
//       }
//   };
//
// What it adds to the generic root (zel::QtGui): the framework form (MainBg holding
// PluginFrame, whose dynamic properties "dispatcher" and "router" let widgets find the
// editor's Dispatcher and the Router), the Dispatcher wired to the Router, the page and
// action controller "KE_Controller", the on-screen keyboard controller while attached to a
// host window, the MIDI-learn context menu, the editor-state block (getState / setState
// through the controller's state) and the hand-over of a state restore that arrives on a
// thread other than the editor's.
#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>

#include "family/gui/QtGui.h"
#include "family/plugin/CKestrinePlugin.h"
#include "framework/CInterfaceComponent.h"

class CKestrineController;
class CKestrineGUI;
class CKestrineKeyboardController;
class Dispatcher;
class InstanceAssignments;
class MidiLearnMenuProvider;
class QGridLayout;
class QVBoxLayout;
class Router;
class zqContextMenu;
class zqFrame;
namespace zelPlugin {
class CPlugin;
class IAutomationInterface;
class IDSPInterface;
} // namespace zelPlugin

// The framework form: the root named "MainFrame" (unless named already), 80 x 46, a grid
// layout "gridLayout" without margins holding the frame "MainBg", which holds a vertical
// box "vboxLayout" (no spacing, no margins) with the frame "PluginFrame".
class Ui_MainFrame {
public:
    QGridLayout* gridLayout = nullptr;
    zqFrame* MainBg = nullptr;
    QVBoxLayout* vboxLayout = nullptr;
    zqFrame* PluginFrame = nullptr;

    void setupUi(QWidget* MainFrame);
    void retranslateUi(QWidget* MainFrame);
};

// Carries a state restore from a foreign thread to the editor's thread.
class KEGUIInterProcess : public QObject {
    Q_OBJECT
public:
    explicit KEGUIInterProcess(CKestrineGUI* root) : root_(root) {}
    // Restores from data (size bytes) through the root's setState; false once the root
    // is gone.
    Q_INVOKABLE bool restoreState(const char* data, long size, bool isPreset);
    // The root is being deleted: a restore still queued for it does nothing.
    void forgetRoot() { root_ = nullptr; }

private:
    CKestrineGUI* root_;
};

class CKestrineGUI : public zel::QtGui,
                     public Ui_MainFrame,
                     public zel::CInterfaceComponent,
                     public IKestrineSettingsCompatibility {
    Q_OBJECT
public:
    static constexpr std::int32_t kInterfaceId = 1005;
    static constexpr const char* kIncompatibleSettingsPage = "IncompatibleSettingsPage";
    static constexpr const char* kControllerName = "KE_Controller";
    static constexpr const char* kProductName = "Torvix";

    // Builds the hidden root for the plug-in object (the source of interfaces 1002, 3, 2
    // and 4). The plug-in object may be null (nothing wired).
    explicit CKestrineGUI(zelPlugin::CPlugin* plugin);
    ~CKestrineGUI() override;

    // --- zelPlugin::IRTASGUIInterface (the rest as in zel::QtGui) ---
    void attach(void* parentWindow, std::int32_t dx, std::int32_t dy) override;
    void detach() override;
    void idle() override;
    // Through the Router; nothing without one.
    void setParameter(std::int32_t index, float value) override;
    void setAutomationState(std::int32_t index, std::int32_t state) override;
    // The flat index of the first parameter bound to the widget at (x, y) that shows its
    // automation ("automationLayer" above 0), else -1.
    std::int32_t parameterAt(std::int32_t x, std::int32_t y) override;
    // The editor-state block. From a thread other than the editor's the bytes are copied
    // and restored on the editor's thread (at the next idle); true at once.
    bool restoreState(const char* data, std::int32_t size, bool isPreset) override;
    // The controller's editor state; null (size untouched) when it is empty. The buffer
    // stays valid until the next call or the editor's deletion.
    const char* saveState(std::int32_t* size) override;

    // --- IKestrineSettingsCompatibility ---
    // false: the incompatible-settings page comes up; true: the default page comes back
    // when the incompatible-settings page was the last one chosen. Either happens on the
    // editor's thread from a zero-delay timer (a call from another thread is carried over).
    void setSettingsCompatible(bool compatible) override;

    // The framework's own virtual operations.
    virtual bool restoreState(QDataStream& stream, bool isPreset);
    virtual bool saveState(QDataStream& stream);
    virtual void setPitchWheelName(const QString& name);
    virtual void setModWheelName(const QString& name);
    virtual Dispatcher* dispatcher() const { return dispatcher_; }

    // Editor-state helpers under the interface's names.
    bool setState(const char* data, long size, bool isPreset) { return restoreState(data, static_cast<std::int32_t>(size), isPreset); }
    const char* getState(std::int32_t* size) { return saveState(size); }

    CKestrineController* controller() const { return controller_; }
    CKestrineKeyboardController* keyboardController() const { return keyboard_; }
    zqFrame* pluginFrame() const { return PluginFrame; }
    zelPlugin::CPlugin* plugin() const { return plugin_; }
    Router* router() const { return router_; }
    InstanceAssignments* assignments() const { return assignments_; }
    const QString& pitchWheelName() const { return pitchWheelName_; }
    const QString& modWheelName() const { return modWheelName_; }
    zqContextMenu* contextMenu() const;
    MidiLearnMenuProvider* midiLearnMenu() const { return midiLearn_; }
    KEGUIInterProcess* interProcess() const { return interProcess_; }
    bool acceptsAutomationRequests() const { return automationRequests_ != nullptr; }
    // The five context-menu colours.
    const QColor* menuColors() const { return menuColors_; }

protected:
    // Every bound widget from its DSP's value, or from the host's value the Router holds for
    // the DSP until the next block (the host may have stopped processing without saying so).
    void refreshValues() override;
    // The same for the widgets inside within only (all of them when it is null).
    void refreshValuesWithin(QWidget* within);

public slots:
    virtual void enterPage();
    virtual void leavePage();
    void automationRequestedAt(QWidget* widget, QPoint point);
    virtual void contextMenuRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, QPoint position);

private:
    zelPlugin::CPlugin* plugin_;
    Router* router_ = nullptr;
    InstanceAssignments* assignments_ = nullptr;
    CKestrineController* controller_ = nullptr;
    CKestrineKeyboardController* keyboard_ = nullptr;
    zelPlugin::IAutomationInterface* automation_ = nullptr;
    zelPlugin::IAutomationInterface* automationRequests_ = nullptr;
    Dispatcher* dispatcher_ = nullptr;
    QByteArray stateBuffer_;
    QString modWheelName_;
    QString pitchWheelName_;
    bool showProductName_ = true;
    QColor menuColors_[5];
    QPointer<zqContextMenu> contextMenu_; // its window may be held elsewhere (and go with its holder)
    MidiLearnMenuProvider* midiLearn_ = nullptr;
    KEGUIInterProcess* interProcess_ = nullptr;
};
