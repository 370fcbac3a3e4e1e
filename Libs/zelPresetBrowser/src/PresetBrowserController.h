#pragma once
// The preset controller: owns the PresetBrowser, offers the editor four actions, loads a
// chosen settings file into the plug-in, saves the plug-in's sound as a settings file,
// steps through the presets on MIDI program changes, and answers the host's program
// list (interface id 5) and program selection (interface id 6).
//
// Usage (the product's plug-in object and editor):
//
//   auto* c = new PresetBrowserController(dspNode, plugin, "Torvix");
//   c->setDSP(dsp);            // receives the preset name (3001) and 'plfi'
//   c->setRouter(router);      // values are set and read through the Router
//   c->setMenuParent(editor);  // parent of the preset menu (optional)
//   plugin->addInterface(c, 6); plugin->addInterface(c, 5);
//   QObject::connect(assignments, SIGNAL(programChange(int)), c, SLOT(programChange(int)));
//   c->loadDefaultPreset();    // after initialisation
//
// Editor buttons reach the actions by node path, "<controller node>/OpenPatchMenu",
// ".../PresetRight", ".../PresetLeft" and ".../SavePatch"; the sender of the trigger must
// be a widget (the menu opens under it; dialogs are parented to it). Shift held while
// saving overwrites the current preset (after "Confirm overwrite") without the dialog.
// Dialogs and warnings go through DialogService, so tests answer them.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

#include "Libs/zelPresetBrowser/src/PresetBrowser.h"
#include "framework/CInterfaceComponent.h"
#include "framework/IProgramListInterface.h"
#include "framework/Node.h"
#include "zoDODI/zqQtGUI/Action.h"

class CKestrinePlugin;
class zelQmxData;
#include <QMenu>
class QWidget;
class Router;
class zqDSP;

namespace zelPresetBrowser {
// How the default implementations below reach the browser.
class IPresetBrowserGetter {
public:
    virtual ~IPresetBrowserGetter();
    virtual PresetBrowser* getPresetBrowser() = 0;
};
} // namespace zelPresetBrowser

// A node whose attributes are its registered actions (owned).
class BaseActionController : public zel::Node, public zel::CInterfaceComponent {
public:
    explicit BaseActionController(zel::INode* parent);
    ~BaseActionController() override;

    zel::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;
    // Stores or replaces (deleting the one replaced).
    virtual void registerAction(const QString& name, Action* action);
    // Triggers the action registered under the name; nothing when there is none.
    virtual void triggerAction(const QString& name);
    Action* action(const QString& name) const;

private:
    std::map<QString, Action*> actions_;
};

// Host program selection: the load runs on the UI thread, the caller never waits.
class ProgramChangeDefaultImpl : public zelPlugin::IProgramChangeInterface {
public:
    explicit ProgramChangeDefaultImpl(zelPresetBrowser::IPresetBrowserGetter* getter) : getter_(getter) {}
    // On the UI thread loads the program at once and answers whether it exists. From any
    // other thread the load is queued for the UI thread (served by the plug-in's 40 ms
    // tick) and the answer is whether the program number names a preset.
    bool setProgram(std::uint32_t index) override;
    std::int32_t getCurrentProgram() override;

private:
    zelPresetBrowser::IPresetBrowserGetter* getter_;
};

// Host program list: names (getProgramName) and relative paths (getProgramNameAlt).
class ProgramListDefaultImpl : public zelPlugin::IProgramListInterface {
public:
    explicit ProgramListDefaultImpl(zelPresetBrowser::IPresetBrowserGetter* getter) : getter_(getter) {}
    std::int32_t getProgramCount() override;
    bool getProgramName(std::uint32_t index, char* buffer, std::uint32_t* length) override;
    bool getProgramNameAlt(std::uint32_t index, char* buffer, std::uint32_t* length) override;

    // Copies UTF-8 text: an empty text gives *length 0 and false; a text shorter than
    // *length bytes is copied whole with its zero and *length becomes its length;
    // otherwise its first *length - 1 bytes and a zero (*length unchanged). A buffer of
    // size 0 (or none) gets nothing and the answer is false.
    static bool copyText(const QString& text, char* buffer, std::uint32_t* length);

private:
    zelPresetBrowser::IPresetBrowserGetter* getter_;
};

class LoadDefaultPresetImpl {
public:
    explicit LoadDefaultPresetImpl(zelPresetBrowser::IPresetBrowserGetter* getter) : getter_(getter) {}
    virtual ~LoadDefaultPresetImpl();
    // Loads the preset named "Default" (any letter case), else the first one.
    void loadDefaultPreset();

private:
    zelPresetBrowser::IPresetBrowserGetter* getter_;
};

