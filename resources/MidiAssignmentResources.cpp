#include "resources/MidiAssignmentResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerMidiAssignmentBundle()
{
    Q_INIT_RESOURCE(midi_assignments);
}

namespace torvix {

void initMidiAssignmentResources()
{
    static std::once_flag once;
    std::call_once(once, registerMidiAssignmentBundle);
}

} // namespace torvix
