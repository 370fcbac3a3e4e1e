// The ".qmx" settings file: exact bytes written, values surviving a round trip bit for
// bit, chunks of other products skipped, unknown chunks kept, and damaged files (cut
// short anywhere, garbage, impossible lengths) read without a crash and without values
// they do not hold. A failed write leaves the file that was there.
#include <gtest/gtest.h>

#include <QBuffer>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Libs/zelPresetBrowser/src/zelQmx.h"
#include "common/file_size_limit.h"
#include "common/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int32_t kTorv = 'Torv';

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}

// One chunk as another writer might produce it.
Bytes chunk(std::int32_t id, const Bytes& payload, std::int32_t product = kTorv, std::int32_t vendor = 'Qhem',
            std::uint32_t word4 = 1, std::int32_t product2 = kTorv)
{
    Bytes b;
    put32(b, static_cast<std::uint32_t>(payload.size() + 56));
    put32(b, word4);
    put32(b, static_cast<std::uint32_t>(vendor));
    put32(b, static_cast<std::uint32_t>(product));
    put32(b, static_cast<std::uint32_t>(product2));
    put32(b, static_cast<std::uint32_t>(id));
    b.insert(b.end(), 32, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes valuesPayload(const std::vector<double>& values, std::uint8_t fourth = 0)
{
    Bytes b{1, 1, 1, 1};
    for (double v : values) {
        b.insert(b.end(), {'d', '_', 0, fourth});
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        put32(b, static_cast<std::uint32_t>(bits >> 32));
        put32(b, static_cast<std::uint32_t>(bits));
    }
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::unique_ptr<zelQmxData> readPath(const std::string& path)
{
    zelQmxReader reader(kTorv);
    return std::unique_ptr<zelQmxData>(reader.read(path.c_str()));
}

std::uint32_t floatBits(float f)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    return u;
}

struct QmxFile : ::testing::Test {
    testcommon::TempFolder dir{"qmx"};
    std::string path = dir.file("a.qmx");
};

TEST_F(QmxFile, NoValuesWriteOneSixtyByteChunk)
{
    zelQmxData data;
    zelQmxWriter writer(kTorv);
    ASSERT_EQ(writer.write(data, path.c_str()), 1);
    Bytes expected = {0, 0, 0, 60, 0, 0, 0, 1, 'Q', 'h', 'e', 'm', 'T', 'o', 'r', 'v', 'T', 'o', 'r', 'v',
                      'e', 'l', 'c', 'k'};
    expected.insert(expected.end(), 32, 0);
    expected.insert(expected.end(), {1, 1, 1, 1});
    EXPECT_EQ(readFile(path), expected);
}

TEST_F(QmxFile, ValuesComeBackBitIdentical)
{
    const std::vector<float> values = {0.1f, 0.0f, -0.0f, 1.0f, 0.5f, 1e-30f, 0.33333334f, 0.999999f, 2.5e-3f};
    zelQmxData data;
    data.values = values;
    zelQmxWriter writer(kTorv);
    ASSERT_EQ(writer.write(data, path.c_str()), 1);
    EXPECT_EQ(readFile(path).size(), 56u + 4u + 12u * values.size());
    auto read = readPath(path);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(floatBits(read->values[i]), floatBits(values[i])) << "value " << i;
}

TEST_F(QmxFile, ValuesChunkFirstThenOthersInIdOrderAndUnknownChunksKept)
{
    // A file of a newer build: an unknown chunk before the values, the plug-in chunk last.
    writeFile(path, concat({chunk('zzzz', {9, 8, 7}), chunk('Qhem', {1, 2, 3, 4}),
                            chunk('elck', valuesPayload({0.25})), chunk('Aaaa', {5})}));
    auto data = readPath(path);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->values, std::vector<float>{0.25f});
    data->values = {0.75f, 0.5f};
    zelQmxWriter writer(kTorv);
    ASSERT_EQ(writer.write(*data, path.c_str()), 1);
    // The values chunk is rebuilt from the current values, not from the bytes read.
    EXPECT_EQ(readFile(path), concat({chunk('elck', valuesPayload({0.75, 0.5})), chunk('Aaaa', {5}),
                                      chunk('Qhem', {1, 2, 3, 4}), chunk('zzzz', {9, 8, 7})}));
}

TEST_F(QmxFile, ReaderKeepsOnlyChunksOfItsVendorAndProduct)
{
    struct Case {
        const char* what;
        Bytes file;
        std::map<std::int32_t, Bytes> chunks;
        std::vector<float> values;
    };
    const Bytes values = chunk('elck', valuesPayload({0.5}));
    const std::vector<Case> cases = {
        {"empty file", {}, {}, {}},
        {"other product only", chunk('Qhem', {1}, 'Sorv'), {}, {}},
        {"other vendor only", chunk('Qhem', {1}, kTorv, 'Xhem'), {}, {}},
        {"later chunk of an id wins", concat({chunk('Qhem', {1}), chunk('Qhem', {2, 2})}), {{'Qhem', {2, 2}}}, {}},
        {"offsets 4 and 16 are not checked", chunk('Qhem', {3}, kTorv, 'Qhem', 77, 'Sorv'), {{'Qhem', {3}}}, {}},
        {"mixed products", concat({chunk('elck', valuesPayload({0.9}), 'Sorv'), values}),
         {{'elck', valuesPayload({0.5})}}, {0.5f}},
        {"empty payload", chunk('Qhem', {}), {{'Qhem', {}}}, {}},
    };
    for (const Case& c : cases) {
        writeFile(path, c.file);
        auto data = readPath(path);
        ASSERT_TRUE(data) << c.what;
        EXPECT_EQ(data->chunks, c.chunks) << c.what;
        EXPECT_EQ(data->values, c.values) << c.what;
    }
}

TEST_F(QmxFile, ValueRecordsAreTakenUntilTheFirstThatIsNotOne)
{
    struct Case {
        const char* what;
        Bytes payload;
        std::vector<float> values;
    };
    Bytes badMark = valuesPayload({0.5});
    badMark[3] = 2;
    Bytes secondBroken = valuesPayload({0.5, 0.25, 0.125});
    secondBroken[4 + 12 + 1] = 'x';
    Bytes trailing = valuesPayload({0.5, 0.25});
    trailing.insert(trailing.end(), {'d', '_', 0, 0, 1, 2, 3});
    const std::vector<Case> cases = {
        {"no mark", {1, 1, 1}, {}},
        {"wrong mark", badMark, {}},
        {"fourth byte free", valuesPayload({0.5, 0.75}, 0xAB), {0.5f, 0.75f}},
        {"broken second record", secondBroken, {0.5f}},
        {"partial record at the end", trailing, {0.5f, 0.25f}},
        {"mark only", {1, 1, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        writeFile(path, chunk('elck', c.payload));
        auto data = readPath(path);
        ASSERT_TRUE(data) << c.what;
        EXPECT_EQ(data->values, c.values) << c.what;
        EXPECT_EQ(data->chunks.count('elck'), 1u) << c.what;
    }
}

TEST_F(QmxFile, AFileCutShortAnywhereGivesOnlyWhatItHolds)
{
    const Bytes full = concat({chunk('Qhem', {1, 2, 3, 4, 5, 6, 7, 8}), chunk('elck', valuesPayload({0.5, 0.25}))});
    const std::size_t firstEnd = 56 + 8;
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        writeFile(path, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        auto data = readPath(path);
        ASSERT_TRUE(data) << "cut at " << cut;
        EXPECT_EQ(data->chunks.count('Qhem'), cut >= firstEnd ? 1u : 0u) << "cut at " << cut;
        // A chunk whose payload is cut off is dropped with everything after it.
        EXPECT_EQ(data->values.size(), cut == full.size() ? 2u : 0u) << "cut at " << cut;
    }
}

TEST_F(QmxFile, ImpossibleLengthsAndGarbageNeverCrash)
{
    Bytes shortLength = chunk('Qhem', {1, 2, 3});
    shortLength[3] = 10; // below the header size
    Bytes hugeLength = chunk('Qhem', {1, 2, 3});
    hugeLength[0] = 0xFF;
    for (const Bytes& file : {shortLength, hugeLength, concat({chunk('Qhem', {4}), hugeLength})}) {
        writeFile(path, file);
        auto data = readPath(path);
        ASSERT_TRUE(data);
        EXPECT_LE(data->chunks.size(), 1u);
        EXPECT_TRUE(data->values.empty());
    }
    std::mt19937 random(18);
    for (int round = 0; round < 200; ++round) {
        Bytes garbage(static_cast<std::size_t>(random() % 400));
        for (auto& b : garbage)
            b = static_cast<std::uint8_t>(random());
        // Every other file starts with a valid header so the reader gets further in.
        if (round % 2 == 0) {
            Bytes head = chunk('elck', valuesPayload({0.5}));
            garbage.insert(garbage.begin(), head.begin(), head.end());
        }
        writeFile(path, garbage);
        auto data = readPath(path);
        ASSERT_TRUE(data);
        if (round % 2 == 0) {
            ASSERT_FALSE(data->values.empty()) << "round " << round;
            EXPECT_EQ(data->values.front(), 0.5f) << "round " << round;
        }
    }
}

TEST_F(QmxFile, FilesThatCannotBeOpened)
{
    zelQmxReader reader(kTorv);
    EXPECT_EQ(reader.read(dir.file("missing.qmx").c_str()), nullptr);
    EXPECT_EQ(reader.read(dir.path().c_str()), nullptr);
    EXPECT_EQ(reader.read(nullptr), nullptr);
    zelQmxData data;
    zelQmxWriter writer(kTorv);
    EXPECT_EQ(writer.write(data, dir.file("no/such/folder/a.qmx").c_str()), 0);
    EXPECT_EQ(writer.write(data, nullptr), 0);
}

TEST_F(QmxFile, AWriteThatFailsHalfwayLeavesTheOldFile)
{
    zelQmxData old;
    old.values = {0.5f};
    zelQmxWriter writer(kTorv);
    ASSERT_EQ(writer.write(old, path.c_str()), 1);
    const Bytes before = readFile(path);

    // The file system refuses bytes past 4 KiB (the process's file-size limit).
    zelQmxData big;
    big.values.assign(2000, 0.25f);
    int result = -1;
    {
        testcommon::FileSizeLimit limited(4096);
        result = writer.write(big, path.c_str());
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(path), before);
}

TEST_F(QmxFile, ASaveOnAFullDiskOrPastTheFileSizeLimitAnswersFailureAndKeepsTheOldFile)
{
    // A small preset (well inside any write buffer) over an existing one, in a child
    // process whose files may grow to no byte at all (a full disk) or only part way.
    struct Case {
        const char* name;
        rlim_t limit;
    } cases[] = {{"full disk", 0}, {"file-size limit", 100}};
    for (const Case& c : cases) {
        testcommon::TempFolder folder{"qmxfull"};
        const std::string target = folder.file("Pad.qmx");
        zelQmxData old;
        old.values = {0.5f, 0.25f};
        ASSERT_EQ(zelQmxWriter(kTorv).write(old, target.c_str()), 1);
        const Bytes before = readFile(target);
        const int answer = testcommon::underFileSizeLimit(c.limit, [&] {
            zelQmxData fresh;
            fresh.values.assign(64, 0.75f);
            return zelQmxWriter(kTorv).write(fresh, target.c_str());
        });
        EXPECT_EQ(answer, 0) << c.name;
        EXPECT_EQ(readFile(target), before) << c.name;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
            ++files;
        EXPECT_EQ(files, 1u) << c.name; // nothing left beside it
    }
}

TEST(QmxChunk, WriteChunkWritesHeaderAndPayloadOnce)
{
    zelQmxData data;
    data.chunks['abcd'] = {7, 7};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    zelQmxWriter writer('Sorv');
    ASSERT_TRUE(writer.writeChunk('abcd', data, buffer));
    const QByteArray& out = buffer.data();
    EXPECT_EQ(Bytes(out.begin(), out.end()), chunk('abcd', {7, 7}, 'Sorv', 'Qhem', 1, 'Sorv'));
}

} // namespace
