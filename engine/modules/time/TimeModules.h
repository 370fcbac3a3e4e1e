#pragma once
// The engine's time-based effects (delays), supplied to the module registry.

namespace Zel {
namespace N4 {

// Registers "Delay", "DynamicDelay", "FinalDelay", "TorvixDelay" and "TapeDelay".
void provideTimeModules();

} // namespace N4
} // namespace Zel
