/*
 * Gives the module registry a name and a create function for each MIDI module, in one call. No
 * module is built here, only function pointers are passed on. A new module of this family needs
 * both its include and a line in provideMidiModules.
 */
#include "engine/modules/midi/MidiModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/midi/AlternationControl.h"
#include "engine/modules/midi/Arpeggiator.h"
#include "engine/modules/midi/BrakkaMasterGroove.h"
#include "engine/modules/midi/ControllerToNote.h"
#include "engine/modules/midi/LegatoIntervalControl.h"
#include "engine/modules/midi/MidiChord.h"
#include "engine/modules/midi/MidiTransformer.h"
#include "engine/modules/midi/PolyArp.h"
#include "engine/modules/midi/SustainResonance.h"
#include "engine/modules/midi/SympatheticResonance.h"
#include "engine/modules/midi/TestArp.h"
#include "engine/modules/midi/Thru.h"
#include "engine/modules/midi/TuningScales.h"
#include "engine/modules/midi/VocalSynth.h"

namespace Zel {
namespace N4 {

// Naming each create function directly ties the modules into the program: one whose create has no
// definition fails at link time instead of going missing at run time.
void provideMidiModules()
{
    N4ModuleRegistry::provideBuiltin("Arpeggiator", &Arpeggiator::create);
    N4ModuleRegistry::provideBuiltin("PolyArp", &PolyArp::create);
    N4ModuleRegistry::provideBuiltin("MidiTransformer", &MidiTransformer::create);
    N4ModuleRegistry::provideBuiltin("BrakkaMasterGroove", &BrakkaMasterGroove::create);
    N4ModuleRegistry::provideBuiltin("TuningScales", &TuningScales::create);
    // The string is the name the module's own header gives under "Registered as", so the two have
    // to change together.
    N4ModuleRegistry::provideBuiltin("MidiChord", &MidiChord::create);
    N4ModuleRegistry::provideBuiltin("Thru", &Thru::create);
    N4ModuleRegistry::provideBuiltin("ControllerToNote", &ControllerToNote::create);
    N4ModuleRegistry::provideBuiltin("TestArp", &TestArp::create);
    N4ModuleRegistry::provideBuiltin("AlternationControl", &AlternationControl::create);
    N4ModuleRegistry::provideBuiltin("LegatoIntervalControl", &LegatoIntervalControl::create);
    N4ModuleRegistry::provideBuiltin("SympatheticResonance", &SympatheticResonance::create);
    N4ModuleRegistry::provideBuiltin("SustainResonance", &SustainResonance::create);
    N4ModuleRegistry::provideBuiltin("VocalSynth", &VocalSynth::create);
}

} // namespace N4
} // namespace Zel
