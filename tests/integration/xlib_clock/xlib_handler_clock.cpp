// Preloaded into a racing host (LD_PRELOAD) for its figures only: notes the moment Qt's X11
// platform opens its X connection and the moment it replaces Xlib's error handler with its
// own (steady clock, nanoseconds; 0 until then), and passes every call on to Xlib unchanged.
// The host reads the moments through torvixQtConnectionMoments().
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<std::int64_t> g_opened{0};   // Qt's XOpenDisplay called
std::atomic<std::int64_t> g_replaced{0}; // Qt's XSetErrorHandler called

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool calledByQt(void* returnAddress)
{
    Dl_info info{};
    return ::dladdr(returnAddress, &info) && info.dli_fname && std::strstr(info.dli_fname, "libQt5XcbQpa");
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void torvixQtConnectionMoments(std::int64_t* opened, std::int64_t* replaced)
{
    *opened = g_opened.load();
    *replaced = g_replaced.load();
}

__attribute__((visibility("default"))) Display* XOpenDisplay(const char* name)
{
    static const auto real = next<Display* (*)(const char*)>("XOpenDisplay");
    std::int64_t none = 0;
    if (calledByQt(__builtin_return_address(0)))
        g_opened.compare_exchange_strong(none, now());
    return real(name);
}

__attribute__((visibility("default"))) XErrorHandler XSetErrorHandler(XErrorHandler handler)
{
    static const auto real = next<XErrorHandler (*)(XErrorHandler)>("XSetErrorHandler");
    std::int64_t none = 0;
    if (calledByQt(__builtin_return_address(0)))
        g_replaced.compare_exchange_strong(none, now());
    return real(handler);
}

} // extern "C"
