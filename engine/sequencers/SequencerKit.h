#pragma once
// The building blocks every pattern sequencer of the engine shares, so that each sequencer keeps
// only its own pattern logic:
//
//   time       foldBarLength, noteSpeedFactor, SequencerClock (clock rate and samples per
//              clock beat from the stream information), hostClockPosition (position sync)
//   feel       MasterGrooveTable, swingOffset, feelOffset (laid back / ahead), humanizeOffset,
//              quantizeOffset
//   pitch      correctToScale (scale mapping of a note against a scale and the played root)
//   transport  TransportStateRecord ('tran') and TransportNotice, stopSounding (empty queue,
//              All-Notes-Off, controller 123, to the children)
//   threads    PendingRequests (editor-thread requests that the next block carries out) and
//              DataNotices (data-changed notices flagged on the audio thread, posted at idle)
//   data rows  acceptRecordBlob (header + n records within capacity), takeName (name rows),
//              ResetRow ("RESET_NONSAVEABLE_PARAMS"), LeWriter / LeReader (blobs serialised
//              field by field, little-endian), sendPreroll ('prer' to the patch)
//   wall clock WallClock, systemWallClock (injectable for the undo merge of EditUndoBuffer)
//
// Everything here that runs on the audio thread works in place: no allocation, no lock.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "framework/zqStreamInfo.h"

class zqDSP;
class zqDSP_Parent;

namespace Zel {
namespace N4 {

class N4MidiPart;
struct N4Event;
class N4MidiPartArp;

// ---------------------------------------------------------------- time

// The host's bar length folded into 2..7 beats: halved while above 7, doubled while
// below 2; 4 for a length that is not positive (no stream information yet).
double foldBarLength(double beats);

// "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note": the factors 4, 2, 1, 0.5, 0.25 by which
// a sequencer's time runs against the host's beats (item clamped into range).
extern const char* const kNoteSpeedItems;
double noteSpeedFactor(int item);

// A sequencer's timing values, taken from the stream information.
// The audio thread takes it each block; an editor's getData reads it (a loop cursor, a
// groove table), so each field is read and written whole (zqStreamField).
struct SequencerClock {
    zqStreamField<double> barLength{4.0};           // folded (foldBarLength)
    zqStreamField<double> clockRate{0.0};           // clock beats per sample: beats per sample x speed
    zqStreamField<double> samplesPerClockBeat{0.0}; // samples per beat / speed
    zqStreamField<double> tempo{120.0};             // beats per minute (kept)
    zqStreamField<double> sampleRate{44100.0};

    SequencerClock() = default;
    SequencerClock(const SequencerClock& other) { *this = other; }
    SequencerClock& operator=(const SequencerClock& other)
    {
        barLength = other.barLength.load();
        clockRate = other.clockRate.load();
        samplesPerClockBeat = other.samplesPerClockBeat.load();
        tempo = other.tempo.load();
        sampleRate = other.sampleRate.load();
        return *this;
    }

    // Takes the values when tempo and beats per sample are both positive (false, nothing
    // changed, otherwise). The sample rate is taken only with withSampleRate (prepare).
    bool take(const zqStreamInfo* info, double speedFactor, bool withSampleRate);
};

// The host position in the sequencer's clock beats: (position - bar offset) x speed.
double hostClockPosition(const zqStreamInfo* info, double speedFactor);

// ---------------------------------------------------------------- feel

// The master groove: 16 offsets in beats, one per sixteenth of a bar, shared between
// the editor's thread (set) and the audio thread (read) as relaxed atomics.
class MasterGrooveTable {
public:
    static constexpr int kSteps = 16;
    static constexpr std::int32_t kBytes = kSteps * 4;
    static constexpr float kLimit = 1.0f; // beats either way

