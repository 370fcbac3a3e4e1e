// The loop automator's editor side: the edit commands, the selection and clipboard, the
// value transformations, the display block and the undo history.
#include "engine/sequencers/LoopAutomator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

float clampValue(float v) { return v < -100.0f ? -100.0f : (v > 100.0f ? 100.0f : v); }

void put32(std::uint8_t* at, std::int32_t v) { LeWriter(at).i32(v); }
void putF(std::uint8_t* at, float v) { LeWriter(at).f32(v); }

} // namespace

// ---------------------------------------------------------------- undo model

bool LoopAutomatorPatternModel::canUndo() { return owner_.undo_->canUndo(); }
bool LoopAutomatorPatternModel::canRedo() { return owner_.undo_->canRedo(); }

void LoopAutomatorPatternModel::undo()
{
    if (owner_.undo_->canUndo() && owner_.undo_->undo(owner_.undoBytes_))
        owner_.restoreSnapshot(owner_.undoBytes_);
}

void LoopAutomatorPatternModel::redo()
{
    if (owner_.undo_->canRedo() && owner_.undo_->redo(owner_.undoBytes_))
        owner_.restoreSnapshot(owner_.undoBytes_);
}

void LoopAutomator::restoreSnapshot(const std::uint8_t* bytes)
{
    rectCount_ = 0;
    readPattern(bytes, false, pattern_);
    requestGlobal(kReqStartAll);
    rebuildDisplay();
    notifyData('disp');
}

void LoopAutomator::snapshot()
{
    if (firstSnapshot_)
        return;
    firstSnapshot_ = true;
    writePattern(pattern_, undoBytes_);
    undo_->record(undoBytes_, -2, true);
}

void LoopAutomator::commit()
{
    writePattern(pattern_, undoBytes_);
    undo_->record(undoBytes_, gesture_, false);
}

// ---------------------------------------------------------------- helpers

bool LoopAutomator::inSelection(int step, int lane) const
{
    for (int i = 0; i < rectCount_; ++i) {
        const Rect& r = rects_[i];
        if (step >= r.stepFrom && step < r.stepTo && lane >= r.laneFrom && lane < r.laneTo)
            return true;
    }
    return false;
}

// Recomputes hasPoints of a lane; a lane that gains its first point starts (forced when
// startFirst says so and its switch is on), one that loses its last point stops.
void LoopAutomator::recountPoints(int lane, bool forcedFirst)
{
    Lane& l = pattern_.lanes[lane];
    bool any = false;
    for (const Step& s : l.steps)
        any = any || (s.flags & 1);
    const bool had = l.hasPoints != 0;
    l.hasPoints = any ? 1 : 0;
    if (any && !had) {
        if (!forcedFirst)
            requestLane(lane, kReqStart);
        else if (laneSwitch_[lane].load())
            requestLane(lane, kReqStart | kReqForced);
        laneSwitchChanged_.store(true);
    } else if (!any && had) {
        requestLane(lane, kReqStop);
        laneSwitchChanged_.store(true);
    }
}

void LoopAutomator::refresh()
{
    for (int l = 0; l < kLanes; ++l)
        recountPoints(l, true);
    for (int l = 0; l < kLanes; ++l)
        if (mode_[l].load() == kConstant && !laneRunning(l) && laneSwitch_[l].load() && pattern_.lanes[l].hasPoints &&
            !(laneRequests_[l].load() & kReqStop))
            requestLane(l, kReqStart | kReqForced);
    commit();
    rebuildDisplay();
}

void LoopAutomator::setViewLane(int lane)
{
    lane = lane < 0 ? 0 : (lane > 8 ? 8 : lane);
    setParameter(kViewLane, static_cast<float>(lane) / 8.0f);
}

