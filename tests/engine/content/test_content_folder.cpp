// The content folders: where they are by default (the common data folder, then the
// user's copy, from the environment), and relative paths that name no file from the
// working folder, which the default path handler then opens from the first folder that
// holds them.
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

// Puts the content folders back when the test ends.
struct FolderScope {
    std::vector<std::string> previous = ContentFolder::get();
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

TEST(ContentFolder, TheStandardLocationIsTheCommonDataFolderAndTheCopyTheUsers)
{
    const struct Case {
        const char* common; // TORVIX_COMMON_APPDATA_DIR
        const char* dirs;   // XDG_DATA_DIRS
        const char* own;    // TORVIX_LOCAL_APPDATA_DIR
        const char* xdg;    // XDG_DATA_HOME
        const char* home;   // HOME
        const char* standard;
        const char* user;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "/home/u", "/usr/local/share/ZEL Zodov Technology",
         "/home/u/.local/share/ZEL Zodov Technology"},
        {nullptr, "rel:/usr/share/:/opt/share", nullptr, "/data/x/", "/home/u", "/usr/share/ZEL Zodov Technology",
         "/data/x/ZEL Zodov Technology"},
        {nullptr, "", nullptr, "relative/data", "/home/u", "/usr/local/share/ZEL Zodov Technology",
         "/home/u/.local/share/ZEL Zodov Technology"},
        {"/srv/common", "/usr/share", "/opt/own", "/data/x", "/home/u", "/srv/common/ZEL Zodov Technology",
         "/opt/own/ZEL Zodov Technology"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "/usr/local/share/ZEL Zodov Technology", ""},
    };
    for (const Case& c : cases) {
        Environment env;
        env.set("TORVIX_COMMON_APPDATA_DIR", c.common);
        env.set("XDG_DATA_DIRS", c.dirs);
        env.set("TORVIX_LOCAL_APPDATA_DIR", c.own);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(ContentFolder::standard(), c.standard) << (c.dirs ? c.dirs : "-");
        EXPECT_EQ(ContentFolder::userCopy(), c.user) << (c.xdg ? c.xdg : "-");
    }
}

TEST(ContentFolder, RelativePathsThatNameNoFileHereAreOpenedFromTheContentFolders)
{
    FolderScope restore;
    WorkingFolder here;
    TempDir location, copy;
    std::filesystem::create_directories(copy.file("tonewheels"));
    copy.write("tonewheels/table.wav", wav16({100, 200, 300}));
    copy.write("both.wav", wav16({1, 2, 3, 4}));
    location.write("both.wav", wav16({7, 8, 9, 10, 11}));
    here.dir.write("both.wav", wav16({-5, -6}));

    auto framesOf = [](const char* path) {
        content cache(DefaultN4PathHandler::create(), nullptr, 1, 1);
        Sample* s = asSample(cache.load(path, true, false));
        const int frames = s ? s->frames : -1;
        if (s)
            s->release();
        return frames;
    };
    ContentFolder::set("");
    EXPECT_TRUE(ContentFolder::get().empty());
    EXPECT_EQ(framesOf("tonewheels/table.wav"), -1); // no folder: the working folder alone
    ContentFolder::set({location.path() + "/", "", copy.path()});
    EXPECT_EQ(ContentFolder::get(), (std::vector<std::string>{location.path(), copy.path()}));
    EXPECT_EQ(framesOf("tonewheels/table.wav"), 3); // from the second folder
    EXPECT_EQ(ContentFolder::folderHolding("tonewheels"), copy.path());
    EXPECT_EQ(framesOf("both.wav"), 2);             // the working folder's file comes first
    std::filesystem::remove(here.dir.file("both.wav"));
    EXPECT_EQ(framesOf("both.wav"), 5);             // then the first folder's
    EXPECT_EQ(framesOf("missing.wav"), -1);
    // Paths from the root are opened as they are.
    EXPECT_EQ(ContentFolder::locate("/tonewheels/table.wav"), "");
    EXPECT_EQ(ContentFolder::locate("C:/tonewheels/table.wav"), "");
    EXPECT_EQ(framesOf("/tonewheels/table.wav"), -1);
}
