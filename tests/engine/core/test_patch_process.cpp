// Block processing: mute, solo and bypass crossfades and run states, meters, silent
// patches, aux-effect patches and the settings block handed to the parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

// An instrument whose output at sample s of a block is s + 1 on both channels.
class RampSynth : public zqDSP {
public:
    RampSynth(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    void process(float**, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < frames; ++s)
                out[c][offset + s] += static_cast<float>(s + 1);
        *flags &= ~2u;
    }
};

struct ProcessRig : PatchRig {
    explicit ProcessRig(const std::string& parts, int blockSize = 64) : PatchRig(blockSize)
    {
        N4ModuleRegistry::registerModule("TestRamp", &make<RampSynth>, Instrument);
        EXPECT_TRUE(load("<N4Patch>" + parts + "</N4Patch>"));
        for (int i = 0; i < patch->getPartCount(); ++i)
            if (auto* s = dynamic_cast<TestSynth*>(patch->getPartObject(i)))
                s->alwaysOn = true;
    }
    std::uint32_t state(int part) const { return patch->getPartRecord(part)->runState; }
};

// A part that keeps what enters it on channel 0 and passes it on unchanged.
class InputTap : public zqDSP {
public:
    InputTap(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    void process(float**, float** out, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        for (int s = 0; s < frames; ++s)
            seen.push_back(out[0][offset + s]);
        if (!(*flags & 1u))
            *flags &= ~2u;
    }
    std::vector<float> seen;
};

float meter(N4Patch& p)
{
    std::int32_t size = 0;
    return *static_cast<const float*>(p.getData(N4Patch::kDataMeter, &size));
}

} // namespace

TEST(PatchProcess, MutedPartFadesOverOneThirtySecondOfASecondThenStops)
{
    ProcessRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    rig.block();
    const float level = rig.out(0, 10); // the patch's output gain on a 1.0 signal
    EXPECT_NEAR(level, 1.0f, 0.001f);
    EXPECT_EQ(rig.state(0), kRunRunning);

    p.setPartParameterAt(0, 'mute', 1.0f);
    const float ramp = 32.0f / 44100.0f;
    std::vector<float> out;
    int blocksUntilOff = 0;
    while (rig.state(0) != kRunOff && blocksUntilOff < 100) {
        rig.block();
        ++blocksUntilOff;
        for (int s = 0; s < rig.frames; ++s)
            out.push_back(rig.out(0, s) / level);
    }
    // 1378 samples at 44.1 kHz: the fade ends in the 22nd block of 64.
    EXPECT_EQ(blocksUntilOff, 22);
    for (std::size_t n = 0; n < 1344; n += 97)
        EXPECT_NEAR(out[n], 1.0f - static_cast<float>(n) * ramp, 1e-3f) << n;
    EXPECT_NEAR(out.back(), 0.0f, 1e-3f);
    const int callsWhenOff = logOf(p, 0).processCalls;
    rig.block();
    EXPECT_EQ(logOf(p, 0).processCalls, callsWhenOff); // off: not run
    EXPECT_FLOAT_EQ(rig.out(0, 5), 0.0f);

    // Unmuted before the idle: still silent; after the idle it fades back in.
    p.setPartParameterAt(0, 'mute', 0.0f);
    rig.block();
    EXPECT_EQ(rig.state(0), kRunOff);
    EXPECT_FLOAT_EQ(rig.out(0, 5), 0.0f);
    const int preparesBefore = logOf(p, 0).prepares;
    p.idle();
    EXPECT_EQ(rig.state(0), kRunReady);
    EXPECT_EQ(logOf(p, 0).prepares, preparesBefore + 1);
    rig.block();
    EXPECT_EQ(rig.state(0), kRunFading);
    EXPECT_NEAR(rig.out(0, 0) / level, 0.0f, 1e-3f);
    EXPECT_NEAR(rig.out(0, 63) / level, 63 * ramp, 1e-3f);
    for (int i = 0; i < 25; ++i)
        rig.block();
    EXPECT_EQ(rig.state(0), kRunRunning);
    EXPECT_NEAR(rig.out(0, 5), level, 1e-4f);
}

