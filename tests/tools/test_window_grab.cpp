// The pieces of the host's real-window check that need no display: the window options,
// the colour count that tells a blank window, and the PNG file of a grab.
#include <gtest/gtest.h>

#include <png.h>

#include "common/temp_folder.h"
#include "tools/HostCommandLine.h"
#include "tools/X11Window.h"

using namespace torvix::host;

// Checks, without opening a window, the parts around a window grab: counting distinct colours,
// writing pixels as a PNG, and parsing the options for the grab. Images are built in memory as
// 0xAARRGGBB words, and the PNG is read back with libpng directly, so the writer is not checked
// against itself. The option rows go through parseHostOptions, and the parsed fields are compared
// only where parsing should succeed.
TEST(WindowGrab, ColourCountTellsABlankWindow)
{
    // The limit caps the count: four different pixels with a limit of 2 give 2, not 4. The second
    // row differs from black by one step of blue, so near colours must not be merged.
    const struct {
        std::vector<std::uint32_t> pixels;
        int limit;
        int colours;
    } rows[] = {
        {{0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u}, 1 << 20, 1},
        {{0xFF000000u, 0xFF000001u, 0xFF000000u, 0xFF000000u}, 1 << 20, 2},
        {{0xFF102030u, 0xFF302010u, 0xFF102030u, 0xFFFFFFFFu}, 1 << 20, 3},
        {{1u, 2u, 3u, 4u}, 2, 2},
        {{}, 1 << 20, 0},
    };
    for (const auto& r : rows) {
        GrabbedImage image;
        // One row as wide as the list, so the empty list becomes a 0 by 1 image and must count 0
        // colours.
        image.width = static_cast<int>(r.pixels.size());
        image.height = 1;
        image.pixels = r.pixels;
        EXPECT_EQ(image.distinctColours(r.limit), r.colours);
    }
}

TEST(WindowGrab, PngKeepsEveryPixel)
{
    testcommon::TempFolder folder;
    GrabbedImage image;
    image.width = 7;
    image.height = 3;
    // The largest i is 20, giving 0xC8DCF0: no channel carries into the next and alpha stays 0xFF.
    // Red, green and blue differ in every pixel but the first, so swapped channels would show.
    for (int i = 0; i < image.width * image.height; ++i)
        image.pixels.push_back(0xFF000000u | static_cast<std::uint32_t>(i * 0x0A0B0C));
    std::string error;
    const std::string path = folder.file("grab.png");
    ASSERT_TRUE(writePng(path, image, error)) << error;

    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
    // On a little-endian machine the bytes B, G, R, A read as one 0xAARRGGBB word, so the two
    // buffers can be compared directly.
    read.format = PNG_FORMAT_BGRA;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(read.width) * read.height);
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(static_cast<int>(read.width), image.width);
    EXPECT_EQ(static_cast<int>(read.height), image.height);
    EXPECT_EQ(pixels, image.pixels);

    EXPECT_FALSE(writePng(folder.file("no/such/folder/grab.png"), image, error));
    EXPECT_FALSE(error.empty());
}

TEST(WindowGrab, WindowOptionsAreChecked)
{
    const struct {
        std::vector<std::string> args;
        bool ok;
        const char* window;
        double seconds;
        int openings;
        // Rows that leave this out expect -1, the value when the option is not given; 0 is an
        // accepted value and has to stay distinct from it.
        double shownAfter = -1.0;
    } rows[] = {
        {{"--plugin", "x.vst3", "--window", "e.png"}, true, "e.png", 1.5, 1},
        {{"--plugin", "x.vst3", "--window=e.png", "--window-seconds", "3"}, true, "e.png", 3.0, 1},
        {{"--plugin", "x.vst3", "--vst2", "--window", "v.png"}, true, "v.png", 1.5, 1},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-openings", "5"}, true, "e.png", 1.5, 5},
        {{"--plugin", "x.vst3", "--window"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-seconds", "0"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-seconds", "abc"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-openings", "0"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-openings", "2.5"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-openings", "101"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-shown-after", "0.4"}, true, "e.png", 1.5, 1, 0.4},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-shown-after", "0"}, true, "e.png", 1.5, 1, 0.0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-shown-after", "-1"}, false, "", 0, 0},
        {{"--plugin", "x.vst3", "--window", "e.png", "--window-shown-after", "11"}, false, "", 0, 0},
    };
    for (const auto& r : rows) {
        HostOptions o;
        std::string error;
        EXPECT_EQ(parseHostOptions(r.args, o, error), r.ok) << r.args.back() << " " << error;
        if (r.ok) {
            EXPECT_EQ(o.window, r.window);
            EXPECT_DOUBLE_EQ(o.windowSeconds, r.seconds);
            EXPECT_EQ(o.windowOpenings, r.openings);
            EXPECT_DOUBLE_EQ(o.windowShownAfter, r.shownAfter);
        }
    }
}
