// The edit undo buffer (merge by gesture and wall-clock second, thirty steps, undo and
// redo) with an injected clock, and the note-off ring's double-trigger guard.
#include "engine/sequencers/EditUndoBuffer.h"
#include "engine/sequencers/NoteOffRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Zel::N4::EditUndoBuffer;
using Zel::N4::NoteOffRing;

namespace {

double g_now = 1000.0;
double testClock() { return g_now; }

struct State {
    std::int32_t v[4] = {};
    explicit State(int x = 0) { v[0] = x; v[3] = -x; }
};

int undoValue(EditUndoBuffer& b)
{
    State s(-99);
    return b.undo(&s) ? s.v[0] : -99;
}
int redoValue(EditUndoBuffer& b)
{
    State s(-99);
    return b.redo(&s) ? s.v[0] : -99;
}

} // namespace

TEST(EditUndoBuffer, OneStepNeverUndoesAndThirtyOneStepsLeaveThirty)
{
    g_now = 1000.0;
    EditUndoBuffer b(sizeof(State), &testClock);
    EXPECT_EQ(b.capacity(), 30);
    EXPECT_FALSE(b.canUndo());
    EXPECT_FALSE(b.canRedo());
    State s0(0);
    b.record(&s0, -2, true); // the unedited pattern opens its own step
    EXPECT_EQ(b.steps(), 1);
    EXPECT_FALSE(b.canUndo());
    for (int i = 1; i <= 30; ++i) {
        g_now += 2.0;
        State s(i);
        b.record(&s, i, false);
    }
    EXPECT_EQ(b.steps(), 30); // 31 steps opened: the oldest (state 0) is gone
    int undos = 0;
    int last = -1;
    while (b.canUndo()) {
        last = undoValue(b);
        ++undos;
    }
    EXPECT_EQ(undos, 29);
    EXPECT_EQ(last, 1); // the oldest remaining
    EXPECT_TRUE(b.canRedo());
    EXPECT_EQ(redoValue(b), 2);
}

TEST(EditUndoBuffer, MergeRules)
{
    struct Case { double gap; int secondGesture; bool ownStep; int steps; } cases[] = {
        {0.0, 1, false, 1},   // the same gesture, at once
        {500.0, 1, false, 1}, // the same gesture, however much later
        {0.0, 2, false, 1},   // another gesture in the same second
        {1.0, 2, false, 1},   // ... or the next second
        {2.0, 2, false, 2},   // two seconds later: a step of its own
        {0.0, 2, true, 2},    // after an own-step record any other gesture opens a step
    };
    for (const Case& c : cases) {
        g_now = 5000.0;
        EditUndoBuffer b(sizeof(State), &testClock);
        State a(1), bb(2);
        b.record(&a, 1, c.ownStep);
        g_now += c.gap;
        b.record(&bb, c.secondGesture, false);
        EXPECT_EQ(b.steps(), c.steps) << c.gap << " " << c.secondGesture;
    }
}

TEST(EditUndoBuffer, UndoRedoAndEditsAfterUndo)
{
    g_now = 100.0;
    EditUndoBuffer b(sizeof(State), &testClock);
    for (int i = 0; i < 4; ++i) {
        State s(i * 10);
        b.record(&s, i, i == 0);
        g_now += 3.0;
    }
    EXPECT_EQ(undoValue(b), 20);
    EXPECT_EQ(undoValue(b), 10);
    EXPECT_EQ(redoValue(b), 20);
    EXPECT_EQ(redoValue(b), 30);
    EXPECT_EQ(redoValue(b), -99); // nothing newer
    EXPECT_EQ(undoValue(b), 20);
    // Recording the unchanged pattern after an undo drops the undone step and ends redo.
    State same(20);
    b.record(&same, 9, false);
    EXPECT_FALSE(b.canRedo());
    EXPECT_EQ(b.steps(), 4);
    EXPECT_EQ(undoValue(b), 20); // the step before the newest holds the same state
    EXPECT_EQ(undoValue(b), 10);
    EXPECT_EQ(redoValue(b), 20);
    // A new edit after an undo: undo brings back the state before it.
    g_now += 5.0;
    State edit(77);
    b.record(&edit, 10, false);
    EXPECT_FALSE(b.canRedo());
    EXPECT_EQ(b.steps(), 5);
    EXPECT_EQ(undoValue(b), 20);
    // Null states are ignored; clear returns to the first state.
    b.record(nullptr, 11, false);
    b.clear();
    EXPECT_EQ(b.steps(), 0);
    EXPECT_EQ(b.gesture(), -1);
    EXPECT_FALSE(b.canUndo());
    EXPECT_FALSE(b.undo(nullptr));
}

TEST(EditUndoBuffer, SystemClockMergesEditsOfOneMoment)
{
    EditUndoBuffer b(sizeof(State));
    State a(1), c(2);
    b.record(&a, 1, false);
    b.record(&c, 2, false);
    EXPECT_EQ(b.steps(), 1);
}

TEST(NoteOffRing, DoubleTriggersWithinTheMinimumTime)
{
    struct Case { float age; int id; int result; } cases[] = {
        {0.049f, 60, 1}, {0.049f, 61, 2}, {0.05f, 60, 0}, {0.06f, 61, 0}, {0.0f, 60, 1},
    };
    for (const Case& c : cases) {
        NoteOffRing r;
        EXPECT_EQ(r.add(0.0f, 7, 60, nullptr), 0);
        r.advance(c.age);
        float elapsed = 0.0f;
        EXPECT_EQ(r.add(0.0f, 7, c.id, &elapsed), c.result) << c.age << " " << c.id;
        if (c.result != 0)
            EXPECT_NEAR(elapsed, c.age, 1e-6f);
        else
            EXPECT_EQ(elapsed, 100.0f); // the old entry left the ring
    }
    // Another key never blocks; the trigger's offset inside the block counts.
    NoteOffRing r;
    EXPECT_EQ(r.add(0.0f, 1, 60, nullptr), 0);
    EXPECT_EQ(r.add(0.0f, 2, 60, nullptr), 0);
    EXPECT_EQ(r.add(0.06f, 1, 60, nullptr), 0);
}

TEST(NoteOffRing, AgesByBlocksAndStaysWithinItsEntries)
{
    NoteOffRing r;
    const float block = 512.0f / 44100.0f; // about 0.0116 s
    r.add(0.0f, 1, 60, nullptr);
    int blocks = 0;
    while (r.pending() > 0) {
        r.advance(block);
        ++blocks;
    }
    EXPECT_EQ(blocks, 5); // 4 blocks reach 0.046 s, the fifth 0.058 s
    for (int i = 0; i < 100; ++i)
        r.add(0.0f, i, i, nullptr);
    EXPECT_EQ(r.pending(), 64);
    EXPECT_EQ(r.entry(0).key, 36); // the oldest were forgotten
    r.reset();
    EXPECT_EQ(r.pending(), 0);
    r.minimumTime = 0.08f; // the drum sequencer's Half speed
    r.add(0.0f, 100, 90, nullptr);
    r.advance(0.07f);
    EXPECT_EQ(r.add(0.0f, 100, 90, nullptr), 1);
}
