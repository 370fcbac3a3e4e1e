#pragma once
// Whether an X server takes this process as a client. Reaching its socket is not
// enough: a server that refuses the client (no or the wrong authorisation) makes a
// toolkit that then opens it give up on the whole process. The check opens a real
// connection through the X protocol library, loaded when it is asked for (a process
// without it has no X platform to use anyway).
//
//   plat::X11Connection probe(getenv("DISPLAY"));
//   if (probe.accepted()) ... // X windows can be used
//
// An X server that resets when its last client goes (a virtual server with default
// options) resets when the probe closes, and refuses connections while it does: hold
// the probe open until the toolkit has its own connection.
#include <cstdint>

namespace plat {

class X11Connection {
public:
    // Opens a connection to the X server named by display, a DISPLAY value
    // ("[host]:number[.screen]"); null or empty opens nothing.
    explicit X11Connection(const char* display);
    // Closes the connection.
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Whether the server took this process as a client. False also when the X protocol
    // library cannot be loaded.
    bool accepted() const { return accepted_; }

private:
    void* library_ = nullptr;
    void* connection_ = nullptr;
    void (*disconnect_)(void*) = nullptr;
    bool accepted_ = false;
};

// Opens and closes a connection: X11Connection(display).accepted().
bool x11DisplayAccepts(const char* display);

// Whether the X window is viewable now: mapped, and every window above it mapped too (a host
// that hides its own window leaves the plug-in's window in it mapped but not viewable). Asked
// on a connection of its own to DISPLAY, opened at the first question and kept for the
// process; true when there is no X server to ask or the server does not know the window.
bool x11WindowViewable(std::uint32_t window);

} // namespace plat
