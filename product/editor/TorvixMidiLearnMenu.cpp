/*
 * Supplies the context menu with one parameter's MIDI-learn commands. create() returns null
 * without a DSP or assignments; otherwise the new menu owns its CKestrineMidiLearn, which fills
 * the menu on request.
 */
#include "product/editor/TorvixMidiLearnMenu.h"

#include "family/gui/CKestrineMidiLearn.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"

TorvixMidiLearnMenu::TorvixMidiLearnMenu(CKestrineMidiLearn* learn) : learn_(learn) {}

// Defined here because unique_ptr needs the complete CKestrineMidiLearn to delete it.
TorvixMidiLearnMenu::~TorvixMidiLearnMenu() = default;

void TorvixMidiLearnMenu::fillMenu(zqContextMenu* menu)
{
    if (menu && learn_)
        learn_->fillMenu(*menu);
}

MidiLearnMenuProvider* TorvixMidiLearnMenu::create(zel::INode* parentNode, zelPlugin::IDSPInterface* dsp,
                                                   InstanceAssignments* assignments, long parameterIndex)
{
    if (!dsp || !assignments)
        return nullptr;
    return new TorvixMidiLearnMenu(
        new CKestrineMidiLearn(parentNode, dsp, assignments, static_cast<std::int32_t>(parameterIndex)));
}
