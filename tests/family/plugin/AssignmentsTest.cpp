// MIDI controller assignments: control changes with ranges, MIDI learn, key learn,
// program changes and their swallow window, the assignment stream and its defensive
// reading, and edits that never free a list the audio thread is walking.
#include <gtest/gtest.h>

#include <QFile>
#include <QResource>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "PluginTestSupport.h"
#include "family/plugin/BoundedDataReader.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/QDataStreamQt43.h"
#include "resources/MidiAssignmentResources.h"

using plugintest::MockHost;
using plugintest::TestDSP;

namespace {

struct Rec {
    std::int32_t slot;
    QString path;
    std::int32_t index;
    std::int32_t mode;
    float min;
    float max;
    std::int32_t flat;
};

QByteArray stream(const std::vector<Rec>& records, std::int32_t count = -1)
{
    QByteArray bytes;
    QDataStreamQt43 s(&bytes, QIODevice::WriteOnly);
    s << qint32(count >= 0 ? count : static_cast<std::int32_t>(records.size()));
    for (const Rec& r : records) {
        s << qint32(r.slot);
        writeStreamString(s, r.path);
        s << qint32(r.index) << qint32(r.mode) << r.min << r.max << qint32(r.flat);
    }
    return bytes;
}

struct Clock {
    std::int64_t ms = 1000;
    static std::int64_t read(void* self) { return static_cast<Clock*>(self)->ms; }
};

struct AssignFixture : ::testing::Test {
    AssignFixture()
    {
        router = new Router(&host);
        dsp = new TestDSP;
        child = new TestDSP(dsp);
        child->setName("Child");
        router->setDSP(dsp);
        host.router = router;
        holder.dsp = dsp;
        assignments.reset(new InstanceAssignments(&host, router, dsp, &holder));
        assignments->setClockForTesting(&Clock::read, &clock);
    }
    ~AssignFixture() override
    {
        assignments.reset();
        delete child;
        router->release();
    }

    bool cc(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0)
    {
        const std::uint8_t m[3] = {static_cast<std::uint8_t>(0xB0 | channel), controller, value};
        return assignments->midiIn(m, 0, true);
    }

    MockHost host;
    Router* router;
    TestDSP* dsp;
    TestDSP* child;
    CKestrineDSPHolder holder;
    Clock clock;
    std::unique_ptr<InstanceAssignments> assignments;
};

CKestrineAssignment* make(zelPlugin::IDSPInterface* dsp, int index, int flat, float mn = 0.0f, float mx = 1.0f)
{
    auto* a = new CKestrineAssignment(dsp, index, flat);
    a->min = mn;
    a->max = mx;
    return a;
}

} // namespace

TEST_F(AssignFixture, ControlChangesMapThroughTheRangeToTheHost)
{
    struct Case {
        float min, max;
        std::uint8_t value;
        float expected;
    };
    const Case cases[] = {
        {0.2f, 0.8f, 127, 0.8f}, {0.8f, 0.2f, 127, 0.2f}, {0.2f, 0.8f, 0, 0.2f}, {0.0f, 1.0f, 64, 64 * 0.007874016f},
    };
    for (const Case& c : cases) {
        assignments->clearAssignments();
        ASSERT_TRUE(assignments->addAssignment(74, make(dsp, 1, 1, c.min, c.max)));
        host.calls.clear();
        EXPECT_TRUE(cc(74, c.value));
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].index, 1);
        EXPECT_FLOAT_EQ(host.calls[0].value, c.expected);
        EXPECT_EQ(host.calls[0].sender, static_cast<const void*>(router->asDSPInterface()));
        EXPECT_FLOAT_EQ(dsp->getParameter(1), c.expected); // the host adapter set it
    }
    EXPECT_EQ(assignments->lastDSP(), dsp->asDSPInterface());
    EXPECT_EQ(assignments->lastParameterIndex(), 1);

    // Without a flat index the DSP is set directly and the host hears nothing.
    ASSERT_TRUE(assignments->addAssignment(75, make(child, 2, -1)));
    host.calls.clear();
    EXPECT_TRUE(cc(75, 127));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FLOAT_EQ(child->getParameter(2), 1.0f);

    // A controller without assignments reaches the DSP unchanged; so does one above 131.
    EXPECT_TRUE(cc(20, 33, 5));
    ASSERT_EQ(dsp->midiEvents.size(), 1u);
    EXPECT_EQ(dsp->midiEvents[0], (std::vector<std::uint8_t>{0xB5, 20, 33}));
    // Notes and everything else go to the DSP as well.
    const std::uint8_t note[3] = {0x90, 60, 100};
    assignments->midiIn(note, 0, true);
    EXPECT_EQ(dsp->midiEvents.size(), 2u);
}

