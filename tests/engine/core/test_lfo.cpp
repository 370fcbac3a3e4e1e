#include "engine/core/N4Lfo.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Zel::N4;

namespace {

constexpr double kControlRate = 44100.0 / 32.0;

struct LfoFixture : ::testing::Test {
    void SetUp() override
    {
        plat::resetRandForThisThread();
        params.prepare(&info);
        params.setParameter(ModulatorParams::kOn, 1.0f);
        params.setParameter(ModulatorParams::kRate, 0.5f);
        params.setParameter(ModulatorParams::kDelay, 0.0f);
        params.setParameter(ModulatorParams::kFade, 0.0f);
    }
    zqStreamInfo info;
    ModulatorParams params;
    ModulatorState state;
};

std::vector<std::uint8_t> block(int count, int loopStart, int loopEnd, const std::vector<float>& tv,
                                int version = 1)
{
    std::vector<std::uint8_t> b(8 + 4 * tv.size());
    b[0] = static_cast<std::uint8_t>(version);
    b[1] = 0;
    b[2] = 33;
    b[3] = static_cast<std::uint8_t>(count);
    b[4] = static_cast<std::uint8_t>(loopStart);
    b[5] = static_cast<std::uint8_t>(loopEnd);
    std::memcpy(b.data() + 8, tv.data(), 4 * tv.size());
    return b;
}

TEST_F(LfoFixture, FreeRateMapping)
{
    EXPECT_NEAR(params.ratePerControlBlock, 32.0 / 44100.0, 1e-12); // 1 Hz
    params.setParameter(ModulatorParams::kRate, 0.0f);
    EXPECT_NEAR(params.ratePerControlBlock * kControlRate, 0.01, 1e-9);
    params.setParameter(ModulatorParams::kRate, 1.0f);
    EXPECT_NEAR(params.ratePerControlBlock * kControlRate, 20.0, 1e-9);
    EXPECT_NEAR(params.ratePerSample, params.ratePerControlBlock / 32.0, 1e-15);
}

TEST_F(LfoFixture, TempoSync)
{
    params.setParameter(ModulatorParams::kSync, 1.0f);
    params.setParameter(ModulatorParams::kRate, 1.0f); // "16": four cycles per beat
    EXPECT_DOUBLE_EQ(params.syncRate, 4.0);
    EXPECT_NEAR(params.ratePerControlBlock * kControlRate, 8.0, 1e-9); // 120 bpm

    info.setTempo(90.0);
    params.tempoChanged();
    EXPECT_NEAR(params.ratePerControlBlock * kControlRate, 6.0, 1e-9);

    params.setParameter(ModulatorParams::kRate, 9.0f / 15.0f); // "4": one cycle per beat
    EXPECT_DOUBLE_EQ(params.syncRate, 1.0);
    EXPECT_NEAR(params.ratePerControlBlock * kControlRate, 1.5, 1e-9);

    // The tempo-locked phase follows the song position within the bar.
    info.setPosition(5.25);
    info.setBarOffset(1.0);
    params.advanceBlock(64);
    EXPECT_NEAR(params.syncPhase, 0.25, 1e-12);
    info.setPosition(-20.5); // far before the bar grid: the phase stays within 0..1
    params.advanceBlock(64);
    EXPECT_GE(params.syncPhase, 0.0);
    EXPECT_LT(params.syncPhase, 1.0);

    // A voice in trigger mode Off starts from the tempo-locked phase.
    info.setPosition(1.5);
    info.setBarOffset(1.0);
    params.advanceBlock(64);
    state.start(&params, false);
    EXPECT_EQ(state.segment, 1); // phase 0.5 lies between points 1 and 2
    EXPECT_NEAR(state.remaining, 0.25f, 1e-6f);

    // Without sync the tempo change leaves the rate alone.
    params.setParameter(ModulatorParams::kSync, 0.0f);
    const double free = params.ratePerControlBlock;
    info.setTempo(140.0);
    params.tempoChanged();
    EXPECT_EQ(params.ratePerControlBlock, free);
}

TEST_F(LfoFixture, FreePhaseAdvancesOneBlockLate)
{
    params.advanceBlock(441);
    EXPECT_EQ(params.freePhase, 0.0);
    params.advanceBlock(441);
    EXPECT_NEAR(params.freePhase, 0.01, 1e-12);
}

TEST_F(LfoFixture, TriangleShapeIsFollowed)
{
    params.setParameter(ModulatorParams::kTrig, 1.0f); // On: phase 0
    // Without delay and fade the first value is the segment's base (its end value).
    EXPECT_FLOAT_EQ(state.start(&params, true), 1.0f);
    EXPECT_FLOAT_EQ(state.output(), 0.0f);
    // Quarter of a cycle later the value reaches the peak.
    const int quarter = static_cast<int>(kControlRate / 4.0);
    float v = 0.0f;
    for (int i = 0; i < quarter; ++i)
        v = state.tick();
    EXPECT_NEAR(v, 1.0f, 0.01f);
    for (int i = 0; i < 2 * quarter; ++i)
        v = state.tick();
    EXPECT_NEAR(v, -1.0f, 0.01f);
}

TEST_F(LfoFixture, DelayHoldsZeroThenFadesIn)
{
    params.setParameter(ModulatorParams::kDelay, 0.5f); // 1 s
    params.setParameter(ModulatorParams::kFade, 0.0f);
    EXPECT_FLOAT_EQ(params.fadeStep, 1.0f);
    EXPECT_FLOAT_EQ(state.start(&params, true), 0.0f);
    EXPECT_FLOAT_EQ(state.fade, -1378.125f);
    const float remaining = state.remaining;
    for (int i = 0; i < 1378; ++i)
        ASSERT_EQ(state.tick(), 0.0f) << i;
    EXPECT_EQ(state.remaining, remaining); // the phase did not move
    const float shape = (state.remaining - state.rate) * state.slope + state.base;
    EXPECT_FLOAT_EQ(state.tick(), 0.875f * shape);
    state.tick();
    EXPECT_EQ(state.fade, 1.0f);
}

TEST_F(LfoFixture, OffOutputsZeroAndComesOnAtFullLevel)
{
    params.setParameter(ModulatorParams::kOn, 0.0f);
    params.setParameter(ModulatorParams::kTrig, 1.0f);
    EXPECT_EQ(state.start(&params, true), 0.0f);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(state.tick(), 0.0f);
    params.setParameter(ModulatorParams::kOn, 1.0f);
    ASSERT_NE(state.snapshot, params.changeCounter);
    state.refresh();
    EXPECT_EQ(state.fade, 1.0f);
    EXPECT_NE(state.tick(), 0.0f);
}

TEST_F(LfoFixture, LoopStartAboveZeroStartsAtPhaseZero)
{
    ASSERT_TRUE(params.setData(block(4, 1, 3, {0.0f, 0.0f, 0.25f, 1.0f, 0.75f, -1.0f, 1.0f, 0.0f}).data(), 40));
    params.freePhase = 0.6;
    state.start(&params, false);
    EXPECT_EQ(state.segment, 0);
    EXPECT_NEAR(state.remaining, 0.25f, 1e-6f);
}

TEST_F(LfoFixture, NoLoopPlaysToTheLoopEndAndHolds)
{
    // Loop start >= loop end: play up to point 2 and hold its value.
    ASSERT_TRUE(params.setData(block(4, 2, 2, {0.0f, 0.0f, 0.25f, 1.0f, 0.5f, -0.5f, 1.0f, 0.0f}).data(), 40));
    params.setParameter(ModulatorParams::kTrig, 1.0f);
    state.start(&params, true);
    float v = 0.0f;
    for (int i = 0; i < 2000; ++i)
        v = state.tick();
    EXPECT_FLOAT_EQ(v, -0.5f);
}

TEST_F(LfoFixture, ReleaseLeavesTheLoopForTheTail)
{
    // Loop over points 0..1, then a tail to point 2.
    ASSERT_TRUE(params.setData(block(3, 0, 1, {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.3f}).data(), 32));
    params.setParameter(ModulatorParams::kTrig, 1.0f);
    state.start(&params, true);
    for (int i = 0; i < 100; ++i)
        state.tick();
    state.release();
    EXPECT_FLOAT_EQ(state.tick(), 0.3f);
}

TEST_F(LfoFixture, ZeroLengthLoopDoesNotHang)
{
    ASSERT_TRUE(params.setData(block(3, 0, 2, {0.5f, 1.0f, 0.5f, -1.0f, 0.5f, 0.0f}).data(), 32));
    params.setParameter(ModulatorParams::kTrig, 1.0f);
    state.start(&params, true);
    for (int i = 0; i < 10; ++i)
        state.tick(); // returns
    SUCCEED();
}

TEST_F(LfoFixture, DataBlockIsCheckedBeforeItIsCopied)
{
    const int defaultCount = 4;
    struct Case { std::vector<std::uint8_t> data; int length; bool ok; } cases[] = {
        {block(2, 0, 1, {0, 1, 1, -1}), 24, true},
        {block(2, 0, 1, {0, 1, 1, -1}), 20, false},                  // shorter than 24
        {block(2, 0, 1, {0, 1, 1, -1, 0, 0}, 2), 32, false},         // version 2
        {block(40, 0, 1, std::vector<float>(80, 0.5f)), 328, false}, // more than 33 points
        {block(static_cast<std::uint8_t>(-3), 0, 0, {0, 0, 0, 0}), 24, false}, // negative count
        {block(5, 0, 1, {0, 1, 1, -1, 0, 0, 0, 0}), 40, false},      // shorter than 5 points need
        {block(2, 0, 2, {0, 1, 1, -1}), 24, false},                  // loop end past the shape
        {block(2, static_cast<std::uint8_t>(-1), 1, {0, 1, 1, -1}), 24, false}, // negative loop start
        {block(33, 0, 32, std::vector<float>(66, 1.0f)), 272, true},
    };
    for (const Case& c : cases) {
        ModulatorParams p;
        const int before = p.changeCounter;
        EXPECT_EQ(p.setData(c.data.data(), c.length), c.ok) << c.data[3] << " " << c.length;
        EXPECT_GT(p.changeCounter, before);
        int length = 0;
        const auto* stored = static_cast<const ModulatorShape*>(p.getData(&length));
        if (!c.ok) {
            EXPECT_EQ(stored->count, defaultCount);
            EXPECT_EQ(stored->loopEnd, 3);
            EXPECT_FLOAT_EQ(stored->points[1].time, 0.25f);
            EXPECT_EQ(length, 40);
        } else {
            EXPECT_EQ(length, 8 * stored->count + 8);
        }
    }
    EXPECT_FALSE(params.setData(nullptr, 100));
}

TEST_F(LfoFixture, ByteReversedBlocksAndLeftoverSlots)
{
    std::vector<float> pts = {0.0f, 0.5f, 1.0f, -0.5f};
    auto b = block(2, 0, 1, pts);
    b[1] = 1;
    for (size_t i = 8; i < b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    ASSERT_TRUE(params.setData(b.data(), static_cast<int>(b.size())));
    int length = 0;
    const auto* s = static_cast<const ModulatorShape*>(params.getData(&length));
    EXPECT_EQ(length, 24);
    EXPECT_EQ(s->version, 1);
    EXPECT_EQ(s->byteOrder, 0);
    EXPECT_FLOAT_EQ(s->points[0].value, 0.5f);
    EXPECT_FLOAT_EQ(s->points[1].value, -0.5f);
    // The slots the old shape used beyond the new count are pushed to time 1.
    EXPECT_FLOAT_EQ(s->points[2].time, 1.0f);
    EXPECT_FLOAT_EQ(s->points[2].value, -1.0f);
}

TEST_F(LfoFixture, FirstTriggerRestartsTheSharedPhase)
{
    params.setParameter(ModulatorParams::kTrig, 0.5f); // "1st"
    EXPECT_EQ(params.triggerMode, ModulatorParams::kTriggerFirst);
    params.freePhase = 0.6;
    state.start(&params, false);
    EXPECT_EQ(state.segment, 1);
    state.start(&params, true);
    EXPECT_EQ(params.freePhase, 0.0);
    EXPECT_EQ(state.segment, 0);
}

TEST_F(LfoFixture, RandomDepthAndRateStayInRange)
{
    params.setParameter(ModulatorParams::kRandomDepth, 0.25f); // 0.5
    params.setParameter(ModulatorParams::kRandomRate, 1.0f);   // 1.1513
    for (int i = 0; i < 200; ++i) {
        state.start(&params, true);
        EXPECT_GE(state.depthFactor, 0.5f);
        EXPECT_LE(state.depthFactor, 1.0f);
        EXPECT_GE(state.rateFactor, std::exp(-1.1513) - 1e-6);
        EXPECT_LE(state.rateFactor, std::exp(1.1513) + 1e-6);
    }
}

} // namespace
