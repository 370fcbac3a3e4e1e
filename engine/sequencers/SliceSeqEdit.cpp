// The slice sequencer's editing: editor commands, slice-list updates, loop doubling, the
// randomizer with its own history, and the undo model over the edit variation.
#include "engine/sequencers/SliceSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

using Seq = SliceSequencer;

enum Property { kLevel = 0, kPitch = 1, kFilter = 2, kDecay = 3, kPan = 4, kReverse = 5 };

// Rhythm, repeat and reassign of the ten randomize presets, used in turn.
const bool kPresets[10][3] = {{false, false, true}, {false, true, true},  {false, true, true}, {true, false, false},
                              {false, false, true}, {true, false, true},  {false, true, true}, {true, true, false},
                              {false, false, true}, {true, true, true}};

// The retries of the rhythm step end here, whatever the pattern.
constexpr int kRhythmRetries = 64;

float& propertyOf(Seq::SliceEvent& e, int property)
{
    switch (property) {
    case kPitch: return e.pitch;
    case kFilter: return e.filter;
    case kDecay: return e.decay;
    case kPan: return e.pan;
    default: return e.level;
    }
}

// The window of events that belong to event i for reassign and reverse: times whose
// beat position lies in (h, h + 0.1) with h = time - 0.05 (within the bar when positive).
bool inWindow(float time, float eventTime)
{
    double h = eventTime - 0.05;
    if (h >= 0.0)
        h = std::fmod(h, 4.0);
    const double m = std::fmod(static_cast<double>(time), 4.0);
    return m > h && m < h + 0.1;
}

} // namespace

float SliceSequencer::draw() const { return plat::rand() / 32767.0f; }

float SliceSequencer::defaultLevel() { return defaultLevelVelocity() / 127.0f; }

// ---------------------------------------------------------------- undo

void SliceSequencer::firstSnapshot(int v)
{
    v = clampVar(v);
    if (firstTaken_[v])
        return;
    firstTaken_[v] = true;
    undo_[v]->record(&vars_[v], -2, true);
}

void SliceSequencer::undoStep(int v)
{
    v = clampVar(v);
    undo_[v]->record(&vars_[v], gesture_, false);
}

bool SliceSequencer::canUndoEdit() const { return undo_[editVariation()]->canUndo(); }
bool SliceSequencer::canRedoEdit() const { return undo_[editVariation()]->canRedo(); }

void SliceSequencer::undoEdit(bool redo)
{
    baseTaken_ = false;
    const int v = editVariation();
    EditUndoBuffer& u = *undo_[v];
    if (redo ? !u.canRedo() : !u.canUndo())
        return;
    if (!(redo ? u.redo(&scratch_) : u.undo(&scratch_)))
        return;
    scratch_.count = std::clamp(scratch_.count, 0, kMaxEvents);
    vars_[v] = scratch_;
    refresh(v);
}

bool SliceSequencerPatternModel::canUndo() { return owner_->canUndoEdit(); }
bool SliceSequencerPatternModel::canRedo() { return owner_->canRedoEdit(); }
void SliceSequencerPatternModel::undo() { owner_->undoEdit(false); }
void SliceSequencerPatternModel::redo() { owner_->undoEdit(true); }

// ---------------------------------------------------------------- events

void SliceSequencer::deleteEvent(SlicePattern& p, int index)
{
    const int n = std::clamp(p.count, 0, kMaxEvents);
    if (index < 0 || index >= n)
        return;
    for (int i = index; i + 1 < n; ++i)
        p.events[i] = p.events[i + 1];
    p.count = n - 1;
}

void SliceSequencer::addEvent(float a, int slice)
{
    SlicePattern& p = vars_[editVariation()];
    if (a > p.loopEnd - 0.05f || a < 0.0f)
        return;
    const double G = editGrid_.load();
    const float t = static_cast<float>(std::trunc((a + G / 2.0) / G) * G);
    const double near = std::max(G / 2.0, 0.02);
    for (int i = 0; i < std::min(p.count, kMaxEvents); ++i)
        if (std::fabs(p.events[i].time - t) <= near) {
            deleteEvent(p, i);
            break;
        }
    if (p.count >= kMaxEvents)
        return;
    SliceEvent e;
    e.time = t;
    e.slice = slice;
    e.level = defaultLevel();
    p.events[p.count++] = e;
    sortEvents(p);
}

