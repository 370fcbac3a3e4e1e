// The chord, thru, controller-to-note and mirror parts, each in a patch above a
// recording instrument.
#include "engine/modules/midi/ControllerToNote.h"
#include "engine/modules/midi/MidiChord.h"
#include "engine/modules/midi/TestArp.h"
#include "engine/modules/midi/Thru.h"

#include "midi_rig.h"

using namespace midirig;

namespace {

TEST(MidiChord, DefaultsPlayAMinorTriadAndPassOtherEventsOnce)
{
    MidiRig rig(parent("MidiChord", 1) + rec());
    rig.press(0, 60, 100);
    rig.release(0, 60);
    NoteRecorder& r = *rig.recorder(1);
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.noteOns(), (std::vector<int>{60, 63, 67})); // C4, D#4, G4
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.entries[i].event.data1, 60);
        EXPECT_FLOAT_EQ(r.entries[i].event.pitchOffset, 0.0f);
    }
    EXPECT_EQ(r.noteOffs(), (std::vector<int>{60}));
}

TEST(MidiChord, OffsetsOfAVoice)
{
    struct Case {
        int velocity;
        int velocityOffset; // -64..+64
        float cents;      // normalised
        int expectedVelocity;
        float expectedPitch;
    } cases[] = {
        {120, 20, 0.5f, 127, 0.0f},   // clamps to 127
        {5, -64, 0.5f, 1, 0.0f},      // clamps to 1
        {64, 0, 1.0f, 64, 1.0f},      // +100 cents
        {64, 10, 0.25f, 74, -0.5f},   // -50 cents
    };
    for (const Case& c : cases) {
        MidiRig rig(parent("MidiChord", 1) + rec());
        for (int v = 1; v < 6; ++v)
            rig.part(0)->setParameter(4 * v, 0.0f); // voice 1 alone
        rig.setStep(0, MidiChord::kVel, c.velocityOffset);
        rig.part(0)->setParameter(MidiChord::kCent, c.cents);
        rig.press(0, 60, c.velocity);
        NoteRecorder& r = *rig.recorder(1);
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].event.data2, c.expectedVelocity) << c.velocity;
        EXPECT_FLOAT_EQ(r.entries[0].event.pitchOffset, c.expectedPitch);
    }
}

TEST(MidiChord, NoVoiceOnForwardsNoNote)
{
    MidiRig rig(parent("MidiChord", 1) + rec());
    for (int v = 0; v < 6; ++v)
        rig.part(0)->setParameter(4 * v, 0.0f);
    rig.press(0, 60);
    rig.release(0, 60);
    EXPECT_TRUE(rig.recorder(1)->noteOns().empty());
    EXPECT_EQ(rig.recorder(1)->noteOffs(), (std::vector<int>{60}));
}

TEST(MidiChord, ParameterTableDefaults)
{
    const zqParameterInfo* t = MidiChord::parameterTable();
    char text[kParameterTextSize];
    struct Row { int index; const char* key; const char* name; const char* shown; } rows[] = {
        {0, "On1", "Note 1", "On"}, {1, "Semi1", "Note 1 Semi", "0"}, {5, "Semi2", "Note 2 Semi", "+3"},
        {9, "Semi3", "Note 3 Semi", "+7"}, {10, "Cent3", "Note 3 Cents", "0"}, {11, "Vel3", "Note 3 Vel", "0"},
        {12, "On4", "Note 4", "Off"}, {23, "Vel6", "Note 6 Vel", "0"},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(t[r.index].key, r.key);
        EXPECT_STREQ(t[r.index].displayName, r.name);
        t[r.index].type->toString(text, t[r.index].defaultValue);
        EXPECT_STREQ(text, r.shown) << r.key;
    }
}

