// SFZ and HALion sample maps loaded through the cache.
#include "content_fixtures.h"

#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "engine/content/ContentFolder.h"
#include "engine/content/SampleMapHalion.h"
#include "engine/content/SampleMapSFZ.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

struct MapTest : ::testing::Test {
    TempDir dir;
    TestPathHandler* handler = new TestPathHandler();
    content cache{handler, nullptr, 1, 1};
    MapTest()
    {
        dir.write("a.wav", wav16({1, 2}));
        dir.write("b.wav", wav16({3, 4}));
        dir.write("my kick drum.wav", wav16({5, 6}));
    }
    SampleMapBase* loadMap(const std::string& name, const std::string& text)
    {
        const std::string path = dir.write(name, text);
        return static_cast<SampleMapBase*>(cache.load(path.c_str(), true, false));
    }
};

TEST(SfzValues, NoteAndDecimalNumbers)
{
    struct Note {
        const char* text;
        int value;
    } notes[] = {{"c4", 60}, {"C#4", 61}, {"cb4", 71}, {"60", 60}, {"g2", 43}, {"b2", 47}, {"-1", -1}, {"a-1", 9}, {"x", 0}};
    for (const Note& n : notes)
        EXPECT_EQ(SampleMapSFZ::noteValue(n.text), n.value) << n.text;
    struct Dec {
        const char* text;
        float value;
    } decimals[] = {{"-6", -6.0f}, {"0.25", 0.25f}, {"12.5dB", 12.5f}, {"-.5", -0.5f}, {"", 0.0f}};
    for (const Dec& d : decimals)
        EXPECT_FLOAT_EQ(SampleMapSFZ::decimalValue(d.text), d.value) << d.text;
}

TEST_F(MapTest, SfzRegionsBecomeZones)
{
    SampleMapBase* map = loadMap("m.sfz",
                                 "// a drum map\n"
                                 "<region> sample=a.wav key=c4 volume=-6\n"
                                 "<region> sample=b.wav lokey=g2 hikey=b2 pitch_keytrack=0 tune=50 transpose=2\n"
                                 "<group> lovel=64 hivel=100\n"
                                 "<region> sample=my kick drum.wav lokey=c1 hikey=c1\n"
                                 "<region> sample=missing.wav key=1\n");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->zoneCount(), 3);
    EXPECT_EQ(map->data, nullptr);
    EXPECT_EQ(map->size, 0);

    SampleZone* c4 = map->findZone(60, 100);
    ASSERT_NE(c4, nullptr);
    EXPECT_EQ(c4->lowKey, 60);
    EXPECT_EQ(c4->highKey, 60);
    EXPECT_EQ(c4->rootKey, 60);
    EXPECT_NEAR(c4->gain, 0.501f, 0.001f);
    EXPECT_EQ(map->findZone(61, 100), nullptr);

    SampleZone* g2 = map->findZone(45, 10);
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(g2->lowKey, 43);
    EXPECT_EQ(g2->highKey, 47);
    EXPECT_EQ(g2->rootKey, 0);
    EXPECT_FLOAT_EQ(g2->tune, 2.5f);

    SampleZone* kick = map->findZone(24, 64);
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(kick->lowVelocity, 64);
    EXPECT_EQ(kick->highVelocity, 100);
    EXPECT_NE(std::string(kick->sample->path).find("my kick drum.wav"), std::string::npos);
    EXPECT_EQ(map->findZone(24, 101), nullptr);
    map->release();
}

TEST_F(MapTest, SfzZonesOfEqualOrderKeepTheirFileOrder)
{
    SampleMapBase* map = loadMap("o.sfz", "<region> sample=b.wav lokey=10 hikey=20\n"
                                          "<region> sample=a.wav lokey=10 hikey=30\n"
                                          "<region> sample=a.wav lokey=5 hikey=5\n");
    ASSERT_NE(map, nullptr);
    SampleZone* z = map->firstZone();
    ASSERT_EQ(map->zoneCount(), 3);
    EXPECT_EQ(z->lowKey, 5);
    EXPECT_EQ(z->next->highKey, 20);
    EXPECT_EQ(z->next->next->highKey, 30);
    map->release();
}

// Regions of a few keys and two velocity layers in a scrambled order, each told apart by
// its transpose (its place in the file).
std::string scrambledTieMap(int regions)
{
    std::string text;
    std::uint32_t seed = 12345;
    for (int i = 0; i < regions; ++i) {
        seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
        const std::uint32_t r = seed >> 16;
        text += "<region> sample=a.wav lokey=" + std::to_string(60 + r % 3) + " lovel=" +
                std::to_string(r / 3 % 2 * 64) + " transpose=" + std::to_string(i) + "\n";
    }
    return text;
}

