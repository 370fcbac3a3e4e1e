#pragma once
// The pattern sequencer family: supplies the registry with the factory of each of its
// modules.

namespace Zel {
namespace N4 {

void provideSequencerModules();

} // namespace N4
} // namespace Zel
