#pragma once
// The editor's per-parameter MIDI-learn menu: the family's learn commands of one DSP
// parameter (learn, forget, range ends, invert) filled into the editor's context menu
// when the user right-clicks a control. Installed as the editor root's menu factory.
#include <memory>

#include "family/gui/MidiLearnMenuProvider.h"

class CKestrineMidiLearn;

class TorvixMidiLearnMenu : public MidiLearnMenuProvider {
    Q_OBJECT
public:
    explicit TorvixMidiLearnMenu(CKestrineMidiLearn* learn);
    ~TorvixMidiLearnMenu() override;
    void fillMenu(zqContextMenu* menu) override;
    CKestrineMidiLearn* learn() const { return learn_.get(); }

    // The factory the editor root calls for a right click on a bound control.
    static MidiLearnMenuProvider* create(zel::INode* parentNode, zelPlugin::IDSPInterface* dsp,
                                         InstanceAssignments* assignments, long parameterIndex);

private:
    std::unique_ptr<CKestrineMidiLearn> learn_;
};