TEST_F(MapTest, ZoneOrderWithManyEqualKeysIsTheFileOrderWithinEachKey)
{
    // The order the zone list has always had for this map (zones by low key x 128 + low
    // velocity, equal ones in file order), named by each zone's place in the file.
    const std::vector<int> expected = {0,  3,  19, 31, 34, 9,  13, 14, 18, 28, 36, 2,  4,  5,
                                       6,  11, 16, 20, 21, 37, 39, 1,  8,  10, 15, 25, 26, 27,
                                       29, 32, 35, 38, 7,  12, 17, 23, 22, 24, 30, 33};
    SampleMapBase* map = loadMap("ties.sfz", scrambledTieMap(40));
    ASSERT_NE(map, nullptr);
    std::vector<int> order;
    for (SampleZone* z = map->firstZone(); z; z = z->next)
        order.push_back(static_cast<int>(z->tune));
    EXPECT_EQ(order, expected);
    map->release();
}

TEST_F(MapTest, AHundredThousandKeyedRegionsLoadInSeconds)
{
    // Keys and velocity layers in a scrambled order, as a large generated map may hold
    // them. A loose bound: the list was once walked from its head for every zone, which
    // took about half a minute here (bench_sample_maps keeps the figure).
    constexpr int kRegions = 100000;
    const std::string text = contentgen::scatteredSfzRegions("a.wav", kRegions);
    const auto start = std::chrono::steady_clock::now();
    SampleMapBase* map = loadMap("large.sfz", text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->zoneCount(), kRegions);
    EXPECT_LT(seconds, 5.0);
    int previous = -1;
    for (SampleZone* z = map->firstZone(); z; z = z->next) {
        const int key = z->lowKey * 128 + z->lowVelocity;
        ASSERT_GE(key, previous);
        previous = key;
    }
    map->release();
}

TEST_F(MapTest, NoteNamesFarOutsideTheKeyboardStayAtItsEnds)
{
    // Octave numbers too large for any key land on the last key, as key=200 does.
    EXPECT_EQ(SampleMapSFZ::noteValue("c300000000"), SampleMapSFZ::noteValue("g#9999999999"));
    EXPECT_GT(SampleMapSFZ::noteValue("c300000000"), 127);
    EXPECT_LT(SampleMapSFZ::noteValue("c-300000000"), 0);
    SampleMapBase* map = loadMap("far.sfz", "<region> sample=a.wav key=c300000000\n"
                                            "<region> sample=b.wav key=c-300000000\n");
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->findZone(127, 64), nullptr);
    EXPECT_NE(std::string(map->findZone(127, 64)->sample->path).find("a.wav"), std::string::npos);
    ASSERT_NE(map->findZone(0, 64), nullptr);
    EXPECT_NE(std::string(map->findZone(0, 64)->sample->path).find("b.wav"), std::string::npos);
    map->release();
}

TEST_F(MapTest, ZonesWithGainOrTuneThatAreNoNumbersAreDroppedOthersKeptInRange)
{
    const std::string huge(400, '9'); // beyond every float
    SampleMapBase* sfz = loadMap("wild.sfz", "<region> sample=a.wav key=10 tune=" + huge + "\n"
                                             "<region> sample=a.wav key=11 volume=" + huge + "\n"
                                             "<region> sample=a.wav key=12 volume=600 transpose=2000\n"
                                             "<region> sample=b.wav key=13 volume=-6\n");
    ASSERT_NE(sfz, nullptr);
    EXPECT_EQ(sfz->findZone(10, 64), nullptr);
    EXPECT_EQ(sfz->findZone(11, 64), nullptr);
    ASSERT_NE(sfz->findZone(12, 64), nullptr);
    EXPECT_FLOAT_EQ(sfz->findZone(12, 64)->gain, 16.0f);
    EXPECT_FLOAT_EQ(sfz->findZone(12, 64)->tune, 256.0f);
    ASSERT_NE(sfz->findZone(13, 64), nullptr);
    EXPECT_NEAR(sfz->findZone(13, 64)->gain, 0.501f, 0.001f);
    sfz->release();

    const double inf = std::numeric_limits<double>::infinity();
    const std::string path = dir.write("wild.fxp", halionFile({
        {4000, "C:\\Lib\\Samples\\a.wav", 20, 20, 0, 127, 40, 0, 5, 0, 0.0f, inf},
        {4000, "C:\\Lib\\Samples\\a.wav", 21, 21, 0, 127, 40, 0, 5, 0, std::nanf(""), 1.0},
        {4000, "C:\\Lib\\Samples\\a.wav", 22, 22, 0, 127, 40, 0, 2000000000, 0, 0.0f, 1e30},
        {4000, "C:\\Lib\\Samples\\b.wav", 23, 23, 0, 127, 40, 0, 5, 0, 0.0f, 1.0},
    }));
    auto* halion = static_cast<SampleMapBase*>(cache.load(path.c_str(), true, false));
    ASSERT_NE(halion, nullptr);
    EXPECT_EQ(halion->findZone(20, 64), nullptr);
    EXPECT_EQ(halion->findZone(21, 64), nullptr);
    ASSERT_NE(halion->findZone(22, 64), nullptr);
    EXPECT_FLOAT_EQ(halion->findZone(22, 64)->gain, 16.0f);
    EXPECT_FLOAT_EQ(halion->findZone(22, 64)->tune, 256.0f);
    ASSERT_NE(halion->findZone(23, 64), nullptr);
    halion->release();
}

