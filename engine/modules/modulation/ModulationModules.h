#pragma once
// The engine's modulation effects (choruses), supplied to the module registry.

namespace Zel {
namespace N4 {

// Registers "Chorus".
void provideModulationModules();

} // namespace N4
} // namespace Zel
