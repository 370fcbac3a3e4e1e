#include <gtest/gtest.h>

#include "framework/zqStreamInfo.h"

TEST(StreamInfo, Defaults)
{
    zqStreamInfo s;
    EXPECT_EQ(s.getId(), zel::InterfaceId::StreamInfo);
    EXPECT_FLOAT_EQ(s.getSampleRate(), 44100.0f);
    EXPECT_EQ(s.getMaxBlockSize(), 8192);
    EXPECT_EQ(s.getNumInputs(), 2);
    EXPECT_EQ(s.getNumOutputs(), 2);
    EXPECT_DOUBLE_EQ(s.getTempo(), 120.0);
    EXPECT_DOUBLE_EQ(s.getBarLength(), 4.0);
    EXPECT_DOUBLE_EQ(s.getBeatsPerSample(), 2.0 / 44100.0);
    EXPECT_DOUBLE_EQ(s.getSamplesPerBeat(), 22050.0);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_FALSE(s.isOffline());
    EXPECT_EQ(s.getBufferA(), nullptr);
    EXPECT_EQ(s.getBufferB(), nullptr);
}

TEST(StreamInfo, TempoAndRateRecomputeDerivedValues)
{
    zqStreamInfo s;
    EXPECT_FALSE(s.setTempo(120.0));
    EXPECT_TRUE(s.setTempo(90.0));
    EXPECT_NEAR(s.getSamplesPerBeat(), 29400.0, 1e-6);
    EXPECT_TRUE(s.setTempo(120.0));
    EXPECT_FALSE(s.setSampleRate(48000.0f));
    EXPECT_NEAR(s.getBeatsPerSample(), 1.0 / 24000.0, 1e-15);
    EXPECT_NEAR(s.getSamplesPerBeat(), 24000.0, 1e-6);
}

TEST(StreamInfo, AdvanceAndPlainSetters)
{
    zqStreamInfo s;
    EXPECT_NEAR(s.advance(22050), 1.0, 1e-12);
    EXPECT_NEAR(s.getPosition(), 1.0, 1e-12);
    const double before = s.getBeatsPerSample();
    EXPECT_DOUBLE_EQ(s.setTempoValue(60.0), 60.0);
    EXPECT_DOUBLE_EQ(s.getBeatsPerSample(), before);
    EXPECT_EQ(s.setMaxBlockSize(1536), 1536);
    EXPECT_EQ(s.getMaxBlockSize(), 1536);
    EXPECT_TRUE(s.setPlaying(true));
    EXPECT_TRUE(s.isPlaying());
    EXPECT_DOUBLE_EQ(s.setBarOffset(1.5), 1.5);
    EXPECT_DOUBLE_EQ(s.getBarOffset(), 1.5);
}
