/*
 * Pairs five module names with the create functions of five reverb classes and hands each pair to
 * the registry as a built-in. The function passes only addresses and calls no create itself, so a
 * further reverb needs its own line here.
 */
#include "engine/modules/time/reverbs/ReverbModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/time/reverbs/EconomyReverb.h"
#include "engine/modules/time/reverbs/NonLinearReverb.h"
#include "engine/modules/time/reverbs/SpringReverb.h"
#include "engine/modules/time/reverbs/StereoReverb.h"
#include "engine/modules/time/reverbs/SurroundReverb.h"

namespace Zel {
namespace N4 {

void provideReverbModules()
{
    N4ModuleRegistry::provideBuiltin("StereoReverb", &StereoReverb::create);
    N4ModuleRegistry::provideBuiltin("SurroundReverb", &SurroundReverb::create);
    N4ModuleRegistry::provideBuiltin("SpringReverb", &SpringReverb::create);
    N4ModuleRegistry::provideBuiltin("NonLinearReverb", &NonLinearReverb::create);
    N4ModuleRegistry::provideBuiltin("EconomyReverb", &EconomyReverb::create);
}

} // namespace N4
} // namespace Zel