TEST_F(MapTest, MapWithoutUsableZonesGivesNothingAndMapsHoldTheirSamples)
{
    EXPECT_EQ(loadMap("none.sfz", "<region> sample=nothing.wav\n"), nullptr);
    SampleMapBase* map = loadMap("one.sfz", "<region> sample=a.wav\n");
    ASSERT_NE(map, nullptr);
    Sample* s = map->firstZone()->sample;
    EXPECT_EQ(s->useCount, 1);
    map->release();
    for (int i = 0; i < 12; ++i)
        cache.update(); // the map goes, then its sample
    EXPECT_EQ(cache.firstItem(), nullptr);
}

TEST_F(MapTest, MapsThatNameMapsStopAtALimitedDepth)
{
    dir.write("self.sfz", std::string("<region> sample=self.sfz\n<region> sample=a.wav key=1\n"));
    SampleMapBase* map = static_cast<SampleMapBase*>(cache.load(dir.file("self.sfz").c_str(), true, false));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->zoneCount(), 1); // only the sample; the map is no sample
    map->release();
}

TEST_F(MapTest, HalionZonesOfBothLayouts)
{
    const std::string path = dir.write("prog.fxp", halionFile({
        {4000, "C:\\Lib\\Samples\\a.wav", 36, 48, 1, 127, 40, 0, 5, 2, 0.25f, 0.5},
        {4111, "C:\\Lib\\Samples\\b.wav", 50, 60, 0, 100, 55, 1, 6, 0, 0.0f, 1.0},
        {4111, "C:\\Lib\\Samples\\a.wav", 70, 80, 0, 0, 55, 0, 5, 0, 0.0f, 1.0},    // high velocity 0
        {4000, "C:\\Lib\\Samples\\a.wav", 90, 99, 0, 127, 55, 0, 5, 0, 0.0f, 0.0},  // no gain
    }));
    auto* map = static_cast<SampleMapBase*>(cache.load(path.c_str(), true, false));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->zoneCount(), 2);
    SampleZone* a = map->findZone(40, 64);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rootKey, 40);
    EXPECT_FLOAT_EQ(a->tune, 1.5f);
    EXPECT_FLOAT_EQ(a->gain, 0.5f);
    EXPECT_EQ(a->lowVelocity, 1);
    SampleZone* b = map->findZone(55, 10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->rootKey, 0); // ignored
    EXPECT_FLOAT_EQ(b->tune, 11.0f);
    EXPECT_EQ(map->findZone(75, 10), nullptr);
    map->release();
}

TEST_F(MapTest, HalionSearchRemembersThePlaceThatWorkedAndTriesEachPlaceOnce)
{
    SampleMapHalion::setLastSearchPlace(0);
    const std::string first = dir.write("one.fxp", halionFile({{4000, "D:\\Lib\\Drums\\a.wav", 0, 127, 1, 127, 60, 0, 5, 0, 0.0f, 1.0}}));
    handler->opened.clear();
    auto* map = cache.load(first.c_str(), true, false);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(SampleMapHalion::lastSearchPlace(), 2);
    ASSERT_GE(handler->opened.size(), 4u);
    EXPECT_EQ(handler->opened[1], dir.file("Drums/a.wav"));
    EXPECT_EQ(handler->opened[2], dir.file("samples/Drums/a.wav"));
    EXPECT_EQ(handler->opened[3], dir.file("a.wav"));
    map->release();

    const std::string second = dir.write("two.fxp", halionFile({{4000, "D:\\Lib\\Drums\\b.wav", 0, 127, 1, 127, 60, 0, 5, 0, 0.0f, 1.0}}));
    handler->opened.clear();
    map = cache.load(second.c_str(), true, false);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(handler->opened.size(), 2u); // the map, then straight to the remembered place
    EXPECT_EQ(handler->opened[1], dir.file("b.wav"));
    map->release();

    const std::string lost = dir.write("lost.fxp", halionFile({{4000, "D:\\Lib\\Drums\\gone.wav", 0, 127, 1, 127, 60, 0, 5, 0, 0.0f, 1.0}}));
    handler->opened.clear();
    EXPECT_EQ(cache.load(lost.c_str(), true, false), nullptr);
    EXPECT_EQ(handler->opened.size(), 1u + SampleMapHalion::kSearchPlaces);
}

