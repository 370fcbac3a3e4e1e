// The pieces of the audio block that need no plug-in: splitting, merge order and the
// MIDI conversions.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "adapters/vst3/ZelVstAudioBlock.h"
#include "platform/vst3/processlists.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Checks the block's helpers by their results alone: the cutting of a block into pieces, the
// conversions between host values and MIDI bytes, and the merge of events and parameter points.
// This helper asks ZelVstPieces::next() for a piece of what is left until nothing is, so next()
// must return at least 1 for the loop to end, and 0 frames give an empty list. The merge tests
// build a host's lists, start a block on them and then take the items one by one, consuming each
// before asking for the next.
std::vector<int32> split(int32 frames)
{
    std::vector<int32> pieces;
    while (frames > 0) {
        const int32 piece = ZelVstPieces::next(frames);
        pieces.push_back(piece);
        frames -= piece;
    }
    return pieces;
}

std::array<uint8, 4> proxy(int32 id, double value)
{
    // Filled with 0xFF so that a byte toMidi leaves unwritten shows up in the comparison; the
    // lists expect all four bytes, unused ones as 0.
    std::array<uint8, 4> m{0xFF, 0xFF, 0xFF, 0xFF};
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_TRUE(ZelVstMidiProxy::toMidi(id, value, m.data()));
    return m;
}

} // namespace

TEST(ZelVstBlockSplit, PiecesOfAtMost1536OrElse1024)
{
    struct Case {
        int32 frames;
        std::vector<int32> pieces;
    };
    // The limit is tested against what is left, not against the whole block: 2560 gives 1024 and
    // then 1536 in one piece, while 3000 leaves 1976 after the first cut, which is over 1536 and
    // is cut again into 1024 and 952.
    const Case cases[] = {
        {1, {1}},
        {1024, {1024}},
        {1536, {1536}},
        {1537, {1024, 513}},
        {2048, {1024, 1024}},
        {2560, {1024, 1536}},
        {3000, {1024, 1024, 952}},
        {8192, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}},
        {0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.frames), c.pieces) << c.frames << " frames";
}

TEST(ZelVstMidiProxy, IdsBecomeMidiMessages)
{
    using M = std::array<uint8, 4>;
    // An id is 9999 + 130 * channel + number, with the channel counted from 0. Numbers 0 to 127
    // are controllers, 128 is channel pressure and 129 pitch bend.
    EXPECT_EQ(proxy(9999 + 130 * 3 + 129, 1.0), (M{0xE3, 0x7F, 0x7F, 0}));
    // 0.5 * 16383 = 8191.5 is cut to 8191, sent as the low seven bits 0x7F and then the high seven
    // 0x3F.
    EXPECT_EQ(proxy(9999 + 130 * 3 + 129, 0.5), (M{0xE3, 0x7F, 0x3F, 0})); // t = 8191
    EXPECT_EQ(proxy(9999 + 7, 1.0), (M{0xB0, 7, 127, 0}));
    // 0.5 * 127 = 63.5 is cut to 63, not rounded up to 64.
    EXPECT_EQ(proxy(9999 + 130 * 15 + 127, 0.5), (M{0xBF, 127, 63, 0}));
    // Channel pressure has a single data byte, so the value sits in the second byte and the third
    // is 0.
    EXPECT_EQ(proxy(9999 + 130 * 2 + 128, 1.0), (M{0xD2, 127, 0, 0}));
    // Out-of-range host values are limited, NaN counts as 0.
    EXPECT_EQ(proxy(9999 + 1, 7.0), (M{0xB0, 1, 127, 0}));
    EXPECT_EQ(proxy(9999 + 1, -3.0), (M{0xB0, 1, 0, 0}));
    EXPECT_EQ(proxy(9999 + 129, std::numeric_limits<double>::quiet_NaN()), (M{0xE0, 0, 0, 0}));
}