void SliceSequencer::resetProperty(SlicePattern& p, int first, int end, int property)
{
    const float level = defaultLevel();
    for (int i = std::max(first, 0); i < std::min(end, std::min(p.count, kMaxEvents)); ++i) {
        SliceEvent& e = p.events[i];
        switch (property) {
        case kLevel: e.level = level; break;
        case kPitch: e.pitch = 0.0f; break;
        case kPan: e.pan = 0.0f; break;
        case kFilter: e.filter = 1.0f; break;
        case kDecay: e.decay = 1.0f; break;
        default: e.flags &= ~kReversed; break;
        }
    }
}

void SliceSequencer::changeProperty(int event, float value, int flags)
{
    SlicePattern& p = vars_[editVariation()];
    const int n = std::min(p.count, kMaxEvents);
    if (event < 0 || event >= n)
        return;
    const int property = viewParam_;
    const bool all = (flags & 1) != 0;
    const int first = all ? 0 : event, end = all ? n : event + 1;
    if (flags & 4) {
        resetProperty(p, first, end, property);
    } else if (property == kReverse) {
        for (int i = first; i < end; ++i) {
            if (value > 0.5f)
                p.events[i].flags |= kReversed;
            else
                p.events[i].flags &= ~kReversed;
        }
    } else {
        const bool bipolar = property == kPitch || property == kPan;
        const float lo = bipolar ? -1.0f : 0.0f;
        const float target = bipolar ? 2.0f * std::clamp(value, 0.0f, 1.0f) - 1.0f : std::clamp(value, 0.0f, 1.0f);
        float delta = target - propertyOf(p.events[event], property);
        if (flags & 2)
            delta = value > lastPropertyValue_ ? 0.01f : -0.01f;
        for (int i = first; i < end; ++i) {
            float& x = propertyOf(p.events[i], property);
            x = std::clamp(x + delta, lo, 1.0f);
        }
    }
    lastPropertyValue_ = value;
}

void SliceSequencer::doubleLoop(int v)
{
    SlicePattern& p = vars_[v];
    const int n = std::min(p.count, kMaxEvents);
    const float L = p.loopEnd - p.loopStart;
    const float end = p.loopEnd + L;
    if (n < 1 || 2 * n > kMaxEvents || end < 4.0f || end > 16.0f)
        return;
    recomputeIndexes(v);
    const int first = firstInLoop_[v], last = loopEndIndex_[v];
    int count = std::min(last, n);
    if (first >= 0)
        for (int i = first; i < last && count < kMaxEvents; ++i) {
            p.events[count] = p.events[i];
            p.events[count].time += L;
            ++count;
        }
    p.count = count;
    p.loopEnd = end;
}

// ---------------------------------------------------------------- commands

void SliceSequencer::subCommand(int sub)
{
    const int v = editVariation();
    SlicePattern& p = vars_[v];
    switch (sub) {
    case 0:
        p = loaded_[v];
        refresh(v);
        return;
    case 1:
        firstSnapshot(v);
        for (int prop : {kLevel, kPitch, kPan, kFilter, kDecay, kReverse})
            resetProperty(p, 0, p.count, prop);
        undoStep(v);
        refresh(v);
        return;
    case 3: case 4: case 5: case 6: case 7: case 8: {
        static const int props[6] = {kLevel, kDecay, kFilter, kPitch, kPan, kReverse};
        firstSnapshot(v);
        resetProperty(p, 0, p.count, props[sub - 3]);
        undoStep(v);
        refresh(v);
        return;
    }
    case 9:
        firstSnapshot(v);
        doubleLoop(v);
        undoStep(v);
        refresh(v);
        fitZoom();
        return;
    default: return;
    }
}

