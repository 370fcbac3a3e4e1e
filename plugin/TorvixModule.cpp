// The library's own load-time step: the resource bundles (among them the configuration
// document that the factory reads) are registered as soon as the library is loaded.
//
// Where the host process has no Qt application, the library keeps a Qt thread of its own
// (started by the first entry point a host calls, never while the library loads).
#include "platform/qt/qt_thread.h"
#include "resources/TorvixResources.h"

namespace {

const bool gResourcesRegistered = (torvix::initResources(), true);
const bool gOwnQtThreadWanted = (plat::wantOwnQtThread(), true);

} // namespace