TEST_F(AssignFixture, TwoByteMessagesAreReadOnlyToTheirLength)
{
    assignments->learnKey(dsp, 2); // a key learn makes note-ons read their velocity
    std::unique_ptr<std::uint8_t[]> pressure(new std::uint8_t[2]{0xD0, 64});
    std::unique_ptr<std::uint8_t[]> program(new std::uint8_t[2]{0xC0, 12});
    EXPECT_TRUE(assignments->midiIn(pressure.get(), 0, true));
    EXPECT_TRUE(assignments->midiIn(program.get(), 0, true));
    ASSERT_EQ(dsp->midiEvents.size(), 1u); // the pressure, not the program change
    EXPECT_EQ(dsp->midiEvents[0][0], 0xD0);
    EXPECT_EQ(assignments->storedProgram(), 12);
    EXPECT_TRUE(assignments->isKeyLearnArmed());
}

TEST_F(AssignFixture, MidiLearnSkipsChannelModeControllersAndCanBeExclusive)
{
    ASSERT_TRUE(assignments->addAssignment(10, make(dsp, 3, 3)));
    ASSERT_TRUE(assignments->addAssignment(11, make(dsp, 3, 3)));
    ASSERT_TRUE(assignments->addAssignment(11, make(dsp, 0, 0)));
    assignments->learn(dsp, 3, 3, true);

    cc(121, 5); // reset-all-controllers is never learned: it goes on to the DSP
    EXPECT_TRUE(assignments->isLearnPending());
    EXPECT_EQ(dsp->midiEvents.size(), 1u);

    host.calls.clear();
    EXPECT_TRUE(cc(20, 127)); // completes the learn and applies it at once
    EXPECT_FALSE(assignments->isLearnPending());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].index, 3);

    // Before the UI thread files it, the learn already owns the parameter: controller
    // 10 drives nothing any more (it goes on to the DSP), 11 only parameter 0.
    host.calls.clear();
    const std::size_t toDsp = dsp->midiEvents.size();
    cc(10, 64);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(dsp->midiEvents.size(), toDsp + 1);
    EXPECT_TRUE(cc(11, 64));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].index, 0);
    const auto unfiled = assignments->records();
    ASSERT_EQ(unfiled.size(), 2u);
    EXPECT_EQ(unfiled[0].slot, 11);
    EXPECT_EQ(unfiled[1].slot, 20);

    assignments->idle(); // files the learn, removing the parameter's other assignments
    const auto records = assignments->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].slot, 11);
    EXPECT_EQ(records[0].parameterIndex, 0);
    EXPECT_EQ(records[1].slot, 20);
    EXPECT_EQ(records[1].parameterIndex, 3);
    host.calls.clear();
    EXPECT_TRUE(cc(20, 0));
    EXPECT_EQ(host.calls.size(), 1u); // applied once, from the table

    // Learning a second parameter onto controller 20, not exclusive: it goes first.
    assignments->learn(dsp, 1, 1, false);
    EXPECT_TRUE(cc(20, 127));
    assignments->idle();
    const auto slot20 = assignments->records();
    ASSERT_EQ(slot20.size(), 3u);
    EXPECT_EQ(slot20[1].parameterIndex, 1);
    EXPECT_EQ(slot20[2].parameterIndex, 3);
}

