// Versioned 'chnk' and 'midi' chunks of the plug-in object, the other state codes, and
// the idle work that shows queued warnings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <cstring>
#include <memory>

#include "PluginTestSupport.h"
#include "family/plugin/BoundedDataReader.h"
#include "family/plugin/CKestrinePlugin.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/QDataStreamQt43.h"
#include "framework/InterfaceIds.h"
#include "platform/debug_output.h"

using plugintest::MockHost;
using plugintest::TestDSP;

namespace {

// Stands in for the family editor: counts what the plug-in object tells it.
class FakeEditor : public zel::CInterfaceComponent, public IKestrineSettingsCompatibility {
public:
    FakeEditor() : zel::CInterfaceComponent(zel::InterfaceId::Editor) {}
    void setSettingsCompatible(bool compatible) override { told.push_back(compatible); }
    // Kept in call order, so a test can tell an editor that was never told (empty) from one told
    // false or true, and can see how often it was told.
    std::vector<bool> told;
};

// A plug-in object wired the way the product's builds itself.
class TestPlugin : public CKestrinePlugin {
public:
    // Builds in dependency order: InstanceAssignments takes the router, the DSP and the holder, so
    // all three exist before it. Router and holder are given the same DSP, so a chunk and the
    // assignments' paths meet the same object. The editor member is already constructed when this
    // body runs, and registering it under the Editor id is what lets the settings tests read what
    // it was told.
    explicit TestPlugin(MockHost* host) : CKestrinePlugin(host, QStringLiteral("Torvix"))
    {
        router = new Router(host);
        dsp = new TestDSP;
        router->setDSP(dsp);
        router->setAutomation(host);
        host->router = router;
        auto* holder = new CKestrineDSPHolder;
        holder->dsp = dsp;
        setDSPHolder(holder);
        setAssignments(new InstanceAssignments(host, router, dsp, holder));
        setRouterFace(router);
        addInterface(&editor, zel::InterfaceId::Editor);
    }
    ~TestPlugin() override { router->release(); }

    Router* router;
    TestDSP* dsp;
    FakeEditor editor;
};

// Copies a chunk into a QByteArray and frees the original. It fits only codes whose getChunk
// result is a new[] array handed to the caller; 'ltcy' returns the DSP's own memory, which must
// not be deleted, so that test calls getChunk itself. A null result becomes an empty array, and
// size is not read then because getChunk leaves it untouched.
QByteArray chunkOf(TestPlugin& plugin, std::int32_t code)
{
    std::int32_t size = -1;
    const char* data = static_cast<const char*>(plugin.getChunk(code, &size));
    if (!data)
        return QByteArray();
    QByteArray bytes(data, size);
    delete[] data;
    return bytes;
}

struct ChunkFixture : ::testing::Test {
    // Declared before the plug-in, which is built with its address: members are constructed in
    // this order and destroyed in reverse, so the host outlives the plug-in.
    MockHost host;
    TestPlugin plugin{&host};

    QByteArray chunk(std::int32_t code) { return chunkOf(plugin, code); }
};

// Builds a chunk by hand, big-endian: leading number at byte 0, name length at 4, the 12 bytes of
// UTF-16 "Torvix" at 8, data version at 20, payload length at 24, payload from 28, then the
// optional assignments and the tag. The tests below patch bytes by these offsets, so a change to
// the field order or the name moves all of them. With the payload "abc" and no assignments the
// size is 4 + 16 + 4 + 7 + 4 = 35.
QByteArray versionedChunk(std::int32_t leading, std::int32_t version, const QByteArray& payload,
                          const QByteArray* assignments)
{
    QByteArray bytes;
    QDataStreamQt43 s(&bytes, QIODevice::WriteOnly);
    s << qint32(leading);
    writeStreamString(s, QStringLiteral("Torvix"));
    s << qint32(version) << payload;
    // A null pointer leaves the field out altogether, which differs from an empty array: that
    // would still write its four-byte length.
    if (assignments)
        s << *assignments;
    s << quint32(0xDEADBEEFu);
    return bytes;
}

} // namespace