void LoopAutomator::invertSelection()
{
    bool marked[kSteps][kLanes] = {};
    for (int s = 0; s < kSteps; ++s)
        for (int l = 0; l < kLanes; ++l)
            marked[s][l] = inSelection(s, l);
    Rect found[kMaxRects];
    int count = 0;
    for (int s = 0; s < kSteps; ++s)
        for (int l = 0; l < kLanes; ++l) {
            if (marked[s][l])
                continue;
            if (count == kMaxRects) // the selection holds no more: the rest stays unselected
                goto done;
            int laneEnd = l;
            while (laneEnd < kLanes && !marked[s][laneEnd])
                ++laneEnd;
            int stepEnd = s + 1;
            for (; stepEnd < kSteps; ++stepEnd) {
                bool free = true;
                for (int k = l; k < laneEnd; ++k)
                    free = free && !marked[stepEnd][k];
                if (!free)
                    break;
            }
            found[count++] = Rect{s, l, stepEnd, laneEnd};
            for (int a = s; a < stepEnd; ++a)
                for (int k = l; k < laneEnd; ++k)
                    marked[a][k] = true;
        }
done:
    std::copy(found, found + count, rects_);
    rectCount_ = count;
}

void LoopAutomator::transform(int kind)
{
    float sum = 0.0f;
    int n = 0;
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s)
            if ((pattern_.lanes[l].steps[s].flags & 1) && inSelection(s, l)) {
                sum += pattern_.lanes[l].steps[s].value;
                ++n;
            }
    const float m = n > 0 ? sum / static_cast<float>(n) : 0.0f;
    if ((kind == 5 || kind == 6) && n < 2)
        return;
    int k = 0;
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s) {
            Step& st = pattern_.lanes[l].steps[s];
            if (!(st.flags & 1) || !inSelection(s, l))
                continue;
            float& v = st.value;
            switch (kind) {
            case 0: v = 0.0f; break;
            case 1: v = static_cast<float>(plat::rand()) * 0.0061037019f - 100.0f; break;
            case 2: v = m; break;
            case 3: v = clampValue(std::trunc((v - m) * 1.5f) + m); break;
            case 4: v = clampValue(std::trunc((v - m) * 0.7f) + m); break;
            case 5: v = -100.0f + static_cast<float>(k) * 200.0f / static_cast<float>(n - 1); break;
            case 6: v = 100.0f - static_cast<float>(k) * 200.0f / static_cast<float>(n - 1); break;
            default: break;
            }
            ++k;
        }
}

void LoopAutomator::moveSelection(int arg, bool copy)
{
    auto signedOf = [](int v) { return v < 128 ? v : 128 - v; };
    const int dx = signedOf(arg & 0xFF);
    const int dy = signedOf((arg >> 8) & 0xFF);
    rectCount_ = savedCount_;
    for (int i = 0; i < savedCount_; ++i) {
        const Rect& o = savedRects_[i];
        // Rectangles keep within the grid: steps 0..32, lanes 0..12.
        rects_[i] = Rect{std::clamp(o.stepFrom + dx, 0, kSteps), std::clamp(o.laneFrom + dy, 0, kLanes),
                         std::clamp(o.stepTo + dx, 0, kSteps), std::clamp(o.laneTo + dy, 0, kLanes)};
    }
    std::int32_t has[kLanes];
    for (int l = 0; l < kLanes; ++l)
        has[l] = pattern_.lanes[l].hasPoints;
    pattern_ = dragOrigin_;
    for (int l = 0; l < kLanes; ++l)
        pattern_.lanes[l].hasPoints = has[l];
    auto inSaved = [&](int s, int l) {
        for (int i = 0; i < savedCount_; ++i) {
            const Rect& r = savedRects_[i];
            if (s >= r.stepFrom && s < r.stepTo && l >= r.laneFrom && l < r.laneTo)
                return true;
        }
        return false;
    };
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s)
            if (inSelection(s, l) || (!copy && inSaved(s, l)))
                pattern_.lanes[l].steps[s].flags &= ~1u;
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s) {
            const Step& from = dragOrigin_.lanes[l].steps[s];
            const int tl = l + dy, ts = s + dx;
            if (!(from.flags & 1) || !inSaved(s, l) || tl < 0 || tl >= kLanes || ts < 0 || ts >= kSteps)
                continue;
            pattern_.lanes[tl].steps[ts] = from;
        }
}

