// LoopAutomator: automation lanes rendered through the engine at 48 kHz and 120 bpm
// (24,000 samples a beat). A probe part after the automator records every value that
// reaches its one parameter through an "AutoLane" assignment, with the sample it came at.
#include "engine/sequencers/LoopAutomator.h"

#include "player_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace seqrig;
using Zel::N4::LoopAutomator;
using Zel::N4::LoopAutomatorPatternModel;

zqParameterTypeFloat s_probeType("%.3f", nullptr, 0.0f, 1.0f);
const zqParameterInfo s_probeRows[1] = {{0, "Value", 0, 0.0f, "Value", &s_probeType, nullptr, 0, nullptr}};

class LaneProbe : public zqDSP {
public:
    LaneProbe(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) { setParameterTable(s_probeRows, 1, 1); }
    void process(float**, float**, std::int32_t frames, std::uint32_t*, std::int32_t) override { processed += frames; }
    void setParameter(std::int32_t index, float value) override
    {
        zqDSP::setParameter(index, value);
        values.emplace_back(processed, value);
    }
    long long processed = 0;
    std::vector<std::pair<long long, float>> values;
};

zqDSP* makeProbe(zqDSP* parent, zqStreamInfo* info) { return new LaneProbe(parent, info); }

struct AutoRig : SeqRig {
    static std::string xml(int lanes)
    {
        Zel::N4::N4ModuleRegistry::registerModule("LaneProbe", &makeProbe, Zel::N4::Instrument);
        std::string s = "<N4Part Type=\"LoopAutomator\"/><N4Part Type=\"LaneProbe\">";
        for (int l = 1; l <= lanes; ++l)
            s += "<N4Assign Source=\"AutoLane" + std::to_string(l) + "\" Dest=\"Value\"/>";
        return s + "</N4Part>";
    }
    explicit AutoRig(int lanes = 1) : SeqRig(xml(lanes), true)
    {
        info.position = 0.0;
        probe().values.clear();
        probe().processed = 0;
    }
    LaneProbe& probe() { return *as<LaneProbe>(1); }
    LoopAutomator& automator() { return *as<LoopAutomator>(0); }
    bool load(const LoopAutomator::Pattern& p)
    {
        std::vector<std::uint8_t> b(LoopAutomator::kPatternBytes);
        LoopAutomator::writePattern(p, b.data());
        return setBlob(0, 40, b.data(), static_cast<std::int32_t>(b.size()));
    }
    void command(int cmd, int lane, int step, int arg = 0, int mod1 = 0, int mod2 = 0, int mod3 = 0)
    {
        const LoopAutomator::EditCommand c{cmd, lane, step, arg, mod1, mod2, mod3};
        EXPECT_TRUE(setBlob(0, LoopAutomator::kEditCode, &c, sizeof c));
    }
};

LoopAutomator::Pattern withPoints(const std::vector<std::pair<int, float>>& points, int interpolate = 0, int lane = 0)
{
    LoopAutomator::Pattern p;
    LoopAutomator::Lane& l = p.lanes[lane];
    l.interpolate = interpolate;
    for (const auto& [step, value] : points) {
        l.steps[step].flags = 1;
        l.steps[step].value = value;
    }
    l.hasPoints = points.empty() ? 0 : 1;
    return p;
}

