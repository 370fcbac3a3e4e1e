// The chord processor's pattern operations (add, delete and move a note, repeat the loop
// over four bars, copy and paste a bar) and its Standard MIDI files: a pattern played
// with the current chord written as a two-track file, a file read into a pattern.
// Editor's thread: the operations write the pattern in place and ask the next block to
// resynchronise playback.
#include "engine/sequencers/ChordProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"
#include "engine/sequencers/ChordModels.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {
const char* const kFileName = "Quillfer";
const char* const kNotice = "Chord pattern exported by the chord processor";
const char* const kTrackName = "Chord-Sequencer exported MIDI";
} // namespace

// ---------------------------------------------------------------- records

int removeChordNoteOverlaps(ChordNoteRecord* r, int count, int moved)
{
    // Closes the gap an erased record leaves and keeps moved pointing at the same note. The moved
    // note itself always survives: below, c is erased only when another record h is the moved one,
    // and h only when it is not.
    auto erase = [&](int at) {
        for (int k = at; k + 1 < count; ++k)
            r[k] = r[k + 1];
        --count;
        if (moved > at)
            --moved;
        else if (moved == at)
            moved = -1;
    };
    // Each note c is checked against every other note h of its key. If h is the moved note, c
    // gives way: it goes when both start together, or is cut short when it reaches into h.
    // Otherwise c wins, and h goes if it starts inside c. For example, with notes at 0 and 0.5,
    // each 1 long, the first is cut to 0.4999 if the second was the moved one; with moved at -1
    // the second is erased instead.
    for (int c = 0; c < count; ++c) {
        bool removedC = false;
        for (int h = 0; h < count && !removedC;) {
            if (h == c || r[h].key != r[c].key) {
                ++h;
                continue;
            }
            const bool sameStart = std::fabs(r[c].start - r[h].start) < 0.0001f;
            if (h == moved) {
                if (sameStart) {
                    erase(c);
                    removedC = true;
                    break;
                }
                if (r[c].start < r[h].start && r[c].start + r[c].length > r[h].start)
                    r[c].length = r[h].start - r[c].start - 0.0001f;
                ++h;
            } else if (sameStart || (r[c].start <= r[h].start && r[h].start < r[c].start + r[c].length)) {
                // h is not advanced, because the next record has slid into its place. An erasure
                // below c also shifts c down by one.
                erase(h);
                if (h < c)
                    --c;
            } else {
                ++h;
            }
        }
        // Step back so that the loop's increment lands on the record that took the erased one's
        // place.
        if (removedC)
            --c;
    }
    return count;
}

// Turns note-on and note-off pairs into records that hold a length instead of an end time, so a
// note can be moved by changing its start alone. Notes on key 0 and note-ons without a note-off
// are left out. Returns the number written, at most capacity.
int ChordProcessor::fillScratch(const ChordPattern& p, ChordNoteRecord* out, int capacity, bool) const
{
    int n = 0;
    for (int i = 0; i < p.count && n < capacity; ++i) {
        if (!p.isNoteOn(i) || p.events[i].key == 0)
            continue;
        const int off = ChordPattern::findNoteOff(p, i);
        if (off < 0)
            continue;
        const ChordPatternEvent& e = p.events[i];
        out[n++] = ChordNoteRecord{e.time, p.events[off].time - e.time, e.key, e.velocity, e.strum, e.flags};
    }
    return n;
}

// Overwrites the pattern with a note-on and a note-off for each record, so at most half the event
// capacity in records fits and the rest are dropped. The pairs are written side by side, so the
// list is out of time order until the sort at the end. The records must not lie in the pattern's
// own event array.
void ChordProcessor::rebuildFromRecords(ChordPattern& p, const ChordNoteRecord* r, int count, bool limitTo16)
{
    count = std::min(count, ChordPattern::kCapacity / 2);
    int n = 0;
    for (int i = 0; i < count; ++i) {
        float end = r[i].start + r[i].length;
        // Keeps the note-off just inside a loop of four bars of four beats: a note from 15 with
        // length 2 ends at 15.9999 instead of 17.
        if (limitTo16 && end > 16.0f)
            end = 15.9999f;
        p.events[n++] = ChordPatternEvent{0x90, r[i].key, r[i].velocity, r[i].strum, r[i].start, r[i].flags};
        p.events[n++] = ChordPatternEvent{0x80, r[i].key, 0, 0, end, 0};
    }
    p.count = n;
    ChordPattern::sortByTime(p, -1);
}

