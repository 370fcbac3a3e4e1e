// The step sequencer's editor surface: pointer commands, pop-up menus and the two
// sprite display lists (editor's thread). Four lanes of 16 steps are shown at a time:
// row r (0..3) covers y 53r..53r+52 and shows lane T + r; column c (0..15) covers
// x 26c..26c+25 and shows step F + c.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/RelaxedAccess.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

constexpr int kRowHeight = 53;
constexpr int kColumnWidth = 26;
constexpr int kColumns = 16;
constexpr int kRows = 4;
const int kDigitWidth[10] = {4, 4, 5, 5, 5, 4, 5, 4, 4, 4};

// Rounds down for negative a too, where plain division rounds toward zero: floorDiv(-7, 26) is
// -((7 + 25) / 26) = -1, not 0. dragMarker needs this for pointers left of the grid. b must be
// positive.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

// The clamp keeps a row beyond the last lane on that lane instead of indexing past the array.
MonoStepSequencer::LaneRecord& MonoStepSequencer::viewLane(int row)
{
    return patterns_[currentPattern()].lanes[std::clamp(topLane_.load() + row, 0, kLanes - 1)];
}

// Pointer commands carry x in a and y in b; a menu choice carries the menu kind in a and the item
// in b; lane commands use only b, the pointer's y, which selects the row.
void MonoStepSequencer::runEditCommand(const EditCommand& c)
{
    switch (c.command) {
    case kRelease: releasePointer(); break;
    case kDragMarker: dragMarker(c.a); break;
    case kDragValue: dragValue(c.b); break;
    case kPress: press(c.a, c.b); break;
    case kMenuChoice: menuChoice(c.a, c.b); break;
    case kClearLane:
    case kCopyLane:
    case kPasteLane:
    case kRestoreLane:
    case kClearPattern:
    case kCopyPattern:
    case kPastePattern:
    case kRestorePattern: laneCommand(c.command, c.b); break;
    default: break;
    }
}

void MonoStepSequencer::setViewParameter(int index, float value)
{
    setParameter(index, value); // value stored, observers told, view applied
}

// Item order is a contract with menuChoice, which receives only the kind and the item index. An
// empty string ends the list, so the 49 transpositions need 50 slots.
void MonoStepSequencer::openMenu(int kind)
{
    popup_ = MenuRecord();
    int n = 0;
    switch (kind) {
    case kMenuGate:
        for (; n < kGates; ++n)
            std::snprintf(popup_.items[n], 32, "%s", gateItem(n));
        break;
    case kMenuTranspose:
        for (; n < 49; ++n) {
            // Highest first: item 0 is +24, item 24 is 0 and item 48 is -24. menuChoice undoes
            // this with 24 - item.
            const int t = 24 - n;
            if (t > 0)
                std::snprintf(popup_.items[n], 32, "+%d", t);
            else
                std::snprintf(popup_.items[n], 32, "%d", t);
        }
        break;
    case kMenuChord:
        for (; n <= kChords; ++n)
            std::snprintf(popup_.items[n], 32, "%s", chordItem(n));
        break;
    default:
        for (; n < kLaneSpeeds; ++n)
            std::snprintf(popup_.items[n], 32, "%s", laneSpeedItem(n));
        break;
    }
    popup_.items[n][0] = 0;
    popup_.kind = kind;
    menuOpen_ = true;
}