TEST_F(AssignFixture, MenuEditsChangeTheParametersAssignments)
{
    ASSERT_TRUE(assignments->addAssignment(30, make(dsp, 2, 2)));
    assignments->setMin(dsp, 2, 0.3f);
    assignments->setMax(dsp, 2, 7.0f); // limited to 1
    auto r = assignments->recordsFor(dsp, 2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FLOAT_EQ(r[0].min, 0.3f);
    EXPECT_FLOAT_EQ(r[0].max, 1.0f);
    assignments->invertRange(dsp, 2);
    r = assignments->recordsFor(dsp, 2);
    EXPECT_FLOAT_EQ(r[0].min, 1.0f);
    EXPECT_FLOAT_EQ(r[0].max, 0.3f);
    assignments->forget(dsp, 2);
    EXPECT_EQ(assignments->assignmentCount(), 0);

    // Parameters that do not exist are refused.
    EXPECT_FALSE(assignments->addAssignment(30, make(dsp, TestDSP::kTotal, -1)));
    EXPECT_FALSE(assignments->addAssignment(132, make(dsp, 0, 0)));
    EXPECT_EQ(assignments->assignmentCount(), 0);
}

TEST_F(AssignFixture, KeyLearnSetsTheNotesStepOnceThenDisarms)
{
    assignments->learnKey(dsp, 2);
    EXPECT_TRUE(assignments->isKeyLearnArmed());
    const std::uint8_t note[3] = {0x90, 60, 90};
    EXPECT_TRUE(assignments->midiIn(note, 0, true));
    EXPECT_FALSE(assignments->isKeyLearnArmed());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].index, 2);
    EXPECT_FLOAT_EQ(host.calls[0].value, 60.0f / 127.0f);
    EXPECT_TRUE(dsp->midiEvents.empty()); // consumed

    EXPECT_TRUE(assignments->midiIn(note, 0, true)); // now an ordinary note
    EXPECT_EQ(dsp->midiEvents.size(), 1u);
}

TEST_F(AssignFixture, ProgramChangesWaitForIdleAndSwallowControllersFor500ms)
{
    ASSERT_TRUE(assignments->addAssignment(74, make(dsp, 1, 1)));
    std::vector<int> announced;
    QObject::connect(assignments.get(), &InstanceAssignments::programChange, [&](int p) { announced.push_back(p); });

    const std::uint8_t pc1[2] = {0xC0, 3}, pc2[2] = {0xC1, 17};
    EXPECT_TRUE(assignments->midiIn(pc1, 0, true));
    EXPECT_TRUE(assignments->midiIn(pc2, 0, false)); // live or not, never reaches the DSP
    EXPECT_TRUE(dsp->midiEvents.empty());
    EXPECT_TRUE(announced.empty());

    assignments->idle();
    EXPECT_EQ(announced, std::vector<int>{17});
    assignments->idle();
    EXPECT_EQ(announced.size(), 1u);

    host.calls.clear();
    clock.ms += 100;
    EXPECT_TRUE(cc(74, 127)); // swallowed: consumed, not applied
    EXPECT_TRUE(cc(5, 1));    // also for controllers without assignments
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(dsp->midiEvents.empty());
    EXPECT_TRUE(assignments->isSuspended());

    clock.ms += 500;
    EXPECT_TRUE(cc(74, 127));
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_FALSE(assignments->isSuspended());

    // The slot ends the window early.
    assignments->midiIn(pc1, 0, true);
    assignments->idle();
    assignments->enableAssignments();
    host.calls.clear();
    EXPECT_TRUE(cc(74, 0));
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(AssignFixture, StreamRoundTripsWithPathsAndAnEmptySetIsFourZeroBytes)
{
    EXPECT_EQ(assignments->toByteArray(&holder), QByteArray(4, '\0'));

    ASSERT_TRUE(assignments->addAssignment(7, make(dsp, 0, 0, 0.1f, 0.9f)));
    ASSERT_TRUE(assignments->addAssignment(7, make(child, 4, -1)));
    ASSERT_TRUE(assignments->addAssignment(131, make(dsp, 3, 3)));
    const QByteArray bytes = assignments->toByteArray(&holder);
    // Second record names the child by its path.
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("00000000" "00000007" "0000000c" "004300680069006c0064002f")));

    assignments->clearAssignments();
    ASSERT_TRUE(assignments->fromByteArray(bytes));
    const auto r = assignments->records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].dsp, dsp->asDSPInterface());
    EXPECT_FLOAT_EQ(r[0].min, 0.1f);
    EXPECT_EQ(r[1].dsp, child->asDSPInterface());
    EXPECT_EQ(r[1].parameterIndex, 4);
    EXPECT_EQ(r[1].flatIndex, -1);
    EXPECT_EQ(r[2].slot, 131);
    EXPECT_EQ(assignments->toByteArray(&holder), bytes);
}