    MasterGrooveTable();
    // The first 64 bytes (16 float32, little-endian) when length > 63: true; else false
    // and the table stays as it was. Non-finite values count as 0; offsets are limited to
    // one beat either way.
    bool set(const void* data, std::int32_t length);
    float value(int i) const { return offsets_[i & 15].load(std::memory_order_relaxed); }
    // The offset at time t (beats): linear between the sixteenths of the folded bar.
    double at(double t, double barLength) const;

private:
    std::atomic<float> offsets_[kSteps];
};

// Swing of a unit u (beats): rises from 0 at the start of each pair of units to u/3 at
// the second unit and falls back to 0 at the end of the pair.
double swingOffset(double t, double unit);

enum GrooveFeel { kFeelLaidBack = 0, kFeelAhead = 1 };
// The "Laid Back" and "Ahead" feels: a 16-step table per bar, interpolated, times 0.2.
double feelOffset(int feel, double t, double barLength);

// The humanize delay of a step: r (0..32767, the process-wide generator) x step length x
// depth x 2.1362956e-05, at most 0.7 steps at full depth.
double humanizeOffset(int r, double stepBeats, double depth);

// The signed distance from t to the nearest multiple of grid (a tie goes to the earlier
// line); 0 when grid < 0.1.
double quantizeOffset(double t, double grid);

// The groove offset (beats) of a phrase sequencer at phrase time t by its Groove Mode item:
// 0 "Master" (the 16 offsets the patch answers for 'mgrv', linear between sixteenths; 0
// without them), 1..4 swing of swingPeriod, 5 "Laid Back", 6 "Ahead", 7 "Random" (0..0.05
// beats from the process-wide generator).
double phraseGrooveOffset(int mode, double t, double barLength, double swingPeriod, zqDSP_Parent* patch);

// The phrase position that a phrase sequencer starts or continues at, by its Sync Mode item
// (0 "Bar", 1 "Beat", 2 "1/16", 3 "Off"), from the host position h in clock beats, the
// position pos it plays at and the phrase's loop. "Off" answers offPosition.
double phraseSyncPosition(int mode, bool fromStart, double h, double pos, double barLength, double loopStart,
                          double loopEnd, double offPosition);

// ---------------------------------------------------------------- pitch

// Scale types of the correction table.
enum ScaleType { kScaleChromatic = 0, kScaleMajor, kScaleMinor, kScaleMajorFlat7, kScaleBlues, kScaleTypeCount };

// The note moved onto the scale: unchanged when it is the played root's pitch class
// (playedRoot 0..11, pitch class of the note), else shifted by the scale's correction of
// its interval above the scale root (scaleRoot 0 = A .. 11 = G#).
int correctToScale(int note, int playedRoot, int scaleType, int scaleRoot);

// ---------------------------------------------------------------- transport

// 'tran': seven int32 {-1, playing, recording (-1 when the sequencer does not record),
// play mode (2 latch, 1 started from the editor, 0 otherwise), -1, -1, -1}.
struct TransportStateRecord {
    static constexpr std::int32_t kCode = 'tran';
    static constexpr std::int32_t kBytes = 28;
    std::int32_t fields[7] = {-1, 0, -1, 0, -1, -1, -1};

