#pragma once
// Supplies the engine's registry with every built-in module the build contains, by
// calling each module family's provide function, and sizes the voice slots for the
// largest voice any registered instrument needs. The plug-in, the tools, the tests and
// the benches call it once, after registering any types of their own and before they
// build an engine; later calls only size the voice slots again.

namespace Zel {
namespace N4 {

void provideEngineModules();

} // namespace N4
} // namespace Zel
