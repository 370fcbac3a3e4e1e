#pragma once
// The library's Qt resource bundles (":/PluginConfig.xml" and the others in this
// folder). A library that loads this code at run time registers them through their
// static initialisers when the whole archive is linked; code that reads a resource calls
// initResources() first so that a plain static link (tests, tools) works as well.

namespace torvix {

// Registers every bundle of this folder once per process; later calls do nothing.
void initResources();

} // namespace torvix
