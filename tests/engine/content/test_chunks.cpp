// The container walk: headers, size fields, padding, corrupt sizes, whole and streamed
// reading.
#include "content_fixtures.h"

#include "engine/content/ChunkParser.h"
#include "engine/content/N4File.h"

using namespace Zel::N4;
using namespace fixtures;

namespace {

// Records every chunk it is handed.
struct Recorder : ChunkParser {
    struct Found {
        std::int32_t form, id, size, position;
    };
    std::vector<Found> found;
    bool chunkFound(std::int32_t form, std::int32_t id, std::int32_t size, std::int32_t position) override
    {
        found.push_back({form, id, size, position});
        return ChunkParser::chunkFound(form, id, size, position);
    }
};

bool walk(Recorder& r, const Bytes& b)
{
    MemoryFile f(b);
    return r.parse(&f, 5, 0);
}

TEST(ChunkWalk, RiffSizeFourShortIsWalkedOverItsRealLength)
{
    Bytes file = container("RIFF", "WAVE", {chunk("abcd", Bytes(6, 1), false), chunk("efgh", Bytes(2, 2), false)}, false);
    // The size field leaves out "WAVE".
    const std::uint32_t shortSize = static_cast<std::uint32_t>(file.size() - 12);
    Builder s;
    s.u32(shortSize);
    std::copy(s.b.begin(), s.b.end(), file.begin() + 4);
    Recorder r;
    EXPECT_TRUE(walk(r, file));
    ASSERT_EQ(r.found.size(), 2u);
    EXPECT_EQ(r.found[1].id, 'efgh');
}

TEST(ChunkWalk, TruncatedChunkIsCorrupt)
{
    Bytes file = container("RIFF", "WAVE", {chunk("abcd", Bytes(4, 1), false), chunk("data", Bytes(100, 2), false)}, false);
    file.resize(file.size() - 50);
    Recorder r;
    EXPECT_FALSE(walk(r, file));
    EXPECT_STREQ(r.errorText(), "File is corrupt");
    EXPECT_EQ(r.found.size(), 1u);
}

TEST(ChunkWalk, HeadersThatGiveNothingToWalk)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"RF64 with an unknown size", [] {
             Bytes f = container("RF64", "WAVE", {chunk("data", Bytes(8, 0), false)}, false);
             f[4] = f[5] = f[6] = f[7] = 0xFF;
             return f;
         }(), ""},
        {"unknown form type", container("RIFF", "AVI ", {chunk("data", Bytes(8, 0), false)}, false), ""},
        {"no container", Bytes{'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0}, ""},
        {"Wave64 without wave", [] {
             Bytes f = w64({{"data", Bytes(8, 0)}});
             f[24] = 'x';
             return f;
         }(), ""},
        {"Wave64 shorter than its header", Bytes{'r', 'i', 'f', 'f', 0, 0, 0, 0, 0, 0}, "File is corrupt"},
        {"CAF shorter than its header", Bytes{'c', 'a', 'f', 'f', 0, 1}, "File is corrupt"},
        {"RIFF shorter than its header", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0}, "File is corrupt"},
        {"CAF chunk other than the data of unknown size", caf({{"free", Bytes(16, 0)}}, -1), "File is corrupt"},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_FALSE(walk(r, c.file)) << c.name;
        EXPECT_STREQ(r.errorText(), c.error) << c.name;
    }
    Recorder empty;
    MemoryFile none(Bytes{});
    EXPECT_FALSE(empty.parse(&none, 5, 0));
    EXPECT_STREQ(empty.errorText(), "Invalid file length");
}

TEST(ChunkWalk, PaddingPerContainer)
{
    struct Case {
        const char* name;
        Bytes file;
        std::int32_t secondPosition;
    } cases[] = {
        {"RIFF odd chunk", container("RIFF", "WAVE", {chunk("odd ", Bytes(3, 1), false), chunk("next", Bytes(2, 0), false)}, false), 12 + 8 + 4 + 8},
        {"AIFF odd chunk", container("FORM", "AIFF", {chunk("odd ", Bytes(3, 1), true), chunk("next", Bytes(2, 0), true)}, true), 12 + 8 + 4 + 8},
        {"CAF unpadded", caf({{"odd ", Bytes(3, 1)}, {"next", Bytes(2, 0)}}), 8 + 12 + 3 + 12},
        {"Wave64 to eight", w64({{"odd ", Bytes(3, 1)}, {"next", Bytes(2, 0)}}), 40 + 24 + 8 + 24},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_TRUE(walk(r, c.file)) << c.name;
        ASSERT_EQ(r.found.size(), 2u) << c.name;
        EXPECT_EQ(r.found[0].size, 3) << c.name;
        EXPECT_EQ(r.found[1].id, 'next') << c.name;
        EXPECT_EQ(r.found[1].position, c.secondPosition) << c.name;
    }
}

TEST(ChunkWalk, WholeReadBelowFiveMebibytesStreamedFromThere)
{
    struct Case {
        std::int32_t length;
        bool streamed;
    } cases[] = {{5242879, false}, {5242880, true}};
    for (const Case& c : cases) {
        Bytes file = container("RIFF", "WAVE", {chunk("pad ", Bytes(static_cast<std::size_t>(c.length - 20), 0), false)}, false);
        ASSERT_EQ(static_cast<std::int32_t>(file.size()), c.length + (c.length & 1));
        file.resize(static_cast<std::size_t>(c.length));
        Recorder r;
        MemoryFile f(file);
        r.parse(&f, 5, 0);
        EXPECT_EQ(r.streamed(), c.streamed) << c.length;
        EXPECT_EQ(r.found.size(), 1u) << c.length;
    }
}

TEST(ChunkWalk, ListsOfRiffFilesAreWalkedWithTheirTypeButNotTooDeep)
{
    Builder info;
    info.tag("INFO").bytes(chunk("INAM", Bytes{'x', 0}, false));
    Recorder r;
    EXPECT_TRUE(walk(r, container("RIFF", "WAVE", {chunk("LIST", info.b, false)}, false)));
    ASSERT_EQ(r.found.size(), 2u);
    EXPECT_EQ(r.found[1].form, 'INFO');
    EXPECT_EQ(r.found[1].id, 'INAM');

    // A thousand lists inside each other stop at the depth limit.
    Bytes nested = chunk("INAM", Bytes{'y', 0}, false);
    for (int i = 0; i < 1000; ++i) {
        Builder l;
        l.tag("INFO").bytes(nested);
        nested = chunk("LIST", l.b, false);
    }
    Recorder deep;
    EXPECT_TRUE(walk(deep, container("RIFF", "WAVE", {nested}, false)));
    EXPECT_EQ(deep.found.size(), static_cast<std::size_t>(ChunkParser::kMaxListDepth + 1));
}

} // namespace
