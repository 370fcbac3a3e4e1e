#pragma once
// The engine's modulation and utility effects, supplied to the module registry.

namespace Zel {
namespace N4 {

// Registers "Chorus" and "AudioInput".
void provideModulationModules();

} // namespace N4
} // namespace Zel
