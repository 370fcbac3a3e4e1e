// The chord-adding arpeggiator above a recording instrument: chords snapped to scales,
// directions, resets, gate and swing timing, accents, breaks and ties, joining
// arpeggios, the pedal, mono mode and the switches.
#include "engine/modules/midi/PolyArp.h"

#include "midi_rig.h"

#include <cmath>

using namespace midirig;

namespace {

using P = PolyArp;
constexpr int kScaleC = 6;
constexpr int kResetNever = 12;
constexpr double kStep = 0.25 * 22050.0; // a 1/16 step at 120 bpm and 44.1 kHz

struct ArpRig : MidiRig {
    explicit ArpRig(int block = 256) : MidiRig(parent("PolyArp", 1) + rec(), block) { setStep(0, P::kScale, kScaleC); }
    NoteRecorder& r() { return *recorder(1); }
    std::vector<int> velocities()
    {
        std::vector<int> v;
        for (const auto& e : r().entries)
            if (e.event.isNoteOn())
                v.push_back(e.event.data2);
        return v;
    }
    std::vector<long long> onTimes()
    {
        std::vector<long long> t;
        for (const auto& e : r().entries)
            if (e.event.isNoteOn())
                t.push_back(e.sample);
        return t;
    }
    std::vector<long long> offTimes()
    {
        std::vector<long long> t;
        for (const auto& e : r().entries)
            if (e.event.isNoteOff())
                t.push_back(e.sample);
        return t;
    }
};

std::vector<int> firstN(const std::vector<int>& v, std::size_t n)
{
    return std::vector<int>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

TEST(PolyArp, ScaleSnap)
{
    struct Case { int note; int scale; int snapped; } cases[] = {
        {61, kScaleC, 62}, {65, kScaleC, 65}, {68, kScaleC, 69}, {60, kScaleC, 60}, {70, kScaleC, 71},
        {61, 1, 60},  // A minor: C# down to C
        {68, 1, 67},  // G# down to G
        {69, 1, 69},
        {127, kScaleC, 127}, {127, 13, 126}, {0, 1, 0}, {-1, kScaleC, 1}, {200, kScaleC, 126},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::snapToScale(c.note, c.scale), c.snapped) << c.note << " in " << c.scale;
}

TEST(PolyArp, ChordsFromOneKey)
{
    struct Case { int key; int reset; std::vector<int> notes; } cases[] = {
        {60, 0, {60, 64, 60, 64, 60, 64}},                        // Reset "2": only the first two
        {61, 0, {62, 65, 62, 65}},                                // C#4 snaps to D4, then F4 (A4 next)
        {60, kResetNever, {60, 64, 67, 72, 76, 79, 60, 64}},      // all six climb and repeat
        {61, kResetNever, {62, 65, 69, 74, 77, 81}},
    };
    for (const Case& c : cases) {
        ArpRig rig;
        rig.setStep(0, P::kResetEvery, c.reset);
        rig.block(); // the settings take effect before the first key
        rig.press(0, c.key);
        rig.run(static_cast<long long>(kStep * (c.notes.size() + 0.5)));
        EXPECT_EQ(firstN(rig.r().noteOns(), c.notes.size()), c.notes) << c.key;
    }
}

TEST(PolyArp, Directions)
{
    struct Case { int mode; std::vector<int> notes; } cases[] = {
        {P::kDown, {79, 76, 72, 67, 64, 60, 79}},
        {P::kUpDown, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {P::kUpAlt, {60, 67, 76, 64, 72, 79, 60}},   // even size: every second note, then the odd ones
        {P::kDownAlt, {79, 72, 64, 76, 67, 60, 79}},
    };
    for (const Case& c : cases) {
        ArpRig rig;
        rig.setStep(0, P::kResetEvery, kResetNever);
        rig.setStep(0, P::kMode, c.mode);
        rig.block(); // the settings take effect before the first key
        rig.press(0, 60);
        rig.run(static_cast<long long>(kStep * (c.notes.size() + 0.5)));
        EXPECT_EQ(firstN(rig.r().noteOns(), c.notes.size()), c.notes) << c.mode;
    }
}

TEST(PolyArp, GateAndSwingTiming)
{
    ArpRig rig;
    rig.block(); // the settings take effect before the first key
    rig.press(0, 60);
    rig.run(static_cast<long long>(kStep * 4.5));
    auto on = rig.onTimes();
    auto off = rig.offTimes();
    ASSERT_GE(on.size(), 4u);
    ASSERT_GE(off.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(static_cast<double>(on[i]), on[0] + kStep * static_cast<double>(i), 1.0);
        EXPECT_NEAR(static_cast<double>(off[i] - on[i]), 0.52 * kStep, 1.0); // gate 0.5: 0.52 of a step
    }

    ArpRig swing;
    swing.part(0)->setParameter(P::kSwing, 1.0f);
    swing.block(); // the settings take effect before the first key
    swing.press(0, 60);
    swing.run(static_cast<long long>(kStep * 4.5));
    on = swing.onTimes();
    ASSERT_GE(on.size(), 4u);
    EXPECT_NEAR(static_cast<double>(on[1] - on[0]), kStep * 7.0 / 6.0, 1.0);
    EXPECT_NEAR(static_cast<double>(on[2] - on[1]), kStep * 5.0 / 6.0, 1.0);
    EXPECT_NEAR(static_cast<double>(on[3] - on[2]), kStep * 7.0 / 6.0, 1.0);
}

TEST(PolyArp, AccentsBreaksAndTies)
{
    ArpRig accent;
    accent.setStep(0, P::kAccentEvery, 2); // "3"
    accent.setStep(0, P::kResetEvery, kResetNever);
    accent.block(); // the settings take effect before the first key
    accent.press(0, 60);
    accent.run(static_cast<long long>(kStep * 7.5));
    EXPECT_EQ(firstN(accent.velocities(), 7), (std::vector<int>{127, 90, 90, 127, 90, 90, 127}));

    ArpRig rest;
    rest.setStep(0, P::kBreakEvery, 1); // "3": steps 2, 5, 8 ... are silent
    rest.setStep(0, P::kResetEvery, kResetNever);
    rest.block(); // the settings take effect before the first key
    rest.press(0, 60);
    rest.run(static_cast<long long>(kStep * 6.5));
    auto on = rest.onTimes();
    EXPECT_EQ(firstN(rest.r().noteOns(), 4), (std::vector<int>{60, 64, 67, 72})); // no index lost
    ASSERT_GE(on.size(), 4u);
    EXPECT_NEAR(static_cast<double>(on[2] - on[0]), 3.0 * kStep, 1.0);
    EXPECT_NEAR(static_cast<double>(on[3] - on[2]), 1.0 * kStep, 1.0);

    ArpRig tie;
    tie.setStep(0, P::kCombineEvery, 1); // "3": the first note over the second step
    tie.setStep(0, P::kResetEvery, kResetNever);
    tie.block(); // the settings take effect before the first key
    tie.press(0, 60);
    tie.run(static_cast<long long>(kStep * 4.5));
    on = tie.onTimes();
    auto off = tie.offTimes();
    ASSERT_GE(on.size(), 2u);
    ASSERT_GE(off.size(), 1u);
    EXPECT_NEAR(static_cast<double>(off[0] - on[0]), kStep + 0.52 * kStep, 1.0);
    EXPECT_NEAR(static_cast<double>(on[1] - on[0]), 2.0 * kStep, 1.0);
}

TEST(PolyArp, ASecondKeyJoinsInStep)
{
    // Pressed during the first arpeggio's first note: it joins at once, cloned.
    ArpRig clone;
    clone.block(); // the settings take effect before the first key
    clone.press(0, 60);
    clone.run(1000);
    clone.press(0, 67);
    clone.run(static_cast<long long>(kStep * 2));
    auto on = clone.onTimes();
    auto keys = clone.r().noteOns();
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(on[1], on[2]); // both play the second step together
    EXPECT_EQ(std::vector<int>(keys.begin() + 1, keys.begin() + 3), (std::vector<int>{64, 71}));

    // Pressed later: it starts on the first one's next step boundary.
    ArpRig later;
    later.block(); // the settings take effect before the first key
    later.press(0, 60);
    later.run(static_cast<long long>(kStep * 1.7));
    later.press(0, 67);
    later.run(static_cast<long long>(kStep * 2));
    on = later.onTimes();
    keys = later.r().noteOns();
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[2], 60);
    EXPECT_EQ(keys[3], 67);
    EXPECT_EQ(on[3], on[2]);
    EXPECT_NEAR(static_cast<double>(on[3] - on[0]), 2 * kStep, 1.0);
}

TEST(PolyArp, ReleasesThePedalAndSwitches)
{
    ArpRig rig;
    rig.block(); // the settings take effect before the first key
    rig.press(0, 60);
    rig.cc(0, 64, 127);
    rig.release(0, 60);
    rig.run(static_cast<long long>(kStep * 4));
    const std::size_t underPedal = rig.r().noteOns().size();
    EXPECT_GE(underPedal, 3u); // the pedal keeps it playing
    EXPECT_TRUE(rig.r().entries.back().event.type != 0xB0); // the pedal is swallowed while on
    rig.cc(0, 64, 0);
    rig.run(static_cast<long long>(kStep * 4));
    EXPECT_EQ(rig.r().noteOns().size(), underPedal);
    EXPECT_EQ(rig.r().noteOns().size(), rig.r().noteOffs().size()); // nothing hangs

    ArpRig off;
    off.part(0)->setParameter(P::kActive, 0.0f);
    off.block();
    off.r().entries.clear();
    off.block(); // the settings take effect before the first key
    off.press(0, 60);
    off.release(0, 60);
    off.cc(0, 64, 127);
    EXPECT_EQ(off.r().entries.size(), 3u); // passes everything while off

    // On and PolyMode at 0.5 play as at 1, the step both rows show ("On").
    auto play = [&](float on, float poly) {
        ArpRig rig;
        rig.part(0)->setParameter(P::kActive, on);
        rig.part(0)->setParameter(P::kPolyMode, poly);
        rig.block(); // the settings take effect before the first key
        rig.press(0, 60);
        rig.press(0, 64);
        rig.run(static_cast<long long>(kStep * 3.5));
        return firstN(rig.r().noteOns(), 3);
    };
    EXPECT_EQ(play(0.5f, 0.5f), play(1.0f, 1.0f));
}

TEST(PolyArp, StopsCleanlyOnReleaseAllNotesOffAndPrepare)
{
    ArpRig rig;
    rig.block(); // the settings take effect before the first key
    rig.press(0, 60);
    rig.press(0, 67);
    rig.run(1500);
    rig.release(0, 60);
    rig.release(0, 67);
    rig.run(static_cast<long long>(kStep * 2));
    EXPECT_EQ(rig.r().noteOns().size(), rig.r().noteOffs().size());

    ArpRig reinit;
    reinit.block(); // the settings take effect before the first key
    reinit.press(0, 60);
    reinit.run(1000);
    reinit.cc(0, 123, 0);
    reinit.run(256);
    EXPECT_EQ(reinit.r().noteOns().size(), reinit.r().noteOffs().size());

    ArpRig prepared;
    prepared.block(); // the settings take effect before the first key
    prepared.press(0, 60);
    prepared.run(1000); // a note is sounding
    prepared.part(0)->prepare(&prepared.info);
    prepared.block(); // the note-offs go out from the next block
    EXPECT_EQ(prepared.r().noteOns().size(), prepared.r().noteOffs().size());
}

// Muting the part: the patch's idle prepares it on another thread than the audio thread,
// which plays the instrument on; the notes the arpeggiator started are released from the
// audio thread's next block, none from the idle.
TEST(PolyArp, MutingReleasesTheNotesItStartedFromTheAudioThread)
{
    ArpRig rig;
    rig.block(); // the settings take effect before the first key
    rig.press(0, 60);
    rig.press(0, 64);
    rig.run(1000); // a note is sounding
    ASSERT_GT(rig.r().noteOns().size(), rig.r().noteOffs().size());
    rig.patch->setPartParameterAt(0, 'mute', 1.0f);
    rig.run(1024);
    const std::size_t beforeIdle = rig.r().entries.size();
    rig.patch->idle();
    EXPECT_EQ(rig.r().entries.size(), beforeIdle) << "the idle thread played the instrument";
    rig.block();
    EXPECT_EQ(rig.r().noteOns().size(), rig.r().noteOffs().size());
}

TEST(PolyArp, StepLamp)
{
    ArpRig rig;
    auto lamp = [&]() { return rig.data<float>(0, P::kStepLampCode); };
    EXPECT_FLOAT_EQ(lamp(), 0.0f);
    rig.block(); // the settings take effect before the first key
    rig.press(0, 60);
    rig.run(100);
    EXPECT_FLOAT_EQ(lamp(), 1.0f);
    rig.release(0, 60);
    rig.run(static_cast<long long>(kStep));
    EXPECT_NEAR(lamp(), 0.7f, 1e-6f);
    EXPECT_NEAR(lamp(), 0.4f, 1e-6f);
}

} // namespace
