// The poly phrase sequencer's Standard MIDI files: a phrase exported as a two-track file
// (480 ticks per quarter note), a file imported into a phrase, and the clipboard event
// list that carries pan, cutoff and decay beside an export and the next import.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {
const char* const kSequenceName = "Quillfer";
const char* const kNotice = "Phrase exported by the phrase sequencer";
const char* const kTrackName = "PhraseSequencer exported MIDI";
// Starting bound of the search in beats: an event has to lie below it to be chosen.
constexpr float kNoTime = 10000.0f;
} // namespace

int PolyPhraseSeq::nextExportEvent(int pattern, const bool* offWritten, const bool* onWritten, float* time,
                                   int* kind) const
{
    const PhraseRecord& r = phrases_[clampPattern(pattern)];
    int best = -1;
    float bestTime = kNoTime;
    for (int i = 0; i < r.eventCount; ++i) {
        const PhraseEvent& e = r.events[i];
        if (!onWritten[i] && e.time < bestTime) {
            best = i;
            bestTime = e.time;
            *kind = 0;
        }
        if (!offWritten[i] && e.time + e.length < bestTime) {
            best = i;
            bestTime = e.time + e.length;
            *kind = 1;
        }
    }
    *time = bestTime;
    return best;
}

// Writes the unmuted notes that start inside the loop. size is zeroed first, so every failing path
// reports 0 bytes.
const std::uint8_t* PolyPhraseSeq::exportMidi(int pattern, std::int32_t* size)
{
    if (size)
        *size = 0;
    const int p = clampPattern(pattern);
    const PhraseRecord& r = phrases_[p];
    MidiFileWriter& w = *writer_;
    w.begin(kSequenceName, kNotice);
    // The host's tempo is used when there is one, otherwise the sequencer's own clock.
    w.writeTempo(streamInfo && streamInfo->tempo > 0.0 ? streamInfo->tempo : clock_.tempo);
    if (w.position < w.limit)
        w.newTrack(kTrackName);
    bool on[PhraseRecord::kCapacity] = {};
    bool off[PhraseRecord::kCapacity] = {};
    float last = 0.0f;
    float t = 0.0f;
    int kind = 0;
    for (int i; (i = nextExportEvent(p, off, on, &t, &kind)) >= 0;) {
        const PhraseEvent& e = r.events[i];
        // Only the start time decides, so a note that begins in the loop and rings past its end
        // still gets its note-off.
        const bool inLoop = !(e.flags & PhraseEvent::Muted) && e.time >= r.loopStart && e.time < r.loopEnd;
        if (kind == 0)
            on[i] = true;
        else
            off[i] = true;
        // Skipped events were marked above, or the search would return them forever. last stays
        // unchanged, so the next written event covers the whole gap.
        if (!inLoop)
            continue;
        // Beats become ticks: a gap of 0.5 beats adds 240. Counting starts at 0 and not at the
        // loop start, so a loop beginning at beat 4 keeps its four beats of lead.
        if (t > last)
            w.accumulator += (t - last) * 480.0;
        if (kind == 0)
            w.writeEvent(0x90, e.key + kNoteBase, static_cast<int>(e.level * 127.0f));
        else
            w.writeEvent(0x80, e.key + kNoteBase, 0);
        last = t;
    }
    if (w.position >= w.limit)
        return nullptr; // a file cut short is not handed out
    std::int32_t n = 0;
    const std::uint8_t* bytes = w.finish(&n);
    if (!bytes || n <= 0)
        return nullptr;
    if (size)
        *size = n;
    return bytes;
}

