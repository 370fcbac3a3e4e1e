// The editor in a real X11 window, through both doors: torvix-host --window under a
// virtual X server opens the view, pumps it as a host does and grabs the window. The grab
// must be the editor's size and show a designed picture, not one colour: the whole editor
// at every display scale, and at every opening after the host destroyed the window the
// editor was closed in.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "tools/X11Window.h"

namespace {

bool haveXvfbRun()
{
    return std::system("command -v xvfb-run > /dev/null 2>&1") == 0;
}

// Runs the command and answers its exit status and output (standard output and errors, or
// with errorFile the standard output only, the errors going to that file).
int run(const std::string& command, std::string& output, const std::string& errorFile = std::string())
{
    output.clear();
    const std::string redirect = errorFile.empty() ? " 2>&1" : " 2>'" + errorFile + "'";
    FILE* p = popen((command + redirect).c_str(), "r");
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


// The editor's size and its footer's SETUP button, in the editor's own pixels.
constexpr int kEditorWidth = 860;
constexpr int kEditorHeight = 631;
struct Area {
    int x, y, width, height;
};
constexpr Area kWhole{0, 0, kEditorWidth, kEditorHeight};
constexpr Area kSetupButton{527, 602, 57, 21};

std::uint32_t channel(std::uint32_t pixel, int c)
{
    return (pixel >> (8 * c)) & 0xffu;
}

// The mean difference (0 to 255) of each colour channel between a grab at scale 1 and a
// grab at another scale, over an area of the editor: every editor pixel is compared with
// the scaled grab's pixel under its centre.
double meanDifference(const Picture& unscaled, const Picture& scaled, const Area& area)
{
    const double sx = double(scaled.width) / unscaled.width;
    const double sy = double(scaled.height) / unscaled.height;
    double sum = 0.0;
    long n = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const int ys = std::min(int((y + 0.5) * sy), scaled.height - 1);
        for (int x = area.x; x < area.x + area.width; ++x) {
            const int xs = std::min(int((x + 0.5) * sx), scaled.width - 1);
            const std::uint32_t a = unscaled.pixels[std::size_t(y) * unscaled.width + x];
            const std::uint32_t b = scaled.pixels[std::size_t(ys) * scaled.width + xs];
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(channel(a, c)) - int(channel(b, c)));
            n += 3;
        }
    }
    return n ? sum / n : 255.0;
}

// The share of pixels of two grabs of one size that differ clearly (by more than a
// quarter of the range in some channel).
double clearlyDifferentShare(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height)
        return 1.0;
    long different = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(channel(a.pixels[i], c)) - int(channel(b.pixels[i], c))) > 64) {
                ++different;
                break;
            }
    return a.pixels.empty() ? 1.0 : double(different) / a.pixels.size();
}

int distinctColours(const Picture& picture, const Area& area, double scale)
{
    std::set<std::uint32_t> colours;
    for (int y = int(area.y * scale); y < int((area.y + area.height) * scale) && y < picture.height; ++y)
        for (int x = int(area.x * scale); x < int((area.x + area.width) * scale) && x < picture.width; ++x)
            colours.insert(picture.pixels[std::size_t(y) * picture.width + x] & 0xffffffu);
    return int(colours.size());
}

// Runs torvix-host's real-window option on a virtual X server with the environment given
// (e.g. " QT_SCALE_FACTOR=1.5") and the further options; answers its exit status and
// output (with errorFile: the standard output, the errors in that file).
int runWindow(const std::string& environment, const std::string& options, std::string& output,
              const std::string& errorFile = std::string())
{
    const std::string command = std::string("env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS") +
                                environment + " xvfb-run -a -s '-screen 0 2000x1400x24' " + TORVIX_HOST_EXE +
                                " --plugin " + TORVIX_BUNDLE + options;
    int code = run(command, output, errorFile);
    // Virtual servers started at the same time by other tests may take the display
    // number xvfb-run chose; such a start is tried again.
    for (int retry = 0; retry < 3 && code != 0 && output.find("window: ") == std::string::npos; ++retry)
        code = run(command, output, errorFile);
    return code;
}

std::string fileText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

