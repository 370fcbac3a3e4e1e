// The piano roll playing into the recording instrument at 48 kHz and 120 bpm: host sync,
// phrase and transpose keys, scale mapping, glides, stops, notes past key 127, releases of
// one of several held keys and recording.
#include "roll_rig.h"

#include "framework/zqStreamInfo.h"

#include <algorithm>
#include <array>

using namespace seqrig;
using R = MonoPianoRoll;

namespace {
std::vector<std::pair<long long, int>> noteOns(RollRig& rig) { return rig.ons(); }
} // namespace

TEST(PianoRollPlayback, BarSyncStartsOnTheNextLoopStart)
{
    RollRig rig;
    rig.fill(0, {{0.0f, 0.5f, 12}, {1.0f, 0.5f, 14}}, 4.0f);
    rig.info.setPosition(3.99);
    const long long pressed = rig.out().processed;
    rig.press(0, 36);
    EXPECT_NEAR(rig.roll().position(), -0.01, 1e-9);
    rig.run(kBeat * 2);
    const auto ons = noteOns(rig);
    ASSERT_GE(ons.size(), 2u);
    EXPECT_EQ(ons[0].first - pressed, 240);
    EXPECT_EQ(ons[0].second, 60);
    EXPECT_EQ(ons[1].first - pressed, 240 + kBeat);
    EXPECT_EQ(ons[1].second, 62);
    // The note carries its per-note values after the engine event.
    int extended = 0;
    for (const auto& e : rig.out().entries)
        extended += e.event.type == 0x60;
    EXPECT_EQ(extended, 2);
}

TEST(PianoRollPlayback, ScaleMapping)
{
    struct { int item, transpose, note, key; } cases[] = {
        {1, 0, 1, 50},  {1, 0, 3, 52}, {1, 0, 0, 48}, {1, 0, 6, 55}, // C major: C# -> D, D# -> E, F# -> G
        {2, 0, 4, 51},  {2, 0, 1, 50},                              // C minor: E -> D#, C# -> D
        {0, 0, 1, 49},                                              // off
    };
    for (const auto& c : cases) {
        RollRig rig;
        rig.setStep(0, R::kScale, c.item);
        EXPECT_EQ(rig.roll().mapKeyToScale(c.note) + R::kNoteBase, c.key) << c.item << " " << c.note;
        rig.fill(0, {{0.0f, 0.5f, static_cast<float>(c.note)}}, 4.0f);
        rig.setStep(0, R::kSync, 3);
        rig.press(0, 36);
        rig.run(kBlock * 2);
        const auto ons = noteOns(rig);
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].second, c.key);
    }
}

TEST(PianoRollPlayback, GlideNoteOffFollowsTheNextNoteOn)
{
    RollRig rig;
    rig.setStep(0, R::kSync, 3);
    rig.fill(0, {{0.0f, 1.0f, 12}, {1.0f, 1.0f, 14, 1.0f, 2}, {2.0f, 0.5f, 12}}, 4.0f);
    rig.press(0, 36);
    rig.run(kBeat * 3);
    long long onGlide = -1, offFirst = -1, offGlide = -1, onThird = -1;
    for (const auto& e : rig.ons()) {
        if (e.second == 62 && onGlide < 0)
            onGlide = e.first;
        if (e.second == 60 && e.first > kBeat)
            onThird = e.first;
    }
    for (const auto& e : rig.offs()) {
        if (e.second == 60 && e.first > 0 && offFirst < 0)
            offFirst = e.first;
        if (e.second == 62 && e.first > onGlide && offGlide < 0)
            offGlide = e.first;
    }
    ASSERT_GT(onGlide, 0);
    EXPECT_EQ(offFirst - onGlide, 10); // glides overlap into the next note
    EXPECT_EQ(onThird - offGlide, 5);  // without a glide the note ends 5 samples early
    int portamento = 0;
    for (const auto& e : rig.out().entries)
        portamento += e.event.type == 0xB0 && e.event.data1 == 0x54 && e.event.data2 == 0x80;
    EXPECT_EQ(portamento, 1);
}

