// The slice sequencer's Standard MIDI Files: a variation exported as a two-track file
// (480 ticks per quarter note) in which a controller 119 carries each slice's tag ahead
// of its note, files imported into a variation, and the clipboard records that carry
// the event properties a note cannot hold from an export to the next import.
#include "engine/sequencers/SliceSequencer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {
const char* const kSequenceName = "Quillfer";
const char* const kNotice = "Slice pattern exported by the slice sequencer";
const char* const kTrackName = "SliceSequencer exported MIDI";
// The highest slice a note can name: 127 - 48.
constexpr int kLastNoteSlice = 79;
} // namespace

// ---------------------------------------------------------------- export

const std::uint8_t* SliceSequencer::exportMidi(std::int32_t* size)
{
    if (size)
        *size = 0;
    // The slice tags from the instrument's slice file, when the owner hands one over.
    if (zqDSP_Parent* owner = getOwner()) {
        std::int32_t n = 0;
        const void* file = owner->getData('dmf2', &n);
        // The k-th controller 119 of the first track fills tags_[k], whatever its time, and
        // reading stops at kMaxEvents tags. Without an owner or an answer, tags_ keeps what an
        // earlier export, import or other writer left there.
        if (file && n > 0) {
            std::vector<std::uint8_t> image(static_cast<const std::uint8_t*>(file),
                                            static_cast<const std::uint8_t*>(file) + n);
            MidiFileReader reader(image.data(), n);
            const MidiFileEvent* ev = reader.events(0);
            int k = 0;
            for (int i = 0; ev && i < reader.eventCount(0) && k < kMaxEvents; ++i)
                if ((ev[i].status & 0xF0) == 0xB0 && ev[i].data1 == 119)
                    tags_[k++] = ev[i].data2;
        }
    }
    const SlicePattern& p = vars_[playingVariation()];
    MidiFileWriter& w = *writer_;
    w.begin(kSequenceName, kNotice);
    // A positive host tempo wins. A missing stream info or a zero tempo falls back to the tempo
    // held in rates_.
    w.writeTempo(streamInfo && streamInfo->tempo > 0.0 ? streamInfo->tempo : rates_.clock.tempo);
    w.newTrack(kTrackName);
    const int n = std::min(p.count, kMaxEvents);
    // prev is the beat time up to which ticks have been added to the accumulator, and pending is
    // the note still sounding, or -1. Moving from beat 0 to beat 0.5 adds 0.5 * 480 = 240 ticks.
    double prev = 0.0;
    int pending = -1;
    for (int i = 0; i < n && w.position < w.limit; ++i) {
        const SliceEvent& e = p.events[i];
        const double t = e.time;
        // The sounding note ends at the next event's time. This comes before the mute and loop
        // tests, so a muted event writes no note of its own but still cuts the one before it.
        if (t > 0.0 && pending >= 0) {
            w.accumulator += (t - prev) * w.ticksPerQuarter;
            w.writeEvent(0x80, pending, 0);
            prev = t;
            pending = -1;
        }
        if ((e.flags & kMuted) || t < p.loopStart || t >= p.loopEnd)
            continue;
        if (e.slice < 0 || e.slice > kLastNoteSlice)
            continue; // no note number for this slice: left out rather than wrapped
        // If a note-off was just written, prev already equals t and nothing is added. Only a gap
        // without a sounding note still has to be counted here.
        if (prev < t)
            w.accumulator += (t - prev) * w.ticksPerQuarter;
        prev = t;
        w.writeEvent(0xB0, 119, tags_[e.slice] & 0x7F);
        const int note = e.slice + kFirstSliceNote;
        w.writeEvent(0x90, note, std::clamp(static_cast<int>(e.level * 127.0f), 0, 127));
        pending = note;
        // The last event has no successor to end its note, so the note-off goes 0.01 beat before
        // the loop end. With a loop end of 4 and a note at 3.5 that is 0.49 beat, about 235 ticks.
        if (i == n - 1) {
            w.accumulator += (p.loopEnd - t - 0.01) * w.ticksPerQuarter;
            w.writeEvent(0x80, note, 0);
            pending = -1;
        }
    }
    return w.finish(size);
}

// ---------------------------------------------------------------- clipboard

