#include "engine/modules/midi/MidiModules.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/midi/Arpeggiator.h"

namespace Zel {
namespace N4 {

void provideMidiModules()
{
    N4ModuleRegistry::provideBuiltin("Arpeggiator", &Arpeggiator::create);
}

} // namespace N4
} // namespace Zel