TEST(PianoRollPlayback, KeysSelectTransposeAndStop)
{
    RollRig rig;
    rig.setStep(0, R::kSync, 3);
    for (int p = 0; p < 12; ++p)
        rig.fill(p, {{0.0f, 0.5f, static_cast<float>(p)}}, 4.0f);
    rig.press(0, 35);
    rig.run(kBlock);
    EXPECT_FALSE(rig.roll().isPlaying());
    EXPECT_TRUE(rig.out().entries.empty());
    rig.press(0, 47);
    EXPECT_EQ(rig.roll().currentPhrase(), 11);
    EXPECT_EQ(rig.roll().editedPhrase(), 11); // KeyFollow
    rig.run(kBlock);
    ASSERT_EQ(rig.ons().size(), 1u);
    EXPECT_EQ(rig.ons()[0].second, 59);
    // Releasing the last key stops at the next block, not at once.
    rig.release(0, 47);
    EXPECT_TRUE(rig.roll().isPlaying());
    rig.run(kBlock);
    EXPECT_FALSE(rig.roll().isPlaying());
    EXPECT_GE(rig.allNotesOffs(), 1);

    rig.setStep(0, R::kNoteRange, 1);
    struct { int key, transpose; } keys[] = {{60, 0}, {48, -12}, {67, 7}};
    for (const auto& k : keys) {
        rig.press(0, k.key);
        EXPECT_EQ(rig.roll().transposition(), k.transpose);
        rig.release(0, k.key);
    }
    // Play Notes passes the upper keys through unchanged.
    rig.setStep(0, R::kNoteRange, 2);
    rig.out().entries.clear();
    rig.press(0, 72, 90);
    rig.run(kBlock);
    ASSERT_EQ(rig.ons().size(), 1u);
    EXPECT_EQ(rig.ons()[0].second, 72);
    EXPECT_FALSE(rig.roll().isPlaying());
}

TEST(PianoRollPlayback, NotesAboveKey127AreNotSent)
{
    struct { int transposeKey; std::vector<int> keys; } cases[] = {
        {-1, {127, 58}}, // note 100 (key 148) is left out
        {72, {70}},      // +12: notes 79 and 100 both lie above key 127
    };
    for (const auto& c : cases) {
        RollRig rig;
        rig.setStep(0, R::kSync, 3);
        rig.setStep(0, R::kNoteRange, 1);
        rig.fill(0, {{0.0f, 0.5f, 79}, {1.0f, 0.5f, 100}, {2.0f, 0.5f, 10}}, 4.0f);
        rig.press(0, 36);
        if (c.transposeKey > 0)
            rig.press(0, c.transposeKey);
        rig.run(kBeat * 3);
        std::vector<int> keys;
        for (const auto& e : rig.ons())
            keys.push_back(e.second);
        EXPECT_EQ(keys, c.keys);
        for (const auto& e : rig.offs())
            EXPECT_LE(e.second, 127);
        EXPECT_TRUE(rig.roll().isPlaying());
    }
}

TEST(PianoRollPlayback, ReleasingOneOfTwoKeysEndsItsOwnNotes)
{
    RollRig rig;
    rig.setStep(0, R::kSync, 3);
    rig.fill(0, {{0.0f, 4.0f, 0}}, 4.0f);
    rig.fill(1, {{0.0f, 4.0f, 5}}, 4.0f);
    rig.press(0, 36);
    rig.run(kBlock);
    rig.press(0, 37); // switches to phrase 1 at its place: the phrase's only note restarts
    rig.run(kBeat * 4 + kBlock);
    ASSERT_FALSE(rig.ons().empty());
    EXPECT_EQ(rig.ons().back().second, 53);
    const std::size_t before = rig.offs().size();
    rig.release(0, 37);
    // The note that sounded under key 37 ends at once; key 36 is still held.
    ASSERT_EQ(rig.offs().size(), before + 1);
    EXPECT_EQ(rig.offs().back().second, 53);
    rig.run(kBlock);
    EXPECT_TRUE(rig.roll().isPlaying());
}