const void* SliceSequencer::clipboardAnswer(std::int32_t* size)
{
    // The sequencer owns the record buffer. A pointer handed out here stays valid only until the
    // next call of this method, setClipboard or importInto, since each of them deletes the buffer.
    delete[] clipRecords_;
    clipRecords_ = nullptr;
    clipCount_ = 0;
    const SlicePattern& p = vars_[editVariation()];
    const int n = std::min(p.count, kMaxEvents);
    // Sized for the whole pattern and for at least one record, so an empty pattern still gets a
    // valid buffer. The trailing parentheses zero it; clipCount_ tells how many records are really
    // filled.
    clipRecords_ = new std::uint8_t[static_cast<std::size_t>(std::max(n, 1)) * kClipboardRecordBytes]();
    for (int i = 0; i < n; ++i) {
        const SliceEvent& e = p.events[i];
        // Skipped events leave no gap: records are packed by clipCount_, because importInto
        // matches them to notes by their running number and not by event index.
        if ((e.flags & kMuted) || e.time < p.loopStart || e.time >= p.loopEnd)
            continue;
        LeWriter w(clipRecords_ + clipCount_ * kClipboardRecordBytes);
        // The field order is a fixed layout of eleven four-byte values. importInto reads pitch,
        // decay, filter, one value it ignores, pan and the reverse flag in this order, so a change
        // here needs the same change there.
        w.f32(e.pitch);
        w.f32(e.decay);
        w.f32(e.filter);
        w.f32(1.0f);
        w.f32(e.pan);
        w.f32((e.flags & kReversed) ? 1.0f : 0.0f);
        w.f32(0.0f);
        w.i32(0);
        w.f32(static_cast<float>(editGrid_.load()));
        w.f32(0.0f);
        w.f32(0.0f);
        ++clipCount_;
    }
    if (size)
        *size = clipCount_ * kClipboardRecordBytes;
    return clipRecords_;
}

// Replaces the records with a copy of the caller's bytes. Only whole records count and a partial
// one at the end is dropped; null data or less than one record leaves the clipboard empty.
void SliceSequencer::setClipboard(const void* data, std::int32_t size)
{
    delete[] clipRecords_;
    clipRecords_ = nullptr;
    clipCount_ = 0;
    if (!data || size < kClipboardRecordBytes)
        return;
    clipCount_ = size / kClipboardRecordBytes;
    clipRecords_ = new std::uint8_t[static_cast<std::size_t>(clipCount_) * kClipboardRecordBytes];
    std::memcpy(clipRecords_, data, static_cast<std::size_t>(clipCount_) * kClipboardRecordBytes);
}

// ---------------------------------------------------------------- import

void SliceSequencer::importInto(SlicePattern& P, MidiFileReader& reader, bool marking)
{
    // Works in two passes. The first counts the note-ons with a velocity and finds the time range,
    // which fixes the origin, the loop end and the use of the clipboard; the second builds the
    // events.
    const MidiFileEvent* m = reader.events(0);
    const int count = m ? reader.eventCount(0) : 0;
    double minT = 1000.0, lastT = 0.0;
    int N = 0;
    for (int k = 0; k < count; ++k) {
        const int kind = m[k].status & 0xF0;
        if (kind == 0x90 || kind == 0x80) {
            minT = std::min(minT, m[k].time);
            lastT = m[k].time;
            if (kind == 0x90 && m[k].data2 > 0)
                ++N;
        }
    }
    const double bar = rates_.clock.barLength > 0.0 ? rates_.clock.barLength : 4.0;
    std::memset(static_cast<void*>(&P), 0, sizeof P);
    P.loopStart = 0.0f;
    // The origin moves to the start of the bar holding the first note: with 4-beat bars and a
    // first note at 9.5, o is 8 and the note lands at 1.5. When the note count equals the
    // clipboard count, the times stay as they are.
    double o = 0.0;
    if (N != clipCount_ && minT < 1000.0)
        o = minT - std::fmod(minT, bar);
    const double span = lastT - o;
    // A remainder of more than half a beat counts as another bar. With 4-beat bars a span of 7.8
    // gives 1 + 1 bars and a loop end of 8, while a span of 8.3 stays at 2 bars. The loop end
    // never exceeds 16.
    int bars = static_cast<int>(span / bar);
    if (std::fmod(span, bar) > 0.5)
        ++bars;
    P.loopEnd = bars <= 0 ? 4.0f : std::min(16.0f, 4.0f * bars);
    const bool useClip = N == clipCount_ && clipRecords_;
    // current is the event being filled, prevT the time it was opened or got its note, and
    // noteSeen whether it already has that note. j counts accepted notes and so selects the
    // clipboard record.
    int current = -1;
    double prevT = -1.0;
    bool noteSeen = false;
    int j = 0;
    auto open = [&](double t) {
        // A full pattern ends the import: the caller breaks out of the loop and the remaining file
        // events are dropped.
        if (current + 1 >= kMaxEvents)
            return false;
        ++current;
        P.events[current] = SliceEvent();
        P.events[current].time = static_cast<float>(t);
        return true;
    };
    for (int k = 0; k < count; ++k) {
        const MidiFileEvent& ev = m[k];
        const int kind = ev.status & 0xF0;
        const int channel = ev.status & 0x0F;
        const double t = ev.time - o;
        if (kind == 0x90 && ev.data2 > 0 && t + 0.1 < P.loopEnd && (!marking || channel <= 1)) {
            // Of several notes within 0.02 beat only the first is kept, so a chord becomes a
            // single event.
            if (std::fabs(t - prevT) <= 0.02 && noteSeen)
                continue;
            // An event opened by a controller within 0.02 beat of this note is reused. Otherwise
            // the note opens its own.
            if (!(std::fabs(t - prevT) <= 0.02 && !noteSeen && current >= 0))
                if (!open(t))
                    break;
            SliceEvent& e = P.events[current];
            // Note 60 becomes slice 12. In a marking import the same note on the second channel
            // becomes slice 140, which reaches slices that a note number alone cannot name.
            e.slice = ev.data1 - kFirstSliceNote + (marking && channel == 1 ? 128 : 0);
            e.time = static_cast<float>(t);
            e.tag = currentTag_;
            if (marking && current < kMaxEvents)
                tags_[current] = static_cast<std::uint8_t>(currentTag_ & 0xFF);
            e.flags = 0;
            e.level = ev.data2 / 127.0f;
            if (useClip && j < clipCount_) {
                LeReader c(clipRecords_ + j * kClipboardRecordBytes);
                e.pitch = c.f32();
                e.decay = c.f32();
                e.filter = c.f32();
                c.f32();
                e.pan = c.f32();
                if (c.f32() > 0.0f)
                    e.flags |= kReversed;
            }
            ++j;
            noteSeen = true;
            prevT = t;
        } else if (kind == 0xB0 && t + 0.05 < P.loopEnd) {
            // A controller ahead of its note opens the event the note will fill. Further
            // controllers at nearly the same time find prevT already set and open nothing more.
            if (std::fabs(t - prevT) > 0.01) {
                if (!open(t))
                    break;
                P.events[current].time = 0.0f; // filled by a note at the same time
                noteSeen = false;
                prevT = t;
            }
            if (ev.data1 == 119)
                currentTag_ = ev.data2;
        }
    }
    P.count = current + 1;
    // The records serve one import only. They are dropped even when the note counts differed and
    // they were not used.
    delete[] clipRecords_;
    clipRecords_ = nullptr;
    clipCount_ = 0;
}