// ---------------------------------------------------------------- commands

void LoopAutomator::runCommand(const EditCommand& c)
{
    if (c.step < 0 || c.command < 1 || c.command > 47)
        return;
    const long long wide = static_cast<long long>(viewLane_.load()) + c.lane;
    const int L = static_cast<int>(std::clamp<long long>(wide, -1, kLanes));
    // Commands on a step need that step, commands on a lane that lane on the grid.
    const bool laneOk = wide >= 0 && wide < kLanes;
    const bool stepOk = laneOk && c.step < kSteps;
    const int k = c.command;
    if (((k >= 1 && k <= 3) || (k >= 11 && k <= 13)) && !stepOk)
        return;
    if (((k >= 5 && k <= 7) || k == 14 || k == 15 || k == 17) && !laneOk)
        return;
    Lane* lane = laneOk ? &pattern_.lanes[L] : nullptr;
    Step* step = stepOk ? &lane->steps[c.step] : nullptr;
    switch (c.command) {
    case 1:
        if (c.mod1 == 0) {
            if (!(step->flags & 1) || c.step == lastClicked_)
                return;
            snapshot();
            step->flags &= ~1u;
            recountPoints(L, false);
        } else {
            if (!(step->flags & 1))
                return;
            snapshot();
            step->value = 0.0f;
        }
        rebuildDisplay();
        commit();
        return;
    case 2:
        if (step->flags & 1)
            return;
        snapshot();
        lastClicked_ = c.step;
        step->flags |= 1u;
        recountPoints(L, false);
        commit();
        rebuildDisplay();
        return;
    case 3:
        if (!(step->flags & 1))
            return;
        snapshot();
        step->flags &= ~1u;
        recountPoints(L, false);
        commit();
        rebuildDisplay();
        return;
    case 4:
        ++gesture_;
        lastClicked_ = -1;
        return;
    case 5:
    case 6:
        snapshot();
        lane->flags ^= c.command == 5 ? 1u : 2u;
        commit();
        rebuildDisplay();
        return;
    case 7:
        snapshot();
        lane->interpolate = lane->interpolate == 0 ? 1 : 0;
        commit();
        rebuildDisplay();
        return;
    case 8: setViewLane(viewLane_.load() - 1); return;
    case 9: setViewLane(viewLane_.load() + 1); return;
    case 10: setViewLane(c.lane); return;
    case 11: {
        snapshot();
        if (!multiDrag_) {
            const float factor = c.mod3 != 0 ? 0.43f : 1.93f;
            step->value = c.mod1 != 0 ? 0.0f : clampValue(dragStart_ - static_cast<float>(c.arg) * factor);
        } else {
            const float factor = c.mod3 > 0 ? 0.43f : 1.93f;
            for (int l = 0; l < kLanes; ++l)
                for (int s = 0; s < kSteps; ++s) {
                    Step& st = pattern_.lanes[l].steps[s];
                    if ((st.flags & 1) && inSelection(s, l))
                        st.value = c.mod1 > 0 ? 0.0f
                                              : clampValue(dragOrigin_.lanes[l].steps[s].value -
                                                           static_cast<float>(c.arg) * factor);
                }
        }
        commit();
        rebuildDisplay();
        return;
    }
    case 12:
        ++gesture_;
        if (inSelection(c.step, L)) {
            multiDrag_ = true;
            dragOrigin_ = pattern_;
            dragVertical_ = c.arg;
        } else if (c.mod2 == 0) {
            multiDrag_ = false;
            dragStart_ = step->value;
        } else {
            rects_[0] = Rect{0, L, kSteps, L + 1};
            rectCount_ = 1;
            notifyData('disp');
            multiDrag_ = true;
            dragOrigin_ = pattern_;
            dragVertical_ = c.arg;
            rebuildDisplay();
        }
        return;
    case 13:
        snapshot();
        multiDrag_ = false;
        step->value = clampValue(static_cast<float>(c.arg));
        dragStart_ = step->value;
        if (!(step->flags & 1)) {
            lastClicked_ = c.step;
            step->flags |= 1u;
            recountPoints(L, false);
            rebuildDisplay();
        }
        commit();
        return;
    case 14:
    case 15:
    case 17:
        if (c.command == 17 && (c.arg < 0 || c.arg > 6))
            return; // no such resolution
        snapshot();
        if (c.command == 14) {
            lane->loopStart = c.step >= lane->loopEnd ? lane->loopEnd - 1 : c.step;
            lane->loopStart = std::max(lane->loopStart, 0);
        } else if (c.command == 15) {
            lane->loopEnd = c.step <= lane->loopStart ? lane->loopStart + 1 : c.step;
            lane->loopEnd = std::min(lane->loopEnd, kSteps);
        } else {
            lane->resolution = c.arg;
        }
        commit();
        if (laneRunning(L))
            requestLane(L, kReqStart);
        rebuildDisplay();
        return;
    case 16: return;
    case 18: {
        const int w = c.arg & 0xFF, h = c.arg >> 8;
        if (w == 0 || h < 1) {
            rectCount_ = 0;
        } else {
            // kept to the grid's edges, where nothing else can be selected anyway
            const int s0 = std::min(c.step, kSteps);
            rects_[0] = Rect{s0, std::clamp(L, 0, kLanes), std::min(s0 + w, kSteps),
                             static_cast<int>(std::clamp<long long>(static_cast<long long>(L) + h, 0, kLanes))};
            rectCount_ = 1;
        }
        notifyData('disp');
        return;
    }
    case 19: {
        if (scrollPause_.load() > 0)
            return;
        const int v = viewLane_.load() + (c.arg < 1 ? -1 : 1);
        if (v < 0 || v > 8)
            return;
        setViewLane(v);
        scrollPause_.store(static_cast<std::int32_t>(0.1 * sampleRate_));
        return;
    }
    case 20:
        snapshot();
        moveSelection(c.arg, c.mod1 != 0);
        refresh();
        laneSwitchChanged_.store(true);
        return;
    case 21:
        dragOrigin_ = pattern_;
        std::copy(rects_, rects_ + rectCount_, savedRects_);
        savedCount_ = rectCount_;
        return;
    case 22:
        ++gesture_;
        snapshot();
        for (int l = 0; l < kLanes; ++l)
            for (int s = 0; s < kSteps; ++s)
                if (rectCount_ == 0 || inSelection(s, l))
                    pattern_.lanes[l].steps[s] = loaded_.lanes[l].steps[s];
        refresh();
        return;
    case 30:
        rects_[0] = Rect{0, 0, kSteps, kLanes};
        rectCount_ = 1;
        notifyData('disp');
        return;
    case 31:
        invertSelection();
        notifyData('disp');
        return;
    case 32:
        rectCount_ = 0;
        notifyData('disp');
        return;
    case 45: {
        clipLane_ = 0;
        clipStep_ = 0;
        for (int i = 0; i < rectCount_; ++i) {
            clipLane_ = i == 0 ? rects_[i].laneFrom : std::min(clipLane_, rects_[i].laneFrom);
            clipStep_ = i == 0 ? rects_[i].stepFrom : std::min(clipStep_, rects_[i].stepFrom);
        }
        clipboard_ = pattern_;
        for (int l = 0; l < kLanes; ++l)
            for (int s = 0; s < kSteps; ++s) {
                Step& st = clipboard_.lanes[l].steps[s];
                if (inSelection(s, l))
                    st.flags |= 2u;
                else
                    st = Step();
            }
        return;
    }
    case 46: {
        ++gesture_;
        int lane0 = 0, step0 = 0;
        for (int i = 0; i < rectCount_; ++i) {
            lane0 = i == 0 ? rects_[i].laneFrom : std::min(lane0, rects_[i].laneFrom);
            step0 = i == 0 ? rects_[i].stepFrom : std::min(step0, rects_[i].stepFrom);
        }
        const int dl = lane0 - clipLane_, ds = step0 - clipStep_;
        snapshot();
        for (int l = 0; l < kLanes; ++l)
            for (int s = 0; s < kSteps; ++s) {
                const Step& from = clipboard_.lanes[l].steps[s];
                const int tl = l + dl, ts = s + ds;
                if (!(from.flags & 2u) || tl < 0 || tl >= kLanes || ts < 0 || ts >= kSteps)
                    continue;
                Step& to = pattern_.lanes[tl].steps[ts];
                if (from.flags & 1u) {
                    to = from;
                    to.flags &= ~2u;
                } else {
                    to = Step();
                }
            }
        refresh();
        return;
    }
    case 47:
        ++gesture_;
        snapshot();
        for (int l = 0; l < kLanes; ++l)
            for (int s = 0; s < kSteps; ++s)
                if (inSelection(s, l))
                    pattern_.lanes[l].steps[s] = Step();
        refresh();
        return;
    default:
        if (c.command >= 23 && c.command <= 29) {
            ++gesture_;
            snapshot();
            transform(c.command - 23);
            refresh();
        } else if (c.command >= 33 && c.command <= 44) {
            const int n = c.command - 33;
            rects_[0] = Rect{0, n, kSteps, n + 1};
            rectCount_ = 1;
            notifyData('disp');
        }
        return;
    }
}