TEST_F(MapTest, AMissingSampleIsLookedForOncePerLoadAndFoundOnceItIsThere)
{
    // Maps that name missing samples in many regions: each missing path is opened once in
    // a load, every request for it is still reported, and a sample added afterwards is
    // found by the next load of the map.
    const TempDir empty; // a second content folder, as the renderer sets two
    RecordingListener listener;
    struct Restore {
        content& cache;
        std::vector<std::string> folders = ContentFolder::get();
        ~Restore()
        {
            cache.setListener(nullptr);
            ContentFolder::set(folders);
        }
    } restore{cache};
    ContentFolder::set({dir.path(), empty.path()});
    cache.setListener(&listener);
    constexpr int kRegions = 300;
    std::string alternating = "<region> sample=a.wav key=0\n";
    for (int i = 0; i < kRegions; ++i)
        alternating += std::string("<region> sample=") + (i % 2 ? "gone.wav" : "missing.wav") + " key=" +
                       std::to_string(1 + i % 100) + " lovel=" + std::to_string(i / 100) + "\n";
    const std::string absent = dir.file("no such folder/x.wav");
    std::string fromTheGroup = "<group> sample=" + absent + "\n";
    for (int i = 0; i < kRegions; ++i)
        fromTheGroup += "<region> key=" + std::to_string(i % 128) + "\n";
    std::vector<HalionZone> zones;
    for (int i = 0; i < kRegions; ++i)
        zones.push_back({4000, "D:\\Lib\\Drums\\lost.wav", i % 128, i % 128, 1, 127, 60, 0, 5, 0, 0.0f, 1.0});
    dir.write("lost.fxp", halionFile(zones));
    dir.write("group.sfz", fromTheGroup);
    dir.write("torvix_relative_map.sfz", alternating);

    const struct {
        std::string load;                      // the path asked for
        std::vector<std::string> missing;      // the paths reported missing
        int opens;                             // the handler's opens in the load
        std::vector<std::string> added;        // files written before the next load
        int zonesBefore, zonesAfter;
    } cases[] = {
        // By its relative name from the content folder, as the renderer loads a starter
        // instrument: the map, a.wav, and each missing name once.
        {"torvix_relative_map.sfz", {"missing.wav", "gone.wav"}, 4, {"missing.wav"}, 1, 1 + kRegions / 2},
        {dir.file("group.sfz"), {absent}, 2, {}, 0, 0},
        // Each of the HALion search places once.
        {dir.file("lost.fxp"), {}, 1 + SampleMapHalion::kSearchPlaces, {"lost.wav"}, 0, kRegions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.load);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            handler->opens = 0;
            listener.events.clear();
            SampleMapHalion::setLastSearchPlace(0);
            auto* map = static_cast<SampleMapBase*>(cache.load(c.load.c_str(), true, false));
            EXPECT_EQ(map ? map->zoneCount() : 0, pass == 0 ? c.zonesBefore : c.zonesAfter);
            if (pass == 0) {
                EXPECT_EQ(handler->opens, c.opens);
                std::map<std::string, int> reported;
                for (const auto& e : listener.events)
                    reported[e.path] += e.event == ContentListener::kOpenFailed;
                for (const std::string& name : c.missing)
                    EXPECT_EQ(reported[name], kRegions / static_cast<int>(c.missing.size())) << name;
            }
            if (map)
                map->release();
            for (int i = 0; i < 12; ++i)
                cache.update(); // the map and its samples go
            ASSERT_EQ(cache.firstItem(), nullptr);
            for (const std::string& name : c.added)
                dir.write(name, wav16({1, 2}));
            if (c.added.empty())
                break;
        }
    }
}

TEST_F(MapTest, HalionRecordsAreBoundsChecked)
{
    Bytes file = halionFile({{4000, "a.wav", 0, 127, 1, 127, 60, 0, 5, 0, 0.0f, 1.0}});
    // A record length that runs past the file, and one too short for its fields.
    Bytes longer = file;
    longer[72 + 4] = 0x7F;
    EXPECT_EQ(cache.load(dir.write("long.fxp", longer).c_str(), true, false), nullptr);
    Builder tiny(true);
    tiny.text("CcnK").zeros(56).tag("HaPa").u32(0).tag("HaSm").u32(20).u32(4000).u32(0).text("a.wav").u8(0).u8(0).zeros(6).zeros(1001);
    EXPECT_EQ(cache.load(dir.write("tiny.fxp", tiny.b).c_str(), true, false), nullptr);
    Bytes notHalion(2000, 0);
    EXPECT_EQ(cache.load(dir.write("plain.fxp", notHalion).c_str(), true, false), nullptr);
}

} // namespace