// A running signal (1.0) enters the part under test. Switched back on, an effect takes it
// in over the fade, from 0 without a jump, as its output fades in: a reset effect that
// took it at once would answer the abrupt start from its lines after the fade. Muting
// leaves its input whole, a part running since the patch was prepared takes it whole
// from the first block, and an instrument (which adds its sound to what enters it) takes
// it at once.
TEST(PatchProcess, EffectSwitchedBackOnTakesItsInputInOverTheFade)
{
    N4ModuleRegistry::registerModule("TestEffectTap", &make<InputTap>, AudioEffect);
    N4ModuleRegistry::registerModule("TestDrivenTap", &make<InputTap>, MidiDrivenEffect);
    N4ModuleRegistry::registerModule("TestInstrumentTap", &make<InputTap>, Instrument);
    const float ramp = 32.0f / 44100.0f;
    const int fade = 1378; // samples of a whole fade at 44.1 kHz
    for (const char* type : {"TestEffectTap", "TestDrivenTap", "TestInstrumentTap"}) {
        SCOPED_TRACE(type);
        const bool effect = std::string(type) != "TestInstrumentTap";
        ProcessRig rig(partXml("TestSynth") + partXml(type));
        N4Patch& p = *rig.patch;
        auto& tap = dynamic_cast<InputTap&>(*p.getPartObject(1));
        rig.block();
        ASSERT_EQ(tap.seen.size(), 64u);
        EXPECT_FLOAT_EQ(tap.seen[0], 1.0f);

        p.setPartParameterAt(1, 'mute', 1.0f);
        tap.seen.clear();
        while (rig.state(1) != kRunOff && tap.seen.size() < 4000)
            rig.block();
        ASSERT_EQ(rig.state(1), kRunOff);
        for (float v : tap.seen)
            ASSERT_FLOAT_EQ(v, 1.0f);

        p.setPartParameterAt(1, 'mute', 0.0f);
        p.idle();
        ASSERT_EQ(rig.state(1), kRunReady);
        tap.seen.clear();
        while (tap.seen.size() < 2000)
            rig.block();
        EXPECT_EQ(rig.state(1), kRunRunning);
        if (!effect) {
            EXPECT_FLOAT_EQ(tap.seen[0], 1.0f);
            continue;
        }
        EXPECT_NEAR(tap.seen[0], 0.0f, 1e-5f);
        EXPECT_NEAR(tap.seen[fade / 2], 0.5f, 0.01f);
        float largestStep = 0.0f;
        for (std::size_t i = 1; i < tap.seen.size(); ++i) {
            ASSERT_GE(tap.seen[i], tap.seen[i - 1]) << i;
            largestStep = std::max(largestStep, tap.seen[i] - tap.seen[i - 1]);
        }
        EXPECT_LT(largestStep, 1.6f * ramp);
        for (std::size_t i = 1408; i < tap.seen.size(); ++i)
            ASSERT_FLOAT_EQ(tap.seen[i], 1.0f) << i; // whole from the block after the fade on
    }
}

