#pragma once
// The instruments family: supplies the registry with the factory of each of its modules
// and the size of each one's voice object.

namespace Zel {
namespace N4 {

void provideInstrumentModules();

} // namespace N4
} // namespace Zel
