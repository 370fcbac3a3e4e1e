// The content cache: sharing by path, use counts and ageing, preview loads, raw files,
// the release queue, relocation, listener events and the engine instance's cache.
#include "content_fixtures.h"

#include "engine/content/N4Content.h"
#include "engine/core/N4Instance.h"
#include "engine/core/N4Patch.h"
#include "framework/zqStreamInfo.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

struct CacheTest : ::testing::Test {
    TempDir dir;
    RecordingListener listener;
    TestPathHandler* handler = new TestPathHandler();
    content cache{handler, &listener, 1, 1};
    std::string wav = dir.write("a.wav", wav16({1, 2, 3, 4}));
};

TEST_F(CacheTest, SlashAndBackslashFormsShareOneItemButLetterCaseDoesNot)
{
    const std::string other = dir.write("A.wav", wav16({5, 6}));
    std::string back = wav;
    for (char& c : back)
        if (c == '/')
            c = '\\';
    N4ContentItem* a = cache.load(wav.c_str(), true, false);
    N4ContentItem* b = cache.load(back.c_str(), true, false);
    N4ContentItem* c = cache.load(other.c_str(), true, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->useCount, 2);
    EXPECT_NE(c, a);
    EXPECT_EQ(handler->opens, 2);
    a->release();
    b->release();
    c->release();
}

TEST_F(CacheTest, UnsharedItemIsNotListedAndGoesWithItsRelease)
{
    N4ContentItem* a = cache.load(wav.c_str(), false, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->owner, nullptr);
    EXPECT_EQ(cache.firstItem(), nullptr);
    EXPECT_EQ(cache.totalSize(), 0);
    EXPECT_EQ(listener.count(ContentListener::kLoaded), 0);
    a->release(); // deleted here; a leak or double free shows under the sanitizers
    N4ContentItem* b = cache.load(wav.c_str(), false, false);
    EXPECT_EQ(handler->opens, 2);
    b->release();
}

TEST_F(CacheTest, FourUpdatesAfterReleaseAgeToMinusFourThenAFreshCopyReplacesIt)
{
    N4ContentItem* a = cache.load(wav.c_str(), true, false);
    a->release();
    const int expected[] = {0, -1, -2, -3, -4};
    EXPECT_EQ(a->useCount, expected[0]);
    for (int i = 1; i <= 4; ++i) {
        cache.update();
        EXPECT_EQ(a->useCount, expected[i]) << "after update " << i;
    }
    N4ContentItem* b = cache.load(wav.c_str(), true, false);
    EXPECT_NE(a, b);
    EXPECT_EQ(cache.firstItem(), b);
    EXPECT_EQ(handler->opens, 2);
    listener.events.clear();
    cache.update();
    EXPECT_EQ(b->next, nullptr);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].event, ContentListener::kUnloaded);
    EXPECT_EQ(listener.events[0].path, wav);
    EXPECT_EQ(cache.totalSize(), b->size);
    b->release();
}

TEST_F(CacheTest, ReloadWhileAgeingReturnsTheKeptItemAndAgeingStops)
{
    for (int passes = 1; passes <= 3; ++passes) {
        N4ContentItem* a = cache.load(wav.c_str(), true, false);
        a->release();
        for (int i = 0; i < passes; ++i)
            cache.update();
        EXPECT_EQ(a->useCount, -passes);
        N4ContentItem* again = cache.load(wav.c_str(), true, false);
        EXPECT_EQ(again, a);
        EXPECT_EQ(a->useCount, 1);
        cache.update();
        cache.update();
        EXPECT_EQ(a->useCount, 1);
        again->release();
        for (int i = 0; i < 6; ++i)
            cache.update(); // unloaded before the next round
    }
    EXPECT_EQ(handler->opens, 3);
}

TEST_F(CacheTest, PreviewLoadDefersItsReportUntilANormalLoadSharesIt)
{
    N4ContentItem* p = cache.load(wav.c_str(), true, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cache.firstItem(), p);
    EXPECT_EQ(listener.count(ContentListener::kLoaded), 0);
    N4ContentItem* q = cache.load(wav.c_str(), true, true);
    EXPECT_EQ(listener.count(ContentListener::kLoaded), 0);
    N4ContentItem* n = cache.load(wav.c_str(), true, false);
    EXPECT_EQ(n, p);
    ASSERT_EQ(listener.count(ContentListener::kLoaded), 1);
    EXPECT_EQ(listener.events.back().path, wav);
    p->release();
    q->release();
    n->release();
}

TEST_F(CacheTest, SampleCutByThePreviewLimitIsNeverKept)
{
    // 25 seconds of mono at 8000 Hz.
    std::vector<int> values(8000 * 25, 100);
    Bytes file = container("RIFF", "WAVE", {fmtChunk(1, 1, 8000, 16), chunk("data", pcm16(values), false)}, false);
    const std::string path = dir.write("long.wav", file);
    Sample* cut = asSample(cache.load(path.c_str(), true, true));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->frames, 8000 * 20);
    EXPECT_EQ(cut->framesCut, 8000 * 5);
    EXPECT_EQ(cut->owner, nullptr);
    Sample* full = asSample(cache.load(path.c_str(), true, false));
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full, cut);
    EXPECT_EQ(full->frames, 8000 * 25);
    cut->release();
    full->release();
}

