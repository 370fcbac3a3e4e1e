/*
 * Registers the factories of the eleven sequencer modules with N4ModuleRegistry, pairing a text
 * key with the address of a class's static create function. No module is built here; the call only
 * hands over names and function pointers. Each key is spelled exactly like its class and appears
 * once, so renaming a key changes the name under which the registry knows that module.
 */
#include "engine/sequencers/SequencerModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/LoopAutomator.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/RexPlayer.h"

namespace Zel {
namespace N4 {

void provideSequencerModules()
{
    // SimpleDrumSequencer::create shows the form of such a factory: it takes a parent and the
    // stream info and returns a new module.
    N4ModuleRegistry::provideBuiltin("MonoStepSequencer", &MonoStepSequencer::create);
    N4ModuleRegistry::provideBuiltin("PolyPhraseSeq", &PolyPhraseSeq::create);
    N4ModuleRegistry::provideBuiltin("MonoPianoRoll", &MonoPianoRoll::create);
    N4ModuleRegistry::provideBuiltin("SimpleDrumSequencer", &SimpleDrumSequencer::create);
    N4ModuleRegistry::provideBuiltin("SliceSequencer", &SliceSequencer::create);
    N4ModuleRegistry::provideBuiltin("DrumPlayer", &DrumPlayer::create);
    N4ModuleRegistry::provideBuiltin("PhrasePlayer", &PhrasePlayer::create);
    N4ModuleRegistry::provideBuiltin("LoopAutomator", &LoopAutomator::create);
    N4ModuleRegistry::provideBuiltin("RexPlayer", &RexPlayer::create);
    N4ModuleRegistry::provideBuiltin("ChordProcessor", &ChordProcessor::create);
    N4ModuleRegistry::provideBuiltin("ChordDetection", &ChordDetection::create);
}

} // namespace N4
} // namespace Zel
