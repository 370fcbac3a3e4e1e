#include "engine/modules/N4Modules.h"

#include <mutex>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Voice.h"
#include "engine/modules/dynamics/DynamicsModules.h"
#include "engine/modules/instruments/players/PlayerModules.h"
#include "engine/modules/midi/MidiModules.h"

namespace Zel {
namespace N4 {

void provideEngineModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        provideMidiModules();
        provideDynamicsModules();
        providePlayerModules();
    });
    if (const std::size_t bytes = N4ModuleRegistry::largestVoiceSize())
        N4VoiceManager::setVoiceSize(bytes);
}

} // namespace N4
} // namespace Zel
