#pragma once
// The MIDI-learn menu of one parameter: the editor root builds one for each context-menu
// request and lets it fill the menu with
//
//   <the parameter's display name>   (disabled title)
//   ----
//   Learn MIDI CC                    arm learning: the next control change binds it
//   Forget MIDI CC <n>               remove the parameter's controller assignment
//   Set Min / Set Max                the parameter's current value becomes the range end
//   Invert Range                     swap the range ends
//
// The last four are enabled only while the parameter has an assignment. Parameters
// without an info row, or whose row's flags are 1 or 3, get no menu. Every edit goes
// through InstanceAssignments, which swaps in a new assignment table and frees the old
// one only once the audio thread no longer reads it.
#include <QList>
#include <QString>

#include <cstdint>

#include "family/gui/CKestrineController.h"
#include "zoDODI/zqQtGUI/Action.h"

class QMenu;

// An assignment command of one parameter (assignments, DSP and parameter borrowed).
class MidiLearnAction : public Action {
    Q_OBJECT
public:
    MidiLearnAction(InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

protected:
    // Runs an edit of the parameter's assignment when it has one (then emits
    // dspStateChanged); false only when the command is disabled.
    using Edit = void (*)(InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t index);
    bool editAssignment(Edit edit);

    InstanceAssignments* assignments_;
    zelPlugin::IDSPInterface* dsp_;
    std::int32_t parameterIndex_;
    bool enabled_;
};

class StartMidiLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class ForgetMidiCCAction : public MidiLearnAction {
    Q_OBJECT
public:
    ForgetMidiCCAction(InstanceAssignments* assignments, zelPlugin::IDSPInterface* dsp, std::int32_t parameterIndex);
    // Appends " " and the controller number when the parameter has an assignment.
    void setName(const QString& name) override;
    // The controller slot (0..131) of the parameter's first assignment, -1 for none.
    int controllerNumber() const { return controller_; }
public slots:
    bool trigger() override;
private:
    int controller_;
};

class SetMinAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class SetMaxAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class InvertAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

// Arms the key learn: the next note-on sets the parameter. Built but not offered in the
// menu.
class BeginKeyLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class CKestrineMidiLearn : public CKestrineController {
    Q_OBJECT
public:
    CKestrineMidiLearn(zel::INode* parentNode, zelPlugin::IDSPInterface* dsp, InstanceAssignments* assignments,
                       std::int32_t parameterIndex);
    ~CKestrineMidiLearn() override;

    // Appends the commands to the menu (after the title and a separator); adds nothing
    // for a parameter without a menu.
    void fillMenu(QMenu& menu);
    void registerAction(const QString& key, Action* action) override;

    const QList<Action*>& menuActions() const { return menuActions_; }
    BeginKeyLearnAction* keyLearnAction() const { return keyLearn_; }

private:
    zelPlugin::IDSPInterface* dsp_;
    InstanceAssignments* learnAssignments_;
    std::int32_t parameterIndex_;
    QList<Action*> menuActions_;
    BeginKeyLearnAction* keyLearn_;
};