// A glide runs on to the step of its next point: every sub-step on the way, the last one
// a sub-step before the point, whose own value comes on its step.
TEST(LoopAutomator, GlidesReachTheNextPointOnItsStep)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> points;
        int subSteps;    // from the first point to the next
        long long next;  // the sample of the next point's step
        float from, to;  // values of the two points
    };
    const Case cases[] = {
        {"steps 0 and 8", {{0, -100.0f}, {8, 100.0f}}, 32, 48000, 0.0f, 1.0f},
        {"adjacent steps", {{0, -100.0f}, {1, 100.0f}, {2, -100.0f}}, 4, 6000, 0.0f, 1.0f},
        {"steps 3 and 5", {{3, 60.0f}, {5, -20.0f}}, 8, 30000, 0.8f, 0.4f},
    };
    for (const Case& c : cases) {
        AutoRig rig;
        ASSERT_TRUE(rig.load(withPoints(c.points, 1)));
        rig.run(c.next + 2000);
        const auto& v = rig.probe().values;
        const long long first = c.next - 1500LL * c.subSteps;
        std::size_t i = 0;
        while (i < v.size() && v[i].first < first)
            ++i;
        if (i + c.subSteps + 1 >= v.size()) {
            ADD_FAILURE() << c.name << ": " << v.size() - i << " values from sample " << first;
            continue;
        }
        for (int k = 0; k < c.subSteps; ++k, ++i) {
            EXPECT_EQ(v[i].first, first + 1500LL * k) << c.name << " " << k;
            EXPECT_NEAR(v[i].second, c.from + (c.to - c.from) * k / c.subSteps, 1e-5f) << c.name << " " << k;
        }
        // no hold, no jump: the next point's value lands on its own step
        EXPECT_EQ(v[i].first, c.next) << c.name;
        EXPECT_NEAR(v[i].second, c.to, 1e-5f) << c.name;
        EXPECT_EQ(v[i + 1].first, c.next + 1500) << c.name; // and the next glide goes on
    }
}

TEST(LoopAutomator, HeldPointsSendOneValueEach)
{
    struct Case {
        int interpolate;
        std::vector<std::pair<int, float>> points;
        std::vector<std::pair<long long, float>> expected;
    };
    std::vector<std::pair<int, float>> every;
    std::vector<std::pair<long long, float>> everyOut;
    for (int s = 0; s < 16; ++s) {
        every.emplace_back(s, s * 10.0f - 80.0f);
        everyOut.emplace_back(6000LL * s, 0.5f + 0.005f * (s * 10.0f - 80.0f));
    }
    const Case cases[] = {
        {0, {{0, -100.0f}, {8, 100.0f}}, {{0, 0.0f}, {48000, 1.0f}, {96000, 0.0f}}},
        {0, every, everyOut},
    };
    for (const Case& c : cases) {
        AutoRig rig;
        ASSERT_TRUE(rig.load(withPoints(c.points, c.interpolate)));
        rig.run(c.expected.back().first + 1);
        ASSERT_EQ(rig.probe().values.size(), c.expected.size()) << c.interpolate;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(rig.probe().values[i].first, c.expected[i].first) << i;
            EXPECT_NEAR(rig.probe().values[i].second, c.expected[i].second, 1e-5f) << i;
        }
    }
}

TEST(LoopAutomator, PingPongPlaysTheEndsTwiceOnTheStepGrid)
{
    AutoRig rig;
    auto p = withPoints({{0, -100.0f}, {1, -50.0f}, {2, 0.0f}, {3, 50.0f}});
    p.lanes[0].loopEnd = 4;
    p.lanes[0].flags = 1;
    ASSERT_TRUE(rig.load(p));
    rig.run(6000 * 10 + 1);
    std::vector<int> steps;
    for (const auto& [sample, value] : rig.probe().values) {
        EXPECT_EQ(sample % 6000, 0) << sample;
        steps.push_back(static_cast<int>((value - 0.5f) / 0.005f / 50.0f + 2.0f + 0.5f));
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2}));
}

TEST(LoopAutomator, SwitchingTheModuleOffCentresTheTargets)
{
    AutoRig rig;
    ASSERT_TRUE(rig.load(withPoints({{0, 100.0f}})));
    rig.run(1024);
    EXPECT_TRUE(rig.automator().laneRunning(0));
    rig.part(0)->setParameter(LoopAutomator::kActive, 0.0f);
    rig.run(512);
    ASSERT_FALSE(rig.probe().values.empty());
    EXPECT_EQ(rig.probe().values.back(), (std::pair<long long, float>{1024, 0.5f}));
    EXPECT_FALSE(rig.automator().laneRunning(0));
    EXPECT_EQ(rig.automator().queuedCount(), 0);
    rig.run(100000);
    EXPECT_EQ(rig.probe().values.back().first, 1024); // nothing more while off
}

