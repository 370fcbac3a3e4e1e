// The beat cutter: its table, unity pass-through with all probabilities at 0, gated
// slices on the step grid at several tempos, the step table data, the groove of its
// parent part and hostile transport values.
#include "engine/modules/time/BeatCutter.h"
#include "framework/zqParameterType.h"
#include "tests/engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using effecttest::EffectRender;
using effecttest::Rendered;
using effecttest::GrooveSender;
using effecttest::Stereo;
using effecttest::sine;

namespace {

// Peak magnitude in [from, to).
float peak(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    float m = 0.0f;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        m = std::max(m, std::fabs(v[i]));
    return m;
}

TEST(BeatCutter, TableListsAndDefaults)
{
    zqStreamInfo info;
    BeatCutter b(nullptr, &info);
    b.prepare(&info);
    EXPECT_EQ(b.getParameterCount(false), 18);
    EXPECT_EQ(b.getParameterCount(true), 19);
    struct Row {
        const char* key;
        const char* name;
        float def;
        int kind;
    };
    const Row rows[] = {{"Speed", "Speed", 0.33f, 0},
                        {"Repeat", "Repeat Probability", 0.0f, 0},
                        {"RepeatNow", "Repeat", 0.0f, 'butn'},
                        {"Reorder", "Re-order Probability", 0.0f, 0},
                        {"ReorderNow", "Re-order", 0.0f, 'butn'},
                        {"Gate", "Gate Probability", 0.0f, 0},
                        {"GateNow", "Gate", 0.0f, 'butn'},
                        {"GateTime", "Gate Time", 0.33f, 0},
                        {"AutoPan", "Auto Pan", 0.5f, 0},
                        {"Scratch", "Scratch Probability", 0.0f, 0},
                        {"ScratchNow", "Scratch", 0.0f, 'butn'},
                        {"ScratchType", "Scratch Type", 0.75f, 0},
                        {"Freeze", "Freeze Probability", 0.0f, 0},
                        {"FreezeNow", "Freeze", 0.0f, 'butn'},
                        {"Rate", "Rate", 0.5f, 0},
                        {"RandomRate", "Random Rate", 0.0f, 0},
                        {"Sweep", "Sweep", 0.5f, 0},
                        {"RandomSweep", "Random Sweep", 0.0f, 0}};
    for (int i = 0; i < 18; ++i) {
        const zqParameterInfo* row = b.getParameterInfo(i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_EQ(row->kind, rows[i].kind) << i;
    }
    EXPECT_STREQ(b.getParameterInfo(18)->key, "Steps");
    EXPECT_EQ(rowType(b.getParameterInfo(18)), nullptr);

    char text[kParameterTextSize];
    b.getParameterInfo(0)->type->toString(text, 0.33f);
    EXPECT_STREQ(text, "1/16 note");
    b.getParameterInfo(11)->type->toString(text, 0.75f);
    EXPECT_STREQ(text, "Random");
    EXPECT_EQ(b.scratchType(), 6);
    b.getParameterInfo(14)->type->toString(text, 0.0f);
    EXPECT_STREQ(text, "68.0");
    b.getParameterInfo(16)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "+12.00");
    EXPECT_NEAR(b.grainPeriod(), 0.035f * 44100.0f, 0.01f);

    // Speed items: the triplet items give 2/3 and 1/3 of a beat over 12 steps.
    const float beats[4] = {0.5f, 0.25f, 2.0f / 3.0f, 1.0f / 3.0f};
    const int counts[4] = {16, 16, 12, 12};
    for (int k = 0; k < 4; ++k) {
        b.setParameter(BeatCutter::kSpeed, static_cast<float>(k) / 3.0f);
        EXPECT_FLOAT_EQ(b.stepBeats(), beats[k]);
        EXPECT_EQ(b.stepCount(), counts[k]);
    }
    b.setParameter(BeatCutter::kGate, 0.5f);
    EXPECT_FLOAT_EQ(b.probability(BeatCutter::kGateEvent), 0.25f);
    // The ring holds the largest block plus four seconds.
    EXPECT_EQ(b.ringFrames(), info.maxBlockSize + 4 * 44100);
}

TEST(BeatCutter, StepTableAndPlayedStepData)
{
    zqStreamInfo info;
    BeatCutter b(nullptr, &info);
    b.prepare(&info);
    std::int32_t size = 0;
    const auto* table = static_cast<const std::uint8_t*>(b.getData(18, &size));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(size, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(table[i], 240);
    std::uint8_t mine[17];
    for (int i = 0; i < 17; ++i)
        mine[i] = static_cast<std::uint8_t>(i * 10);
    EXPECT_FALSE(b.setData(18, mine, 15));
    EXPECT_FALSE(b.setData(18, mine, 17));
    EXPECT_FALSE(b.setData(19, mine, 16));
    EXPECT_EQ(table[3], 240);
    EXPECT_TRUE(b.setData(18, mine, 16));
    EXPECT_EQ(table[3], 30);
    EXPECT_NE(b.getData(20, &size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(b.getData(21, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// All probabilities 0: every slice plays the live input at unity, the 1 ms crossfades
// between two voices reading the same audio included.
TEST(BeatCutter, PassesTheInputAtUnity)
{
    for (double tempo : {120.0, 97.0}) {
        EffectRender r(44100.0, 512, tempo);
        const Stereo in = sine(88200, 1000.0);
        const Rendered out = r.run("BeatCutter", "", in, 2.0);
        ASSERT_EQ(out.frames(), 88200u);
        // The 16 Hz high-pass shifts the phase of 1 kHz by about 0.016 rad; the level
        // stays at unity within 1 % in every window, crossfades included.
        for (std::size_t i = 4410; i < 88200; ++i) {
            ASSERT_NEAR(out.left[i], in.left[i], 0.02f) << tempo << " at " << i;
            ASSERT_NEAR(out.right[i], in.right[i], 0.02f) << tempo << " at " << i;
        }
        for (std::size_t w = 4410; w + 441 <= 88200; w += 441)
            ASSERT_NEAR(peak(out.left, w, w + 441), 1.0f, 0.01f) << tempo << " window " << w;
    }
}

// Gate switch on, no auto-pan: each step plays a third of its length, starting one
// millisecond before the grid line (the crossfade), at each tempo.
TEST(BeatCutter, GatedSlicesLandOnTheGrid)
{
    struct Case {
        double tempo;
        double step; // samples per sixteenth
    };
    const Case cases[] = {{120.0, 5512.5}, {90.0, 7350.0}, {150.0, 4410.0}};
    for (const Case& c : cases) {
        EffectRender r(44100.0, 256, c.tempo);
        const Rendered out = r.run("BeatCutter", "<GateNow>1</GateNow><AutoPan>0</AutoPan>", sine(88200, 1000.0), 2.0);
        for (int k = 1; k * c.step + c.step < 88200.0; ++k) {
            const auto line = static_cast<std::size_t>(k * c.step);
            const auto gateEnd = static_cast<std::size_t>(k * c.step + 0.33 * c.step);
            EXPECT_NEAR(peak(out.left, line + 900, gateEnd - 100), 1.0f, 0.01f) << c.tempo << " step " << k;
            EXPECT_LT(peak(out.left, gateEnd + 100, line + static_cast<std::size_t>(c.step) - 100), 1e-3f)
                << c.tempo << " step " << k;
            // The slice fades in over the millisecond before the line.
            EXPECT_LT(peak(out.left, line - 60, line - 46), 0.02f) << c.tempo << " step " << k;
        }
    }
}

TEST(BeatCutter, FollowsTheGrooveOfItsParent)
{
    GrooveSender sender;
    for (float& o : sender.offsets)
        o = 0.125f;
    zqStreamInfo info;
    BeatCutter b(&sender, &info);
    b.prepare(&info);
    b.idle();
    EXPECT_FLOAT_EQ(b.groove().offsets[16], 0.125f);
    std::vector<float> l(64, 0.5f), rr(64, 0.5f);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 0;
    b.process(ch, ch, 64, &flags, 0);
    // The first decision places the next line at a sixteenth plus the groove, less 1 ms.
    EXPECT_NEAR(b.nextBoundary(), 0.25 + 0.125 - 44.0 / 22050.0, 1e-6);
}

TEST(BeatCutter, HostileTransportAndEveryEvent)
{
    zqStreamInfo info;
    info.barLength = 0.1;
    BeatCutter b(nullptr, &info);
    b.prepare(&info);
    EXPECT_EQ(b.groove().sixteenthsPerBar, 1);
    for (int p : {BeatCutter::kRepeat, BeatCutter::kReorder, BeatCutter::kGate, BeatCutter::kScratch,
                  BeatCutter::kFreeze})
        b.setParameter(p, 0.7f);
    std::vector<float> l(512), rr(512);
    float* ch[2] = {l.data(), rr.data()};
    std::uint32_t flags = 0;
    for (int t = 0; t < 9; ++t) {
        b.setParameter(BeatCutter::kScratchType, static_cast<float>(t) / 8.0f);
        for (int k = 0; k < 200; ++k) {
            for (int i = 0; i < 512; ++i)
                l[i] = rr[i] = std::sin(0.05f * static_cast<float>(i + k * 512));
            b.process(ch, ch, 512, &flags, 0);
            info.position += 512.0 * info.beatsPerSample;
            for (float v : l)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 20.0f) << t;
        }
    }
    // Tempo 0, a position far back, a silent stretch: nothing hangs or breaks.
    info.beatsPerSample = 0.0;
    info.samplesPerBeat = 0.0;
    info.position = -1e12;
    b.transport(0x04, 0.0);
    b.process(ch, ch, 512, &flags, 0);
    flags = zelPlugin::kProcessInputSilent;
    for (int k = 0; k < 30; ++k)
        b.process(ch, ch, 512, &flags, 0);
    EXPECT_TRUE(flags & zelPlugin::kProcessOutputSilent);
    EXPECT_GE(b.currentStep(), 0);
}

} // namespace
