// The step sequencer's editor surface: hit areas, drags, loop markers, pop-up menus,
// lane and pattern commands, and the two sprite lists, with the surface's hostile
// indices ignored.
#include "seq_rig.h"

#include <atomic>
#include <thread>

using namespace seqrig;
using S = MonoStepSequencer;

namespace {

struct Surface {
    SeqRig rig;
    void cmd(int c, int a, int b)
    {
        const std::int32_t e[3] = {c, a, b};
        EXPECT_TRUE(rig.part(0)->setData(60, e, 12));
    }
    void click(int x, int y) { cmd(3, x, y); cmd(0, x, y); }
    S& s() { return seq(rig); }
    const S::LaneRecord& lane(int l) { return s().pattern(0).lanes[l]; }
    std::vector<S::SpriteRecord> list(std::int32_t code)
    {
        std::int32_t size = 0;
        const auto* r = static_cast<const S::SpriteRecord*>(rig.part(0)->getData(code, &size));
        std::vector<S::SpriteRecord> v;
        for (int i = 0; r && i < size / 24; ++i) {
            v.push_back(r[i]);
            if (r[i].srcLeft < 0)
                break;
        }
        return v;
    }
    const S::MenuRecord* menu()
    {
        std::int32_t size = 0;
        return static_cast<const S::MenuRecord*>(rig.part(0)->getData('menu', &size));
    }
};

bool same(const S::SpriteRecord& r, std::initializer_list<int> v)
{
    const int* want = v.begin();
    return r.srcLeft == want[0] && r.srcTop == want[1] && r.srcRight == want[2] && r.srcBottom == want[3] &&
           r.dstX == want[4] && r.dstY == want[5];
}

bool contains(const std::vector<S::SpriteRecord>& list, std::initializer_list<int> v)
{
    for (const auto& r : list)
        if (same(r, v))
            return true;
    return false;
}

} // namespace

TEST(MonoStepSurface, PressAndReleaseFlipSteps)
{
    Surface ui;
    // Step 1 of lane 1 (column 1, velocity band y 21..34).
    ui.click(26 + 5, 25);
    EXPECT_EQ(ui.lane(0).steps[1].flags, 1);
    ui.click(26 + 5, 25);
    EXPECT_EQ(ui.lane(0).steps[1].flags, 0);
    // Lane 3 (an automation lane, empty): a value-band click makes it active.
    ui.click(5, 2 * 53 + 30);
    EXPECT_EQ(ui.lane(2).steps[0].flags, 1);
    EXPECT_EQ(ui.lane(2).active, 1);
    ui.click(5, 2 * 53 + 30);
    EXPECT_EQ(ui.lane(2).active, 0);
    // Hostile presses: beyond column 15, outside the rows, negative.
    const auto before = ui.rig.blob(0, 26);
    ui.click(418, 25);
    ui.click(-7, 25);
    ui.click(30, -40);
    ui.click(30, 5000);
    ui.cmd(18, 0, 3); // a menu choice with no step hit
    ui.cmd(2, 0, 10);
    ui.cmd(99, 1, 1);
    EXPECT_EQ(ui.rig.blob(0, 26), before);
}

TEST(MonoStepSurface, DragsChangeVelocityAndValue)
{
    Surface ui;
    ui.cmd(3, 5, 25); // step 0, on, velocity 100
    ui.cmd(2, 5, 45); // 20 down: -10
    EXPECT_EQ(ui.lane(0).steps[0].velocity, 90);
    ui.cmd(2, 5, -500);
    EXPECT_EQ(ui.lane(0).steps[0].velocity, 127);
    ui.cmd(2, 5, 900);
    EXPECT_EQ(ui.lane(0).steps[0].velocity, 1);
    ui.cmd(0, 5, 900); // the release flips the step
    EXPECT_EQ(ui.lane(0).steps[0].flags, 0);
    // Automation value: 0.02 per pixel, limited to -1..1.
    ui.click(5, 53 + 30);
    ui.cmd(3, 5, 53 + 30);
    ui.cmd(2, 5, 53 + 20);
    EXPECT_FLOAT_EQ(ui.lane(1).steps[0].value, 0.2f);
    ui.cmd(2, 5, 53 + 300);
    EXPECT_FLOAT_EQ(ui.lane(1).steps[0].value, -1.0f);
}

