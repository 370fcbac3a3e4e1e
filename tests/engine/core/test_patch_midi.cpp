#include <cstring>
// MIDI input of the patch: filters, bend and RPN, channel-mode messages, assignments,
// keyswitches, zones, the UI ring and dispatch through MIDI parts.
#include <gtest/gtest.h>

#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

std::string describe(const std::vector<N4Event>& events)
{
    std::string s;
    char text[32];
    for (const N4Event& e : events) {
        std::snprintf(text, sizeof text, "%02X %d %d|", e.type, e.data1, e.data2);
        s += text;
    }
    return s;
}

// A patch of instruments, ready to play.
struct MidiRig : PatchRig {
    explicit MidiRig(const std::string& parts)
    {
        EXPECT_TRUE(load("<N4Patch>" + parts + "</N4Patch>"));
        block();
        for (int i = 0; i < patch->getPartCount(); ++i)
            logOf(*patch, i).events.clear();
    }
    std::vector<N4Event>& events(int part) { return logOf(*patch, part).events; }
};

} // namespace

TEST(PatchMidi, ChannelFilterAndSystemMessages)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kMidiChannel, 3.0f / 16.0f);
    ASSERT_EQ(p.midiChannel(), 3);
    std::int32_t size = 0;
    const int before = *static_cast<const std::int32_t*>(p.getData(N4Patch::kDataMidiCounter, &size));
    EXPECT_FALSE(rig.midi(0x90, 60, 100));
    EXPECT_EQ(p.heldNotes().count, 0);
    EXPECT_EQ(*static_cast<const std::int32_t*>(p.getData(N4Patch::kDataMidiCounter, &size)), before);
    EXPECT_FALSE(rig.midi(0xF8, 0, 0)); // not filtered, but not taken
    EXPECT_EQ(*static_cast<const std::int32_t*>(p.getData(N4Patch::kDataMidiCounter, &size)), before + 1);
    EXPECT_TRUE(rig.midi(0x92, 60, 100));
    EXPECT_EQ(p.heldNotes().count, 1);
    ASSERT_EQ(rig.events(0).size(), 1u);
    EXPECT_EQ(rig.events(0)[0].type, 0x10); // channel stripped, note event with gain
    // Another bus: not for this patch.
    const std::uint8_t m[3] = {0x92, 61, 100};
    EXPECT_FALSE(p.midiIn(m, 1, true));
}

TEST(PatchMidi, PitchBendBecomesPitchState)
{
    MidiRig rig(partXml("TestSynth"));
    struct Case {
        std::uint8_t d1, d2;
        float position;
    };
    for (const Case c : {Case{0x00, 0x7F, 1.0f}, Case{0x00, 0x00, -1.0f}, Case{0x00, 0x40, 0.0f},
                         Case{0x7F, 0x7F, 1.0f}, Case{0x40, 0x60, 4160.0f / 8064.0f}}) {
        rig.events(0).clear();
        EXPECT_TRUE(rig.midi(0xE0, c.d1, c.d2));
        ASSERT_EQ(rig.events(0).size(), 1u);
        const N4Event& e = rig.events(0)[0];
        EXPECT_EQ(e.type, 0x30);
        EXPECT_FLOAT_EQ(e.bendPosition, c.position);
        EXPECT_EQ(e.data1, 2);
        EXPECT_EQ(e.data2, 2);
    }
    // Bend range 12 up is carried in byte 1 of the next pitch state.
    rig.patch->setParameter(N4Patch::kBendRangeUp, 0.5f);
    rig.events(0).clear();
    rig.block();
    ASSERT_FALSE(rig.events(0).empty());
    EXPECT_EQ(rig.events(0).back().type, 0x30);
    EXPECT_EQ(rig.events(0).back().data1, 12);
}

TEST(PatchMidi, RpnSetsBendRangeAndFineTune)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    EXPECT_TRUE(rig.midi(0xB0, 101, 0));
    EXPECT_TRUE(rig.midi(0xB0, 100, 0));
    EXPECT_EQ(p.rpnNumber(), 0);
    EXPECT_TRUE(rig.midi(0xB0, 6, 12));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kBendRangeUp), 0.5f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kBendRangeDown), 0.5f);
    EXPECT_EQ(p.bendRangeUp(), 12);
    EXPECT_TRUE(rig.midi(0xB0, 6, 30));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kBendRangeUp), 1.0f);
    EXPECT_TRUE(rig.midi(0xB0, 97, 0)); // decrement to 29: still 24 semitones
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kBendRangeDown), 1.0f);
    // RPN 1: fine tune.
    EXPECT_TRUE(rig.midi(0xB0, 100, 1));
    EXPECT_TRUE(rig.midi(0xB0, 6, 32));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kFineTune), 0.25f);
    // A non-registered number clears it; increments then answer false.
    EXPECT_TRUE(rig.midi(0xB0, 99, 5));
    EXPECT_EQ(p.rpnNumber(), 0x3FFF);
    EXPECT_FALSE(rig.midi(0xB0, 96, 0));
    EXPECT_TRUE(rig.midi(0xB0, 38, 3)); // data entry fine is taken and ignored
}

