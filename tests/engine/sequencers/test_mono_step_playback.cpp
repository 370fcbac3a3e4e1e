// The step sequencer's playback through the engine: pattern keys, lane clocks, ping-pong,
// gates, chords, scale correction, speed, latch and stop, requests from the editor.
#include "seq_rig.h"
#include "tools/n4render/N4Render.h"

using namespace seqrig;
using S = MonoStepSequencer;

namespace {

std::vector<long long> times(const std::vector<std::pair<long long, int>>& v)
{
    std::vector<long long> t;
    for (const auto& e : v)
        t.push_back(e.first);
    return t;
}
std::vector<int> notes(const std::vector<std::pair<long long, int>>& v)
{
    std::vector<int> n;
    for (const auto& e : v)
        n.push_back(e.second);
    return n;
}

} // namespace

TEST(MonoStepPlayback, DefaultPatternOnKey36)
{
    SeqRig rig;
    rig.press(0, 36);
    rig.run(2 * 96000);
    const auto on = rig.ons();
    ASSERT_EQ(on.size(), 16u);
    for (std::size_t i = 0; i < on.size(); ++i) {
        EXPECT_EQ(on[i].first, static_cast<long long>(i) * 12000) << i; // 0, 12,000 .. 84,000, then again from 96,000
        EXPECT_EQ(on[i].second, 24);
    }
    for (const auto& e : rig.out().entries)
        if (e.event.isNoteOn()) {
            EXPECT_EQ(e.event.data2, 100);
            EXPECT_EQ(e.event.type, 0x10);
            EXPECT_EQ(e.event.reserved, 1); // sent by the step sequencer
            EXPECT_FLOAT_EQ(e.event.gain, 1.0f);
        }
    // The gate (1/16 = 6,000 samples) counts from the step's own sample, not the block start.
    std::vector<long long> gateEnds;
    for (const auto& e : rig.out().entries)
        if (e.event.isNoteOff() && e.event.data1 == 24 && e.sample % 12000 != 0)
            gateEnds.push_back(e.sample);
    ASSERT_GE(gateEnds.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(gateEnds[i], static_cast<long long>(i) * 12000 + 6000);
    EXPECT_TRUE(seq(rig).isPlaying());
}

TEST(MonoStepPlayback, PingPongPlaysTheEndStepsTwiceOneStepApart)
{
    SeqRig rig;
    Pattern p;
    auto& l = p.lane(0);
    l.active = 1;
    l.pingPong = 1;
    l.loopStart = 0;
    l.loopEnd = 4;
    for (int s = 0; s < 4; ++s) {
        l.steps[s].flags = 1;
        l.steps[s].transpose = s;
    }
    ASSERT_TRUE(p.send(rig));
    rig.press(0, 36);
    rig.run(10 * 6000);
    const auto on = rig.ons();
    ASSERT_GE(on.size(), 10u);
    const std::vector<int> played = notes(on);
    EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + 10),
              (std::vector<int>{24, 25, 26, 27, 27, 26, 25, 24, 24, 25}));
    // Turns inside a block keep the steps one step length (6,000 samples) apart.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(on[i].first, static_cast<long long>(i) * 6000) << i;
}

TEST(MonoStepPlayback, ScaleCorrectionAgainstThePlayedRoot)
{
    struct Case { int scaleTypeItem; int scaleRootItem; int rootKey; int transpose; int expected; } cases[] = {
        {2, 4, 60, +1, 26}, // Major on C: C + 1 is corrected up to D
        {2, 4, 61, 0, 25},  // the played root itself is never corrected
        {2, 4, 60, 0, 24},
        {1, 4, 60, +1, 25}, // Chromatic: no correction
        {0, 4, 60, +1, 25}, // From Master: Chromatic
        {3, 4, 60, +4, 27}, // Minor on C: E down to E flat
        {5, 4, 60, +1, 27}, // Blues on C: C# up 2
    };
    for (const Case& c : cases) {
        SeqRig rig;
        Pattern p;
        p.lane(0).active = 1;
        p.lane(0).steps[0].flags = 1;
        p.lane(0).steps[0].transpose = c.transpose;
        ASSERT_TRUE(p.send(rig));
        rig.setStep(0, S::kScaleType, c.scaleTypeItem);
        rig.setStep(0, S::kScaleRoot, c.scaleRootItem);
        rig.press(0, c.rootKey);
        rig.press(0, 36);
        rig.run(2048);
        ASSERT_FALSE(rig.ons().empty());
        EXPECT_EQ(rig.ons()[0].second, c.expected) << c.scaleTypeItem << " " << c.rootKey << " " << c.transpose;
    }
}