TEST(LoopAutomator, PatternBlobsOfTheTwoLayoutsOnly)
{
    AutoRig rig;
    // the older layout: 24-byte steps, flags first and the value at byte 20
    std::vector<std::uint8_t> legacy(LoopAutomator::kLegacyPatternBytes, 0);
    auto put = [&](std::size_t at, std::int32_t v) { std::memcpy(&legacy[at], &v, 4); };
    for (int l = 0; l < 12; ++l) {
        const std::size_t lane = static_cast<std::size_t>(l) * 796;
        put(lane + 8, 2);
        put(lane + 24, 16);
    }
    put(0, 1);
    put(28 + 3 * 24, 1);
    const float v = 42.0f;
    std::memcpy(&legacy[28 + 3 * 24 + 20], &v, 4);
    put(796 + 16, 2); // lane 2: interpolate 2 is outside the model
    put(796 + 20, 7);
    ASSERT_TRUE(rig.setBlob(0, 40, legacy.data(), static_cast<std::int32_t>(legacy.size())));
    const auto& p = rig.automator().pattern();
    EXPECT_EQ(p.lanes[0].steps[3].flags, 1u);
    EXPECT_EQ(p.lanes[0].steps[3].value, 42.0f);
    EXPECT_EQ(p.lanes[1].interpolate, 0);
    EXPECT_EQ(p.lanes[1].loopStart, 0);
    rig.run(512);
    EXPECT_TRUE(rig.automator().laneRunning(0));

    for (const int size : {3000, 3407, 3409, 9551, 9553, 0}) {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(size), 0x11);
        EXPECT_FALSE(rig.setBlob(0, 40, size ? b.data() : nullptr, size)) << size;
    }
    EXPECT_EQ(rig.automator().pattern().lanes[0].steps[3].value, 42.0f);
    // the pattern comes back as saved
    EXPECT_EQ(rig.blob(0, 40).size(), 3408u);
}

TEST(LoopAutomator, InvertingASelection)
{
    AutoRig rig;
    rig.command(18, 2, 4, 4 | (3 << 8)); // {4, 2, 8, 5}
    rig.command(31, 0, 0);
    ASSERT_EQ(rig.data<std::int32_t>(0, 61), 4);
    const auto bytes = rig.blob(0, 60);
    ASSERT_EQ(bytes.size(), 64u);
    std::vector<std::int32_t> r(16);
    std::memcpy(r.data(), bytes.data(), 64);
    EXPECT_EQ(r, (std::vector<std::int32_t>{0, 0, 4, 12, 4, 0, 32, 2, 4, 5, 32, 12, 8, 2, 32, 5}));
    rig.command(32, 0, 0);
    rig.command(31, 0, 0); // nothing selected inverts to everything
    EXPECT_EQ(rig.automator().selectionCount(), 1);
    EXPECT_EQ(rig.automator().selection(0).laneTo, 12);
}

TEST(LoopAutomator, EditCommandsOnLanesAndLoops)
{
    AutoRig rig;
    rig.part(0)->setParameter(LoopAutomator::kLaneActive1 + 3, 0.0f);
    rig.run(512);
    // a first point starts a "Constnt" lane even with its switch off; its removal stops it
    rig.command(2, 3, 5);
    rig.run(512);
    EXPECT_TRUE(rig.automator().laneRunning(3));
    rig.command(1, 3, 5); // the step just clicked stays
    EXPECT_EQ(rig.automator().pattern().lanes[3].steps[5].flags, 1u);
    rig.command(4, 0, 0);
    rig.command(3, 3, 5);
    rig.run(512);
    EXPECT_FALSE(rig.automator().laneRunning(3));

    struct Loop {
        int command, step, start, end, wantStart, wantEnd;
    };
    for (const Loop c : {Loop{15, 3, 5, 16, 5, 6}, Loop{15, 40, 5, 16, 5, 32}, Loop{14, 20, 0, 16, 15, 16},
                         Loop{14, 2, 0, 16, 2, 16}}) {
        rig.command(14, 0, 0);
        rig.command(15, 0, 16);
        rig.command(14, 0, c.start);
        rig.command(15, 0, c.end);
        rig.command(c.command, 0, c.step);
        EXPECT_EQ(rig.automator().pattern().lanes[0].loopStart, c.wantStart) << c.command << " " << c.step;
        EXPECT_EQ(rig.automator().pattern().lanes[0].loopEnd, c.wantEnd) << c.command << " " << c.step;
    }
    rig.command(17, 0, 0, 9); // no such resolution
    EXPECT_EQ(rig.automator().pattern().lanes[0].resolution, 2);
    rig.command(17, 0, 0, 6);
    EXPECT_EQ(rig.automator().pattern().lanes[0].resolution, 6);

    struct View {
        int command, from, arg, want;
    };
    for (const View c : {View{8, 5, 0, 4}, View{9, 8, 0, 8}, View{10, 0, 11, 8}, View{8, 0, 0, 0}}) {
        rig.part(0)->setParameter(LoopAutomator::kViewLane, c.from / 8.0f);
        rig.command(c.command, c.arg, 0);
        EXPECT_EQ(rig.automator().viewLane(), c.want) << c.command;
    }
    // lanes past the last one are not there: view 8 + lane 5 is lane 13
    rig.part(0)->setParameter(LoopAutomator::kViewLane, 1.0f);
    const auto before = rig.blob(0, 40);
    for (int cmd : {1, 2, 3, 5, 7, 11, 13, 14, 15, 17})
        rig.command(cmd, 5, 3, 1);
    EXPECT_EQ(rig.blob(0, 40), before);
}

