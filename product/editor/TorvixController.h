#pragma once
// The product controller (node "TorvixController", a child of the product DSP's node):
// the family's preset controller with its actions "OpenPatchMenu", "PresetLeft",
// "PresetRight" and "SavePatch", program changes and the host's program list, plus the
// product's "Randomize". Widgets reach its actions as "./TorvixController/Randomize" and
// so on. The plug-in object hands it the editor's notification factory and the editor.
#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "Libs/zelPresetBrowser/src/PresetBrowserController.h"
#include "zoDODI/zqQtGUI/Action.h"

class NotificationFactory;

// Asks the controller's DSP to randomize the sound ('ptwm', no data).
class RandomizeAction : public Action {
    Q_OBJECT
public:
    static constexpr std::int32_t kDataRandomize = 'ptwm';
    explicit RandomizeAction(PresetBrowserController* controller) : controller_(controller) {}
public slots:
    // triggerStart, the request, triggerEnd; true also when the DSP refuses.
    bool trigger() override;
private:
    PresetBrowserController* controller_;
};

class TorvixController : public PresetBrowserController {
    Q_OBJECT
public:
    static constexpr const char* kNodeName = "TorvixController";

    // The preset controller for the DSP (its node becomes the parent) with "Randomize".
    TorvixController(zqDSP* dsp, CKestrinePlugin* plugin, const QString& productName);
    ~TorvixController() override;

    void setNotificationFactory(NotificationFactory* factory) { factory_ = factory; }
    NotificationFactory* notificationFactory() const { return factory_; }
    // The editor (the preset menu opens over it).
    void setEditor(QWidget* editor);
    QWidget* editor() const { return editor_; }
    // What the preset-path notification shows on: the preset browser.
    QObject* notificationTarget() { return getPresetBrowser(); }

private:
    NotificationFactory* factory_ = nullptr;
    QPointer<QWidget> editor_;
};
