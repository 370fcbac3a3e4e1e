#include "product/editor/TorvixController.h"

#include <atomic>

#include "framework/IDSPInterface.h"

namespace {

std::atomic<const TorvixPresetHooks*> g_hooks{nullptr};

zel::INode* nodeOf(zelPlugin::IDSPInterface* dsp)
{
    return dynamic_cast<zel::INode*>(dsp);
}

} // namespace

void setTorvixPresetHooks(const TorvixPresetHooks* hooks)
{
    g_hooks.store(hooks);
}

const TorvixPresetHooks* TorvixController::hooks()
{
    return g_hooks.load();
}

bool RandomizeAction::trigger()
{
    emit triggerStart();
    if (controller_) {
        if (zelPlugin::IDSPParentInterface* dsp = controller_->dsp())
            dsp->setData(kDataRandomize, nullptr, 0);
    }
    emit triggerEnd();
    return true;
}

bool PresetCommandAction::trigger()
{
    const TorvixPresetHooks* h = TorvixController::hooks();
    if (!h || !controller_)
        return false;
    switch (command_) {
    case OpenPatchMenu:
        return h->openPatchMenu && h->openPatchMenu(controller_, controller_->editor());
    case PresetLeft:
        return h->presetLeft && h->presetLeft(controller_);
    case PresetRight:
        return h->presetRight && h->presetRight(controller_);
    case SavePatch:
        return h->savePatch && h->savePatch(controller_);
    }
    return false;
}

TorvixController::TorvixController(zelPlugin::IDSPInterface* dsp, QObject* plugin, const QString& productName)
    : zel::Node(nodeOf(dsp)), dsp_(dsp), plugin_(plugin), productName_(productName)
{
    registerAction(QStringLiteral("OpenPatchMenu"), new PresetCommandAction(this, PresetCommandAction::OpenPatchMenu));
    registerAction(QStringLiteral("PresetRight"), new PresetCommandAction(this, PresetCommandAction::PresetRight));
    registerAction(QStringLiteral("PresetLeft"), new PresetCommandAction(this, PresetCommandAction::PresetLeft));
    registerAction(QStringLiteral("SavePatch"), new PresetCommandAction(this, PresetCommandAction::SavePatch));
    registerAction(QStringLiteral("Randomize"), new RandomizeAction(this));
}

TorvixController::~TorvixController()
{
    qDeleteAll(actions_);
    actions_.clear();
}

void TorvixController::registerAction(const QString& key, Action* action)
{
    if (Action* old = actions_.value(key); old && old != action)
        delete old;
    actions_.insert(key, action);
}

zel::INode::IAttribute* TorvixController::getAttribute(const std::string& name)
{
    return actions_.value(QString::fromStdString(name));
}

bool TorvixController::hasAttribute(const std::string& name)
{
    return actions_.contains(QString::fromStdString(name));
}

void TorvixController::loadDefault()
{
    const TorvixPresetHooks* h = hooks();
    if (h && h->loadDefault)
        h->loadDefault(this);
}

void TorvixController::programChange(int program)
{
    ++programChanges_;
    lastProgram_ = program;
    const TorvixPresetHooks* h = hooks();
    if (h && h->programChange)
        h->programChange(this, program);
}

void TorvixController::setCurrentItemPath(int listIndex, const QString& path)
{
    if (listIndex == 0)
        currentPath_ = path;
}
