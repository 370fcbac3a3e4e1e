// The sample-player reader and the playback curves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/HeldNotes.h"
#include "engine/modules/instruments/players/SampleReader.h"

using namespace Zel::N4;

namespace {

// A reader over mono float frames 0, 1, 2, ... (value = frame index).
struct Ramp {
    std::vector<float> data;
    SampleReader r;
    explicit Ramp(int frames, int channels = 1)
    {
        data.resize(static_cast<std::size_t>(frames * channels));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<float>(i / channels) + (i % channels ? 1000.0f : 0.0f);
        r.channels = channels;
        r.endFrame = frames;
        r.floatData = data.data();
        r.strideAB = r.strideCD = channels;
        r.plainGain = 1.0f;
    }
};

} // namespace

TEST(SampleReader, PlainPathAtIncrementOneSumsTheMidpointAndTheNextFrame)
{
    Ramp ramp(64);
    ramp.r.head[0] = 10;
    std::vector<float> out(8);
    ASSERT_EQ(ramp.r.render(out.data(), nullptr, 8, 1.0f), 8);
    for (int j = 0; j < 8; ++j)
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(j)], (10 + j + 0.5f) + (10 + j + 1)) << j;
    EXPECT_EQ(ramp.r.head[0], 18);
    // the gains scale the plain path; stereo data write the right channel too
    Ramp stereo(64, 2);
    stereo.r.plainGain = 0.5f;
    stereo.r.gain[0] = 2.0f;
    std::vector<float> left(4), right(4);
    ASSERT_EQ(stereo.r.render(left.data(), right.data(), 4, 1.0f), 4);
    EXPECT_FLOAT_EQ(left[0], 0.5f + 1.0f);
    EXPECT_FLOAT_EQ(right[0], 2000.0f + 0.5f + 1.0f);
    // 16-bit values are read as they are
    std::vector<std::int16_t> ints = {0, 100, 200, 300, 400};
    SampleReader r16;
    r16.endFrame = 5;
    r16.int16Data = ints.data();
    r16.plainGain = 1.0f;
    float o16[2];
    ASSERT_EQ(r16.render(o16, nullptr, 2, 1.0f), 2);
    EXPECT_FLOAT_EQ(o16[0], 50.0f + 100.0f);
}

TEST(SampleReader, HeadsStopAtTheEndOrWrapAtTheLoop)
{
    struct Case {
        const char* what;
        int stride;
        int start;
        int loop;
        int produced;
        int headAfter;
    } cases[] = {
        {"forward, no loop: stops on the last frame", 1, 0, 0, 8, 9},
        {"forward, loop 4: the last frame continues 4 earlier", 1, 0, 4, 20, 5 + (20 - 9) % 4},
        {"reverse, loop 4: frame 0 continues 4 later", -1, 9, 4, 20, -1},
    };
    for (const Case& c : cases) {
        Ramp ramp(10);
        ramp.r.loopLength = c.loop;
        ramp.r.strideAB = ramp.r.strideCD = c.stride;
        for (int h = 0; h < 4; ++h)
            ramp.r.head[h] = c.start;
        std::vector<float> out(20);
        EXPECT_EQ(ramp.r.render(out.data(), nullptr, 20, 1.0f), c.produced) << c.what;
        EXPECT_EQ(ramp.r.finished, c.loop == 0 ? 1 : 0) << c.what;
        if (c.headAfter >= 0) {
            EXPECT_EQ(ramp.r.head[0], c.headAfter) << c.what;
        } else {
            EXPECT_TRUE(ramp.r.head[0] >= 1 && ramp.r.head[0] <= 5) << c.what << " " << ramp.r.head[0];
        }
    }
}

TEST(SampleReader, CrossfadeEndsWithASwapAndAFrozenFadeHoldsTheMix)
{
    Ramp ramp(1000);
    ramp.r.fadeRate = 0.125f; // eight steps per crossfade at increment 1
    ramp.r.head[0] = 0;
    ramp.r.head[2] = 500;
    std::vector<float> out(64);
    const int n = ramp.r.render(out.data(), nullptr, 64, 1.0f);
    EXPECT_EQ(n, 7); // the eighth step reaches 0.5 and produces nothing
    EXPECT_EQ(ramp.r.swapped, 1);
    EXPECT_EQ(ramp.r.head[0], ramp.r.head[2]); // the next pair became current
    EXPECT_FLOAT_EQ(ramp.r.phase, 0.5f - 1.125f);
    // mostly A at the start, mostly C at the end
    EXPECT_LT(out[0], 100.0f);
    EXPECT_GT(out[6], 900.0f);
    // fadeRate 0 with gain B set: the crossfade stays where it is
    Ramp frozen(1000);
    frozen.r.gain[1] = 1.0f;
    frozen.r.head[0] = frozen.r.head[1] = 0;
    frozen.r.head[2] = frozen.r.head[3] = 500;
    frozen.r.phase = 0.0f;
    std::vector<float> mix(200);
    EXPECT_EQ(frozen.r.render(mix.data(), nullptr, 200, 1.0f), 200);
    EXPECT_EQ(frozen.r.phase, 0.0f);
}

