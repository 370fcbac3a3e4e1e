#include "engine/sequencers/SequencerModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/SliceSequencer.h"

namespace Zel {
namespace N4 {

void provideSequencerModules()
{
    N4ModuleRegistry::provideBuiltin("MonoStepSequencer", &MonoStepSequencer::create);
    N4ModuleRegistry::provideBuiltin("PolyPhraseSeq", &PolyPhraseSeq::create);
    N4ModuleRegistry::provideBuiltin("MonoPianoRoll", &MonoPianoRoll::create);
    N4ModuleRegistry::provideBuiltin("SimpleDrumSequencer", &SimpleDrumSequencer::create);
    N4ModuleRegistry::provideBuiltin("SliceSequencer", &SliceSequencer::create);
}

} // namespace N4
} // namespace Zel
