#include "engine/core/N4SendAndOutput.h"
#include "engine/core/N4StreamManager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zel::N4;

namespace {

constexpr int kFrames = 16;

// Host output channels filled with a marker that the pre-pass must clear.
struct Host {
    explicit Host(int channels) : data(channels, std::vector<float>(kFrames, 99.0f))
    {
        for (auto& c : data)
            ptrs.push_back(c.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// Adds value v of channel j (constant over the block) into the pair's roles.
void writeChannels(float** roles, const std::vector<float>& values)
{
    for (size_t j = 0; j < values.size(); ++j)
        for (int i = 0; i < kFrames; ++i)
            roles[j][i] += values[j];
}

TEST(Surround, LayoutTable)
{
    EXPECT_EQ(N4SurroundLayout(2), nullptr);
    const int* three = N4SurroundLayout(3);
    EXPECT_EQ(three[kRoleLeft], 0);
    EXPECT_EQ(three[kRoleCentre], 1);
    EXPECT_EQ(three[kRoleRight], 2);
    EXPECT_EQ(N4SurroundLayout(12), N4SurroundLayout(8));
    EXPECT_EQ(N4SurroundLayout(8)[kRoleLfe], 7);
}

TEST(StreamManager, StereoHostFoldsCentreAndLfeOfASixChannelPart)
{
    N4StreamManager sm;
    sm.prepare(kFrames, 2, 2);
    Host host(2);
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    EXPECT_EQ(host.data[0][5], 0.0f); // cleared
    // L, R, Ls, Rs, C, LFE
    writeChannels(sm.busBuffers(0, 6), {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
    sm.endBlock(kFrames, 0);
    EXPECT_FLOAT_EQ(host.data[0][3], 1.0f + 3.0f + 0.7071067f * 5.0f + 0.1f * 6.0f);
    EXPECT_FLOAT_EQ(host.data[1][3], 2.0f + 4.0f + 0.7071067f * 5.0f + 0.1f * 6.0f);
    // The private centre and LFE buffers are clear for the next block.
    EXPECT_EQ(sm.pairs[0].left.data()[3], 0.0f);
    EXPECT_EQ(sm.pairs[0].right.data()[3], 0.0f);
}

TEST(StreamManager, SurroundHostsFoldOnlyWhatTheyLack)
{
    struct Case { int channels; bool lfeFolded; bool centreFolded; } cases[] = {
        {6, false, false}, {8, false, false}, {7, true, false}, {5, true, false}, {4, true, true}, {3, true, false},
    };
    for (const Case& c : cases) {
        N4StreamManager sm;
        sm.prepare(kFrames, c.channels, 2);
        Host host(c.channels);
        ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
        EXPECT_EQ(sm.pairs[0].requestedChannels, c.channels);
        writeChannels(sm.busBuffers(0, 6), {1.0f, 0.0f, 0.0f, 0.0f, 10.0f, 100.0f});
        sm.endBlock(kFrames, 0);
        const int* layout = N4SurroundLayout(c.channels);
        float expectedLeft = 1.0f;
        if (c.lfeFolded)
            expectedLeft += 10.0f;
        if (c.centreFolded)
            expectedLeft += 7.071067f;
        EXPECT_FLOAT_EQ(host.data[layout[kRoleLeft]][0], expectedLeft) << c.channels;
        if (layout[kRoleLfe] >= 0) {
            EXPECT_FLOAT_EQ(host.data[layout[kRoleLfe]][0], 100.0f) << c.channels;
        }
        if (layout[kRoleCentre] >= 0) {
            EXPECT_FLOAT_EQ(host.data[layout[kRoleCentre]][0], 10.0f) << c.channels;
        }
    }
}

TEST(StreamManager, ThreeOutputHostPutsCentreInTheMiddle)
{
    N4StreamManager sm;
    sm.prepare(kFrames, 3, 2);
    Host host(3);
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    writeChannels(sm.busBuffers(0, 5), {1.0f, 2.0f, 0.0f, 0.0f, 3.0f});
    sm.endBlock(kFrames, 0);
    EXPECT_FLOAT_EQ(host.data[0][0], 1.0f);
    EXPECT_FLOAT_EQ(host.data[1][0], 3.0f);
    EXPECT_FLOAT_EQ(host.data[2][0], 2.0f);
}

TEST(StreamManager, AuxiliaryPairsRouteToTheirChannelsOrToMain)
{
    N4StreamManager sm;
    sm.prepare(kFrames, 2, 2); // main stereo pair; the host offers two auxiliary pairs
    sm.pairs[1].enabled = 1;
    Host host(6);
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    EXPECT_EQ(host.data[2][0], 0.0f); // enabled aux pair cleared
    EXPECT_EQ(host.data[4][0], 99.0f); // disabled pair left alone
    writeChannels(sm.busBuffers(1, 2), {1.0f, 2.0f});
    writeChannels(sm.busBuffers(2, 2), {10.0f, 20.0f}); // disabled: to the main output
    sm.endBlock(kFrames, 0);
    EXPECT_FLOAT_EQ(host.data[2][0], 1.0f);
    EXPECT_FLOAT_EQ(host.data[3][0], 2.0f);
    EXPECT_FLOAT_EQ(host.data[0][0], 10.0f);
    EXPECT_FLOAT_EQ(host.data[1][0], 20.0f);

    // With aux-to-main every auxiliary output goes to the main output, unfolded there.
    sm.auxToMain = 1;
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    writeChannels(sm.busBuffers(1, 5), {1.0f, 2.0f, 0.0f, 0.0f, 4.0f});
    sm.endBlock(kFrames, 0);
    EXPECT_FLOAT_EQ(host.data[0][0], 1.0f + 0.7071067f * 4.0f);
    EXPECT_FLOAT_EQ(host.data[2][0], 0.0f);
}

TEST(StreamManager, AuxiliaryFoldDownAndLfeNeverPilesUp)
{
    N4StreamManager sm;
    sm.prepare(kFrames, 2, 2); // stereo main plus one aux pair on channels 2, 3
    sm.pairs[1].enabled = 1;
    Host host(4);
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
        writeChannels(sm.busBuffers(1, 6), {0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 5.0f});
        sm.endBlock(kFrames, 0);
        EXPECT_FLOAT_EQ(host.data[2][0], 0.7071067f * 2.0f);
        EXPECT_EQ(sm.pairs[1].right.data()[0], 0.0f) << block;
    }
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    writeChannels(sm.busBuffers(1, 8), {0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 5.0f, 0.0f, 0.0f});
    sm.endBlock(kFrames, 0);
    EXPECT_FLOAT_EQ(host.data[3][0], 0.7071067f * 2.0f + 0.5f);
}

TEST(StreamManager, MasterAuxTakesBusZeroAndBlocksOutsideTheBuffersAreRefused)
{
    N4StreamManager sm;
    sm.prepare(kFrames, 2, 2);
    Host host(2);
    sm.masterAux = 1;
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    EXPECT_EQ(sm.busBuffers(0, 3), sm.masterMix.channels);
    EXPECT_EQ(sm.masterMixRequested, 3);
    EXPECT_EQ(sm.busBuffers(-4, 2), sm.pairs[0].roles); // a negative bus counts as the main pair
    EXPECT_FALSE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 1));
    EXPECT_FALSE(sm.beginBlock(nullptr, host.ptrs.data(), -1, 0));
}

TEST(StreamManager, MissingHostChannelsAreNeverWritten)
{
    N4StreamManager sm;
    sm.prepare(kFrames, 1, 0); // a host with one output
    Host host(1);
    ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    writeChannels(sm.busBuffers(0, 2), {1.0f, 2.0f});
    sm.endBlock(kFrames, 0);
    EXPECT_FLOAT_EQ(host.data[0][0], 1.0f);
}

// ---------------------------------------------------------------------------------

struct OutputFixture : ::testing::Test {
    void SetUp() override
    {
        sm.prepare(kFrames, 2, 2);
        out.streamManager = &sm;
        out.rampStep = 1.0f / kFrames;
        out.outputBus = 1;
        out.update();
        out.settleGains();
        ASSERT_TRUE(sm.beginBlock(nullptr, host.ptrs.data(), kFrames, 0));
    }
    void run(int count)
    {
        std::vector<float*> ch;
        for (auto& c : input)
            ch.push_back(c.data());
        out.process(ch.data(), kFrames, 0, count);
    }
    N4StreamManager sm;
    N4SendAndOutput out;
    Host host{2};
    std::vector<std::vector<float>> input{8, std::vector<float>(kFrames, 1.0f)};
};

TEST_F(OutputFixture, PanLaw)
{
    EXPECT_NEAR(out.target[N4SendAndOutput::kLeft], 0.99999f, 1e-5f);
    EXPECT_NEAR(out.target[N4SendAndOutput::kRight], 0.99999f, 1e-5f);
    out.setParameter(N4SendAndOutput::kPan, 0.0f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kLeft], 1.4142137f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kRight], 0.0f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kCentre], 1.0f);
}

