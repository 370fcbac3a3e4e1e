/*
 * Carries out edits, undo and randomizing on the patterns that a ChordProcessor owns, and feeds an
 * editor a cached view of them. An edit by event number finds its note-on, changes the pattern in
 * place and notifies the processor. Undoable edits are bracketed: firstSnapshot() before the
 * change, record() after it. notifyEventsChanged() marks the cached view stale, and the next read
 * rebuilds it. randomize() restarts from one saved base until an edit or undo() clears hasBase_,
 * and ChordSeqRandomize::generate() rewrites the notes when the first category is on.
 */
#include "engine/sequencers/ChordModels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/PhraseLoop.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {
const char* const kActionNames[3] = {"Copy phrase to 4 bars", "Copy bar", "Paste bar"};
const char* const kCategoryNames[3] = {"Arpeggio", "Velo", "Strum Type"};
// The table lookups in generate() add 0.5 and truncate, so they stay in bounds only while this
// result does not exceed 1: 1.0 * 7 + 0.5 gives index 7, the last of eight.
float r01() { return static_cast<float>(plat::rand()) / 32767.0f; }
// The 0.1 saves a value that comes back slightly low from losing a whole step: 63.9999 + 0.1 still
// truncates to 64.
int toSeven(float v) { return std::clamp(static_cast<int>(v * 127.0f + 0.1f), 0, 127); }
} // namespace

// ---------------------------------------------------------------- pattern model

ChordSeqPatternModel::ChordSeqPatternModel(ChordProcessor& owner)
    : seq_(owner), history_(static_cast<int>(sizeof(ChordPattern)))
{
    for (auto& u : undo_)
        u.reset(new EditUndoBuffer(static_cast<int>(sizeof(ChordPattern))));
    for (int i = 0; i < 3; ++i)
        actions_.push_back(MacroActionEntry{kActionNames[i], i});
    cache_.resize(ChordPattern::kCapacity);
}

ChordSeqPatternModel::~ChordSeqPatternModel() = default;

// Several keys share a row, so going from key to row and back can change the key: 9 gives row 0,
// and rowKey(0) gives 8. The other direction must hold: keyRow(rowKey(r)) == r for rows 0 to 4.
int ChordSeqPatternModel::keyRow(int key)
{
    if (key < 0)
        return -1;
    if (key <= 7)
        return 3;
    if (key <= 9)
        return 0;
    if (key <= 11)
        return 1;
    if (key <= 13)
        return 2;
    return key <= 22 ? 4 : -1;
}

int ChordSeqPatternModel::rowKey(int row)
{
    static const int keys[5] = {8, 10, 12, 5, 14};
    return row >= 0 && row < 5 ? keys[row] : 8;
}

ChordPattern& ChordSeqPatternModel::pattern() { return seq_.pattern(seq_.currentPattern()); }
bool ChordSeqPatternModel::validPattern() { return seq_.currentPattern() >= 0 && seq_.currentPattern() < 12; }
int ChordSeqPatternModel::currentPattern() { return seq_.currentPattern(); }

// The editor numbers notes by counting note-ons alone, while the pattern mixes them with other
// events. In the sequence on, on, off, on, number 2 is index 3.
int ChordSeqPatternModel::noteOnIndex(int e)
{
    const ChordPattern& p = pattern();
    for (int i = 0, seen = 0; i < p.count; ++i)
        if (p.isNoteOn(i) && seen++ == e)
            return i;
    return -1;
}

void ChordSeqPatternModel::notifyEventsChanged()
{
    // The flag must be set before the listeners run, since one that reads the notes at once would
    // otherwise get the old cache.
    eventsStale_ = true;
    listeners_.call(true);
}

void ChordSeqPatternModel::notifyPlayStateChanged()
{
    playStateStale_ = true;
    listeners_.call(false);
}

