// The piano roll's editor commands: adding into and over notes, resizing, value pages,
// octave and triad operations, the two-bar copy, clear and paste, and the undo history
// behind the pattern model.
#include "roll_rig.h"

#include "engine/sequencers/EditUndoBuffer.h"

using namespace seqrig;
using R = MonoPianoRoll;

TEST(PianoRollEdit, AddKeepsThePhraseMonophonic)
{
    struct Case { std::vector<std::vector<float>> before; int step; std::vector<float> times, lengths; };
    // Grid 1/16 (0.25 beat): step 4 is beat 1.
    const Case cases[] = {
        {{{1.0f, 1.0f, 3}}, 4, {1.0f}, {0.25f}},                      // same start: the old note goes
        {{{0.0f, 2.0f, 3}}, 4, {0.0f, 1.0f}, {1.0f, 0.25f}},          // inside: cut at the new start
        {{{0.875f, 1.0f, 3}}, 4, {1.0f}, {0.25f}},                    // remainder below one grid: deleted
        {{{2.0f, 1.0f, 3}}, 4, {1.0f, 2.0f}, {0.25f, 1.0f}},          // apart: both stay, sorted
    };
    for (const Case& c : cases) {
        RollRig rig;
        rig.fill(0, c.before);
        rig.command(0, c.step, 20);
        EXPECT_EQ(rig.times(0), c.times);
        const PianoRollPhrase& r = rig.roll().phrase(0);
        for (std::size_t i = 0; i < c.lengths.size() && i < static_cast<std::size_t>(r.eventCount); ++i)
            EXPECT_FLOAT_EQ(r.events[i].length, c.lengths[i]) << i;
        EXPECT_GE(rig.data<std::int32_t>(0, R::kCreatedCode), 0);
    }
}

TEST(PianoRollEdit, ResizeAndValuePages)
{
    RollRig rig;
    rig.fill(0, {{2.0f, 1.0f, 3}});
    rig.command(9, 0); // a drag begins: its updates start from the phrase as it was
    rig.command(3, 0, 100); // beyond beat 16: ends at 16
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).events[0].length, 14.0f);
    rig.command(8);
    rig.command(9, 0);
    rig.command(3, 0, 8); // less than one grid: unchanged
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).events[0].length, 14.0f);
    rig.command(8);

    struct { int page, b; float velocity, filter, decay, pan; bool glide; } cases[] = {
        {0, 0, 0.08f, 1.0f, 1.0f, 0.0f, false},  {0, 55, 0.55f, 1.0f, 1.0f, 0.0f, false},
        {1, 100, 1.0f, 1.0f, 1.0f, 0.0f, false}, {2, 30, 1.0f, 1.0f, 0.3f, 0.0f, false},
        {3, 0, 1.0f, 1.0f, 1.0f, -0.84f, false}, {3, 100, 1.0f, 1.0f, 1.0f, 1.0f, false},
        {4, 51, 1.0f, 1.0f, 1.0f, 0.0f, true},   {4, 50, 1.0f, 1.0f, 1.0f, 0.0f, false},
    };
    for (const auto& c : cases) {
        RollRig r2;
        r2.fill(0, {{0.0f, 1.0f, 3}});
        r2.setStep(0, R::kViewPage, c.page);
        r2.command(6, 0, c.b);
        const PianoRollEvent& e = r2.roll().phrase(0).events[0];
        EXPECT_NEAR(e.velocity, c.velocity, 1e-6) << c.page << " " << c.b;
        EXPECT_NEAR(e.decay, c.decay, 1e-6);
        EXPECT_NEAR(e.pan, c.pan, 1e-6);
        EXPECT_EQ((e.flags & PianoRollEvent::Glide) != 0, c.glide);
        EXPECT_EQ(r2.data<std::int32_t>(0, R::kSelectionCode), 0);
    }
    // Draw values with nudge: up by 0.01 when b rises.
    RollRig r3;
    r3.fill(0, {{0.0f, 1.0f, 3, 0.5f}});
    r3.command(7, 0, 60, 2);
    EXPECT_NEAR(r3.roll().phrase(0).events[0].velocity, 0.51f, 1e-6);
    r3.command(7, 0, 40, 2);
    EXPECT_NEAR(r3.roll().phrase(0).events[0].velocity, 0.50f, 1e-6);
}