void ChordProcessor::notifyPatternChanged() { patternModel_->notifyEventsChanged(); }

// Called once the pattern is complete again: playback is told to find its place anew in the
// changed events, then the pattern model is told of the change.
void ChordProcessor::finishEdit()
{
    requestResync();
    notifyPatternChanged();
}

// ---------------------------------------------------------------- operations

int ChordProcessor::addNote(int pattern, float x, int K)
{
    // Adds a note just under a quarter of a beat long and returns its ordinal among the pattern's
    // note-ons, or -1 when it is refused. The test below needs two free places, as a note-on and a
    // note-off are appended together.
    ChordPattern& p = patterns_[clampPattern(pattern)];
    if (p.count > ChordPattern::kCapacity - 2)
        return -1; // full: the pattern keeps its 512 events
    // Refuses a start that falls on a sounding note of the same key, with a small margin at each
    // end. A note from 1.0 to 1.5 blocks starts between 0.95 and 1.49. A note-on without a
    // note-off counts as lasting to the loop end.
    for (int i = 0; i < p.count; ++i) {
        if (!p.isNoteOn(i) || p.events[i].key != K)
            continue;
        const int off = ChordPattern::findNoteOff(p, i);
        const float end = off >= 0 ? p.events[off].time : p.loopEnd;
        if (x > p.events[i].time - 0.05f && x < end - 0.01f)
            return -1;
    }
    // Notes on neighbouring quarter-beat steps stay 0.001 apart. If the next note of this key
    // starts sooner, the new one ends 0.001 before it: with x at 0.9 and a note at 1.0, the end
    // moves from 1.149 to 0.999. Stopping at the first later note relies on the events being in
    // time order.
    float offTime = x + 0.249f;
    for (int i = 0; i < p.count; ++i)
        if (p.isNoteOn(i) && p.events[i].key == K && p.events[i].time > x) {
            if (p.events[i].time <= offTime)
                offTime = p.events[i].time - 0.001f;
            break;
        }
    // Full velocity stands unless the engine supplies a default. With no owning patch, no engine,
    // no data or a reply that is not four bytes long, it stays 127.
    int velocity = 127;
    auto* patch = dynamic_cast<zqDSP*>(owner);
    zqDSP_Parent* engine = patch ? patch->getOwner() : nullptr;
    std::int32_t size = 0;
    const void* v = engine ? engine->getData('dfvl', &size) : nullptr;
    if (v && size == 4) {
        std::int32_t d;
        std::memcpy(&d, v, 4);
        velocity = std::clamp(static_cast<int>(d), 0, 127);
    }
    const std::uint8_t key = static_cast<std::uint8_t>(std::clamp(K, 0, 127));
    p.events[p.count] = ChordPatternEvent{0x90, key, static_cast<std::uint8_t>(velocity), 0, x, 0};
    p.events[p.count + 1] = ChordPatternEvent{0x80, key, 0, 0, offTime, 0};
    p.count += 2;
    // Sorting moves the new note-on, so its final index comes from the sort. That index is then
    // turned into a count of the note-ons before it, the same numbering by which deleteNote and
    // moveNote find a note.
    const int at = ChordPattern::sortByTime(p, p.count - 2);
    int result = -1;
    if (at < p.count) {
        result = 0;
        for (int i = 0; i < at; ++i)
            result += p.isNoteOn(i);
    }
    finishEdit();
    return result;
}

