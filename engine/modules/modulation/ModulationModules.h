#pragma once
// The engine's modulation, pitch, spectral and utility effects, supplied to the module
// registry.
#include <vector>

namespace Zel {
namespace N4 {

// Supplies the family's built-in types to the registry.
void provideModulationModules();
// The type names the family supplies, in that order (for tests that visit each).
std::vector<const char*> modulationModuleNames();

} // namespace N4
} // namespace Zel
