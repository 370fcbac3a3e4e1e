/*
 * Opens a fixed-size top-level X11 window, reads back what the screen shows where it lies, and
 * writes such a picture to a PNG file. open() makes the connection and the window, and the object
 * it returns owns both until its destructor runs. The size kept in the object is what grab()
 * reads, so resize() updates it along with the server's window. grab() turns server pixels into
 * 0xAARRGGBB values, the form in which distinctColours() compares them and writePng() splits them
 * into bytes. Failures come back as a null or false result with a text in error.
 */
#include "tools/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace torvix {
namespace host {

namespace {

// The header stores the connection as void* so that it needs no Xlib types; the cast back is made
// here.
Display* dpy(void* d)
{
    return static_cast<Display*>(d);
}

// Xlib's default handler ends the process on a protocol error. With this one the failing call
// returns instead, and callers look at its result.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

std::string noDisplay()
{
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY gets the same message as an unset one.
    if (!name || !*name)
        return "no X11 display (DISPLAY is not set)";
    return std::string("cannot open the X11 display \"") + name +
           "\" (no X server runs there, or it refused this client: check XAUTHORITY)";
}

} // namespace

int GrabbedImage::distinctColours(int limit) const
{
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t p : pixels) {
        seen.insert(p);
        // With limit 2 and pixels A, A, B, C the loop stops at B and answers 2, so a result equal
        // to a positive limit means "at least that many".
        if (static_cast<int>(seen.size()) >= limit)
            break;
    }
    return static_cast<int>(seen.size());
}

bool X11Window::displayOpens(std::string& error)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        error = noDisplay();
        return false;
    }
    XCloseDisplay(d);
    return true;
}

std::unique_ptr<X11Window> X11Window::open(int width, int height, const std::string& title, std::string& error)
{
    if (width <= 0 || height <= 0) {
        error = "the editor reports no size";
        return nullptr;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        error = noDisplay();
        return nullptr;
    }
    // The handler is set for the whole process, not just for this connection.
    XSetErrorHandler(&ignoreErrors);
    std::unique_ptr<X11Window> w(new X11Window);
    w->display_ = d;
    w->width_ = width;
    w->height_ = height;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d, screen);
    // Reports changes to the window itself and to its direct children, such as an embedded window
    // being created or mapped.
    attrs.event_mask = ExposureMask | StructureNotifyMask | SubstructureNotifyMask;
    w->window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &attrs);
    XStoreName(d, w->window_, title.c_str());
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    // Equal minimum and maximum sizes ask the window manager not to let the user resize the
    // window.
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(d, w->window_, &hints);
    XMapRaised(d, w->window_);
    XSync(d, False);
    return w;
}

X11Window::~X11Window()
{
    if (!display_)
        return;
    XDestroyWindow(dpy(display_), window_);
    XSync(dpy(display_), False);
    XCloseDisplay(dpy(display_));
}

void X11Window::resize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    width_ = width;
    height_ = height;
    XResizeWindow(dpy(display_), window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy(display_), False);
}

void X11Window::setShown(bool shown)
{
    if (shown)
        XMapRaised(dpy(display_), window_);
    else
        XUnmapWindow(dpy(display_), window_);
    XSync(dpy(display_), False);
}

int X11Window::drainEvents()
{
    int n = 0;
    // XNextEvent blocks on an empty queue, so each read is preceded by a check. Events that arrive
    // during the loop are counted too.
    while (XPending(dpy(display_)) > 0) {
        XEvent e;
        XNextEvent(dpy(display_), &e);
        ++n;
    }
    return n;
}

void X11Window::sync()
{
    XSync(dpy(display_), False);
}

int X11Window::childCount()
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A failed query answers 0, the same as a window without children. Only direct children are
    // counted.
    if (!XQueryTree(dpy(display_), window_, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return static_cast<int>(count);
}

bool X11Window::grab(GrabbedImage& image, std::string& error)
{
    Display* d = dpy(display_);
    XSync(d, False);
    // The screen's contents where the window is: the root window holds what every mapped
    // window shows, whatever the depths of the windows inside ours.
    const Window root = DefaultRootWindow(d);
    int x = 0, y = 0;
    Window child = 0;
    // Finds the window's top left corner in root coordinates, since a window manager may have
    // moved or framed it.
    XTranslateCoordinates(d, window_, root, 0, 0, &x, &y, &child);
    // A rectangle reaching beyond the screen is a protocol error; ignoreErrors swallows it and the
    // image is null.
    XImage* img = XGetImage(d, root, x, y, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes,
                            ZPixmap);
    if (!img) {
        error = "the window could not be read back";
        return false;
    }
    image.width = width_;
    image.height = height_;
    image.pixels.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (int row = 0; row < height_; ++row)
        for (int col = 0; col < width_; ++col) {
            const unsigned long p = XGetPixel(img, col, row);
            // The mask's trailing zeros give the shift: with mask 0xFF0000 it is 16, so pixel
            // 0x123456 yields 0x12.
            const std::uint32_t r = static_cast<std::uint32_t>((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
            const std::uint32_t g =
                static_cast<std::uint32_t>((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
            const std::uint32_t b = static_cast<std::uint32_t>((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
            // Alpha is set to opaque, as the pixel's bits outside the three masks carry no colour:
            // 0x12, 0x34, 0x56 become 0xFF123456.
            image.pixels[static_cast<std::size_t>(row) * width_ + col] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    XDestroyImage(img);
    return true;
}

bool writePng(const std::string& path, const GrabbedImage& image, std::string& error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports later errors by jumping back here, so this one branch cleans up after a
    // failed setup and a failed write alike.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = "PNG encoding failed for " + path;
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 4);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
            // PNG wants the bytes in the order R, G, B, A whatever the machine's byte order:
            // 0xFF123456 becomes 12, 34, 56, FF.
            row[x * 4 + 0] = static_cast<png_byte>(p >> 16);
            row[x * 4 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 4 + 2] = static_cast<png_byte>(p);
            row[x * 4 + 3] = static_cast<png_byte>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at the close, so a full disk can first show up here.
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

} // namespace host
} // namespace torvix