void ChordProcessor::deleteNote(int pattern, int m)
{
    ChordPattern& p = patterns_[clampPattern(pattern)];
    int on = -1;
    // The counter advances on note-ons only, since the test before it short-circuits for other
    // events.
    for (int i = 0, seen = 0; i < p.count; ++i)
        if (p.isNoteOn(i) && seen++ == m) {
            on = i;
            break;
        }
    if (on < 0)
        return;
    // The partner has to be looked up while the note-on is still in the list.
    const int off = ChordPattern::findNoteOff(p, on);
    auto removeAt = [&p](int at) {
        for (int k = at; k + 1 < p.count; ++k)
            p.events[k] = p.events[k + 1];
        --p.count;
    };
    removeAt(on);
    if (off >= 0) {
        // The note-off lies after the note-on, so removing the note-on has moved it down by one.
        removeAt(off - 1);
        finishEdit();
    }
}

// Rebuilds the whole pattern from a list of its notes, with one note given a new start and key but
// keeping its length, velocity, strum and flags. If no listed note has ordinal a, nothing moves,
// yet overlaps are still cleared and note-ons without a note-off still disappear.
int ChordProcessor::moveNote(int pattern, int a, float x, int K)
{
    ChordPattern& p = patterns_[clampPattern(pattern)];
    // The scratch list in event order, note-ons without a note-off left out; the moved
    // note is found by its ordinal among the listed notes.
    int n = 0, moved = -1, ordinal = 0;
    for (int i = 0; i < p.count && n < ChordPattern::kCapacity; ++i) {
        if (!p.isNoteOn(i))
            continue;
        const int off = ChordPattern::findNoteOff(p, i);
        if (off >= 0) {
            if (ordinal == a)
                moved = n;
            const ChordPatternEvent& e = p.events[i];
            scratch_[n++] = ChordNoteRecord{e.time, p.events[off].time - e.time, e.key, e.velocity, e.strum, e.flags};
        }
        // Counts unlisted note-ons too, so the ordinal agrees with the one addNote returns even
        // when the list index n lags behind.
        ++ordinal;
    }
    if (moved >= 0) {
        scratch_[moved].start = x;
        scratch_[moved].key = static_cast<std::uint8_t>(std::clamp(K, 0, 127));
    }
    // Passing the moved index makes the other notes of its key give way to it.
    n = removeChordNoteOverlaps(scratch_, n, moved);
    rebuildFromRecords(p, scratch_, n, false);
    finishEdit();
    return 0;
}

void ChordProcessor::copyPhraseToFourBars(int pattern)
{
    ChordPattern& p = patterns_[clampPattern(pattern)];
    // A loop shorter than one beat is left as it is; the length is also a divisor below.
    const float L = p.loopEnd - p.loopStart;
    if (L < 1.0f)
        return;
    ChordNoteRecord source[kClipboardNotes];
    int ns = 0;
    for (int i = 0; i < p.count && ns < kClipboardNotes; ++i) {
        if (!p.isPlayable(i))
            continue;
        const ChordPatternEvent& e = p.events[i];
        if (e.time < p.loopStart)
            continue;
        // Ending the scan here relies on the events being in time order.
        if (e.time >= p.loopEnd)
            break;
        const int off = ChordPattern::findNoteOff(p, i);
        if (off < 0)
            continue;
        source[ns++] = ChordNoteRecord{e.time - p.loopStart, p.events[off].time - e.time, e.key, e.velocity, e.strum,
                                       e.flags};
    }
    // Rounds 16 / L up to whole repeats, with 0.01 of tolerance, because the cast truncates
    // towards zero. L = 4 gives 1 - int(-3.99) = 4, L = 3 gives 1 - int(-5.32) = 6, and L = 16 or
    // more gives 1.
    const int R = 1 - static_cast<int>(0.01 - 16.0 / L);
    int n = 0;
    for (int k = 0; k < R; ++k)
        for (int j = 0; j < ns && n < ChordPattern::kCapacity / 2; ++j) {
            ChordNoteRecord c = source[j];
            c.start += k * L;
            // The last repeat may run past the end: with L = 3 it begins at 15, and only its notes
            // that start before 16 are kept.
            if (c.start < 16.0f)
                scratch_[n++] = c;
        }
    // A note longer than the loop can reach into its own next repeat. With no moved note the
    // earlier one wins: at 0 with length 4.5 in a loop of 4, it removes the repeat at 4.
    n = removeChordNoteOverlaps(scratch_, n, -1);
    p.loopStart = 0.0f;
    p.loopEnd = 16.0f;
    rebuildFromRecords(p, scratch_, n, true);
    finishEdit();
}

