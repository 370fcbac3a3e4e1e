#include "engine/modules/modulation/ModulationModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/modulation/AudioInput.h"
#include "engine/modules/modulation/AutoTune.h"
#include "engine/modules/modulation/Chorus.h"
#include "engine/modules/modulation/FrequencyShifter.h"
#include "engine/modules/modulation/PitchShifter.h"
#include "engine/modules/modulation/VocalDoubler.h"
#include "engine/modules/modulation/VocalHarmonizer.h"

namespace Zel {
namespace N4 {

void provideModulationModules()
{
    N4ModuleRegistry::provideBuiltin("Chorus", &Chorus::create);
    N4ModuleRegistry::provideBuiltin("AudioInput", &AudioInput::create);
    N4ModuleRegistry::provideBuiltin("FrequencyShifter", &FrequencyShifter::create);
    N4ModuleRegistry::provideBuiltin("PitchShifter", &PitchShifter::create);
    N4ModuleRegistry::provideBuiltin("AutoTune", &AutoTune::create);
    N4ModuleRegistry::provideBuiltin("VocalDoubler", &VocalDoubler::create);
    N4ModuleRegistry::provideBuiltin("VocalHarmonizer", &VocalHarmonizer::create);
}

} // namespace N4
} // namespace Zel
