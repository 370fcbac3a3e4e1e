/*
 * Presents the sequencer's current phrase to an editor as a single lane of events and turns editor
 * calls into changes of that phrase. Reads are served from a cache that the notify methods mark
 * stale and the next read rebuilds. Event edits take a first snapshot, change the phrase in place,
 * have the sequencer update what depends on it, and record the result for undo. While a gesture is
 * open, moves and key or length changes only flag the event, and sorting and overlap resolving
 * wait for the tidy command. Randomizing keeps a separate history next to the undo buffers of the
 * patterns.
 */
#include "engine/sequencers/PolyPhrasePatternModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sequencers/PhraseLoop.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {
// The position of a name is the id that runAction switches on, so the order here must match the
// cases there.
const char* const kActionNames[8] = {"Quantize phrase as grid", "Fix event length as grid", "Move 1 octave up",
                                     "Move 1 octave down", "Transpose events to minor triad",
                                     "Transpose events to major triad", "Fix phrase as current transposition",
                                     "Copy Phrase to 4 Bars"};
// Entry i belongs to sequencer parameter 14 + i.
const char* const kCategoryNames[5] = {"Phrase", "Level", "Cutoff", "Decay", "Pan"};
// Maps a property number to its place in the values built by refreshEvents: property 2, the level,
// is in column 1, and property 1, the key after transposition and scale fit, is in column 2.
const int kColumnOf[6] = {0, 2, 1, 3, 4, 5};
// Turns a 0..1 value into a key. The 0.1 keeps a product just below a whole number from being
// truncated to the key beneath.
int toKey(float v) { return std::clamp(static_cast<int>(v * 127.0f + 0.1f), 0, static_cast<int>(PhraseEvent::kHighestNoteKey)); }
} // namespace

// History and undo buffers are sized for raw copies of a PhraseRecord, and the cache gets full
// phrase capacity at once, so refreshEvents can write by index without growing it.
PolyPhraseSeqPatternModel::PolyPhraseSeqPatternModel(PolyPhraseSeq& owner)
    : seq_(owner), history_(static_cast<int>(sizeof(PhraseRecord)))
{
    for (auto& u : undo_)
        u.reset(new EditUndoBuffer(static_cast<int>(sizeof(PhraseRecord))));
    for (int i = 0; i < 8; ++i)
        actions_.push_back(MacroActionEntry{kActionNames[i], i});
    cache_.resize(PhraseRecord::kCapacity);
    marks_.rows.assign(32, 0);
}

PolyPhraseSeqPatternModel::~PolyPhraseSeqPatternModel() = default;

// Looked up afresh on each call, so when the current pattern changes, reads, edits and undo all
// move to the other phrase. Don't hold the reference across a pattern change.
PhraseRecord& PolyPhraseSeqPatternModel::phrase() { return seq_.phrase(seq_.currentPattern()); }
int PolyPhraseSeqPatternModel::pattern() { return seq_.currentPattern(); }
int PolyPhraseSeqPatternModel::currentPattern() { return seq_.currentPattern(); }

void PolyPhraseSeqPatternModel::notifyEventsChanged()
{
    // The marks come from the sounding events of the same phrase, so an event change makes them
    // stale as well.
    eventsStale_ = playStateStale_ = true;
    listeners_.call(true);
}

void PolyPhraseSeqPatternModel::notifyPlayStateChanged()
{
    playStateStale_ = true;
    listeners_.call(false);
}

void PolyPhraseSeqPatternModel::refreshEvents()
{
    if (!eventsStale_)
        return;
    // Cleared before the phrase is read, so a change reported during the rebuild leads to another
    // one.
    eventsStale_ = false;
    const PhraseRecord& r = phrase();
    lane_ = PatternLaneInfo{1.0f / 256, 1.0f / 256, 0, r.loopStart, r.loopEnd, 0};
    int n = 0;
    // The count is limited to the capacity, which is also the size of the cache. Keys above 127
    // are not shown, so n can lag behind j.
    for (int j = 0; j < std::min(static_cast<int>(r.eventCount), PhraseRecord::kCapacity); ++j) {
        const PhraseEvent& e = r.events[j];
        if (e.key > 127)
            continue;
        PatternEventInfo& info = cache_[static_cast<std::size_t>(n++)];
        info.time = e.time;
        info.length = e.length;
        info.state = 1 + (e.flags & 1);
        // About 1/127, the inverse of toKey: key 60 becomes 0.472. The order of the values must
        // agree with kColumnOf.
        const float k = 0.007874016f;
        info.values = {e.key * k, e.level, seq_.mapKeyToScale(e.key) * k, e.cutoff, e.decay, e.pan};
    }
    cachedCount_ = n;
}

