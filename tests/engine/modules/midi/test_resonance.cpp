// The sympathetic and sustain resonance groups above a recording resonance child.
#include "engine/modules/midi/SustainResonance.h"
#include "engine/modules/midi/SympatheticResonance.h"

#include "midi_rig.h"

#include <cmath>

using namespace midirig;

namespace {

TEST(SympatheticResonance, HeldStringsSharingAPartialSoundAgain)
{
    struct Case { int held; int struck; bool sounds; int transpose; float gain; } cases[] = {
        {60, 72, true, 12, 1.0f},          // C4 held, C5 struck: -12
        {55, 60, true, 24, 0.41f * 0.41f}, // G3 held, C4 struck: -5, the level of +5
        {60, 67, true, 19, 0.57f * 0.57f},
        {60, 48, true, 0, 1.0f},           // an octave below
        {60, 61, false, 0, 0.0f},
        {95, 83, false, 0, 0.0f},          // 91 and up never resonate
        {85, 73, true, 0, 1.0f},           // 82..90: octaves only
        {85, 78, false, 0, 0.0f},
        {39, 15, true, 0, 0.7f * 0.7f},    // two octaves below: the level of -24
        {15, 39, false, 0, 0.0f},          // low strings resonate only with lower notes
    };
    for (const Case& c : cases) {
        MidiRig rig(parent("SympatheticResonance", 1) + rec());
        rig.press(0, c.held);
        rig.press(0, c.struck, 90);
        NoteRecorder& r = *rig.recorder(1);
        if (!c.sounds) {
            EXPECT_TRUE(r.entries.empty()) << c.held << " " << c.struck;
            continue;
        }
        ASSERT_EQ(r.entries.size(), 1u) << c.held << " " << c.struck;
        const N4Event& e = r.entries[0].event;
        EXPECT_EQ(e.data1, c.held);
        EXPECT_EQ(e.data2, 90);
        EXPECT_EQ(e.transpose, c.transpose);
        EXPECT_NEAR(e.gain, c.gain, 1e-5f);
    }
}

TEST(SympatheticResonance, NoteOffsAndAllNotesOffPass)
{
    MidiRig rig(parent("SympatheticResonance", 1) + rec());
    rig.press(0, 60);
    rig.release(0, 60);
    rig.press(0, 72); // 60 is no longer held
    rig.cc(0, 123, 0);
    NoteRecorder& r = *rig.recorder(1);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_TRUE(r.entries[0].event.isNoteOff());
    EXPECT_EQ(r.entries[1].event.data1, 123);
    EXPECT_NEAR(rig.as<SympatheticResonance>(0)->levelOf(-24), 0.49f, 1e-6f);
}

TEST(SustainResonance, DefaultsAndDerivedRates)
{
    MidiRig rig(parent("SustainResonance", 1) + rec());
    auto& s = *rig.as<SustainResonance>(0);
    EXPECT_NEAR(s.levelRate(), -0.1142f, 1e-4f);
    EXPECT_NEAR(s.velocityRate(), -1.0f, 1e-3f);
    EXPECT_NEAR(s.keytrack(), 0.028875f, 1e-6f);
    EXPECT_NEAR(s.slowDelay(), 2.5f, 1e-6f);
    EXPECT_NEAR(s.slowFactor(), 0.25f, 1e-6f);
}

TEST(SustainResonance, ThePedalSoundsTheHeldKeysByTheirAge)
{
    MidiRig rig(parent("SustainResonance", 1) + rec(), 441);
    NoteRecorder& r = *rig.recorder(1);
    rig.press(0, 60, 100, 1.0f);
    EXPECT_TRUE(r.entries.empty()); // without the pedal the note is only remembered
    rig.run(441000);                // 10 s
    rig.cc(0, 64, 127);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].event.data1, 60);
    EXPECT_EQ(r.entries[0].event.data2, 90);
    EXPECT_NEAR(r.entries[0].event.gain, std::exp(-0.1142f * 4.375f), 2e-3f); // about 0.607
    EXPECT_EQ(r.entries[1].event.data1, 64);                                  // the pedal passes

    r.entries.clear();
    rig.press(0, 64, 80); // while the pedal is down a note sounds at once
    EXPECT_EQ(r.noteOns(), (std::vector<int>{64}));
    r.entries.clear();
    rig.cc(0, 64, 0); // releasing ends all resonance
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].event.data1, 123);
}

TEST(SustainResonance, OldKeysFadeOutAndReleasedKeysAreForgotten)
{
    MidiRig rig(parent("SustainResonance", 1) + rec(), 4410);
    NoteRecorder& r = *rig.recorder(1);
    rig.press(0, 60, 20);
    rig.press(0, 62, 100);
    rig.release(0, 62);
    EXPECT_TRUE(r.entries.empty()); // note-offs never pass
    rig.run(44100 * 25);            // velocity 20 - 25 is below 0
    rig.cc(0, 64, 100);
    EXPECT_TRUE(r.noteOns().empty());
}

} // namespace
