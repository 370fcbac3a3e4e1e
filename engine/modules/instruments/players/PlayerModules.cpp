#include "engine/modules/instruments/players/PlayerModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/instruments/players/Preview.h"
#include "engine/modules/instruments/players/SlicePlayer.h"
#include "engine/modules/instruments/players/Stretcher.h"

namespace Zel {
namespace N4 {

void providePlayerModules()
{
    // Both read the extension of extended notes (0x60): slice starts, pan, decay.
    N4ModuleRegistry::provideBuiltin("Stretcher", &Stretcher::create, Stretcher::voiceBytes(),
                                     kTraitReadsNoteExtension);
    N4ModuleRegistry::provideBuiltin("SlicePlayer", &SlicePlayer::create, SlicePlayer::voiceBytes(),
                                     kTraitReadsNoteExtension);
    N4ModuleRegistry::provideBuiltin("Preview", &Preview::create);
}

} // namespace N4
} // namespace Zel
