// FourLanes: each lane gives bit for bit what the scalar form gives, including NaN,
// signed zeros and infinities (the voices that run in lanes rely on it); so do the
// ladder filters in lanes.
#include "engine/core/FourLanes.h"
#include "engine/core/LadderFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace Zel::N4;

namespace {

std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 1e-30f, kInf, -kInf, std::nanf("")};

} // namespace

TEST(FourLanes, MinMaxSelectAndNegateMatchTheScalarFormsBitForBit)
{
    for (float a : kValues) {
        for (float b : kValues) {
            const FourLanes A = {a, b, a, -a}, B = {b, a, -b, b};
            const FourLanes mn = laneMin(A, B), mx = laneMax(A, B);
            const FourMasks m = A < B;
            const FourLanes sel = laneSelect(m, A, B), neg = laneNegateWhere(m, A);
            for (int i = 0; i < 4; ++i) {
                const float x = A[i], y = B[i];
                EXPECT_EQ(bitsOf(mn[i]), bitsOf(y < x ? y : x)) << x << " " << y;
                EXPECT_EQ(bitsOf(mx[i]), bitsOf(x < y ? y : x)) << x << " " << y;
                EXPECT_EQ(bitsOf(sel[i]), bitsOf(x < y ? x : y)) << x << " " << y;
                EXPECT_EQ(bitsOf(neg[i]), bitsOf(x < y ? -x : x)) << x << " " << y;
            }
        }
    }
    // laneMin is std::min lane by lane (NaN in the first place stays).
    const FourLanes a = {3.0f, std::nanf(""), -0.0f, 2.0f};
    const FourLanes r = laneMin(a, laneBroadcast(1.0f));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bitsOf(r[i]), bitsOf(std::min(a[i], 1.0f))) << i;
}

TEST(FourLanes, LoadAndStoreAtAnyAlignment)
{
    float data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const FourLanes x = laneLoad(data + 1);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(x[3], 5.0f);
    laneStore(data + 5, x * 2.0f);
    EXPECT_EQ(data[4], 5.0f);
    EXPECT_EQ(data[5], 4.0f);
    EXPECT_EQ(data[8], 10.0f);
}

// Four ladder filters in lanes against four scalar ladders: the same bits at every
// sample, through the feedback limit (loud input at full resonance), coefficients that
// change between runs, non-finite input and a lane left at zero.
TEST(FourLanes, LadderLanesMatchTheScalarLadder)
{
    LadderFilter scalar[4];
    LadderLanes lanes;
    const float omegas[4] = {0.05f, 0.8f, 2.5f, 0.3f};
    const float resonances[4] = {0.0f, 0.7f, 1.0f, 0.95f};
    std::uint32_t seed = 12345u;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    int compared = 0;
    for (int run = 0; run < 6; ++run) {
        for (int j = 0; j < 3; ++j) { // lane 3 stays at zero, as a lane without a voice
            scalar[j].design(omegas[j] * (1.0f + 0.2f * static_cast<float>(run)), resonances[(j + run) % 4]);
            lanes.g[j] = scalar[j].g;
            lanes.k[j] = scalar[j].k;
        }
        for (int n = 0; n < 400; ++n) {
            FourLanes x = {};
            for (int j = 0; j < 3; ++j)
                x[j] = (run == 4 ? 40.0f : 3.0f) * noise();
            if (run == 5 && n == 200)
                x[1] = kInf, x[2] = std::nanf("");
            const FourLanes y = lanes.process(x);
            for (int j = 0; j < 3; ++j) {
                const float expected = scalar[j].process(x[j]);
                ASSERT_EQ(bitsOf(y[j]), bitsOf(expected)) << "run " << run << " sample " << n << " lane " << j;
                ASSERT_EQ(bitsOf(lanes.feedback[j]), bitsOf(scalar[j].feedback));
                ++compared;
            }
            ASSERT_EQ(bitsOf(y[3]), bitsOf(0.0f));
        }
    }
    EXPECT_EQ(compared, 6 * 400 * 3);
    LadderFilter back;
    lanes.store(1, back);
    EXPECT_EQ(bitsOf(back.y4), bitsOf(scalar[1].y4));
}
