// The editor in a real X11 window, through both doors: torvix-host --window under a
// virtual X server opens the view, pumps it as a host does and grabs the window. The grab
// must be the editor's size and show a designed picture, not one colour.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/temp_folder.h"

namespace {

bool haveXvfbRun()
{
    return std::system("command -v xvfb-run > /dev/null 2>&1") == 0;
}

// Runs the command and answers its exit status and output.
int run(const std::string& command, std::string& output)
{
    output.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p))
        output += buffer;
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

bool readPng(const std::string& path, Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    return png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
}

} // namespace

TEST(EditorWindow, BothDoorsShowTheEditorInARealWindow)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (Debian packages xvfb and xauth): the real-window check is skipped";
    testcommon::TempFolder folder;
    const struct {
        const char* door;
        const char* flag;
        const char* environment;
        int width, height;
    } rows[] = {{"VST 3", "", "", 860, 631},
                {"VST 2", " --vst2", "", 860, 631},
                // A display scaled by two: the editor in device pixels, drawn from the 2x images.
                {"VST 3 at scale 2", "", " QT_SCALE_FACTOR=2", 1720, 1262}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.door);
        const std::string png = folder.path() + "/window" + std::to_string(n++) + ".png";
        std::string output;
        const std::string command = std::string("env -u QT_QPA_PLATFORM") + r.environment +
                                    " xvfb-run -a -s '-screen 0 2000x1400x24' " + TORVIX_HOST_EXE + r.flag +
                                    " --plugin " + TORVIX_BUNDLE + " --window " + png;
        int code = run(command, output);
        // Virtual servers started at the same time by other tests may take the display
        // number xvfb-run chose; such a start is tried again.
        for (int retry = 0; retry < 3 && code != 0 && output.find("window: ") == std::string::npos; ++retry)
            code = run(command, output);
        EXPECT_EQ(code, 0) << output;
        const std::string size = "window: " + std::to_string(r.width) + "x" + std::to_string(r.height);
        EXPECT_NE(output.find(size), std::string::npos) << output;
        Picture picture;
        ASSERT_TRUE(readPng(png, picture)) << output;
        EXPECT_EQ(picture.width, r.width);
        EXPECT_EQ(picture.height, r.height);
        std::set<std::uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
        EXPECT_GT(colours.size(), 50u) << "the window looks blank";
    }
}