// Through both doors at display scales 1, 1.25, 1.5 and 2 (QT_SCALE_FACTOR), and at 1.5 as
// a desktop set to 150 % exports it (QT_SCREEN_SCALE_FACTORS): the host window has the
// editor's size in device pixels (860 x 631 times the scale, rounded), and the grab shows
// the whole editor as at scale 1, the footer's SETUP button in its place. With screen
// factors the texts keep their size (the grab matches the QT_SCALE_FACTOR one).
TEST(EditorWindow, BothDoorsShowTheWholeEditorAtEveryDisplayScale)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (Debian packages xvfb and xauth): the real-window check is skipped";
    testcommon::TempFolder folder;
    const struct {
        const char* door;
        const char* flag;
        const char* environment;
        double scale;
        int width, height;
    } rows[] = {{"VST 3", "", "", 1.0, 860, 631},
                {"VST 2", " --vst2", "", 1.0, 860, 631},
                {"VST 3 at 1.25", "", " QT_SCALE_FACTOR=1.25", 1.25, 1075, 789},
                {"VST 3 at 1.5", "", " QT_SCALE_FACTOR=1.5", 1.5, 1290, 947},
                {"VST 2 at 1.5", " --vst2", " QT_SCALE_FACTOR=1.5", 1.5, 1290, 947},
                {"VST 3 at screen factor 1.5", "", " QT_SCREEN_SCALE_FACTORS=1.5", 1.5, 1290, 947},
                {"VST 2 at screen factor 1.5", " --vst2", " QT_SCREEN_SCALE_FACTORS=1.5", 1.5, 1290, 947},
                // A display scaled by two: the editor in device pixels, drawn from the 2x images.
                {"VST 3 at 2", "", " QT_SCALE_FACTOR=2", 2.0, 1720, 1262}};
    std::map<std::string, Picture> unscaled;
    std::map<std::string, Picture> scaleFactorAt15;
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.door);
        const std::string png = folder.path() + "/window" + std::to_string(n++) + ".png";
        std::string output;
        const int code = runWindow(r.environment, std::string(r.flag) + " --window-seconds 1 --window " + png, output);
        EXPECT_EQ(code, 0) << output;
        const std::string size = "window: " + std::to_string(r.width) + "x" + std::to_string(r.height);
        EXPECT_NE(output.find(size), std::string::npos) << output;
        Picture picture;
        ASSERT_TRUE(readPng(png, picture)) << output;
        EXPECT_EQ(picture.width, r.width);
        EXPECT_EQ(picture.height, r.height);
        EXPECT_GE(distinctColours(picture, kWhole, r.scale), torvix::host::kDrawnEditorColours)
            << "the editor was not drawn";
        EXPECT_GT(distinctColours(picture, kSetupButton, r.scale), 20) << "no SETUP button in the footer";
        const std::string door = r.flag;
        if (r.scale == 1.0) {
            unscaled[door] = picture;
            continue;
        }
        ASSERT_TRUE(unscaled.count(door));
        EXPECT_LT(meanDifference(unscaled[door], picture, kWhole), 3.0) << "not the whole editor, or not as at scale 1";
        EXPECT_LT(meanDifference(unscaled[door], picture, kSetupButton), 3.0) << "the SETUP button is not in its place";
        const std::string environment = r.environment;
        if (environment == " QT_SCALE_FACTOR=1.5")
            scaleFactorAt15[door] = picture;
        if (environment == " QT_SCREEN_SCALE_FACTORS=1.5") {
            ASSERT_TRUE(scaleFactorAt15.count(door));
            EXPECT_LT(clearlyDifferentShare(scaleFactorAt15[door], picture), 0.002)
                << "the texts differ from those at QT_SCALE_FACTOR=1.5";
        }
    }
}

