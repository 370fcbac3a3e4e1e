// The content folder: where it is by default (the user's data folder, from the
// environment), and relative paths that name no file from the working folder, which the
// default path handler then opens from it.
#include "content_fixtures.h"

#include <stdlib.h>

#include <filesystem>

#include "engine/content/ContentFolder.h"
#include "engine/content/N4PathHandler.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

// Sets (or, for null, removes) environment variables for its life.
class Environment {
public:
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Environment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// Puts the content folder back when the test ends.
struct FolderScope {
    std::string previous = ContentFolder::get();
    ~FolderScope() { ContentFolder::set(previous); }
};

// Runs the body in a working folder of its own.
struct WorkingFolder {
    TempDir dir;
    std::filesystem::path previous = std::filesystem::current_path();
    WorkingFolder() { std::filesystem::current_path(dir.path()); }
    ~WorkingFolder() { std::filesystem::current_path(previous); }
};

} // namespace

TEST(ContentFolder, TheStandardFolderIsTheUsersDataFolder)
{
    const struct Case {
        const char* own;   // TORVIX_LOCAL_APPDATA_DIR
        const char* xdg;   // XDG_DATA_HOME
        const char* home;  // HOME
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/ZEL Zodov Technology"},
        {nullptr, "/data/x/", "/home/u", "/data/x/ZEL Zodov Technology"},
        {nullptr, "relative/data", "/home/u", "/home/u/.local/share/ZEL Zodov Technology"},
        {"/opt/own", "/data/x", "/home/u", "/opt/own/ZEL Zodov Technology"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        Environment env;
        env.set("TORVIX_LOCAL_APPDATA_DIR", c.own);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(ContentFolder::standard(), c.expected) << (c.xdg ? c.xdg : "-");
    }
}

TEST(ContentFolder, RelativePathsThatNameNoFileHereAreOpenedFromTheContentFolder)
{
    FolderScope restore;
    WorkingFolder here;
    TempDir contentDir;
    const Bytes inContent = wav16({100, 200, 300});
    const Bytes inHere = wav16({-5, -6});
    std::filesystem::create_directories(contentDir.file("tonewheels"));
    contentDir.write("tonewheels/table.wav", inContent);
    contentDir.write("both.wav", inContent);
    here.dir.write("both.wav", inHere);

    auto framesOf = [](const char* path) {
        content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
        Sample* s = asSample(cache.load(path, true, false));
        const int frames = s ? s->frames : -1;
        if (s)
            s->release();
        return frames;
    };
    ContentFolder::set("");
    EXPECT_EQ(framesOf("tonewheels/table.wav"), -1); // no folder: the working folder alone
    ContentFolder::set(contentDir.path() + "/");
    EXPECT_EQ(ContentFolder::get(), contentDir.path()); // kept without its trailing separator
    EXPECT_EQ(framesOf("tonewheels/table.wav"), 3);
    EXPECT_EQ(framesOf("both.wav"), 2);                  // the working folder's file comes first
    EXPECT_EQ(framesOf("missing.wav"), -1);
    // Paths from the root are opened as they are.
    EXPECT_EQ(ContentFolder::locate("/tonewheels/table.wav"), "");
    EXPECT_EQ(ContentFolder::locate("C:/tonewheels/table.wav"), "");
    EXPECT_EQ(framesOf("/tonewheels/table.wav"), -1);
}