// ---------------------------------------------------------------- display block

void LoopAutomator::rebuildDisplay()
{
    const int view = viewLane_.load();
    for (int r = 0; r < kVisibleLanes; ++r) {
        const int li = view + r;
        if (li >= kLanes)
            break;
        const Lane& l = pattern_.lanes[li];
        std::uint8_t* rec = display_ + r * kDisplayRecordBytes;
        std::uint8_t* steps = rec + 92;
        const bool has = l.hasPoints != 0;
        const int start = std::clamp(l.loopStart, 0, kSteps - 1);
        const int end = std::clamp(l.loopEnd, start + 1, kSteps);
        int inLoop = 0;
        for (int s = start; s < end; ++s)
            inLoop += (l.steps[s].flags & 1) ? 1 : 0;
        put32(rec + 0, 0);
        put32(rec + 4, has ? 1 : 0);
        put32(rec + 8, 0);
        put32(rec + 12, l.loopStart);
        put32(rec + 16, l.loopEnd);
        put32(rec + 20, l.resolution);
        put32(rec + 24, (l.flags & 1) ? 1 : 0);
        put32(rec + 28, l.interpolate);
        put32(rec + 32, (l.flags & 2) ? 1 : 0);
        put32(rec + 36, r == 0 ? view : 0);
        put32(rec + 40, inLoop);
        put32(rec + 44, 0);
        put32(rec + 52, 0);
        put32(rec + 64, 0);
        put32(rec + 68, 0);
        for (int o = 76; o <= 88; o += 4)
            put32(rec + o, 0);
        for (int s = 0; s < kSteps; ++s) {
            const Step& st = l.steps[s];
            if (!(st.flags & 1))
                continue;
            std::uint8_t* e = steps + s * 24;
            const int value = static_cast<int>(st.value);
            put32(e + 0, has ? 1 : 0);
            put32(e + 4, value);
            put32(e + 8, 0);
            putF(e + 20, st.value);
            if (s < start || s >= end) {
                put32(e + 12, -1);
                continue;
            }
            int c = 0, m = s;
            do {
                m = m + 1 >= end ? start : m + 1;
                ++c;
            } while (!(l.steps[m].flags & 1) && c < kSteps);
            const int next = static_cast<int>(l.steps[m].value);
            const int a = end - s;
            put32(e + 16, next);
            if (s + c < end) {
                put32(e + 12, c);
                continue;
            }
            put32(e + 12, a);
            const bool pingPong = (l.flags & 1) != 0;
            put32(rec + 48, pingPong ? value : static_cast<int>(static_cast<double>(a) / c * (next - value)) + value);
            put32(rec + 56, c - a);
            if (!pingPong) {
                put32(rec + 60, next);
            } else {
                for (const Step& f : l.steps)
                    if (f.flags & 1) {
                        put32(rec + 72, static_cast<int>(f.value));
                        break;
                    }
            }
        }
    }
}

} // namespace N4
} // namespace Zel