TEST(PatchMidi, ResetAllControllersSendsItsMessagesInOrderThroughTheAssignments)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kMidiChannel, 2.0f / 16.0f);
    // Controller 1 drives the pan of the patch; it must fire with the reset value.
    p.setParameter(N4Patch::kPan, 0.9f);
    const char* doc = "<N4Patch><N4Assign Source=\"CC1\" Dest=\"Pan\"/></N4Patch>";
    ASSERT_TRUE(p.setData('para', doc, static_cast<int>(std::strlen(doc)))); // assignments are skipped by 'para'
    EXPECT_EQ(p.getSourceChain(1), nullptr);
    auto* a = new N4Assignment;
    a->target = p.getOwnRecord();
    a->destination = N4Patch::kPan;
    p.addToSource(1, a);
    p.setParameter(N4Patch::kPan, 0.9f);
    rig.events(0).clear();

    EXPECT_TRUE(rig.midi(0xB1, 121, 0));
    EXPECT_EQ(describe(rig.events(0)), "B0 64 0|B0 66 0|B0 67 0|B0 11 127|D0 0 0|30 2 2|");
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kPan), 0.0f); // CC1 = 0 went through its assignment
    EXPECT_EQ(p.rpnNumber(), 0x3FFF);

    // Omni off and mono on answer with all notes off on the patch's channel.
    rig.events(0).clear();
    EXPECT_TRUE(rig.midi(0xB1, 126, 0));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kMonoMode), 1.0f);
    EXPECT_EQ(describe(rig.events(0)), "B0 123 0|");
    EXPECT_TRUE(rig.midi(0xB1, 127, 0));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kMonoMode), 0.5f);
}

TEST(PatchMidi, AssignedControllersAreConsumedUnlessSentToParts)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    EXPECT_TRUE(rig.midi(0xB0, 7, 64)); // default assignment: Level
    EXPECT_NEAR(p.getParameter(N4Patch::kLevel), 64.0f / 127.0f, 1e-6);
    EXPECT_TRUE(rig.events(0).empty());
    EXPECT_TRUE(rig.midi(0xB0, 2, 64)); // no assignment: passed on
    EXPECT_EQ(describe(rig.events(0)), "B0 2 64|");
    p.setParameter(N4Patch::kSendAllCCsToParts, 1.0f);
    EXPECT_TRUE(rig.midi(0xB0, 7, 10));
    EXPECT_EQ(describe(rig.events(0)), "B0 2 64|B0 7 10|");
    std::int32_t size = 0;
    const auto* last = static_cast<const std::int32_t*>(p.getData(N4Patch::kDataLastController, &size));
    EXPECT_EQ(size, 12);
    EXPECT_EQ(last[0], 7);
    // The default CC 65 switch sets the glide mode between 1/3 and 1.
    EXPECT_TRUE(rig.midi(0xB0, 65, 127));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kGlideMode), 1.0f);
    EXPECT_TRUE(rig.midi(0xB0, 65, 0));
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kGlideMode), 0.33333334f);
}

