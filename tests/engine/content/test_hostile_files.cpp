// Small hostile files a user may be sent: sample maps that name themselves or fan out
// into many maps, and content paths that name a FIFO or a device instead of a file.
// Each ends at once with nothing loaded.
#include "content_fixtures.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/content/SampleMapBase.h"
#include "engine/content/WavFileWriter.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

struct HostileTest : ::testing::Test {
    TempDir dir;
    TestPathHandler* handler = new TestPathHandler();
    content cache{handler, nullptr, 1, 1};
    HostileTest() { dir.write("a.wav", wav16({1, 2})); }
};

// n regions naming the file, each spelt as given.
std::string regions(const std::string& sample, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "<region> sample=" + sample + "\n";
    return text;
}

// Runs work on a thread of its own and answers whether it ended within the time. One that
// is still waiting (in open(2) of a FIFO) is set free by opening the FIFO from both ends,
// so the test ends either way.
bool endsWithin(std::chrono::milliseconds limit, const std::string& fifo, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool ended = done;
    if (!ended) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        worker.join();
        ::close(writer);
        ::close(reader);
    } else {
        worker.join();
    }
    return ended;
}

} // namespace

TEST_F(HostileTest, AMapThatNamesItselfIsReadOnce)
{
    // Read again at every level, 8 names of itself cost 8 + 64 + 512 + 4096 reads; a
    // hundred, under every spelling of its own path, over 10^8.
    const struct {
        const char* name;
        std::string self;
        int references;
    } cases[] = {
        {"eight.sfz", "eight.sfz", 8},
        {"spelt.sfz", "./spelt.sfz", 100},
        {"slashes.sfz", "sub/..//slashes.sfz", 100},
    };
    ::mkdir(dir.file("sub").c_str(), 0700);
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, regions(c.self, c.references));
        handler->opens = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cache.load(path.c_str(), true, false), nullptr) << c.name;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The map itself, then one open of each name that turns out to be the map.
        EXPECT_LE(handler->opens, 1 + c.references) << c.name;
        EXPECT_LT(seconds, 1.0) << c.name;
    }
}

TEST_F(HostileTest, MapsThatNameEachOtherOrFanOutAreReadABoundedNumberOfTimes)
{
    // Two maps that name each other; a tree of maps in which each names the next level
    // twenty times (8,000 reads at the fourth level); a map that names a hundred other
    // maps, none of which gives a zone.
    dir.write("ping.sfz", regions("pong.sfz", 20) + "<region> sample=a.wav\n");
    dir.write("pong.sfz", regions("ping.sfz", 20));
    for (int level = 0; level < 5; ++level)
        dir.write("tree" + std::to_string(level) + ".sfz", regions("tree" + std::to_string(level + 1) + ".sfz", 20));
    std::string wide;
    for (int i = 0; i < 100; ++i) {
        dir.write("w" + std::to_string(i) + ".sfz", "<region> sample=none.wav\n");
        wide += "<region> sample=w" + std::to_string(i) + ".sfz\n";
    }
    dir.write("wide.sfz", wide);
    const struct {
        const char* map;
        int zones;
        int mostOpens;
    } cases[] = {
        // ping, pong once (its twenty names of ping refused), pong's other nineteen names
        // refused as a map that gave nothing, and the sample.
        {"ping.sfz", 1, 1 + 1 + 20 + 19 + 1},
        // One read per level, each level's twenty names opened.
        {"tree0.sfz", 0, 1 + 4 * 20},
        // Each of the hundred opened; only so many read, each opening its one sample.
        {"wide.sfz", 0, 1 + 100 + (content::kMaxMapReads - 1)},
    };
    for (const auto& c : cases) {
        handler->opens = 0;
        N4ContentItem* item = cache.load(dir.file(c.map).c_str(), true, false);
        EXPECT_EQ(item ? static_cast<SampleMapBase*>(item)->zoneCount() : 0, c.zones) << c.map;
        EXPECT_LE(handler->opens, c.mostOpens) << c.map;
        if (item)
            item->release();
    }
    // The bounds hold for one load: the next load reads again.
    dir.write("one.sfz", "<region> sample=a.wav\n");
    N4ContentItem* one = cache.load(dir.file("one.sfz").c_str(), true, false);
    ASSERT_NE(one, nullptr);
    one->release();
}

TEST_F(HostileTest, PathsThatNameNoRegularFileAreRefusedAtOnce)
{
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.write("pipe.sfz", "<region> sample=pipe.wav\n<region> sample=/dev/zero\n");
    const struct {
        const char* what;
        std::function<bool(content&)> refused;
    } cases[] = {
        {"a sample", [&](content& c) { return c.load(fifo.c_str(), true, false) == nullptr; }},
        {"a preview", [&](content& c) { return c.load(fifo.c_str(), false, true) == nullptr; }},
        {"a device", [&](content&) { return N4File_stdio::open("/dev/zero", false) == nullptr; }},
        {"a folder", [&](content&) { return N4File_stdio::open(dir.path().c_str(), false) == nullptr; }},
        {"a map naming them", [&](content& c) { return c.load(dir.file("pipe.sfz").c_str(), true, false) == nullptr; }},
        {"a file written", [&](content&) { return N4File_stdio::open(fifo.c_str(), true) == nullptr; }},
        {"a WAV file written", [&](content&) {
             WavFileWriter writer;
             return !writer.open(fifo.c_str(), 44100, 16, 2);
         }},
    };
    for (const auto& c : cases) {
        bool refused = false;
        EXPECT_TRUE(endsWithin(std::chrono::milliseconds(1000), fifo, [&] { refused = c.refused(cache); })) << c.what;
        EXPECT_TRUE(refused) << c.what;
    }
    // A regular file is still opened for both.
    N4File* written = N4File_stdio::open(dir.file("new.raw").c_str(), true);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(written->write("abc", 3));
    delete written;
    N4File* read = N4File_stdio::open(dir.file("new.raw").c_str(), false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->size(), 3);
    delete read;
}