TEST_F(OutputFixture, LevelRampsOverTheBlockButBusChangeJumps)
{
    out.setParameter(N4SendAndOutput::kLevel, 0.0f);
    run(1);
    // Ramps from ~1 down towards 0: first sample full, last sample nearly silent.
    EXPECT_NEAR(host.data[0][0], 0.99999f, 1e-4f);
    EXPECT_NEAR(host.data[0][kFrames - 1], 0.99999f / kFrames, 1e-4f);
    EXPECT_EQ(out.current[N4SendAndOutput::kLeft], 0.0f);

    out.setParameter(N4SendAndOutput::kLevel, 1.0f);
    out.setParameter(N4SendAndOutput::kOutputBus, 2.0f / 32.0f); // Out 2: no ramp
    EXPECT_EQ(out.outputBus, 2);
    EXPECT_EQ(out.current[N4SendAndOutput::kLeft], out.target[N4SendAndOutput::kLeft]);
}

TEST_F(OutputFixture, ChannelCountsMapToRoles)
{
    out.setParameter(N4SendAndOutput::kPan, 0.0f); // left gain 1.414, right 0
    out.settleGains();
    run(3); // third channel goes to left surround, which is the left host channel
    EXPECT_FLOAT_EQ(host.data[0][0], 2.0f * 1.4142137f);
    EXPECT_FLOAT_EQ(host.data[1][0], 0.0f);
    run(9); // more than 8 channels mixes nothing
    EXPECT_FLOAT_EQ(host.data[0][0], 2.0f * 1.4142137f);
}