// Leaves a code in dragHit_ for the drags, the release and the menu choice that follow: a step
// index, -1 for the loop start marker, -2 for the loop end marker, -3 for nothing hit.
void MonoStepSequencer::press(int x, int y)
{
    menuOpen_ = false;
    dragHit_ = -3;
    pressY_ = y;
    dragging_ = false;
    // Tested before the division, because y = -1 would truncate to row 0.
    if (y < 0 || y >= kRows * kRowHeight) {
        dragRow_ = 0;
        return; // outside the four rows
    }
    dragRow_ = y / kRowHeight;
    const int rowTop = kRowHeight * dragRow_;
    const int T = topLane_;
    LaneRecord& lane = viewLane(dragRow_);
    if (x >= 423 && x <= 449) { // lane buttons
        if (y > rowTop && y < rowTop + 18) {
            openMenu(kMenuSpeed);
        } else if (y > rowTop + 18 && y < rowTop + 27) {
            lane.pingPong = lane.pingPong ? 0 : 1;
            rebuildGrid();
        }
        return;
    }
    if (x >= 455 && x <= 467) { // lane scroll bar
        // The factor is 8 / 212, so the bar's 212 pixels split into eight bands of 26.5: y = 100
        // gives 3.77, band 3.
        const int i = static_cast<int>(y * 0.03773585);
        int top = -1;
        // A band above the view becomes the top row, one below it the bottom row: with T = 0, band
        // 6 gives top 3 and rows 3..6. A band already in view moves nothing.
        if (i < 4 && i < T)
            top = i;
        else if (i >= 4 && i >= T + 4)
            top = i - 3;
        if (top >= 0 && top <= kLanes - kRows) {
            setViewParameter(kViewLane, top * 0.25f);
            rebuildGrid();
        }
        return;
    }
    if (x < 0 || x >= 423)
        return;
    const int F = firstStep_;
    const int dy = y - rowTop;
    // Tested before the column check because the end marker can reach past the grid: loopEnd - F =
    // 16 gives e = 416, hit at x 410..417.
    if (dy > 2 && dy < 11) { // loop marker strip
        const int s = kColumnWidth * (lane.loopStart - F);
        const int e = kColumnWidth * (lane.loopEnd - F);
        if (x >= s - 2 && x < s + 7)
            dragHit_ = -1;
        else if (x > e - 7 && x < e + 2)
            dragHit_ = -2;
        return;
    }
    const int column = x / kColumnWidth;
    if (column >= kColumns)
        return; // between the grid and the lane buttons: no step
    const int step = F + column;
    StepRecord& st = lane.steps[step];
    // In a type 0 lane the height within the cell selects velocity or one of three menus. Menus
    // leave dragging_ false, so releasePointer does not toggle the step, but set dragHit_ so that
    // menuChoice knows which step to change.
    if (relaxedLoad(lane.type) == 0) {
        if (dy > 20 && dy < 35) {
            dragHit_ = step;
            pressVelocity_ = st.velocity;
            dragging_ = true;
        } else if (dy > 5 && dy < 18) {
            openMenu(kMenuGate);
            dragHit_ = step;
        } else if (dy > 35 && dy < 41) {
            openMenu(kMenuTranspose);
            dragHit_ = step;
        } else if (dy > 42 && dy < 50) {
            openMenu(kMenuChord);
            dragHit_ = step;
        }
    } else if (dy > 7) {
        dragHit_ = step;
        pressValue_ = st.value;
        dragging_ = true;
    }
}

void MonoStepSequencer::menuChoice(int kind, int item)
{
    LaneRecord& lane = viewLane(dragRow_);
    if (kind == kMenuSpeed) {
        if (item < 0 || item >= kLaneSpeeds)
            return;
        lane.speed = item;
        rebuildGrid();
        return;
    }
    if (dragHit_ < 0 || dragHit_ >= kSteps)
        return; // the last press hit no step
    StepRecord& s = lane.steps[dragHit_];
    switch (kind) {
    case kMenuGate:
        if (item < 0 || item >= kGates)
            return;
        s.gate = item;
        break;
    case kMenuTranspose:
        if (item < 0 || item > 48)
            return;
        s.transpose = 24 - item;
        break;
    case kMenuChord:
        if (item < 0 || item > kChords)
            return;
        s.chord = item;
        break;
    default: return;
    }
    rebuildGrid();
}

void MonoStepSequencer::dragValue(int y)
{
    if (dragHit_ < 0 || dragHit_ >= kSteps)
        return;
    LaneRecord& lane = viewLane(dragRow_);
    StepRecord& s = lane.steps[dragHit_];
    if (!lane.active || s.flags == 0)
        return;
    if (relaxedLoad(lane.type) == 0) {
        if (pressY_ > kRowHeight * dragRow_ + 38)
            return;
        // Two pixels make one velocity unit, counted from the press and not from the last drag:
        // from 100, moving 20 pixels up gives 110. The result stays at 1 or above.
        s.velocity = std::clamp(pressVelocity_ - (y - pressY_) / 2, 1, 127);
    } else {
        const float v = pressValue_ - static_cast<float>(y - pressY_) * 0.02f;
        s.value = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    }
    rebuildGrid();
}

