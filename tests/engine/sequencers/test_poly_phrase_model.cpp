// The phrase pattern model handed out through data code 80: the event cache and columns,
// edits with undo, gestures, loop setters, macro actions and randomizing with its history.
#include "poly_rig.h"

#include "engine/sequencers/PolyPhrasePatternModel.h"

using namespace seqrig;
using Zel::N4::AbstractPatternDataModel;
using Zel::N4::PolyPhraseSeqPatternModel;
using P = PolyPhraseSeq;

namespace {

PolyPhraseSeqPatternModel& model(PolyRig& rig) { return rig.model<PolyPhraseSeqPatternModel, AbstractPatternDataModel>(P::kPatternModelCode); }

} // namespace

TEST(PolyPhraseModel, EventsColumnsAndLoop)
{
    PolyRig rig;
    auto& m = model(rig);
    int calls = 0;
    m.addListener([](void* user, bool) { ++*static_cast<int*>(user); }, &calls);
    EXPECT_EQ(m.laneCount(), 1);
    EXPECT_EQ(m.eventCount(), 8);
    const auto info = m.eventInfo(0, 2);
    EXPECT_FLOAT_EQ(info.time, 2.0f);
    ASSERT_EQ(info.values.size(), 6u);
    EXPECT_NEAR(info.values[0], 6 / 127.0f, 1e-6);
    EXPECT_FLOAT_EQ(info.values[1], 0.7f);
    EXPECT_EQ(info.state, 1);
    struct Col { int property, column; } cols[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 5}, {6, -1}, {-1, -1}};
    for (const auto& c : cols)
        EXPECT_EQ(m.valueColumn(c.property), c.column) << c.property;
    EXPECT_EQ(m.keyRangeTop(), 127);
    EXPECT_FLOAT_EQ(m.playPosition(), -1.0f);
    EXPECT_EQ(m.setEventValue(0, 3, 1, 0.5f), 3); // the played key is not set
    EXPECT_TRUE(m.setEventFlag(0, 3, 1, true));
    EXPECT_EQ(rig.poly().phrase(0).events[3].flags, 0);
    EXPECT_TRUE(m.setEventFlag(0, 3, 2, true));
    EXPECT_EQ(m.eventInfo(0, 3).state, 2);
    EXPECT_GT(calls, 0);
    // A key from 1.0 stays within the stored keys.
    const int moved = m.setEventValue(0, 0, 0, 1.0f);
    EXPECT_EQ(rig.poly().phrase(0).events[moved].key, 79);
    // Loop setters.
    rig.poly().phrase(0).loopEnd = 16.0f;
    m.setLoopStart(0.97f);
    EXPECT_FLOAT_EQ(rig.poly().phrase(0).loopStart, 15.0f);
    rig.poly().phrase(0).loopStart = 0.0f;
    m.setLoopEnd(0.0f);
    EXPECT_FLOAT_EQ(rig.poly().phrase(0).loopEnd, 1.0f);
    EXPECT_EQ(m.loopRange(), (std::vector<float>{0.0f, 1.0f / 16.0f}));
    // An event at 15.5 gets at most half a beat.
    rig.fill(0, {{15.5f, 0.25f, 3}}, 16.0f);
    m.notifyEventsChanged();
    m.setEventLength(0, 0, 2.0f);
    EXPECT_FLOAT_EQ(rig.poly().phrase(0).events[0].length, 0.5f);
    EXPECT_EQ(m.moveEventTo(0, 0, 3.0f, 1, 0.5f), 0);
    EXPECT_FLOAT_EQ(rig.poly().phrase(0).events[0].time, 15.5f);
}