void ChordSeqPatternModel::refreshEvents()
{
    if (!eventsStale_)
        return;
    eventsStale_ = false;
    const ChordPattern& p = pattern();
    lane_ = PatternLaneInfo{1.0f, 0.25f, 0, p.loopStart, p.loopEnd, 0};
    int n = 0;
    for (int i = 0; i < p.count && n < ChordPattern::kCapacity; ++i) {
        if (!p.isNoteOn(i))
            continue;
        const ChordPatternEvent& e = p.events[i];
        // Without a later event of the same key the note lasts to the loop end. A new note-on ends
        // it just as a note-off does: a note at 1.0 whose key starts again at 1.5 gets length 0.5.
        float d = p.loopEnd - e.time;
        for (int j = i + 1; j < p.count; ++j)
            if (p.events[j].key == e.key && (p.events[j].status == 0x80 || p.events[j].status == 0x90)) {
                d = p.events[j].time - e.time;
                if (d < 0.0f)
                    d = 0.1f;
                break;
            }
        PatternEventInfo& info = cache_[static_cast<std::size_t>(n++)];
        info.time = e.time;
        info.length = d;
        info.state = 1 + (e.flags & 1);
        // The order must match valueColumn(). setEventValue() reverses the scaling: row 3 goes out
        // as 3/127, about 0.0236, and comes back as 0.0236 * 127 + 0.1, which truncates to 3.
        info.values = {keyRow(e.key) * (1.0f / 127.0f), e.velocity * 0.007874016f, e.strum * 0.5f};
    }
    cachedCount_ = n;
}

void ChordSeqPatternModel::refreshMarks()
{
    if (!playStateStale_)
        return;
    playStateStale_ = false;
    // soundingOrdinals() writes straight into this storage, so it needs its full size first. Only
    // the first marks_.count entries mean anything afterwards.
    marks_.rows.resize(ChordPattern::kCapacity);
    marks_.count = seq_.soundingOrdinals(marks_.rows.data(), ChordPattern::kCapacity);
}

int ChordSeqPatternModel::laneCount() { refreshEvents(); return 1; }
PatternLaneInfo ChordSeqPatternModel::laneInfo(int) { refreshEvents(); return lane_; }
int ChordSeqPatternModel::eventCount() { refreshEvents(); return cachedCount_; }

int ChordSeqPatternModel::valueColumn(int property)
{
    switch (property) {
    case 0: return 0;
    case 2: return 1;
    case 6: return 2;
    default: return -1;
    }
}

PatternEventInfo ChordSeqPatternModel::eventInfo(int, int event)
{
    refreshEvents();
    return event >= 0 && event < cachedCount_ ? cache_[static_cast<std::size_t>(event)] : PatternEventInfo();
}

PatternEventInfo ChordSeqPatternModel::playheadInfo(int) { refreshMarks(); return playhead_; }

PatternMarkedRows ChordSeqPatternModel::markedRows()
{
    refreshMarks();
    PatternMarkedRows m;
    m.count = marks_.count;
    m.rows.assign(marks_.rows.begin(), marks_.rows.begin() + marks_.count);
    return m;
}

// ---------------------------------------------------------------- edit protocol

void ChordSeqPatternModel::firstSnapshot()
{
    // Stores the state before the first edit of a pattern, so that undo has something to return
    // to. Later calls do nothing, because record() stores the results of the edits that follow.
    if (!validPattern())
        return;
    const int p = seq_.currentPattern();
    if (firstTaken_[p])
        return;
    firstTaken_[p] = true;
    // Gesture numbers start at 0 and only rise, so the tag -2 stays distinct from those passed by
    // record().
    undo_[p]->record(&pattern(), -2, true);
}

void ChordSeqPatternModel::record()
{
    // The undo array has 12 entries, so the index is checked first. Edits made while gesture_ is
    // unchanged are recorded under the same number.
    if (validPattern())
        undo_[seq_.currentPattern()]->record(&pattern(), gesture_, false);
}

void ChordSeqPatternModel::changed()
{
    // Edits of velocity, strum, flags or length skip this resync and only notify.
    seq_.requestResync();
    seq_.notifyPatternChanged();
}