TEST(Thru, LampCountsUpAfterActivityAndControllersAbove119PutItOut)
{
    MidiRig rig(parent("Thru", 1) + rec());
    for (int i = 0; i < 31 && rig.data<std::int32_t>(0, Thru::kLampCounterCode) != 0; ++i) {
    } // the lamp of what the patch sent at start goes out
    EXPECT_EQ(rig.data<std::int32_t>(0, Thru::kLampCounterCode), 0);
    rig.recorder(1)->entries.clear();
    rig.press(0, 60);
    std::vector<int> seen;
    for (int i = 0; i < 32; ++i)
        seen.push_back(rig.data<std::int32_t>(0, Thru::kLampCounterCode));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(seen[30], 0);
    EXPECT_EQ(seen[31], 0);

    rig.press(0, 62);
    EXPECT_EQ(rig.data<std::int32_t>(0, Thru::kLampCounterCode), 1);
    rig.cc(0, 123, 0);
    EXPECT_EQ(rig.data<std::int32_t>(0, Thru::kLampCounterCode), 0);
    EXPECT_EQ(rig.recorder(1)->entries.size(), 3u); // every event passes

    std::int32_t size = 0;
    const auto* d = static_cast<const std::int32_t*>(rig.part(0)->getData(Thru::kLampDescriptorCode, &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<std::int32_t>(d, d + 5), (std::vector<std::int32_t>{0, 0, 1, 1, 3}));
}

TEST(ControllerToNote, PedalsStartAndStopTheirNotes)
{
    MidiRig rig(parent("ControllerToNote", 1) + rec());
    NoteRecorder& r = *rig.recorder(1);
    r.entries.clear();
    rig.cc(0, 64, 127);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].event.type, 0x10);
    EXPECT_EQ(r.entries[0].event.data1, 35);
    EXPECT_EQ(r.entries[0].event.data2, 64);
    EXPECT_FLOAT_EQ(r.entries[0].event.gain, 1.0f);
    EXPECT_EQ(r.entries[0].event.voiceFlag, 0);
    EXPECT_EQ(r.entries[1].event.type, 0xB0); // the pedal itself follows

    r.entries.clear();
    rig.cc(0, 64, 0);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].event.type, 0x90); // the Down note stops; the Up note is none
    EXPECT_EQ(r.entries[0].event.data1, 35);
    EXPECT_EQ(r.entries[0].event.data2, 0);

    r.entries.clear();
    rig.cc(0, 64, 0); // no change of bit 6: only the controller passes
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].event.type, 0xB0);
}

TEST(ControllerToNote, SlowPedalGivesVelocityFromItsSpeed)
{
    struct Case {
        int from, to, samples, velocity;
    } cases[] = {
        {100, 0, 441, 127},    // 100 x 0.1 x 44100 / 441 = 1000, clamped
        {100, 0, 44100, 10},   // 100 x 0.1 x 1 = 10
        {127, 0, 441, 64},     // from the end stop: 64
        {90, 10, 88200, 4},    // 80 x 0.1 x 0.5 = 4
    };
    for (const Case& c : cases) {
        MidiRig rig(parent("ControllerToNote", 1) + rec(), 441);
        rig.setStep(0, ControllerToNote::kSusUp, 50); // Up note 50
        rig.cc(0, 64, c.from);
        rig.run(c.samples);
        NoteRecorder& r = *rig.recorder(1);
        r.entries.clear();
        rig.cc(0, 64, c.to);
        ASSERT_GE(r.entries.size(), 2u);
        EXPECT_EQ(r.entries[1].event.type, 0x10);
        EXPECT_EQ(r.entries[1].event.data1, 50);
        EXPECT_EQ(r.entries[1].event.data2, c.velocity) << c.from << " -> " << c.to;
        EXPECT_EQ(r.entries[1].event.voiceFlag, 1);
    }
}

TEST(ControllerToNote, UserTriggerAndSettingChanges)
{
    MidiRig rig(parent("ControllerToNote", 1) + rec());
    NoteRecorder& r = *rig.recorder(1);
    rig.part(0)->setParameter(ControllerToNote::kUserTrigger, 1.0f);
    rig.block();
    ASSERT_EQ(r.noteOns(), (std::vector<int>{60}));
    EXPECT_EQ(r.entries[0].event.voiceFlag, 0);
    r.entries.clear();
    rig.part(0)->setParameter(ControllerToNote::kUserTrigger, 0.0f);
    rig.block();
    EXPECT_EQ(r.noteOffs(), (std::vector<int>{60})); // User Off is none: nothing starts
    EXPECT_TRUE(r.noteOns().empty());

    r.entries.clear();
    rig.setStep(0, ControllerToNote::kUserCC, 11); // user controller 11
    rig.block();
    ASSERT_EQ(r.entries.size(), 1u); // a settings change sends all notes off
    EXPECT_EQ(r.entries[0].event.type, 0xB0);
    EXPECT_EQ(r.entries[0].event.data1, 123);
    r.entries.clear();
    rig.cc(0, 11, 100);
    EXPECT_EQ(r.noteOns(), (std::vector<int>{60}));
}

TEST(TestArp, MirrorsNotesAndPassesTheRest)
{
    MidiRig rig(parent("TestArp", 1) + rec());
    rig.press(0, 60);
    rig.press(0, 0);
    rig.release(0, 60);
    rig.send(0, N4Event::message(0x90, 60, 0));
    rig.cc(0, 7, 60);
    NoteRecorder& r = *rig.recorder(1);
    EXPECT_EQ(r.noteOns(), (std::vector<int>{67, 127}));
    EXPECT_EQ(r.noteOffs(), (std::vector<int>{67, 67}));
    EXPECT_EQ(r.entries.back().event.data1, 7);
}

} // namespace