TEST_F(AssignFixture, TruncatedOrHostileStreamsChangeNothing)
{
    ASSERT_TRUE(assignments->addAssignment(1, make(dsp, 1, 1)));
    const QByteArray before = assignments->toByteArray(&holder);
    const QByteArray valid = stream({{10, "", 0, 0, 0.0f, 1.0f, 0}, {11, "Child/", 2, 0, 0.0f, 1.0f, -1}});

    std::vector<QByteArray> bad;
    for (int cut = 0; cut < valid.size(); ++cut)
        bad.push_back(valid.left(cut));
    bad.push_back(stream({{132, "", 0, 0, 0, 1, 0}}));                        // slot above 131
    bad.push_back(stream({{-1, "", 0, 0, 0, 1, 0}}));                         // negative slot
    bad.push_back(stream({{10, "", 0, 0, 0, 1, 0}, {3, "Nowhere/", 0, 0, 0, 1, 0}})); // no such DSP
    bad.push_back(stream({}, 4097));                                          // too many records
    bad.push_back(QByteArray::fromHex("fffffffb"));                          // negative count
    bad.push_back(stream({{10, "", 0, 0, 0, 1, 0}}, 3)); // count larger than the records
    QByteArray longPath = stream({{10, "", 0, 0, 0, 1, 0}});
    longPath[8] = char(0x7F); // path length far beyond the stream
    bad.push_back(longPath);
    QByteArray oddPath = stream({{10, "", 0, 0, 0, 1, 0}});
    oddPath[11] = char(0x01); // odd byte length
    bad.push_back(oddPath);
    std::uint32_t seed = 12345;
    for (int i = 0; i < 50; ++i) { // garbage
        QByteArray g(8 + i * 7, '\0');
        for (char& c : g) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        g[0] = 0;
        g[1] = 0;
        bad.push_back(g);
    }
    for (const QByteArray& b : bad) {
        EXPECT_FALSE(assignments->fromByteArray(b)) << b.toHex().constData();
        EXPECT_EQ(assignments->toByteArray(&holder), before);
    }
    EXPECT_TRUE(assignments->fromByteArray(valid));
    EXPECT_EQ(assignments->assignmentCount(), 2);

    // A path may not leave the holder's DSP: rooted at the child, ".." names a DSP
    // outside it and the stream is refused.
    CKestrineDSPHolder childHolder;
    childHolder.dsp = child;
    InstanceAssignments rooted(&host, router, child, &childHolder);
    EXPECT_FALSE(rooted.fromByteArray(stream({{10, "", 0, 0, 0, 1, -1}, {11, "../", 0, 0, 0, 1, -1}})));
    EXPECT_EQ(rooted.assignmentCount(), 0);
    // A path that steps out and back in names the root itself.
    EXPECT_TRUE(rooted.fromByteArray(stream({{10, "../Child", 0, 0, 0, 1, -1}})));
    EXPECT_EQ(rooted.assignmentCount(), 1);
}

TEST_F(AssignFixture, RecordsAreKeptAsReadAndOnlyDriveWhatExists)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QByteArray bytes = stream({
        {1, "", 2, 0, -0.5f, 3.0f, 2},           // range outside 0..1: applied limited
        {2, "", 99, 0, 0.0f, 1.0f, 99},          // no parameter 99, no flat index 99
        {3, "", -1, 0, 0.0f, 1.0f, -1},          // negative index
        {4, "", 1, 0, nan, 1.0f, 1},             // NaN range
        {5, "", 3, 2, 0.0f, 1.0f, 40},           // flat index the Router does not have
        {6, "Child/", 1, 0, 0.0f, 1.0f, 1},      // child record carrying flat index 1
        {7, "", 4, 0, 0.0f, 1.0f, 4},            // hidden row with a flat index beyond the published
        {8, "", 77, 0, 0.0f, 1.0f, -1},          // no parameter 77, no flat index
    });
    ASSERT_TRUE(assignments->fromByteArray(bytes));
    const auto r = assignments->records();
    ASSERT_EQ(r.size(), 8u);
    // Flat indices, Mode and ranges are taken as read, and the set writes back unchanged.
    EXPECT_EQ(r[1].parameterIndex, 99);
    EXPECT_EQ(r[1].flatIndex, 99);
    EXPECT_EQ(r[4].flatIndex, 40);
    EXPECT_EQ(r[4].mode, 2);
    EXPECT_EQ(r[5].dsp, child->asDSPInterface());
    EXPECT_EQ(r[5].flatIndex, 1);
    EXPECT_FLOAT_EQ(r[0].min, -0.5f);
    EXPECT_EQ(assignments->toByteArray(&holder), bytes);

    // Only flat indices the Router has reach the host; values stay within 0..1.
    host.calls.clear();
    for (std::uint8_t c = 0; c < 10; ++c)
        cc(c, 127);
    std::vector<std::int32_t> reached;
    for (const auto& call : host.calls) {
        if (call.what != "changed")
            continue;
        reached.push_back(call.index);
        EXPECT_GE(call.value, 0.0f);
        EXPECT_LE(call.value, 1.0f);
    }
    EXPECT_EQ(reached, (std::vector<std::int32_t>{2, 1}));
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 1.0f);
}