void ChordProcessor::copyBar(int pattern, int bar)
{
    const ChordPattern& p = patterns_[clampPattern(pattern)];
    const float h = 4.0f * bar;
    // Cleared first, so copying a bar without notes empties the clipboard, and pasteBar then does
    // nothing.
    barCount_ = 0;
    for (int i = 0; i < p.count; ++i) {
        if (!p.isPlayable(i))
            continue;
        const ChordPatternEvent& e = p.events[i];
        if (e.time >= h + 4.0f)
            break;
        if (e.time < h || barCount_ >= kClipboardNotes)
            continue;
        const int off = ChordPattern::findNoteOff(p, i);
        if (off < 0)
            continue;
        // Starts are stored relative to the bar, so they can be pasted into another one. Lengths
        // are kept even where the note rings past the bar's end.
        bar_[barCount_++] = ChordNoteRecord{e.time - h, p.events[off].time - e.time, e.key, e.velocity, e.strum, e.flags};
    }
}

// Replaces the notes that start in bar b, counted from zero, with the clipboard. Notes that start
// in an earlier bar and ring into this one stay. A clipboard note at 1.5 pasted into bar 2 starts
// at 9.5.
void ChordProcessor::pasteBar(int pattern, int b)
{
    if (barCount_ == 0)
        return;
    ChordPattern& p = patterns_[clampPattern(pattern)];
    const float h = 4.0f * b;
    int n = 0;
    bool inserted = false;
    for (int i = 0; i < p.count && n < ChordPattern::kCapacity / 2; ++i) {
        if (!p.isPlayable(i))
            continue;
        const int off = ChordPattern::findNoteOff(p, i);
        if (off < 0)
            continue;
        const ChordPatternEvent& e = p.events[i];
        if (e.time < h || e.time >= h + 4.0f) {
            // The first note found in the target bar is the place where the clipboard goes in; it
            // and the bar's later notes are not copied to the list.
            scratch_[n++] = ChordNoteRecord{e.time, p.events[off].time - e.time, e.key, e.velocity, e.strum, e.flags};
        } else if (!inserted) {
            inserted = true;
            for (int k = 0; k < barCount_ && n < ChordPattern::kCapacity / 2; ++k) {
                scratch_[n] = bar_[k];
                scratch_[n++].start += h;
            }
        }
    }
    // The bar held no notes, so the clipboard goes at the end of the list; the rebuild sorts it
    // into place.
    if (!inserted)
        for (int k = 0; k < barCount_ && n < ChordPattern::kCapacity / 2; ++k) {
            scratch_[n] = bar_[k];
            scratch_[n++].start += h;
        }
    rebuildFromRecords(p, scratch_, n, true);
    finishEdit();
}

// ---------------------------------------------------------------- MIDI files

namespace {
// Times are in beats from the loop start. The note number is clamped to the MIDI range only when
// it is written.
struct ExportNote {
    int note;
    int velocity;
    float start;
    float length;
};
} // namespace