TEST(MonoStepPlayback, ChordsVoiceFromTheRootAndDropNotesAboveTheRange)
{
    struct Case { int chord; int transpose; int octave; std::vector<int> expected; } cases[] = {
        {1, 0, 0, {24, 31, 36, 40, 43, 48}},                 // Major
        {15, 0, 0, {24, 30, 33, 39, 42, 48}},                // dim 7
        {26, 0, 0, {24, 31, 34, 40, 43, 49}},                // Major 7b9
        {1, 24, 5, {108, 115, 120, 124, 127}},               // 132 is dropped, not wrapped
        {0, 24, 5, {108}},
    };
    for (const Case& c : cases) {
        SeqRig rig;
        Pattern p;
        p.lane(0).active = 1;
        p.lane(0).steps[0].flags = 1;
        p.lane(0).steps[0].chord = c.chord;
        p.lane(0).steps[0].transpose = c.transpose;
        ASSERT_TRUE(p.send(rig));
        const std::int32_t octave = c.octave;
        ASSERT_TRUE(rig.part(0)->setData('slB1', &octave, 4));
        rig.press(0, 36);
        rig.run(8000);
        EXPECT_EQ(notes(rig.ons()), c.expected) << c.chord;
        for (const auto& e : rig.out().entries)
            EXPECT_LE(e.event.data1, 127);
        // Each note ends with the gate.
        int gateOffs = 0;
        for (const auto& off : rig.offs())
            gateOffs += off.first == 6000;
        EXPECT_EQ(gateOffs, static_cast<int>(c.expected.size()));
    }
}

TEST(MonoStepPlayback, LowestNoteEndsToo)
{
    // Note 0 (transpose -24) gets its gate's note-off like any other note.
    SeqRig rig;
    Pattern p;
    p.lane(0).active = 1;
    p.lane(0).steps[0].flags = 1;
    p.lane(0).steps[0].transpose = -24;
    ASSERT_TRUE(p.send(rig));
    rig.press(0, 36);
    rig.run(8000);
    ASSERT_EQ(notes(rig.ons()), std::vector<int>{0});
    bool ended = false;
    for (const auto& off : rig.offs())
        ended |= off.first == 6000 && off.second == 0;
    EXPECT_TRUE(ended);
}

TEST(MonoStepPlayback, RetriggerEndsTheSoundingNoteAndKeepsOnlyTheNewestGate)
{
    SeqRig rig;
    Pattern p;
    auto& l = p.lane(0);
    l.active = 1;
    l.loopEnd = 8;
    l.steps[0].flags = 1;
    l.steps[0].gate = 12; // 1/4: longer than the step
    l.steps[1].flags = 1;
    l.steps[1].gate = 6;
    ASSERT_TRUE(p.send(rig));
    rig.press(0, 36);
    rig.run(40000);
    // 0: off, on; 6,000: off (retrigger), on; 12,000: the 1/16 gate of the second step.
    // The first step's 1/4 gate (due at 24,000) was dropped by the retrigger.
    const std::vector<std::pair<long long, int>> expectOffs = {{0, 24}, {6000, 24}, {12000, 24}};
    EXPECT_EQ(rig.offs(), expectOffs);
    EXPECT_EQ(notes(rig.ons()), (std::vector<int>{24, 24}));
}

TEST(MonoStepPlayback, SpeedAndLaneSpeeds)
{
    struct Case { int speedItem; int laneSpeed; long long spacing; } cases[] = {
        {1, 2, 6000}, {2, 2, 3000}, {0, 2, 12000}, {1, 0, 3000}, {1, 1, 4000}, {1, 5, 16000},
    };
    for (const Case& c : cases) {
        SeqRig rig;
        Pattern p;
        p.lane(0).active = 1;
        p.lane(0).speed = c.laneSpeed;
        for (int s = 0; s < 16; ++s)
            p.lane(0).steps[s].flags = 1;
        ASSERT_TRUE(p.send(rig));
        rig.setStep(0, S::kSpeed, c.speedItem);
        rig.block(); // the speed change is carried out by the next block
        rig.out().entries.clear();
        rig.press(0, 36);
        rig.run(5 * c.spacing);
        const auto t = times(rig.ons());
        ASSERT_GE(t.size(), 4u) << c.speedItem << "/" << c.laneSpeed;
        const long long start = t[0];
        for (std::size_t i = 1; i < 4; ++i)
            EXPECT_NEAR(static_cast<double>(t[i] - start), static_cast<double>(i * c.spacing), 1.0);
    }
}