int ChordSeqPatternModel::setEventValue(int, int event, int property, float value)
{
    // Ends the current run of randomizing: the next randomize() takes the edited pattern as its
    // base instead of throwing this edit away.
    hasBase_ = false;
    if (property != 0 && property != 2 && property != 6)
        return event;
    firstSnapshot();
    const int i = noteOnIndex(event);
    if (i >= 0) {
        ChordPattern& p = pattern();
        if (property == 0) {
            // Both ends of the note must change key together, because refreshEvents() matches
            // events by key. A note without a note-off keeps its key.
            const int off = ChordPattern::findNoteOff(p, i);
            if (off >= 0) {
                const int key = rowKey(static_cast<int>(value * 127.0f + 0.1f));
                p.events[i].key = static_cast<std::uint8_t>(key);
                p.events[off].key = static_cast<std::uint8_t>(key);
                changed();
            }
        } else if (property == 2) {
            p.events[i].velocity = static_cast<std::uint8_t>(toSeven(value));
            seq_.notifyPatternChanged();
        } else {
            p.events[i].strum = static_cast<std::uint8_t>(std::clamp(static_cast<int>(value * 2.0f + 0.5f), 0, 255));
            seq_.notifyPatternChanged();
        }
    }
    record();
    return event;
}

bool ChordSeqPatternModel::setEventFlag(int, int event, int flag, bool on)
{
    hasBase_ = false;
    if (flag != 2)
        return true;
    firstSnapshot();
    const int i = noteOnIndex(event);
    if (i >= 0) {
        ChordPattern& p = pattern();
        const int off = ChordPattern::findNoteOff(p, i);
        // Bit 0 is set or cleared on the note-on and, when there is one, its note-off.
        // refreshEvents() reports it as state 2 instead of 1.
        for (int k : {i, off})
            if (k >= 0)
                p.events[k].flags = on ? (p.events[k].flags | 1) : (p.events[k].flags & ~1);
        seq_.notifyPatternChanged();
    }
    record();
    return true;
}

int ChordSeqPatternModel::setEventLength(int, int event, float length)
{
    hasBase_ = false;
    firstSnapshot();
    const int i = noteOnIndex(event);
    if (i >= 0) {
        ChordPattern& p = pattern();
        const int off = ChordPattern::findNoteOff(p, i);
        if (off >= 0) {
            const float t = p.events[i].time;
            const float x = t + length - 0.001f;
            // The note may not run into the next note-on of its key, or past 16 when there is
            // none. With start 2, length 3 and the key again at 4, x is 4.999 and the note-off
            // goes to 3.999. Stopping at the first match relies on time order.
            float b = 16.0f;
            for (int j = 0; j < p.count; ++j)
                if (p.isNoteOn(j) && p.events[j].key == p.events[i].key && p.events[j].time > t) {
                    b = p.events[j].time;
                    break;
                }
            p.events[off].time = x >= b ? b - 0.001f : x;
            // The note-off may have passed other events, and code that scans forward from a
            // note-on needs time order.
            ChordPattern::sortByTime(p, -1);
            seq_.notifyPatternChanged();
        }
    }
    record();
    return event;
}

int ChordSeqPatternModel::moveEvent(int, int, float) { return -1; }

int ChordSeqPatternModel::moveEventTo(int, int event, float time, int skip, float row)
{
    hasBase_ = false;
    if (skip != 0)
        return event;
    firstSnapshot();
    // The row arrives divided by 127 here, so 3/127 becomes 3.1 and then row 3. addEvent() gets
    // the plain row number instead.
    const int result = seq_.moveNote(seq_.currentPattern(), event, time, rowKey(static_cast<int>(row * 127.0f + 0.1f)));
    record();
    return result;
}

int ChordSeqPatternModel::deleteEvent(int, int event)
{
    hasBase_ = false;
    firstSnapshot();
    seq_.deleteNote(seq_.currentPattern(), event);
    record();
    return -1;
}

int ChordSeqPatternModel::addEvent(float, float time, float row)
{
    hasBase_ = false;
    firstSnapshot();
    const int result = seq_.addNote(seq_.currentPattern(), time, rowKey(static_cast<int>(row)));
    record();
    return result;
}

void ChordSeqPatternModel::editCommand(int code)
{
    hasBase_ = false;
    switch (code) {
    case kBeginGesture:
        // kRestoreGesture writes this copy back, so a begin must come first. The restore itself
        // records no undo step.
        seq_.copyBuffer() = pattern();
        gestureOpen_ = true;
        break;
    case kRestoreGesture:
        pattern() = seq_.copyBuffer();
        seq_.notifyPatternChanged();
        break;
    case kEndGesture: gestureOpen_ = false; break;
    case kNewUndoStep: ++gesture_; break;
    default: break;
    }
}

