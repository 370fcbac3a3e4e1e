#pragma once
// The dynamics, EQ and filter family: supplies the registry with the factory of each of
// its modules.

namespace Zel {
namespace N4 {

void provideDynamicsModules();

} // namespace N4
} // namespace Zel
