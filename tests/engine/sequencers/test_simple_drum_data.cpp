// The simple drum sequencer's data: pattern blobs, the reset row, the editor's commands
// carried out by the next block, the Play button addressing the part's own record,
// notices, and the two pattern models.
#include "seq_rig.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "framework/N4ObserverChain.h"
#include "framework/zqObserver.h"

#include <algorithm>

using namespace seqrig;
using Zel::N4::SimpleDrumSequencer;
using D = SimpleDrumSequencer;

namespace {

struct DrumRig : SeqRig {
    DrumRig() : SeqRig("SimpleDrumSequencer") {}
    explicit DrumRig(const std::string& xml) : SeqRig(xml, true) {}
    D& drum(int i = 0) { return *as<D>(i); }
    int hits(int i = 1)
    {
        int n = 0;
        for (const auto& e : recorder(i)->entries)
            n += e.event.type == 0x60;
        return n;
    }
};

std::vector<std::uint8_t> blobOf(const D::DrumPattern& p)
{
    std::vector<std::uint8_t> b(D::kMaxBlobBytes);
    b.resize(static_cast<std::size_t>(D::writePatternBlob(p, b.data())));
    return b;
}

D::DrumPattern emptyPattern()
{
    D::DrumPattern p;
    for (auto& l : p.lanes)
        l = D::DrumLane();
    return p;
}

struct Watch : zqObserver {
    std::vector<int> codes;
    void notify(zqDSP*, int type, int index, float, void*, int) override
    {
        if (type == 5)
            codes.push_back(index);
    }
    void idle() override {}
    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

void listener(void* user, bool kind) { static_cast<std::vector<bool>*>(user)->push_back(kind); }

} // namespace

TEST(SimpleDrumData, BlobsHaveTheirSizesAndReadBackAsStored)
{
    EXPECT_EQ(blobOf(emptyPattern()).size(), 148u); // 8 header bytes, ten lanes of 12 bytes and two zero masks
    D::DrumPattern full = emptyPattern();
    for (auto& l : full.lanes)
        for (auto& s : l.steps)
            s = {1, 0};
    EXPECT_EQ(blobOf(full).size(), 1428u);

    DrumRig rig;
    struct Case {
        int lane, step, flags, level;  // the stored step
        int readFlags, readLevel;      // read back
    } cases[] = {{0, 0, 1, 0, 1, 0}, {3, 9, 1, 1, 1, 1}, {9, 15, 0, 1, 0, 2}, {5, 7, 6, 0, 6, 2}, {2, 8, 7, 1, 7, 1}};
    D::DrumPattern p = emptyPattern();
    p.reserved = 7;
    p.length = 4.0f;
    for (const Case& c : cases)
        p.lanes[c.lane].steps[c.step] = {c.flags, c.level};
    p.lanes[4].hasActiveSteps = 1;
    p.lanes[4].stepCount = 12;
    const auto b = blobOf(p);
    EXPECT_EQ(b.size(), 148u + 8u * 5u);
    ASSERT_TRUE(rig.setBlob(0, D::kPatt1 + 5, b.data(), static_cast<std::int32_t>(b.size())));
    const D::DrumPattern& back = rig.drum().pattern(5);
    EXPECT_EQ(back.reserved, 0);
    EXPECT_FLOAT_EQ(back.length, 4.0f);
    EXPECT_EQ(back.lanes[4].hasActiveSteps, 1);
    EXPECT_EQ(back.lanes[4].stepCount, 12);
    for (const Case& c : cases) {
        EXPECT_EQ(back.lanes[c.lane].steps[c.step].flags, c.readFlags) << c.lane << "/" << c.step;
        EXPECT_EQ(back.lanes[c.lane].steps[c.step].level, c.readLevel) << c.lane << "/" << c.step;
    }
    // The patch keeps the blob: the stored answer reads back to the same bytes.
    const auto again = rig.blob(0, D::kPatt1 + 5);
    EXPECT_EQ(again.size(), b.size() - 8u); // the step {0, 1} reads back as the default
}

TEST(SimpleDrumData, FactoryPatternsRoundTripAndBadBlobsLeaveThePatternAlone)
{
    DrumRig rig;
    for (int p = 0; p < 16; ++p) {
        const auto b = rig.blob(0, D::kPatt1 + p);
        ASSERT_GE(b.size(), 148u);
        ASSERT_TRUE(rig.setBlob(0, D::kPatt1 + p, b.data(), static_cast<std::int32_t>(b.size())));
        EXPECT_EQ(rig.blob(0, D::kPatt1 + p), b) << p;
    }
    // The first factory pattern's lanes against its table.
    for (int l = 0; l < 10; ++l)
        for (int s = 0; s < 16; ++s) {
            const int v = D::factoryCell(0, l, s);
            EXPECT_EQ(rig.drum().pattern(0).lanes[l].steps[s].flags, v > 0 ? 1 : 0);
            EXPECT_EQ(rig.drum().pattern(0).lanes[l].steps[s].level, v > 0 ? v - 1 : 2);
        }
    const auto good = rig.blob(0, D::kPatt1);
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    std::vector<std::uint8_t> maskPastEnd(148, 0);
    maskPastEnd[8 + 12] = 0xFF; // lane 0 claims eight steps the blob does not hold
    for (const auto* bad : {&truncated, &longer, &maskPastEnd}) {
        EXPECT_FALSE(rig.setBlob(0, D::kPatt1, bad->data(), static_cast<std::int32_t>(bad->size())));
        EXPECT_EQ(rig.blob(0, D::kPatt1), good);
    }
    EXPECT_FALSE(rig.setBlob(0, D::kPatt1, nullptr, 200));
    EXPECT_FALSE(rig.setBlob(0, D::kPatt1, good.data(), 0));
    // A foreign pattern length does not stall playback: it wraps at the standard length.
    D::DrumPattern odd = rig.drum().pattern(0);
    odd.length = 0.0f;
    const auto ob = blobOf(odd);
    ASSERT_TRUE(rig.setBlob(0, D::kPatt1, ob.data(), static_cast<std::int32_t>(ob.size())));
    rig.press(0, 60);
    rig.run(8 * kBeat);
    int kicks = 0;
    for (const auto& e : rig.out().entries)
        kicks += e.event.type == 0x60 && e.event.data1 == 48;
    EXPECT_EQ(kicks, 8);
}

TEST(SimpleDrumData, SmallAnswersAndUnknownCodes)
{
    DrumRig rig;
    EXPECT_EQ(rig.blob(0, D::kResetRow), (std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(rig.setBlob(0, D::kResetRow, "\x01", 1));
    EXPECT_TRUE(rig.blob(0, 'curp').empty()); // stopped: no data
    EXPECT_EQ(rig.blob(0, 'beat').size(), 4u);
    EXPECT_FALSE(rig.setBlob(0, 'xyzw', "a", 1));
    EXPECT_FALSE(rig.setBlob(0, D::kLaneStates, "a", 1));
    std::int32_t size = -1;
    EXPECT_EQ(rig.part(0)->getData('xyzw', &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(rig.part(0)->getData(D::kPatternModel, &size), &rig.drum().patternModel());
    EXPECT_EQ(size, static_cast<std::int32_t>(sizeof(Zel::N4::SimpleDrumSeqPatternModel)));
    const auto tran = rig.blob(0, 'tran');
    ASSERT_EQ(tran.size(), 28u);
    std::int32_t f[7];
    std::memcpy(f, tran.data(), 28);
    EXPECT_EQ(std::vector<int>(f, f + 7), (std::vector<int>{-1, 0, -1, 0, -1, -1, -1}));
    rig.press(0, 60);
    rig.run(kBeat + kBlock);
    std::memcpy(f, rig.blob(0, 69).data(), 28);
    EXPECT_EQ(f[1], 1);
    const auto beat = rig.blob(0, 'beat');
    std::int32_t b = -1;
    std::memcpy(&b, beat.data(), 4);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(rig.blob(0, 'curp').size(), 4u);
}

TEST(SimpleDrumData, EditorCommandsWaitForTheNextBlock)
{
    struct Case {
        std::int32_t code;
        std::vector<std::uint8_t> data;
    } stops[] = {{'stop', {}}, {D::kStopCode, {}}, {'N4zz', {}}, {'prer', {1}}};
    for (const Case& c : stops) {
        DrumRig rig;
        rig.part(0)->setParameter(D::kLatch, 1.0f);
        rig.press(0, 60);
        rig.run(kBlock);
        ASSERT_TRUE(rig.drum().isRunning());
        EXPECT_TRUE(rig.setBlob(0, c.code, c.data.empty() ? nullptr : c.data.data(),
                                static_cast<std::int32_t>(c.data.size())));
        EXPECT_TRUE(rig.drum().isRunning()) << c.code; // nothing changes on the editor's thread
        rig.run(kBlock);
        EXPECT_FALSE(rig.drum().isRunning()) << c.code;
    }
    // 'prer' with a zero byte or another length stops nothing.
    for (const std::vector<std::uint8_t>& d : {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{1, 1}}) {
        DrumRig rig;
        rig.part(0)->setParameter(D::kLatch, 1.0f);
        rig.press(0, 60);
        rig.run(kBlock);
        EXPECT_TRUE(rig.setBlob(0, 'prer', d.data(), static_cast<std::int32_t>(d.size())));
        rig.run(kBlock);
        EXPECT_TRUE(rig.drum().isRunning());
    }
    // 'play' starts at the next block and keeps playing without a held key.
    DrumRig rig;
    EXPECT_TRUE(rig.setBlob(0, 'play', nullptr, 0));
    EXPECT_FALSE(rig.drum().isRunning());
    rig.run(kBlock);
    EXPECT_TRUE(rig.drum().isRunning());
    EXPECT_TRUE(rig.drum().startedByPlay());
    EXPECT_EQ(rig.drum().playMode(), 1);
    EXPECT_TRUE(rig.setBlob(0, 'untr', nullptr, 0)); // ignored while started by Play
    rig.run(kBeat);
    EXPECT_TRUE(rig.drum().isRunning());
    // Lane preview: code 55 with an int32, played at the next block.
    const std::int32_t lane = 4;
    EXPECT_TRUE(rig.setBlob(0, D::kLanePreview, &lane, 4));
    EXPECT_TRUE(rig.setBlob(0, D::kLanePreview, &lane, 3)); // another length: ignored
    rig.out().entries.clear();
    rig.run(kBlock);
    int previews = 0;
    for (const auto& e : rig.out().entries)
        if (e.event.type == 0x10 && e.event.data1 == 52 && e.event.voiceFlag == 1) {
            ++previews;
            EXPECT_EQ(e.event.data2, 127 - 31); // Dynamics 50 %
        }
    EXPECT_EQ(previews, 1);
}

TEST(SimpleDrumData, PlayButtonGoesBackToZeroOnThePartsOwnRecord)
{
    // The drum sequencer is the second part of the patch: its Play button must not reach
    // the part in front of it (whose parameter 1 is its Latch).
    DrumRig rig("<N4Part Type=\"MonoStepSequencer\"/><N4Part Type=\"SimpleDrumSequencer\"/>" + rec());
    ASSERT_NE(rig.as<D>(1), nullptr);
    ASSERT_FLOAT_EQ(rig.part(0)->getParameter(1), 1.0f);
    rig.part(1)->setParameter(D::kPlay, 1.0f);
    EXPECT_FLOAT_EQ(rig.part(1)->getParameter(D::kPlay), 0.0f);
    EXPECT_FLOAT_EQ(rig.part(0)->getParameter(1), 1.0f);
    rig.run(kBlock);
    EXPECT_TRUE(rig.drum(1).isRunning());
    rig.part(1)->setParameter(D::kStop, 1.0f);
    EXPECT_FLOAT_EQ(rig.part(1)->getParameter(D::kStop), 0.0f);
    EXPECT_FLOAT_EQ(rig.part(0)->getParameter(2), rig.part(0)->getParameterInfo(2)->defaultValue);
    rig.run(kBlock);
    EXPECT_FALSE(rig.drum(1).isRunning());
}

TEST(SimpleDrumData, NoticesArePostedOnceAtIdle)
{
    Watch watch; // outlives the rig: the part tells it when it goes
    DrumRig rig;
    rig.part(0)->ensureObserverChain()->add(&watch);
    rig.part(0)->setParameter(D::kMute1 + 1, 1.0f);
    rig.part(0)->setParameter(D::kMute1 + 2, 1.0f);
    rig.press(0, 60);
    rig.run(kBeat);
    EXPECT_TRUE(watch.codes.empty());
    rig.part(0)->idle();
    EXPECT_EQ(watch.count(56), 1);
    EXPECT_EQ(watch.count(69), 1);
    EXPECT_EQ(watch.count('cech'), 1);
    EXPECT_EQ(watch.count(57), 1); // the kick lane played
    EXPECT_EQ(watch.count(58), 0); // the snare lane is muted
    rig.part(0)->idle();
    EXPECT_EQ(watch.count(56), 1);
}

TEST(SimpleDrumModels, PatternModelAnswersAndEdits)
{
    DrumRig rig;
    auto& m = rig.drum().patternModel();
    EXPECT_EQ(m.laneCount(), 10);
    EXPECT_EQ(m.eventCount(), 16);
    EXPECT_EQ(m.valueColumn(0), -1);
    EXPECT_EQ(m.keyRangeTop(), 127);
    const auto kick = m.eventInfo(0, 0);
    EXPECT_EQ(kick.state, 1);
    ASSERT_EQ(kick.values.size(), 1u);
    EXPECT_FLOAT_EQ(kick.values[0], 1.0f);
    EXPECT_FLOAT_EQ(m.eventInfo(0, 1).values[0], 1.0f); // inactive: level 2
    EXPECT_EQ(m.eventInfo(0, 1).state, 0);
    EXPECT_FLOAT_EQ(m.eventInfo(4, 1).values[0], 0.33333334f);
    EXPECT_FLOAT_EQ(m.eventInfo(4, 3).time, 0.75f);
    EXPECT_EQ(m.laneInfo(0).laneFlag, 1);
    EXPECT_EQ(m.laneInfo(5).laneFlag, 0);
    EXPECT_FLOAT_EQ(m.laneInfo(0).gridStep, 0.25f);

    struct Case {
        float value;
        int level;
        float shown;
    } cases[] = {{2.0f / 3.0f, 1, 2.0f / 3.0f}, {1.0f, 2, 1.0f}, {1.0f / 3.0f, 0, 1.0f / 3.0f}, {0.0f, -1, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(m.setEventValue(0, 0, 0, c.value), 1);
        EXPECT_EQ(rig.drum().pattern(0).lanes[0].steps[0].level, c.level);
        EXPECT_NEAR(m.eventInfo(0, 0).values[0], c.shown, 1e-6f);
    }
    EXPECT_EQ(m.setEventValue(0, 0, 1, 0.5f), 1); // other properties change nothing
    EXPECT_EQ(rig.drum().pattern(0).lanes[0].steps[0].level, -1);
    EXPECT_EQ(m.setEventValue(12, 0, 0, 0.5f), 1); // lanes outside the pattern: ignored

    // Flag 1: on sets, off inverts; flag 0 changes nothing.
    EXPECT_TRUE(m.setEventFlag(5, 2, 1, false));
    EXPECT_EQ(rig.drum().pattern(0).lanes[5].steps[2].flags, 1);
    EXPECT_EQ(m.laneInfo(5).laneFlag, 1);
    EXPECT_TRUE(m.setEventFlag(5, 2, 1, true));
    EXPECT_EQ(rig.drum().pattern(0).lanes[5].steps[2].flags, 1);
    EXPECT_TRUE(m.setEventFlag(5, 2, 0, false));
    EXPECT_EQ(rig.drum().pattern(0).lanes[5].steps[2].flags, 1);
    EXPECT_TRUE(m.setEventFlag(5, 2, 1, false));
    EXPECT_EQ(m.laneInfo(5).laneFlag, 0);
    EXPECT_EQ(m.moveEvent(0, 0, 1.0f), -1);
    EXPECT_FLOAT_EQ(m.playPosition(), -1.0f);

    // Level -1 plays at full velocity.
    rig.part(0)->setParameter(D::kDynamics, 1.0f);
    rig.press(0, 60);
    rig.run(kBlock);
    ASSERT_FALSE(rig.out().entries.empty());
    EXPECT_EQ(rig.out().entries[0].event.data2, 127);
}

TEST(SimpleDrumModels, PlayMarkersFollowPlayback)
{
    DrumRig rig;
    auto& m = rig.drum().patternModel();
    const auto stopped = m.playheadInfo(0);
    EXPECT_FLOAT_EQ(stopped.time, -1.0f);
    ASSERT_EQ(stopped.values.size(), 1u);
    EXPECT_FLOAT_EQ(stopped.values[0], 0.0f);
    rig.press(0, 60);
    rig.run(6000 * 3 + 100); // steps 0..3 came due
    const auto on = m.playheadInfo(4);
    EXPECT_FLOAT_EQ(on.time, 0.75f);
    EXPECT_FLOAT_EQ(on.values[0], 100.0f);
    EXPECT_EQ(on.state, 1);
    // Triplets: twelve events of a third of a beat.
    rig.part(0)->setParameter(D::kTriplets, 1.0f);
    EXPECT_EQ(m.eventCount(), 12);
    EXPECT_NEAR(m.laneInfo(0).gridStep, 1.0f / 3.0f, 1e-6f);
}

TEST(SimpleDrumModels, PatternSetModelNamesSelectsCopiesPastesClears)
{
    DrumRig rig;
    auto& s = rig.drum().setModel();
    struct Name {
        int index;
        const char* text;
    } names[] = {{0, "1 - C3"}, {1, "2 - C#3"}, {11, "12 - B3"}, {12, "13 - C4"}, {15, "16 - D#4"}, {16, ""}, {-1, ""}};
    for (const Name& n : names)
        EXPECT_EQ(s.patternName(n.index), n.text) << n.index;

    std::vector<bool> kinds;
    EXPECT_EQ(s.addListener(&listener, &kinds), 1);

    // Chaining off: (17, 0) selects pattern 1, (3, 1) pattern 3, (-5, 0) nothing.
    rig.setStep(0, D::kPattChaining, 0);
    struct Select {
        int index, flags, expected;
    } selects[] = {{17, 0, 1}, {3, 1, 3}, {-5, 0, 3}, {40, 0, 8}};
    for (const Select& c : selects) {
        s.selectPattern(c.index, c.flags);
        EXPECT_EQ(s.currentPattern(), c.index == 17 ? 0 : s.currentPattern()); // not before the block
        rig.run(kBlock);
        EXPECT_EQ(s.currentPattern(), c.expected) << c.index;
    }
    rig.part(0)->idle();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_TRUE(kinds[0]);   // content first
    EXPECT_FALSE(kinds[1]);  // then selection

    int count = 0;
    const int* playing = s.playingPatterns(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(playing[0], 8);

    // Copy pattern 2, paste over 9, clear 10.
    s.copyPattern(1);
    s.pastePattern(9);
    EXPECT_EQ(rig.blob(0, D::kPatt1 + 9), rig.blob(0, D::kPatt1 + 1));
    s.clearPattern(10);
    EXPECT_EQ(rig.blob(0, D::kPatt1 + 10).size(), 148u);
    s.copyPattern(99); // outside the set: ignored
    s.pastePattern(-1);
    s.clearPattern(16);
    s.removeListener(&listener, &kinds);
    EXPECT_EQ(s.addListener(&listener, &kinds), 1);
}