TEST_F(OutputFixture, SendsPreAndPostFaderAndDisabledOutputs)
{
    out.setParameter(N4SendAndOutput::kSend1On, 1.0f);
    out.setParameter(N4SendAndOutput::kSend1Level, 0.5f);
    out.setParameter(N4SendAndOutput::kLevel, 0.5f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kSend1], 0.25f); // post-fader
    out.setParameter(N4SendAndOutput::kSend1PreFader, 1.0f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kSend1], 0.5f);
    out.setParameter(N4SendAndOutput::kSend1PreFader, 0.0f);

    // Disabled outputs silence the output but leave post-fader sends until re-enabled.
    out.setParameter(N4SendAndOutput::kOutputsEnabled, 0.0f);
    EXPECT_EQ(out.target[N4SendAndOutput::kLeft], 0.0f);
    out.setParameter(N4SendAndOutput::kLevel, 1.0f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kSend1], 0.25f);
    out.setParameter(N4SendAndOutput::kOutputsEnabled, 1.0f);
    EXPECT_FLOAT_EQ(out.target[N4SendAndOutput::kSend1], 0.5f);

    out.setParameter(N4SendAndOutput::kSendsEnabled, 0.0f);
    EXPECT_EQ(out.target[N4SendAndOutput::kSend1], 0.0f);
}

TEST_F(OutputFixture, BusZeroWithoutPatchBusMixesOnlyTheSends)
{
    out.outputBus = 0;
    out.setParameter(N4SendAndOutput::kSend1On, 1.0f);
    out.setParameter(N4SendAndOutput::kSend1Level, 1.0f);
    out.settleGains();
    run(2);
    EXPECT_EQ(host.data[0][0], 0.0f);
    EXPECT_EQ(sm.sends[0].usedChannels, 2);
    EXPECT_FLOAT_EQ(sm.sends[0].channels[0][0], 1.0f);

    std::uint8_t flag = 0;
    out.patchBusFlag = &flag;
    run(1);
    EXPECT_EQ(flag, 1);
    EXPECT_GT(sm.patchBus.channels[0][0], 0.0f);
}

TEST(MixAddRamp, AddsWithARisingGain)
{
    float dst[4] = {1, 1, 1, 1};
    const float src[4] = {1, 1, 1, 1};
    mixAddRamp(dst, src, 4, 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(dst[0], 1.0f);
    EXPECT_FLOAT_EQ(dst[3], 2.5f);
}

} // namespace