void PolyPhraseSeqPatternModel::refreshMarks()
{
    if (!playStateStale_)
        return;
    playStateStale_ = false;
    int list[PolyPhraseSeq::kSoundingListSize];
    // At most 16 marks are kept, well within the 32 rows set up in the constructor.
    marks_.count = std::min(seq_.soundingEvents(list), 16);
    for (int i = 0; i < marks_.count; ++i)
        marks_.rows[static_cast<std::size_t>(i)] = list[i];
}

int PolyPhraseSeqPatternModel::laneCount() { refreshEvents(); return 1; }
PatternLaneInfo PolyPhraseSeqPatternModel::laneInfo(int) { refreshEvents(); return lane_; }
int PolyPhraseSeqPatternModel::eventCount() { refreshEvents(); return cachedCount_; }
int PolyPhraseSeqPatternModel::valueColumn(int property) { return property >= 0 && property < 6 ? kColumnOf[property] : -1; }

PatternEventInfo PolyPhraseSeqPatternModel::eventInfo(int, int event)
{
    refreshEvents();
    return event >= 0 && event < cachedCount_ ? cache_[static_cast<std::size_t>(event)] : PatternEventInfo();
}

PatternEventInfo PolyPhraseSeqPatternModel::playheadInfo(int) { refreshMarks(); return playhead_; }
PatternMarkedRows PolyPhraseSeqPatternModel::markedRows()
{
    refreshMarks();
    PatternMarkedRows m;
    m.count = marks_.count;
    m.rows.assign(marks_.rows.begin(), marks_.rows.begin() + marks_.count);
    return m;
}

// ---------------------------------------------------------------- edit protocol

void PolyPhraseSeqPatternModel::firstSnapshot()
{
    // Undoing the first edit needs the state before it, so this must run before the phrase is
    // changed. It acts once per pattern; later states come from record, which runs after each
    // edit.
    const int p = pattern();
    if (p < 0 || p >= 12 || firstTaken_[p])
        return;
    firstTaken_[p] = true;
    undo_[p]->record(&phrase(), -2, true);
}

void PolyPhraseSeqPatternModel::record()
{
    const int p = pattern();
    // Stored under the current gesture number, which kNewUndoStep and runAction raise to separate
    // undo steps.
    if (p >= 0 && p < 12)
        undo_[p]->record(&phrase(), gesture_, false);
}

// The follow-up for code that wrote to the phrase directly: loop index, playback, the processed
// copy and the listeners all depend on its contents.
void PolyPhraseSeqPatternModel::changed()
{
    seq_.updateLoopStartIndex(pattern());
    seq_.requestResync();
    seq_.markProcessedStale();
    seq_.notifyEventsChanged();
}

// During a gesture the event is only flagged, so its index stays valid while the user drags.
// Otherwise overlaps are resolved at once and the new index comes back, or -1 if the event was
// removed. Nothing is sorted here, so it suits key and length changes but not a new start time.
int PolyPhraseSeqPatternModel::tidy(int event)
{
    if (gestureOpen_) {
        phrase().events[event].flags |= PhraseEvent::PendingTidy;
        return event;
    }
    return seq_.resolveOverlaps(pattern(), event);
}

bool PolyPhraseSeqPatternModel::validEvent(int event) { return event >= 0 && event < phrase().eventCount; }

