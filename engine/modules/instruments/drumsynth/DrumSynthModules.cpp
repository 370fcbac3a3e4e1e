#include "engine/modules/instruments/drumsynth/DrumSynthModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/instruments/drumsynth/DrumSynth.h"

namespace Zel {
namespace N4 {

void provideDrumSynthModules()
{
    N4ModuleRegistry::provideBuiltin(DrumSynth::kTypeName, &DrumSynth::create, sizeof(DrumSynth::Voice),
                                     kTraitReadsNoteExtension);
}

} // namespace N4
} // namespace Zel