TEST(PolyPhraseModel, GesturesUndoAndFullPhrases)
{
    PolyRig rig;
    auto& m = model(rig);
    const auto before = rig.blob(0, 19);
    m.editCommand(0);
    m.moveEvent(0, 1, 3.5f);
    m.moveEvent(0, 2, 0.5f);
    EXPECT_NE(rig.poly().phrase(0).events[1].flags & PhraseEvent::PendingTidy, 0);
    m.editCommand(1);
    EXPECT_EQ(rig.blob(0, 19), before);
    m.editCommand(3);
    m.editCommand(7); // nothing
    // An edit, then undo and redo.
    m.editCommand(4);
    const int at = m.moveEvent(0, 0, 4.5f);
    EXPECT_FLOAT_EQ(rig.poly().phrase(0).events[at].time, 4.5f);
    ASSERT_TRUE(m.canUndo());
    m.undo();
    EXPECT_EQ(rig.blob(0, 19), before);
    ASSERT_TRUE(m.canRedo());
    m.redo();
    EXPECT_NE(rig.blob(0, 19), before);
    // A full phrase takes no event: -1, not a valid index.
    PhraseRecord& r = rig.poly().phrase(2);
    rig.fill(2, {});
    for (int i = 0; i < PhraseRecord::kCapacity; ++i)
        r.events[r.eventCount++] = PhraseEvent{i / 64.0f, 0.01f, i % 80, 1, .5f, 1, 1, 0};
    const std::int32_t two = 2;
    rig.setBlob(0, 'patt', &two, 4);
    rig.run(kBlock);
    ASSERT_EQ(m.currentPattern(), 2);
    EXPECT_EQ(m.addEvent(0.0f, 1.0f, 5.0f), -1);
    EXPECT_EQ(r.eventCount, PhraseRecord::kCapacity);
}

TEST(PolyPhraseModel, QuantizeAndActions)
{
    PolyRig rig;
    auto& m = model(rig);
    ASSERT_EQ(m.actionNames().size(), 8u);
    EXPECT_EQ(m.actionNames()[7].name, "Copy Phrase to 4 Bars");
    rig.fill(0, {{1.12f, 0.3f, 2}, {2.0f, 0.1f, 4}}, 4.0f);
    m.runAction(0, 0.0f);
    const PhraseRecord& r = rig.poly().phrase(0);
    EXPECT_FLOAT_EQ(r.events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(r.events[0].length, 0.5f);
    EXPECT_FLOAT_EQ(r.events[1].length, 0.0f);
    m.runAction(2, 0.0f);
    EXPECT_EQ(r.events[0].key, 14);
    m.runAction(7, 0.0f);
    EXPECT_EQ(r.eventCount, 8);
    m.revertToLoaded(); // nothing loaded yet: the construction's all-zero copy
    EXPECT_EQ(r.eventCount, 0);
}

TEST(PolyPhraseModel, RandomizeHistoryAndCategories)
{
    PolyRig rig;
    auto& m = model(rig);
    EXPECT_EQ(m.randomizeHistoryCount(false), 0);
    m.undoRandomize(); // empty history: nothing
    const auto base = rig.blob(0, 19);
    m.randomize();
    EXPECT_EQ(m.randomizeHistoryCount(false), 1);
    m.randomize();
    EXPECT_EQ(m.randomizeHistoryCount(false), 2);
    m.undoRandomize();
    m.undoRandomize();
    EXPECT_EQ(rig.blob(0, 19), base); // both started from the same base
    EXPECT_EQ(m.randomizeHistoryCount(true), 2);
    // Any other edit starts a new base.
    m.moveEvent(0, 0, 0.5f);
    EXPECT_FALSE(m.hasRandomizeBase());
    const auto cats = m.randomizeCategories();
    ASSERT_EQ(cats.size(), 5u);
    EXPECT_EQ(cats[0].name, "Phrase");
    EXPECT_FLOAT_EQ(cats[0].on, 1.0f);
    EXPECT_FLOAT_EQ(cats[1].on, 0.0f);
    m.setRandomizeCategory(1, 1.0f);
    EXPECT_TRUE(rig.poly().randomCategory(1));
    m.setRandomizeCategory(5, 1.0f); // no such category
    EXPECT_EQ(m.randomizeCategories().size(), 5u);
}