TEST_F(ChunkFixture, ChnkIs32BytesEndingInTheTagAndRoundTrips)
{
    const QByteArray bytes = chunk('chnk');
    // 4 for the leading number, 4 + 12 for the name, 4 for the data version, 4 for the payload
    // length and 4 for the tag make 32.
    ASSERT_EQ(bytes.size(), 32);
    // 104000000 is 0x0632EA00; then come the name's length in bytes, 12 for six UTF-16 characters,
    // and the first character as 00 'T'.
    const unsigned char expectedHead[] = {0x06, 0x32, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 'T'};
    EXPECT_EQ(0, std::memcmp(bytes.constData(), expectedHead, sizeof(expectedHead)));
    // QDataStream writes a null QByteArray as length ffffffff with no bytes after it, and an empty
    // one as length 0. The difference survives the round trip: the DSP is handed null below.
    EXPECT_EQ(bytes.right(8), QByteArray::fromHex("ffffffffdeadbeef")); // no payload, then the tag
    EXPECT_EQ(bytes.mid(20, 4), QByteArray::fromHex("00000000"));          // data version 0

    plugin.dsp->dataCalls.clear();
    EXPECT_TRUE(plugin.setChunk('chnk', bytes.constData(), bytes.size()));
    ASSERT_EQ(plugin.dsp->dataCalls.size(), 1u);
    EXPECT_EQ(plugin.dsp->dataCalls[0].code, 'chnk');
    EXPECT_TRUE(plugin.dsp->dataCalls[0].null);
    EXPECT_FALSE(plugin.isSettingsIncompatible());
    EXPECT_EQ(plugin.editor.told, std::vector<bool>{true});

    // The processor restores under 'chna': same unwrapping.
    plugin.dsp->acceptData = false;
    EXPECT_FALSE(plugin.setChunk('chna', bytes.constData(), bytes.size()));
    EXPECT_EQ(plugin.dsp->dataCalls.back().code, 'chna');
}

TEST_F(ChunkFixture, BlocksThatAreNotVersionedReachTheDspUnchanged)
{
    // The tag alone does not make a block versioned: these four bytes go to the DSP whole, while a
    // longer block that ends in the tag but has a cut header is refused in a later test.
    const QByteArray tagOnly = QByteArray::fromHex("deadbeef");
    const QByteArray noTag = QByteArray::fromHex("0102030405");
    for (const QByteArray& b : {tagOnly, noTag}) {
        plugin.dsp->dataCalls.clear();
        EXPECT_TRUE(plugin.setChunk('chnk', b.constData(), b.size()));
        ASSERT_EQ(plugin.dsp->dataCalls.size(), 1u);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plugin.dsp->dataCalls[0].bytes.data()),
                             static_cast<int>(plugin.dsp->dataCalls[0].bytes.size())),
                  b);
    }
    // Nothing here carries a data version, so the editor hears neither true nor false.
    EXPECT_TRUE(plugin.editor.told.empty());
}

