#pragma once
// The drum synthesizer family's provide function (see N4ModuleRegistry.h).

namespace Zel {
namespace N4 {

// Supplies "DrumSynth" with the size of its voice, so that voice slots hold it.
void provideDrumSynthModules();

} // namespace N4
} // namespace Zel