bool SliceSequencer::editCommand(const std::uint8_t* data, std::int32_t size)
{
    baseTaken_ = false;
    if (!data || size < 20)
        return false;
    LeReader r(data);
    const std::int32_t command = r.i32();
    const std::uint8_t* args = data + 4;
    auto i32At = [&](int k) { return LeReader(args + 4 * k).i32(); };
    auto f32At = [&](int k) { return LeReader(args + 4 * k).f32(); };
    const int v = editVariation();
    SlicePattern& p = vars_[v];
    const int n = std::min(p.count, kMaxEvents);
    const int event = i32At(0);
    const bool valid = event >= 0 && event < n; // commands naming an event outside the variation do nothing
    switch (command) {
    case 0:
        ++gesture_;
        selected_ = event;
        if (valid) {
            dragTime_ = p.events[event].time;
            dragSlice_ = p.events[event].slice;
        }
        return true;
    case 1: {
        if (!valid)
            return true;
        dragging_ = true;
        firstSnapshot(v);
        SliceEvent& e = p.events[event];
        e.slice = static_cast<std::int32_t>(f32At(2));
        const double G = editGrid_.load();
        double t = std::clamp(static_cast<double>(dragTime_) + f32At(1), 0.0, 15.95);
        if (!(i32At(3) & 2))
            t = std::trunc((t + G / 2.0) / G) * G;
        if (e.slice == dragSlice_ || std::fabs(dragTime_ - t) > std::max(G / 2.0, 0.1))
            e.time = static_cast<float>(t);
        else
            e.time = dragTime_;
        selected_ = sortEvents(p, event);
        undoStep(v);
        refresh(v);
        return true;
    }
    case 3:
        if (!valid)
            return true;
        if (!dragging_) {
            ++gesture_;
            dragging_ = true;
        }
        firstSnapshot(v);
        changeProperty(event, f32At(1), static_cast<int>(f32At(2)));
        undoStep(v);
        markViewStale();
        return true;
    case 4:
        ++gesture_;
        firstSnapshot(v);
        addEvent(f32At(1), static_cast<int>(f32At(2)));
        undoStep(v);
        refresh(v);
        return true;
    case 5:
        ++gesture_;
        if (!valid)
            return true;
        firstSnapshot(v);
        deleteEvent(p, event);
        undoStep(v);
        refresh(v);
        return true;
    case 6:
    case 7: {
        const int slice = command == 6 ? (valid ? p.events[event].slice : -1) : event;
        if (slice < 0)
            return true;
        preview_ = SliceEvent();
        preview_.slice = slice;
        previewPending_ = true;
        return true;
    }
    case 9:
        ++gesture_;
        subCommand(event);
        return true;
    case 10:
        if (!valid)
            return true;
        firstSnapshot(v);
        p.events[event].flags ^= kMuted;
        undoStep(v);
        recomputeIndexes(v);
        markViewStale();
        return true;
    case 11:
    case 12: {
        const float x = 16.0f * f32At(1);
        if (!std::isfinite(x))
            return true;
        if (command == 11)
            p.loopStart = x;
        else
            p.loopEnd = x;
        recomputeIndexes(v);
        markViewStale();
        if (playing_)
            requestRelocate();
        return true;
    }
    case 13: dragging_ = false; return true;
    default: return true;
    }
}

// ---------------------------------------------------------------- slice list

namespace {
// Every event i plays slice i.
bool inSliceOrder(const Seq::SlicePattern& p)
{
    for (int i = 0; i < std::min(p.count, Seq::kMaxEvents); ++i)
        if (p.events[i].slice != i)
            return false;
    return true;
}
} // namespace

void SliceSequencer::slicesChanged()
{
    recomputeAll();
    if (playing_)
        requestRelocate();
    markViewStale();
}

void SliceSequencer::sliceAdded(float sf, float t)
{
    const int S = static_cast<int>(sf);
    if (S < 0 || S >= kMaxEvents)
        return;
    for (SlicePattern& p : vars_) {
        const int n = std::min(p.count, kMaxEvents);
        const bool inOrder = inSliceOrder(p);
        if (inOrder) {
            if (n >= kMaxEvents || S > n)
                continue; // no room, or a gap the pattern cannot hold
            for (int i = n; i > S; --i) {
                p.events[i] = p.events[i - 1];
                p.events[i].slice = i;
            }
            SliceEvent e;
            e.time = t;
            e.slice = S;
            p.events[S] = e;
            p.count = n + 1;
        } else {
            for (int i = 0; i < n; ++i)
                if (p.events[i].slice >= S)
                    ++p.events[i].slice;
        }
    }
    slicesChanged();
}

