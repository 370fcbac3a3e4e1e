// The sequencer kit: bar fold and speed factors, clock values, swing, feels, master
// groove, humanize, quantize, scale mapping, transport records and notices, requests,
// blob and name rows, and little-endian serialisation.
#include "engine/sequencers/SequencerKit.h"

#include "framework/N4ObserverChain.h"
#include "framework/zqObserver.h"
#include "seq_rig.h"

#include <cmath>

using namespace seqrig;
using namespace Zel::N4;

TEST(SequencerKit, BarFoldAndSpeedFactors)
{
    struct Fold { double in; double out; } folds[] = {
        {4.0, 4.0}, {3.0, 3.0}, {7.0, 7.0}, {8.0, 4.0}, {12.0, 6.0}, {16.0, 4.0}, {1.5, 3.0}, {1.0, 2.0},
        {0.5, 2.0}, {0.75, 3.0}, {0.0, 4.0}, {-3.0, 4.0}, {NAN, 4.0}, {INFINITY, 4.0}};
    for (const Fold& f : folds)
        EXPECT_DOUBLE_EQ(foldBarLength(f.in), f.out) << f.in;
    const double speeds[] = {4.0, 2.0, 1.0, 0.5, 0.25};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(noteSpeedFactor(i), speeds[i]);
    EXPECT_DOUBLE_EQ(noteSpeedFactor(-1), 4.0);
    EXPECT_DOUBLE_EQ(noteSpeedFactor(9), 0.25);
    EXPECT_STREQ(kNoteSpeedItems, "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");

    zqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setTempo(120.0);
    info.barLength = 12.0;
    SequencerClock c;
    ASSERT_TRUE(c.take(&info, 2.0, true));
    EXPECT_DOUBLE_EQ(c.barLength, 6.0);
    EXPECT_NEAR(c.samplesPerClockBeat, 12000.0, 1e-6);
    EXPECT_NEAR(c.clockRate, 2.0 / 24000.0, 1e-12);
    EXPECT_DOUBLE_EQ(c.sampleRate, 48000.0);
    info.tempo = 0.0;
    SequencerClock unchanged = c;
    EXPECT_FALSE(c.take(&info, 1.0, false));
    EXPECT_DOUBLE_EQ(c.clockRate, unchanged.clockRate);
    info.position = 10.0;
    info.barOffset = 2.0;
    EXPECT_DOUBLE_EQ(hostClockPosition(&info, 0.5), 4.0);
}

TEST(SequencerKit, GrooveSwingFeelHumanizeQuantize)
{
    struct Swing { double t; double u; double want; } swings[] = {
        {0.0, 0.25, 0.0}, {0.25, 0.25, 0.25 / 3}, {0.125, 0.25, 0.125 / 3}, {0.375, 0.25, 0.125 / 3},
        {0.5, 0.25, 0.0}, {1.0, 1.0, 1.0 / 3}, {0.3, 0.0, 0.0}};
    for (const Swing& s : swings)
        EXPECT_NEAR(swingOffset(s.t, s.u), s.want, 1e-5) << s.t;
    // Laid back / ahead: the tables times 0.2, interpolated between sixteenths.
    EXPECT_NEAR(feelOffset(kFeelLaidBack, 0.0, 4.0), 0.08, 1e-6);
    EXPECT_NEAR(feelOffset(kFeelLaidBack, 0.125, 4.0), (0.4 + 0.35) / 2 * 0.2, 1e-6);
    EXPECT_NEAR(feelOffset(kFeelAhead, 1.5, 4.0), 0.0, 1e-6);
    EXPECT_NEAR(feelOffset(kFeelAhead, 3.75, 4.0), 0.04, 1e-6);
    EXPECT_NEAR(feelOffset(kFeelAhead, 4.0 + 0.25, 4.0), 0.06, 1e-6); // the next bar
    MasterGrooveTable m;
    float table[16] = {};
    table[0] = 0.1f;
    table[1] = 0.3f;
    ASSERT_TRUE(m.set(table, 64));
    EXPECT_NEAR(m.at(0.125, 4.0), 0.2, 1e-6);
    EXPECT_NEAR(m.at(3.875, 4.0), 0.05, 1e-6); // wraps to the first sixteenth
    float bad[16] = {NAN, INFINITY, -1e30f, 0.5f};
    ASSERT_TRUE(m.set(bad, 64));
    EXPECT_EQ(m.value(0), 0.0f);
    EXPECT_EQ(m.value(1), 0.0f);
    EXPECT_EQ(m.value(2), -1.0f);
    EXPECT_EQ(m.value(3), 0.5f);
    EXPECT_NEAR(humanizeOffset(32767, 0.25, 1.0), 0.7 * 0.25, 1e-4);
    EXPECT_DOUBLE_EQ(humanizeOffset(1234, 0.25, 0.0), 0.0);
    struct Q { double t; double g; double want; } qs[] = {
        {1.1, 0.25, -0.1}, {1.2, 0.25, 0.05}, {1.125, 0.25, -0.125}, {1.0, 0.25, 0.0}, {0.3, 0.05, 0.0}};
    for (const Q& q : qs)
        EXPECT_NEAR(quantizeOffset(q.t, q.g), q.want, 1e-9) << q.t;
}

