#include "engine/modules/dynamics/DynamicsModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/dynamics/Decimator.h"
#include "engine/modules/dynamics/Distortion.h"
#include "engine/modules/dynamics/FuzzWah.h"
#include "engine/modules/dynamics/SafetyLimiter.h"
#include "engine/modules/dynamics/SaturationFilter.h"
#include "engine/modules/dynamics/TubeDrive.h"
#include "engine/modules/dynamics/VintageFilter.h"

namespace Zel {
namespace N4 {

void provideDynamicsModules()
{
    N4ModuleRegistry::provideBuiltin("SafetyLimiter", &SafetyLimiter::create);
    N4ModuleRegistry::provideBuiltin("SaturationFilter", &SaturationFilter::create);
    N4ModuleRegistry::provideBuiltin("VintageFilter", &VintageFilter::create);
    N4ModuleRegistry::provideBuiltin("TubeDrive", &TubeDrive::create);
    N4ModuleRegistry::provideBuiltin("Distortion", &Distortion::create);
    N4ModuleRegistry::provideBuiltin("Decimator", &Decimator::create);
    N4ModuleRegistry::provideBuiltin("FuzzWah", &FuzzWah::create);
}

} // namespace N4
} // namespace Zel