TEST_F(CacheTest, RawFilesUpToTenMillionBytesAreLoadedWhole)
{
    DebugCapture debug;
    struct Case {
        std::int32_t size;
        bool loads;
    } cases[] = {{10000000, true}, {10000001, false}};
    for (const Case& c : cases) {
        const std::string path = dir.write("text" + std::to_string(c.size) + ".txt", Bytes(c.size, 'x'));
        N4ContentItem* item = cache.load(path.c_str(), true, false);
        EXPECT_EQ(item != nullptr, c.loads) << c.size;
        if (item) {
            EXPECT_EQ(item->size, c.size);
            EXPECT_EQ(item->sampleFlag, 0);
            EXPECT_EQ(static_cast<const char*>(item->data)[c.size - 1], 'x');
            item->release();
        } else {
            EXPECT_TRUE(debug.has("File is too big"));
        }
    }
}

TEST_F(CacheTest, EmptyFileCannotBeReadAndMissingFileReportsOnlyForNormalLoads)
{
    DebugCapture debug;
    // The sample reader sees an empty file first.
    const std::string empty = dir.write("empty.txt", Bytes());
    EXPECT_EQ(cache.load(empty.c_str(), true, false), nullptr);
    EXPECT_TRUE(debug.has("Invalid file length"));
    EXPECT_EQ(listener.count(ContentListener::kReadFailed), 1);
    const std::string missing = dir.file("missing.wav");
    EXPECT_EQ(cache.load(missing.c_str(), true, true), nullptr);
    EXPECT_EQ(listener.count(ContentListener::kOpenFailed), 0);
    EXPECT_EQ(cache.load(missing.c_str(), true, false), nullptr);
    EXPECT_EQ(listener.count(ContentListener::kOpenFailed), 1);
    EXPECT_TRUE(debug.has("Could not open file"));
    EXPECT_EQ(cache.load("", true, false), nullptr);
    EXPECT_EQ(cache.load(nullptr, true, false), nullptr);
}

TEST_F(CacheTest, AudioFileWithAnErrorIsReportedAndNotListed)
{
    DebugCapture debug;
    Bytes zeli = wav16({1, 2}, 1, {chunk("zeli", Bytes(4, 0), false)});
    const std::string path = dir.write("z.wav", zeli);
    EXPECT_EQ(cache.load(path.c_str(), true, false), nullptr);
    EXPECT_EQ(listener.count(ContentListener::kReadFailed), 1);
    EXPECT_TRUE(debug.has("Unsupported Quarnelle file"));
    EXPECT_EQ(cache.firstItem(), nullptr);
}

TEST_F(CacheTest, TotalIsPrintedOnEveryFiftyFirstUpdateOnlyWhenItChanged)
{
    DebugCapture debug;
    N4ContentItem* a = cache.load(wav.c_str(), true, false);
    auto totals = [&] {
        int n = 0;
        for (const std::string& l : debug.lines)
            n += l.find("  content = ") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 50; ++i)
        cache.update();
    EXPECT_EQ(totals(), 0);
    cache.update();
    EXPECT_EQ(totals(), 1);
    const std::string expected = "  content = " + std::to_string(cache.totalSize()) + " bytes (was: 0)";
    EXPECT_TRUE(debug.has(expected));
    for (int i = 0; i < 51; ++i)
        cache.update();
    EXPECT_EQ(totals(), 1); // unchanged total: no print
    a->release();
}

TEST_F(CacheTest, ReleaseQueueReleasesAtTheNextUpdate)
{
    N4ContentItem* a = cache.load(wav.c_str(), true, false);
    cache.releaseQueue.push(a);
    cache.releaseQueue.push(nullptr);
    EXPECT_EQ(a->useCount, 1);
    cache.update();
    EXPECT_TRUE(cache.releaseQueue.empty());
    EXPECT_EQ(a->useCount, -1); // released, then aged once in the same pass
}

TEST_F(CacheTest, RelocateMovesAnItemOnlyWithAListenerAndANewPath)
{
    N4ContentItem* a = cache.load(wav.c_str(), true, false);
    listener.events.clear();
    EXPECT_FALSE(cache.relocate(wav.c_str(), nullptr));
    EXPECT_TRUE(cache.relocate(a->path, "moved/a.wav")); // the old path may be the item's own text
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[0].event, ContentListener::kUnloaded);
    EXPECT_EQ(listener.events[0].path, wav);
    EXPECT_EQ(listener.events[1].event, ContentListener::kLoaded);
    EXPECT_STREQ(a->path, "moved/a.wav");
    cache.setListener(nullptr);
    EXPECT_FALSE(cache.relocate("moved/a.wav", "again.wav"));
    EXPECT_STREQ(a->path, "moved/a.wav");
    a->release();
}

