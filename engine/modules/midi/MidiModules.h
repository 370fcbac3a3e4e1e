#pragma once
// The MIDI effects family: supplies the registry with the factory of each of its modules.

namespace Zel {
namespace N4 {

void provideMidiModules();

} // namespace N4
} // namespace Zel