// Replaces the phrase's events and loop with the notes of the reader's merged track. A first pass
// counts notes and finds the last time for the loop length; a second one pairs starts with ends.
void PolyPhraseSeq::convertMidiToPhrase(PhraseRecord& phrase, const MidiFileReader& reader)
{
    const MidiFileEvent* m = reader.events(0);
    const int count = m ? reader.eventCount(0) : 0;
    int n = 0;
    double a = -1.0;
    for (int k = 0; k < count; ++k) {
        const int kind = m[k].status & 0xF0;
        if (kind == 0x90)
            ++n;
        if (kind != 0x80 && kind != 0x90)
            continue;
        // Finds the latest note message within 16 beats. A closing note-on of velocity 0 that
        // lands just behind 16 counts as 15.999, so it still yields the full length.
        if (m[k].time <= 16.0)
            a = std::max(a, m[k].time);
        else if (kind == 0x90 && m[k].data2 == 0 && m[k].time < 16.01)
            a = std::max(a, 15.999);
    }
    // Rounds to four-beat bars, with up to half a beat past a bar line not opening another: 7.5
    // gives 8, 8.3 gives 8 and 9 gives 12. A result of 0, as with no notes, becomes 1 beat.
    double loopEnd = std::fmod(a, 4.0) > 0.5 ? 4.0 * (static_cast<int>(a / 4.0) + 1) : 4.0 * static_cast<int>(a / 4.0);
    if (loopEnd <= 0.0)
        loopEnd = 1.0;
    loopEnd = std::min(loopEnd, 16.0);
    phrase.loopEnd = static_cast<float>(loopEnd);
    phrase.loopStart = 0.0f;
    // The clipboard values are used only if their number equals the file's count of 0x90 messages.
    // An export writes its note ends as 0x80, so they don't disturb that count.
    const bool clip = clipboardEvents_ && clipboardCount_ > 0 && n == clipboardCount_;
    int clipIndex = -1;
    int remembered[128];
    double started[128];
    for (int k = 0; k < 128; ++k) {
        remembered[k] = -1;
        started[k] = -1.0;
    }
    int j = 0;
    for (int k = 0; k < count; ++k) {
        const int kind = m[k].status & 0xF0;
        const int note = m[k].data1 & 127;
        if (kind == 0x90 && m[k].data2 > 0) {
            if (m[k].time >= loopEnd || j == PhraseRecord::kCapacity)
                continue;
            // Advances before the key test below, so a note dropped for being too low still uses
            // up its record and the later ones stay aligned.
            ++clipIndex;
            const int key = note - kNoteBase;
            if (key < 0)
                continue;
            PhraseEvent& e = phrase.events[j];
            e = newEvent_;
            e.time = static_cast<float>(m[k].time);
            e.key = key;
            e.level = m[k].data2 / 127.0f;
            // A provisional length of one grid step, which remains if no usable note-off follows.
            e.length = static_cast<float>(grid_.load());
            if (clip && clipIndex < clipboardCount_) {
                // Skips the leading integer of the record; the order of reading must match
                // buildClipboardRecords, whose fourth field is read and dropped.
                LeReader c(clipboardEvents_ + clipIndex * kClipboardRecordBytes + 4);
                e.decay = c.f32();
                e.cutoff = c.f32();
                c.f32();
                e.pan = c.f32();
            } else {
                e.decay = 1.0f;
                e.cutoff = 1.0f;
                e.pan = 0.5f;
            }
            remembered[note] = j;
            started[note] = m[k].time;
            ++j;
        } else if (kind == 0x80 || (kind == 0x90 && j < PhraseRecord::kCapacity)) {
            double t = m[k].time;
            // Pulls an end on the loop boundary slightly inside: with a loop of 8 beats, a note
            // from 7 to 8.0 gets the length 0.999.
            if (t >= loopEnd && t <= loopEnd + 0.01 && m[k].data2 == 0)
                t = loopEnd - 0.001;
            if (t > loopEnd)
                continue;
            if (remembered[note] >= 0 && started[note] >= 0.0)
                phrase.events[remembered[note]].length = static_cast<float>(t - started[note]);
        }
    }
    phrase.eventCount = j;
    // The clipboard list serves one import, whether it matched or not, so old values can't reach a
    // later file.
    delete[] clipboardEvents_;
    clipboardEvents_ = nullptr;
    clipboardCount_ = 0;
}