TEST(LoopAutomator, MovingCopyingAndTransformingSelections)
{
    AutoRig rig;
    auto p = withPoints({{4, 10.0f}, {5, 20.0f}, {7, 40.0f}}, 0, 2);
    ASSERT_TRUE(rig.load(p));
    // copy {4, 2, 8, 3} and paste at lane 5, step 0: points and empty steps alike
    rig.command(18, 2, 4, 4 | (1 << 8));
    rig.command(45, 0, 0);
    rig.command(18, 5, 0, 1 | (1 << 8));
    rig.command(46, 0, 0);
    const auto& lane5 = rig.automator().pattern().lanes[5];
    EXPECT_EQ(lane5.steps[0].value, 10.0f);
    EXPECT_EQ(lane5.steps[1].value, 20.0f);
    EXPECT_EQ(lane5.steps[2].flags, 0u);
    EXPECT_EQ(lane5.steps[3].value, 40.0f);
    EXPECT_EQ(lane5.hasPoints, 1);

    // transformation 5 over three points: -100, 0, +100 in scan order
    rig.command(18, 2, 0, 32 | (1 << 8));
    rig.command(28, 0, 0);
    const auto& lane2 = rig.automator().pattern().lanes[2];
    EXPECT_EQ(lane2.steps[4].value, -100.0f);
    EXPECT_EQ(lane2.steps[5].value, 0.0f);
    EXPECT_EQ(lane2.steps[7].value, 100.0f);

    // moves: dx = 127 drops the points off the grid; 0x8182 moves by dx -2, dy -1
    rig.command(21, 0, 0);
    rig.command(20, 0, 0, 0x8182);
    const auto& moved = rig.automator().pattern();
    EXPECT_EQ(moved.lanes[1].steps[2].value, -100.0f);
    EXPECT_EQ(moved.lanes[1].steps[5].value, 100.0f);
    EXPECT_EQ(moved.lanes[2].steps[4].flags, 0u);
    rig.command(21, 0, 0);
    rig.command(20, 0, 0, 0x027F);
    for (int l = 0; l < 12; ++l)
        for (int s = 0; s < 32; ++s)
            if (l != 5)
                EXPECT_EQ(rig.automator().pattern().lanes[l].steps[s].flags & 1u, 0u) << l << " " << s;
    // a selection pushed down to the last lanes keeps within the grid
    rig.command(18, 0, 0, 32 | (12 << 8));
    rig.command(21, 0, 0);
    rig.command(20, 0, 0, 0x0500);
    for (int i = 0; i < rig.automator().selectionCount(); ++i)
        EXPECT_LE(rig.automator().selection(i).laneTo, 12);
    rig.command(47, 0, 0);
}