TEST(PianoRollPlayback, EditorPlayStopAndTransportStop)
{
    RollRig rig;
    rig.setStep(0, R::kSync, 3);
    rig.fill(0, {{0.0f, 0.5f, 12}}, 4.0f);
    EXPECT_TRUE(rig.setBlob(0, 'play', nullptr, 0));
    rig.run(kBlock);
    EXPECT_TRUE(rig.roll().isPlaying());
    auto tran = rig.data<std::array<std::int32_t, 7>>(0, 'tran');
    EXPECT_EQ(tran[1], 1);
    EXPECT_EQ(tran[3], 1);
    rig.run(kBeat * 5); // held play: runs without keys
    EXPECT_EQ(rig.ons().size(), 2u);
    EXPECT_TRUE(rig.setBlob(0, 'stop', nullptr, 0));
    rig.run(kBlock);
    EXPECT_FALSE(rig.roll().isPlaying());
    EXPECT_EQ(rig.data<float>(0, 80), -1.0f);
    rig.press(0, 36);
    rig.run(kBlock);
    rig.part(0)->transport(2, 0.0);
    EXPECT_FALSE(rig.roll().isPlaying());
}

TEST(PianoRollPlayback, RecordingAddsNotesToThePhrase)
{
    RollRig rig;
    rig.setStep(0, R::kSync, 3);
    const std::uint8_t on = 1;
    EXPECT_TRUE(rig.setBlob(0, 'reco', &on, 1));
    EXPECT_TRUE(rig.roll().recording());
    rig.press(0, 64, 127);
    EXPECT_TRUE(rig.roll().isPlaying());
    ASSERT_EQ(rig.roll().phrase(0).eventCount, 1);
    EXPECT_EQ(rig.roll().phrase(0).events[0].note, 16);
    rig.run(kBeat);
    rig.release(0, 64);
    ASSERT_EQ(rig.roll().phrase(0).eventCount, 1);
    EXPECT_NEAR(rig.roll().phrase(0).events[0].length, 1.0f, 0.26f);
    EXPECT_EQ(rig.roll().phrase(0).events[0].flags & PianoRollEvent::Recording, 0u);
    // Played-through keys reach the instrument as they are.
    ASSERT_FALSE(rig.ons().empty());
    EXPECT_EQ(rig.ons()[0].second, 64);
}

TEST(PianoRollPlayback, SpeedAppliesFromTheFirstNote)
{
    struct { int item; long long spacing; } cases[] = {{2, kBeat}, {3, 2 * kBeat}, {1, kBeat / 2}};
    for (const auto& c : cases) {
        RollRig rig;
        rig.setStep(0, R::kSync, 3);
        rig.setStep(0, R::kSpeed, c.item);
        rig.part(0)->prepare(&rig.info); // prepare takes the host's rate alone
        rig.fill(0, {{0.0f, 0.25f, 12}, {1.0f, 0.25f, 14}}, 4.0f);
        rig.press(0, 36);
        rig.run(3 * kBeat);
        const auto ons = rig.ons();
        ASSERT_GE(ons.size(), 2u) << c.item;
        EXPECT_EQ(ons[1].first - ons[0].first, c.spacing) << c.item;
    }
}

TEST(PianoRollPlayback, ScaleIsToldToTheEngineUnlessItCameFromIt)
{
    RollRig rig;
    rig.setStep(0, R::kScale, 4); // c#m
    rig.part(0)->idle();
    EXPECT_EQ(std::count(rig.owner.codes.begin(), rig.owner.codes.end(), 'scal'), 1);
    rig.owner.codes.clear();
    const std::int32_t scal[2] = {0, 9}; // A major
    EXPECT_TRUE(rig.setBlob(0, 'scal', scal, 8));
    EXPECT_EQ(rig.roll().scaleMode(), 1);
    EXPECT_EQ(rig.roll().scaleRoot(), 9);
    rig.part(0)->idle();
    EXPECT_EQ(std::count(rig.owner.codes.begin(), rig.owner.codes.end(), 'scal'), 0);
}

TEST(PianoRollPlayback, DoubleTriggerSoundsOnce)
{
    RollRig rig;
    rig.setStep(0, R::kSync, 3);
    rig.fill(0, {{0.0f, 0.5f, 12}}, 4.0f);
    rig.press(0, 36);
    rig.run(kBlock);
    // A relocation at once re-queues event 0 inside the guard time: it is blocked.
    rig.setFloat(R::kLoopEndCode, 0.25f);
    rig.run(kBlock);
    int sixties = 0;
    for (const auto& e : rig.ons())
        sixties += e.second == 60;
    EXPECT_EQ(sixties, 1);
}