TEST(MonoStepPlayback, LatchStopAndTransport)
{
    {   // Latch on: releasing keeps playing; transport stop stops and sends All-Notes-Off.
        SeqRig rig;
        rig.press(0, 36);
        rig.run(20000);
        rig.release(0, 36);
        rig.run(30000);
        EXPECT_TRUE(seq(rig).isPlaying());
        const std::size_t before = rig.ons().size();
        rig.patch->transport(2, 0.0);
        EXPECT_FALSE(seq(rig).isPlaying());
        EXPECT_EQ(rig.allNotesOffs(), 1);
        rig.run(50000);
        EXPECT_EQ(rig.ons().size(), before);
    }
    {   // Latch off: the last release stops.
        SeqRig rig;
        rig.setStep(0, S::kLatch, 0);
        rig.press(0, 36);
        rig.press(0, 37);
        rig.run(20000);
        rig.release(0, 36);
        EXPECT_TRUE(seq(rig).isPlaying());
        rig.release(0, 37);
        EXPECT_FALSE(seq(rig).isPlaying());
        EXPECT_EQ(rig.allNotesOffs(), 1);
    }
    {   // Latch switched off with no key held: stopped by the next block.
        SeqRig rig;
        rig.press(0, 36);
        rig.release(0, 36);
        rig.run(1024);
        rig.setStep(0, S::kLatch, 0);
        EXPECT_TRUE(seq(rig).isPlaying());
        rig.block();
        EXPECT_FALSE(seq(rig).isPlaying());
    }
}

TEST(MonoStepPlayback, StopRequestsAreCarriedOutByTheNextBlock)
{
    SeqRig rig;
    rig.press(0, 36);
    rig.run(1024);
    const int queued = seq(rig).queuedCount();
    // 'N4zz' with a key held: pending; the release then stops even with Latch on.
    ASSERT_TRUE(rig.part(0)->setData('N4zz', nullptr, 0));
    EXPECT_EQ(seq(rig).queuedCount(), queued); // the editor's thread left the queue alone
    rig.block();
    EXPECT_TRUE(seq(rig).isPlaying());
    EXPECT_TRUE(seq(rig).pendingStop());
    rig.release(0, 36);
    EXPECT_FALSE(seq(rig).isPlaying());

    SeqRig idle;
    idle.press(0, 36);
    idle.release(0, 36);
    idle.run(1024);
    ASSERT_TRUE(idle.part(0)->setData('N4zz', nullptr, 0));
    EXPECT_TRUE(seq(idle).isPlaying());
    idle.block();
    EXPECT_FALSE(seq(idle).isPlaying());
    EXPECT_EQ(idle.allNotesOffs(), 1);

    // Output selections send All-Notes-Off from the audio thread too.
    SeqRig sel;
    const std::int32_t device = 1;
    ASSERT_TRUE(sel.part(0)->setData('slA1', &device, 4));
    EXPECT_EQ(sel.allNotesOffs(), 0);
    sel.block();
    EXPECT_EQ(sel.allNotesOffs(), 1);
}

TEST(MonoStepPlayback, PatternKeysRootKeysAndOtherEvents)
{
    SeqRig rig;
    Pattern second;
    second.lane(0).active = 1;
    second.lane(0).steps[0].flags = 1;
    second.lane(0).steps[0].transpose = 5;
    ASSERT_TRUE(second.send(rig, 1));
    rig.press(0, 50);   // neither pattern nor root key: consumed
    rig.press(0, 65);   // root F
    rig.cc(0, 1, 64);   // passed on
    rig.press(0, 37);   // pattern 2
    rig.run(1024);
    EXPECT_EQ(seq(rig).currentPattern(), 1);
    EXPECT_EQ(seq(rig).rootPitchClass(), 5);
    ASSERT_FALSE(rig.ons().empty());
    EXPECT_EQ(rig.ons()[0].second, 24 + 5 + 5);
    int ccs = 0;
    for (const auto& e : rig.out().entries)
        ccs += e.event.type == 0xB0 && e.event.data1 == 1;
    EXPECT_EQ(ccs, 1);
    rig.press(0, 36); // switch while playing
    rig.run(96000);
    EXPECT_EQ(seq(rig).currentPattern(), 0);
    EXPECT_EQ(rig.ons().back().second, 29); // the default pattern's note with root F

    // Module off: everything passes unchanged.
    SeqRig off;
    off.setStep(0, S::kActive, 0);
    off.press(0, 36);
    off.run(1024);
    EXPECT_EQ(notes(off.ons()), std::vector<int>{36});
    EXPECT_FALSE(seq(off).isPlaying());
}