void SliceSequencer::finishImport(std::int32_t code, int target)
{
    const bool all = code == kImportDataAll || code == kImportPathAll || code == kImportMarked || code == 'imai';
    // The plain data and path codes also renew the loaded copy of the target variation. The codes
    // in all spread the pattern to every variation, its loaded copy and the reference.
    if (code == kImportData || code == kImportDataAll || code == kImportPath || code == kImportPathAll)
        loaded_[target] = vars_[target];
    if (all) {
        for (int v = 0; v < kVariations; ++v) {
            if (v != target)
                vars_[v] = vars_[target];
            loaded_[v] = vars_[target];
        }
        reference_ = vars_[target];
    }
    recomputeAll();
    if (playing_)
        requestRelocate();
    markViewStale();
    fitZoom();
}

bool SliceSequencer::importData(std::int32_t code, const void* data, std::int32_t size)
{
    if (!data || size <= 0)
        return false;
    // The reader parses in place: it gets its own copy, so the caller's bytes stay.
    std::vector<std::uint8_t> image(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + size);
    MidiFileReader reader(image.data(), size);
    // importInto reads track 0 only, so the tracks have to be merged before it runs.
    reader.mergeTracks();
    const bool marking = code == kImportMarked || code == 'imai';
    const int target = marking ? 0 : editVariation();
    // The pattern is built in scratch_ and then assigned in one step, so the target variation
    // holds its old content while the file is being read.
    importInto(scratch_, reader, marking);
    vars_[target] = scratch_;
    finishImport(code, target);
    return true;
}

bool SliceSequencer::importPath(std::int32_t code, const void* data, std::int32_t size)
{
    if (!data || size <= 0)
        return false;
    const char* path = static_cast<const char*>(data);
    // The path must end with a zero byte inside the given size; otherwise stat would read past the
    // caller's data.
    if (!std::memchr(path, 0, static_cast<std::size_t>(size)))
        return false;
    // Only a regular file of a size a MIDI file can have is read.
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxPathFileBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(st.st_size));
    // A short read returns before any pattern or clipboard record has been touched.
    if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size())))
        return false;
    MidiFileReader reader(image.data(), static_cast<std::int32_t>(image.size()));
    reader.mergeTracks();
    const int target = editVariation();
    importInto(scratch_, reader, false);
    vars_[target] = scratch_;
    finishImport(code, target);
    return true;
}

} // namespace N4
} // namespace Zel
