#pragma once
// A plain X11 top-level window as a host gives a plug-in for its editor, its events, and a
// grab of what the screen shows in it. Kept free of the SDK's and Qt's headers (Xlib's
// macros clash with both).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torvix {
namespace host {

// An image as 0xAARRGGBB pixels, row by row.
struct GrabbedImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    // How many different colours it holds (counting stops at limit).
    int distinctColours(int limit = 1 << 20) const;
};

// A grab of a drawn editor holds the colours of its widgets: thousands (about 8,800 at
// scale 1). A window the editor never painted holds the one colour of its background, or
// the few hundred of whatever shows through it.
constexpr int kDrawnEditorColours = 1000;

class X11Window
{
public:
    // Opens the display (DISPLAY) and maps a window of that size titled title. Null with a
    // reason when there is no display.
    static std::unique_ptr<X11Window> open(int width, int height, const std::string& title, std::string& error);
    // Whether the display (DISPLAY) takes this process as a client: a connection is opened
    // and closed. False with a reason when none runs there or it refuses the client.
    static bool displayOpens(std::string& error);
    ~X11Window();

    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // The window id handed to the plug-in (X11EmbedWindowID, effEditOpen's pointer).
    unsigned long id() const { return window_; }
    void* handle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_)); }
    void resize(int width, int height);
    // Unmaps the window (as a host hides its editor's window without closing the editor) or
    // maps it again.
    void setShown(bool shown);
    // Reads and drops the window's pending events, as a host's loop does; answers how many.
    int drainEvents();
    // Flushes the connection and waits until the server has handled every request.
    void sync();
    // What the screen shows inside the window (its children included).
    bool grab(GrabbedImage& image, std::string& error);
    // The number of child windows (an embedded editor is one).
    int childCount();

private:
    X11Window() = default;
    void* display_ = nullptr; // Display*
    unsigned long window_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Writes the image as an 8-bit RGBA PNG file; false with a reason.
bool writePng(const std::string& path, const GrabbedImage& image, std::string& error);

} // namespace host
} // namespace torvix
