/*
 * Checks a ring of fixed-size snapshots and a keyed blob store. States are copied in and out
 * through raw pointers, so the ring is told the state size when it is built. The counts tell how
 * many steps undo and redo still have.
 */
#include "engine/core/UndoBuffers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Zel::N4;

TEST(SnapshotUndoRing, UndoAndRedoWalkTheRecordedStates)
{
    SnapshotUndoRing ring(30, sizeof(int));
    int out = 0;
    EXPECT_FALSE(ring.undo(&out)); // not started
    for (int state : {10, 20, 30})
        ring.push(&state);
    // Three pushes give two undo steps, because the first state is only the starting point.
    EXPECT_EQ(ring.undoCount, 2);
    EXPECT_EQ(ring.redoCount, 0);
    ASSERT_TRUE(ring.undo(&out));
    EXPECT_EQ(out, 20);
    ASSERT_TRUE(ring.undo(&out));
    EXPECT_EQ(out, 10);
    EXPECT_EQ(ring.undoCount, 0);
    EXPECT_EQ(ring.redoCount, 2);
    ASSERT_TRUE(ring.redo(&out));
    EXPECT_EQ(out, 20);
    // A push after an undo overwrites the slot after the restored one and clears redo.
    const int edited = 25;
    EXPECT_EQ(ring.push(&edited), 2);
    EXPECT_EQ(ring.redoCount, 0);
    ASSERT_TRUE(ring.undo(&out));
    EXPECT_EQ(out, 20);
    int base = 0;
    std::memcpy(&base, ring.baseSnapshot, sizeof base);
    EXPECT_EQ(base, 10);
}

// After states 0 to 39 the thirty slots hold 10 to 39, and 29 steps back from 39 lead to 10.
TEST(SnapshotUndoRing, ACapacityOfThirtyKeepsThirtyStepsAndOverwritesTheOldest)
{
    SnapshotUndoRing ring(30, sizeof(int));
    for (int state = 0; state < 40; ++state)
        EXPECT_EQ(ring.push(&state), std::min(state, 30));
    EXPECT_EQ(ring.undoCount, 30);
    int out = -1;
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(ring.undo(&out));
    EXPECT_EQ(out, 10); // the oldest state still held; 0..9 were overwritten
    EXPECT_EQ(ring.undoCount, 1);
}

TEST(EditStateBuffer, ASecondBlobUnderTheSameKeyReplacesTheFirst)
{
    EditStateBuffer buffer;
    const char first[] = "first";
    const char second[] = "second state";
    buffer.store(7, first, sizeof first);
    buffer.store(8, first, 3);
    buffer.store(7, second, sizeof second);
    int length = 0;
    // The length includes the terminator stored with the text, so 13 is expected here. A missing
    // key gives null and sets the length to 0.
    const void* blob = buffer.find(7, &length);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(length, static_cast<int>(sizeof second));
    EXPECT_STREQ(static_cast<const char*>(blob), "second state");
    EXPECT_EQ(buffer.size(), 2);
    EXPECT_EQ(buffer.find(9, &length), nullptr);
    EXPECT_EQ(length, 0);
}
