#pragma once
// Entry points of a plug-in library on Linux. A host calls ModuleEntry with the
// library's handle right after loading it and ModuleExit before unloading it; between
// the two it may call GetPluginFactory (defined by the VST 3 door) or VSTPluginMain.
//
// VSTPluginMain is defined here as a weak symbol that answers null, so a bundle built
// without a VST 2 door refuses VST 2 hosts; the VST 2 door defines the real one, which
// takes its place at link time. Its declaration belongs to the VST 2 door.
#include "pluginterfaces/base/ipluginbase.h"

extern "C" {
// Counts nested calls; the first stores the handle. Always true.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle);
// Undoes one ModuleEntry; false (and nothing changes) without a matching entry.
SMTG_EXPORT_SYMBOL bool ModuleExit();
}

namespace plat {

// The handle given to the outermost ModuleEntry, null outside entry and exit.
void* moduleHandle() noexcept;
// Number of ModuleEntry calls not yet matched by ModuleExit.
int moduleEntryCount() noexcept;

} // namespace plat
