#pragma once
// The product controller (node "TorvixController", a child of the product DSP's node):
// the preset actions "OpenPatchMenu", "PresetLeft", "PresetRight" and "SavePatch", the
// product's "Randomize", MIDI program changes, and the current preset path for the
// preset browser. Widgets reach its actions as "./TorvixController/Randomize" and so on.
//
// The preset actions and program changes call into the preset browser through
// TorvixPresetHooks, which the preset browser installs; until one is installed they do
// nothing (and answer false).
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

#include "framework/CInterfaceComponent.h"
#include "framework/Node.h"
#include "zoDODI/zqQtGUI/Action.h"

class NotificationFactory;
class QWidget;
class Router;
class TorvixController;
namespace zelPlugin {
class IDSPInterface;
}

// What the preset browser offers the controller; any entry may be null.
struct TorvixPresetHooks {
    bool (*openPatchMenu)(TorvixController* controller, QWidget* editor) = nullptr;
    bool (*presetLeft)(TorvixController* controller) = nullptr;
    bool (*presetRight)(TorvixController* controller) = nullptr;
    bool (*savePatch)(TorvixController* controller) = nullptr;
    void (*programChange)(TorvixController* controller, int program) = nullptr;
    void (*loadDefault)(TorvixController* controller) = nullptr;
};
// Installs the hooks (process-wide; null removes them).
void setTorvixPresetHooks(const TorvixPresetHooks* hooks);

// Asks the product DSP to randomize the sound ('ptwm', no data).
class RandomizeAction : public Action {
    Q_OBJECT
public:
    static constexpr std::int32_t kDataRandomize = 'ptwm';
    explicit RandomizeAction(TorvixController* controller) : controller_(controller) {}
public slots:
    // triggerStart, the request, triggerEnd; true also when the DSP refuses.
    bool trigger() override;
private:
    TorvixController* controller_;
};

// One preset command, run through the installed hooks.
class PresetCommandAction : public Action {
    Q_OBJECT
public:
    enum Command { OpenPatchMenu, PresetLeft, PresetRight, SavePatch };
    PresetCommandAction(TorvixController* controller, Command command)
        : controller_(controller), command_(command) {}
    Command command() const { return command_; }
public slots:
    bool trigger() override;
private:
    TorvixController* controller_;
    Command command_;
};

class TorvixController : public QObject, public zel::Node, public zel::CInterfaceComponent {
    Q_OBJECT
public:
    static constexpr const char* kNodeName = "TorvixController";

    // The node becomes a child of the DSP's node; the four preset actions and "Randomize"
    // are registered.
    TorvixController(zelPlugin::IDSPInterface* dsp, QObject* plugin, const QString& productName);
    // Deletes every registered action.
    ~TorvixController() override;

    virtual void setDsp(zelPlugin::IDSPInterface* dsp) { dsp_ = dsp; }
    zelPlugin::IDSPInterface* dsp() const { return dsp_; }
    void setRouter(Router* router) { router_ = router; }
    Router* router() const { return router_; }
    void setNotificationFactory(NotificationFactory* factory) { factory_ = factory; }
    NotificationFactory* notificationFactory() const { return factory_; }
    void setEditor(QWidget* editor) { editor_ = editor; }
    QWidget* editor() const { return editor_; }
    const QString& productName() const { return productName_; }
    QObject* plugin() const { return plugin_; }

    // The object the preset-path notification shows on: the preset browser's list
    // (the controller itself until a preset browser takes it over).
    QObject* notificationTarget() { return target_ ? target_.data() : this; }
    void setNotificationTarget(QObject* target) { target_ = target; }

    void registerAction(const QString& key, Action* action);
    Action* action(const QString& key) const { return actions_.value(key); }
    zel::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // The preset path shown last (list 0), and how many program changes arrived.
    const QString& currentPresetPath() const { return currentPath_; }
    int programChanges() const { return programChanges_; }
    int lastProgram() const { return lastProgram_; }

    // Loads the default preset through the hooks (post-initialisation).
    void loadDefault();
    static const TorvixPresetHooks* hooks();

public slots:
    void programChange(int program);
    // The preset path of a list became the current item.
    void setCurrentItemPath(int listIndex, const QString& path);

private:
    zelPlugin::IDSPInterface* dsp_;
    QObject* plugin_;
    QString productName_;
    Router* router_ = nullptr;
    NotificationFactory* factory_ = nullptr;
    QPointer<QWidget> editor_;
    QPointer<QObject> target_;
    QMap<QString, Action*> actions_;
    QString currentPath_;
    int programChanges_ = 0;
    int lastProgram_ = -1;
};