TEST_F(ChunkFixture, NewerDataVersionLoadsNothingAndWarnsOnceAtIdle)
{
    const QByteArray payload("abc");
    // The leading number is the one this build writes, so the refusal can only come from the data
    // version, which is one higher.
    const QByteArray newer = versionedChunk(104000000, 104000001, payload, nullptr);
    plugin.dsp->dataCalls.clear();
    // The result is true although nothing was loaded: a newer chunk counts as handled, and only
    // the flag, the editor and the queued warning tell of it.
    EXPECT_TRUE(plugin.setChunk('chnk', newer.constData(), newer.size()));
    EXPECT_TRUE(plugin.dsp->dataCalls.empty());
    EXPECT_TRUE(plugin.isSettingsIncompatible());
    EXPECT_EQ(plugin.editor.told, std::vector<bool>{false});
    EXPECT_TRUE(plugin.setChunk('chnk', newer.constData(), newer.size()));
    // Outside beginStateLoad and endStateLoad each refused chunk queues its own warning, so two
    // calls leave two.
    EXPECT_EQ(plugin.pendingActionCount(), 2);

    // One warning per idle call, with the exact title and text (without a widget
    // application the warning goes to the debug output).
    std::vector<std::string> lines;
    plat::setDebugOutputHook(
        [](const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); }, &lines);
    plugin.idle();
    EXPECT_EQ(plugin.pendingActionCount(), 1);
    plugin.idle();
    EXPECT_EQ(plugin.pendingActionCount(), 0);
    // The hook holds a pointer to the local vector, so it has to be removed before the vector goes
    // out of scope.
    plat::setDebugOutputHook(nullptr, nullptr);
    // The cast gives null both without an application object and with a plain QCoreApplication;
    // only in those cases is the text expected in the debug output.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const std::string warning = "incompatible settings: The settings you are trying to load are incompatible "
                                    "with this version of the plug-in. \n Please upgrade to the latest version!\n";
        EXPECT_EQ(lines, (std::vector<std::string>{warning, warning}));
    }

    // A chunk of an older build (other leading number, data version 0) loads and clears
    // the flag.
    const QByteArray older = versionedChunk(103000000, 0, payload, nullptr);
    EXPECT_TRUE(plugin.setChunk('chnk', older.constData(), older.size()));
    EXPECT_FALSE(plugin.isSettingsIncompatible());
    ASSERT_EQ(plugin.dsp->dataCalls.size(), 1u);
    EXPECT_EQ(plugin.dsp->dataCalls[0].bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

// A state load warns once, however many of its blocks a newer build wrote, and a load that
// continues the one before (the controller's share of the state whose processor share was just
// loaded) adds no warning to that one's; a new load of a newer state warns again. Blocks of a
// newer build still load nothing.
TEST_F(ChunkFixture, OneWarningForEachStateLoad)
{
    struct Load {
        bool continuesLast;
        bool newer; // both versioned blocks of a newer build, or both of this one
    };
    struct Row {
        const char* what;
        std::vector<Load> loads;
        int warnings;
    };
    // Worked through: in the third row loads one and three start afresh and warn while two and
    // four continue them, giving 2. In the last row the first share queued no warning, so the
    // continuing share has none to lean on and queues its own, giving 1.
    const Row rows[] = {
        {"one load of a newer state", {{false, true}}, 1},
        {"processor and controller shares of a newer state", {{false, true}, {true, true}}, 1},
        {"two loads of a newer state", {{false, true}, {true, true}, {false, true}, {true, true}}, 2},
        {"a state of this build", {{false, false}, {true, false}}, 0},
        {"a newer controller share after a processor share of this build", {{false, false}, {true, true}}, 1},
    };
    const QByteArray newer = versionedChunk(104000000, 104000001, QByteArray("abc"), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new plug-in object for each row, because idle is never called here and queued warnings
        // would otherwise add up from row to row.
        MockHost freshHost;
        TestPlugin fresh(&freshHost);
        const QByteArray currentChunk = chunkOf(fresh, 'chnk');
        const QByteArray currentMidi = chunkOf(fresh, 'midi');
        for (const Load& load : row.loads) {
            const QByteArray& chunk = load.newer ? newer : currentChunk;
            const QByteArray& midi = load.newer ? newer : currentMidi;
            fresh.dsp->dataCalls.clear();
            // The bracket is what merges warnings: 'chna' and 'midi' are both refused inside it,
            // yet they add at most one.
            fresh.beginStateLoad(load.continuesLast);
            EXPECT_TRUE(fresh.setChunk('chna', chunk.constData(), chunk.size()));
            EXPECT_TRUE(fresh.setChunk('midi', midi.constData(), midi.size()));
            EXPECT_TRUE(fresh.setChunk('plfi', nullptr, 0));
            fresh.endStateLoad();
            EXPECT_EQ(fresh.isSettingsIncompatible(), load.newer);
            EXPECT_EQ(fresh.dsp->dataCalls.size(), load.newer ? 1u : 3u); // 'plfi' alone when refused
        }
        EXPECT_EQ(fresh.pendingActionCount(), row.warnings);
    }
}

TEST_F(ChunkFixture, MidiChunkCarriesTheAssignmentsBothWays)
{
    InstanceAssignments* a = plugin.getAssignments();
    auto* first = new CKestrineAssignment(plugin.dsp, 1, 1);
    // The range differs from the default 0 to 1, so the check after loading shows that it came
    // from the chunk.
    first->min = 0.2f;
    first->max = 0.8f;
    ASSERT_TRUE(a->addAssignment(74, first));
    ASSERT_TRUE(a->addAssignment(7, new CKestrineAssignment(plugin.dsp, 0, 0)));
    const QByteArray bytes = chunk('midi');
    EXPECT_EQ(bytes.right(4), QByteArray::fromHex("deadbeef"));

    a->clearAssignments();
    ASSERT_EQ(a->assignmentCount(), 0);
    plugin.dsp->acceptData = false; // the DSP refuses 'midi'; the assignments still load
    EXPECT_TRUE(plugin.setChunk('midi', bytes.constData(), bytes.size()));
    const auto records = a->records();
    ASSERT_EQ(records.size(), 2u);
    // Records come back ordered by controller, not in the order they were added: 74 went in first,
    // 7 second.
    EXPECT_EQ(records[0].slot, 7);
    EXPECT_EQ(records[1].slot, 74);
    EXPECT_FLOAT_EQ(records[1].min, 0.2f);
    EXPECT_FLOAT_EQ(records[1].max, 0.8f);
    EXPECT_EQ(records[1].flatIndex, 1);
}

TEST_F(ChunkFixture, DamagedVersionedChunksLoadNothing)
{
    InstanceAssignments* a = plugin.getAssignments();
    ASSERT_TRUE(a->addAssignment(10, new CKestrineAssignment(plugin.dsp, 3, 3)));
    const QByteArray good = chunk('midi');

    // Lengths that point past the end, cut at every length that still ends in the tag.
    QByteArray hostileName = versionedChunk(104000000, 0, QByteArray("x"), nullptr);
    hostileName[4] = char(0x7F); // product-name length far beyond the chunk
    QByteArray hostilePayload = good;
    hostilePayload[24] = char(0x40); // payload length beyond the chunk
    const QByteArray tag = QByteArray::fromHex("deadbeef");
    // The cut at 10 falls inside the product name (bytes 8 to 19), the cut at 30 past the
    // payload's length field (24 to 27). The tag is put back on so that each block is still taken
    // for a versioned one and is not passed on as plain bytes.
    for (const QByteArray& b : {hostileName, hostilePayload, good.left(10) + tag, good.left(30) + tag}) {
        plugin.dsp->dataCalls.clear();
        plugin.dsp->acceptData = false;
        EXPECT_FALSE(plugin.setChunk('midi', b.constData(), b.size()));
        EXPECT_EQ(a->assignmentCount(), 1);
    }

    // A record count above 4096 keeps the assignments.
    QByteArray many;
    QDataStreamQt43 s(&many, QIODevice::WriteOnly);
    s << qint32(4097);
    const QByteArray tooMany = versionedChunk(104000000, 0, QByteArray(), &many);
    EXPECT_FALSE(plugin.setChunk('midi', tooMany.constData(), tooMany.size()));
    EXPECT_EQ(a->assignmentCount(), 1);
    // For 'midi' one accepted part is enough. Above, the DSP and the assignments both refused and
    // the result was false; now the DSP accepts and it is true, though the assignments are still
    // refused and the old one stays.
    plugin.dsp->acceptData = true;
    EXPECT_TRUE(plugin.setChunk('midi', tooMany.constData(), tooMany.size()));
    EXPECT_EQ(a->assignmentCount(), 1);

    // Null data is refused only together with a size; 'plfi' with null and 0 is accepted in the
    // state load test.
    EXPECT_FALSE(plugin.setChunk('chnk', nullptr, 12)); // size without data
    EXPECT_FALSE(plugin.setChunk('chnk', good.constData(), -1));
}

TEST_F(ChunkFixture, CheckingAChunkTellsWhetherItLoadsWholeAndChangesNothing)
{
    InstanceAssignments* a = plugin.getAssignments();
    ASSERT_TRUE(a->addAssignment(10, new CKestrineAssignment(plugin.dsp, 3, 3)));
    const QByteArray good = chunk('midi');
    const QByteArray before = a->toByteArray(plugin.getDSPHolder());

    // Only the last record gets the given path, so with two records a bad path turns up after a
    // good record has been read.
    auto records = [](std::int32_t count, const QString& path) {
        QByteArray bytes;
        QDataStreamQt43 s(&bytes, QIODevice::WriteOnly);
        s << qint32(count);
        for (std::int32_t i = 0; i < count; ++i) {
            s << qint32(20 + i);
            writeStreamString(s, i == count - 1 ? path : QString());
            s << qint32(1) << qint32(0) << 0.0f << 1.0f << qint32(1);
        }
        return bytes;
    };
    const QByteArray nowhere = records(2, QStringLiteral("Nowhere/"));
    const QByteArray tooMany = QByteArray::fromHex("00001001"); // 4097 records
    // Ten bytes hold the count, the slot and half of the four-byte path length.
    const QByteArray cut = records(1, QString()).left(10);
    const QByteArray fine = records(2, QString());
    const QByteArray tag = QByteArray::fromHex("deadbeef");

    struct Case {
        const char* what;
        std::int32_t code;
        QByteArray bytes;
        bool takes;
    };
    // Two rows pass for reasons that are easy to miss. The newer build's chunk names a DSP that
    // does not exist, but a newer chunk loads nothing, so its assignments do not count against it.
    // Bytes that are not versioned go to the DSP as they are, so there is nothing to find damaged.
    const Case cases[] = {
        {"own chunk", 'midi', good, true},
        {"assignments naming no DSP", 'midi', versionedChunk(104000000, 0, {}, &nowhere), false},
        {"4097 assignments", 'midi', versionedChunk(104000000, 0, {}, &tooMany), false},
        {"cut assignments", 'midi', versionedChunk(104000000, 0, {}, &cut), false},
        {"good assignments", 'midi', versionedChunk(104000000, 0, {}, &fine), true},
        {"no assignment field", 'midi', versionedChunk(104000000, 0, {}, nullptr), true},
        {"newer build", 'midi', versionedChunk(104000000, 104000001, {}, &nowhere), true},
        {"cut header", 'chna', good.left(10) + tag, false},
        {"not versioned", 'chna', QByteArray("plain"), true},
    };
    for (const Case& c : cases) {
        plugin.dsp->dataCalls.clear();
        EXPECT_EQ(plugin.checkChunk(c.code, c.bytes.constData(), c.bytes.size()), c.takes) << c.what;
        EXPECT_TRUE(plugin.dsp->dataCalls.empty()) << c.what;
        // Comparing the whole written set catches a changed slot, range or path as well as a
        // changed count.
        EXPECT_EQ(a->toByteArray(plugin.getDSPHolder()), before) << c.what;
        EXPECT_TRUE(plugin.editor.told.empty()) << c.what;
    }
}

TEST_F(ChunkFixture, AChunkKeptInASettingsFileMustReadWhole)
{
    const QByteArray own = chunk('chnk');
    const QByteArray payload("dsp");
    const QByteArray withPayload = versionedChunk(104000000, 0, payload, nullptr);
    QByteArray extra = withPayload;
    extra.insert(extra.size() - 4, "x"); // a byte between the fields and the tag
    QByteArray longer = withPayload;
    // Byte 27 is the low byte of the payload length, 3 for "dsp". Made 9, it exceeds even the 7
    // bytes that follow, payload and tag together.
    longer[4 + 4 + 12 + 4 + 3] = 9; // the payload's length beyond what follows it
    const struct {
        const char* what;
        std::int32_t code;
        QByteArray bytes;
        bool whole;
    } cases[] = {
        {"own chunk", 'chnk', own, true},
        {"with the DSP's bytes", 'chnk', withPayload, true},
        {"newer build", 'chnk', versionedChunk(104000000, 104000001, payload, nullptr), true},
        {"a byte before the tag", 'chnk', extra, false},
        {"payload longer than the chunk", 'chnk', longer, false},
        {"no tag", 'chnk', own.left(own.size() - 4) + QByteArray::fromHex("00000000"), false},
        {"cut header", 'chnk', own.left(10) + QByteArray::fromHex("deadbeef"), false},
        {"not versioned", 'chnk', QByteArray("plain"), false},
        {"empty", 'chnk', QByteArray(), false},
    };
    for (const auto& c : cases) {
        plugin.dsp->dataCalls.clear();
        // Stricter than checkChunk, which takes the plain bytes that are refused here: a kept
        // chunk must be versioned, end in the tag and have no byte left over between its last
        // field and the tag.
        EXPECT_EQ(plugin.chunkReadsWhole(c.code, c.bytes.constData(), c.bytes.size()), c.whole) << c.what;
        EXPECT_TRUE(plugin.dsp->dataCalls.empty()) << c.what;
    }
}

TEST_F(ChunkFixture, OtherCodesFollowTheDspsList)
{
    // A listed code: a copy of the DSP's bytes.
    QByteArray prst = chunk('prst');
    // 13 characters and the terminating zero, which is part of the chunk; the 5 passed with "/a/b"
    // below counts its zero too.
    EXPECT_EQ(prst, QByteArray("/Factory/Init", 14));
    // 'ltcy' is the DSP's own bytes, not a copy.
    std::int32_t size = 0;
    const void* latency = plugin.getChunk('ltcy', &size);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(size, 4);
    // Read in the machine's own byte order, unlike the big-endian fields of versioned chunks.
    EXPECT_EQ(*static_cast<const std::uint32_t*>(latency), 64u);
    // Anything else: nothing, size untouched.
    size = 77;
    EXPECT_EQ(plugin.getChunk('zzzz', &size), nullptr);
    EXPECT_EQ(size, 77);

    plugin.dsp->dataCalls.clear();
    EXPECT_TRUE(plugin.setChunk('prst', "/a/b", 5));
    EXPECT_FALSE(plugin.setChunk('zzzz', "x", 1));
    EXPECT_TRUE(plugin.setChunk('plfi', "ignored", 7));
    // 'prst' and 'plfi' arrived, 'zzzz' did not. 'plfi' reaches the DSP with null whatever data
    // came with it.
    ASSERT_EQ(plugin.dsp->dataCalls.size(), 2u);
    EXPECT_EQ(plugin.dsp->dataCalls[1].code, 'plfi');
    EXPECT_TRUE(plugin.dsp->dataCalls[1].null);
    // 'elck' goes to the Router, which keeps it from the DSP.
    const std::uint8_t lock = 1;
    EXPECT_FALSE(plugin.setChunk('elck', &lock, 1));
    EXPECT_EQ(plugin.dsp->dataCalls.size(), 2u);
}

TEST_F(ChunkFixture, IdleRunsRouterMidiIdleAndAnnouncesProgramChanges)
{
    int announced = -1;
    QObject::connect(plugin.getAssignments(), &InstanceAssignments::programChange,
                     [&](int p) { announced = p; });
    const std::uint8_t pc[2] = {0xC0, 9};
    // midiIn only stores the program; the signal is emitted from the plug-in's idle, which passes
    // the call on to the assignments as well as to the DSP.
    EXPECT_TRUE(plugin.getAssignments()->midiIn(pc, 0, true));
    plugin.idle();
    EXPECT_EQ(announced, 9);
    EXPECT_EQ(plugin.dsp->idleCalls, 1);
}