int PolyPhraseSeqPatternModel::setEventValue(int, int event, int property, float value)
{
    // An edit by hand ends the current randomize series, so the next randomize starts from the
    // edited phrase.
    hasBase_ = false;
    // Property 1 is derived from the key, so it can't be set.
    if (!validEvent(event) || property == 1 || property < 0 || property > 5)
        return event;
    firstSnapshot();
    PhraseEvent& e = phrase().events[event];
    switch (property) {
    case 0: e.key = toKey(value); break;
    case 2: e.level = value; break;
    case 3: e.cutoff = value; break;
    case 4: e.decay = value; break;
    default: e.pan = value; break;
    }
    int index = event;
    // Among these properties only the key can make two notes collide, so the others skip tidying
    // and the resync and keep their index.
    if (property == 0)
        index = tidy(event);
    seq_.markProcessedStale();
    seq_.notifyEventsChanged();
    if (property == 0)
        seq_.requestResync();
    record();
    return index;
}

bool PolyPhraseSeqPatternModel::setEventFlag(int, int event, int flag, bool on)
{
    hasBase_ = false;
    // Flag 2 is the only one handled and stands for Muted. Other flags and invalid events change
    // nothing but still return true.
    if (flag != 2 || !validEvent(event))
        return true;
    firstSnapshot();
    PhraseEvent& e = phrase().events[event];
    e.flags = on ? (e.flags | PhraseEvent::Muted) : (e.flags & ~PhraseEvent::Muted);
    changed();
    record();
    return true;
}

int PolyPhraseSeqPatternModel::setEventLength(int, int event, float length)
{
    hasBase_ = false;
    if (!validEvent(event))
        return event;
    firstSnapshot();
    PhraseEvent& e = phrase().events[event];
    // The end is limited to beat 16, and a result shorter than one grid step is refused, which
    // keeps the old length. An event at 15.5 asked for length 1 gets 0.5 on a 0.25 grid, but stays
    // unchanged on a grid of 1.
    const float len = std::min(e.time + length, 16.0f) - e.time;
    if (len >= static_cast<float>(seq_.grid()))
        e.length = len;
    seq_.notifyEventsChanged();
    const int index = tidy(event);
    seq_.markProcessedStale();
    seq_.requestResync();
    record();
    return index;
}

int PolyPhraseSeqPatternModel::moveEvent(int lane, int event, float time)
{
    // The negative row leaves the key as it is.
    return moveEventTo(lane, event, time, 0, -1.0f);
}

int PolyPhraseSeqPatternModel::moveEventTo(int, int event, float time, int skip, float row)
{
    hasBase_ = false;
    if (skip != 0 || !validEvent(event))
        return event;
    firstSnapshot();
    PhraseEvent& e = phrase().events[event];
    e.time = time;
    if (row >= 0.0f)
        e.key = toKey(row);
    int index = event;
    if (gestureOpen_)
        e.flags |= PhraseEvent::PendingTidy;
    else
        index = seq_.resolveOverlaps(pattern(), PolyPhraseSeq::sortEvents(phrase(), event));
    changed();
    record();
    return index;
}

int PolyPhraseSeqPatternModel::deleteEvent(int, int event)
{
    hasBase_ = false;
    if (!validEvent(event))
        return -1;
    firstSnapshot();
    // This already updates the loop index, resyncs and notifies, so only the processed copy and
    // the undo record are left to do.
    seq_.deleteEvent(pattern(), event);
    seq_.markProcessedStale();
    record();
    return -1;
}

int PolyPhraseSeqPatternModel::addEvent(float, float time, float row)
{
    hasBase_ = false;
    // Tested before the snapshot, so a full phrase leaves no trace in the undo buffer.
    if (phrase().eventCount >= PhraseRecord::kCapacity)
        return -1; // full: no event was added
    firstSnapshot();
    // The row is taken as a key number. The negative level and length ask the sequencer for its
    // default level and one grid step, and during a gesture the event is added unsorted.
    const int index = seq_.addEvent(pattern(), time, std::clamp(static_cast<int>(row), 0, 79), -1.0f,
                                    !gestureOpen_, -1.0f, true);
    seq_.markProcessedStale();
    seq_.notifyEventsChanged();
    record();
    return index;
}

