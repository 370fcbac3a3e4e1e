#pragma once
// Whether an X server takes this process as a client. Reaching its socket is not
// enough: a server that refuses the client (no or the wrong authorisation) makes a
// toolkit that then opens it give up on the whole process. The check opens a real
// connection through the X protocol library, loaded when it is asked for (a process
// without it has no X platform to use anyway), and closes it again.
//
//   if (plat::x11DisplayAccepts(getenv("DISPLAY"))) ... // X windows can be used
namespace plat {

// display is a DISPLAY value ("[host]:number[.screen]"); null or empty answers false.
// False also when the X protocol library cannot be loaded.
bool x11DisplayAccepts(const char* display);

} // namespace plat
