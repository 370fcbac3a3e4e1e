// The library's own load-time step: the resource bundles (among them the configuration
// document that the factory reads) are registered as soon as the library is loaded.
#include "resources/TorvixResources.h"

namespace {

const bool gResourcesRegistered = (torvix::initResources(), true);

} // namespace
