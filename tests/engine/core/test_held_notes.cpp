#include "engine/core/HeldNotes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

using namespace Zel::N4;

namespace {

std::string nameOf(const CurrentOrLastTriad& t)
{
    char buf[8];
    t.triadName(buf);
    return buf;
}

CurrentOrLastTriad holding(std::initializer_list<int> keys)
{
    CurrentOrLastTriad t;
    for (int k : keys)
        t.add(k);
    return t;
}

TEST(HeldNotes, AddRemoveAndCounter)
{
    HeldNotes h;
    h.add(60);
    h.add(64);
    h.add(60); // already held
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.changeCounter, 2);
    EXPECT_EQ(h.remove(61), 2); // not held: counter unchanged
    EXPECT_EQ(h.changeCounter, 2);
    h.add(67);
    EXPECT_EQ(h.remove(60), 2); // order of the others kept
    EXPECT_EQ(h.keys[0], 64);
    EXPECT_EQ(h.keys[1], 67);
    EXPECT_EQ(h.changeCounter, 4);
    h.clear();
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.changeCounter, 5);
    EXPECT_FALSE(h.contains(64));
}

TEST(Triad, NameTable)
{
    EXPECT_STREQ(CurrentOrLastTriad::nameOfIndex(0), "A-Maj");
    EXPECT_STREQ(CurrentOrLastTriad::nameOfIndex(1), "A-min");
    EXPECT_STREQ(CurrentOrLastTriad::nameOfIndex(2), "A-sus4");
    EXPECT_STREQ(CurrentOrLastTriad::nameOfIndex(3), "Bb-Maj");
    EXPECT_STREQ(CurrentOrLastTriad::nameOfIndex(35), "Ab-sus4");
    CurrentOrLastTriad t;
    EXPECT_EQ(nameOf(t), "A-Maj"); // before any chord
    EXPECT_EQ(t.triadName(nullptr), 0);
}

TEST(Triad, MajorThirdThenTriadConfirmsThenSeventhAccepts)
{
    CurrentOrLastTriad t = holding({60, 64, 67});
    EXPECT_EQ(nameOf(t), "C-Maj");
    EXPECT_EQ(t.root, 3);
    EXPECT_EQ(t.quality, CurrentOrLastTriad::kMajorThird); // the triad only confirmed it
    t.add(70);
    EXPECT_EQ(t.quality, CurrentOrLastTriad::kDominantSeventh);
    EXPECT_EQ(nameOf(t), "C-Maj");
}

TEST(Triad, FirstInversionIsNamedAfterItsRoot)
{
    CurrentOrLastTriad t;
    t.add(64);
    t.add(67);
    EXPECT_EQ(nameOf(t), "E-min");
    t.add(72);
    EXPECT_EQ(nameOf(t), "C-Maj");
    EXPECT_EQ(t.quality, CurrentOrLastTriad::kMajorTriad);
}

TEST(Triad, MinorAndReleaseKeepsTheLastChord)
{
    EXPECT_EQ(nameOf(holding({57, 60, 64})), "A-min");
    CurrentOrLastTriad t = holding({60, 64, 67});
    ASSERT_EQ(nameOf(t), "C-Maj");
    t.remove(60);
    t.remove(64);
    t.remove(67);
    EXPECT_EQ(nameOf(t), "C-Maj");
    t.add(62);
    t.clear();
    EXPECT_EQ(nameOf(t), "C-Maj");
}

TEST(Triad, BareFifthFollowsTheMoreRecentThird)
{
    CurrentOrLastTriad plain = holding({60, 67});
    EXPECT_EQ(plain.quality, CurrentOrLastTriad::kFifth);
    EXPECT_EQ(nameOf(plain), "C-Maj");

    // A minor third heard (and faded a little) before the fifth makes it minor.
    CurrentOrLastTriad t;
    t.add(63); // E flat
    t.remove(63);
    t.add(60);
    t.add(67);
    EXPECT_EQ(t.quality, CurrentOrLastTriad::kFifth);
    EXPECT_EQ(nameOf(t), "C-min");
}

TEST(Triad, SevenClassesClearQualityButKeepName)
{
    CurrentOrLastTriad t = holding({57, 60, 64});
    ASSERT_EQ(nameOf(t), "A-min");
    for (int k : {61, 62, 66, 68}) // seven distinct classes in all, placed at once
        t.keys[t.count++] = static_cast<std::int8_t>(k);
    t.add(57); // already held: recognition runs again
    EXPECT_EQ(t.quality, 0);
    EXPECT_EQ(t.root, 0);
    EXPECT_EQ(nameOf(t), "A-min");
}

TEST(Triad, SixClassesAreCutToTheThreeLeastClashing)
{
    // C E G held twice each plus C#, D#, F#: the clashing classes go, C major remains.
    // The keys are placed directly so that recognition sees all six classes at once;
    // adding a key that is already held runs the recognition again.
    CurrentOrLastTriad t;
    const int keys[] = {48, 52, 55, 60, 64, 67, 61, 63, 66};
    for (int k : keys)
        t.keys[t.count++] = static_cast<std::int8_t>(k);
    t.add(48);
    EXPECT_EQ(t.quality, CurrentOrLastTriad::kMajorTriad);
    EXPECT_EQ(t.root, 3);
    EXPECT_EQ(nameOf(t), "C-Maj");
}

TEST(ByteSwap, ReversesEachWord)
{
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    byteSwap32(b, 2);
    const unsigned char expected[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(0, memcmp(b, expected, 8));
    byteSwap32(b, 0);
    byteSwap32(b, -1);
    EXPECT_EQ(0, memcmp(b, expected, 8));
}

} // namespace