TEST_F(AssignFixture, DefaultResourceRoundTripsByteForByte)
{
    torvix::initMidiAssignmentResources();
    QResource resource(":/MIDIAssignments/Default.zelMIDI");
    ASSERT_TRUE(resource.isValid());
    EXPECT_NE(resource.compressionAlgorithm(), QResource::NoCompression);
    QFile file(":/MIDIAssignments/Default.zelMIDI");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 4 + 16 * 28);
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("00000010"));

    // The test DSP has rows 0..4; every record stays, with its flat index as stored.
    ASSERT_TRUE(assignments->fromByteArray(bytes));
    const auto r = assignments->records();
    ASSERT_EQ(r.size(), 16u);
    const int controllers[16] = {7, 10, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 91, 92, 93, 94};
    const int parameters[16] = {4, 5, 81, 84, 87, 86, 83, 82, 85, 89, 90, 91, 15, 2, 22, 25};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r[static_cast<std::size_t>(i)].slot, controllers[i]);
        EXPECT_EQ(r[static_cast<std::size_t>(i)].parameterIndex, parameters[i]);
        EXPECT_EQ(r[static_cast<std::size_t>(i)].flatIndex, parameters[i]);
    }
    EXPECT_EQ(assignments->toByteArray(&holder), bytes);
}

namespace {

// Performs a UI-side edit in the middle of the audio thread's walk over a list.
class EditingAssignments : public InstanceAssignments {
public:
    using InstanceAssignments::InstanceAssignments;
    void applyAssignment(int channel, CKestrineAssignment* a, float value) override
    {
        seen.push_back(a->parameterIndex());
        if (!edited) {
            edited = true;
            clearAssignments();
            retiredDuringWalk = retiredTableCount();
        }
        InstanceAssignments::applyAssignment(channel, a, value);
    }
    std::vector<int> seen;
    bool edited = false;
    int retiredDuringWalk = -1;
};

} // namespace

TEST_F(AssignFixture, EditsNeverFreeAListTheAudioThreadIsWalking)
{
    EditingAssignments a(&host, router, dsp, &holder);
    ASSERT_TRUE(a.addAssignment(40, make(dsp, 0, 0)));
    ASSERT_TRUE(a.addAssignment(40, make(dsp, 1, 1)));
    ASSERT_TRUE(a.addAssignment(40, make(dsp, 3, 3)));
    const std::uint8_t m[3] = {0xB0, 40, 127};
    EXPECT_TRUE(a.midiIn(m, 0, true));
    // The whole old list was walked although it was replaced after its first entry.
    EXPECT_EQ(a.seen, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(a.retiredDuringWalk, 1);
    // Freed off the audio thread once nobody walks it.
    a.idle();
    EXPECT_EQ(a.retiredTableCount(), 0);
    EXPECT_EQ(a.assignmentCount(), 0);
}

TEST_F(AssignFixture, ConcurrentEditsAndControlChangesStayConsistent)
{
    host.router = nullptr; // the host's records are not thread-safe; count in the DSP instead
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::uint8_t v = 0;
        while (!stop.load()) {
            const std::uint8_t m[3] = {0xB0, 10, static_cast<std::uint8_t>(v++ & 0x7F)};
            assignments->midiEvent(reinterpret_cast<const Zel::N4::N4Event*>(m));
        }
    });
    for (int i = 0; i < 300; ++i) {
        assignments->addAssignment(10, make(child, i % 4, -1));
        if (i % 3 == 0)
            assignments->forget(child, i % 4);
        if (i % 50 == 0)
            assignments->fromByteArray(stream({{10, "Child/", 1, 0, 0.0f, 1.0f, -1}}));
        assignments->idle();
    }
    stop.store(true);
    audio.join();
    assignments->idle();
    EXPECT_EQ(assignments->retiredTableCount(), 0);
}