TEST(LoopAutomator, LaneTogglesAndActivity)
{
    AutoRig rig;
    ASSERT_TRUE(rig.load(withPoints({{0, 0.0f}})));
    rig.run(512);
    EXPECT_TRUE(rig.automator().laneRunning(0));
    // 'CADs': each query lowers the counter set by a point by 2
    EXPECT_EQ(rig.data<std::int32_t>(0, 'CADs'), 8);
    EXPECT_EQ(rig.data<std::int32_t>(0, 'CADs'), 6);

    for (const std::int32_t bad : {12, 99, 112, -1, 1000}) {
        EXPECT_FALSE(rig.setBlob(0, LoopAutomator::kToggleCode, &bad, 4)) << bad;
    }
    std::int32_t n = 0;
    EXPECT_TRUE(rig.setBlob(0, LoopAutomator::kToggleCode, &n, 4));
    rig.run(512);
    EXPECT_FALSE(rig.automator().laneRunning(0));
    EXPECT_EQ(rig.part(0)->getParameter(LoopAutomator::kLaneActive1), 0.0f);
    n = 100;
    EXPECT_TRUE(rig.setBlob(0, LoopAutomator::kToggleCode, &n, 4));
    rig.run(512);
    EXPECT_TRUE(rig.automator().laneRunning(0));
    EXPECT_EQ(rig.part(0)->getParameter(LoopAutomator::kLaneActive1 + 7), 1.0f);
}

TEST(LoopAutomator, TriggerKeysAndTransportJumps)
{
    AutoRig rig(2);
    auto p = withPoints({{0, 0.0f}});
    p.lanes[1] = p.lanes[0];
    ASSERT_TRUE(rig.load(p));
    rig.setStep(0, LoopAutomator::kLaneMode1, 1); // "Key Held"
    rig.setStep(0, LoopAutomator::kLaneKey1, 2);  // "D-1": note 14
    rig.setStep(0, LoopAutomator::kLaneMode1 + 1, 2); // "Key Trig" on C-1... lane 2's key
    rig.run(512);
    EXPECT_FALSE(rig.automator().laneRunning(0));
    rig.press(0, 14);
    EXPECT_TRUE(rig.automator().laneRunning(0));
    rig.release(0, 13);
    EXPECT_TRUE(rig.automator().laneRunning(0));
    rig.release(0, 14);
    EXPECT_FALSE(rig.automator().laneRunning(0));

    // "Key Trig": once through its loop, then stopped with its targets centred
    rig.press(0, 13); // lane 2's default key is "C#-1"
    EXPECT_TRUE(rig.automator().laneRunning(1));
    rig.run(24000 * 4 + 512);
    EXPECT_FALSE(rig.automator().laneRunning(1));
    EXPECT_EQ(rig.probe().values.back().second, 0.5f);

    rig.part(0)->transport(0, 0.005);
    EXPECT_FALSE(rig.automator().laneRunning(0));
    rig.part(0)->transport(0, 0.02);
    EXPECT_TRUE(rig.automator().laneRunning(0)); // a jump restarts every switched-on lane
}

TEST(LoopAutomator, UndoAfterALoadAndNamesAndReset)
{
    AutoRig rig;
    std::int32_t size = 0;
    auto* model = static_cast<LoopAutomatorPatternModel*>(
        const_cast<void*>(rig.part(0)->getData(LoopAutomator::kModelCode, &size)));
    EXPECT_EQ(size, 16);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(rig.load(withPoints({{1, 30.0f}})));
    EXPECT_FALSE(model->canUndo());
    rig.command(2, 0, 9);
    EXPECT_TRUE(model->canUndo());
    model->undo();
    EXPECT_EQ(rig.automator().pattern().lanes[0].steps[9].flags, 0u);
    EXPECT_TRUE(model->canRedo());
    model->redo();
    EXPECT_EQ(rig.automator().pattern().lanes[0].steps[9].flags, 1u);

    const std::string longName(62, 'x');
    EXPECT_TRUE(rig.setBlob(0, 41, longName.c_str(), 63));
    EXPECT_EQ(rig.text(0, 41), "Param 1");
    EXPECT_TRUE(rig.setBlob(0, 41, "Cutoff", 7));
    EXPECT_EQ(rig.text(0, 41), "Cutoff");

    rig.part(0)->setParameter(LoopAutomator::kViewLane, 0.5f);
    rig.part(0)->setParameter(LoopAutomator::kEditTool, 1.0f);
    const std::uint8_t one = 1;
    EXPECT_TRUE(rig.setBlob(0, LoopAutomator::kResetRow, &one, 1));
    rig.part(0)->idle();
    EXPECT_EQ(rig.automator().viewLane(), 0);
    EXPECT_EQ(rig.part(0)->getParameter(LoopAutomator::kEditTool), 0.0f);
}

} // namespace

