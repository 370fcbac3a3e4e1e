/*
 * Loads libxcb at run time and looks its functions up by name, so the program can start without
 * it. X11Connection owns one connection for as long as the object lives, and x11DisplayAccepts
 * asks through a temporary one. x11WindowViewable uses a separate connection, made on the first
 * call, shared by later calls and guarded by a mutex. When the library or the connection fails,
 * the first two answer false, while the viewability question answers true.
 */
#include "platform/x11_display.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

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
    // xcb_connect can hand back an object that is already in error, so connection_ stays set for
    // the destructor to release while accepted_ stays false.
    accepted_ = connection_ && hasError(connection_) == 0;
}

X11Connection::~X11Connection()
{
    // The connection goes first, because disconnect_ points into the library that is unloaded
    // next.
    if (connection_ && disconnect_)
        disconnect_(connection_);
    if (library_)
        ::dlclose(library_);
}

bool x11DisplayAccepts(const char* display)
{
    return X11Connection(display).accepted();
}

namespace {

// The protocol library's window-attributes request, as far as it is read here.
struct AttributesCookie {
    unsigned int sequence;
};
constexpr std::size_t kMapStateOffset = 26; // in the reply
constexpr std::uint8_t kViewable = 2;

struct ViewabilityConnection {
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    using Ask = AttributesCookie (*)(void*, std::uint32_t);
    using Answer = void* (*)(void*, AttributesCookie, void**);

    void* connection = nullptr;
    // Both pointers lead into the library, so it has to stay loaded while they are in use.
    Ask ask = nullptr;
    Answer answer = nullptr;

    ViewabilityConnection()
    {
        const char* display = std::getenv("DISPLAY");
        void* library = display && *display ? ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!library)
            return;
        auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
        auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
        auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
        ask = reinterpret_cast<Ask>(::dlsym(library, "xcb_get_window_attributes"));
        answer = reinterpret_cast<Answer>(::dlsym(library, "xcb_get_window_attributes_reply"));
        if (!connect || !hasError || !disconnect || !ask || !answer)
            return;
        void* made = connect(display, nullptr);
        if (made && hasError(made) == 0)
            connection = made; // kept for the process, like the library
        else if (made)
            disconnect(made);
    }
};

} // namespace

bool x11WindowViewable(std::uint32_t window)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Built once under the lock, so a failed set-up is not retried and a later change of DISPLAY
    // is not noticed.
    static ViewabilityConnection* x = new ViewabilityConnection;
    if (!x->connection || window == 0)
        return true;
    void* error = nullptr;
    // Sends the request and waits for its reply; whichever of reply and error comes back is ours
    // to free.
    void* reply = x->answer(x->connection, x->ask(x->connection, window), &error);
    std::free(error);
    if (!reply)
        return true;
    const bool viewable = static_cast<const std::uint8_t*>(reply)[kMapStateOffset] == kViewable;
    std::free(reply);
    return viewable;
}

} // namespace plat
