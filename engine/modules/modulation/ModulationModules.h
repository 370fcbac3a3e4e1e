#pragma once
// The modulation, pitch, spectral and utility family: supplies the registry with the
// factory of each of its modules.

namespace Zel {
namespace N4 {

void provideModulationModules();

} // namespace N4
} // namespace Zel