class PresetBrowserController : public QObject,
                                public BaseActionController,
                                public zelPresetBrowser::IPresetBrowserGetter,
                                public ProgramChangeDefaultImpl,
                                public ProgramListDefaultImpl,
                                public LoadDefaultPresetImpl {
    Q_OBJECT
public:
    static constexpr std::int32_t kProductCode = 'Torv';
    static constexpr std::int32_t kPresetNameCode = 3001;
    static constexpr std::int32_t kPresetNoticeCode = 'plfi';
    static constexpr std::int32_t kPluginChunk = 'chnk';
    static constexpr const char* kExtension = ".qmx";

    // The path without its extension: only a trailing ".qmx" is one ("my.qmxfile" and
    // "Lead.QMX" are whole names). The browser lists only files ending in ".qmx" as
    // written, so that is what it matches unless told otherwise.
    static QString withoutExtension(QString path, Qt::CaseSensitivity cs = Qt::CaseSensitive);

    PresetBrowserController(zel::INode* parentNode, CKestrinePlugin* plugin, const QString& productName);
    ~PresetBrowserController() override;

    virtual void setDSP(zqDSP* dsp);
    zqDSP* getDSP() const { return dsp_; }
    void setRouter(Router* router) { router_ = router; }
    Router* getRouter() const { return router_; }
    void setMenuParent(QWidget* parent) { menuParent_ = parent; }
    QWidget* menuParent() const { return menuParent_; }
    CKestrinePlugin* plugin() const { return plugin_; }

    PresetBrowser* getPresetBrowser() override { return browser_; }
    const QString& saveFolder() const { return saveFolder_; }
    const QString& factoryFolder() const { return factoryFolder_; }
    QMenu* presetMenu() const { return presetMenu_; }
    int lastProgramNumber() const { return lastProgram_; }

    // Fills and pops up the preset menu at a global position; false (no menu shown)
    // when there are no presets.
    bool openPatchMenu(const QPoint& globalPosition, int part);
    // The save command with the dialogs parented to parent. True when a file was written.
    bool savePatch(QWidget* parent);
    // Writes the plug-in's current sound (its 'chnk' state and every Router value) to a
    // file; false when it could not be written (an existing file is then unchanged).
    bool writeCurrentSound(const QString& filePath);
    // Whether a settings-file chunk holds the plug-in's state: 'Qhem' in either byte order.
    static bool isPluginChunkId(std::int32_t id);
    // Whether what a settings file holds may be loaded: the file read whole, its values
    // chunk is there with values from 0 to 1 only, and each plug-in chunk reads whole by
    // the plug-in's own reader (when there is a plug-in). A file that fails is not taken
    // at all, so the current sound stays.
    static bool readsWhole(const zelQmxData& data, CKestrinePlugin* plugin);
    // Whether Shift is held now (the editor's keyboard query).
    virtual bool shiftHeld() const;

public slots:
    // Loads a settings file; one that cannot be read, is no settings file of this product
    // or does not read whole is refused with a warning ("Load Setting"), and the sound,
    // its name and the current preset stay as they were.
    void loadItem(int callerId, QString path, int actionIndex);
    void programChange(int index);

private:
    void sendPresetName(const QString& name);

    zqDSP* dsp_ = nullptr;
    Router* router_ = nullptr;
    QWidget* menuParent_ = nullptr;
    CKestrinePlugin* plugin_;
    PresetBrowser* browser_;
    QString saveFolder_;
    QString factoryFolder_;
    QPointer<QMenu> presetMenu_;
    int lastProgram_ = 0;
};

// The controller's actions; each holds the controller (borrowed) and a part number.
// A trigger emits triggerStart before and triggerEnd after its work.
class PresetControllerAction : public Action {
    Q_OBJECT
public:
    PresetControllerAction(PresetBrowserController* controller, int part) : controller_(controller), part_(part) {}
    // The variant mask of the part: 1 for part 0, else 6.
    unsigned variantMask() const { return part_ ? 6u : 1u; }
    // The work with an explicit sender (trigger passes the signal's sender).
    virtual bool triggerFrom(QObject* source) = 0;
public slots:
    bool trigger() override { return triggerFrom(sender()); }

protected:
    PresetBrowserController* controller_;
    int part_;
};

// Pops the preset menu up just inside the lower edge of the sending widget.
class OpenPatchMenuAction : public PresetControllerAction {
    Q_OBJECT
public:
    using PresetControllerAction::PresetControllerAction;
    bool triggerFrom(QObject* source) override;
    // Where the menu opens for a widget: its top-left corner in global coordinates
    // (through its parent), 3 pixels right and (height - 3) pixels down.
    static QPoint menuPosition(QWidget* widget);
};

class PatchRightAction : public PresetControllerAction {
    Q_OBJECT
public:
    using PresetControllerAction::PresetControllerAction;
    bool triggerFrom(QObject* source) override;
};

class PatchLeftAction : public PresetControllerAction {
    Q_OBJECT
public:
    using PresetControllerAction::PresetControllerAction;
    bool triggerFrom(QObject* source) override;
};

class SavePatchAction : public PresetControllerAction {
    Q_OBJECT
public:
    explicit SavePatchAction(PresetBrowserController* controller) : PresetControllerAction(controller, 0) {}
    bool triggerFrom(QObject* source) override;
};