TEST(ZelVstMidiProxy, EveryControllerValueSurvivesTheTripThroughAHostValue)
{
    // A host that maps MIDI value n to n / 127 (in float or double) gets n back.
    for (int n = 0; n <= 127; ++n) {
        uint8 m[4] = {};
        // In floating point n / 127 * 127 can land just below n, where a bare cut to an integer
        // would give n - 1. The conversion has to absorb that error and still take 63.5 down to
        // 63.
        ASSERT_TRUE(ZelVstMidiProxy::toMidi(9999 + 64, static_cast<float>(n) / 127.f, m));
        EXPECT_EQ(m[2], n) << "float " << n;
        ASSERT_TRUE(ZelVstMidiProxy::toMidi(9999 + 64, n / 127.0, m));
        EXPECT_EQ(m[2], n) << "double " << n;
        Event on{};
        on.type = Event::kNoteOnEvent;
        on.noteOn.pitch = 60;
        on.noteOn.velocity = static_cast<float>(n) / 127.f;
        ASSERT_TRUE(ZelVstMidiEvents::toMidi(on, m));
        EXPECT_EQ(m[2], n) << "velocity " << n;
    }
    // The two ends of the range and its middle, where the carry passes between the bytes: 8191 is
    // 7F 3F and 8192 is 00 40.
    for (int t : {0, 1, 8191, 8192, 16382, 16383}) {
        uint8 m[4] = {};
        ASSERT_TRUE(ZelVstMidiProxy::toMidi(9999 + 129, t / 16383.0, m));
        EXPECT_EQ(m[1] | (m[2] << 7), t);
    }
}

TEST(ZelVstMidiProxy, IdsOutsideTheProxyRangeAreNotMidi)
{
    uint8 m[4] = {1, 2, 3, 4};
    // The ids on either side of the range: 16 channels of 130 ids make 2080, so the last proxy is
    // 9999 + 2079.
    EXPECT_FALSE(ZelVstMidiProxy::toMidi(9998, 1.0, m));
    EXPECT_FALSE(ZelVstMidiProxy::toMidi(100, 1.0, m));
    EXPECT_FALSE(ZelVstMidiProxy::toMidi(9999 + 2080, 1.0, m));
    EXPECT_EQ(m[0], 1); // untouched
}

TEST(ZelVstMidiEvents, HostEventsToMidiAndBack)
{
    Event on{};
    on.type = Event::kNoteOnEvent;
    on.noteOn.channel = 2;
    on.noteOn.pitch = 60;
    on.noteOn.velocity = 0.5f;
    uint8 m[4];
    ASSERT_TRUE(ZelVstMidiEvents::toMidi(on, m));
    // Note on with channel 2 is 0x90 | 2, and velocity 0.5 gives 63.
    EXPECT_EQ((std::array<uint8, 4>{m[0], m[1], m[2], m[3]}), (std::array<uint8, 4>{0x92, 60, 63, 0}));

    Event off{};
    off.type = Event::kNoteOffEvent;
    off.noteOff.channel = 0;
    off.noteOff.pitch = 61;
    off.noteOff.velocity = 1.f; // not passed
    ASSERT_TRUE(ZelVstMidiEvents::toMidi(off, m));
    EXPECT_EQ((std::array<uint8, 3>{m[0], m[1], m[2]}), (std::array<uint8, 3>{0x80, 61, 0}));

    // Velocity: the integer part of v * 127, except that a note on above 0 never turns
    // into velocity 0 (a note off in MIDI).
    const struct {
        float velocity;
        uint8 midi;
    } velocities[] = {{0.f, 0}, {0.001f, 1}, {0.5f / 127.f, 1}, {1.f / 127.f, 1}, {1.5f / 127.f, 1},
                      {2.f / 127.f, 2}, {0.5f, 63}, {1.f, 127}, {3.f, 127}, {-1.f, 0}};
    for (const auto& v : velocities) {
        // Only the velocity changes; type, channel and pitch stay from the event above.
        on.noteOn.velocity = v.velocity;
        ASSERT_TRUE(ZelVstMidiEvents::toMidi(on, m));
        EXPECT_EQ(m[2], v.midi) << "velocity " << v.velocity;
    }

    Event data{};
    data.type = Event::kDataEvent;
    EXPECT_FALSE(ZelVstMidiEvents::toMidi(data, m));

    const uint8 noteOn[3] = {0x90, 64, 127};
    Event e{};
    // The 3 is the number of bytes and the 17 the offset, which must arrive in the event
    // unchanged.
    ASSERT_TRUE(ZelVstMidiEvents::fromMidi(noteOn, 3, 17, e));
    EXPECT_EQ(e.type, Event::kNoteOnEvent);
    EXPECT_EQ(e.sampleOffset, 17);
    EXPECT_EQ(e.noteOn.pitch, 64);
    EXPECT_FLOAT_EQ(e.noteOn.velocity, 1.f);
    EXPECT_EQ(e.noteOn.length, -1);
    // In VST 3 a noteId of -1 marks a note without an identifier.
    EXPECT_EQ(e.noteOn.noteId, -1);

    const uint8 otherChannel[3] = {0x91, 64, 127};
    const uint8 control[3] = {0xB0, 7, 1};
    EXPECT_FALSE(ZelVstMidiEvents::fromMidi(otherChannel, 3, 0, e)); // first channel only
    EXPECT_FALSE(ZelVstMidiEvents::fromMidi(control, 3, 0, e));
}

