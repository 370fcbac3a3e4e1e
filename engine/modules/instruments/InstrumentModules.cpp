#include "engine/modules/instruments/InstrumentModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/instruments/AnaloguePoly.h"
#include "engine/modules/instruments/Sampler.h"
#include "engine/modules/instruments/SuperAnalog.h"

namespace Zel {
namespace N4 {

void provideInstrumentModules()
{
    N4ModuleRegistry::provideBuiltin("Sampler", &Sampler::create, sizeof(SamplerVoice));
    N4ModuleRegistry::provideBuiltin("SuperAnalog", &SuperAnalog::create, sizeof(SuperAnalogVoice));
    N4ModuleRegistry::provideBuiltin("AnaloguePoly", &AnaloguePoly::create, sizeof(AnaloguePolyVoice));
}

} // namespace N4
} // namespace Zel