TEST(PianoRollEdit, PhraseOperations)
{
    struct { int op; std::vector<float> notes, result; } cases[] = {
        {1, {120, 3}, {127, 15}},     // octave up, clamped
        {2, {5, 20}, {0, 8}},         // octave down, clamped
        {4, {0, 4, 6}, {0, 3, 7}},    // minor triad
        {5, {0, 3, 6}, {0, 4, 7}},    // major triad
        {4, {2, 8, 14}, {2, 9, 14}},  // from the lowest note
    };
    for (const auto& c : cases) {
        RollRig rig;
        std::vector<std::vector<float>> ev;
        for (std::size_t i = 0; i < c.notes.size(); ++i)
            ev.push_back({static_cast<float>(i), 0.5f, c.notes[i]});
        rig.fill(0, ev);
        rig.command(14, c.op);
        std::vector<int> expect(c.result.begin(), c.result.end());
        EXPECT_EQ(rig.notes(0), expect) << c.op;
    }
}

TEST(PianoRollEdit, CopyBarsClearAndPaste)
{
    RollRig rig;
    rig.fill(0, {{1.0f, 0.5f, 1}, {9.0f, 0.5f, 2}, {12.0f, 0.5f, 3}}, 16.0f);
    rig.setStep(0, R::kViewBar, 1);
    rig.command(14, 6);
    const PianoRollPhrase& clip = rig.roll().clipboard();
    ASSERT_EQ(clip.eventCount, 2);
    EXPECT_FLOAT_EQ(clip.events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(clip.events[1].time, 4.0f);
    EXPECT_EQ(clip.events[1].note, 3);

    const int steps = rig.roll().undoBuffer(0).steps();
    rig.command(15);
    rig.command(16);
    EXPECT_EQ(rig.roll().phrase(0).eventCount, 0);
    EXPECT_FLOAT_EQ(rig.roll().phrase(0).loopEnd, 4.0f);
    rig.command(17);
    EXPECT_EQ(rig.roll().phrase(0).eventCount, 3);
    EXPECT_EQ(rig.roll().undoBuffer(0).steps(), steps); // neither makes an undo step
}

TEST(PianoRollEdit, UndoThroughThePatternModel)
{
    RollRig rig;
    std::int32_t size = 0;
    auto* model = static_cast<Zel::N4::NewUndoableSequencerDataModel*>(
        const_cast<void*>(rig.part(0)->getData(R::kModelCode, &size)));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(size, 16);
    EXPECT_FALSE(model->canUndo());
    rig.command(0, 0, 12);
    EXPECT_TRUE(model->canUndo()); // the unedited phrase and the changed one
    EXPECT_FALSE(model->canRedo());
    rig.command(0, 8, 14); // within two seconds of the last step: the same step
    EXPECT_EQ(rig.roll().phrase(0).eventCount, 2);
    model->undo();
    EXPECT_EQ(rig.roll().phrase(0).eventCount, 0);
    EXPECT_TRUE(model->canRedo());
    EXPECT_FALSE(model->canUndo());
    model->redo();
    EXPECT_EQ(rig.notes(0), (std::vector<int>{12, 14}));
    // Indices outside the phrase and unknown commands change nothing.
    rig.command(2, 7);
    rig.command(5, -1);
    rig.command(99, 1, 2, 3);
    EXPECT_EQ(rig.roll().phrase(0).eventCount, 2);
    EXPECT_TRUE(rig.part(0)->setData(R::kCommandCode, nullptr, 16));
}
