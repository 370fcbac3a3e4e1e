#include "engine/core/N4Effect.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/N4Part.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zel::N4;

namespace {

constexpr std::uint32_t kIn = zelPlugin::kProcessInputSilent;
constexpr std::uint32_t kOut = zelPlugin::kProcessOutputSilent;

TEST(N4Part, FlagsWordBehaviour)
{
    N4Part part(nullptr, nullptr);
    struct Case { std::uint32_t in; std::uint32_t out; } cases[] = {
        {kIn, kIn},                 // silent input: unchanged
        {kIn | kOut, kIn | kOut},   // whatever the output bit was
        {kOut, 0},                  // sound in: output not silent
        {0, 0},
        {kOut | 0x300000, 0x300000}, // the layout bits stay
        {kOut | 4, 4},              // the clear request is left to the caller
    };
    float buf[4] = {1, 2, 3, 4};
    float* ch[1] = {buf};
    for (const Case& c : cases) {
        std::uint32_t flags = c.in;
        part.process(ch, ch, 4, &flags, 0);
        EXPECT_EQ(flags, c.out) << c.in;
    }
    EXPECT_EQ(buf[3], 4.0f); // audio untouched
    part.process(ch, ch, 4, nullptr, 0);
}

TEST(N4Part, NoParametersAndNoMidi)
{
    zqStreamInfo info;
    zqDSP parent(nullptr, &info);
    N4Part* part = new N4Part(&parent, &info);
    EXPECT_EQ(part->getParameterCount(true), 0);
    EXPECT_EQ(part->getParameterCount(false), 0);
    const N4Event e = N4Event::noteOn(60, 100, 1.0f);
    EXPECT_FALSE(part->midiEvent(&e));
    const std::uint8_t msg[3] = {0x90, 60, 100};
    EXPECT_FALSE(part->midiIn(msg, 0, true));
    part->release();
}

TEST(N4PartKind, RulesOfEachKind)
{
    struct Row {
        std::uint32_t kind;
        bool midi, fades, silencesChildren, soloSwitches, soloWithholds, soloMutes, bypassed;
    } rows[] = {
        {MidiGroup, true, true, true, false, false, false, false},
        {MidiProcessor, true, false, false, false, true, false, false},
        {Instrument, true, true, false, true, true, true, false},
        {MidiDrivenEffect, true, true, false, false, true, false, false},
        {AudioEffect, false, true, false, false, false, false, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(n4KindReceivesMidi(r.kind), r.midi) << r.kind;
        EXPECT_EQ(n4KindMuteFades(r.kind), r.fades) << r.kind;
        EXPECT_EQ(n4KindMuteSilencesChildren(r.kind), r.silencesChildren) << r.kind;
        EXPECT_EQ(n4KindSoloSwitchesPatch(r.kind), r.soloSwitches) << r.kind;
        EXPECT_EQ(n4KindSoloWithholdsMidi(r.kind), r.soloWithholds) << r.kind;
        EXPECT_EQ(n4KindSoloMutes(r.kind), r.soloMutes) << r.kind;
        EXPECT_EQ(n4KindBypassedWithEffects(r.kind), r.bypassed) << r.kind;
    }
}

TEST(N4Effect, PrepareDerivesRampAndTail)
{
    struct Case { float rate; int maxBlock; float ramp; int tail; } cases[] = {
        {44100.0f, 8192, 1.0f / 8192.0f, 8820},
        {44100.0f, 512, 32.0f / 44100.0f, 8820},
        {48000.0f, 512, 32.0f / 48000.0f, 9600},
        {96000.0f, 1536, 32.0f / 96000.0f, 19200},
    };
    for (const Case& c : cases) {
        zqStreamInfo info;
        info.setSampleRate(c.rate);
        info.setMaxBlockSize(c.maxBlock);
        N4Effect fx(nullptr, &info);
        EXPECT_FLOAT_EQ(fx.rampStep, c.ramp) << c.rate << " " << c.maxBlock;
        EXPECT_EQ(fx.tailLength, c.tail);
        EXPECT_FLOAT_EQ(fx.inverseSampleRate, 1.0f / c.rate);
        EXPECT_EQ(fx.getStreamInfo(), &info);
        fx.tailRemaining = 5;
        EXPECT_TRUE(fx.prepare(nullptr));
        EXPECT_EQ(fx.tailRemaining, 0);
        EXPECT_EQ(fx.getStreamInfo(), &info); // kept
    }
    N4Effect bare(nullptr, nullptr);
    EXPECT_EQ(bare.tailLength, 8820);
    EXPECT_FLOAT_EQ(bare.rampStep, 32.0f / 44100.0f);
}

TEST(N4Effect, TailKeepsProcessingAfterSilenceThenSkips)
{
    zqStreamInfo info;
    info.setSampleRate(1000.0f); // tail 200 samples
    N4Effect fx(nullptr, &info);
    ASSERT_EQ(fx.tailLength, 200);

    std::uint32_t flags = kIn;
    EXPECT_FALSE(fx.runTail(&flags, 64)); // right after prepare silence is skipped
    EXPECT_EQ(flags, kIn | kOut);

    flags = kOut;
    EXPECT_TRUE(fx.runTail(&flags, 64)); // sound
    EXPECT_EQ(flags, 0u);
    int processed = 0;
    for (int block = 0; block < 10; ++block) {
        flags = kIn;
        if (fx.runTail(&flags, 64))
            ++processed;
    }
    EXPECT_EQ(processed, 4); // 200 samples rounded up to whole 64-sample blocks
    EXPECT_TRUE(flags & kOut);
}

TEST(N4Effect, DefaultProcessClearsAtMostSixOutputs)
{
    zqStreamInfo info;
    info.setNumOutputs(8);
    N4Effect fx(nullptr, &info);
    std::vector<std::vector<float>> data(8, std::vector<float>(4, 1.0f));
    std::vector<float*> ch;
    for (auto& d : data)
        ch.push_back(d.data());
    std::uint32_t flags = 4;
    fx.process(ch.data(), ch.data(), 4, &flags, 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(data[5][3], 0.0f);
    EXPECT_EQ(data[6][0], 1.0f);
}

TEST(DelayRatio, TextBothWays)
{
    const zqParameterTypeDelayRatio& t = kDelayRatio;
    char buf[kParameterTextSize];
    struct Shown { float x; const char* text; } shown[] = {{0.0f, "50:100"}, {0.5f, "100:100"}, {1.0f, "100:50"},
                                                          {0.75f, "100:75"}};
    for (const Shown& s : shown) {
        t.toString(buf, s.x);
        EXPECT_STREQ(buf, s.text);
    }
    struct Read { const char* text; float x; } reads[] = {
        {"100:100", 0.5f}, {"120:60", 1.0f}, {"60:120", 0.0f}, {"abc", 0.3f}, {"100:75", 0.75f},
        {"0:0", 0.0f}, {"80", 0.3f}, // the right side keeps 100: 80/100 - 0.5
    };
    for (const Read& r : reads)
        EXPECT_NEAR(t.fromString(r.text, 0.3f), r.x, 1e-6f) << r.text;
    EXPECT_EQ(t.fromString("xyz", 0.9f), 0.9f);
}

TEST(LfoRate, MappingTextAndNewtonSolve)
{
    const zqParameterTypeLfoRate& t = kLfoRate001To20Hz;
    EXPECT_NEAR(t.toPlain(0.0f), 0.01f, 1e-6f);
    EXPECT_FLOAT_EQ(t.toPlain(0.5f), 1.0f);
    EXPECT_NEAR(t.toPlain(1.0f), 20.0f, 1e-4f);
    char buf[kParameterTextSize];
    t.toString(buf, 0.5f);
    EXPECT_STREQ(buf, "1.00");
    t.toString(buf, 1.0f);
    EXPECT_STREQ(buf, "20.0");
    EXPECT_NEAR(t.fromString("0.01", 0.3f), 0.0f, 1e-6f);
    EXPECT_NEAR(t.fromString("5", 0.3f), 0.7877f, 1e-3f);
    EXPECT_EQ(t.fromString("25", 0.3f), 1.0f);
    EXPECT_NEAR(t.fromString("1", 0.3f), 0.5053f, 1e-3f);
    EXPECT_EQ(t.fromString("abc", 0.3f), 0.3f);
    EXPECT_EQ(t.fromString("0.0001", 0.3f), 0.0f); // below the minimum: not below 0
    EXPECT_STREQ(t.getUnit(), "Hz");
    EXPECT_NEAR(kLfoRate0To10s.toPlain(0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(kLfoRate001To100Hz.toPlain(1.0f), 100.0f, 1e-3f);
}

} // namespace