void ChordSeqPatternModel::setLoopStart(float position)
{
    hasBase_ = false;
    ChordPattern& p = pattern();
    // The position is a fraction of 16, rounded to a whole number, and the loop keeps a length of
    // at least 1. With loopEnd 4, position 0.3 gives 4.8, rounds to 5 and is pulled back to 3.
    float start = std::max(0.0f, std::floor(position * 16.0f + 0.5f));
    if (p.loopEnd - start < 1.0f)
        start = p.loopEnd - 1.0f;
    p.loopStart = start;
    changed();
}

void ChordSeqPatternModel::setLoopEnd(float position)
{
    hasBase_ = false;
    ChordPattern& p = pattern();
    // No undo step is recorded for loop edits, but the loop points are part of ChordPattern, so
    // restoring a snapshot also restores the loop it held.
    float end = std::floor(position * 16.0f + 0.5f);
    if (end - p.loopStart < 1.0f)
        end = p.loopStart + 1.0f;
    p.loopEnd = end;
    changed();
}

float ChordSeqPatternModel::playPosition()
{
    if (!seq_.isRunning())
        return -1.0f;
    const ChordPattern& r = pattern();
    return loopPlayFraction(seq_.position() * seq_.speedFactor(), r.loopStart, r.loopEnd);
}

std::vector<float> ChordSeqPatternModel::loopRange() { return {pattern().loopStart / 16.0f, pattern().loopEnd / 16.0f}; }

// ---------------------------------------------------------------- actions and undo

void ChordSeqPatternModel::runAction(int id, float value)
{
    // A new number gives the action an undo tag of its own. The ids are the indices the
    // constructor gave to kActionNames, so names and cases must keep the same order.
    ++gesture_;
    hasBase_ = false;
    const int bar = static_cast<int>(value + 0.1f);
    switch (id) {
    case 0:
        firstSnapshot();
        seq_.copyPhraseToFourBars(seq_.currentPattern());
        record();
        break;
    case 1: seq_.copyBar(seq_.currentPattern(), bar); break;
    case 2:
        firstSnapshot();
        seq_.pasteBar(seq_.currentPattern(), bar);
        record();
        break;
    default: break;
    }
}

void ChordSeqPatternModel::revertToLoaded()
{
    hasBase_ = false;
    firstSnapshot();
    pattern() = seq_.loadedPattern(seq_.currentPattern());
    changed();
    record();
}

bool ChordSeqPatternModel::canUndo() { return validPattern() && undo_[seq_.currentPattern()]->canUndo(); }
bool ChordSeqPatternModel::canRedo() { return validPattern() && undo_[seq_.currentPattern()]->canRedo(); }

void ChordSeqPatternModel::copyBack(const void* snapshot)
{
    // The byte copy requires ChordPattern to stay trivially copyable; a member owning memory would
    // break it.
    std::memcpy(&pattern(), snapshot, sizeof(ChordPattern));
    changed();
}

void ChordSeqPatternModel::undo()
{
    hasBase_ = false;
    auto snapshot = std::make_unique<ChordPattern>();
    // canUndo() checks the pattern index before the array is read. The snapshot lands in a
    // temporary, so the pattern is overwritten only when the buffer reports success.
    if (canUndo() && undo_[seq_.currentPattern()]->undo(snapshot.get()))
        copyBack(snapshot.get());
}

void ChordSeqPatternModel::redo()
{
    hasBase_ = false;
    auto snapshot = std::make_unique<ChordPattern>();
    if (canRedo() && undo_[seq_.currentPattern()]->redo(snapshot.get()))
        copyBack(snapshot.get());
}