TEST(PatchMidi, KeyswitchesSwitchAndSwallowOrPlayAsNotes)
{
    MidiRig rig(partXml("TestSynth") + partXml("TestEffect"));
    N4Patch& p = *rig.patch;
    const int start = 24;
    // Keyswitch 1 (key 24): no name, no assignment: an ordinary note.
    EXPECT_TRUE(rig.midi(0x90, start, 100));
    EXPECT_EQ(rig.events(0).size(), 1u);
    // Keyswitch 2 (key 25) mutes the effect while held.
    const char* xml = "<N4Part Type=\"TestEffect\"><N4Assign Source=\"Keyswitch2\" Dest=\"Mute\" Mode=\"Held\"/></N4Part>";
    ASSERT_TRUE(p.replacePart(1, xml, static_cast<int>(std::strlen(xml)), true, false));
    rig.block();
    rig.events(0).clear();
    EXPECT_TRUE(rig.midi(0x90, start + 1, 100));
    EXPECT_TRUE(rig.events(0).empty());
    EXPECT_FLOAT_EQ(p.getPartParameter(1, 'mute'), 1.0f);
    EXPECT_EQ(p.settings().currentKeyswitch, 1);
    EXPECT_TRUE(rig.midi(0x80, start + 1, 0));
    EXPECT_FLOAT_EQ(p.getPartParameter(1, 'mute'), 0.0f);
    EXPECT_TRUE(rig.events(0).empty());
    std::int32_t size = 0;
    const auto* states = static_cast<const std::int32_t*>(p.getData(N4Patch::kDataKeyswitches, &size));
    EXPECT_EQ(size, 128);
    EXPECT_EQ(states[0], 0);
    EXPECT_EQ(states[1], 1);
    // A named keyswitch without assignment is swallowed, press and release.
    ASSERT_TRUE(p.assignHeapString(kSourceGroupBase[2] + 4, "Pizz", 0));
    EXPECT_TRUE(rig.midi(0x90, start + 4, 90));
    EXPECT_TRUE(rig.midi(0x80, start + 4, 0));
    EXPECT_TRUE(rig.events(0).empty());
    EXPECT_EQ(p.settings().currentKeyswitch, 4);
}

TEST(PatchMidi, ZonesShapeTheNoteGainAndDropQuietNotes)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kKeyLow, 60.0f / 127.0f);
    p.setParameter(N4Patch::kKeyLowFade, 3.0f / 127.0f);
    p.setParameter(N4Patch::kTranspose, 14.0f / 24.0f);
    EXPECT_TRUE(rig.midi(0x90, 61, 127));
    ASSERT_EQ(rig.events(0).size(), 1u);
    EXPECT_FLOAT_EQ(rig.events(0)[0].gain, 0.5f);
    EXPECT_EQ(rig.events(0)[0].transpose, 2);
    EXPECT_TRUE(rig.midi(0x90, 59, 127)); // outside the zone: consumed, nothing sent
    EXPECT_EQ(rig.events(0).size(), 1u);
    EXPECT_EQ(p.heldNotes().count, 2);
    // "KeyLow" above "KeyHigh" is stored as "KeyHigh".
    p.setParameter(N4Patch::kKeyHigh, 70.0f / 127.0f);
    p.setParameter(N4Patch::kKeyLow, 100.0f / 127.0f);
    EXPECT_FLOAT_EQ(p.getParameter(N4Patch::kKeyLow), 70.0f / 127.0f);
}

TEST(PatchMidi, BusChangeReleasesHeldKeysOnTheOmniChannel)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    for (int key : {60, 64, 67})
        rig.midi(0x93, static_cast<std::uint8_t>(key), 100);
    rig.events(0).clear();
    p.setParameter(N4Patch::kMidiBus, 1.0f / 8.0f);
    rig.block();
    EXPECT_EQ(describe(rig.events(0)), "80 67 64|80 64 64|80 60 64|B0 64 0|");
    EXPECT_EQ(p.heldNotes().count, 0);
}

