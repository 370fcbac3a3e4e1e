#include "platform/vst3/module_entry.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex gModuleMutex;
int gEntryCount = 0;
std::atomic<void*> gModuleHandle{nullptr};

} // namespace

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle)
{
    // No Qt here: a host that scans may make its own Qt application afterwards, and Qt's
    // main thread is the first thread that uses Qt (the plug-in's own Qt thread starts with
    // the first instance; see createInstance).
    std::lock_guard<std::mutex> lock(gModuleMutex);
    if (gEntryCount++ == 0)
        gModuleHandle = sharedLibraryHandle;
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    std::lock_guard<std::mutex> lock(gModuleMutex);
    if (gEntryCount == 0)
        return false;
    if (--gEntryCount == 0)
        gModuleHandle = nullptr;
    return true;
}

// Stand-in until a VST 2 door is linked into the library: a VST 2 host gets no effect.
__attribute__((weak)) SMTG_EXPORT_SYMBOL void* VSTPluginMain(void* /*hostCallback*/)
{
    return nullptr;
}

} // extern "C"

namespace plat {

void* moduleHandle() noexcept { return gModuleHandle.load(); }

int moduleEntryCount() noexcept
{
    std::lock_guard<std::mutex> lock(gModuleMutex);
    return gEntryCount;
}

} // namespace plat
