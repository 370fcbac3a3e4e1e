// The poly phrase sequencer's phrase operations: sorting, inserting, deleting, resolving
// overlaps, the whole-phrase transformations, the processed copy that playback reads for
// Note Repeat and Max Note Length, and the name slots.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/sequencers/PolyPhrasePatternModel.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

namespace {
// Two events on one key whose starts differ by less than this count as starting together;
// resolveOverlaps then removes one of them, since trimming would leave a length near zero.
constexpr float kSameStart = 0.0001f;
constexpr float kPhraseBeats = 16.0f;
// Degrees of the pitch classes (for the scale fit of transposed keys).
const int kDegree[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
// The % operator keeps the sign of its left side, so the second step lifts negative input into
// 0..11: -5 gives -5, then 7.
int mod12(int v) { return ((v % 12) + 12) % 12; }
} // namespace

// Sorts in place by time with an exchange sort and returns where the event at followIndex ended
// up; -1 follows nothing. With times 3, 1, 2 and followIndex 0 the result is 2. Events with equal
// times may change places with each other.
int PolyPhraseSeq::sortEvents(PhraseRecord& phrase, int followIndex)
{
    const int n = std::clamp(static_cast<int>(phrase.eventCount), 0, PhraseRecord::kCapacity);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (phrase.events[j].time < phrase.events[i].time) {
                std::swap(phrase.events[i], phrase.events[j]);
                if (followIndex == i)
                    followIndex = j;
                else if (followIndex == j)
                    followIndex = i;
            }
    return followIndex;
}

// Makes sure that events on one key don't sound over each other. An event that is kept (keepIndex,
// or one flagged Recording or PendingTidy) wins: an earlier event running into it is cut at its
// start, and one starting together with it is removed. Otherwise the event at j goes. With a kept
// event at beat 2 of length 1, a note at 1 of length 2 is cut to length 1 and a note at 2.5 is
// removed. Returns the new index of the kept event, or -1 if it was removed itself.
int PolyPhraseSeq::resolveOverlaps(int pattern, int keepIndex)
{
    const int p = clampPattern(pattern);
    PhraseRecord& r = phrases_[p];
    // Deleting shifts the later events down by one, so keepIndex has to follow.
    auto remove = [&](int index) {
        deleteEvent(p, index);
        if (keepIndex > index)
            --keepIndex;
        else if (keepIndex == index)
            keepIndex = -1;
    };
    for (int i = 0; i < r.eventCount; ++i) {
        // Removals shrink eventCount during the scan, so both indices are checked against it on
        // each pass.
        for (int j = 0; j < r.eventCount && i < r.eventCount; ++j) {
            if (i == j)
                continue;
            PhraseEvent& a = r.events[i];
            const PhraseEvent& b = r.events[j];
            if (a.key != b.key)
                continue;
            const bool close = std::fabs(a.time - b.time) < kSameStart;
            const bool inside = !close && a.time <= b.time && b.time < a.time + a.length;
            const bool keepJ = j == keepIndex || (b.flags & (PhraseEvent::Recording | PhraseEvent::PendingTidy)) != 0;
            if (keepJ) {
                if (inside) {
                    a.length = b.time - a.time;
                } else if (close) {
                    // From here slot i holds the next event, or nothing if i was the last one, so
                    // a and b must not be used after the removal.
                    remove(i);
                    if (j > i)
                        --j; // the scan goes on with the event after j
                    if (i >= r.eventCount)
                        break;
                }
            } else if (inside || close) {
                remove(j);
                // Removing an event below i moves event i down one slot, and the next candidate
                // now sits in slot j, hence both steps back.
                if (j < i)
                    --i;
                --j;
            }
        }
    }
    // Notes may not run past the end of the phrase: a start of 15.5 with length 1 is cut to 0.5.
    // PendingTidy is cleared for the whole phrase, while Recording stays set.
    for (int i = 0; i < r.eventCount; ++i) {
        PhraseEvent& e = r.events[i];
        if (e.time + e.length > kPhraseBeats)
            e.length = kPhraseBeats - e.time;
        e.flags &= ~PhraseEvent::PendingTidy;
    }
    return keepIndex;
}

// Closes the gap by moving the later events down, which keeps the time order. Indices above the
// deleted one drop by one, so a loop that deletes must look at the same index again. An index out
// of range changes nothing.
void PolyPhraseSeq::deleteEvent(int pattern, int index)
{
    const int p = clampPattern(pattern);
    PhraseRecord& r = phrases_[p];
    if (index < 0 || index >= r.eventCount)
        return;
    std::move(r.events + index + 1, r.events + r.eventCount, r.events + index);
    r.eventCount = std::max(0, r.eventCount - 1);
    updateLoopStartIndex(p);
    resyncWhenRunning();
    notifyEventsChanged();
}

// Returns the index of the new event, or -1 when the phrase is full. With sort the event is put in
// time order and overlaps are resolved, so the index may differ from the slot first used; without
// it the event stays last and carries PendingTidy until a later resolveOverlaps. Setting notify to
// false skips only the steps at the end: a removal made while resolving still notifies through
// deleteEvent.
int PolyPhraseSeq::addEvent(int pattern, float time, int key, float level, bool sort, float length, bool notify)
{
    const int p = clampPattern(pattern);
    PhraseRecord& r = phrases_[p];
    if (r.eventCount >= PhraseRecord::kCapacity || r.eventCount < 0)
        return -1; // the phrase is full
    // A negative level asks for the engine's default, a 32-bit integer scaled by 127, so 100
    // becomes about 0.79. Without an engine or a value of exactly four bytes the level stays 1.
    if (level < 0.0f) {
        level = 1.0f;
        std::int32_t n = 0;
        auto* patch = dynamic_cast<zqDSP*>(owner);
        zqDSP_Parent* engine = patch ? patch->getOwner() : nullptr;
        const void* v = engine ? engine->getData('dfvl', &n) : nullptr;
        if (v && n == 4)
            level = static_cast<float>(LeReader(static_cast<const std::uint8_t*>(v)).i32()) / 127.0f;
    }
    // A length of zero or less stands for one grid step.
    if (length <= 0.0f)
        length = static_cast<float>(grid_.load());
    const int index = r.eventCount;
    PhraseEvent& e = r.events[index];
    // The template supplies the fields that aren't set below, including the initial flags.
    e = newEvent_;
    e.time = time;
    e.length = length;
    e.key = key;
    e.level = level;
    e.pan = 0.5f;
    e.cutoff = 1.0f;
    e.decay = 1.0f;
    r.eventCount = index + 1;
    int result = index;
    if (!sort) {
        e.flags |= PhraseEvent::PendingTidy;
    } else {
        result = resolveOverlaps(p, sortEvents(r, index));
    }
    lastAdded_ = result;
    if (notify) {
        markEventsChanged();
        updateLoopStartIndex(p);
        resyncWhenRunning();
    }
    return result;
}

// Stores the index of the first event at or after the loop start, or -1 if there is none inside
// the loop. The search stops at the first match, so the events must be sorted by time. A negative
// pattern updates all patterns.
void PolyPhraseSeq::updateLoopStartIndex(int pattern)
{
    if (pattern < 0) {
        for (int p = 0; p < kPatterns; ++p)
            updateLoopStartIndex(p);
        return;
    }
    const int p = clampPattern(pattern);
    const PhraseRecord& r = phrases_[p];
    int index = -1;
    for (int i = 0; i < r.eventCount; ++i)
        if (r.events[i].time >= r.loopStart) {
            // An event in the last 0.05 beats doesn't count: in a loop from 4 to 8, a first event
            // at 7.96 gives -1.
            if (r.events[i].time < r.loopEnd - 0.05f)
                index = i;
            break;
        }
    loopIndex_[p] = index;
}

void PolyPhraseSeq::notifyEventsChanged()
{
    if (patternModel_)
        patternModel_->notifyEventsChanged();
}

void PolyPhraseSeq::stripControllerEvents(int pattern)
{
    const int p = clampPattern(pattern);
    PhraseRecord& r = phrases_[p];
    // The index advances only when nothing was deleted, because a deletion brings the next event
    // into slot i.
    for (int i = 0; i < r.eventCount;)
        if (r.events[i].key >= PhraseEvent::kModWheel)
            deleteEvent(p, i);
        else
            ++i;
}

void PolyPhraseSeq::transposeOctave(int pattern, bool down)
{
    PhraseRecord& r = phrases_[clampPattern(pattern)];
    for (int i = 0; i < r.eventCount; ++i) {
        const int k = r.events[i].key + (down ? -12 : 12);
        // A key that would leave the note range stays where it is, so notes at the edge don't move
        // with the rest.
        if (k >= 0 && k <= PhraseEvent::kHighestNoteKey)
            r.events[i].key = k;
    }
    resyncWhenRunning();
    notifyEventsChanged();
}

// Moves each key to the nearest root, third or fifth of a triad built on the lowest key in the
// phrase. On a tie the root wins over the third and the third over the fifth. With base 60 and
// minor, key 65 is two semitones from both 63 and 67 and goes to 63.
void PolyPhraseSeq::snapToTriad(int pattern, bool minor)
{
    const int p = clampPattern(pattern);
    PhraseRecord& r = phrases_[p];
    int base = 127;
    for (int i = 0; i < r.eventCount; ++i)
        base = std::min(base, static_cast<int>(r.events[i].key));
    const int third = minor ? 3 : 4;
    for (int i = 0; i < r.eventCount; ++i) {
        int k = r.events[i].key;
        const int rr = mod12(k - base);
        int best = std::min(rr, 12 - rr);
        int shift = -rr;
        int d = mod12(rr - third);
        if (std::min(d, 12 - d) < best) {
            best = std::min(d, 12 - d);
            shift = third - rr;
        }
        // Adding 5 equals subtracting the fifth's 7 semitones modulo 12.
        d = mod12(rr + 5);
        if (std::min(d, 12 - d) < best) {
            best = std::min(d, 12 - d);
            shift = 7 - rr;
        }
        // Folds the shift to the shorter way round the octave: for key 70 over base 60 the root is
        // -10 away, which becomes +2 and gives 72.
        if (shift > 6)
            shift -= 12;
        if (shift < -6)
            shift += 12;
        k += shift;
        // A whole octave brings the key back into range without changing its pitch class.
        if (k < 0)
            k += 12;
        if (k > PhraseEvent::kHighestNoteKey)
            k -= 12;
        r.events[i].key = k;
    }
    resyncWhenRunning();
    // Snapping can put neighbouring notes on the same key, so overlaps have to be resolved
    // afterwards.
    resolveOverlaps(p, -1);
    notifyEventsChanged();
}

// Adds the transposition and, in modes 1 and 2, moves a key outside the scale by one semitone. The
// side is chosen so that the original key's degree in kDegree is kept where possible. In mode 1
// with root 0, key 60 transposed by 3 gives 63 and goes down to 62, while 61 transposed by 2 also
// gives 63 but goes up to 64. The result isn't limited to the note range; transposeKeys checks
// that.
int PolyPhraseSeq::mapKeyToScale(int n) const
{
    const int k = n + transpose_.load();
    const int mode = scaleMode_.load();
    const int c = mod12(k - scaleRoot_.load() + 60);
    auto same = [&](int other) { return kDegree[mod12(other)] == kDegree[mod12(n)]; };
    if (mode == 1 && (c == 1 || c == 3 || c == 6 || c == 8 || c == 10))
        return same(n + 1) ? k + 1 : k - 1;
    if (mode == 2) {
        if (c == 1 || c == 6)
            return same(n + 1) ? k + 1 : k - 1;
        if (c == 4 || c == 9 || c == 11)
            return same(n - 1) ? k - 1 : k + 1;
    }
    return k;
}

// With fitToScale the semitones argument is unused, because mapKeyToScale reads the current
// transposition itself. Keys that would leave the note range are kept.
void PolyPhraseSeq::transposeKeys(PhraseRecord& phrase, int semitones, bool fitToScale)
{
    for (int i = 0; i < phrase.eventCount; ++i) {
        const int k = phrase.events[i].key;
        const int n = fitToScale ? mapKeyToScale(k) : k + semitones;
        if (n >= 0 && n <= PhraseEvent::kHighestNoteKey)
            phrase.events[i].key = n;
    }
}

// Fills the 16 beats with copies of the loop. For a loop from 4 to 8, an event at 5 moves to 1 and
// is repeated at 5, 9 and 13.
void PolyPhraseSeq::copyPhraseTo4Bars(int pattern)
{
    const int p = clampPattern(pattern);
    PhraseRecord& r = phrases_[p];
    // The small addition keeps a length such as 3.999 from being truncated to 3. The result is
    // then brought to 1, 2, 4 or 8, which all divide 16.
    int L = static_cast<int>(r.loopEnd - r.loopStart + 0.01f);
    if (L <= 0)
        L = 1;
    else if (L == 3)
        L = 2;
    else if (L >= 5)
        L = 8;
    // Checked before anything is changed, so a phrase that might not fit stays as it was. The
    // count still includes events outside the loop.
    if ((16 / L) * r.eventCount > PhraseRecord::kCapacity)
        return;
    for (int i = 0; i < r.eventCount;)
        if (r.events[i].time >= r.loopEnd || r.events[i].time < r.loopStart)
            deleteEvent(p, i);
        else
            ++i;
    if (r.loopStart >= 1.0f) {
        // Only whole beats are taken off, so events keep their place within the beat: a loop start
        // of 2.5 shifts everything by 2.
        const float whole = std::floor(r.loopStart);
        r.loopStart = 0.0f;
        r.loopEnd -= whole;
        for (int i = 0; i < r.eventCount; ++i)
            r.events[i].time -= whole;
    }
    if (L == 1 || L == 2 || L == 4 || L == 8) {
        const int n = r.eventCount;
        const int copies = 16 / L;
        for (int m = 1; m < copies; ++m)
            for (int i = 0; i < n; ++i) {
                PhraseEvent e = r.events[i];
                e.time += static_cast<float>(m * L);
                // Copy m fills its own block of n slots behind the originals, so the first n
                // events stay intact as the source.
                r.events[m * n + i] = e;
            }
        r.eventCount = n * copies;
    }
    r.loopEnd = kPhraseBeats;
    r.loopStart = 0.0f;
    sortEvents(r, -1);
    resolveOverlaps(p, -1);
    updateLoopStartIndex(p);
    resyncWhenRunning();
    notifyEventsChanged();
}

// Rebuilds processed_ from the current pattern without touching the stored phrase: long notes are
// split into repeats, then lengths are capped.
void PolyPhraseSeq::buildProcessedPhrase()
{
    const PhraseRecord& src = phrases_[currentPattern()];
    PhraseRecord& out = processed_;
    const double rp = repeatPeriod_.load();
    const double maxLen = maxLength_.load();
    const int mode = repeatMode_.load();
    const double depth = repeatDepth_.load();
    int written = 0;
    bool split = false;
    auto put = [&](const PhraseEvent& e) {
        if (written < PhraseRecord::kCapacity) // repeats beyond the phrase's room are dropped
            out.events[written++] = e;
    };
    for (int i = 0; i < src.eventCount; ++i) {
        const PhraseEvent& e = src.events[i];
        if (e.key >= PhraseEvent::kModWheel || e.length <= rp) {
            put(e);
            continue;
        }
        const double t0 = e.time, t1 = e.time + e.length;
        // Both ends are rounded to the nearest multiple of the repeat period. With a period of
        // 0.25, a note from 1 to 2 gives n = 4. Fewer than two repeats leave the note whole, which
        // also keeps the n - 1 divisors below from being zero.
        const double q0 = static_cast<int>(t0 / rp + 0.5) * rp;
        const double q1 = static_cast<int>(t1 / rp + 0.5) * rp;
        const int n = static_cast<int>((q1 - q0) / rp + 0.1);
        if (n < 2) {
            put(e);
            continue;
        }
        split = true;
        double v = e.level;
        for (int k = 0; k < n; ++k) {
            double u = v;
            switch (mode) {
            case 1: u = k > 0 ? v - k * v / (n - 1) : v; break;
            case 2: u = k < n - 1 ? v - (n - 1 - k) * v / (n - 1) : v; break;
            case 3: u = k % 2 == 0 ? 0.2 * v : v; break;
            case 4: u = k % 2 == 1 ? 0.2 * v : v; break;
            default: break;
            }
            // The level carries over from one repeat to the next. In mode 1 at depth 1, four
            // repeats of level 1 get 1, 0.67, 0.22 and 0; depth 0 leaves the level alone in each
            // mode.
            v = v + (u - v) * depth;
            PhraseEvent c = e;
            c.time = static_cast<float>(q0 + k * rp);
            c.length = static_cast<float>(rp);
            if (k == 0) {
                c.time = static_cast<float>(q0 - (t0 - q0));
                c.length = static_cast<float>(rp + (t0 - q0));
            }
            if (k == n - 1)
                c.length = static_cast<float>(t1 - (q0 + k * rp)); // ends where the note ended
            c.level = static_cast<float>(v);
            put(c);
        }
    }
    out.eventCount = written;
    // The cap comes after splitting, so it shortens the repeats too; controller events keep their
    // length.
    for (int i = 0; i < written; ++i)
        if (out.events[i].key < PhraseEvent::kModWheel && out.events[i].length > maxLen)
            out.events[i].length = static_cast<float>(maxLen);
    // Repeats of a long note can start after the events that follow it, so a split breaks the time
    // order; without one the source order still holds.
    if (split)
        sortEvents(out, -1);
    out.loopStart = src.loopStart;
    out.loopEnd = src.loopEnd;
}

void PolyPhraseSeq::updatePatternName()
{
    const int p = currentPattern();
    static const char* const kDefault = "Pattern ";
    // An empty name slot shows a default counted from one, so pattern 0 reads "Pattern 1".
    if (names_[p][0])
        std::snprintf(currentName_, sizeof currentName_, "%s", names_[p]);
    else
        std::snprintf(currentName_, sizeof currentName_, "%s%d", kDefault, (p % kPatterns) + 1);
    notices_.flag(0);
}

void PolyPhraseSeq::updateTransposeName()
{
    // Adding 60, five octaves, leaves the pitch class as it is; a transposition of -2 is named as
    // pitch class 10.
    std::snprintf(transposeName_, sizeof transposeName_, "%s", pitchClassName(mod12(transpose_.load() + 60)));
    notices_.flag(1);
}

} // namespace N4
} // namespace Zel
