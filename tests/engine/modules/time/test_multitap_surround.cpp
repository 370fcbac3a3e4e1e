// The five-channel multi-tap delay: echoes through the engine, the surround placement of
// each tap from blocks run directly on five channels, synced master times and data.
#include "engine/modules/time/MultiTapSurround.h"

#include "engine/modules/EffectRenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;
using namespace effecttest;

namespace {

constexpr double kRate = 44100.0;
// Half a second in. With the 1 s master time of kTapFiveAlone the echo falls at 22050 + 44100 =
// 66150, inside the 88200 frames of a 2 s render.
constexpr std::size_t kAt = 22050;

// Tests append their own rows to this text, and a row given twice takes its later value: with
// <Mix>0.5</Mix> added, the dry gain is that of Mix 0.5 and not of Mix 1.
const std::string kTapFiveAlone = "<Sync>0</Sync><Delay>0.5</Delay><Feedback>0</Feedback><Mix>1</Mix>"
                                  "<Tap1>0</Tap1><Tap2>0</Tap2><Tap3>0</Tap3><Tap4>0</Tap4>";

// Runs the loaded module directly on five channels in blocks of 512, with an impulse on
// the front left at frame `at`; answers the five outputs.
std::vector<std::vector<float>> runFive(zqDSP* m, std::size_t frames, std::size_t at, std::uint32_t layout,
                                        std::uint32_t* lastFlags = nullptr)
{
    // The outputs are copied from the inputs while these are still all zero, so the impulse set
    // next is in the input alone. `at` must be below `frames`.
    std::vector<std::vector<float>> in(8, std::vector<float>(frames, 0.0f)), out = in;
    in[0][at] = 1.0f;
    for (std::size_t b = 0; b < frames; b += 512) {
        float* ip[8];
        float* op[8];
        for (int c = 0; c < 8; ++c) {
            // The pointers stay at the start of the buffers for every block; the start frame b
            // goes to process as its last argument. That is why the tests can read the outputs at
            // absolute frames.
            ip[c] = in[c].data();
            op[c] = out[c].data();
        }
        // Set afresh for each block, because process writes its own layout bits back into flags;
        // otherwise a stereo run would turn into a five-channel one after the first block.
        std::uint32_t flags = layout;
        // The last block may be shorter: 88200 frames are 172 blocks of 512 and one of 136.
        m->process(ip, op, static_cast<std::int32_t>(std::min<std::size_t>(512, frames - b)), &flags,
                   static_cast<std::int32_t>(b));
        if (lastFlags)
            *lastFlags = flags;
    }
    out.resize(5);
    return out;
}

TEST(MultiTapSurround, TapFiveThroughTheEngine)
{
    EffectRender r(kRate, 512, 120.0);
    const Rendered out = r.run("MultiTapSurround", kTapFiveAlone, impulse(3 * 44100, kAt), 2.0);
    EXPECT_EQ(peakIndex(out.left, kAt + 1, out.frames()), kAt + 44100);
    EXPECT_NEAR(out.left[kAt + 44100], 0.472f, 0.001f);
    EXPECT_NEAR(out.right[kAt + 44100], 0.472f, 0.001f);
    EXPECT_EQ(out.nonFinite, 0);
}

// Gains per channel (front L, front R, rear L, rear R, centre) of tap 5 at Mix 1.
TEST(MultiTapSurround, TapPlacementByPanRearAndCentre)
{
    // c is the whole level of a tap, h its share per side at centre pan: 0.7071 x 0.6675 = 0.472.
    // Rear splits a tap linearly between front and rear, so 0.5 at hard left gives 0.334 to each
    // left channel. The centre takes only what is panned to the middle: CentreOutput 1 moves a
    // centred tap there at the full c, while a tap at hard right stays in the front right.
    const float c = 0.6675f, h = 0.7071f * 0.6675f;
    struct Case {
        const char* params;
        float gains[5];
    } cases[] = {
        {"", {h, h, 0, 0, 0}},
        {"<Tap5Rear>1</Tap5Rear>", {0, 0, h, h, 0}},
        {"<Tap5Rear>0.5</Tap5Rear><Tap5Pan>0</Tap5Pan>", {0.5f * c, 0, 0.5f * c, 0, 0}},
        {"<CentreOutput>1</CentreOutput>", {0, 0, 0, 0, c}},
        {"<CentreOutput>0.5</CentreOutput><Tap5Pan>1</Tap5Pan>", {0, c, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.params);
        EffectRender r(kRate, 512, 120.0);
        ASSERT_TRUE(r.load("MultiTapSurround", kTapFiveAlone + k.params));
        std::uint32_t flags = 0;
        const auto out = runFive(r.module(), 2 * 44100, 10000, MultiTapSurround::kFiveChannelBits, &flags);
        for (int ch = 0; ch < 5; ++ch)
            EXPECT_NEAR(out[ch][10000 + 44100], k.gains[ch], 0.002f) << ch;
        EXPECT_EQ(flags & MultiTapSurround::kFiveChannelBits, MultiTapSurround::kFiveChannelBits);
    }
}

// Both blocks end long before the first echo at 44100 frames, so the outputs hold the dry signal
// alone, at gain 0.75 for Mix 0.5.
TEST(MultiTapSurround, SurroundInputsAreSummedAndPassedDry)
{
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("MultiTapSurround", kTapFiveAlone + "<Mix>0.5</Mix>"));
    zqDSP* m = r.module();
    std::vector<std::vector<float>> in(8, std::vector<float>(512, 0.0f)), out = in;
    float* ip[8];
    float* op[8];
    for (int c = 0; c < 8; ++c) {
        // A different level per channel shows a swapped channel: the first five come out at 0.075,
        // 0.15, 0.225, 0.3 and 0.375.
        in[c][100] = 0.1f * static_cast<float>(c + 1);
        ip[c] = in[c].data();
        op[c] = out[c].data();
    }
    std::uint32_t flags = MultiTapSurround::kFiveChannelBits;
    m->process(ip, op, 512, &flags, 0);
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR(out[c][100], 0.75f * 0.1f * static_cast<float>(c + 1), 1e-6f) << c;
    // Stereo block: channels 3 to 5 keep what they held; the block leaves as five-channel.
    for (int c = 0; c < 8; ++c)
        std::fill(out[c].begin(), out[c].end(), 0.25f);
    flags = 0;
    m->process(ip, op, 512, &flags, 0);
    // 0.25 is the fill value; a dry signal written to this channel would read 0.225.
    EXPECT_EQ(out[2][100], 0.25f);
    EXPECT_NEAR(out[0][100], 0.075f, 1e-6f);
    EXPECT_EQ(flags & 0x300000u, 0x300000u);
}

TEST(MultiTapSurround, SyncedDelayHalvedAtThirtyBpm)
{
    struct Case {
        double bpm;
        float master;
        bool fits;
    } cases[] = {{30.0, 176400.0f, false}, {60.0, 176400.0f, true}, {120.0, 88200.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        EffectRender r(kRate, 512, c.bpm);
        ASSERT_TRUE(r.load("MultiTapSurround", "<Delay>1</Delay>"));
        r.render(Stereo(512), 512.0 / kRate);
        auto* m = dynamic_cast<MultiTapSurround*>(r.module());
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->masterDelay(), c.master, 1.0f);
        // Starts at -1 so that a getData call which leaves the size untouched fails the check
        // below.
        std::int32_t size = -1;
        EXPECT_EQ(m->getData(MultiTapSurround::kDataFits, &size) != nullptr, c.fits);
        EXPECT_EQ(size, c.fits ? 4 : 0);
        std::uint32_t flags = 0;
        runFive(m, 512, 0, 0, &flags);
        EXPECT_EQ(flags & 0x300000u, 0x300000u);
    }
}

TEST(MultiTapSurround, PatternsLoopAndTable)
{
    EffectRender r(kRate, 512, 120.0);
    ASSERT_TRUE(r.load("MultiTapSurround", "<Preset>Four Taps</Preset><From>Tap 2</From><To>Tap 3</To>"));
    zqDSP* m = r.module();
    std::int32_t size = 0;
    const float* rec = static_cast<const float*>(m->getData(MultiTapSurround::kDataPreset, &size));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(size, 100);
    // Five values per tap: on, delay, level, pan, rear. The four taps go round the room at
    // quarters of the master time, front left, front right, rear left, rear right; tap 5 is off.
    const float fourTaps[25] = {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f};
    for (int i = 0; i < 25; ++i)
        EXPECT_FLOAT_EQ(rec[i], fourTaps[i]) << i;
    EXPECT_EQ(m->getData(MultiTapSurround::kDataLoop, &size), nullptr); // From before To
    // The first entry of To lies ahead of tap 2, so the feedback now returns to a point before its
    // read point and closes a loop.
    m->setParameter(MultiTapSurround::kTo, 0.0f);
    EXPECT_NE(m->getData(MultiTapSurround::kDataLoop, &size), nullptr);
    // Nine common rows, then five for each of the five taps: tap n starts at row 9 + 5 x (n - 1),
    // so row 22 is the fourth of tap 3 and row 33 the last of tap 5.
    EXPECT_EQ(m->getPublishedCount(), 34);
    const zqParameterInfo* rear = m->getParameterInfo(33);
    ASSERT_NE(rear, nullptr);
    EXPECT_STREQ(rear->key, "Tap5Rear");
    EXPECT_STREQ(rear->displayName, "Tap 5 Rear");
    EXPECT_STREQ(m->getParameterInfo(7)->displayName, "Center Output");
    EXPECT_FLOAT_EQ(m->getParameterInfo(22)->defaultValue, 0.0f); // tap 3 pan
    char text[kParameterTextSize];
    // The text depends on the module's Sync and Delay. The patch sets neither, so this also holds
    // their defaults: synced, with a master of 8 sixteenths.
    m->getParameterInfo(10)->type->toString(text, 0.25f); // synced: a quarter of 8 sixteenths
    EXPECT_STREQ(text, "2.00");
}

} // namespace
