#include "family/gui/CKestrineMidiLearn.h"

#include <QAction>
#include <QMenu>

#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/Router.h"
#include "framework/zqParameterInfo.h"

namespace {

bool hasAssignment(InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t index, int* slot)
{
    if (!assignments || !dsp)
        return false;
    const std::vector<InstanceAssignments::Record> found = assignments->recordsFor(dsp, index);
    if (found.empty())
        return false;
    if (slot)
        *slot = found.front().slot;
    return true;
}

} // namespace

MidiLearnAction::MidiLearnAction(InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp,
                                 std::int32_t parameterIndex)
    : assignments_(assignments), dsp_(dsp), parameterIndex_(parameterIndex), enabled_(assignments && dsp)
{
}

bool StartMidiLearnAction::trigger()
{
    if (!enabled_)
        return false;
    return runBracketed(this, [this] {
        Router* router = assignments_->getRouter();
        const std::int32_t flat = router ? router->flatIndex(dsp_, parameterIndex_) : -1;
        assignments_->learn(dsp_, parameterIndex_, flat, true);
    });
}

ForgetMidiCCAction::ForgetMidiCCAction(InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp,
                                       std::int32_t parameterIndex)
    : MidiLearnAction(assignments, dsp, parameterIndex), controller_(-1)
{
    int slot = -1;
    if (hasAssignment(assignments, dsp, parameterIndex, &slot))
        controller_ = slot;
}

void ForgetMidiCCAction::setName(const QString& name)
{
    MidiLearnAction::setName(controller_ >= 0 ? name + QLatin1Char(' ') + QString::number(controller_) : name);
}

bool ForgetMidiCCAction::trigger()
{
    if (!enabled_ || !hasAssignment(assignments_, dsp_, parameterIndex_, nullptr))
        return false;
    assignments_->forget(dsp_, parameterIndex_);
    emit dspStateChanged();
    return true;
}

bool MidiLearnAction::editAssignment(Edit edit)
{
    if (!enabled_)
        return false;
    if (hasAssignment(assignments_, dsp_, parameterIndex_, nullptr)) {
        edit(assignments_, dsp_, parameterIndex_);
        emit dspStateChanged();
    }
    return true;
}

bool SetMinAction::trigger()
{
    return editAssignment([](InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t index) {
        assignments->setMin(dsp, index, dsp->getParameter(index));
    });
}

bool SetMaxAction::trigger()
{
    return editAssignment([](InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t index) {
        assignments->setMax(dsp, index, dsp->getParameter(index));
    });
}

bool InvertAction::trigger()
{
    return editAssignment([](InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t index) {
        assignments->invertRange(dsp, index);
    });
}

bool BeginKeyLearnAction::trigger()
{
    if (!enabled_)
        return false;
    return runBracketed(this, [this] { assignments_->learnKey(dsp_, parameterIndex_); });
}

CKestrineMidiLearn::CKestrineMidiLearn(zel::INode* parentNode, zelPlugin::IDSPInterface* dsp,
                                       InstanceAssignments* assignments, std::int32_t parameterIndex)
    : CKestrineController(parentNode, nullptr, nullptr, assignments, false),
      dsp_(dsp),
      learnAssignments_(assignments),
      parameterIndex_(parameterIndex)
{
    const bool assigned = hasAssignment(assignments, dsp, parameterIndex, nullptr);
    auto* learn = new StartMidiLearnAction(assignments, dsp, parameterIndex);
    auto* forget = new ForgetMidiCCAction(assignments, dsp, parameterIndex);
    auto* setMin = new SetMinAction(assignments, dsp, parameterIndex);
    auto* setMax = new SetMaxAction(assignments, dsp, parameterIndex);
    auto* invert = new InvertAction(assignments, dsp, parameterIndex);
    for (MidiLearnAction* a : {static_cast<MidiLearnAction*>(forget), static_cast<MidiLearnAction*>(setMin),
                               static_cast<MidiLearnAction*>(setMax), static_cast<MidiLearnAction*>(invert)})
        if (!assigned)
            a->setEnabled(false);
    const struct {
        MidiLearnAction* action;
        const char* text;
    } commands[] = {{learn, "Learn MIDI CC"},
                    {forget, "Forget MIDI CC"},
                    {setMin, "Set Min"},
                    {setMax, "Set Max"},
                    {invert, "Invert Range"}};
    for (const auto& c : commands) {
        c.action->setName(QString::fromLatin1(c.text));
        registerAction(c.action->name(), c.action);
    }
    keyLearn_ = new BeginKeyLearnAction(assignments, dsp, parameterIndex);
    keyLearn_->setName(QStringLiteral("Learn Key"));
}

CKestrineMidiLearn::~CKestrineMidiLearn()
{
    delete keyLearn_;
}

void CKestrineMidiLearn::registerAction(const QString& key, Action* action)
{
    menuActions_.append(action);
    CKestrineController::registerAction(key, action);
}

void CKestrineMidiLearn::fillMenu(QMenu& menu)
{
    const zqParameterInfo* info = dsp_ ? dsp_->getParameterInfo(parameterIndex_) : nullptr;
    if (!info || info->flags == 1 || info->flags == 3)
        return;
    QAction* title = menu.addAction(QString::fromUtf8(info->displayName ? info->displayName : ""));
    title->setEnabled(false);
    menu.addSeparator();
    for (Action* command : menuActions_) {
        auto* entry = new QAction(command->name(), &menu);
        auto* learnCommand = qobject_cast<MidiLearnAction*>(command);
        entry->setEnabled(!learnCommand || learnCommand->isEnabled());
        if (connect(entry, SIGNAL(triggered()), command, SLOT(trigger())))
            menu.addAction(entry);
        else
            delete entry;
    }
}
