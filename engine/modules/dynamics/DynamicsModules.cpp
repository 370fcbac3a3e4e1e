#include "engine/modules/dynamics/DynamicsModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/dynamics/AmpSimulator.h"
#include "engine/modules/dynamics/Enhancer.h"
#include "engine/modules/dynamics/GraphicEQ.h"
#include "engine/modules/dynamics/KillEQ.h"
#include "engine/modules/dynamics/ParametricEQ.h"
#include "engine/modules/dynamics/SurroundParametricEQ.h"
#include "engine/modules/dynamics/ThreeBandEQ.h"
#include "engine/modules/dynamics/SafetyLimiter.h"

namespace Zel {
namespace N4 {

void provideDynamicsModules()
{
    N4ModuleRegistry::provideBuiltin("SafetyLimiter", &SafetyLimiter::create);
    N4ModuleRegistry::provideBuiltin("AmpSimulator", &AmpSimulator::create);
    N4ModuleRegistry::provideBuiltin("Enhancer", &Enhancer::create);
    N4ModuleRegistry::provideBuiltin("GraphicEQ", &GraphicEQ::create);
    N4ModuleRegistry::provideBuiltin("KillEQ", &KillEQ::create);
    N4ModuleRegistry::provideBuiltin("ParametricEQ", &ParametricEQ::create);
    N4ModuleRegistry::provideBuiltin("SurroundParametricEQ", &SurroundParametricEQ::create);
    N4ModuleRegistry::provideBuiltin("ThreeBandEQ", &ThreeBandEQ::create);
}

} // namespace N4
} // namespace Zel
