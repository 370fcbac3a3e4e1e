#pragma once
// Real input on the X server (DISPLAY), as a user's hand gives it: the pointer moved, its
// buttons and keys pressed and let go through the server's XTEST extension. The server
// routes them as it routes a mouse's and a keyboard's (grabs and popups included), then
// the clients read them as their own. Kept free of Qt's headers (Xlib's macros clash).
#include <string>

namespace xinput {

// Whether the display has the extension (false with a reason).
bool available(std::string& why);
// The pointer to a point of the screen (root window coordinates).
void moveTo(int x, int y);
// Button 1 (left), 2 (middle) or 3 (right) down or up where the pointer is.
void button(int number, bool down);
// A key by its keysym name ("Escape") down and up.
void tap(const char* keysym);

} // namespace xinput