void SliceSequencer::sliceDeleted(int S)
{
    if (S < 0 || S >= kMaxEvents)
        return;
    for (SlicePattern& p : vars_) {
        for (int i = std::min(p.count, kMaxEvents) - 1; i >= 0; --i)
            if (p.events[i].slice == S)
                deleteEvent(p, i);
        for (int i = 0; i < std::min(p.count, kMaxEvents); ++i)
            if (p.events[i].slice >= S)
                --p.events[i].slice;
    }
    slicesChanged();
}

void SliceSequencer::sliceMoved(float sf, float t)
{
    const int S = static_cast<int>(sf);
    if (S < 0 || S >= kMaxEvents)
        return;
    for (SlicePattern& p : vars_) {
        const int n = std::min(p.count, kMaxEvents);
        const bool inOrder = inSliceOrder(p);
        if (inOrder && S < n && std::fabs(t - p.events[S].time) < 0.25f)
            p.events[S].time = t;
    }
    slicesChanged();
}

// ---------------------------------------------------------------- randomizer

bool SliceSequencer::tooTight(const SlicePattern& base, const SlicePattern& e) const
{
    const int n = std::min(e.count, kMaxEvents);
    auto measure = [n](const SlicePattern& p) {
        double gap = 10000.0;
        for (int i = 1; i < n; ++i)
            gap = std::min(gap, static_cast<double>(p.events[i].time - p.events[i - 1].time));
        const double tail = n > 0 ? std::fmod(16.0 - p.events[n - 1].time, 4.0) : std::fmod(16.0, 4.0);
        return std::min(tail, gap);
    };
    if (measure(e) < 0.7 * measure(base))
        return true;
    return n > 0 && base.events[0].time > 1.0f && std::fabs(e.events[0].time - base.events[0].time) > 1.0f;
}

