// The piano roll's editing: the editor commands of data code 78, the event operations they
// share (add, sort, delete and the overlap rule that keeps a phrase monophonic), the whole
// phrase operations, the clipboard and drag backup, and the per-phrase undo history behind
// the pattern model. Editor's thread.
#include "engine/sequencers/MonoPianoRoll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/sequencers/EditUndoBuffer.h"

namespace Zel {
namespace N4 {

namespace {
// Slack in beats for the overlap tests: a note from 0 with length 1.0005 keeps its whole length
// when the winner starts at 1.0.
constexpr float kTouch = 0.001f;
// The remainder keeps the sign of v in C++, so 12 is added before the second one: -1 gives 11, not
// -1.
int mod12(int v) { return ((v % 12) + 12) % 12; }
} // namespace

// ---------------------------------------------------------------- event operations

int MonoPianoRoll::sortEvents(PianoRollPhrase& phrase, int follow)
{
    const int n = std::clamp(static_cast<int>(phrase.eventCount), 0, PianoRollPhrase::kCapacity);
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (phrase.events[j].time < phrase.events[i].time) {
                std::swap(phrase.events[i], phrase.events[j]);
                if (follow == i)
                    follow = j;
                else if (follow == j)
                    follow = i;
            }
    return follow;
}

void MonoPianoRoll::deleteEvent(PianoRollPhrase& phrase, int index)
{
    const int n = std::clamp(static_cast<int>(phrase.eventCount), 0, PianoRollPhrase::kCapacity);
    if (index < 0 || index >= n)
        return;
    // The events behind the gap move down one place, which keeps their time order. The old last
    // slot keeps its bytes but lies past eventCount.
    std::move(phrase.events + index + 1, phrase.events + n, phrase.events + index);
    phrase.eventCount = n - 1;
}

// Compares each other event with the winner and cuts or removes those that overlap it; the winner
// itself is never changed. With grid 0.25 and a winner at 0.5, a note from 0 to 1 is cut to length
// 0.5, and what it had left after the winner is dropped. A note starting at 0.375 would keep only
// 0.125 and is removed.
int MonoPianoRoll::resolveOverlaps(PianoRollPhrase& phrase, int w, double grid)
{
    if (w < 0 || w >= phrase.eventCount)
        return w;
    // Taken as copies because deleteEvent shifts the array, after which index w may name another
    // slot.
    const float a = phrase.events[w].time;
    const float b = phrase.events[w].length;
    for (int k = 0; k < phrase.eventCount;) {
        if (k == w) {
            ++k;
            continue;
        }
        PianoRollEvent& e = phrase.events[k];
        const float d = e.time, c = e.length;
        bool remove = false;
        // The other note starts with the winner or inside it, so no part before the winner could
        // be kept.
        if (a <= d && a + b > d + kTouch) {
            // The other note is still sounding when the winner starts. Its head is kept only if it
            // is at least one grid step long.
            remove = true;
        } else if ((a + kTouch <= d + c && a + b >= d + c) || (a + b > d && a + kTouch < d + c)) {
            if (a - d >= grid)
                e.length = a - d;
            else
                remove = true;
        }
        if (remove) {
            // A removal below w moves the winner down one place. k stays, because the next event
            // has just slid into this slot.
            deleteEvent(phrase, k);
            if (k < w)
                --w;
            continue;
        }
        ++k;
    }
    return w;
}

// The new event is one grid step long with default pan, filter and decay. It is appended, sorted
// into place and then made the winner over whatever it overlaps. The capacity test comes first, so
// a full phrase refuses a note even where that note would have replaced another.
int MonoPianoRoll::addEvent(PianoRollPhrase& phrase, double time, int note, float velocity)
{
    if (phrase.eventCount >= PianoRollPhrase::kCapacity || phrase.eventCount < 0)
        return -1;
    PianoRollEvent& e = phrase.events[phrase.eventCount];
    e = PianoRollEvent();
    e.time = static_cast<float>(time);
    e.note = note;
    e.velocity = velocity;
    e.length = static_cast<float>(grid_.load());
    ++phrase.eventCount;
    // From here on e may refer to a different event, since sorting swaps the slots; only the
    // returned index still finds the new one.
    const int i = sortEvents(phrase, phrase.eventCount - 1);
    created_ = resolveOverlaps(phrase, i, grid_.load());
    return created_;
}

// Asks the engine above the owning patch for a 4-byte little-endian integer on the 0..127 scale,
// so 100 gives about 0.79. Without a patch, an engine or an answer of that size, the velocity is
// 1.0.
float MonoPianoRoll::defaultVelocity()
{
    auto* patch = dynamic_cast<zqDSP*>(owner);
    zqDSP_Parent* engine = patch ? patch->getOwner() : nullptr;
    std::int32_t n = 0;
    const void* v = engine ? engine->getData('dfvl', &n) : nullptr;
    if (v && n == 4)
        return static_cast<float>(LeReader(static_cast<const std::uint8_t*>(v)).i32()) / 127.0f;
    return 1.0f;
}

// ---------------------------------------------------------------- undo

void MonoPianoRoll::firstStep(int p)
{
    p = clampPattern(p);
    if (firstStepDone_[p])
        return;
    firstStepDone_[p] = true;
    undo_[p]->record(&phrases_[p], -2, true);
}

void MonoPianoRoll::recordStep(int p)
{
    // Called after the change. The steps of one drag share a gesture_ number, while separate edits
    // raise it first.
    p = clampPattern(p);
    firstStep(p);
    undo_[p]->record(&phrases_[p], gesture_, false);
}

// Each phrase has its own history, so these answers change with the phrase being edited, not with
// the one playing.
bool MonoPianoRoll::modelCanUndo() { return undo_[clampPattern(edited_.load())]->canUndo(); }
bool MonoPianoRoll::modelCanRedo() { return undo_[clampPattern(edited_.load())]->canRedo(); }

void MonoPianoRoll::modelStep(bool redo)
{
    const int p = clampPattern(edited_.load());
    EditUndoBuffer& u = *undo_[p];
    // The step is read into a local copy, so a failed undo or redo leaves the phrase as it was.
    // The loop points belong to the phrase and come back with the notes.
    PianoRollPhrase snapshot;
    if (!(redo ? u.canRedo() : u.canUndo()) || !(redo ? u.redo(&snapshot) : u.undo(&snapshot)))
        return;
    phrases_[p] = snapshot;
    updateFirstEvent(p);
    relocateIfPlaying();
    refreshView();
}

bool MonoPianoRollPatternModel::canUndo() { return owner_.modelCanUndo(); }
bool MonoPianoRollPatternModel::canRedo() { return owner_.modelCanRedo(); }
void MonoPianoRollPatternModel::undo() { owner_.modelStep(false); }
void MonoPianoRollPatternModel::redo() { owner_.modelStep(true); }

// ---------------------------------------------------------------- commands

void MonoPianoRoll::command(int cmd, int a, int b, int c)
{
    // Cleared first so that a command which adds no event does not leave the index of an earlier
    // one behind.
    created_ = -1;
    const int p = clampPattern(edited_.load());
    PianoRollPhrase& r = phrases_[p];
    const double grid = grid_.load();
    // Judged on the phrase as it stands now. Commands that restore the drag backup test their
    // index again afterwards, because the number of events may have changed.
    const bool validA = a >= 0 && a < r.eventCount;
    auto announce = [this] { postNotice('crev'); };
    // Closes an edit once the phrase has its new content. Edits that change only flags or values
    // pass false, since no event has moved in time or order.
    auto finish = [this, p](bool relocate) {
        recordStep(p);
        updateFirstEvent(p);
        if (relocate)
            relocateIfPlaying();
        refreshView();
    };
    // dragBackup_ must have been filled by command 9 or 25 before a drag step restores it. After
    // command 24 the restore is held off until command 8 or 23, and steps build on the phrase as
    // it stands.
    auto restoreBackup = [this, &r] {
        if (!restoreSuppressed_)
            r = dragBackup_;
    };
    // Each step of a drag starts again from the phrase as it was before the drag (the first
    // step opens the gesture); false when event a is not there to drag.
    auto dragStep = [&] {
        if (!dragActive_.load()) {
            ++gesture_;
            dragActive_ = true;
        }
        firstStep(p);
        restoreBackup();
        return a >= 0 && a < r.eventCount;
    };
    // An edit of event a alone: a gesture of its own, with a as the selection.
    auto editSelected = [&] {
        ++gesture_;
        firstStep(p);
        selection_ = a;
        announce();
    };
    switch (cmd) {
    case 0:
        ++gesture_;
        firstStep(p);
        // a counts grid steps: 6 at a grid of 0.25 is beat 1.5.
        addEvent(r, a * grid, b, defaultVelocity());
        finish(true);
        break;
    // Drops a copy of event c at step a and row b. Because the backup is restored first, c is an
    // index into the phrase as it was before the drag, and the source event stays in place unless
    // the copy overlaps it. The copy keeps the source's length, pan, filter, decay and flags.
    case 1: {
        ++gesture_;
        firstStep(p);
        restoreBackup();
        if (c < 0 || c >= r.eventCount || r.eventCount >= PianoRollPhrase::kCapacity)
            break;
        PianoRollEvent e = r.events[c];
        e.time = static_cast<float>(a * grid);
        e.note = b;
        r.events[r.eventCount++] = e;
        created_ = sortEvents(r, r.eventCount - 1);
        created_ = resolveOverlaps(r, created_, grid);
        selection_ = created_;
        finish(true);
        break;
    }
    case 2:
        if (!validA)
            break;
        ++gesture_;
        firstStep(p);
        // After the deletion index a would name the following event, so the selection is dropped.
        selection_ = -1;
        announce();
        deleteEvent(r, a);
        finish(true);
        break;
    case 3: {
        if (!dragStep())
            break;
        selection_ = a;
        announce();
        // b is the grid step at which the note is to end, limited to beat 16. With grid 0.25 and a
        // note at 1.0, b = 10 gives length 1.5. A result below one grid step leaves the length
        // alone.
        const double L = std::min(b * grid, 16.0) - r.events[a].time;
        if (L >= grid)
            r.events[a].length = static_cast<float>(L);
        resolveOverlaps(r, a, grid);
        finish(true);
        break;
    }
    case 4: {
        if (!dragStep())
            break;
        r.events[a].time = static_cast<float>(b * grid);
        r.events[a].note = std::clamp(c, 0, 127);
        // The index is handed on through the sort and the removals, so the selection stays with
        // the dragged event.
        int i = sortEvents(r, a);
        i = resolveOverlaps(r, i, grid);
        selection_ = i;
        announce();
        finish(true);
        break;
    }
    case 5:
        if (!validA)
            break;
        editSelected();
        r.events[a].flags ^= PianoRollEvent::Muted;
        finish(false);
        break;
    case 6: {
        if (!validA)
            break;
        editSelected();
        // b is a percentage. On the pan page 50 becomes 0 and 100 becomes +1; the glide page has
        // no amount and tests b itself against 50.
        const float v = static_cast<float>(std::clamp(b, 8, 100));
        PianoRollEvent& e = r.events[a];
        switch (viewPage_.load()) {
        case kPageVelocity: e.velocity = v * 0.01f; break;
        case kPageFilter: e.filter = v * 0.01f; break;
        case kPageDecay: e.decay = v * 0.01f; break;
        case kPagePan: e.pan = v * 0.02f - 1.0f; break;
        default:
            if (b > 50)
                e.flags |= PianoRollEvent::Glide;
            else
                e.flags &= ~static_cast<std::uint32_t>(PianoRollEvent::Glide);
            break;
        }
        finish(false);
        break;
    }
    // Drags a value on the current view page without restoring the backup, so each step adds to
    // the one before. In c, bit 1 takes every event instead of a alone, bit 2 makes the move
    // relative by 0.01, and bit 4 resets to the default value.
    case 7: {
        if (!dragActive_.load()) {
            ++gesture_;
            dragActive_ = true;
        }
        const bool all = (c & 1) != 0;
        if (!all && !validA)
            break;
        if (!all) {
            selection_ = a;
            announce();
        }
        const int page = viewPage_.load();
        auto pageValue = [page](const PianoRollEvent& e) -> float {
            switch (page) {
            case kPageVelocity: return e.velocity;
            case kPageFilter: return e.filter;
            case kPageDecay: return e.decay;
            case kPagePan: return (e.pan + 1.0f) * 0.5f;
            default: return 0.0f;
            }
        };
        float delta;
        if (c & 2)
            delta = b > lastDragValue_ ? 0.01f : -0.01f;
        else
            delta = b * 0.01f - (validA ? pageValue(r.events[a]) : 0.0f);
        const float dv = defaultVelocity();
        const int from = all ? 0 : a, to = all ? r.eventCount : a + 1;
        for (int i = from; i < to; ++i) {
            // Placed before the first change, and inside the loop so that a phrase without events
            // files nothing.
            firstStep(p);
            PianoRollEvent& e = r.events[i];
            float u = pageValue(e) + delta;
            u = page == kPageVelocity ? std::clamp(u, 0.008f, 1.0f) : std::clamp(u, 0.0f, 1.0f);
            const bool reset = (c & 4) != 0;
            switch (page) {
            case kPageVelocity: e.velocity = reset ? dv : u; break;
            case kPageFilter: e.filter = reset ? 1.0f : u; break;
            case kPageDecay: e.decay = reset ? 1.0f : u; break;
            case kPagePan: e.pan = reset ? 0.0f : 2.0f * u - 1.0f; break;
            default:
                if (!reset && b >= 1)
                    e.flags |= PianoRollEvent::Glide;
                else
                    e.flags &= ~static_cast<std::uint32_t>(PianoRollEvent::Glide);
                break;
            }
            recordStep(p);
        }
        // The next relative step compares its b with this one to find the direction.
        lastDragValue_ = b;
        refreshView();
        break;
    }
    case 8:
        // Ends the drag. The new number keeps the next edit from being filed under the gesture
        // just finished.
        ++gesture_;
        dragActive_ = false;
        restoreSuppressed_ = false;
        break;
    case 9:
        ++gesture_;
        // Set here already so that the first drag step finds the gesture open and keeps its
        // number.
        dragActive_ = true;
        dragBackup_ = r;
        selection_ = a;
        announce();
        break;
    case 13:
        ++gesture_;
        firstStep(p);
        // The selection can outlive the event it pointed to, so it is checked against the present
        // count.
        if (selection_.load() >= 0 && selection_.load() < r.eventCount)
            r.events[selection_.load()].flags ^= PianoRollEvent::Glide;
        announce();
        finish(false);
        break;
    case 14:
        ++gesture_;
        phraseOperation(a);
        break;
    case 15: clipboard_ = r; break;
    case 16:
        r.zero();
        // zero() leaves the loop at 0..0, so the emptied phrase is given a loop of four beats.
        r.loopEnd = 4.0f;
        updateFirstEvent(p);
        if (isPlaying())
            stopRequest_ = true;
        refreshView();
        break;
    case 17:
        if (clipboard_.eventCount >= 1) {
            r = clipboard_;
            updateFirstEvent(p);
            relocateIfPlaying();
            refreshView();
        }
        break;
    case 18: randomize(); break;
    case 19: randomizeUndo(false); break;
    case 20: randomizeUndo(true); break;
    case 21: previewOn_ = a; break;
    case 22: previewOff_ = previewKey_; break;
    case 23: restoreSuppressed_ = false; break;
    case 24:
        // Puts the phrase back as it was before the drag and holds off further restores.
        restoreSuppressed_ = true;
        r = dragBackup_;
        updateFirstEvent(p);
        refreshView();
        break;
    case 25:
        ++gesture_;
        dragActive_ = true;
        dragBackup_ = r;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- phrase operations

void MonoPianoRoll::phraseOperation(int a)
{
    const int p = clampPattern(edited_.load());
    PianoRollPhrase& r = phrases_[p];
    if (a < 0 || a > 9)
        return;
    firstStep(p);
    switch (a) {
    case 0:
        r = loaded_[p];
        updateFirstEvent(p);
        if (p == currentPhrase())
            relocateIfPlaying();
        recordStep(p);
        refreshView();
        return;
    case 1:
    case 2:
        // The clamp can break the octave: 120 goes up to 127, and a following move down gives 115.
        for (int i = 0; i < r.eventCount; ++i)
            r.events[i].note = std::clamp(r.events[i].note + (a == 1 ? 12 : -12), 0, 127);
        break;
    case 3:
        for (int i = 0; i < r.eventCount; ++i)
            r.events[i].note = std::clamp(mapKeyToScale(r.events[i].note), 0, 127);
        // The mapped notes already contain the transposition. It is cleared after the loop, or
        // playback would apply it a second time.
        transpose_ = 0;
        break;
    case 4: snapToTriad(r, 3); break;
    case 5: snapToTriad(r, 4); break;
    case 6: copyHalf(r); break;
    case 7: pasteHalf(r); break;
    case 8: setNoteLengths(r, grid_.load()); break;
    case 9:
        for (int i = 0; i < r.eventCount; ++i) {
            PianoRollEvent& e = r.events[i];
            switch (viewPage_.load()) {
            // The floor of 0.08 keeps loud notes audible, so 0.95 becomes 0.08 and a second
            // inversion gives 0.92.
            case kPageVelocity: e.velocity = std::max(1.0f - e.velocity, 0.08f); break;
            case kPageFilter: e.filter = 1.0f - e.filter; break;
            case kPageDecay: e.decay = 1.0f - e.decay; break;
            case kPagePan: e.pan = -e.pan; break;
            default: e.flags ^= PianoRollEvent::Glide; break;
            }
        }
        break;
    default: break;
    }
    updateFirstEvent(p);
    relocateIfPlaying();
    recordStep(p);
    refreshView();
}

// Moves each note to the nearest tone of a triad on the phrase's lowest note, with third at 3 or 4
// semitones and the fifth at 7. With root 48 and third 4, note 57 lies 9 above: the root is 3 up,
// the third 5 down and the fifth 2 down, so it becomes 55.
void MonoPianoRoll::snapToTriad(PianoRollPhrase& phrase, int third)
{
    int root = 127;
    for (int i = 0; i < phrase.eventCount; ++i)
        root = std::min(root, static_cast<int>(phrase.events[i].note));
    for (int i = 0; i < phrase.eventCount; ++i) {
        int& note = phrase.events[i].note;
        const int e = mod12(note - root);
        // The shortest way round the octave, so a target may be reached in the neighbouring
        // octave: from 11 to 3 is +4, not -8.
        auto nearest = [e](int target) {
            int d = target - e; // -11..11
            if (d > 6)
                d -= 12;
            if (d < -6)
                d += 12;
            return d;
        };
        int move = e <= 6 ? -e : 12 - e;
        const int toThird = nearest(third);
        const int toFifth = nearest(7);
        // Only a strictly shorter move wins, so ties go to the root first and then to the third.
        if (std::abs(toThird) < std::abs(move))
            move = toThird;
        if (std::abs(toFifth) < std::abs(move))
            move = toFifth;
        note = std::clamp(note + move, 0, 127);
    }
}

// Leaves in the clipboard the eight beats on view, counted from 0 whichever half they came from: a
// note at 9.5 in the upper half is stored at 1.5.
void MonoPianoRoll::copyHalf(const PianoRollPhrase& phrase)
{
    clipboard_ = phrase;
    const double grid = grid_.load();
    if (viewBar_.load() >= 8.0f) {
        for (int i = 0; i < clipboard_.eventCount;)
            if (clipboard_.events[i].time < 8.0f)
                deleteEvent(clipboard_, i);
            else
                ++i;
        // The loop walks a copy because sorting and overlap removal rearrange clipboard_ while it
        // is being filled.
        const PianoRollPhrase upper = clipboard_;
        for (int i = 0; i < upper.eventCount && clipboard_.eventCount < PianoRollPhrase::kCapacity; ++i) {
            PianoRollEvent e = upper.events[i];
            if (e.time < 8.0f)
                continue;
            e.time -= 8.0f;
            clipboard_.events[clipboard_.eventCount++] = e;
            const int k = sortEvents(clipboard_, clipboard_.eventCount - 1);
            resolveOverlaps(clipboard_, k, grid);
        }
    }
    // Drops the upper notes: those of a lower-half copy, or the unshifted originals that the
    // shifted ones were made from.
    for (int i = 0; i < clipboard_.eventCount;)
        if (clipboard_.events[i].time >= 8.0f)
            deleteEvent(clipboard_, i);
        else
            ++i;
}

void MonoPianoRoll::pasteHalf(PianoRollPhrase& phrase)
{
    const bool upper = viewBar_.load() >= 8.0f;
    // A note belongs to the half it starts in, so one that starts earlier and rings into this half
    // is not deleted here.
    for (int i = 0; i < phrase.eventCount;)
        if (upper ? phrase.events[i].time >= 8.0f : phrase.events[i].time < 8.0f)
            deleteEvent(phrase, i);
        else
            ++i;
    const PianoRollPhrase source = clipboard_;
    for (int k = 0; k < source.eventCount && phrase.eventCount < PianoRollPhrase::kCapacity; ++k) {
        const PianoRollEvent& s = source.events[k];
        const int i = addEvent(phrase, s.time + (upper ? 8.0 : 0.0), s.note, s.velocity);
        if (i < 0)
            break;
        PianoRollEvent& e = phrase.events[i];
        // addEvent sets only time, note, velocity and a one-step length. The source event is
        // copied over it for the rest, and the time is put back because it may carry the 8-beat
        // shift: 1.5 is pasted at 9.5.
        const float t = e.time;
        e = s;
        e.time = t;
    }
}

void MonoPianoRoll::setNoteLengths(PianoRollPhrase& phrase, double length)
{
    for (int i = 0; i < phrase.eventCount; ++i) {
        phrase.events[i].length = static_cast<float>(length);
        // Each note in turn is the winner, so where starts are closer than the new length the
        // earlier note stays. At length 0.25, notes at 0, 0.125 and 0.25 leave those at 0 and
        // 0.25.
        resolveOverlaps(phrase, i, grid_.load());
    }
}

} // namespace N4
} // namespace Zel