// Keeps loopStart below loopEnd and turns the page when the marker leaves the visible steps.
// loopEnd is exclusive.
void MonoStepSequencer::dragMarker(int x)
{
    if (holdOff_.load() > 0 || (dragHit_ != -1 && dragHit_ != -2))
        return;
    LaneRecord& lane = viewLane(dragRow_);
    const int F = firstStep_;
    // Adding 13, half a column, rounds to the nearest column border: x = 12 gives 0 and x = 13
    // gives 1, before F is added.
    const int s = floorDiv(x + 13, kColumnWidth) + F;
    int page = -1;
    if (dragHit_ == -1) {
        lane.loopStart = std::clamp(s < lane.loopEnd ? s : lane.loopEnd - 1, 0, kSteps - 1);
        if (lane.loopStart < F || lane.loopStart > F + 15)
            page = lane.loopStart / 16;
    } else {
        lane.loopEnd = std::clamp(s > lane.loopStart ? s : lane.loopStart + 1, 1, kSteps);
        // Since loopEnd is exclusive, F + 16 still belongs to this page and F does not. The page
        // comes from the last step inside the loop: end 16 is page 0, end 17 is page 1.
        if (lane.loopEnd <= F || lane.loopEnd > F + 16)
            page = (lane.loopEnd - 1) / 16;
    }
    if (page >= 0) {
        setViewParameter(kViewStep, page * 0.33333334f);
        const double rate = clock_.sampleRate > 0.0 ? clock_.sampleRate : 44100.0;
        // Half a second in samples during which drags are ignored. Without it each further drag
        // from beyond the edge could turn another page: x = 430 means step 17 with F = 0, but step
        // 33 once F is 16.
        holdOff_ = static_cast<int>(rate * 0.5);
    }
    if (playing_)
        requests_.raise(kRequestRelocate);
    rebuildGrid();
}

void MonoStepSequencer::releasePointer()
{
    holdOff_ = 0;
    if (dragHit_ >= 0 && dragHit_ < kSteps && dragging_) {
        const int laneIndex = std::clamp(topLane_.load() + dragRow_, 0, kLanes - 1);
        LaneRecord& lane = viewLane(dragRow_);
        const bool wasActive = lane.active != 0;
        lane.steps[dragHit_].flags ^= 1;
        int any = 0;
        for (const StepRecord& s : lane.steps)
            any |= s.flags & 1;
        lane.active = any;
        // Only a lane that goes from inactive to active during playback asks to join. The shift
        // gives each lane its own request bit.
        if (!wasActive && lane.active && playing_) {
            publishPattern(currentPattern()); // the lane is there when the join is carried out
            requests_.raise(kRequestLaneJoin << laneIndex);
        }
    }
    rebuildGrid();
}

// Relies on the enum order: codes from kClearPattern up act on the whole pattern and ignore y.
// Copies to a clipboard return early because nothing on display changes.
void MonoStepSequencer::laneCommand(int command, int y)
{
    PatternBlock& p = patterns_[currentPattern()];
    if (command >= kClearPattern) {
        switch (command) {
        case kClearPattern:
            for (LaneRecord& l : p.lanes) {
                l.active = 0;
                for (StepRecord& s : l.steps)
                    s = StepRecord();
            }
            break;
        case kCopyPattern: copyPattern(patternClipboard_, p); return;
        case kPastePattern: copyPattern(p, patternClipboard_); break;
        case kRestorePattern: copyPattern(p, reference_[currentPattern()]); break;
        default: return;
        }
        rebuildGrid();
        return;
    }
    if (y < 0 || y >= kRows * kRowHeight)
        return;
    const int row = y / kRowHeight;
    const int laneIndex = std::clamp(topLane_.load() + row, 0, kLanes - 1);
    LaneRecord& lane = p.lanes[laneIndex];
    switch (command) {
    case kClearLane:
        for (StepRecord& s : lane.steps)
            s = StepRecord();
        break;
    case kCopyLane: copyLane(laneClipboard_, lane); return;
    case kPasteLane: copyLane(lane, laneClipboard_); break;
    case kRestoreLane: copyLane(lane, reference_[currentPattern()].lanes[laneIndex]); break;
    default: return;
    }
    rebuildGrid();
}

