// The sequencer base in a real patch: a small sequencer whose queue is filled by the
// test, with a recording instrument as its child.
#include "engine/core/N4MidiPartArp.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/modules/N4Modules.h"
#include "framework/zqStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zel::N4;

namespace {

// Records each event with the number of samples processed before it and the stream
// position it arrived at.
class QueueRecorder : public zqDSP {
public:
    struct Entry {
        N4Event event;
        long long sample;
        double position;
    };
    QueueRecorder(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    void process(float**, float**, std::int32_t frames, std::uint32_t*, std::int32_t) override
    {
        processed += frames;
        pieces.push_back(frames);
    }
    bool midiEvent(const N4Event* e) override
    {
        entries.push_back({*e, processed, streamInfo ? streamInfo->position : 0.0});
        return true;
    }
    long long processed = 0;
    std::vector<int> pieces;
    std::vector<Entry> entries;
};

// Delivers timed notes and messages to its children; timers only leave the queue.
class QueueSequencer : public N4MidiPartArp {
public:
    using N4MidiPartArp::N4MidiPartArp;
    void deliverDue(std::int32_t offset) override
    {
        N4TimedEvent& e = headEntry();
        offsets.push_back(offset);
        if (e.type() == kN4TimedNote) {
            N4MidiPart::midiEvent(&e.asNote().event);
        } else if (e.type() == kN4TimedMessage) {
            const N4DelayedMessage& m = e.asMessage();
            const N4Event raw = N4Event::message(m.status, m.data1, m.data2);
            N4MidiPart::midiEvent(&raw);
        }
        popHead();
    }
    std::vector<int> offsets;
};

zqDSP* makeRecorder(zqDSP* parent, zqStreamInfo* info) { return new QueueRecorder(parent, info); }
zqDSP* makeSequencer(zqDSP* parent, zqStreamInfo* info) { return new QueueSequencer(parent, info); }

struct SeqRig {
    static constexpr int kFrames = 256;
    SeqRig()
    {
        N4ModuleRegistry::registerModule("QueueTestSequencer", &makeSequencer, MidiProcessor);
        N4ModuleRegistry::registerModule("QueueTestRecorder", &makeRecorder, Instrument);
        provideEngineModules();
        info.setSampleRate(48000.0f);
        info.setTempo(120.0);
        info.setMaxBlockSize(kFrames);
        streams.prepare(kFrames, 2, 2);
        patch = new N4Patch(nullptr, &info, nullptr, nullptr, &streams);
        const std::string xml = "<N4Patch><N4Part Type=\"QueueTestSequencer\" Children=\"1\"/>"
                                "<N4Part Type=\"QueueTestRecorder\"/></N4Patch>";
        EXPECT_TRUE(patch->setData('chnk', xml.c_str(), static_cast<int>(xml.size())));
        patch->prepare(&info);
        seq = dynamic_cast<QueueSequencer*>(patch->getPartObject(0));
        rec = dynamic_cast<QueueRecorder*>(patch->getPartObject(1));
        for (int c = 0; c < 2; ++c) {
            host[c].assign(kFrames, 0.0f);
            hostPtrs[c] = host[c].data();
        }
        block();
        rec->pieces.clear();
        rec->processed = 0;
    }
    ~SeqRig() { delete patch; }
    void block()
    {
        streams.beginBlock(hostPtrs, hostPtrs, kFrames, 0);
        std::uint32_t flags = 0;
        patch->process(streams.patchBus.channels, streams.patchBus.channels, kFrames, &flags, 0);
        streams.endBlock(kFrames, 0);
        info.advance(kFrames);
    }
    void note(int key, int due, int tag = 0)
    {
        const N4TimedEvent e = N4TimedEvent::note(N4Event::noteOn(static_cast<std::uint8_t>(key), 100, 1.0f), due, tag);
        EXPECT_TRUE(seq->midiEvent(&e.asEvent()));
    }
    void message(int status, int key, int due, int tag = 0)
    {
        const N4TimedEvent e = N4TimedEvent::message(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(key), 0, due, tag);
        EXPECT_TRUE(seq->midiEvent(&e.asEvent()));
    }
    void command(int number, int argument = 0)
    {
        N4Event e;
        e.type = kN4SequencerCommand;
        e.data1 = static_cast<std::uint8_t>(number);
        e.data2 = static_cast<std::uint8_t>(argument);
        EXPECT_TRUE(seq->midiEvent(&e));
    }
    std::vector<std::int32_t> dueTimes()
    {
        std::vector<std::int32_t> t;
        for (int k = 0; k < seq->queuedCount(); ++k)
            t.push_back(seq->entryAt(k).dueTime());
        return t;
    }

