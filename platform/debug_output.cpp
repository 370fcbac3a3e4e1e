#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plat {
namespace {
std::atomic<DebugOutputHook> g_hook{nullptr};
std::atomic<void*> g_hookContext{nullptr};

// Read at every line, so a host's environment decides and tests may change it.
bool askedFor() noexcept
{
    const char* value = std::getenv(kDebugOutputVariable);
    return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}
} // namespace

void outputDebugString(const char* text) noexcept
{
    if (!text)
        return;
    if (DebugOutputHook hook = g_hook.load(std::memory_order_acquire)) {
        hook(text, g_hookContext.load(std::memory_order_acquire));
        return;
    }
    if (!askedFor())
        return;
    // One write call per line, so lines from several threads do not interleave.
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = ::write(2, text, len);
        if (n <= 0)
            break;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

bool debugOutputIsStandardError() noexcept
{
    return g_hook.load(std::memory_order_acquire) == nullptr && askedFor();
}

void setDebugOutputHook(DebugOutputHook hook, void* context) noexcept
{
    g_hookContext.store(context, std::memory_order_release);
    g_hook.store(hook, std::memory_order_release);
}

} // namespace plat