void ChordSeqPatternModel::randomize()
{
    // The base is taken once per run and copied back on each call, so repeated calls give
    // variations of one original rather than drifting further from it.
    if (!hasBase_) {
        history_.start(&pattern());
        hasBase_ = true;
    }
    firstSnapshot();
    ChordPattern& p = pattern();
    std::memcpy(&p, history_.base(), sizeof(ChordPattern));
    ChordSeqRandomize& r = seq_.randomizer();
    // Generating comes first because it replaces the notes; the velocity and strum changes then
    // apply to the new ones.
    if (r.categoryOn[0])
        r.generate(p);
    if (r.categoryOn[1] || r.categoryOn[2])
        for (int i = 0; i < p.count; ++i) {
            if (!p.isPlayable(i))
                continue;
            ChordPatternEvent& e = p.events[i];
            if (r.categoryOn[1]) {
                // The velocity moves by a share of the room left in its direction. With velocity
                // 100 and step 0.4, s runs from -0.2 to 0.2 and the result from 80 to 105.
                const float s = (r01() - 0.5f) * r.step;
                const float v = e.velocity;
                const float w = s >= 0.0f ? v + (127.0f - v) * s : v * (1.0f + s);
                // The floor of 1 matters because MIDI reads a note-on with velocity 0 as a
                // note-off.
                e.velocity = static_cast<std::uint8_t>(w > 1.0f ? std::min(static_cast<int>(w), 127) : 1);
            }
            if (r.categoryOn[2] && r.step > 0.2f) {
                const int row = keyRow(e.key);
                // Rounding gives 0, 1 or 2, with 1 twice as likely as either end.
                if (row == 3 || row == 4)
                    e.strum = static_cast<std::uint8_t>(r01() * 2.0f + 0.5f);
            }
        }
    changed();
    history_.push(&p);
    record();
}

void ChordSeqPatternModel::undoRandomize()
{
    auto snapshot = std::make_unique<ChordPattern>();
    // An empty snapshot is not copied back, so the pattern keeps its notes. hasBase_ is left
    // alone, so a further randomize() in the same run still starts from the same base.
    if (history_.undo(snapshot.get()) && snapshot->count > 0)
        copyBack(snapshot.get());
}

void ChordSeqPatternModel::redoRandomize()
{
    auto snapshot = std::make_unique<ChordPattern>();
    if (history_.redo(snapshot.get()) && snapshot->count > 0)
        copyBack(snapshot.get());
}

std::vector<RandomizeCategory> ChordSeqPatternModel::randomizeCategories()
{
    std::vector<RandomizeCategory> list;
    for (int i = 0; i < 3; ++i) {
        // Parameters 35 to 37 hold the switches in the order of kCategoryNames;
        // setRandomizeCategory() writes the same three.
        const float on = zqParameterType::isOn(seq_.getParameter(35 + i)) ? 1.0f : 0.0f;
        list.push_back(RandomizeCategory{kCategoryNames[i], i, on});
    }
    return list;
}

void ChordSeqPatternModel::setRandomizeCategory(int index, float value)
{
    if (index >= 0 && index < 3)
        seq_.setParameter(35 + index, value);
}

int ChordSeqPatternModel::randomizeHistoryCount(bool redo)
{
    return redo ? history_.redoCount() : history_.undoCount();
}

// ---------------------------------------------------------------- pattern set

const int* ChordSeqMultiPatternModel::playingPatterns(int* count)
{
    // The caller gets a pointer to this member, so the value behind it can change with the next
    // call.
    playing_ = seq_.currentPattern();
    if (count)
        *count = 1;
    return &playing_;
}

int ChordSeqMultiPatternModel::currentPattern() { return seq_.currentPattern(); }
void ChordSeqMultiPatternModel::selectPattern(int index, int) { seq_.selectPattern(index); }
void ChordSeqMultiPatternModel::applyPendingSelection() { seq_.applyPendingSelection(); }
void ChordSeqMultiPatternModel::copyPattern(int index) { seq_.patternClipboard() = seq_.pattern(index); }

void ChordSeqMultiPatternModel::pastePattern(int index)
{
    // The paste brings the loop points along with the notes, and this class makes no undo step for
    // it.
    seq_.pattern(index) = seq_.patternClipboard();
    seq_.notifyPatternChanged();
}

void ChordSeqMultiPatternModel::clearPattern(int index)
{
    // A zero count is enough to empty the pattern; its loop points stay as they were.
    seq_.pattern(index).count = 0;
    seq_.notifyPatternChanged();
}

const void* ChordSeqMultiPatternModel::exportMidiFile(int pattern, int* size)
{
    std::int32_t n = 0;
    const void* bytes = seq_.exportMidi(seq_.pattern(pattern), &n);
    if (size)
        *size = n;
    return bytes;
}

// ---------------------------------------------------------------- randomizer