namespace {

std::int32_t int32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::int32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

TEST(LoopAutomator, DisplayBlockDescribesTheVisibleLanes)
{
    AutoRig rig;
    auto p = withPoints({{2, -100.0f}, {10, 100.0f}, {20, 30.0f}});
    p.lanes[0].resolution = 3;
    ASSERT_TRUE(rig.load(p));
    const auto d = rig.blob(0, 59);
    ASSERT_EQ(d.size(), 3440u);
    struct Field {
        std::size_t at;
        std::int32_t value;
    };
    const Field fields[] = {
        {4, 1}, {12, 0}, {16, 16}, {20, 3}, {24, 0}, {28, 0}, {36, 0}, {40, 2},
        {48, -50}, {56, 2}, {60, -100},                              // the wrap from step 10 back to step 2
        {92 + 2 * 24 + 0, 1}, {92 + 2 * 24 + 4, -100}, {92 + 2 * 24 + 12, 8}, {92 + 2 * 24 + 16, 100},
        {92 + 10 * 24 + 12, 6}, {92 + 10 * 24 + 16, -100},            // the way to the loop end
        {92 + 20 * 24 + 0, 1}, {92 + 20 * 24 + 12, -1},               // outside the loop
        {860 + 4, 0}, {860 + 16, 16},                                 // lane 2, empty
    };
    for (const Field& f : fields)
        EXPECT_EQ(int32At(d, f.at), f.value) << f.at;
    // the records follow "ViewLane"
    rig.part(0)->setParameter(LoopAutomator::kViewLane, 1.0f / 8.0f);
    rig.part(0)->idle();
    const auto moved = rig.blob(0, 59);
    EXPECT_EQ(int32At(moved, 4), 0);
    EXPECT_EQ(int32At(moved, 36), 1);
}

TEST(LoopAutomator, PatternNamesAndViewComeBackWithTheSong)
{
    AutoRig rig;
    auto p = withPoints({{0, 50.0f}, {4, -50.0f}}, 1);
    p.lanes[0].loopEnd = 8;
    ASSERT_TRUE(rig.load(p));
    ASSERT_TRUE(rig.setBlob(0, 43, "Resonance", 10));
    rig.part(0)->setParameter(LoopAutomator::kViewLane, 0.75f);
    const std::string state = playerrig::save(rig);
    EXPECT_NE(state.find("<RESET_NONSAVEABLE_PARAMS>01<"), std::string::npos);

    SeqRig again(playerrig::partsOf(state), true);
    auto& a = *again.as<LoopAutomator>(0);
    EXPECT_EQ(again.blob(0, 40), rig.blob(0, 40));
    EXPECT_EQ(again.text(0, 43), "Resonance");
    again.part(0)->idle();
    EXPECT_EQ(a.viewLane(), 0);
    again.run(512);
    EXPECT_TRUE(a.laneRunning(0));
}

TEST(LoopAutomator, SpeedAndStartPositions)
{
    struct Case {
        int speed;       // item of "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"
        long long step;  // samples per step at resolution 2
    };
    for (const Case c : {Case{0, 1500}, Case{2, 6000}, Case{4, 24000}}) {
        AutoRig rig;
        rig.setStep(0, LoopAutomator::kSpeed, c.speed);
        std::vector<std::pair<int, float>> points;
        for (int s = 0; s < 16; ++s)
            points.emplace_back(s, static_cast<float>(s));
        ASSERT_TRUE(rig.load(withPoints(points)));
        rig.run(c.step * 3 + 1);
        const auto& v = rig.probe().values;
        ASSERT_GE(v.size(), 4u) << c.speed;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(v[i].first, static_cast<long long>(i) * c.step) << c.speed;
    }
    // 'strt' hands every switched-on lane a playhead: step 4 of a sixteenth lane
    AutoRig rig;
    std::vector<std::pair<int, float>> points;
    for (int s = 0; s < 16; ++s)
        points.emplace_back(s, static_cast<float>(s) * 10.0f - 80.0f);
    ASSERT_TRUE(rig.load(withPoints(points)));
    rig.run(512);
    rig.probe().values.clear();
    const float head = 1.0f;
    EXPECT_TRUE(rig.setBlob(0, 'strt', &head, 4));
    rig.run(512);
    ASSERT_FALSE(rig.probe().values.empty());
    EXPECT_NEAR(rig.probe().values.front().second, 0.5f + 0.005f * (4 * 10.0f - 80.0f), 1e-5f);
    EXPECT_TRUE(rig.setBlob(0, 'N4zz', nullptr, 0));
    rig.run(512);
    EXPECT_FALSE(rig.automator().laneRunning(0));
}

TEST(LoopAutomator, AStartInsideAGlidePicksItUp)
{
    AutoRig rig;
    ASSERT_TRUE(rig.load(withPoints({{0, -100.0f}, {8, 100.0f}}, 1)));
    rig.part(0)->setParameter(LoopAutomator::kActive, 0.0f);
    rig.run(512);
    rig.info.position = 1.0; // step 4, half way between the points
    rig.probe().values.clear();
    rig.part(0)->setParameter(LoopAutomator::kActive, 1.0f);
    rig.run(512);
    const auto& v = rig.probe().values;
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front().first, 512);
    EXPECT_NEAR(v.front().second, 0.5f, 1e-5f);
}

} // namespace

