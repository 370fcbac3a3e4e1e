// The piano roll's Standard MIDI files: the current phrase exported as a two-track file (480
// ticks per quarter note), a file imported into the edited phrase, and the clipboard event
// records that carry pan, filter, decay and glide beside an export and the next import.
// Editor's thread.
#include "engine/sequencers/MonoPianoRoll.h"

#include <sys/stat.h>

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
const char* const kNotice = "Phrase exported by the piano roll";
const char* const kTrackName = "PhraseSequencer exported MIDI";

// The loop end is exclusive: with a loop of 0 to 4 an event at 3.99 passes and one at 4.0 does
// not. clipboardRecords uses this same test for both its count and its write loop, so the two
// agree on the number of records.
bool exported(const PianoRollPhrase& r, const PianoRollEvent& e)
{
    return !(e.flags & PianoRollEvent::Muted) && e.time >= r.loopStart && e.time < r.loopEnd;
}
} // namespace

// The size is zeroed before anything else, so a null return leaves the caller with a size of 0.
const std::uint8_t* MonoPianoRoll::exportMidi(std::int32_t* size)
{
    if (size)
        *size = 0;
    const PianoRollPhrase& r = phrases_[clampPattern(currentPhrase())];
    MidiFileWriter& w = *writer_;
    w.begin(kSequenceName, kNotice);
    // The host's tempo is used when it is positive; otherwise the file takes the tempo held by the
    // clock.
    w.writeTempo(streamInfo && streamInfo->getTempo() > 0.0 ? streamInfo->getTempo() : clock_.tempo);
    if (w.position < w.limit)
        w.newTrack(kTrackName);
    double lastEnd = 0.0;
    for (int i = 0; i < r.eventCount; ++i) {
        const PianoRollEvent& e = r.events[i];
        const int key = e.note + kNoteBase;
        if (!exported(r, e) || key < 0 || key > 127)
            continue; // a note above key 127 has no MIDI form
        // Event times are in quarter notes and the accumulator is in ticks, so a note ending at
        // 1.0 followed by one at 1.5 adds 240 ticks. The first gap counts from beat 0 rather than
        // from loopStart: a loop starting at 4 with a note there begins with 1920 ticks of
        // silence.
        if (e.time > lastEnd)
            w.accumulator += (e.time - lastEnd) * 480.0;
        // Velocity is truncated, not rounded, so 0.5 becomes 63 and 1.0 becomes 127.
        w.writeEvent(0x90, key, std::clamp(static_cast<int>(e.velocity * 127.0f), 0, 127));
        w.accumulator += std::max(0.0f, e.length) * 480.0;
        w.writeEvent(0x80, key, 0);
        lastEnd = static_cast<double>(e.time) + e.length;
    }
    std::int32_t n = 0;
    const std::uint8_t* bytes = w.finish(&n);
    if (!bytes || n <= 0)
        return nullptr;
    if (size)
        *size = n;
    return bytes;
}

// The returned buffer stays owned by this object. It is freed by the next call here or to
// setClipboardRecords, which importMidi also calls as it finishes, so the caller must copy the
// bytes before then.
const std::uint8_t* MonoPianoRoll::clipboardRecords(std::int32_t* size)
{
    const PianoRollPhrase& r = edited();
    int count = 0;
    for (int i = 0; i < r.eventCount; ++i)
        count += exported(r, r.events[i]);
    delete[] attributes_;
    // At least one zeroed record is allocated even for an empty phrase. importMidi takes the
    // records when both counts are 0, and its read at byte 32 must still land inside the buffer.
    attributes_ = new std::uint8_t[static_cast<std::size_t>(std::max(count, 1)) * kClipboardRecordBytes]();
    attributeCount_ = count;
    LeWriter w(attributes_);
    for (int i = 0; i < r.eventCount; ++i) {
        const PianoRollEvent& e = r.events[i];
        if (!exported(r, e))
            continue;
        // Each record is eleven floats, and their order is a contract with importMidi: decay is
        // the second, filter the third, pan the fifth, the grid the ninth (byte 32) and glide the
        // tenth. Moving a field here means moving its read there.
        w.f32(0.0f);
        w.f32(e.decay);
        w.f32(e.filter);
        w.f32(1.0f);
        w.f32(e.pan);
        w.f32(0.0f);
        w.f32(0.0f);
        w.f32(0.0f);
        w.f32(static_cast<float>(grid_.load()));
        w.f32((e.flags & PianoRollEvent::Glide) ? 1.0f : 0.0f);
        w.f32(0.0f);
    }
    if (size)
        *size = count * kClipboardRecordBytes;
    return count > 0 ? attributes_ : nullptr;
}

