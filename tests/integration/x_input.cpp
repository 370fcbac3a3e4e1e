#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace xinput {

namespace {

// The test's own connection, for the whole run.
Display* display()
{
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

void send()
{
    XSync(display(), False);
}

} // namespace

bool available(std::string& why)
{
    Display* d = display();
    if (!d) {
        why = "no X display";
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        why = "the X server has no XTEST extension";
        return false;
    }
    return true;
}

void moveTo(int x, int y)
{
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    send();
}

void button(int number, bool down)
{
    XTestFakeButtonEvent(display(), static_cast<unsigned>(number), down ? True : False, CurrentTime);
    send();
}

void tap(const char* keysym)
{
    const KeyCode code = XKeysymToKeycode(display(), XStringToKeysym(keysym));
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    send();
}

} // namespace xinput
