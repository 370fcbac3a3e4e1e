// The alternation and legato-interval groups above recording children.
#include "engine/modules/midi/AlternationControl.h"
#include "engine/modules/midi/LegatoIntervalControl.h"

#include "midi_rig.h"

#include <cmath>

using namespace midirig;

namespace {

using A = AlternationControl;
using L = LegatoIntervalControl;

std::string children(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += rec();
    return s;
}

// Min Time 30 ms: x with 0.001 e^(k x) = 0.03.
float secondsToValue(float seconds, float min, float max)
{
    return std::log(seconds / min) / std::log(max / min);
}

TEST(AlternationControl, MinAndMaxTimeDecideWhenTheCycleMoves)
{
    MidiRig rig(parent("AlternationControl", 1) + rec(), 441); // 10 ms blocks
    rig.part(0)->setParameter(A::kMinTime, secondsToValue(0.03f, 0.001f, 1.0f));
    rig.part(0)->setParameter(A::kMaxTime, secondsToValue(1.0f, 0.3f, 30.0f));
    EXPECT_NEAR(rig.as<A>(0)->minTimeSamples(), 0.03 * 44100, 2.0);
    auto alternations = [&]() {
        std::vector<int> a;
        for (const auto& e : rig.recorder(1)->entries)
            if (e.event.isNoteOn())
                a.push_back(e.event.alternation);
        return a;
    };
    rig.press(0, 60);      // after the start: the first alternation
    rig.block();
    rig.press(0, 62);      // 10 ms later: the same
    rig.run(441 * 5);
    rig.press(0, 64);      // 60 ms later: the next
    rig.block();
    rig.press(0, 65);
    rig.run(44100 + 441);  // over Max Time: back to the first
    rig.press(0, 67);
    EXPECT_EQ(alternations(), (std::vector<int>{1, 1, 2, 2, 1}));
    EXPECT_EQ(rig.data<std::int32_t>(0, A::kCurrentCode), 0);
}

TEST(AlternationControl, ResetAfterAndDestinations)
{
    MidiRig rig(parent("AlternationControl", 3) + children(3), 441);
    rig.part(0)->setParameter(A::kMinTime, 0.0f); // every note advances
    rig.setStep(0, A::kNumAlt, 3);
    rig.setStep(0, A::kDest, 1); // parts
    for (int i = 0; i < 7; ++i) {
        rig.press(0, 60 + i);
        rig.block();
    }
    // Reset After 3 from the first: 0, 1, 2, 0, 1, 2, 0 -> children in turn.
    EXPECT_EQ(rig.recorder(1)->noteOns(), (std::vector<int>{60, 63, 66}));
    EXPECT_EQ(rig.recorder(2)->noteOns(), (std::vector<int>{61, 64}));
    EXPECT_EQ(rig.recorder(3)->noteOns(), (std::vector<int>{62, 65}));

    // Outside the key range the alternation stays and the note is still routed.
    rig.setStep(0, A::kHiKey, 70);
    rig.press(0, 80);
    EXPECT_EQ(rig.recorder(1)->noteOns().back(), 80);

    // Zones without "Reset After": the index keeps counting.
    MidiRig zones(parent("AlternationControl", 1) + rec(), 441);
    zones.part(0)->setParameter(A::kMinTime, 0.0f);
    for (int i = 0; i < 10; ++i) {
        zones.press(0, 60);
        zones.block();
    }
    EXPECT_EQ(zones.recorder(1)->entries.back().event.alternation, 10);

    // "RESET" starts over at the first.
    zones.setStep(0, A::kReset, 1);
    zones.press(0, 60);
    EXPECT_EQ(zones.recorder(1)->entries.back().event.alternation, 1);
}

TEST(AlternationControl, SyncedTimesFollowTheTempoAndChangeTheRow)
{
    MidiRig rig(parent("AlternationControl", 1) + rec(), 441, 120.0);
    rig.part(0)->setParameter(A::kMinTime, rig.part(0)->getParameterInfo(A::kMinTime)->defaultValue);
    EXPECT_STREQ(rig.part(0)->getParameterInfo(A::kMinTime)->type->getUnit(), "s");
    rig.part(0)->setParameter(A::kMinTime, 12.0f / 18.0f); // item 12 is "4": one beat
    rig.setStep(0, A::kSyncMinTime, 1);
    EXPECT_NEAR(rig.as<A>(0)->minTimeSamples(), 22050.0, 1.0);
    char text[kParameterTextSize];
    const zqParameterInfo* row = rig.part(0)->getParameterInfo(A::kMinTime);
    row->type->toString(text, rig.part(0)->getParameter(A::kMinTime));
    EXPECT_STREQ(text, "4");
    rig.setStep(0, A::kSyncMinTime, 0);
    EXPECT_STREQ(rig.part(0)->getParameterInfo(A::kMinTime)->type->getUnit(), "s");
    EXPECT_EQ(A::tempoItemBeats(1), 0.0833333);
    EXPECT_EQ(A::tempoItemBeats(18), 4.0);
}

struct LegatoRig : MidiRig {
    explicit LegatoRig(int childCount, int block = 441) : MidiRig(parent("LegatoIntervalControl", childCount) + children(childCount), block) {}
    // (key, child) of every note-on the children received.
    std::vector<std::pair<int, int>> routed()
    {
        std::vector<std::pair<int, int>> out;
        for (int c = 1; recorder(c); ++c)
            for (const auto& e : recorder(c)->entries)
                if (e.event.isNoteOn())
                    out.push_back({e.event.data1, c - 1});
        return out;
    }
    int childOf(int key)
    {
        for (int c = 1; recorder(c); ++c)
            for (const auto& e : recorder(c)->entries)
                if (e.event.isNoteOn() && e.event.data1 == key)
                    return c - 1;
        return -1;
    }
};

TEST(LegatoIntervalControl, EachIntervalHasItsChild)
{
    struct Case { int first; int second; int child; const char* name; } cases[] = {
        {60, 64, 10, "Interval +4"}, {60, 57, 4, "Interval -3"}, {60, 48, 1, "Extra Down Interv."},
        {60, 61, 7, "Interval +1"},  {60, 59, 6, "Interval -1"}, {60, 65, 11, "Interval +5"},
        {60, 66, 12, "Extra Up Interv."}, {60, 55, 2, "Interval -5"},
    };
    for (const Case& c : cases) {
        LegatoRig rig(13);
        EXPECT_EQ(rig.data<std::uint8_t>(0, L::kLayoutCode), 1);
        rig.press(0, c.first);
        EXPECT_EQ(rig.text(0, L::kChildNameCode), "Normal");
        rig.press(0, c.second);
        EXPECT_EQ(rig.childOf(c.first), 0);
        EXPECT_EQ(rig.childOf(c.second), c.child) << c.second - c.first;
        EXPECT_EQ(rig.text(0, L::kChildNameCode), c.name);
    }
}

TEST(LegatoIntervalControl, ThePreviousNoteStopsAfterTheWaitOnTheExactSample)
{
    LegatoRig rig(13, 256);
    rig.setStep(0, L::kNoteChokeTime, 50);
    rig.press(0, 60);
    rig.run(1000);
    rig.press(0, 64);
    const long long pressedAt = rig.recorder(11)->processed;
    rig.run(5000);
    NoteRecorder& normal = *rig.recorder(1);
    long long offAt = -1;
    for (const auto& e : normal.entries)
        if (e.event.isNoteOff() && e.event.data1 == 60)
            offAt = e.sample;
    EXPECT_EQ(offAt, pressedAt + 2205); // 50 ms at 44.1 kHz
    EXPECT_TRUE(rig.recorder(11)->noteOffs().empty()); // the legato note goes on
}

TEST(LegatoIntervalControl, ReleasesReturnToTheStillHeldNote)
{
    LegatoRig rig(13);
    rig.press(0, 60);
    rig.press(0, 64);
    rig.release(0, 64); // back to 60, from 64: interval -4 on child 3
    EXPECT_EQ(rig.routed().size(), 3u);
    EXPECT_EQ(rig.recorder(4)->noteOns(), (std::vector<int>{60}));
    rig.release(0, 60); // the last: its note-off reaches its child
    EXPECT_FALSE(rig.recorder(4)->noteOffs().empty());
}

TEST(LegatoIntervalControl, AWrongNumberOfChildrenSendsEverythingToTheFirst)
{
    LegatoRig rig(4);
    EXPECT_EQ(rig.data<std::uint8_t>(0, L::kLayoutCode), 0);
    rig.press(0, 60);
    rig.press(0, 64);
    rig.press(0, 50);
    EXPECT_EQ(rig.recorder(1)->noteOns(), (std::vector<int>{60, 64, 50}));
    // Fewer intervals: 1 + 1 + 2 + 2 + 1 = 7 children match.
    LegatoRig seven(7);
    seven.setStep(0, L::kDownIntervals, -2);
    seven.setStep(0, L::kUpIntervals, 2);
    EXPECT_EQ(seven.data<std::uint8_t>(0, L::kLayoutCode), 1);
    seven.press(0, 60);
    seven.press(0, 62);
    EXPECT_EQ(seven.childOf(62), 5);
}

} // namespace
