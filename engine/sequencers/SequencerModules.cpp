#include "engine/sequencers/SequencerModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/sequencers/MonoStepSequencer.h"

namespace Zel {
namespace N4 {

void provideSequencerModules()
{
    N4ModuleRegistry::provideBuiltin("MonoStepSequencer", &MonoStepSequencer::create);
}

} // namespace N4
} // namespace Zel