namespace {

TEST(LoopAutomator, HostileEditCommandsChangeNothingOutsideTheGrid)
{
    AutoRig rig;
    ASSERT_TRUE(rig.load(withPoints({{3, 20.0f}})));
    const auto before = rig.blob(0, 40);
    const int big = 0x7FFFFFFF;
    for (int cmd = -1; cmd <= 50; ++cmd) {
        if (cmd == 18 || cmd == 30 || cmd == 33 || cmd == 22 || cmd == 23 || cmd == 24 || cmd == 25 || cmd == 26 ||
            cmd == 27 || cmd == 28 || cmd == 29 || cmd == 46 || cmd == 47 || cmd == 20 || (cmd >= 8 && cmd <= 10) ||
            cmd == 19)
            continue; // selection and view commands
        for (const auto& [lane, step] : std::vector<std::pair<int, int>>{{big, 0}, {-big, 0}, {12, 3}, {0, -5}})
            rig.command(cmd, lane, step, big, 0, 0, 0);
    }
    rig.command(18, big, big, big); // a selection far off the grid selects nothing on it
    rig.command(47, 0, 0);
    EXPECT_EQ(rig.blob(0, 40), before);
    const LoopAutomator::EditCommand shortOne{2, 0, 5, 0, 0, 0, 0};
    EXPECT_FALSE(rig.setBlob(0, LoopAutomator::kEditCode, &shortOne, 20));
    EXPECT_TRUE(rig.setBlob(0, LoopAutomator::kEditCode, nullptr, 0));
    rig.run(2048);
}

} // namespace

namespace {

TEST(LoopAutomator, AbsurdTempiAreNotTaken)
{
    AutoRig rig;
    std::vector<std::pair<int, float>> points;
    for (int s = 0; s < 16; ++s)
        points.emplace_back(s, 0.0f);
    ASSERT_TRUE(rig.load(withPoints(points)));
    rig.setStep(0, LoopAutomator::kSpeed, 0);
    rig.info.setTempo(5.0e6); // under a sample a beat
    rig.part(0)->transport(zelPlugin::kTransportTempoChanged, 0.0);
    rig.run(4096);
    EXPECT_LE(rig.probe().values.size(), 4096u / 1500u + 2u); // the last usable rate stays
}

} // namespace
