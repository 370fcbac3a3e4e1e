#include "engine/sequencers/SequencerModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "engine/sequencers/PolyPhraseSeq.h"

namespace Zel {
namespace N4 {

void provideSequencerModules()
{
    N4ModuleRegistry::provideBuiltin("MonoStepSequencer", &MonoStepSequencer::create);
    N4ModuleRegistry::provideBuiltin("PolyPhraseSeq", &PolyPhraseSeq::create);
    N4ModuleRegistry::provideBuiltin("ChordProcessor", &ChordProcessor::create);
    N4ModuleRegistry::provideBuiltin("ChordDetection", &ChordDetection::create);
}

} // namespace N4
} // namespace Zel
