#include "platform/x11_display.h"

#include <dlfcn.h>

namespace plat {

bool x11DisplayAccepts(const char* display)
{
    if (!display || !*display)
        return false;
    void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    // The three entry points of the library's C interface that a connection check needs.
    using Connect = void* (*)(const char* display, int* screen);
    using HasError = int (*)(void* connection);
    using Disconnect = void (*)(void* connection);
    auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
    bool accepted = false;
    if (connect && hasError && disconnect) {
        // A refused or failed connection is still an object to hand back.
        void* connection = connect(display, nullptr);
        accepted = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    ::dlclose(library);
    return accepted;
}

} // namespace plat
