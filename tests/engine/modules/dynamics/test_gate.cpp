#include "engine/modules/dynamics/Gate.h"

#include "dynamics_render.h"
#include "framework/zqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include "common/parameter_rows.h"

using testcommon::rowType;

using namespace Zel::N4;
using dyntest::Renderer;

namespace {

constexpr std::uint32_t kInSilent = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOutSilent = zelPlugin::kProcessOutputSilent;
constexpr float kEngineGain = 1.000254f; // the patch output stage's own 0.002 dB

std::int32_t statusOf(Gate& g)
{
    std::int32_t size = 0;
    const void* p = g.getData(Gate::kStatusCode, &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const std::int32_t*>(p) : -1;
}

using Fixture = dyntest::BlockRunner<Gate>;

} // namespace

TEST(Gate, TableAndDefaults)
{
    Fixture f;
    Gate& g = *f.module;
    EXPECT_EQ(g.getParameterCount(false), 8);
    EXPECT_EQ(g.getParameterCount(true), 8);
    dyntest::expectRows(g, {
        {"Thresh", "Threshold", 0.5f, 0, "-30.0", "dB"}, {"Attack", "Attack", 0.0f, 0, "0", "s"},
        {"Hold", "Hold", 0.5f, 0, "100", "ms"},          {"Release", "Release", 0.25f, 0, "10.0", "ms"},
        {"Range", "Range", 1.0f, 0, "+100", "%"},        {"Highpass", "Highpass", 0.0f, 0, "20.0", "Hz"},
        {"Lowpass", "Lowpass", 1.0f, 0, "20.0", "kHz"},  {"KeyFilter", "Key Filter", 0.0f, 0, "Out", ""},
    });
    EXPECT_EQ(rowType(g.getParameterInfo(2)), rowType(g.getParameterInfo(3))); // Hold and Release share one type
    EXPECT_NE(rowType(g.getParameterInfo(5)), rowType(g.getParameterInfo(6)));

    // At 44.1 kHz: instant attack above -30 dB, a hold of 4410 samples, a 10 ms release
    // toward 1e-8.
    EXPECT_EQ(g.attackCoefficient(), 1.0f);
    EXPECT_EQ(g.holdLength(), 4410);
    EXPECT_NEAR(g.threshold(), 0.0316228f, 1e-6f);
    EXPECT_NEAR(g.releaseCoefficient(), 1.0f - std::exp(-1.0f / 441.0f), 1e-6f);
    EXPECT_EQ(g.closedTarget(), 1e-8f);
    EXPECT_EQ(g.openTarget(), 1.0f);
    EXPECT_EQ(g.lowpassCoefficient(), 1.0f);
    EXPECT_EQ(g.gain(), 0.0f); // starts closed

    struct RangeCase { float x, open, closed; } ranges[] = {
        {0.5f, 1.0f, 1.0f}, {0.0f, 1e-8f, 1.0f}, {0.75f, 1.0f, 0.25f}, {0.25f, 0.25f, 1.0f}};
    for (const RangeCase& c : ranges) {
        g.setParameter(Gate::kRange, c.x);
        EXPECT_FLOAT_EQ(g.openTarget(), c.open) << c.x;
        EXPECT_FLOAT_EQ(g.closedTarget(), c.closed) << c.x;
    }
    struct KeyCase { float x; int mode; } keys[] = {{0.0f, 0}, {0.24f, 0}, {0.25f, 1}, {0.5f, 1}, {0.75f, 2}, {1.0f, 2}};
    for (const KeyCase& k : keys) {
        g.setParameter(Gate::kKeyFilter, k.x);
        EXPECT_EQ(g.keyMode(), k.mode) << k.x;
    }
    g.setParameter(Gate::kHighpass, 1.0f);
    EXPECT_NEAR(g.highpassFrequency(), 2.0f * 20000.0f / 44100.0f, 1e-5f);
}

// Rendered at 44.1 kHz: above the threshold the gate is open; after the level falls it
// holds for 4410 samples, then closes with the 10 ms release toward 1e-8.
TEST(Gate, ClosesBelowTheThresholdAfterTheHold)
{
    Renderer r(44100.0);
    ASSERT_TRUE(r.load("<N4Part Type=\"Gate\"/>"));
    auto* g = r.part<Gate>();
    const std::size_t loud = 8820, total = 30000;
    dyntest::Stereo in = dyntest::constant(total, 0.01f, -0.01f); // quiet: below -30 dB
    for (std::size_t i = 0; i < loud; ++i) {
        in.left[i] = 0.5f;
        in.right[i] = -0.5f;
    }
    const auto out = r.render(in);
    const float q = 0.01f * kEngineGain;
    EXPECT_NEAR(out.left[loud - 1], 0.5f * kEngineGain, 1e-5f);
    EXPECT_NEAR(out.left[loud], q, 1e-6f);               // holding
    EXPECT_NEAR(out.left[loud + 4409], q, 1e-6f);        // the last held sample
    EXPECT_LT(out.left[loud + 4410], q);                 // the release has begun
    const float afterTenMs = out.left[loud + 4409 + 441] / q;
    EXPECT_NEAR(afterTenMs, std::exp(-1.0f), 0.01f);     // one time constant
    EXPECT_LT(std::fabs(out.left[total - 1]), 1e-9f);    // closed
    EXPECT_EQ(statusOf(*g), 0);
    EXPECT_NEAR(out.right[loud + 4409 + 441], -out.left[loud + 4409 + 441], 1e-9f); // linked
}

TEST(Gate, RangeAndListen)
{
    {
        // Range 0.5: no effect at any level.
        Renderer r;
        ASSERT_TRUE(r.load("<N4Part Type=\"Gate\"><Range>0.5</Range></N4Part>"));
        const auto in = dyntest::sine(9600, 300.0, 48000.0, 0.02f);
        const auto out = r.render(in);
        for (std::size_t i = 4800; i < in.size(); i += 37) // after the opening from gain 0
            ASSERT_NEAR(out.left[i], in.left[i] * kEngineGain, 1e-6f) << i;
    }
    {
        // Range 0: the inverse gate mutes a loud signal and passes a quiet one.
        Renderer r;
        ASSERT_TRUE(r.load("<N4Part Type=\"Gate\"><Range>0</Range><Hold>0</Hold></N4Part>"));
        dyntest::Stereo in = dyntest::constant(48000, 0.5f, 0.5f);
        for (std::size_t i = 24000; i < 48000; ++i)
            in.left[i] = in.right[i] = 0.01f;
        const auto out = r.render(in);
        EXPECT_LT(std::fabs(out.left[20000]), 1e-6f);
        EXPECT_NEAR(out.left[47999], 0.01f * kEngineGain, 1e-5f);
    }
    {
        // Listen with the low-pass off and the high-pass at 20 Hz: the crossover's high
        // band of the input.
        Renderer r;
        ASSERT_TRUE(r.load("<N4Part Type=\"Gate\"><KeyFilter>Listen</KeyFilter></N4Part>"));
        auto* g = r.part<Gate>();
        EXPECT_EQ(g->keyMode(), Gate::kKeyListen);
        dyntest::Stereo in = dyntest::sine(4800, 1000.0, 48000.0, 0.3f);
        for (std::size_t i = 0; i < in.size(); ++i)
            in.left[i] += 0.2f; // DC: below the split, it leaves the key
        const auto out = r.render(in);
        AllpassCrossover x;
        x.init();
        x.setFrequency(2.0 * 20.0 / 48000.0);
        for (std::size_t i = 0; i < in.size(); ++i) {
            x.processLowpass(in.left[i] + 1e-8f);
            const float high = static_cast<float>(x.y1a - x.z1);
            ASSERT_NEAR(out.left[i], high * kEngineGain, 2e-5f) << i;
        }
        EXPECT_LT(std::fabs(out.left.back() - out.right.back()), 0.25f); // the DC is gone
    }
}

TEST(Gate, StatusHoldAndSilence)
{
    Fixture f;
    Gate& g = *f.module;
    EXPECT_EQ(statusOf(g), 0);
    f.run(0.5f);
    EXPECT_EQ(statusOf(g), 2); // triggered
    f.run(0.001f);
    EXPECT_EQ(statusOf(g), 1); // holding
    EXPECT_EQ(g.holdCounter(), 4410 - 512);

    // A shortened hold cuts a running hold counter at the next block.
    g.setParameter(Gate::kHold, 0.2f); // about 6.3 ms: 277 samples
    const std::int32_t hold = g.holdLength();
    EXPECT_LT(hold, g.holdCounter());
    f.run(0.001f, 100);
    EXPECT_EQ(g.holdCounter(), hold - 100);

    // Silent input after the tail: the hold only runs down while it covers the block...
    g.setParameter(Gate::kHold, 0.75f); // one second: longer than the tail
    f.run(0.5f);
    const int tailBlocks = (8820 + 511) / 512;
    for (int b = 0; b < tailBlocks; ++b)
        ASSERT_EQ(f.run(0.0f, 512, kInSilent), kInSilent);
    const std::int32_t left = g.holdCounter();
    ASSERT_GT(left, 100);
    const float open = g.gain();
    EXPECT_EQ(f.run(0.3f, 100, kInSilent), kInSilent | kOutSilent);
    EXPECT_EQ(f.l[0], 0.3f); // not written
    EXPECT_EQ(g.holdCounter(), left - 100);
    EXPECT_EQ(g.gain(), open);
    // ...and once it runs out inside a silent block, the gain lands where the release
    // would take it over the block's remaining samples.
    const int frames = left - 100 + 200;
    f.run(0.0f, frames, kInSilent);
    EXPECT_EQ(g.holdCounter(), 0);
    const float c = g.releaseCoefficient();
    const float expected = 1e-8f + (open - 1e-8f) * std::pow(1.0f - c, 200.0f);
    EXPECT_NEAR(g.gain(), expected, expected * 1e-3f);
    for (int b = 0; b < 20; ++b)
        f.run(0.0f, 512, kInSilent);
    EXPECT_EQ(g.gain(), 1e-8f); // snapped to closed
    std::int32_t size = 5;
    EXPECT_EQ(g.getData('metr', &size), nullptr);
    EXPECT_EQ(size, 0);
}

// With the key filter in, the gate listens to the band above the high-pass (and below
// the low-pass) only: a loud low tone leaves it closed, a high tone opens it, and the
// output is the whole signal either way.
TEST(Gate, FilteredKeyOpensOnlyForItsBand)
{
    struct Case { double hz; bool opens; } cases[] = {{100.0, false}, {3000.0, true}, {15000.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        Renderer r;
        // High-pass at 632 Hz, low-pass at 3.6 kHz; a 1 ms hold, so that the onset of the
        // tone (which rings in the filters) is over by the time of the measurement.
        ASSERT_TRUE(r.load("<N4Part Type=\"Gate\"><KeyFilter>In</KeyFilter><Highpass>0.5</Highpass>"
                           "<Lowpass>0.75</Lowpass><Hold>0</Hold></N4Part>"));
        const auto in = dyntest::sine(9600, c.hz, 48000.0, 0.3f);
        const auto out = r.render(in);
        const float peak = dyntest::peakOf(out.left, 4800, 9600);
        if (c.opens)
            EXPECT_NEAR(peak, 0.3f * kEngineGain, 0.003f);
        else
            EXPECT_LT(peak, 0.3f * 0.01f);
    }
}
