#include "engine/modules/midi/ArpNoteList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace Zel::N4;

namespace {

N4Event note(int key, int velocity = 100)
{
    return N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), 1.0f);
}

std::vector<int> arrivalKeys(const ArpNoteList& l)
{
    std::vector<int> keys;
    for (int i = 0; i < l.count; ++i)
        keys.push_back(l.entries[i].event.data1);
    return keys;
}

std::vector<int> sortedKeys(const ArpNoteList& l)
{
    std::vector<int> keys;
    for (int i = 0; i < l.count; ++i)
        keys.push_back(l.bySortedPlace(i).event.data1);
    return keys;
}

ArpNoteList listOf(std::initializer_list<int> keys)
{
    ArpNoteList l;
    for (int k : keys)
        l.add(note(k), false);
    return l;
}

TEST(ArpNoteList, KeepsArrivalAndKeyOrder)
{
    ArpNoteList l;
    EXPECT_TRUE(l.add(note(67), false)); // the only note
    EXPECT_FALSE(l.add(note(60), false));
    EXPECT_FALSE(l.add(note(64), false));
    EXPECT_EQ(arrivalKeys(l), (std::vector<int>{67, 60, 64}));
    EXPECT_EQ(sortedKeys(l), (std::vector<int>{60, 64, 67}));
}

TEST(ArpNoteList, RepressedKeyKeepsItsPlaceAndTakesTheNewEvent)
{
    ArpNoteList l = listOf({64, 60, 67});
    l.remove(60, true); // latched
    EXPECT_TRUE(l.entries[1].released);
    EXPECT_FALSE(l.add(note(60, 33), false));
    EXPECT_EQ(arrivalKeys(l), (std::vector<int>{64, 60, 67}));
    EXPECT_EQ(l.entries[1].event.data2, 33);
    EXPECT_FALSE(l.entries[1].released);

    ArpNoteList single = listOf({50});
    EXPECT_TRUE(single.add(note(50, 90), true)); // overwrite of the only note
}

TEST(ArpNoteList, DropReleasedOnNextPress)
{
    ArpNoteList l = listOf({60, 64, 67, 72});
    l.remove(64, true);
    l.remove(72, true);
    EXPECT_EQ(l.count, 4);
    EXPECT_FALSE(l.add(note(62), true));
    EXPECT_EQ(arrivalKeys(l), (std::vector<int>{60, 67, 62}));
    EXPECT_EQ(sortedKeys(l), (std::vector<int>{60, 62, 67}));

    // Every key released: the new press is the only note.
    ArpNoteList all = listOf({60, 64});
    all.remove(60, true);
    all.remove(64, true);
    EXPECT_TRUE(all.add(note(70), true));
    EXPECT_EQ(arrivalKeys(all), (std::vector<int>{70}));
}

TEST(ArpNoteList, RemoveWithAndWithoutHold)
{
    ArpNoteList l = listOf({60, 64});
    EXPECT_FALSE(l.remove(60, true));
    EXPECT_EQ(l.count, 2);
    EXPECT_FALSE(l.remove(99, false)); // not held: nothing changes
    EXPECT_EQ(l.count, 2);
    EXPECT_FALSE(l.remove(60, false));
    EXPECT_TRUE(l.remove(64, false));
    EXPECT_EQ(l.count, 0);
    EXPECT_TRUE(l.remove(64, false));
    EXPECT_TRUE(l.remove(64, true)); // hold on an empty list answers empty
}

TEST(ArpNoteList, RemoveAtRenumbersTheKeyOrder)
{
    ArpNoteList l = listOf({72, 60, 67, 64, 55});
    l.removeAt(1); // 60
    EXPECT_EQ(arrivalKeys(l), (std::vector<int>{72, 67, 64, 55}));
    EXPECT_EQ(sortedKeys(l), (std::vector<int>{55, 64, 67, 72}));
    for (int i = 0; i < l.count; ++i)
        EXPECT_LT(l.sorted[i], l.count);
    l.removeAt(0);
    l.removeAt(l.count - 1);
    EXPECT_EQ(sortedKeys(l), (std::vector<int>{64, 67}));
    l.removeAt(7); // outside: ignored
    EXPECT_EQ(l.count, 2);
}

TEST(ArpNoteList, SeventeenthKeyIsDropped)
{
    ArpNoteList l;
    for (int k = 0; k < 16; ++k)
        l.add(note(80 - k), false);
    EXPECT_EQ(l.count, 16);
    EXPECT_FALSE(l.add(note(20), false));
    EXPECT_EQ(l.count, 16);
    EXPECT_EQ(l.find(20), -1);
    EXPECT_EQ(sortedKeys(l).front(), 65);
    EXPECT_EQ(sortedKeys(l).back(), 80);
}

} // namespace