const std::uint8_t* ChordProcessor::exportMidi(const ChordPattern& p, std::int32_t* size)
{
    // Set first, so that every failing return reports a size of zero.
    if (size)
        *size = 0;
    // The chord's size is the number of positive slots, held to the length of the chord list so
    // that the reads from N stay inside it.
    int n = 0;
    for (int s : slots_)
        n += s > 0;
    n = std::min(n, chordList_.count);
    const int* N = chordList_.note;
    const float s = p.loopStart;
    std::vector<ExportNote> list;
    list.reserve(64);
    int pos10 = 0, pos12 = 0;
    const double fpb = framesPerBeat_ > 0.0 ? framesPerBeat_ : 1.0;
    for (int i = 0; i < p.count; ++i) {
        const ChordPatternEvent& e = p.events[i];
        if (!p.isPlayable(i) || (e.flags & 1))
            continue;
        if (e.time < s)
            continue;
        if (e.time >= p.loopEnd)
            break;
        const int off = ChordPattern::findNoteOff(p, i);
        if (off < 0)
            continue;
        const float t = e.time, len = p.events[off].time - t;
        const int K = e.key;
        // Keys 14 and 5 play the chord as a strum, key 5 without its first note. Strum values
        // below 2 run up the list and the others run down from its end: four notes with key 5 give
        // indices 1, 2, 3 or 3, 2, 1.
        if (K == 14 || K == 5) {
            const int first = K == 5 ? 1 : 0;
            bool rootSeen = false;
            int sum = 0;
            for (int j = 0; j < n - first; ++j) {
                const int note = N[e.strum < 2 ? first + j : n - 1 - j];
                // The offset is in frames and is divided into beats. It is added to the start and
                // taken from the length, so all notes of the strum end together.
                const float d = static_cast<float>(strumOffset(e.strum, j, note, rootSeen, sum) / fpb);
                list.push_back({note, noteVelocity(e.velocity, chordVelocity_), t + d - s, len - d});
            }
        } else if (n > 0 && K == 8) {
            list.push_back({N[0], noteVelocity(e.velocity, chordVelocity_), t - s, len});
        } else if (n > 0 && (K == 10 || K == 12)) {
            // Keys 10 and 12 each step through a row of four chord indices with a position of
            // their own, so one does not advance the other. An index beyond a small chord falls
            // back to its last note.
            int& position = K == 10 ? pos10 : pos12;
            const int k = orderRow(0, K == 10 ? 2 : 3, n)[position];
            position = (position + 1) % 4;
            list.push_back({N[std::min(k, n - 1)], noteVelocity(e.velocity, chordVelocity_), t - s, len});
        }
    }
    // Overlaps of one note: a near-simultaneous pair keeps the one that ends first,
    // otherwise the earlier note ends before the later starts.
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool again = false;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            ExportNote& a = list[i];
            const ExportNote& b = list[j];
            if (b.note != a.note || b.start > a.start + a.length)
                continue;
            if (b.start - a.start <= 0.05f) {
                const bool dropI = a.start + a.length >= b.start + b.length;
                list.erase(list.begin() + static_cast<long>(dropI ? i : j));
                again = true;
                break;
            }
            // Two sounding copies of one note cannot be told apart by their note-offs, so the
            // earlier is cut: from 0 to 2 against a start at 1, it becomes 0.9999 long.
            a.length = b.start - a.start - 0.0001f;
        }
        // The same index is examined again after an erasure. At index 0 the unsigned value wraps
        // round and the loop's increment brings it back to 0.
        if (again)
            --i;
    }
    MidiFileWriter& w = *writer_;
    w.begin(kFileName, kNotice);
    w.writeTempo(streamInfo && streamInfo->tempo > 0.0 ? streamInfo->tempo : 120.0);
    if (w.position < w.limit)
        w.newTrack(kTrackName);
    std::vector<bool> onDone(list.size(), false), offDone(list.size(), false);
    float last = 0.0f;
    int lastStatus = -1;
    // Each pass picks the earliest start or end not yet written, which puts the notes in time
    // order without sorting. The comparisons are strict, and a note's start is tested before its
    // end, so on equal times its note-on comes first.
    for (;;) {
        int best = -1;
        bool bestOn = true;
        float bestTime = 1e30f;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!onDone[i] && list[i].start < bestTime) {
                best = static_cast<int>(i);
                bestOn = true;
                bestTime = list[i].start;
            }
            if (!offDone[i] && list[i].start + list[i].length < bestTime) {
                best = static_cast<int>(i);
                bestOn = false;
                bestTime = list[i].start + list[i].length;
            }
        }
        if (best < 0)
            break;
        (bestOn ? onDone : offDone)[static_cast<std::size_t>(best)] = true;
        if (bestTime > last) {
            // Time is handed over as the distance from the previous event, at 480 ticks per beat:
            // half a beat adds 240. Events at the same time add nothing.
            w.accumulator += (bestTime - last) * 480.0;
            last = bestTime;
        }
        // Once the writer has reached its limit the remaining events are dropped, but they are
        // still marked done so the loop ends.
        if (w.position < w.limit) {
            const int status = bestOn ? 0x90 : 0x80;
            w.writeEvent(status, std::clamp(list[static_cast<std::size_t>(best)].note, 0, 127),
                         bestOn ? std::clamp(list[static_cast<std::size_t>(best)].velocity, 0, 127) : 0);
            lastStatus = status;
        }
    }
    (void)lastStatus;
    std::int32_t bytes = 0;
    const std::uint8_t* file = w.finish(&bytes);
    if (!file || bytes <= 0)
        return nullptr;
    if (size)
        *size = bytes;
    return file;
}