// A negative pattern imports into pattern 0 and copies the result to all the others. The failing
// returns come before any phrase is touched.
bool PolyPhraseSeq::importMidi(int pattern, const void* data, std::int32_t length)
{
    if (!data || length <= 0)
        return false;
    // The reader parses in place: it gets its own copy, so the caller's bytes stay.
    std::vector<std::uint8_t> image(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + length);
    MidiFileReader reader(image.data(), length);
    if (reader.trackCount() <= 0)
        return false;
    reader.mergeTracks();
    const int q = pattern < 0 ? 0 : clampPattern(pattern);
    convertMidiToPhrase(phrases_[q], reader);
    finishImport(pattern);
    return true;
}

// The order matters: overlaps and the loop start index are settled first, so that loaded_ and the
// copies below receive the finished phrase, and notifications go out last.
void PolyPhraseSeq::finishImport(int pattern)
{
    const int q = pattern < 0 ? 0 : clampPattern(pattern);
    resolveOverlaps(q, -1);
    updateLoopStartIndex(q);
    loaded_[q] = phrases_[q];
    if (pattern < 0)
        for (int p = 1; p < kPatterns; ++p) {
            phrases_[p] = phrases_[q];
            loaded_[p] = phrases_[q];
            loopIndex_[p] = loopIndex_[q];
        }
    if (q == currentPattern() || pattern < 0)
        markProcessedStale();
    notifyEventsChanged();
    markEventsChanged();
    resyncWhenRunning();
}

void PolyPhraseSeq::buildClipboardRecords(int pattern)
{
    const PhraseRecord& r = phrases_[clampPattern(pattern)];
    // The same condition as in exportMidi, so the number of records equals the number of exported
    // notes, which convertMidiToPhrase compares.
    auto counted = [&r](const PhraseEvent& e) {
        return !(e.flags & PhraseEvent::Muted) && e.time >= r.loopStart && e.time < r.loopEnd;
    };
    int n = 0;
    for (int i = 0; i < r.eventCount; ++i)
        n += counted(r.events[i]) ? 1 : 0;
    delete[] clipboardEvents_;
    // At least one record is allocated even for an empty phrase. The trailing parentheses zero the
    // memory, so the four bytes between the fields, at 28..31, are defined.
    clipboardEvents_ = new std::uint8_t[static_cast<std::size_t>(std::max(n, 1)) * kClipboardRecordBytes]();
    clipboardCount_ = n;
    std::uint8_t* out = clipboardEvents_;
    for (int i = 0; i < r.eventCount; ++i) {
        const PhraseEvent& e = r.events[i];
        if (!counted(e))
            continue;
        LeWriter w(out);
        w.i32(0);
        w.f32(e.decay);
        w.f32(e.cutoff);
        w.f32(1.0f);
        w.f32(e.pan);
        w.i32(0);
        w.i32(0);
        LeWriter tail(out + 32);
        tail.f32(static_cast<float>(grid_.load()));
        tail.i32(0);
        tail.i32(0);
        out += kClipboardRecordBytes;
    }
}

// Replaces the list with a copy of the caller's records; null or less than one record just clears
// it, and an incomplete last record is dropped. The old list is freed before copying, so records
// must not point into it.
void PolyPhraseSeq::setClipboardRecords(const void* records, std::int32_t byteLength)
{
    delete[] clipboardEvents_;
    clipboardEvents_ = nullptr;
    clipboardCount_ = 0;
    if (!records || byteLength < kClipboardRecordBytes)
        return;
    const int n = byteLength / kClipboardRecordBytes;
    clipboardEvents_ = new std::uint8_t[static_cast<std::size_t>(n) * kClipboardRecordBytes];
    std::memcpy(clipboardEvents_, records, static_cast<std::size_t>(n) * kClipboardRecordBytes);
    clipboardCount_ = n;
}

// The list stays owned by the sequencer, and the pointer is valid until the next build, set or
// import. An empty list answers nullptr.
const std::uint8_t* PolyPhraseSeq::clipboardRecords(std::int32_t* bytes) const
{
    if (bytes)
        *bytes = clipboardEvents_ ? clipboardCount_ * kClipboardRecordBytes : 0;
    return clipboardCount_ > 0 ? clipboardEvents_ : nullptr;
}

} // namespace N4
} // namespace Zel