// A gesture starts with kBeginGesture, which saves the phrase. kRestoreGesture can then bring that
// state back any number of times, as the saved copy isn't used up. kEndGesture only closes the
// gesture; events flagged in the meantime are sorted and resolved by kTidy.
void PolyPhraseSeqPatternModel::editCommand(int code)
{
    hasBase_ = false;
    switch (code) {
    case kBeginGesture:
        seq_.gesture_ = phrase();
        gestureOpen_ = true;
        break;
    case kRestoreGesture:
        phrase() = seq_.gesture_;
        changed();
        break;
    case kTidy:
        PolyPhraseSeq::sortEvents(phrase(), -1);
        seq_.resolveOverlaps(pattern(), -1);
        changed();
        break;
    case kEndGesture: gestureOpen_ = false; break;
    case kNewUndoStep: ++gesture_; break;
    default: break;
    }
}

void PolyPhraseSeqPatternModel::setLoopStart(float position)
{
    // No undo state is recorded for a loop change, but the loop points are part of the
    // PhraseRecord and so go into the next one that is.
    hasBase_ = false;
    phrase().loopStart = loopStartFromPosition(position, phrase().loopEnd);
    changed();
}

void PolyPhraseSeqPatternModel::setLoopEnd(float position)
{
    hasBase_ = false;
    phrase().loopEnd = loopEndFromPosition(position, phrase().loopStart);
    changed();
}

void PolyPhraseSeqPatternModel::previewNoteOn(int row) { seq_.requestPreviewOn(row); }
void PolyPhraseSeqPatternModel::previewNoteOff(int row) { seq_.requestPreviewOff(row); }

float PolyPhraseSeqPatternModel::playPosition()
{
    // A negative result means that there is no play position to show.
    if (!seq_.isPlaying())
        return -1.0f;
    const PhraseRecord& r = phrase();
    return loopPlayFraction(seq_.position(), r.loopStart, r.loopEnd);
}

// Given as fractions of the 16 beats: a loop from 4 to 8 returns 0.25 and 0.5.
std::vector<float> PolyPhraseSeqPatternModel::loopRange() { return {phrase().loopStart / 16.0f, phrase().loopEnd / 16.0f}; }

int PolyPhraseSeqPatternModel::keyRangeTop() { return seq_.keyRangeTop(); }

// ---------------------------------------------------------------- actions and undo

void PolyPhraseSeqPatternModel::runAction(int id, float)
{
    // Raising the number first makes each action its own undo step, apart from the edits before
    // it.
    ++gesture_;
    hasBase_ = false;
    if (id < 0 || id > 7)
        return;
    firstSnapshot();
    const int p = pattern();
    PhraseRecord& r = phrase();
    switch (id) {
    case 0: {
        const double g = seq_.grid(), h = g / 2.0;
        for (int i = 0; i < r.eventCount; ++i) {
            PhraseEvent& e = r.events[i];
            // Start and end are rounded to the grid separately and the length is their difference.
            // On a 0.25 grid, a note at 1.1 of length 0.3 starts at 1 and ends at 1.5, so its
            // length becomes 0.5. Rounding can't reverse the order of two starts, so a sorted
            // phrase needs no new sort.
            const double s = std::floor((e.time + h) / g) * g;
            const double end = std::floor((e.time + e.length + h) / g) * g;
            e.time = static_cast<float>(s);
            e.length = static_cast<float>(end - s);
        }
        seq_.requestResync();
        // Notes that were close together can now share a start, so overlaps are resolved after
        // rounding.
        seq_.resolveOverlaps(p, -1);
        seq_.notifyEventsChanged();
        break;
    }
    case 1:
        seq_.updateLoopStartIndex(p);
        seq_.requestResync();
        seq_.resolveOverlaps(p, -1);
        seq_.notifyEventsChanged();
        break;
    case 2: case 3: seq_.transposeOctave(p, id == 3); break;
    case 4: case 5: seq_.snapToTriad(p, id == 4); break;
    case 6:
        // The keys must be rewritten before the transposition is set to 0, because mapKeyToScale
        // reads it; in the other order the shift would be lost.
        seq_.transposeKeys(r, seq_.transpose(), true);
        seq_.setTransposition(0);
        seq_.requestResync();
        seq_.notifyEventsChanged();
        break;
    default: seq_.copyPhraseTo4Bars(p); break;
    }
    seq_.markProcessedStale();
    record();
}

