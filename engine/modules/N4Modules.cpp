/*
 * Runs the module families' provide functions a single time per process, then hands the registry's
 * largest voice size to the voice manager on every call.
 */
#include "engine/modules/N4Modules.h"

#include <mutex>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/dynamics/DynamicsModules.h"
#include "engine/modules/instruments/drumsynth/DrumSynthModules.h"
#include "engine/modules/instruments/InstrumentModules.h"
#include "engine/modules/instruments/players/PlayerModules.h"
#include "engine/modules/midi/MidiModules.h"
#include "engine/modules/modulation/ModulationModules.h"
#include "engine/modules/time/TimeModules.h"
#include "engine/modules/time/reverbs/ReverbModules.h"
#include "engine/sequencers/SequencerModules.h"

namespace Zel {
namespace N4 {

void provideEngineModules()
{
    static std::once_flag once;
    // Callers arriving together wait here until the first has finished, so the size read below
    // covers all the families; if a provide function throws, the next call runs the whole list
    // again.
    std::call_once(once, [] {
        provideMidiModules();
        provideDynamicsModules();
        provideTimeModules();
        provideModulationModules();
        provideDrumSynthModules();
        provideReverbModules();
        provideSequencerModules();
        provideInstrumentModules();
        providePlayerModules();
    });
    // Kept outside the once block so that a repeat call picks up a larger voice registered since;
    // a size of zero leaves the manager's setting untouched.
    if (const std::size_t bytes = N4ModuleRegistry::largestVoiceSize())
        N4VoiceManager::setVoiceSize(bytes);
}

} // namespace N4
} // namespace Zel