// A host that destroys the window the editor was closed in (as hosts do when the user
// closes the plug-in window): every later opening, in a new host window, shows the whole
// editor. Five openings through each door, each grabbed; then three where the host
// destroys its window first and removes the view 0.3 s later (the editor keeps painting
// meanwhile). Nothing reaches the host's error output: no X errors about the windows that
// went.
TEST(EditorWindow, EveryOpeningAfterTheHostWindowWasDestroyedShowsTheWholeEditor)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (Debian packages xvfb and xauth): the real-window check is skipped";
    testcommon::TempFolder folder;
    // A desktop session's runtime folder (without it Qt says so on the error output).
    const std::string runtime = folder.path() + "/runtime";
    ASSERT_EQ(std::system(("mkdir -m 700 '" + runtime + "'").c_str()), 0);
    const std::string environment = " XDG_RUNTIME_DIR=" + runtime;
    const struct {
        const char* door;
        const char* flags;
        int openings;
    } rows[] = {{"VST 3", "", 5},
                {"VST 2", " --vst2", 5},
                {"VST 3, window destroyed first", " --window-destroy-first 0.3", 3},
                {"VST 2, window destroyed first", " --vst2 --window-destroy-first 0.3", 3}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.door);
        const std::string png = folder.path() + "/opening" + std::to_string(n) + ".png";
        const std::string errors = folder.path() + "/errors" + std::to_string(n++) + ".txt";
        std::string output;
        const int code = runWindow(environment, std::string(r.flags) + " --window-seconds 0.6 --window-openings " +
                                                    std::to_string(r.openings) + " --window " + png,
                                   output, errors);
        const std::string errorText = fileText(errors);
        EXPECT_EQ(code, 0) << output << errorText;
        EXPECT_EQ(errorText, "") << "lines on the host's error output";
        Picture first;
        for (int k = 1; k <= r.openings; ++k) {
            SCOPED_TRACE("opening " + std::to_string(k));
            const std::string file = k == 1 ? png : png.substr(0, png.size() - 4) + "-" + std::to_string(k) + ".png";
            Picture picture;
            ASSERT_TRUE(readPng(file, picture)) << output;
            EXPECT_EQ(picture.width, kEditorWidth);
            EXPECT_EQ(picture.height, kEditorHeight);
            EXPECT_GE(distinctColours(picture, kWhole, 1.0), torvix::host::kDrawnEditorColours)
                << "the editor was not drawn";
            if (k == 1)
                first = picture;
            else
                EXPECT_LT(meanDifference(first, picture, kWhole), 3.0) << "not the whole editor";
        }
    }
}

// A host that opens the editor in a window it shows only afterwards (its toolkit maps a
// window once it is filled; one DAW does so through both doors): the editor idles while
// nobody sees it, then the window is shown, and the window system exposes the editor. The
// editor must be drawn then, at the first opening and at an opening in a new window shown
// late again, the same picture as in a window shown before the open.
TEST(EditorWindow, BothDoorsDrawTheEditorInAWindowTheHostShowsAfterTheOpen)
{
    if (!haveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed (Debian packages xvfb and xauth): the real-window check is skipped";
    testcommon::TempFolder folder;
    const struct {
        const char* door;
        const char* flags;
    } rows[] = {{"VST 3, shown at once", ""},
                {"VST 3, shown 0.1 s after the open", " --window-shown-after 0.1"},
                {"VST 3, shown 0.5 s after the open", " --window-shown-after 0.5"},
                {"VST 2, shown at once", " --vst2"},
                {"VST 2, shown 0.1 s after the open", " --vst2 --window-shown-after 0.1"},
                {"VST 2, shown 0.5 s after the open", " --vst2 --window-shown-after 0.5"}};
    Picture atOnce;
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.door);
        const std::string png = folder.path() + "/late" + std::to_string(n++) + ".png";
        std::string output;
        const int code =
            runWindow("", std::string(r.flags) + " --window-seconds 0.5 --window-openings 2 --window " + png, output);
        EXPECT_EQ(code, 0) << output;
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE("opening " + std::to_string(k));
            Picture picture;
            ASSERT_TRUE(readPng(k == 1 ? png : png.substr(0, png.size() - 4) + "-2.png", picture)) << output;
            ASSERT_EQ(picture.width, kEditorWidth);
            ASSERT_EQ(picture.height, kEditorHeight);
            EXPECT_GE(distinctColours(picture, kWhole, 1.0), torvix::host::kDrawnEditorColours)
                << "the editor was not drawn";
            if (atOnce.pixels.empty())
                atOnce = picture;
            else
                EXPECT_LT(meanDifference(atOnce, picture, kWhole), 3.0) << "not the editor shown at once";
        }
    }
}