    static TransportStateRecord make(bool playing, int recording, int playMode);
    bool operator==(const TransportStateRecord& o) const { return std::memcmp(fields, o.fields, sizeof fields) == 0; }
    bool operator!=(const TransportStateRecord& o) const { return !(*this == o); }
};

// The record a sequencer answers for getData 'tran', with a notice flagged when it
// changes (audio thread) and posted at idle (observer event 5, code 'tran').
class TransportNotice {
public:
    // Audio thread: stores the state; flags the notice when it differs.
    void update(bool playing, int recording, int playMode);
    // The last state, serialised little-endian (28 bytes).
    const void* answer(std::int32_t* size);
    // UI thread (idle): posts the notice when one is flagged.
    void post(zqDSP& part);

private:
    std::atomic<std::int32_t> playing_{0};
    std::atomic<std::int32_t> recording_{-1};
    std::atomic<std::int32_t> mode_{0};
    std::atomic<bool> changed_{false};
    std::uint8_t bytes_[TransportStateRecord::kBytes] = {};
};

// Stops everything a note-playing sequencer has pending: empties its queue and sends the
// All-Notes-Off controller message (B0 7B 00) to its children. Audio thread.
void stopSounding(N4MidiPartArp& part);
// Only the All-Notes-Off message to the children.
void sendAllNotesOff(N4MidiPart& part);

// A sequencer's MIDI entry: false for no event; while the sequencer is switched off
// (active false) the event goes on to its children unchanged; else handle(*event) takes it.
// Part derives from N4MidiPart.
template <class Part, class Handle>
bool sequencerMidiEvent(Part& part, const N4Event* event, const std::atomic<bool>& active, Handle&& handle)
{
    if (!event)
        return false;
    if (!active.load())
        return part.N4MidiPart::midiEvent(event);
    handle(*event);
    return true;
}

// The "Modul Active" switch as a sequencer's audio thread last acted on it. A sequencer
// switched off stops and releases every note it started, and forgets the keys it holds
// (their releases pass through from then on, as the player's own).
class ActiveSwitch {
public:
    // Audio thread, at the start of a block: true once after the setting went from on to off.
    bool switchedOff(bool on)
    {
        const bool off = applied_ && !on;
        applied_ = on;
        return off;
    }
    // prepare: the setting counts as acted on.
    void settle(bool on) { applied_ = on; }

private:
    bool applied_ = true;
};

// Hands data to the engine instance above the part's patch (nothing when there is none).
void reportToEngine(zqDSP& part, std::int32_t code, const void* data, std::int32_t size);

// Hands the engine instance the 'scal' report: two int32 {minor, root}, little-endian.
void reportScale(zqDSP& part, int minor, int root);

// The play state and start position a sequencer tells at idle: noted on the audio thread,
// posted by the idle call ('play', one byte, to the engine instance; 'strt', the start
// position as a float, to the patch).
class PlayReports {
public:
    void play(bool on) { play_.store(on ? 1 : 0); }
    void start(double beats)
    {
        startBeats_.store(static_cast<float>(beats));
        startPending_.store(true);
    }
    // Idle: posts what was noted since the last call.
    void post(zqDSP& part);

private:
    std::atomic<int> play_{-1};
    std::atomic<bool> startPending_{false};
    std::atomic<float> startBeats_{0.0f};
};

// Hands the patch (the part's owner) the 1-byte 'prer' setting.
void sendPreroll(zqDSP_Parent* patch, bool on);

// ---------------------------------------------------------------- threads

// Requests that the editor's thread raises and the next block carries out: the editor
// never writes the audio thread's queue itself.
class PendingRequests {
public:
    void raise(std::uint32_t bits) { bits_.fetch_or(bits, std::memory_order_acq_rel); }
    // Audio thread: the raised requests, cleared.
    std::uint32_t take() { return bits_.exchange(0, std::memory_order_acq_rel); }
    std::uint32_t peek() const { return bits_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> bits_{0};
};

// Data-changed notices: flagged anywhere (bit n), posted by the idle call as observer
// event 5 with the code of bit n.
class DataNotices {
public:
    void flag(int bit) { bits_.fetch_or(1u << bit, std::memory_order_acq_rel); }
    // Posts every flagged notice: codes[n] for bit n (count codes).
    void post(zqDSP& part, const std::int32_t* codes, int count);

private:
    std::atomic<std::uint32_t> bits_{0};
};

// ---------------------------------------------------------------- data rows

// A blob of header bytes followed by records of recordBytes: accepted only when the
// length is exactly header + n records with 0 <= n <= capacity (and data is not null).
// Answers n, or -1 when the blob must be refused.
int acceptRecordBlob(const void* data, std::int32_t length, int headerBytes, int recordBytes, int capacity);

// Name rows: the text up to its terminator (or length) is taken into dst (capacity bytes,
// zero-terminated) when it has at most maxChars characters and the data is not longer
// than maxChars + 1 bytes; else dst stays. Answers whether it was taken.
bool takeName(char* dst, int capacity, const void* data, std::int32_t length, int maxChars);

// "RESET_NONSAVEABLE_PARAMS": getData answers one byte of value 1; setData raises a flag
// that the owner's next idle call handles (and clears).
class ResetRow {
public:
    static constexpr const char* kKey = "RESET_NONSAVEABLE_PARAMS";
    const void* answer(std::int32_t* size) const;
    void request() { pending_.store(true, std::memory_order_release); }
    // Idle: true once per request.
    bool takeRequest() { return pending_.exchange(false, std::memory_order_acq_rel); }
    bool pending() const { return pending_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> pending_{false};
    static const std::uint8_t kOne;
};

// Field-by-field little-endian writing and reading of blobs (independent of the host's
// byte order and of structure padding).
class LeWriter {
public:
    explicit LeWriter(std::uint8_t* out) : p_(out) {}
    void i32(std::int32_t v);
    void f32(float v);
    std::uint8_t* at() const { return p_; }

private:
    std::uint8_t* p_;
};

class LeReader {
public:
    explicit LeReader(const std::uint8_t* in) : p_(in) {}
    std::int32_t i32();
    // Non-finite values read as 0.
    float f32();
    // An int32 limited to lo..hi.
    std::int32_t i32In(std::int32_t lo, std::int32_t hi);
    const std::uint8_t* at() const { return p_; }

private:
    const std::uint8_t* p_;
};

// ---------------------------------------------------------------- wall clock

// Wall-clock time of the system in whole seconds; injectable where edits merge by time.
using WallClock = double (*)();
double systemWallClock();

} // namespace N4
} // namespace Zel
