#pragma once
// The sample players family: supplies the registry with the factory and the voice size
// of each of its modules.

namespace Zel {
namespace N4 {

void providePlayerModules();

} // namespace N4
} // namespace Zel