namespace {
// Repeated entries act as weights. Rounding a value from 0 to 7 gives the two end entries half the
// chance of the others, so 0.25 comes up with about 1/14 + 1/7 + 1/7 = 5/14.
const float kStraightSteps[8] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.5f};
const float kTripletSteps[6] = {1.0f / 6, 1.0f / 6, 1.0f / 3, 1.0f / 3, 2.0f / 3, 1.0f};
const int kWidePeriods[5] = {2, 3, 4, 6, 8};
const int kPeriods[5] = {1, 2, 3, 4, 8};
const int kLineKeys[7] = {8, 10, 12, 5, 8, 10, 12};

int nearest(const ChordSeqRandomize::Line& l, float start)
{
    // An empty line gives -1, which callers check before indexing. On a tie the earlier entry
    // wins.
    int best = -1;
    float d = 0.0f;
    for (int i = 0; i < l.count; ++i) {
        const float e = std::fabs(l.notes[i].start - start);
        if (best < 0 || e < d) {
            best = i;
            d = e;
        }
    }
    return best;
}
} // namespace

void ChordSeqRandomize::removeDuplicates(Line& line)
{
    for (int a = 0; a < line.count; ++a) {
        // These are copies because removal shifts the array. A note at 1.0 with length 0.5 removes
        // the same key at 1.25 but not at 1.5.
        const float s = line.notes[a].start, l = line.notes[a].length;
        const int key = line.notes[a].key;
        for (int b = 0; b < line.count;) {
            const Note& n = line.notes[b];
            if (b != a && n.key == key && (std::fabs(n.start - s) < 0.0001f || (s <= n.start && n.start < s + l))) {
                for (int k = b; k + 1 < line.count; ++k)
                    line.notes[k] = line.notes[k + 1];
                --line.count;
                // Removing an entry before a moves note a down by one, so a follows it. b stays
                // put, since the next note has slid into its place.
                if (b < a)
                    --a;
            } else {
                ++b;
            }
        }
    }
}

void ChordSeqRandomize::snapEveryFifth(Line& target, const Line& source)
{
    // With b = 2, notes 3, 8, 13 and so on are replaced. The start time is copied too, which can
    // create overlaps, so generate() calls removeDuplicates() afterwards.
    const int b = static_cast<int>(r01() * 5.0f + 0.5f);
    for (int i = 0; i < target.count; ++i)
        if ((b + i) % 5 == 0) {
            const int k = nearest(source, target.notes[i].start);
            if (k >= 0)
                target.notes[i] = source.notes[k];
        }
}

void ChordSeqRandomize::blendGroups(Line& group, Line& line, float x)
{
    if (r01() * x > 0.5f) {
        group = line;
        return;
    }
    // Above 0.5 the new line is the base and old notes are mixed in, which also alters line
    // itself. Otherwise the old notes are the base, and a row that had none stays empty.
    const bool lineBase = x > 0.5f;
    Line& base = lineBase ? line : group;
    const Line& other = lineBase ? group : line;
    for (int i = 0; i < base.count; ++i)
        if (x > r01()) {
            const int k = nearest(other, base.notes[i].start);
            if (k >= 0)
                base.notes[i] = other.notes[k];
        }
    if (lineBase)
        group = line;
}