TEST(PatchMidi, RingAddressesOnePartAndRefusesEntriesWhenFull)
{
    MidiRig rig(partXml("TestSynth") + partXml("TestSynth") + partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    const std::uint8_t toSecond[3] = {1, 60, 100};
    ASSERT_TRUE(p.setData(129, toSecond, 3));
    rig.block();
    EXPECT_TRUE(rig.events(0).empty());
    ASSERT_EQ(rig.events(1).size(), 1u);
    EXPECT_EQ(rig.events(1)[0].type, 0x10);
    EXPECT_TRUE(rig.events(2).empty());

    // 32 entries fit; the 33rd is refused and counted; nothing is overwritten.
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t m[3] = {0xB0, 20, static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(p.setData(129, m, 3)) << i;
    }
    const std::uint8_t extra[3] = {0xB0, 21, 99};
    EXPECT_FALSE(p.setData(129, extra, 3));
    EXPECT_EQ(p.midiRingDropped(), 1);
    rig.events(0).clear();
    rig.block();
    ASSERT_EQ(rig.events(0).size(), 32u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(rig.events(0)[static_cast<std::size_t>(i)].data2, i);
    EXPECT_TRUE(p.setData(129, extra, 3)); // room again
    EXPECT_FALSE(p.setData(129, extra, 2));
}

TEST(PatchMidi, MutingPushesOneAllSoundOff)
{
    MidiRig rig(partXml("TestSynth"));
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kMute, 1.0f);
    p.setParameter(N4Patch::kMute, 1.0f);
    rig.block();
    EXPECT_EQ(describe(rig.events(0)), "B0 120 0|");
    EXPECT_FALSE(rig.midi(0x90, 60, 100)); // muted: note-ons answer false but are held
    EXPECT_EQ(p.heldNotes().count, 1);
    // Solo active elsewhere mutes the patch unless it is solo-safe.
    p.setParameter(N4Patch::kMute, 0.0f);
    p.setParameter(N4Patch::kSoloActive, 1.0f);
    EXPECT_TRUE(p.isMuted());
    p.setParameter(N4Patch::kSoloSafe, 1.0f);
    EXPECT_FALSE(p.isMuted());
    p.setParameter(N4Patch::kSoloSafe, 0.0f);
    p.setParameter(N4Patch::kAuxEffectPatch, 0.4f); // "Send 1": an aux patch is solo-safe
    EXPECT_FALSE(p.isMuted());
}

TEST(PatchMidi, SoloWithholdsNoteOnsFromOtherInstrumentsButNotFromGroups)
{
    MidiRig rig(partXml("TestSynth", " Solo=\"On\"") + partXml("TestSynth") + partXml("TestGroup") +
                partXml("TestEffect"));
    rig.block(); // the soloed instrument switches solo on
    EXPECT_TRUE(rig.midi(0x90, 60, 100));
    EXPECT_EQ(rig.events(0).size(), 1u);
    EXPECT_TRUE(rig.events(1).empty());
    EXPECT_EQ(rig.events(2).size(), 1u);
    EXPECT_TRUE(rig.events(3).empty()); // audio effects never take MIDI
    EXPECT_TRUE(rig.midi(0x80, 60, 0)); // other messages pass without a solo test
    EXPECT_EQ(rig.events(1).size(), 1u);
}

TEST(PatchMidi, MidiPartsForwardToChildrenUnderMuteAndSoloRules)
{
    // S: a soloable instrument; P: a processor with instrument A, group G (with
    // instrument B) and a muted processor Q (with instrument C and effect E).
    MidiRig rig(partXml("TestSynth") + partXml("TestProcessor") + partXml("TestSynth") +
                partXml("TestGroup", " Children=\"1\"") + partXml("TestSynth") +
                partXml("TestProcessor", " Mute=\"On\"") + partXml("TestSynth") + partXml("TestEffect"));
    N4Patch& p = *rig.patch;
    ASSERT_EQ(p.getPartCount(), 8);
    EXPECT_EQ(p.getPartChildCount(1), 6);
    EXPECT_EQ(p.getPartChildCount(5), 2);
    auto* proc = dynamic_cast<TestMidiPart*>(p.getPartObject(1));
    ASSERT_NE(proc, nullptr);
    const N4Event on = N4Event::noteOn(60, 100, 1.0f);
    const N4Event off = N4Event::message(0x80, 60, 0);
    auto clear = [&]() {
        for (int i = 0; i < 8; ++i)
            logOf(p, i).events.clear();
    };

    // Solo off: every unmuted child that takes MIDI gets it, B through its group, C
    // through the muted processor, never the effect.
    clear();
    EXPECT_TRUE(proc->midiEvent(&on));
    const std::size_t expectedOff[8] = {0, 1, 1, 1, 1, 0, 1, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rig.events(i).size(), expectedOff[i]) << i;

    // Solo on, nothing soloed under P: A gets neither note-on nor note-off, G gets both
    // (and withholds them from B), C still gets them through the muted processor.
    p.setPartParameterAt(0, 'solo', 1.0f);
    rig.block();
    clear();
    EXPECT_TRUE(proc->midiEvent(&on));
    EXPECT_TRUE(proc->midiEvent(&off));
    const std::size_t expectedOn[8] = {0, 2, 0, 2, 0, 0, 2, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rig.events(i).size(), expectedOn[i]) << i;

    // A MIDI part without children accepts events; before its element is announced a
    // MIDI part delivers nothing.
    MidiRig lone(partXml("TestGroup"));
    auto* group = dynamic_cast<TestMidiPart*>(lone.patch->getPartObject(0));
    EXPECT_TRUE(group->midiEvent(&on));
    TestMidiPart orphan(lone.patch, &lone.info);
    EXPECT_FALSE(orphan.midiEvent(&on));
}
