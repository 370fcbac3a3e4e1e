#include "engine/modules/dynamics/DynamicsModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/dynamics/SafetyLimiter.h"

namespace Zel {
namespace N4 {

void provideDynamicsModules()
{
    N4ModuleRegistry::provideBuiltin("SafetyLimiter", &SafetyLimiter::create);
}

} // namespace N4
} // namespace Zel
