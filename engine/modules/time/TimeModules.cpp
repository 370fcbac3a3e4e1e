#include "engine/modules/time/TimeModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/time/BeatCutter.h"
#include "engine/modules/time/Delay.h"
#include "engine/modules/time/DiffusorDelayMKII.h"
#include "engine/modules/time/FilterTapDelay.h"
#include "engine/modules/time/FinalDelay.h"
#include "engine/modules/time/GrainCloud.h"
#include "engine/modules/time/MultiTapDelay.h"
#include "engine/modules/time/MultiTapSurround.h"
#include "engine/modules/time/Stutter.h"
#include "engine/modules/time/HalfTime.h"
#include "engine/modules/time/TapeDelay.h"
#include "engine/modules/time/TorvixDelay.h"

namespace Zel {
namespace N4 {

void provideTimeModules()
{
    N4ModuleRegistry::provideBuiltin("Delay", &Delay::create);
    N4ModuleRegistry::provideBuiltin("DynamicDelay", &DynamicDelay::create);
    N4ModuleRegistry::provideBuiltin("FinalDelay", &FinalDelay::create);
    N4ModuleRegistry::provideBuiltin("TorvixDelay", &TorvixDelay::create);
    N4ModuleRegistry::provideBuiltin("TapeDelay", &TapeDelay::create);
    N4ModuleRegistry::provideBuiltin("MultiTapDelay", &MultiTapDelay::create);
    N4ModuleRegistry::provideBuiltin("MultiTapSurround", &MultiTapSurround::create);
    N4ModuleRegistry::provideBuiltin("FilterTapDelay", &FilterTapDelay::create);
    N4ModuleRegistry::provideBuiltin("GrainCloud", &GrainCloud::create);
    N4ModuleRegistry::provideBuiltin("DiffusorDelayMKII", &DiffusorDelayMKII::create);
    N4ModuleRegistry::provideBuiltin("DiffuserDelay", &DiffuserDelay::create);
    N4ModuleRegistry::provideBuiltin("Stutter", &Stutter::create);
    N4ModuleRegistry::provideBuiltin("BeatCutter", &BeatCutter::create);
    N4ModuleRegistry::provideBuiltin("HalfTime", &HalfTime::create);
}

} // namespace N4
} // namespace Zel
