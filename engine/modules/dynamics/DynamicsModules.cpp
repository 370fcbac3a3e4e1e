#include "engine/modules/dynamics/DynamicsModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/dynamics/AmpSimulator.h"
#include "engine/modules/dynamics/Compressor.h"
#include "engine/modules/dynamics/DeEsser.h"
#include "engine/modules/dynamics/Decimator.h"
#include "engine/modules/dynamics/DiodeClip.h"
#include "engine/modules/dynamics/Distortion.h"
#include "engine/modules/dynamics/Dyn3Compressor.h"
#include "engine/modules/dynamics/Enhancer.h"
#include "engine/modules/dynamics/FilterGroup.h"
#include "engine/modules/dynamics/FuzzWah.h"
#include "engine/modules/dynamics/Gate.h"
#include "engine/modules/dynamics/GraphicEQ.h"
#include "engine/modules/dynamics/KillEQ.h"
#include "engine/modules/dynamics/Maximizer.h"
#include "engine/modules/dynamics/ParametricEQ.h"
#include "engine/modules/dynamics/SafetyLimiter.h"
#include "engine/modules/dynamics/SaturationFilter.h"
#include "engine/modules/dynamics/SurroundParametricEQ.h"
#include "engine/modules/dynamics/ThreeBandEQ.h"
#include "engine/modules/dynamics/Transient.h"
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
    N4ModuleRegistry::provideBuiltin("DiodeClip", &DiodeClip::create);
    N4ModuleRegistry::provideBuiltin("Decimator", &Decimator::create);
    N4ModuleRegistry::provideBuiltin("FuzzWah", &FuzzWah::create);
    N4ModuleRegistry::provideBuiltin("FilterGroup", &FilterGroup::create);
    N4ModuleRegistry::provideBuiltin("Compressor", &Compressor::create);
    N4ModuleRegistry::provideBuiltin("Dyn3Compressor", &Dyn3Compressor::create);
    N4ModuleRegistry::provideBuiltin("Maximizer", &Maximizer::create);
    N4ModuleRegistry::provideBuiltin("Gate", &Gate::create);
    N4ModuleRegistry::provideBuiltin("DeEsser", &DeEsser::create);
    N4ModuleRegistry::provideBuiltin("Transient", &Transient::create);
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