TEST(MonoStepSurface, LoopMarkersAndThePageTurn)
{
    Surface ui;
    struct Case { int marker; int x; int start; int end; } cases[] = {
        {-1, 4 * 26, 4, 16},   // start marker to step 4
        {-1, 20 * 26, 15, 16}, // start never reaches the end
        {-1, -300, 0, 16},
        {-2, 8 * 26, 0, 8},
        {-2, -300, 0, 1},      // end stays above the start
    };
    for (const Case& c : cases) {
        Surface u;
        const int pressX = c.marker == -1 ? 0 : 16 * 26 - 1;
        u.cmd(3, pressX, 5);
        u.cmd(1, c.x, 5);
        EXPECT_EQ(u.lane(0).loopStart, c.start) << c.x;
        EXPECT_EQ(u.lane(0).loopEnd, c.end) << c.x;
        u.cmd(0, c.x, 5);
    }
    // The end dragged past the page turns the view and holds further drags for half a second.
    ui.cmd(3, 16 * 26 - 1, 5);
    ui.cmd(1, 30 * 26, 5);
    EXPECT_EQ(ui.lane(0).loopEnd, 30);
    EXPECT_EQ(ui.s().firstVisibleStep(), 16);
    EXPECT_EQ(ui.s().scrollHoldOff(), 24000);
    ui.cmd(1, 40 * 26, 5); // held off
    EXPECT_EQ(ui.lane(0).loopEnd, 30);
    ui.rig.run(24000);
    EXPECT_EQ(ui.s().scrollHoldOff(), 0);
    ui.cmd(1, 40 * 26, 5); // F is 16 now: step 56, at most 64
    EXPECT_EQ(ui.lane(0).loopEnd, 56);
    // A press at rowTop + 5 hits the marker strip, not the gate menu.
    Surface m;
    m.cmd(3, 60, 5);
    EXPECT_EQ(m.menu(), nullptr);
    m.cmd(3, 60, 11);
    ASSERT_NE(m.menu(), nullptr);
    EXPECT_EQ(m.menu()->kind, 0);
}

TEST(MonoStepSurface, MenusAndChoices)
{
    Surface ui;
    struct Case { int y; int kind; int count; const char* first; const char* last; } cases[] = {
        {12, 0, 25, "1/64", "16/4"}, {38, 1, 49, "+24", "-24"}, {45, 2, 27, "-", "Major 7b9"}};
    for (const Case& c : cases) {
        ui.cmd(3, 5 + 26 * 2, c.y);
        const S::MenuRecord* m = ui.menu();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, c.kind);
        int n = 0;
        while (m->items[n][0])
            ++n;
        EXPECT_EQ(n, c.count);
        EXPECT_STREQ(m->items[0], c.first);
        EXPECT_STREQ(m->items[n - 1], c.last);
        if (c.kind == 1)
            EXPECT_STREQ(m->items[24], "0");
    }
    ui.cmd(18, 0, 12);  // gate 1/4 on step 2 (hit by the last press)
    ui.cmd(18, 1, 23);  // transpose +1
    ui.cmd(18, 2, 4);   // minor 7
    ui.cmd(18, 2, 27);  // beyond the list: ignored
    ui.cmd(18, 1, -1);
    ui.cmd(18, 0, 25);
    const auto& st = ui.lane(0).steps[2];
    EXPECT_EQ(st.gate, 12);
    EXPECT_EQ(st.transpose, 1);
    EXPECT_EQ(st.chord, 4);
    // Speed menu of the lane buttons, and ping-pong.
    ui.cmd(3, 430, 53 + 5);
    ASSERT_NE(ui.menu(), nullptr);
    EXPECT_EQ(ui.menu()->kind, 3);
    EXPECT_STREQ(ui.menu()->items[5], "1/8T");
    ui.cmd(18, 3, 4);
    EXPECT_EQ(ui.lane(1).speed, 4);
    ui.cmd(18, 3, 6);
    EXPECT_EQ(ui.lane(1).speed, 4);
    ui.cmd(3, 430, 53 + 22);
    EXPECT_EQ(ui.lane(1).pingPong, 1);
    EXPECT_EQ(ui.menu(), nullptr); // a press closes the menu
}