void PolyPhraseSeqPatternModel::revertToLoaded()
{
    hasBase_ = false;
    phrase() = seq_.loadedPhrase(pattern());
    changed();
}

// Clamped to the twelve undo buffers, so a pattern number out of range can't index past them.
bool PolyPhraseSeqPatternModel::canUndo() { return undo_[std::clamp(pattern(), 0, 11)]->canUndo(); }
bool PolyPhraseSeqPatternModel::canRedo() { return undo_[std::clamp(pattern(), 0, 11)]->canRedo(); }

// Overwrites the phrase byte by byte, so PhraseRecord must stay trivially copyable: no members
// that own memory. hasBase_ is left alone, which lets a randomize series go on after its own undo
// or redo.
void PolyPhraseSeqPatternModel::copyBack(const void* snapshot)
{
    std::memcpy(&phrase(), snapshot, sizeof(PhraseRecord));
    changed();
}

void PolyPhraseSeqPatternModel::undo()
{
    hasBase_ = false;
    auto snapshot = std::make_unique<PhraseRecord>();
    // The buffer fills a temporary copy, and the phrase is touched only if that succeeds.
    if (canUndo() && undo_[std::clamp(pattern(), 0, 11)]->undo(snapshot.get()))
        copyBack(snapshot.get());
}

void PolyPhraseSeqPatternModel::redo()
{
    hasBase_ = false;
    auto snapshot = std::make_unique<PhraseRecord>();
    if (canRedo() && undo_[std::clamp(pattern(), 0, 11)]->redo(snapshot.get()))
        copyBack(snapshot.get());
}

// Each call in a series starts again from the phrase saved at its beginning, so three calls give
// three variants of one base and not changes piled on changes. The series lasts until another edit
// clears hasBase_.
void PolyPhraseSeqPatternModel::randomize()
{
    if (!hasBase_) {
        history_.start(&phrase());
        hasBase_ = true;
    }
    // Must come before the copy below, which overwrites the phrase with the base.
    firstSnapshot();
    std::memcpy(&phrase(), history_.base(), sizeof(PhraseRecord));
    seq_.randomizer().generate(phrase());
    changed();
    history_.push(&phrase());
    record();
}

void PolyPhraseSeqPatternModel::undoRandomize()
{
    auto snapshot = std::make_unique<PhraseRecord>();
    // A snapshot without events is not copied back, so stepping through the variants can't empty
    // the phrase.
    if (history_.undo(snapshot.get()) && snapshot->eventCount > 0)
        copyBack(snapshot.get());
}

void PolyPhraseSeqPatternModel::redoRandomize()
{
    auto snapshot = std::make_unique<PhraseRecord>();
    if (history_.redo(snapshot.get()) && snapshot->eventCount > 0)
        copyBack(snapshot.get());
}

std::vector<RandomizeCategory> PolyPhraseSeqPatternModel::randomizeCategories()
{
    std::vector<RandomizeCategory> list;
    for (int i = 0; i < 5; ++i) {
        // The on/off parameter is reported as 1 or 0; setRandomizeCategory writes to the same
        // parameter numbers, 14 to 18.
        const float on = zqParameterType::isOn(seq_.getParameter(14 + i)) ? 1.0f : 0.0f;
        list.push_back(RandomizeCategory{kCategoryNames[i], i, on});
    }
    return list;
}

void PolyPhraseSeqPatternModel::setRandomizeCategory(int index, float value)
{
    if (index >= 0 && index < 5)
        seq_.setParameter(14 + index, value);
}

int PolyPhraseSeqPatternModel::randomizeHistoryCount(bool redo)
{
    return redo ? history_.redoCount() : history_.undoCount();
}

} // namespace N4
} // namespace Zel
