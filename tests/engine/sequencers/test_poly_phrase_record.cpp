// Recording into the poly phrase sequencer while it plays: quantized starts, lengths
// from the note-off, the wrap at the loop end, replace mode and switching off.
#include "poly_rig.h"

#include <cmath>

using namespace seqrig;
using P = PolyPhraseSeq;

namespace {

// Pattern 1 plays from its start with the given notes; record mode on.
void startRecording(PolyRig& rig, const std::vector<std::vector<float>>& notes, float loopEnd = 8.0f)
{
    rig.setStep(0, P::kSync, 3);
    rig.fill(1, notes, loopEnd);
    rig.poly().updateLoopStartIndex(1);
    rig.part(0)->setParameter(P::kLatch, 1.0f);
    rig.press(0, 37);
    rig.release(0, 37);
    const std::uint8_t on = 1;
    ASSERT_TRUE(rig.setBlob(0, 'reco', &on, 1));
}

int findKey(const PhraseRecord& r, int key)
{
    for (int i = 0; i < r.eventCount; ++i)
        if (r.events[i].key == key)
            return i;
    return -1;
}

} // namespace

TEST(PolyPhraseRecord, NotesLandOnTheQuantum)
{
    struct Case { long long at; float expected; } cases[] = {
        {24168, 1.0f},                   // 1.007 beats: floor(64.448 + 0.5) sixty-fourths
        {191906, 0.0f},                  // loop end - q/4: at the loop start
        {36000, 1.5f},
    };
    for (const auto& c : cases) {
        PolyRig rig;
        startRecording(rig, {{0.0f, 0.5f, 0}});
        rig.run(c.at);
        // The position runs one loop behind once the phrase's last note is queued.
        ASSERT_NEAR(std::fmod(rig.poly().position() + 8.0, 8.0), c.at / 24000.0, 1e-6);
        rig.press(0, 60, 100);
        const PhraseRecord& r = rig.poly().phrase(1);
        const int i = findKey(r, 12);
        ASSERT_GE(i, 0) << c.at;
        EXPECT_FLOAT_EQ(r.events[i].time, c.expected) << c.at;
        EXPECT_NE(r.events[i].flags & PhraseEvent::Recording, 0);
    }
}

TEST(PolyPhraseRecord, LengthGrowsAndTheNoteOffFixesIt)
{
    PolyRig rig;
    startRecording(rig, {{0.0f, 0.5f, 0}});
    rig.run(2 * kBeat);
    rig.press(0, 64, 90);
    rig.run(kBeat);
    const PhraseRecord& r = rig.poly().phrase(1);
    const int i = findKey(r, 16);
    ASSERT_GE(i, 0);
    EXPECT_NEAR(r.events[i].length, 1.0f, 0.05f); // grown block by block
    rig.run(kBeat / 2);
    rig.release(0, 64);
    const int j = findKey(r, 16);
    EXPECT_NEAR(r.events[j].length, 1.5f, 0.02f);
    EXPECT_EQ(r.events[j].flags, 0);
    EXPECT_NEAR(r.events[j].level, 90 / 127.0f, 1e-6);
}

TEST(PolyPhraseRecord, ReplaceModeErasesWhatThePositionPasses)
{
    PolyRig rig;
    startRecording(rig, {{0.0f, 0.5f, 0}, {1.0f, 0.5f, 1}, {2.0f, 0.5f, 2}, {3.0f, 0.5f, 3}}, 4.0f);
    rig.run(kBeat / 2);
    rig.press(0, 40); // a trigger-zone key held: replace mode
    EXPECT_TRUE(rig.poly().replaceMode());
    rig.run(2 * kBeat);
    rig.release(0, 40);
    EXPECT_FALSE(rig.poly().replaceMode());
    const PhraseRecord& r = rig.poly().phrase(1);
    EXPECT_EQ(findKey(r, 1), -1);
    EXPECT_EQ(findKey(r, 2), -1);
    EXPECT_GE(findKey(r, 3), 0);
    EXPECT_EQ(rig.poly().currentPattern(), 1);
}

TEST(PolyPhraseRecord, SwitchingOffStopsUnlessHeld)
{
    PolyRig rig;
    startRecording(rig, {{0.0f, 0.5f, 0}});
    rig.part(0)->setParameter(P::kLatch, 0.0f);
    rig.run(kBlock);
    rig.cc(0, 64, 127); // hold
    rig.press(0, 37);
    rig.run(kBlock);
    rig.cc(0, 64, 0);
    rig.press(0, 37);
    rig.run(kBlock);
    const bool wasPlaying = rig.poly().isPlaying();
    const std::uint8_t off = 0;
    ASSERT_TRUE(rig.setBlob(0, 'reco', &off, 1));
    rig.run(kBlock);
    EXPECT_EQ(rig.poly().isPlaying(), false);
    EXPECT_FALSE(rig.poly().recordMode());
    (void)wasPlaying;
    EXPECT_DOUBLE_EQ(rig.poly().recordQuantum(), 1.0 / 64.0);
}