void MonoPianoRoll::setClipboardRecords(const void* data, std::int32_t length)
{
    // The old buffer goes before the new data is copied, so data must not point into attributes_.
    // Null data or a length below one record simply clears the records, and a trailing partial
    // record is dropped.
    delete[] attributes_;
    attributes_ = nullptr;
    attributeCount_ = 0;
    const int count = data && length > 0 ? length / kClipboardRecordBytes : 0;
    if (count <= 0)
        return;
    attributes_ = new std::uint8_t[static_cast<std::size_t>(count) * kClipboardRecordBytes];
    std::memcpy(attributes_, data, static_cast<std::size_t>(count) * kClipboardRecordBytes);
    attributeCount_ = count;
}

bool MonoPianoRoll::importMidiBytes(const void* data, std::int32_t length, bool toAll)
{
    // The reader parses in place: it works on a copy, the caller's bytes stay untouched.
    std::vector<std::uint8_t> image;
    if (data && length > 0)
        image.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
    // Empty input still goes through the import and returns true. If the reader yields no events,
    // the edited phrase ends up empty with a loop of 4 beats.
    MidiFileReader reader(image.empty() ? nullptr : image.data(), static_cast<std::int32_t>(image.size()));
    // importMidi reads track 0 alone, so the tracks have to be merged first or notes on the others
    // would be missed.
    reader.mergeTracks();
    importMidi(reader, toAll);
    return true;
}

bool MonoPianoRoll::importMidiPath(const void* data, std::int32_t length, bool toAll)
{
    // Only a terminated path of a regular file of at most 1 MB is read; anything else is
    // refused and the phrases stay as they were.
    if (!data || length <= 1)
        return false;
    const char* path = static_cast<const char*>(data);
    // When strnlen returns the full length there is no terminator inside the buffer, and stat
    // would read beyond it.
    const std::size_t n = strnlen(path, static_cast<std::size_t>(length));
    if (n == 0 || n >= static_cast<std::size_t>(length))
        return false;
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxImportFileBytes)
        return false;
    MidiFileReader reader(path);
    reader.mergeTracks();
    importMidi(reader, toAll);
    return true;
}

