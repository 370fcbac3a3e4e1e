#include "platform/x11_display.h"

#include <dlfcn.h>

namespace plat {

X11Connection::X11Connection(const char* display)
{
    if (!display || !*display)
        return;
    library_ = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library_)
        return;
    // The three entry points of the library's C interface that a connection check needs.
    using Connect = void* (*)(const char* display, int* screen);
    using HasError = int (*)(void* connection);
    using Disconnect = void (*)(void* connection);
    auto connect = reinterpret_cast<Connect>(::dlsym(library_, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(library_, "xcb_connection_has_error"));
    disconnect_ = reinterpret_cast<Disconnect>(::dlsym(library_, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect_)
        return;
    // A refused or failed connection is still an object to hand back.
    connection_ = connect(display, nullptr);
    accepted_ = connection_ && hasError(connection_) == 0;
}

X11Connection::~X11Connection()
{
    if (connection_ && disconnect_)
        disconnect_(connection_);
    if (library_)
        ::dlclose(library_);
}

bool x11DisplayAccepts(const char* display)
{
    return X11Connection(display).accepted();
}

} // namespace plat