TEST(PatchProcess, MutedProcessorSwitchesAtOnceAndLetsItsChildrenPlay)
{
    ProcessRig rig(partXml("TestProcessor") + partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    rig.block();
    p.setPartParameterAt(0, 'mute', 1.0f);
    rig.block();
    EXPECT_EQ(rig.state(0), kRunOff);
    EXPECT_EQ(rig.state(1), kRunRunning);
    const int calls = logOf(p, 1).processCalls;
    rig.block();
    EXPECT_EQ(logOf(p, 1).processCalls, calls + 1);
    EXPECT_NEAR(rig.out(1, 7), 1.0f, 0.001f);
}

TEST(PatchProcess, SoloAppliesToLaterPartsAtOnceAndToEarlierOnesFromTheNextBlock)
{
    ProcessRig rig(partXml("TestSynth") + partXml("TestSynth") + partXml("TestSynth") + partXml("TestEffect"));
    N4Patch& p = *rig.patch;
    rig.block();
    p.setPartParameterAt(1, 'solo', 1.0f);
    rig.block();
    EXPECT_EQ(rig.state(0), kRunRunning);
    EXPECT_EQ(rig.state(1), kRunRunning);
    EXPECT_EQ(rig.state(2), kRunFading);
    EXPECT_EQ(rig.state(3), kRunRunning); // solo does not touch effects
    std::int32_t size = 0;
    EXPECT_EQ(*static_cast<const std::uint8_t*>(p.getData(N4Patch::kDataSoloByte, &size)), 1);
    rig.block();
    EXPECT_EQ(rig.state(0), kRunFading);
}

TEST(PatchProcess, BypassAllEffectsFadesAudioEffectsOnly)
{
    ProcessRig rig(partXml("TestSynth") + partXml("TestEffect") + partXml("TestDrivenFx"));
    N4Patch& p = *rig.patch;
    rig.block();
    p.setParameter(N4Patch::kBypassAllFX, 1.0f);
    for (int i = 0; i < 30; ++i)
        rig.block();
    EXPECT_EQ(rig.state(0), kRunRunning);
    EXPECT_EQ(rig.state(1), kRunOff);
    EXPECT_EQ(rig.state(2), kRunRunning);
}

TEST(PatchProcess, MetersReadSparseSamplesAndResetWhenRead)
{
    ProcessRig rig(partXml("TestRamp"));
    N4Patch& p = *rig.patch;
    rig.block(3);
    EXPECT_NEAR(meter(p), std::log(3.0f) * 0.14f + 1.0f, 1e-5f); // only sample 2
    EXPECT_FLOAT_EQ(meter(p), 0.0f);                             // reset by the read
    rig.block(2);
    EXPECT_FLOAT_EQ(meter(p), 0.0f); // a block of 2 reads nothing
    rig.block(20);
    EXPECT_NEAR(meter(p), std::log(17.0f) * 0.14f + 1.0f, 1e-5f); // samples 2, 4, 8, 16
    rig.block(20);
    std::int32_t size = 0;
    const auto* stereo = static_cast<const float*>(p.getData(N4Patch::kDataStereoMeter, &size));
    EXPECT_EQ(size, 8);
    EXPECT_NEAR(stereo[0], std::log(0.5f * 17.0f) * 0.14f + 1.0f, 1e-5f);
    EXPECT_NEAR(stereo[1], std::log(0.5f * 17.0f) * 0.14f + 1.0f, 1e-5f);
}

TEST(PatchProcess, SilentPatchSendsNothing)
{
    ProcessRig rig(partXml("TestEffect"));
    rig.block();
    EXPECT_EQ(rig.patch->soundingParts(), 0);
    EXPECT_FLOAT_EQ(meter(*rig.patch), 0.0f);
    EXPECT_FLOAT_EQ(rig.out(0, 3), 0.0f);
}

TEST(PatchProcess, MutedAuxPatchPassesItsBusWithEffectsBypassed)
{
    ProcessRig rig(partXml("TestEffect"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kAuxEffectPatch, 0.4f); // renders send 1
    p.setPartParameterAt(0, 0, 0.0f);               // the effect silences what it gets
    p.prepare(&rig.info);
    auto run = [&]() {
        rig.streams.beginBlock(rig.inputPtrs, rig.hostPtrs, rig.frames, 0);
        N4StreamManager::SendBus& bus = rig.streams.sends[0];
        bus.usedChannels = 2;
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < rig.frames; ++s)
                bus.channels[c][s] = 0.5f;
        std::uint32_t flags = 0;
        p.process(rig.streams.patchBus.channels, rig.streams.patchBus.channels, rig.frames, &flags, 0);
        rig.streams.endBlock(rig.frames, 0);
    };
    run();
    EXPECT_FLOAT_EQ(meter(p), 0.0f); // the effect runs and silences the bus
    p.setParameter(N4Patch::kMute, 1.0f);
    for (int i = 0; i < 30; ++i)
        run();
    EXPECT_EQ(rig.state(0), kRunOff);
    meter(p);
    run();
    // The bus signal passes the bypassed effect (times the aux return gain, 2 x 0.7072^2).
    EXPECT_NEAR(meter(p), std::log(0.5f * 2.0f * 0.7072f * 0.7072f) * 0.14f + 1.0f, 1e-4f);
}

TEST(PatchProcess, SettingsBlockReachesPartsWithLfoDepthAndMuteGains)
{
    ProcessRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kMod1Dest, 0.2f);  // Pitch
    p.setParameter(N4Patch::kMod1Depth, 1.0f);
    p.setParameter(N4Patch::kMod2Dest, 0.8f);  // Amp
    p.setParameter(N4Patch::kMod2Source, 0.8f);
    p.setParameter(N4Patch::kEdit1 + 2, 0.7f);
    rig.block();
    const N4PatchSettings& s = logOf(p, 0).lastSettings;
    EXPECT_NEAR(s.lfo1Depth, 0.6931472f, 1e-6f);
    EXPECT_EQ(s.lfo1Dest, 2);
    EXPECT_EQ(s.lfo2Dest, 5);
    EXPECT_EQ(s.lfo2Sources[0], 8);
    EXPECT_EQ(s.lfo2Sources[1], 2);
    EXPECT_EQ(s.lfo2AmpMode, 4);
    EXPECT_NEAR(s.lfo2Weight, 0.7f, 1e-6f);
    EXPECT_FLOAT_EQ(s.knobs[2], 0.7f);
    EXPECT_EQ(s.currentKeyswitch, -1);
    EXPECT_FLOAT_EQ(s.partSends, 1.0f);
    p.setParameter(N4Patch::kMute, 1.0f);
    rig.block();
    EXPECT_FLOAT_EQ(logOf(p, 0).lastSettings.partSends, 0.0f);
    EXPECT_FLOAT_EQ(logOf(p, 0).lastSettings.partOutputs, 0.0f);
    EXPECT_FLOAT_EQ(logOf(p, 0).lastSettings.levelGain, 0.0f);
}
