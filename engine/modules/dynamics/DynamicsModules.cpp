/*
 * Keeps one table that pairs the type name of a module with the function that creates it, and
 * reads that table in two ways. One function hands the pairs to the module registry, the other
 * returns just the names, in the order of the table. Because both walk the same rows, a row added
 * to the table is registered and listed together.
 */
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

namespace {

// The name is the key the factory is registered under, so two rows must not share one.
struct Provided {
    const char* name;
    N4ModuleFactory factory;
};

// The family's types, in the order they are supplied.
const Provided kModules[] = {
    {"SafetyLimiter", &SafetyLimiter::create},
    {"SaturationFilter", &SaturationFilter::create},
    {"VintageFilter", &VintageFilter::create},
    {"TubeDrive", &TubeDrive::create},
    {"Distortion", &Distortion::create},
    {"DiodeClip", &DiodeClip::create},
    {"Decimator", &Decimator::create},
    {"FuzzWah", &FuzzWah::create},
    {"FilterGroup", &FilterGroup::create},
    {"Compressor", &Compressor::create},
    {"Dyn3Compressor", &Dyn3Compressor::create},
    {"Maximizer", &Maximizer::create},
    {"Gate", &Gate::create},
    {"DeEsser", &DeEsser::create},
    {"Transient", &Transient::create},
    {"AmpSimulator", &AmpSimulator::create},
    {"Enhancer", &Enhancer::create},
    {"GraphicEQ", &GraphicEQ::create},
    {"KillEQ", &KillEQ::create},
    {"ParametricEQ", &ParametricEQ::create},
    {"SurroundParametricEQ", &SurroundParametricEQ::create},
    {"ThreeBandEQ", &ThreeBandEQ::create},
};

} // namespace

// Passes on names and function addresses alone; no module is constructed until a factory is
// called.
void provideDynamicsModules()
{
    for (const Provided& m : kModules)
        N4ModuleRegistry::provideBuiltin(m.name, m.factory);
}

// The returned pointers refer to the string literals of the table: they stay valid after the
// vector is destroyed and must not be freed.
std::vector<const char*> dynamicsModuleNames()
{
    std::vector<const char*> names;
    for (const Provided& m : kModules)
        names.push_back(m.name);
    return names;
}

} // namespace N4
} // namespace Zel