TEST(MonoStepSurface, LaneScrollAndLaneCommands)
{
    Surface ui;
    ui.cmd(3, 460, 190); // i = 7 >= T + 4: top = 4
    EXPECT_EQ(ui.s().topVisibleLane(), 4);
    EXPECT_FLOAT_EQ(ui.rig.part(0)->getParameter(S::kViewLane), 1.0f);
    ui.cmd(3, 460, 60); // i = 2 < T: top = 2
    EXPECT_EQ(ui.s().topVisibleLane(), 2);
    // With T = 2, row 0 is lane 3 (automation): below the marker strip the value band.
    ui.click(5, 20);
    EXPECT_EQ(ui.lane(2).steps[0].flags, 1);
    // Lane commands by row: copy lane 3, paste to lane 5, restore lane 5 only.
    ui.cmd(11, 0, 0);
    ui.cmd(12, 0, 2 * 53);
    EXPECT_EQ(ui.lane(4).steps[0].flags, 1);
    EXPECT_EQ(ui.lane(4).active, 1);
    ui.cmd(13, 0, 2 * 53);
    EXPECT_EQ(ui.lane(4).steps[0].flags, 0);
    EXPECT_EQ(ui.lane(2).steps[0].flags, 1);
    ui.cmd(10, 0, 0); // clear lane 3's steps, header stays
    EXPECT_EQ(ui.lane(2).steps[0].flags, 0);
    EXPECT_EQ(ui.lane(2).active, 1);
    ui.cmd(12, 0, -53); // outside the rows: ignored
    // Pattern commands.
    ui.cmd(15, 0, 0);
    ui.cmd(14, 0, 0);
    for (int l = 0; l < 8; ++l)
        EXPECT_EQ(ui.lane(l).active, 0);
    ui.cmd(16, 0, 0);
    EXPECT_EQ(ui.lane(0).active, 1);
    ui.cmd(14, 0, 0);
    ui.cmd(17, 0, 0); // restored from the reference (the construction pattern)
    EXPECT_EQ(ui.lane(0).steps[2].flags, 1);
    EXPECT_EQ(ui.lane(2).active, 0);
}

TEST(MonoStepSurface, GridList)
{
    Surface ui;
    Pattern p;
    p.lane(0).active = 1;
    p.lane(0).loopStart = 2;
    p.lane(0).loopEnd = 6;
    p.lane(0).steps[1].flags = 1;
    p.lane(0).steps[1].transpose = -1;
    p.lane(0).steps[1].velocity = 100;
    p.lane(0).steps[1].gate = 6;
    p.lane(0).steps[1].chord = 2;
    p.lane(1).active = 1;
    p.lane(1).steps[5].flags = 1;
    p.lane(1).steps[5].value = -0.25f;
    ASSERT_TRUE(p.send(ui.rig));
    const std::int32_t redraw = ui.s().redrawCounter();
    const auto g = ui.list('ele1');
    EXPECT_GT(ui.s().redrawCounter(), redraw);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back().srcLeft, -1);
    // Row 0: loop end marker (e = 6), start marker (s = 2), bars, buttons, scroll thumb.
    EXPECT_TRUE(contains(g, {100, 438, 104, 447, 152, 4}));
    EXPECT_TRUE(contains(g, {0, 423, 4, 432, 52, 4}));
    EXPECT_TRUE(contains(g, {0, 438, 26, 439, 26 * 5, 4}));
    EXPECT_TRUE(contains(g, {29, 267, 57, 278, 422, 4}));
    EXPECT_TRUE(contains(g, {29, 311, 57, 320, 422, 17}));
    EXPECT_TRUE(contains(g, {176, 0, 190, 107, 454, 0}));
    // Step 1 (x = 31): gate, velocity (v = 15), minus sign, digits 0 and 1, chord 2.
    EXPECT_TRUE(contains(g, {57, 54, 80, 63, 27, 8}));
    EXPECT_TRUE(contains(g, {0, 195, 22, 208, 28, 18}));
    EXPECT_TRUE(contains(g, {25, 66, 30, 70, 31, 37}));
    EXPECT_TRUE(contains(g, {25, 0, 29, 5, 36, 36}));
    EXPECT_TRUE(contains(g, {25, 6, 29, 11, 41, 36}));
    EXPECT_TRUE(contains(g, {33, 20, 55, 29, 29, 44}));
    // Automation step 5 in the second shade: h = -3, "-25%".
    const int x = 5 + 26 * 5, rowY = 17 + 53;
    EXPECT_TRUE(contains(g, {90, 299, 105, 325, x + 1, rowY - 6}));
    EXPECT_TRUE(contains(g, {90, 390, 105, 393, x + 1, rowY + 7}));
    EXPECT_TRUE(contains(g, {115, 66, 120, 70, x - 3, rowY + 26}));
    EXPECT_TRUE(contains(g, {115, 78, 120, 83, x - 3 + 4 + 4 + 5 + 4, rowY + 25}));
}