TEST(MonoStepPlayback, SilentLanesAndAutomationLanesKeepTimeWithoutNotes)
{
    SeqRig rig;
    Pattern p;
    p.lane(0).active = 1;
    p.lane(1).active = 1; // automation
    for (int s = 0; s < 16; ++s) {
        p.lane(0).steps[s].flags = 1;
        p.lane(1).steps[s].flags = 1;
        p.lane(1).steps[s].value = 0.5f;
    }
    ASSERT_TRUE(p.send(rig));
    rig.setStep(0, S::kLaneActive1, 0);
    rig.press(0, 36);
    rig.run(3 * 6000 + 100);
    EXPECT_TRUE(rig.ons().empty());
    EXPECT_EQ(seq(rig).laneStep(0), 4); // still in time
    EXPECT_EQ(seq(rig).laneStep(1), 4);
    // Each step is decided when it is scheduled, one step ahead: step 4 stays silent.
    rig.setStep(0, S::kLaneActive1, 1);
    rig.run(12000);
    ASSERT_EQ(rig.ons().size(), 1u);
    EXPECT_EQ(rig.ons()[0].first, 5 * 6000);
}

TEST(MonoStepPlayback, GrooveAndHumanizeShiftSteps)
{
    // 1/16 swing at full depth delays the odd sixteenths by a third of a sixteenth.
    SeqRig rig;
    Pattern p;
    p.lane(0).active = 1;
    for (int s = 0; s < 4; ++s)
        p.lane(0).steps[s].flags = 1;
    ASSERT_TRUE(p.send(rig));
    rig.setStep(0, S::kGrooveMode, 1);
    rig.part(0)->setParameter(S::kGrooveDepth, 1.0f);
    rig.press(0, 36);
    rig.run(24000);
    const auto t = times(rig.ons());
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0], 0);
    EXPECT_NEAR(static_cast<double>(t[1]), 6000 + 2000, 2.0);
    EXPECT_EQ(t[2], 12000);

    // The master groove table (code 59) scaled by its depth.
    SeqRig master;
    ASSERT_TRUE(p.send(master));
    float table[16] = {};
    table[1] = 0.125f;
    ASSERT_TRUE(master.part(0)->setData(59, table, 64));
    master.part(0)->setParameter(S::kMasterGrooveDepth, 0.5f);
    master.press(0, 36);
    master.run(24000);
    const auto m = times(master.ons());
    ASSERT_GE(m.size(), 2u);
    EXPECT_NEAR(static_cast<double>(m[1]), 6000 + 0.0625 * 24000, 2.0);

    // Humanize only ever delays, by less than 0.7 of a step.
    SeqRig human;
    ASSERT_TRUE(p.send(human));
    human.part(0)->setParameter(S::kHumanizeDepth, 1.0f);
    human.press(0, 36);
    human.run(2 * 96000);
    const auto h = times(human.ons());
    ASSERT_GE(h.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const long long grid = static_cast<long long>(i % 4) * 6000 + static_cast<long long>(i / 4) * 96000;
        EXPECT_GE(h[i], grid);
        EXPECT_LT(h[i], grid + static_cast<long long>(0.7 * 6000) + 2);
    }
}

TEST(MonoStepPlayback, RendersThroughTheEngineAboveAnInstrument)
{
    n4render::PatchRenderer r;
    std::string error;
    ASSERT_TRUE(r.loadPatchXml("<N4Patch><N4Part Type=\"MonoStepSequencer\"/><N4Part Type=\"TorvixTubeSynth\"/></N4Patch>",
                               error))
        << error;
    n4render::RenderResult out;
    std::vector<n4render::TimedMidi> keys(1);
    keys[0].seconds = 0.0;
    keys[0].bytes[0] = 0x90;
    keys[0].bytes[1] = 36;
    keys[0].bytes[2] = 100;
    ASSERT_TRUE(r.render(1.0, keys, nullptr, out));
    EXPECT_GT(out.peak, 0.01f);
    EXPECT_EQ(out.nonFiniteSamples, 0);
}

TEST(MonoStepPlayback, HostileGrooveTablesKeepTheLaneInTime)
{
    // Offsets far before the step are limited to a beat: the lane catches up within the
    // block instead of replaying past steps for ever.
    SeqRig rig;
    Pattern p;
    p.lane(0).active = 1;
    p.lane(0).speed = 0;
    p.lane(0).loopEnd = 1;
    p.lane(0).steps[0].flags = 1;
    ASSERT_TRUE(p.send(rig));
    float table[16];
    for (float& v : table)
        v = -1e30f;
    ASSERT_TRUE(rig.part(0)->setData(59, table, 64));
    rig.press(0, 36);
    rig.run(48000);
    EXPECT_TRUE(seq(rig).isPlaying());
    EXPECT_LT(rig.ons().size(), 100u);
}
