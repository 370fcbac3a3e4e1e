#pragma once
// The reverbs of the time family: supplies the registry with the factory of each
// reverb module.

namespace Zel {
namespace N4 {

void provideReverbModules();

} // namespace N4
} // namespace Zel