    zqStreamInfo info;
    N4StreamManager streams;
    N4Patch* patch = nullptr;
    QueueSequencer* seq = nullptr;
    QueueRecorder* rec = nullptr;
    std::vector<float> host[2];
    float* hostPtrs[2] = {};
};

} // namespace

TEST(SequencerBase, QueueKeepsDueTimeOrder)
{
    SeqRig rig;
    ASSERT_NE(rig.seq, nullptr);
    EXPECT_EQ(rig.seq->nextEventTime(), N4MidiPartArp::kNothingDue);
    EXPECT_EQ(rig.seq->lastNoteCountdown(), -1);
    const int due[] = {900, 30, 4000, 700, 5, 2500, 31, 60};
    for (int i = 0; i < 8; ++i)
        rig.note(40 + i, due[i], i);
    const std::vector<std::int32_t> times = rig.dueTimes();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(times.front(), 5);
    EXPECT_EQ(rig.seq->nextEventTime(), 5);
    EXPECT_EQ(rig.seq->lastNoteCountdown(), 60); // the note queued last
    // Ring positions wrap: after the head moved on, the order still holds.
    rig.block(); // delivers 5, 30, 31, 60
    rig.message(0x80, 10, 100);
    rig.note(11, 3);
    const std::vector<std::int32_t> later = rig.dueTimes();
    EXPECT_TRUE(std::is_sorted(later.begin(), later.end()));
    EXPECT_EQ(later.front(), 3);
}

TEST(SequencerBase, AFullQueueReplacesTheEntryDueFirst)
{
    SeqRig rig;
    for (int i = 0; i < N4MidiPartArp::kQueueSize; ++i)
        rig.note(60, 1000 + i);
    EXPECT_EQ(rig.seq->queuedCount(), 512);
    rig.note(61, 5000);
    EXPECT_EQ(rig.seq->queuedCount(), 512);
    const std::vector<std::int32_t> times = rig.dueTimes();
    EXPECT_EQ(times.front(), 1001); // 1000 was overwritten
    EXPECT_EQ(times.back(), 5000);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

TEST(SequencerBase, EntriesAreDeliveredAtTheirSample)
{
    SeqRig rig;
    rig.note(60, 0);
    rig.note(62, 100);
    rig.note(64, 100);
    rig.note(65, SeqRig::kFrames); // due exactly at the block's end: next block, at 0
    rig.block();
    ASSERT_EQ(rig.rec->entries.size(), 3u);
    EXPECT_EQ(rig.rec->entries[0].sample, 0); // before any audio
    EXPECT_EQ(rig.rec->entries[1].sample, 100);
    EXPECT_EQ(rig.rec->entries[2].sample, 100); // no audio between entries due together
    EXPECT_EQ(rig.rec->pieces, (std::vector<int>{100, 156}));
    // Each segment runs at its own musical position.
    EXPECT_DOUBLE_EQ(rig.rec->entries[1].position - rig.rec->entries[0].position, 100 * rig.info.beatsPerSample);
    EXPECT_EQ(rig.seq->queuedCount(), 1);
    EXPECT_EQ(rig.seq->nextEventTime(), 0);
    rig.block();
    ASSERT_EQ(rig.rec->entries.size(), 4u);
    EXPECT_EQ(rig.rec->entries[3].event.data1, 65);
    EXPECT_EQ(rig.rec->entries[3].sample, SeqRig::kFrames);
    EXPECT_EQ(rig.seq->offsets.back(), 0);
}

TEST(SequencerBase, CommandsSweepTheQueue)
{
    SeqRig rig;
    rig.note(60, 500, 1);
    rig.note(61, 600, 2);
    rig.message(0x80, 60, 700, 1);
    rig.message(0xB0, 7, 800, 1);
    rig.command(kSeqCancelTag, 1); // cancels but keeps the slots and their due times
    EXPECT_EQ(rig.seq->queuedCount(), 4);
    EXPECT_EQ(rig.dueTimes(), (std::vector<std::int32_t>{500, 600, 700, 800}));
    int cancelled = 0;
    for (int k = 0; k < 4; ++k)
        cancelled += rig.seq->entryAt(k).type() == kN4TimedCancelled;
    EXPECT_EQ(cancelled, 3);

    rig.command(kSeqEmptyQueue);
    EXPECT_EQ(rig.seq->queuedCount(), 0);

    rig.note(60, 500);
    rig.message(0x80, 60, 5000);
    rig.message(0x80, 61, 6000);
    rig.message(0xB0, 7, 300);
    rig.command(kSeqFlushNoteOffs); // everything but the note-offs cancelled, note-offs due now
    rig.block();
    std::vector<int> offKeys;
    for (const auto& e : rig.rec->entries) {
        EXPECT_EQ(e.event.type, 0x80);
        EXPECT_EQ(e.sample, 0);
        offKeys.push_back(e.event.data1);
    }
    std::sort(offKeys.begin(), offKeys.end());
    EXPECT_EQ(offKeys, (std::vector<int>{60, 61}));
    EXPECT_EQ(rig.seq->queuedCount(), 2); // the cancelled entries keep their slots until due
    rig.block();
    EXPECT_EQ(rig.seq->queuedCount(), 0);
    EXPECT_EQ(rig.rec->entries.size(), 2u); // and leave without delivery

    rig.message(0x80, 62, 900);
    rig.message(0x80, 63, 900);
    rig.command(kSeqCancelNoteOffsOfKey, 62);
    rig.command(99); // unknown commands are accepted and ignored
    EXPECT_EQ(rig.seq->entryAt(0).type() + rig.seq->entryAt(1).type(), 0x80);
}

TEST(SequencerBase, OtherEventsGoToTheChildrenAtOnce)
{
    SeqRig rig;
    const N4Event on = N4Event::message(0x90, 64, 90);
    EXPECT_TRUE(rig.seq->midiEvent(&on));
    EXPECT_EQ(rig.seq->queuedCount(), 0);
    ASSERT_EQ(rig.rec->entries.size(), 1u);
    EXPECT_EQ(rig.rec->entries[0].event.type, 0x90);
}

TEST(SequencerBase, LastNoteCountdownRunsDownPerBlock)
{
    SeqRig rig;
    rig.note(60, 1000);
    rig.block();
    EXPECT_EQ(rig.seq->lastNoteCountdown(), 1000 - SeqRig::kFrames);
    for (int i = 0; i < 5; ++i)
        rig.block();
    EXPECT_LE(rig.seq->lastNoteCountdown(), 0);
}

// A sequencer that leaves its head entry in place must not stall the block.
TEST(SequencerBase, AHeadThatIsNotRemovedDoesNotStallTheBlock)
{
    struct Lazy : N4MidiPartArp {
        using N4MidiPartArp::N4MidiPartArp;
        void deliverDue(std::int32_t) override { ++calls; }
        int calls = 0;
    };
    zqStreamInfo info;
    Lazy seq(nullptr, &info);
    for (int due : {10, 20}) {
        const N4TimedEvent e = N4TimedEvent::timer(due, 0);
        seq.enqueue(&e);
    }
    std::uint32_t flags = 0;
    seq.processQueue(nullptr, nullptr, 64, &flags, 0);
    EXPECT_EQ(seq.calls, 2);
    EXPECT_EQ(seq.queuedCount(), 0);
}

TEST(SequencerBase, TriangleWave)
{
    const struct { float x, c, y; } rows[] = {
        {0.5f, 1.0f, 0.1667f}, {1.0f, 1.0f, 0.3333f}, {1.5f, 1.0f, 0.1667f}, {2.0f, 1.0f, 0.0f}, {3.0f, 2.0f, 0.3333f},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(triangleWave(r.x, r.c), r.y, 1e-4f) << r.x;
}

TEST(SequencerBase, ASequencerThatKeepsQueueingAtOnceDoesNotHoldTheBlock)
{
    // Every delivery queues another entry due before the current sample (as a sequencer
    // whose step times fall behind would); it gives up by itself only after a million.
    struct Restless : N4MidiPartArp {
        using N4MidiPartArp::N4MidiPartArp;
        void deliverDue(std::int32_t) override
        {
            popHead();
            if (++calls < 1000000) {
                const N4TimedEvent e = N4TimedEvent::timer(-1, 0);
                enqueue(&e);
            }
        }
        int calls = 0;
    };
    zqStreamInfo info;
    Restless seq(nullptr, &info);
    const N4TimedEvent first = N4TimedEvent::timer(10, 0);
    seq.enqueue(&first);
    std::uint32_t flags = 0;
    for (int block = 1; block <= 3; ++block) {
        seq.processQueue(nullptr, nullptr, 64, &flags, 0);
        EXPECT_EQ(seq.calls, block * N4MidiPartArp::kMostDeliveriesAtOneSample);
        EXPECT_EQ(seq.queuedCount(), 1);
    }
}