TEST(ContentLifetime, DestructionUnloadsEverythingAndTellsTheListener)
{
    DebugCapture debug;
    TempDir dir;
    RecordingListener listener;
    const std::string a = dir.write("a.wav", wav16({1, 2}));
    const std::string b = dir.write("b.txt", std::string("text"));
    {
        content cache(DefaultN4PathHandler::create(), &listener, 1, 1);
        cache.load(a.c_str(), true, false); // still held at destruction
        N4ContentItem* item = cache.load(b.c_str(), true, false);
        cache.releaseQueue.push(item);
        listener.events.clear();
    }
    ASSERT_EQ(listener.events.size(), 3u);
    EXPECT_EQ(listener.events[0].event, ContentListener::kUnloaded);
    EXPECT_EQ(listener.events[0].path, b);
    EXPECT_EQ(listener.events[1].path, a);
    EXPECT_EQ(listener.events[2].event, ContentListener::kDestroyed);
    EXPECT_EQ(listener.events[2].path, "(null)");
    EXPECT_TRUE(debug.has("  unload shared content: " + a));
}

TEST(ContentExtension, LastFourCharactersIgnoringCase)
{
    EXPECT_EQ(contentExtension("x.SFZ"), '.sfz');
    EXPECT_EQ(contentExtension("x.Rx2"), '.rx2');
    EXPECT_EQ(contentExtension("abc"), 0);
}

TEST(ContentRex, WithoutADecoderARexLoadFailsWithTheMissingLibraryMessage)
{
    DebugCapture debug;
    TempDir dir;
    RecordingListener listener;
    content cache(DefaultN4PathHandler::create(), &listener, 1, 1);
    const std::string path = dir.write("loop.rx2", Bytes(64, 1));
    EXPECT_EQ(cache.load(path.c_str(), true, false), nullptr);
    EXPECT_TRUE(debug.has("REX DLL not found. Please re-install"));
    EXPECT_EQ(listener.count(ContentListener::kReadFailed), 1);
}

// ---------------------------------------------------------------- engine instance

TEST(InstanceContent, OwnsItsCacheAndPrintsItsLifetime)
{
    DebugCapture debug;
    std::string created;
    {
        zqStreamInfo info;
        N4Instance engine(nullptr, &info);
        ASSERT_NE(engine.getContentCache(), nullptr);
        char line[64];
        std::snprintf(line, sizeof line, "content %p", static_cast<void*>(engine.getContentCache()));
        created = line;
        EXPECT_TRUE(debug.has(created));
        EXPECT_EQ(engine.getContentCache()->rexRender, 1);
        EXPECT_EQ(engine.getContentCache()->wideSamples, 1);
        EXPECT_EQ(engine.getContentCache()->listener(), nullptr);
    }
    EXPECT_TRUE(debug.has("~" + created));
}

TEST(InstanceContent, PatchFileIsReadThroughTheCacheAndIdleAgesItems)
{
    TempDir dir;
    zqStreamInfo info;
    N4Instance engine(nullptr, &info);
    const std::string patch = dir.write("p.xml", std::string("<N4Patch/>"));
    N4Patch* p = engine.createPatchFromFile(patch.c_str());
    ASSERT_NE(p, nullptr);
    engine.replacePatch(p);
    EXPECT_EQ(engine.getContentCache()->firstItem(), nullptr); // read without share
    EXPECT_EQ(engine.createPatchFromFile(dir.file("none.xml").c_str()), nullptr);

    const std::string wav = dir.write("a.wav", wav16({1, 2}));
    N4ContentItem* item = engine.getContentCache()->load(wav.c_str(), true, false);
    item->release();
    engine.idle(); // the patch's idle and the instance's idle each age it
    EXPECT_EQ(item->useCount, -2);
    for (int i = 0; i < 4; ++i)
        engine.idle();
    EXPECT_EQ(engine.getContentCache()->firstItem(), nullptr);
}

TEST(InstanceContent, RelocationRecordMovesCachedItemsWithAListener)
{
    TempDir dir;
    zqStreamInfo info;
    N4Instance engine(nullptr, &info);
    RecordingListener listener;
    engine.getContentCache()->setListener(&listener);
    const std::string wav = dir.write("a.wav", wav16({1, 2}));
    N4ContentItem* item = engine.getContentCache()->load(wav.c_str(), true, false);
    const char* record[2] = {wav.c_str(), "elsewhere/a.wav"};
    EXPECT_TRUE(engine.setData('N4sr', record, sizeof record));
    EXPECT_STREQ(item->path, "elsewhere/a.wav");
    const char* unknown[2] = {"nothing.wav", "x.wav"};
    EXPECT_FALSE(engine.setData('N4sr', unknown, sizeof unknown));
    EXPECT_FALSE(engine.setData('N4sr', record, 3)); // too short for the record
    item->release();
    engine.getContentCache()->setListener(nullptr);
}

} // namespace