// Replaces the pattern with the note events of the reader's track 0, so tracks have to be merged
// beforehand. Events past the pattern's capacity are ignored.
void ChordProcessor::importMidi(int pattern, MidiFileReader& reader)
{
    ChordPattern& p = patterns_[clampPattern(pattern)];
    const MidiFileEvent* m = reader.events(0);
    const int count = m ? reader.eventCount(0) : 0;
    double T = 0.0;
    bool commandFile = false;
    // A first pass over the notes finds the time of the last one listed and whether any key is
    // below 14. Both are needed before the second pass can decide which note-offs to keep.
    for (int k = 0; k < count; ++k) {
        const int st = m[k].status & 0xF0;
        if (m[k].status < 0x80 || m[k].status > 0x9F || (st != 0x80 && st != 0x90))
            continue;
        T = m[k].time;
        commandFile = commandFile || m[k].data1 < 14;
    }
    int n = 0;
    for (int k = 0; k < count && n < ChordPattern::kCapacity; ++k) {
        const MidiFileEvent& e = m[k];
        if (e.status < 0x80 || e.status > 0x9F)
            continue;
        // In MIDI a note-on with velocity 0 means a note-off.
        const bool on = (e.status & 0xF0) == 0x90 && e.data2 > 0;
        if (!on && commandFile && e.data1 <= 13 && e.time >= T)
            continue;
        p.events[n++] = ChordPatternEvent{static_cast<std::uint8_t>(on ? 0x90 : 0x80), e.data1,
                                          e.data2, 0, static_cast<float>(e.time), 0};
    }
    for (int i = 0; i + 1 < n; ++i) {
        ChordPatternEvent& a = p.events[i];
        ChordPatternEvent& b = p.events[i + 1];
        // For these four keys, a note-off directly after its note-on is set to 0.03 beats after it
        // and the velocity is divided by three, so 96 becomes 32.
        if (a.status == 0x90 && (a.key == 6 || a.key == 7 || a.key == 19 || a.key == 20) && b.status == 0x80 &&
            b.key == a.key) {
            b.time = a.time + 0.03f;
            a.velocity = static_cast<std::uint8_t>(a.velocity / 3);
        }
    }
    const double B = barLength_ > 0.0 ? barLength_ : 4.0;
    p.loopStart = 0.0f;
    p.count = n;
    // Rounds the last note time up to whole bars, with 0.01 of tolerance so that an end exactly on
    // a bar line adds no bar. With bars of 4, T = 8 gives 8 and T = 8.5 gives 12. Without any
    // notes T is 0 and the loop is one bar.
    p.loopEnd = static_cast<float>((std::trunc((T - 0.01) / B) + 1.0) * B);
}

// False means only that no bytes were given. A file in which the reader finds no notes still
// returns true and leaves an empty pattern of one bar.
bool ChordProcessor::importMidiBytes(int pattern, const void* data, std::int32_t length)
{
    if (!data || length <= 0)
        return false;
    // The reader parses in place: it gets its own copy, never the caller's bytes.
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                   static_cast<const std::uint8_t*>(data) + length);
    MidiFileReader reader(copy.data(), length);
    // importMidi reads track 0 alone, while a file from exportMidi has its notes in the second
    // track.
    reader.mergeTracks();
    importMidi(pattern, reader);
    return true;
}

} // namespace N4
} // namespace Zel