namespace {

// A host's queues as given, out-of-order points included (the platform's lists sort).
class RawQueue : public IParamValueQueue
{
public:
    RawQueue(ParamID id, std::vector<std::pair<int32, double>> points) : id(id), points(std::move(points)) {}
    ParamID PLUGIN_API getParameterId() SMTG_OVERRIDE { return id; }
    int32 PLUGIN_API getPointCount() SMTG_OVERRIDE { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) SMTG_OVERRIDE
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    // The points are fixed at construction, so a write is refused.
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) SMTG_OVERRIDE { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) SMTG_OVERRIDE
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The test owns these objects by value, so the counts are constant and release() never
    // deletes.
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

private:
    ParamID id;
    std::vector<std::pair<int32, double>> points;
};

class RawChanges : public IParameterChanges
{
public:
    // getParameterData() hands out pointers into this vector. Add all queues before the merge
    // starts, since a later emplace_back may move them.
    std::vector<RawQueue> queues;
    int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) SMTG_OVERRIDE
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<std::size_t>(index)] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) SMTG_OVERRIDE { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) SMTG_OVERRIDE
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
};

// Works the merge off; each item as "q<queue>@<offset>" or "e@<offset>".
std::vector<std::string> drain(ZelVstEventMerge& merge)
{
    std::vector<std::string> order;
    // next() shows the earliest item and the consume call moves its source on; an item left
    // unconsumed would be offered again.
    for (auto item = merge.next(); item.offset < ZelVstEventMerge::kNothingLeft; item = merge.next()) {
        if (item.kind == ZelVstEventMerge::kEvent) {
            order.push_back("e@" + std::to_string(item.offset));
            merge.consumeEvent();
        } else {
            order.push_back("q" + std::to_string(item.queue) + "@" + std::to_string(item.offset));
            merge.consumePoint(item.queue);
        }
    }
    return order;
}

} // namespace

TEST(ZelVstEventMerge, EventsBeforePointsLowerQueuesFirstThenByOffset)
{
    EventList events(8);
    ParameterChanges changes(8, 8);
    auto note = [&events](int32 offset) {
        Event e{};
        e.type = Event::kNoteOnEvent;
        e.sampleOffset = offset;
        events.addEvent(e);
    };
    auto point = [&changes](ParamID id, int32 offset) {
        int32 index = 0;
        // The list returns the queue that already has this id, so the later point(0, 30) joins
        // queue 0 instead of opening a fifth one.
        changes.addParameterData(id, index)->addPoint(offset, 0.5, index);
    };
    point(0, 10);  // queue 0
    point(1, 5);   // queue 1
    point(2, 10);  // queue 2
    point(3, 10);  // queue 3
    note(10);
    note(20);
    point(0, 30);

    ZelVstEventMerge merge;
    merge.reserveQueues(16);
    merge.startBlock(&changes, &events);
    // Four items share offset 10: the event goes first, then queues 0, 2 and 3 by index.
    const std::vector<std::string> expected = {"q1@5", "e@10", "q0@10", "q2@10", "q3@10", "e@20", "q0@30"};
    EXPECT_EQ(drain(merge), expected);
}

