#include "engine/core/BlepBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zel::N4;

namespace {

TEST(BlepBuffer, TableIsOneSymmetricLowPassPulse)
{
    // Every stated fact to its stated decimals: four for values and sums, two for the
    // zero crossings.
    EXPECT_EQ(BlepBuffer::tableEntry(0), 0.0f);
    EXPECT_EQ(BlepBuffer::tableEntry(1023), 0.0f);
    EXPECT_EQ(BlepBuffer::tableEntry(-1), 0.0f);
    EXPECT_EQ(BlepBuffer::tableEntry(1024), 0.0f);
    EXPECT_NEAR(BlepBuffer::tableEntry(511), 0.9081f, 0.00005f);
    EXPECT_FLOAT_EQ(BlepBuffer::tableEntry(511), BlepBuffer::tableEntry(512));
    for (int e = 0; e < 512; ++e)
        ASSERT_FLOAT_EQ(BlepBuffer::tableEntry(e), BlepBuffer::tableEntry(1023 - e)) << e;
    for (int d = 0; d < BlepBuffer::kPhases; ++d) {
        double sum = 0.0;
        for (int i = 0; i < BlepBuffer::kTaps; ++i)
            sum += BlepBuffer::tableEntry(64 * i + d);
        ASSERT_NEAR(sum, 0.9751, 0.00005) << "phase " << d;
    }
    const struct {
        int entry;
        float value;
    } telling[] = {{448, 0.0952f}, {576, 0.0806f}, {640, -0.0738f}, {700, 0.0694f},
                   {768, -0.0423f}, {832, 0.0264f}, {896, -0.0157f}, {960, -0.0063f}};
    for (const auto& t : telling)
        EXPECT_NEAR(BlepBuffer::tableEntry(t.entry), t.value, 0.00005f) << t.entry;
    // The sign changes after the centre, placed by linear interpolation between entries:
    // exactly five, near 1.10, 2.21, 3.32, 4.45 and 5.60 samples.
    std::vector<double> crossings;
    for (int e = 512; e < 1022; ++e) {
        const double a = BlepBuffer::tableEntry(e), b = BlepBuffer::tableEntry(e + 1);
        if ((a > 0.0) != (b > 0.0))
            crossings.push_back((e + a / (a - b) - 511.5) / 64.0);
    }
    const double expected[] = {1.10, 2.21, 3.32, 4.45, 5.60};
    ASSERT_EQ(crossings.size(), 5u);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(crossings[static_cast<std::size_t>(k)], expected[k], 0.005) << k;
}

TEST(BlepBuffer, EdgesBecomeSpreadStepsAboutEightSamplesLate)
{
    BlepBuffer ring;
    ring.addEdge(0.25f, 2.0f);
    ring.addEdge(-3.0f, 1.0f);   // clamped to 0
    ring.addEdge(0.5f, 0.0005f); // too small: nothing
    float out[32];
    double sum = 0.0;
    int peak = 0;
    for (int i = 0; i < 32; ++i) {
        out[i] = ring.next();
        sum += out[i];
        if (std::fabs(out[i]) > std::fabs(out[peak]))
            peak = i;
    }
    EXPECT_NEAR(sum, 3.0 * 0.9751, 1e-4); // both steps land whole
    EXPECT_GE(peak, 7);
    EXPECT_LE(peak, 8);
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(out[i], 0.0f); // read slots are cleared
    EXPECT_EQ(ring.readIndex, 0);

    // wrapping: a step written with the read index in the middle lands in order
    BlepBuffer a, b;
    for (int i = 0; i < 5; ++i)
        b.next();
    a.addStep(0.7f, 1.0f);
    b.addStep(0.7f, 1.0f);
    for (int i = 0; i < 16; ++i)
        ASSERT_FLOAT_EQ(a.next(), b.next()) << i;
}

TEST(BlepBuffer, ChunkLineGivesTheRingsFramesExactly)
{
    // Steps at scattered frames (some close together, some near a chunk's end), read
    // frame by frame from a ring and in chunks of uneven length through the line view:
    // the same frames bit for bit, and the ring left holding the same pending impulses.
    struct Step { int frame; float position, height; };
    const Step steps[] = {{0, 0.3f, 1.0f},   {3, 0.9f, -0.5f}, {4, 0.0f, 2.0f},  {15, 0.5f, 0.25f},
                          {16, 0.75f, 1.0f}, {30, 0.1f, -1.5f}, {31, 1.0f, 0.7f}, {47, 0.6f, 1.0f}};
    const int total = 64;
    BlepBuffer ring;
    for (int i = 0; i < 3; ++i)
        ring.next(); // a read index in the middle of the ring
    BlepBuffer chunked = ring;
    std::vector<float> perFrame, perChunk;
    for (int f = 0; f < total; ++f) {
        for (const Step& s : steps)
            if (s.frame == f)
                ring.addStep(s.position, s.height);
        perFrame.push_back(ring.next());
    }
    const int chunks[] = {5, 11, 16, 1, 31};
    int frame = 0;
    for (int n : chunks) {
        float line[32 + BlepBuffer::kTaps] = {};
        chunked.takePending(line);
        for (int i = 0; i < n; ++i, ++frame) {
            for (const Step& s : steps)
                if (s.frame == frame)
                    BlepBuffer::addStepAt(line + i, s.position, s.height);
            perChunk.push_back(line[i]);
        }
        chunked.keepPending(line + n);
    }
    ASSERT_EQ(perChunk.size(), perFrame.size());
    for (std::size_t i = 0; i < perFrame.size(); ++i)
        ASSERT_EQ(perChunk[i], perFrame[i]) << i;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(chunked.next(), ring.next()) << i;
}

} // namespace
