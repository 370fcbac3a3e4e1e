#pragma once
// What the editor root needs of the per-parameter MIDI-learn menu: an object made for one
// DSP parameter that fills the editor's context menu. The MIDI-learn code installs the
// factory that makes them; without one a right click on a control opens no menu.
#include <QObject>

namespace zel {
class INode;
}
namespace zelPlugin {
class IDSPInterface;
}
class InstanceAssignments;
class zqContextMenu;

class MidiLearnMenuProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MidiLearnMenuProvider() override;
    // Adds the parameter's items to the (cleared) menu.
    virtual void fillMenu(zqContextMenu* menu) = 0;
};

// Makes the provider for a parameter; parentNode is the editor controller's node.
using MidiLearnMenuFactory = MidiLearnMenuProvider* (*)(zel::INode* parentNode, zelPlugin::IDSPInterface* dsp,
                                                        InstanceAssignments* assignments, long parameterIndex);

// Process-wide; null removes it.
void setMidiLearnMenuFactory(MidiLearnMenuFactory factory);
MidiLearnMenuFactory midiLearnMenuFactory();