TEST(SequencerKit, ScaleMapping)
{
    // Scale root 3 is C; notes are MIDI numbers (24 is a C).
    struct Case { int note; int playedRoot; int type; int root; int want; } cases[] = {
        {25, 0, kScaleMajor, 3, 26}, {25, 1, kScaleMajor, 3, 25}, {27, 0, kScaleMajor, 3, 28},
        {28, 0, kScaleMinor, 3, 27}, {34, 0, kScaleMinor, 3, 34}, {35, 0, kScaleMinor, 3, 34},
        {34, 0, kScaleMajorFlat7, 3, 34}, {35, 0, kScaleMajorFlat7, 3, 34}, {25, 0, kScaleBlues, 3, 27},
        {26, 0, kScaleMajor, 0, 26},  // D in A major: the fourth, kept
        {25, 0, kScaleChromatic, 3, 25}, {25, 0, 9, 3, 25}, {0, 1, kScaleMinor, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(correctToScale(c.note, c.playedRoot, c.type, c.root), c.want) << c.note << " " << c.type;
}

TEST(SequencerKit, TransportRecordAndNotice)
{
    const TransportStateRecord r = TransportStateRecord::make(true, -1, 2);
    EXPECT_EQ(std::vector<std::int32_t>(r.fields, r.fields + 7), (std::vector<std::int32_t>{-1, 1, -1, 2, -1, -1, -1}));
    // Notices reach the part's observers from idle, once per change.
    SeqRig rig;
    struct Watch : zqObserver {
        std::vector<std::int32_t> codes;
        void notify(zqDSP*, int type, int index, float, void*, int) override
        {
            if (type == 5)
                codes.push_back(index);
        }
        void idle() override {}
    } watch;
    zqDSP* part = rig.part(0);
    part->ensureObserverChain()->add(&watch);
    TransportNotice n;
    n.update(true, 0, 1);
    n.update(true, 0, 1);
    n.post(*part);
    n.post(*part);
    n.update(false, 0, 1);
    n.post(*part);
    EXPECT_EQ(watch.codes, (std::vector<std::int32_t>{'tran', 'tran'}));
    std::int32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(n.answer(&size));
    ASSERT_EQ(size, 28);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes[12], 1);
    DataNotices d;
    const std::int32_t codes[2] = {'nwgr', 'redr'};
    d.flag(1);
    d.post(*part, codes, 2);
    d.post(*part, codes, 2);
    EXPECT_EQ(watch.codes.back(), 'redr');
    EXPECT_EQ(watch.codes.size(), 3u);
    part->getObserverChain()->remove(&watch);
}

TEST(SequencerKit, RowsBlobsAndRequests)
{
    std::uint8_t buf[100] = {};
    struct Blob { std::int32_t length; int want; } blobs[] = {
        {8, 0}, {8 + 12, 1}, {8 + 36, 3}, {8 + 48, -1}, {8 + 13, -1}, {7, -1}, {-1, -1}};
    for (const Blob& b : blobs)
        EXPECT_EQ(acceptRecordBlob(buf, b.length, 8, 12, 3), b.want) << b.length;
    EXPECT_EQ(acceptRecordBlob(nullptr, 20, 8, 12, 3), -1);

    char name[64] = "old";
    EXPECT_TRUE(takeName(name, 64, "new", 4, 61));
    EXPECT_STREQ(name, "new");
    EXPECT_FALSE(takeName(name, 64, std::string(62, 'x').c_str(), 63, 61));
    EXPECT_STREQ(name, "new");
    EXPECT_FALSE(takeName(name, 64, nullptr, 0, 61));

    ResetRow reset;
    std::int32_t size = 0;
    EXPECT_EQ(*static_cast<const std::uint8_t*>(reset.answer(&size)), 1);
    EXPECT_EQ(size, 1);
    EXPECT_FALSE(reset.takeRequest());
    reset.request();
    EXPECT_TRUE(reset.takeRequest());
    EXPECT_FALSE(reset.takeRequest());

    PendingRequests req;
    req.raise(1);
    req.raise(4);
    EXPECT_EQ(req.take(), 5u);
    EXPECT_EQ(req.take(), 0u);

    std::uint8_t le[12];
    LeWriter w(le);
    w.i32(-2);
    w.f32(0.5f);
    w.i32(0x01020304);
    EXPECT_EQ(le[0], 0xFE);
    EXPECT_EQ(le[7], 0x3F);
    EXPECT_EQ(le[8], 0x04);
    LeReader r(le);
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.f32(), 0.5f);
    EXPECT_EQ(r.i32In(0, 100), 100);
    EXPECT_GT(systemWallClock(), 1.0e9);
}

TEST(SequencerKit, StopSoundingEmptiesTheQueueAndSendsAllNotesOff)
{
    SeqRig rig;
    rig.press(0, 36);
    rig.run(1000);
    EXPECT_GT(seq(rig).queuedCount(), 0);
    stopSounding(seq(rig));
    EXPECT_EQ(seq(rig).queuedCount(), 0);
    EXPECT_EQ(rig.allNotesOffs(), 1);
}

TEST(SequencerKit, PrerollGoesToThePatch)
{
    struct Patch : zqDSP_Parent {
        std::vector<std::pair<std::int32_t, int>> got;
        bool setData(std::int32_t code, const void* data, std::int32_t size) override
        {
            got.emplace_back(code, size == 1 ? *static_cast<const std::uint8_t*>(data) : -1);
            return false;
        }
    } patch;
    sendPreroll(&patch, true);
    sendPreroll(&patch, false);
    sendPreroll(nullptr, true);
    EXPECT_EQ(patch.got, (std::vector<std::pair<std::int32_t, int>>{{'prer', 1}, {'prer', 0}}));
}