TEST(SampleReader, AVoiceStartingPastItsEndFinishesAtOnce)
{
    Ramp ramp(10);
    ramp.r.swapped = 1;
    for (int h = 0; h < 4; ++h)
        ramp.r.head[h] = 9;
    float out[4];
    EXPECT_EQ(ramp.r.render(out, nullptr, 4, 1.0f), 0);
    EXPECT_EQ(ramp.r.finished, 1);
    EXPECT_TRUE(ramp.r.isPastEnd(9, 9));
    ramp.r.head[0] = ramp.r.head[1] = ramp.r.head[2] = ramp.r.head[3] = 3;
    EXPECT_FALSE(ramp.r.isPastEnd(9, 9));
}

TEST(SampleReader, CrossfadeLaws)
{
    struct Law {
        float c;
        float gIn[3]; // at -0.5, 0, 0.5
    } laws[] = {{0.0f, {0.0f, 0.5f, 1.0f}}, {1.0f, {0.0f, 0.7071f, 1.0f}}};
    for (const Law& law : laws) {
        SampleReader r;
        r.setBlend(law.c, 1.0f);
        const float phases[3] = {-0.5f, 0.0f, 0.5f};
        for (int i = 0; i < 3; ++i) {
            const float p = phases[i];
            const float gIn = r.k0 + r.k2 * p * p + r.k1 * p + r.k3 * p * p * p;
            EXPECT_NEAR(gIn, law.gIn[i], 2e-4f) << law.c << " " << p;
        }
    }
}

// ------------------------------------------------------------ curves

namespace {
std::vector<std::uint8_t> curveBytes(const std::vector<PlaybackCurve::Point>& points, bool swap = false)
{
    std::vector<std::uint8_t> b(points.size() * 8);
    std::memcpy(b.data(), points.data(), b.size());
    if (swap)
        byteSwap32(b.data(), static_cast<int>(points.size() * 2));
    return b;
}
} // namespace

TEST(PlaybackCurve, BlocksOfBadLengthOrCountAreRefused)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool accepted;
        int count;
    };
    const std::vector<Case> cases = {
        {curveBytes({{2, 0.1f}, {100, 0.9f}}), true, 2},
        {curveBytes({{2, 0.1f}, {100, 0.9f}}, true), true, 2}, // written big-endian
        {std::vector<std::uint8_t>(12, 0), false, 1},
        {curveBytes({{3, 0.1f}, {100, 0.9f}}), false, 1},
        {std::vector<std::uint8_t>(8008, 0), false, 1},
    };
    for (const Case& c : cases) {
        PlaybackCurve curve;
        EXPECT_EQ(curve.setPoints(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.accepted);
        EXPECT_EQ(curve.count(), c.count);
        if (c.accepted) {
            EXPECT_FLOAT_EQ(curve.points()[1].value, 0.9f);
        }
    }
    PlaybackCurve curve;
    EXPECT_TRUE(curve.setPoints(nullptr, 0));
    EXPECT_EQ(curve.count(), 1);
    EXPECT_FLOAT_EQ(curve.points()[0].value, 0.5f);
}

TEST(PlaybackCurve, CursorInterpolatesAndHoldsItsEnds)
{
    PlaybackCurve curve;
    const auto b = curveBytes({{3, 0.0f}, {100, 1.0f}, {200, 0.5f}});
    ASSERT_TRUE(curve.setPoints(b.data(), static_cast<std::int32_t>(b.size())));
    PlaybackCurveCursor c;
    c.start(&curve);
    const struct {
        double position;
        float value;
    } table[] = {{-5.0, 0.0f}, {0.0, 0.0f}, {50.0, 0.5f}, {150.0, 0.75f}, {200.0, 0.5f}, {1e6, 0.5f}, {25.0, 0.25f}};
    for (const auto& row : table)
        EXPECT_NEAR(c.valueAt(row.position), row.value, 1e-6f) << row.position;
    // a curve that shrinks under a cursor
    ASSERT_TRUE(curve.setPoints(nullptr, 0));
    EXPECT_FLOAT_EQ(c.valueAt(150.0), 0.5f);
}

TEST(PlaybackCurve, AReplacedArrayLivesUntilTheAudioBlockThatMayReadItHasEnded)
{
    std::atomic<std::uint32_t> clock{0};
    PlaybackCurve curve;
    curve.setBlockClock(&clock);
    const auto b = curveBytes({{2, 0.25f}, {100, 0.75f}});
    ASSERT_TRUE(curve.setPoints(b.data(), static_cast<std::int32_t>(b.size())));
    const PlaybackCurve::Point* reading = curve.points(); // an audio block reads this array
    ASSERT_TRUE(curve.setPoints(nullptr, 0));
    ASSERT_TRUE(curve.setPoints(b.data(), static_cast<std::int32_t>(b.size())));
    curve.collect(); // idle work before the block ended: nothing is freed
    EXPECT_GE(curve.retiredCount(), 2u);
    EXPECT_FLOAT_EQ(reading[1].value, 0.75f); // still valid memory (checked by the address sanitizer)
    clock.fetch_add(1); // the block ended
    curve.collect();
    EXPECT_EQ(curve.retiredCount(), 0u);
}
