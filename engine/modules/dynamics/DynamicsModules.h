#pragma once
// The dynamics, EQ and filter family: supplies the registry with the factory of each of
// its modules.
#include <vector>

namespace Zel {
namespace N4 {

void provideDynamicsModules();
// The type names the family supplies, in that order (for tests that visit each).
std::vector<const char*> dynamicsModuleNames();

} // namespace N4
} // namespace Zel