// A queue whose points go back in time: the earlier point comes out right after the one
// before it (the block applies it at once), ahead of later points of other queues.
TEST(ZelVstEventMerge, OutOfOrderPointsComeOutAtOnce)
{
    RawChanges changes;
    // The ids 7 and 8 differ from the indices 0 and 1, and the expected names use the indices.
    changes.queues.emplace_back(7, std::vector<std::pair<int32, double>>{{100, 0.1}, {50, 0.2}, {120, 0.3}});
    changes.queues.emplace_back(8, std::vector<std::pair<int32, double>>{{60, 0.4}, {110, 0.5}});
    EventList events(4);
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = 100;
    events.addEvent(e);

    ZelVstEventMerge merge;
    merge.reserveQueues(2);
    merge.startBlock(&changes, &events);
    // Only the head of each queue competes. The 50 is hidden behind the 100 until that is
    // consumed, then it is the smallest offset and comes next, before q1@110. At 100 the event
    // still precedes the point.
    const std::vector<std::string> expected = {"q1@60", "e@100", "q0@100", "q0@50", "q1@110", "q0@120"};
    EXPECT_EQ(drain(merge), expected);
}

// More queues than the room reserved: every queue is served, in (offset, queue) order,
// with its id and value; the room grows once and a second block of the same size finds
// it big enough.
TEST(ZelVstEventMerge, EveryQueueIsServedBeyondTheReservedRoom)
{
    constexpr int32 kQueues = 3000;
    ParameterChanges changes(kQueues, 4);
    for (int32 q = 0; q < kQueues; ++q) {
        int32 index = 0;
        // Ids are three times the index, so mixing up the two would show.
        IParamValueQueue* queue = changes.addParameterData(static_cast<ParamID>(q * 3), index);
        ASSERT_NE(queue, nullptr);
        // Scatters the first points so that neighbouring queues are far apart. As 37 is odd, an
        // offset recurs every 512 queues (0, 512, 1024 and so on), so five or six queues tie on
        // each and the index must decide.
        queue->addPoint((q * 37) % 512, q / double(kQueues), index);
        // Offsets 600 to 604 lie after every first point (511 at most), so each queue comes up
        // twice, with 600 queues tied on each offset.
        queue->addPoint(600 + q % 5, 1.0, index);
    }
    ZelVstEventMerge merge;
    merge.reserveQueues(4);
    for (int block = 0; block < 2; ++block) {
        // A block without an event list is allowed.
        merge.startBlock(&changes, nullptr);
        // Read after startBlock(), where the room has to be found; the check at the end of the
        // block shows that merging did not change it.
        const std::size_t room = merge.queueRoom();
        EXPECT_GE(room, static_cast<std::size_t>(kQueues));
        std::vector<int32> served(kQueues, 0);
        // Starting at -1 lets the very first item, queue 0 at offset 0, pass the strict order
        // check.
        int32 lastOffset = -1, lastQueue = -1;
        int32 points = 0;
        for (auto item = merge.next(); item.kind != ZelVstEventMerge::kNone; item = merge.next()) {
            ASSERT_EQ(item.kind, ZelVstEventMerge::kParameterPoint);
            ASSERT_TRUE(item.offset > lastOffset || (item.offset == lastOffset && item.queue > lastQueue))
                << "q" << item.queue << "@" << item.offset << " after q" << lastQueue << "@" << lastOffset;
            EXPECT_EQ(item.id, item.queue * 3);
            // The first point of a queue carries q / 3000 and the second 1.0, so the value is
            // compared before the count goes up.
            if (served[static_cast<std::size_t>(item.queue)] == 0) {
                EXPECT_FLOAT_EQ(item.value, static_cast<float>(item.queue / double(kQueues)));
            }
            ++served[static_cast<std::size_t>(item.queue)];
            lastOffset = item.offset;
            lastQueue = item.queue;
            ++points;
            merge.consumePoint(item.queue);
        }
        EXPECT_EQ(points, 2 * kQueues);
        for (int32 q = 0; q < kQueues; ++q)
            ASSERT_EQ(served[static_cast<std::size_t>(q)], 2) << "queue " << q;
        EXPECT_EQ(merge.queueRoom(), room) << "block " << block;
    }
}