// ---------------------------------------------------------------- display lists

void MonoStepSequencer::addSprite(int& n, int l, int t, int r, int b, int x, int y)
{
    // The last record stays free for the end mark that rebuildGrid writes; sprites beyond that are
    // dropped.
    if (n >= kGridRecords - 1)
        return;
    grid_[n++] = SpriteRecord{l, t, r, b, x, y};
}

void MonoStepSequencer::addDigit(int& n, int shade, int digit, int x, int y)
{
    addSprite(n, shade + 25, 6 * digit, shade + 29, 6 * digit + 5, x, y);
}

// Three digits are drawn, leading zeros included, and zero shares the sign picture of positive
// values. For -45 the digits 0, 4, 5 start at X + 4, X + 8 and X + 13, and the closing glyph at X
// + 17.
void MonoStepSequencer::addPercent(int& n, int d, int v, int X, int Y)
{
    const int a = v < 0 ? -v : v;
    addSprite(n, d + 25, v < 0 ? 66 : 61, d + 30, v < 0 ? 70 : 65, X, Y + 1);
    const int hundreds = (a / 100) % 10, tens = (a / 10) % 10, units = a % 10;
    int x = X + 4;
    addDigit(n, d, hundreds, x, Y);
    x += kDigitWidth[hundreds];
    addDigit(n, d, tens, x, Y);
    x += kDigitWidth[tens];
    addDigit(n, d, units, x, Y);
    x += kDigitWidth[units];
    addSprite(n, d + 25, 78, d + 30, 83, x, Y);
}

void MonoStepSequencer::rebuildIfDirty()
{
    if (gridDirty_.load(std::memory_order_acquire))
        rebuildGrid();
}