void ChordSeqRandomize::generate(ChordPattern& P)
{
    if (P.count > 0) {
        // Extends to the end of the block of 4 holding the last event: 5.9 gives block start 4 and
        // rangeEnd 8. This needs the events in time order.
        const float b = std::trunc(P.events[P.count - 1].time * 0.25f) * 4.0f;
        rangeEnd = b > 12.0f ? 16.0f : (b < 0.0f ? 4.0f : b + 4.0f);
    } else {
        rangeEnd = P.loopEnd;
    }
    int n = 0, sum = 0;
    for (int i = 0; i < P.count; ++i)
        if (P.isPlayable(i)) {
            sum += P.events[i].velocity;
            ++n;
        }
    const int mean = n > 0 ? sum / n : 100;
    int devSum = 0;
    for (int i = 0; i < P.count; ++i)
        if (P.isPlayable(i))
            devSum += std::abs(P.events[i].velocity - mean);
    const int dev = n > 0 ? devSum / n : 0;
    for (Line& g : groups)
        g.count = 0;
    int feel = 0;
    for (int i = 0; i < P.count; ++i) {
        if (!P.isPlayable(i))
            continue;
        const ChordPatternEvent& e = P.events[i];
        const int off = ChordPattern::findNoteOff(P, i);
        const int row = ChordSeqPatternModel::keyRow(e.key);
        // Old notes are saved here because the output loop overwrites P. A note without a note-off
        // or a row is not carried over.
        if (off >= 0 && row >= 0)
            groups[row].add(Note{e.time, P.events[off].time - e.time, e.key, e.velocity, e.strum, e.flags});
        const double t = e.time;
        // Each note votes for the grid it sits closer above. Time 0.7 leaves 0.2 against 0.033 and
        // counts +1 for triplets; 0.25 leaves 0 against 0.083 and counts -1. A tied total means
        // straight steps.
        feel += std::fmod(t, 0.25) > std::fmod(t, 0.166667) ? 1 : -1;
    }
    for (int i = 0; i < 7; ++i) {
        const float S = feel > 0 ? kTripletSteps[static_cast<int>(r01() * 5.0f + 0.5f)]
                                 : kStraightSteps[static_cast<int>(r01() * 7.0f + 0.5f)];
        const int period = (i == 3 || i == 4) ? kWidePeriods[static_cast<int>(r01() * 4.0f + 0.5f)]
                                              : kPeriods[static_cast<int>(r01() * 4.0f + 0.5f)];
        const int phase = static_cast<int>(r01() * 3.0f + 0.5f);
        const float r1 = r01(), r2 = r01();
        float L = S;
        if (r2 > 0.5f)
            for (int h = static_cast<int>(r1 * 4.0f + 0.5f); h > 0 && L > 0.3f; --h)
                L *= 0.5f;
        // Ending just before the next step keeps the following note outside the span tested by
        // removeDuplicates().
        L -= 0.0001f;
        Line& line = lines[i];
        line.count = 0;
        int k = 0;
        for (float x = 0.0f; x == 0.0f || x < 16.0f - S; x += S, ++k) {
            // With period 4 and phase 1, steps 3, 7 and 11 get notes; at S = 0.5 these fall at
            // 1.5, 3.5 and 5.5.
            if ((phase + k) % period != 0)
                continue;
            const int key = i == 3 ? (r01() > 0.5f ? 5 : 14) : kLineKeys[i];
            // Velocities stay within a quarter of dev around the mean: mean 90 and dev 20 give 85
            // to 95.
            const int v = std::clamp(mean - static_cast<int>((0.25f - r01() / 2.0f) * dev), 1, 127);
            line.add(Note{x, L, key, v, 0, 0});
        }
    }
    if (r01() > 0.5f)
        snapEveryFifth(lines[0], lines[4]);
    if (r01() > 0.5f)
        snapEveryFifth(lines[1], lines[5]);
    if (r01() > 0.5f)
        snapEveryFifth(lines[2], lines[6]);
    for (int i = 0; i < 5; ++i)
        removeDuplicates(lines[i]);
    if (P.count > 0 && step < 1.0f) {
        for (int g = 0; g < 5; ++g) {
            // A larger step widens the range of x: 0.4 to 0.54 at step 0.1, but 0.4 to 0.7 at step
            // 0.5.
            const float x = 0.4f + (0.4f * step + 0.1f) * r01();
            blendGroups(groups[g], lines[g], x);
            removeDuplicates(groups[g]);
        }
    } else {
        for (int g = 0; g < 5; ++g)
            groups[g] = lines[g];
    }
    int out = 0;
    // Each note takes two slots, and the out + 2 test keeps a note-on from being stored without
    // its note-off when the pattern is full.
    for (const Line& g : groups)
        for (int i = 0; i < g.count && out + 2 <= ChordPattern::kCapacity; ++i) {
            const Note& n = g.notes[i];
            if (n.start >= rangeEnd)
                continue;
            const auto key = static_cast<std::uint8_t>(std::clamp(n.key, 0, 127));
            P.events[out++] = ChordPatternEvent{0x90, key, static_cast<std::uint8_t>(std::clamp(n.velocity, 0, 127)),
                                                static_cast<std::uint8_t>(std::clamp(n.strum, 0, 255)), n.start, n.flags};
            P.events[out++] = ChordPatternEvent{0x80, key, 0, 0, n.start + n.length, 0};
        }
    P.count = out;
    // Events were written row by row with each note-off right behind its note-on, so they must be
    // put back into time order.
    if (out >= 2)
        ChordPattern::sortByTime(P, -1);
}

} // namespace N4
} // namespace Zel
