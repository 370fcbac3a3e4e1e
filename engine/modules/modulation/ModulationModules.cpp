#include "engine/modules/modulation/ModulationModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/modulation/Chorus.h"

namespace Zel {
namespace N4 {

void provideModulationModules()
{
    N4ModuleRegistry::provideBuiltin("Chorus", &Chorus::create);
}

} // namespace N4
} // namespace Zel