// Two passes over the events: the first looks at the note-ons to choose the loop length and the
// quantize step, the second fills the phrase with quantized notes. Too short and overlapping notes
// are then tidied before the result is copied to loaded_ and, with toAll, to every pattern.
void MonoPianoRoll::importMidi(const MidiFileReader& reader, bool toAll)
{
    const int p = clampPattern(edited_.load());
    PianoRollPhrase& r = phrases_[p];
    const MidiFileEvent* m = reader.events(0);
    const int count = m ? reader.eventCount(0) : 0;
    int N = 0, votes = 0;
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (int k = 0; k < count; ++k) {
        if ((m[k].status & 0xF0) != 0x90)
            continue;
        ++N;
        const float t = static_cast<float>(m[k].time);
        // Onsets less than 0.1 from a half beat cast no vote. The others vote for the nearer of
        // sixths and eighths: 0.33 is 0.003 from 2/6 but 0.045 from 3/8 and counts +1, while 0.25
        // lies on 2/8 and counts -1. A tie counts for eighths.
        if (std::fabs(std::trunc(2.0f * t + 0.5f) / 2.0f - t) >= 0.1f)
            votes += std::fabs(t - std::trunc(6.0f * t + 0.5f) / 6.0f) < std::fabs(t - std::trunc(8.0f * t + 0.5f) / 8.0f)
                         ? 1 : -1;
        lo = any ? std::min(lo, static_cast<double>(t)) : t;
        hi = any ? std::max(hi, static_cast<double>(t)) : t;
        any = true;
    }
    const bool useAttributes = attributes_ && N == attributeCount_;
    const double bar = clock_.barLength;
    // Empty bars before the first note are skipped: with bars of 4 and a first note at 5, s is 4
    // and the note lands at 1. Matching clipboard records keep the file's times as they are.
    const double s = useAttributes || !any ? 0.0 : lo - std::fmod(lo, bar);
    const double A = hi - s;
    // The loop is sized by the last onset, in blocks of 4 beats, and an overhang of up to 0.5
    // opens no new block: 3.5 gives 4, 4.25 gives 4 and 7 gives 8. The result is kept between 4
    // and 16.
    double loopEnd = std::fmod(A, 4.0) > 0.5 ? (std::trunc(A / 4.0) + 1.0) * 4.0 : std::trunc(A / 4.0) * 4.0;
    if (loopEnd <= 0.0)
        loopEnd = 4.0;
    loopEnd = std::min(loopEnd, 16.0);
    double q = votes > 0 ? 1.0 / 6.0 : 0.125;
    if (useAttributes) {
        // The first record's grid replaces the voted step; a zero or negative value leaves the
        // vote in force.
        const float g = LeReader(attributes_ + 32).f32();
        q = g > 0.0f ? g : q;
    }
    r.zero();
    r.loopEnd = static_cast<float>(loopEnd);
    r.loopStart = 0.0f;
    int openIndex[128];
    double openStart[128];
    for (int k = 0; k < 128; ++k) {
        openIndex[k] = -1;
        openStart[k] = -1.0;
    }
    int i = 0, attribute = 0;
    const double grid = grid_.load();
    for (int k = 0; k < count; ++k) {
        const int kind = m[k].status & 0xF0;
        const int key = m[k].data1 & 127;
        const double t = m[k].time;
        if (kind == 0x90 && m[k].data2 > 0) {
            // Rounds to the nearest step: with q at 0.125 and s at 0, an onset at 1.3 gives
            // floor(10.9) = 10 steps, which is 1.25.
            const double at = std::floor((t - s + q / 2.0) / q) * q;
            if (at >= loopEnd || i == PianoRollPhrase::kCapacity)
                continue;
            PianoRollEvent& e = r.events[i];
            e = PianoRollEvent();
            e.time = static_cast<float>(at);
            e.note = key - kNoteBase;
            e.velocity = m[k].data2 / 127.0f;
            // One grid step is the length until a note-off sets another, so a note whose note-off
            // is missing or lies beyond the loop end keeps it.
            e.length = static_cast<float>(grid);
            if (useAttributes && attribute < attributeCount_) {
                LeReader a(attributes_ + attribute * kClipboardRecordBytes);
                a.f32();
                e.decay = a.f32();
                e.filter = a.f32();
                a.f32();
                e.pan = a.f32();
                a.f32();
                a.f32();
                a.f32();
                a.f32();
                if (a.f32() > 0.0f)
                    e.flags |= PianoRollEvent::Glide;
                ++attribute;
            }
            openIndex[key] = i;
            openStart[key] = at;
            ++i;
        } else if (kind == 0x80 || kind == 0x90) {
            // A note-on with velocity 0 arrives here too, since MIDI treats it as a note-off.
            const double steps = std::floor((t - s + q / 2.0) / q);
            if (steps * q > loopEnd)
                continue;
            if (openIndex[key] >= 0 && openStart[key] >= 0.0)
                r.events[openIndex[key]].length = static_cast<float>(steps * q - openStart[key]);
        }
    }
    r.eventCount = i;
    // A note whose start and end were rounded to the same step has length 0 and is removed. The
    // index stays put after a deletion because the following event takes the freed place.
    for (int k = 0; k < r.eventCount;)
        if (r.events[k].length < q / 2.0)
            deleteEvent(r, k);
        else
            ++k;
    for (int k = r.eventCount - 1; k >= 0; --k)
        if (k < r.eventCount)
            resolveOverlaps(r, k, grid);
    // The records serve one import. They are freed here, after the note loop has read them, so a
    // later file with the same number of notes does not pick up their pan and decay.
    setClipboardRecords(nullptr, 0);
    loaded_[p] = r;
    updateFirstEvent(p);
    if (toAll)
        for (int k = 0; k < kPatterns; ++k) {
            phrases_[k] = r;
            loaded_[k] = r;
            updateFirstEvent(k);
        }
    relocateIfPlaying();
    refreshView();
}

} // namespace N4
} // namespace Zel
