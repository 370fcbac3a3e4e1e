// The pieces every pattern model shares: listeners in registration order, the loop
// setters' rounding, the randomize history and the editor's parked view state.
#include <gtest/gtest.h>

#include "engine/sequencers/PatternModels.h"

#include <cstring>
#include <vector>

using namespace Zel::N4;

namespace {

std::vector<int> g_calls;
void first(void* user, bool kind) { g_calls.push_back(*static_cast<int*>(user) * (kind ? 1 : -1)); }
void second(void* user, bool kind) { g_calls.push_back(100 + *static_cast<int*>(user) * (kind ? 1 : -1)); }

} // namespace

TEST(PatternModels, ListenersInOrderAndRemovedOneAtATime)
{
    PatternListenerList list;
    int a = 1, b = 2;
    EXPECT_EQ(list.add(&first, &a), 1);
    EXPECT_EQ(list.add(&second, &b), 2);
    EXPECT_EQ(list.add(&first, &a), 3); // the same pair twice
    g_calls.clear();
    list.call(true);
    EXPECT_EQ(g_calls, (std::vector<int>{1, 102, 1}));
    list.remove(&first, &a);
    list.remove(&first, &b); // no such pair: nothing happens
    EXPECT_EQ(list.count(), 2);
    g_calls.clear();
    list.call(false);
    EXPECT_EQ(g_calls, (std::vector<int>{98, -1})); // second(b) then the remaining first(a)
}

TEST(PatternModels, LoopSettersRoundToWholeBeatsKeepingOneBeat)
{
    struct Case { bool start; float position; float other; float expected; } cases[] = {
        {true, 0.97f, 16.0f, 15.0f},  // 15.52 + 0.5 -> 16, then one beat below the end
        {true, 0.0f, 8.0f, 0.0f},     {true, 0.25f, 8.0f, 4.0f},   {true, 0.53f, 8.0f, 7.0f},
        {true, -0.5f, 8.0f, 0.0f},    // never before the pattern start
        {false, 0.0f, 0.0f, 1.0f},    // at least one beat after the start
        {false, 0.5f, 2.0f, 8.0f},    {false, 1.0f, 0.0f, 16.0f},  {false, 0.1f, 4.0f, 5.0f},
    };
    for (const auto& c : cases) {
        const float got = c.start ? AbstractPatternDataModel::loopStartFromPosition(c.position, c.other)
                                  : AbstractPatternDataModel::loopEndFromPosition(c.position, c.other);
        EXPECT_FLOAT_EQ(got, c.expected) << c.start << " " << c.position;
    }
}

TEST(PatternModels, RandomizeHistoryCountsFromItsBase)
{
    RandomizeHistory h(8);
    std::uint8_t out[8] = {};
    EXPECT_FALSE(h.undo(out)); // an empty history does nothing
    EXPECT_EQ(h.undoCount(), 0);
    const std::uint8_t base[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const std::uint8_t r1[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    const std::uint8_t r2[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    h.start(base);
    h.push(r1);
    EXPECT_EQ(h.undoCount(), 1);
    h.push(r2);
    EXPECT_EQ(h.undoCount(), 2);
    EXPECT_EQ(std::memcmp(h.base(), base, 8), 0);
    ASSERT_TRUE(h.undo(out));
    EXPECT_EQ(out[0], 2);
    ASSERT_TRUE(h.undo(out));
    EXPECT_EQ(out[0], 1);
    EXPECT_FALSE(h.undo(out)); // nothing before the base
    EXPECT_EQ(h.redoCount(), 2);
    ASSERT_TRUE(h.redo(out));
    EXPECT_EQ(out[0], 2);
    // A new base empties the history.
    h.start(r2);
    EXPECT_EQ(h.undoCount(), 0);
    EXPECT_EQ(h.redoCount(), 0);
    EXPECT_EQ(std::memcmp(h.base(), r2, 8), 0);
}

TEST(PatternModels, EditStateReplacedUnderItsKey)
{
    struct Parked : EditStateBufferingDataModel {};
    EditStateBufferingDataModel* m = new Parked;
    const char a[] = "first", b[] = "xy";
    m->storeEditState(3, a, 5);
    m->storeEditState(3, b, 2);
    m->storeEditState(4, a, 5);
    int n = 0;
    const void* p = static_cast<Parked*>(m)->editState(3, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::memcmp(p, "xy", 2), 0);
    EXPECT_EQ(static_cast<Parked*>(m)->editState(9, &n), nullptr);
    EXPECT_EQ(n, 0);
    delete m; // the owner deletes through this interface
}