void MonoStepSequencer::rebuildGrid()
{
    // Cleared before the lanes are read, so a change flagged during the rebuild stays flagged and
    // causes another; clearing at the end would lose it.
    gridDirty_.store(false, std::memory_order_release);
    const int F = firstStep_;
    const int T = topLane_;
    int n = 0;
    for (int r = 0; r < kRows; ++r) {
        const LaneRecord& lane = viewLane(r);
        const int rowY = 17 + kRowHeight * r;
        if (lane.active) {
            const int s = lane.loopStart - F, e = lane.loopEnd - F, y = kRowHeight * r + 4;
            // s and e count columns from the left edge and may lie outside the view. A loop from s
            // = -4 to e = 20 draws the bar across all 16 columns and neither handle.
            if (s < 16 && e > 0) {
                if (e <= 16) {
                    const bool g4 = (e - 1) % 8 < 4;
                    addSprite(n, 100, g4 ? 423 : 438, 104, g4 ? 432 : 447, 26 * e - 4, y);
                }
                if (s >= 0) {
                    const bool g4 = s % 8 < 4;
                    addSprite(n, 0, g4 ? 423 : 438, 4, g4 ? 432 : 447, 26 * s, y);
                }
                for (int c = s > 0 ? s : 0; c < (e < 16 ? e : 16); ++c) {
                    const bool g4 = c % 8 < 4;
                    addSprite(n, 0, g4 ? 423 : 438, 26, g4 ? 424 : 439, 26 * c, y);
                }
            }
        }
        addSprite(n, 29, 247 + 10 * lane.speed, 57, 258 + 10 * lane.speed, 422, rowY - 13);
        addSprite(n, 29, 311 + 8 * lane.pingPong, 57, 320 + 8 * lane.pingPong, 422, rowY);
        addSprite(n, 176, static_cast<int>(26.5 * T), 190, 1 + static_cast<int>(26.5 * (T + 4)), 454,
                  static_cast<int>(26.5 * T));
        for (int c = 0; c < kColumns; ++c) {
            const StepRecord& st = lane.steps[F + c];
            const int shade = c % 8 < 4 ? 0 : 90;
            const int x = 5 + 26 * c;
            const bool on = lane.active && (st.flags & 1);
            if (relaxedLoad(lane.type) == 0) {
                if (!on) {
                    addSprite(n, shade, 0, shade + 22, 13, x - 3, rowY + 1);
                    continue;
                }
                const int g = std::clamp(st.gate, 0, kGates - 1);
                addSprite(n, shade + 57, 9 * g, shade + 80, 9 * g + 9, x - 4, rowY - 9);
                // Velocities 1..127 map to pictures 1..19: (1 + 6) / 7 = 1 and (127 + 6) / 7 = 19.
                // Picture 0 is the one drawn for a step that is off.
                const int v = (std::clamp(st.velocity, 1, 127) + 6) / 7;
                addSprite(n, shade, 13 * v, shade + 22, 13 * v + 13, x - 3, rowY + 1);
                const int t = std::clamp(st.transpose, -24, 24);
                const int a = t < 0 ? -t : t;
                addSprite(n, shade + 25, t < 0 ? 66 : 61, shade + 30, t < 0 ? 70 : 65, x, rowY + 20);
                addDigit(n, shade, a / 10, x + 5, rowY + 19);
                addDigit(n, shade, a % 10, x + 10, rowY + 19);
                const int ch = std::clamp(st.chord, 0, kChords);
                addSprite(n, shade + 33, 9 * ch + 2, shade + 55, 9 * ch + 11, x - 2, rowY + 27);
            } else {
                if (!on) {
                    addSprite(n, shade, 325, shade + 15, 351, x + 1, rowY - 6);
                    continue;
                }
                addSprite(n, shade, 299, shade + 15, 325, x + 1, rowY - 6);
                // Values -1..1 become bars of up to 12 pixels either way from a centre line. A
                // positive bar is h + 1 rows high with its foot fixed, so 0.5 gives h = 6, drawn
                // from rowY to rowY + 6, and 0 still shows one row.
                const int h = static_cast<int>(12.0f * st.value);
                if (h < 0)
                    addSprite(n, shade, 390, shade + 15, 390 - h, x + 1, rowY + 7);
                else
                    addSprite(n, shade, 389 - h, shade + 15, 390, x + 1, rowY + 6 - h);
                addPercent(n, shade, static_cast<int>(100.0f * st.value), x - 3, rowY + 25);
            }
        }
    }
    grid_[n] = SpriteRecord{-1, 0, 0, 0, 0, 0};
    ++redraw_;
}

void MonoStepSequencer::buildPlayhead()
{
    int n = 0;
    auto add = [this, &n](int l, int t, int r, int b, int x, int y) {
        if (n < kPlayheadRecords - 1)
            playhead_[n++] = SpriteRecord{l, t, r, b, x, y};
    };
    if (!playing_) {
        playhead_[0] = SpriteRecord{-1, 0, 0, 0, 0, 0};
        return;
    }
    const int F = firstStep_;
    const int T = topLane_;
    bool changed = false;
    for (int r = 0; r < kRows; ++r) {
        const int laneIndex = T + r;
        const LaneRecord& lane = viewLane(r);
        if (!lane.active || !laneActive_[laneIndex])
            continue;
        const int col = laneStep(laneIndex) - F;
        // Stored before the visibility test, so a playhead that leaves the page also counts as a
        // change. Columns are relative to F, so scrolling through the steps counts as well.
        if (col != playheadColumn_[laneIndex]) {
            changed = true;
            playheadColumn_[laneIndex] = col;
        }
        if (col < 0 || col > 15)
            continue;
        const int shade = col % 8 < 4 ? 0 : 90;
        if (relaxedLoad(lane.type) == 0)
            add(shade, 260, shade + 22, 273, 26 * col + 2, 18 + kRowHeight * r);
        else
            add(shade, 351, shade + 15, 377, 26 * col + 6, 11 + kRowHeight * r);
    }
    playhead_[n] = SpriteRecord{-1, 0, 0, 0, 0, 0};
    // Overwrites the first record to report that no column changed, whereas -1 there reports an
    // empty list.
    if (!changed)
        playhead_[0].srcLeft = -2;
}

} // namespace N4
} // namespace Zel