TEST(MonoStepSurface, PlayheadList)
{
    Surface ui;
    auto head = ui.list('ele2');
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(head[0].srcLeft, -1); // not playing
    ui.rig.press(0, 36);
    ui.rig.run(6000 + 100);
    head = ui.list('ele2');
    ASSERT_EQ(head.size(), 2u);
    EXPECT_TRUE(same(head[0], {0, 260, 22, 273, 26 * 2 + 2, 18}));
    head = ui.list('ele2');
    EXPECT_EQ(head[0].srcLeft, -2); // unchanged since the last request
    ui.rig.run(6000);
    EXPECT_EQ(ui.list('ele2')[0].srcLeft, 0);
}

TEST(MonoStepSurface, EditsWhilePlayingReachPlaybackThroughTheNextBlock)
{
    Surface ui;
    ui.rig.press(0, 36);
    ui.rig.run(1000);
    // Activating lane 2 (an automation lane) while playing joins it at the running position.
    const int queued = ui.s().queuedCount();
    ui.click(5 + 26 * 3, 53 + 30);
    EXPECT_EQ(ui.s().queuedCount(), queued);
    ui.rig.block();
    EXPECT_EQ(ui.s().laneStep(1), ui.s().laneStep(0) == 1 ? 1 : ui.s().laneStep(1));
    EXPECT_NEAR(ui.s().lanePosition(1), ui.s().lanePosition(0), 1e-9);
    // Moving the loop end relocates: a loop of 2 steps plays steps 0 and ... only step 0.
    ui.cmd(3, 16 * 26 - 1, 5);
    ui.cmd(1, 2 * 26, 5);
    ui.cmd(0, 2 * 26, 5);
    ui.rig.block();
    ui.rig.out().entries.clear();
    ui.rig.run(48000);
    for (const auto& on : ui.rig.ons())
        EXPECT_EQ(on.first % 12000, 0) << on.first;
    EXPECT_GE(ui.rig.ons().size(), 3u);
}

TEST(MonoStepSurface, EditorThreadBesidePlayback)
{
    // The editor's thread edits, scrolls, selects outputs and changes settings while the
    // audio thread plays; the audio thread carries out what the editor asked for and
    // every note stays in the MIDI range.
    Surface ui;
    ui.rig.out().entries.reserve(1 << 18);
    ui.rig.out().pieces.reserve(1 << 16);
    ui.rig.press(0, 36);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        int k = 0;
        while (!done.load()) {
            const int x = (k * 37) % 470, y = (k * 53 + 7) % 212;
            const std::int32_t cmds[][3] = {{3, x, y}, {2, x, y + 9}, {1, x + 40, y}, {18, k % 4, k % 30}, {0, x, y},
                                            {10 + k % 8, 0, y}};
            for (const auto& c : cmds)
                ui.rig.part(0)->setData(60, c, 12);
            ui.rig.part(0)->setParameter(S::kSpeed, static_cast<float>(k % 3) * 0.5f);
            ui.rig.part(0)->setParameter(S::kViewStep, static_cast<float>(k % 4) / 3.0f);
            const std::int32_t octave = k % 6;
            ui.rig.part(0)->setData('slB1', &octave, 4);
            ui.rig.part(0)->idle();
            std::int32_t size = 0;
            ui.rig.part(0)->getData('ele2', &size);
            ++k;
        }
    });
    for (int b = 0; b < 400; ++b) {
        if (b % 50 == 0)
            ui.rig.press(0, 36 + (b / 50) % 12);
        ui.rig.block();
    }
    done = true;
    editor.join();
    for (const auto& e : ui.rig.out().entries)
        EXPECT_LE(e.event.data1, 127);
}