void SliceSequencer::randomize()
{
    const int v = editVariation();
    SlicePattern& p = vars_[v];
    ++gesture_;
    firstSnapshot(v);
    if (!baseTaken_) {
        delete randomRing_;
        randomRing_ = new SnapshotUndoRing(10, kPatternBytes);
        randomRing_->push(&p);
        baseTaken_ = true;
    }
    const SlicePattern* base =
        randomRing_->started && randomRing_->baseSnapshot ? reinterpret_cast<const SlicePattern*>(randomRing_->baseSnapshot)
                                                          : nullptr;
    const float d = static_cast<float>(values[kRandDepth]);
    const float d2 = d * d;
    const bool reorder = zqParameterType::isOn(values[kRandReorder]);
    if (reorder && d > 0.0f) {
        const int r = preset_;
        if (r % 3 != 0 && base)
            p = *base;
        bool rhythmRan = false;
        if (kPresets[r][0] && p.loopEnd >= 3.9f) {
            // The rhythm step: windows of each bar swap places; retried while the result is
            // tighter than the base or the last shift too small, a bounded number of times.
            SlicePattern zero;
            std::memset(static_cast<void*>(&zero), 0, sizeof zero);
            const SlicePattern& b = base ? *base : zero;
            for (int attempt = 0; attempt < kRhythmRetries; ++attempt) {
                if (base)
                    p = *base;
                const int passes = 1 + static_cast<int>(draw() * (2.5f * d2 + 0.5f));
                const int bars = static_cast<int>(p.loopEnd * 0.25f + 0.025f);
                double s = 0.0;
                for (int pass = 0; pass < passes; ++pass) {
                    const double o = 2.0 * draw();
                    const double a = draw(), bb = draw();
                    for (int j = 0; j < bars; ++j) {
                        const double t1 = 4.0 * j + (2.0 - o) * a;
                        const double t2 = 4.0 * j + 2.0 + (2.0 - o) * bb;
                        s = (t2 - t1) - std::fmod(t2 - t1, 0.5);
                        for (int i = 0; i < std::min(p.count, kMaxEvents); ++i) {
                            float& t = p.events[i].time;
                            if (t1 <= t && t <= t1 + o)
                                t = static_cast<float>(t + s);
                            else if (t2 <= t && t <= t2 + o)
                                t = static_cast<float>(t - s);
                        }
                        sortEvents(p);
                    }
                    for (int i = 0; i < std::min(p.count, kMaxEvents); ++i)
                        if (draw() < 0.8f)
                            p.events[i].slice = i;
                }
                rhythmRan = true;
                if (!tooTight(b, p) && s >= 0.6)
                    break;
            }
        }
        const int n = std::min(p.count, kMaxEvents);
        if (kPresets[r][1]) {
            if (!rhythmRan)
                for (int i = 0; i < n; ++i)
                    if (draw() < 0.8f)
                        p.events[i].slice = i;
            for (int i = 1; i < n; ++i) {
                const float x = draw();
                if (x > 0.99f - 0.4f * d2) {
                    p.events[i].slice = p.events[i - 1].slice;
                    if (x > 0.99f - 0.15f * d2 && i < n - 1)
                        p.events[i + 1].slice = p.events[i].slice;
                }
            }
        }
        if (kPresets[r][2])
            for (int i = 0; i < n; ++i) {
                const float x = draw();
                if (x > 0.95f - 0.3f * d2) {
                    const int k = static_cast<int>((n - 0.1f) * draw()) & 0xFF;
                    p.events[i].slice = k;
                    const float ti = p.events[i].time;
                    const float limit = std::fmod(ti, 4.0f) > 3.3f ? 0.92f : 0.85f;
                    if (x > limit)
                        for (int j = 0; j < n; ++j)
                            if (inWindow(p.events[j].time, ti))
                                p.events[j].slice = k;
                }
            }
        preset_ = (preset_ + 1) % 10;
    }
    const int n = std::min(p.count, kMaxEvents);
    const bool on[6] = {zqParameterType::isOn(values[kRandLevel]), zqParameterType::isOn(values[kRandPitch]),
                        zqParameterType::isOn(values[kRandFilter]), zqParameterType::isOn(values[kRandDecay]),
                        zqParameterType::isOn(values[kRandPan]), zqParameterType::isOn(values[kRandReverse])};
    for (int i = 0; i < n; ++i) {
        SliceEvent& e = p.events[i];
        for (int prop : {kLevel, kPitch, kFilter, kDecay, kPan}) {
            if (!on[prop])
                continue;
            const float x = 2.0f * draw() - 1.0f;
            const float a = x * d;
            const bool bipolar = prop == kPitch || prop == kPan;
            float& value = propertyOf(e, prop);
            float y = bipolar ? (value + 1.0f) * 0.5f : value;
            y = x < 0.0f ? y * (a + 1.0f) : y + (1.0f - y) * a;
            value = bipolar ? 2.0f * y - 1.0f : y;
        }
        if (on[kReverse]) {
            const float x = 2.0f * draw() - 1.0f;
            const bool rev = x > 1.0f - d;
            if (rev)
                e.flags |= kReversed;
            else
                e.flags &= ~kReversed;
            if (x > -0.6f)
                for (int j = 0; j < n; ++j)
                    if (inWindow(p.events[j].time, e.time)) {
                        if (rev)
                            p.events[j].flags |= kReversed;
                        else
                            p.events[j].flags &= ~kReversed;
                    }
        }
    }
    undoStep(v);
    recomputeIndexes(v);
    if (playing_)
        requestRelocate();
    randomRing_->push(&p);
    markViewStale();
}

void SliceSequencer::stepRandomizeHistory(bool redo)
{
    if (!randomRing_->started)
        return;
    if (redo ? randomRing_->redoCount <= 0 : randomRing_->undoCount <= 0)
        return;
    if (!(redo ? randomRing_->redo(&scratch_) : randomRing_->undo(&scratch_)))
        return;
    scratch_.count = std::clamp(scratch_.count, 0, kMaxEvents);
    vars_[editVariation()] = scratch_;
    refresh(editVariation());
}

} // namespace N4
} // namespace Zel
