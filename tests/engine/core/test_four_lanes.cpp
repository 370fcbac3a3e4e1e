// FourLanes: each lane gives bit for bit what the scalar form gives, including NaN,
// signed zeros and infinities (the voices that run in lanes rely on it).
#include "engine/core/FourLanes.h"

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
