/*
 * Works out musical time for sequencers and carries their state between threads and blobs. Block
 * code refreshes a clock from the stream information, and times in its beats then go through the
 * groove, swing, quantize and scale functions, which return offsets or moved notes and keep no
 * state themselves. Transport, play and data notices are noted in atomics and handed on later by
 * their post calls, which clear what they take. Incoming blobs are checked for size first and then
 * read field by field, since the reader and writer have no bounds of their own.
 */
#include "engine/sequencers/SequencerKit.h"

#include <chrono>
#include <cmath>

#include "engine/core/MasterGroove.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4MidiPartArp.h"
#include "framework/zqDSP.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// Feel tables, one value per sixteenth of the bar.
const float kFeel[2][16] = {
    {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f},
    {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f},
};

// Scale correction by interval above the scale root.
const int kScaleCorrection[kScaleTypeCount][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, +1, 0, +1, 0, 0, +1, 0, +1, 0, +1, 0},
    {0, +1, 0, 0, -1, 0, +1, 0, 0, -1, 0, -1},
    {0, +1, 0, +1, 0, 0, +1, 0, +1, 0, 0, -1},
    {0, +2, +1, 0, -1, 0, 0, 0, +2, +1, 0, -1},
};

const double kNoteSpeeds[] = {4.0, 2.0, 1.0, 0.5, 0.25};

// x = (t mod bar) x 4 mod 16: the sixteenth index and the fraction towards the next.
void sixteenthOf(double t, double barLength, int& i, double& f)
{
    const double bar = barLength > 0.0 ? barLength : 4.0;
    // The outer modulo wraps bars longer than four beats onto the 16 steps: with a 6-beat bar, t =
    // 5 gives 20, so index 4.
    double x = std::fmod(std::fmod(t, bar) * 4.0, 16.0);
    if (!(x >= 0.0))
        x = 0.0; // negative or NaN times count from the bar start
    i = static_cast<int>(x);
    if (i > 15)
        i = 15;
    f = x - i;
}

} // namespace

// The order must match kNoteSpeeds, because the item number indexes that table.
const char* const kNoteSpeedItems = "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note";

double foldBarLength(double beats)
{
    // Infinity has to be refused here, since halving it would never end the loop below; NaN fails
    // the first test.
    if (!(beats > 0.0) || !std::isfinite(beats))
        return 4.0;
    // A bar of 12 becomes 6 and one of 0.75 becomes 3. Halving from above 7 leaves more than 3.5,
    // so the second loop never undoes the first.
    while (beats > 7.0)
        beats *= 0.5;
    while (beats < 2.0)
        beats *= 2.0;
    return beats;
}

double noteSpeedFactor(int item)
{
    return kNoteSpeeds[item < 0 ? 0 : (item > 4 ? 4 : item)];
}

bool SequencerClock::take(const zqStreamInfo* info, double speedFactor, bool withSampleRate)
{
    if (!info)
        return false;
    // This stands before the tempo check, so the sample rate is kept even when the call then
    // returns false.
    if (withSampleRate && info->sampleRate > 0.0f)
        sampleRate = info->sampleRate;
    if (!(info->tempo > 0.0) || !(info->beatsPerSample > 0.0))
        return false;
    barLength = foldBarLength(info->barLength);
    clockRate = info->beatsPerSample * speedFactor;
    // Speed acts inversely here: at factor 4, 22050 samples per host beat become 5512.5 per clock
    // beat. The factor must not be zero.
    samplesPerClockBeat = info->samplesPerBeat / speedFactor;
    tempo = info->tempo.load();
    return true;
}

double hostClockPosition(const zqStreamInfo* info, double speedFactor)
{
    return info ? (info->position - info->barOffset) * speedFactor : 0.0;
}

// ---------------------------------------------------------------- feel

MasterGrooveTable::MasterGrooveTable()
{
    for (auto& o : offsets_)
        o.store(0.0f, std::memory_order_relaxed);
}

bool MasterGrooveTable::set(const void* data, std::int32_t length)
{
    // 64 bytes is the shortest accepted length; further bytes are ignored.
    if (!data || length <= kBytes - 1)
        return false;
    // Offsets beyond a beat either way are taken as a beat: a step moved further would
    // fall before the steps already played, and without a limit the lane could not
    // catch up within the block.
    LeReader in(static_cast<const std::uint8_t*>(data));
    for (auto& o : offsets_) {
        const float v = in.f32();
        // Steps are stored one by one, so a reader on another thread can briefly see new and old
        // offsets mixed.
        o.store(v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v), std::memory_order_relaxed);
    }
    return true;
}

double MasterGrooveTable::at(double t, double barLength) const
{
    int i;
    double f;
    sixteenthOf(t, barLength, i, f);
    // Time 0.375 in a 4-beat bar gives index 1 and fraction 0.5, the mean of offsets 1 and 2.
    // Index 15 blends towards index 0.
    return (1.0 - f) * value(i) + f * value((i + 1) % kSteps);
}

double swingOffset(double t, double u)
{
    if (!(u > 0.0))
        return 0.0;
    const double a = std::fmod(t, 2.0 * u);
    const int k = static_cast<int>(a / u);
    // For u = 0.25, t = 0.125 lies halfway up the rise and t = 0.375 halfway down the fall; both
    // give about 0.0417 beats.
    if (k == 0)
        return u * 0.333333 * a / u;
    if (k == 1)
        return (1.0 - (a - u) / u) * u * 0.333333;
    return 0.0;
}

double feelOffset(int feel, double t, double barLength)
{
    const float* g = kFeel[feel == kFeelAhead ? 1 : 0];
    int i;
    double f;
    sixteenthOf(t, barLength, i, f);
    // The largest table value, 0.4, makes at most 0.08 beats of delay.
    return (f * g[(i + 1) % 16] + (1.0 - f) * g[i]) * 0.2;
}

double phraseGrooveOffset(int mode, double t, double barLength, double swingPeriod, zqDSP_Parent* patch)
{
    switch (mode) {
    case 0: {
        float v[16];
        if (!readMasterGroove(patch, v))
            return 0.0;
        int i = 0;
        double f = 0.0;
        sixteenthOf(t, barLength, i, f);
        return (1.0 - f) * v[i] + f * v[(i + 1) % 16];
    }
    case 1: case 2: case 3: case 4: return swingOffset(t, swingPeriod);
    case 5: return feelOffset(kFeelLaidBack, t, barLength);
    case 6: return feelOffset(kFeelAhead, t, barLength);
    // Each call draws a new number, so asking twice for the same time gives different offsets.
    default: return plat::rand() * 1.5259255e-6;
    }
}

double phraseSyncPosition(int mode, bool fromStart, double h, double pos, double bar, double loopStart,
                          double loopEnd, double offPosition)
{
    switch (mode) {
    case 0: {
        double L = loopEnd - loopStart;
        // A loop shorter than a bar or longer than 16 beats is synced by the bar instead.
        if (L < bar || L > 16.0)
            L = bar;
        const double p = std::fmod(h, L) + loopStart;
        // A position just short of the end becomes slightly negative, so the phrase begins at its
        // start instead of its last moment: with L = 4 and loopStart 0, h = 7.99 gives -0.01.
        return p > L - 0.02 ? p - L : p;
    }
    case 1:
        if (fromStart) {
            const double p = std::fmod(h, bar) + loopStart;
            return p > bar - 0.02 ? p - bar : p;
        }
        // Keeps the bar being played and takes only the place within it from the host: h = 9.5,
        // pos = 5, bar = 4 gives 5.5.
        return std::fmod(h, bar) + std::trunc(pos / bar) * bar;
    case 2:
        if (fromStart) {
            const double p = std::fmod(h, 1.0) + loopStart;
            return p > 0.98 ? p - 1.0 : p;
        }
        return std::fmod(h, 1.0) + std::trunc(pos);
    default: return offPosition;
    }
}

double humanizeOffset(int r, double stepBeats, double depth)
{
    return r * stepBeats * depth * 2.1362956e-05;
}

double quantizeOffset(double t, double grid)
{
    if (!(grid >= 0.1))
        return 0.0;
    const double k = std::floor(t / grid);
    const double back = t - k * grid;
    const double forward = (k + 1.0) * grid - t;
    // Adding the result to t lands on the grid line: with grid 0.25, t = 0.3 gives -0.05 and t =
    // 0.45 gives +0.05.
    return back > forward ? forward : -back;
}

// ---------------------------------------------------------------- pitch

int correctToScale(int note, int playedRoot, int scaleType, int scaleRoot)
{
    if (scaleType <= kScaleChromatic || scaleType >= kScaleTypeCount)
        return note;
    // The second modulo makes negative differences positive: -5 becomes 7.
    if (((note - playedRoot) % 12 + 12) % 12 == 0)
        return note; // the played root is never corrected
    // The 3 converts from roots counted from A to MIDI notes counted from C. For C major
    // (scaleRoot 3), note 61 has interval 1 and moves to 62.
    const int interval = ((note - scaleRoot + 3) % 12 + 12) % 12;
    return note + kScaleCorrection[scaleType][interval];
}

// ---------------------------------------------------------------- transport

TransportStateRecord TransportStateRecord::make(bool playing, int recording, int playMode)
{
    TransportStateRecord r;
    r.fields[1] = playing ? 1 : 0;
    r.fields[2] = recording;
    r.fields[3] = playMode;
    return r;
}

void TransportNotice::update(bool playing, int recording, int playMode)
{
    const std::int32_t p = playing ? 1 : 0;
    // Every field is stored, whichever of them changed.
    const bool playingChanged = playing_.exchange(p, std::memory_order_acq_rel) != p;
    const bool recordingChanged = recording_.exchange(recording, std::memory_order_acq_rel) != recording;
    const bool modeChanged = mode_.exchange(playMode, std::memory_order_acq_rel) != playMode;
    // The exchanges run as separate statements because || would skip the later ones. The flag is
    // raised last, so whoever sees it also sees the new fields.
    if (playingChanged || recordingChanged || modeChanged)
        changed_.store(true, std::memory_order_release);
}

const void* TransportNotice::answer(std::int32_t* size)
{
    const TransportStateRecord r = TransportStateRecord::make(playing_.load(std::memory_order_acquire) != 0,
                                                              recording_.load(std::memory_order_acquire),
                                                              mode_.load(std::memory_order_acquire));
    LeWriter out(bytes_);
    for (std::int32_t v : r.fields)
        out.i32(v);
    if (size)
        *size = TransportStateRecord::kBytes;
    // The buffer belongs to this object and is overwritten by the next answer.
    return bytes_;
}

void TransportNotice::post(zqDSP& part)
{
    // Clearing before notifying means a change that arrives during the notice is posted next time.
    // Several changes between two calls make one notice.
    if (changed_.exchange(false, std::memory_order_acq_rel))
        part.notifyObservers(5, TransportStateRecord::kCode, 0.0f);
}

void sendAllNotesOff(N4MidiPart& part)
{
    const N4Event off = N4Event::message(kN4ControlChange, 123, 0);
    // The qualified call bypasses overrides in derived classes, so the sequencer does not handle
    // its own message.
    part.N4MidiPart::midiEvent(&off);
}

void stopSounding(N4MidiPartArp& part)
{
    N4Event empty;
    empty.type = kN4SequencerCommand;
    empty.data1 = kSeqEmptyQueue;
    // The queue is emptied before the notes are released, so no queued note can start after the
    // release.
    part.N4MidiPartArp::midiEvent(&empty);
    sendAllNotesOff(part);
}

void reportToEngine(zqDSP& part, std::int32_t code, const void* data, std::int32_t size)
{
    auto* patch = dynamic_cast<zqDSP*>(part.getOwner());
    zqDSP_Parent* engine = patch ? patch->getOwner() : nullptr;
    if (engine)
        engine->setData(code, data, size);
}

void reportScale(zqDSP& part, int minor, int root)
{
    std::uint8_t bytes[8];
    LeWriter w(bytes);
    w.i32(minor);
    w.i32(root);
    reportToEngine(part, 'scal', bytes, 8);
}

void PlayReports::post(zqDSP& part)
{
    // -1 means nothing was noted. Only the latest state is told: on then off between two calls
    // reports just off.
    const int play = play_.exchange(-1);
    if (play >= 0) {
        const std::uint8_t b = static_cast<std::uint8_t>(play);
        reportToEngine(part, 'play', &b, 1);
    }
    zqDSP_Parent* patch = part.getOwner();
    // start() stores the position before raising this flag, so the value read below is at least as
    // new as the flag. Without a patch the pending start is dropped.
    if (startPending_.exchange(false) && patch) {
        const float start = startBeats_.load();
        patch->setData('strt', &start, 4);
    }
}

void sendPreroll(zqDSP_Parent* patch, bool on)
{
    if (!patch)
        return;
    const std::uint8_t b = on ? 1 : 0;
    patch->setData('prer', &b, 1);
}

// ---------------------------------------------------------------- threads

void DataNotices::post(zqDSP& part, const std::int32_t* codes, int count)
{
    // All bits are taken at once, so bits at or above count are cleared without a notice.
    const std::uint32_t bits = bits_.exchange(0, std::memory_order_acq_rel);
    for (int n = 0; n < count && n < 32; ++n)
        if (bits & (1u << n))
            part.notifyObservers(5, codes[n], 0.0f);
}

// ---------------------------------------------------------------- data rows

int acceptRecordBlob(const void* data, std::int32_t length, int headerBytes, int recordBytes, int capacity)
{
    if (!data || length < headerBytes || recordBytes <= 0)
        return -1;
    const std::int32_t body = length - headerBytes;
    // With an 8-byte header and 32-byte records, 72 bytes hold two records and 73 are refused; the
    // header alone is a valid empty list.
    if (body % recordBytes != 0)
        return -1;
    const std::int32_t n = body / recordBytes;
    return n <= capacity ? static_cast<int>(n) : -1;
}

bool takeName(char* dst, int capacity, const void* data, std::int32_t length, int maxChars)
{
    // maxChars must stay below capacity to leave room for the terminator.
    if (!dst || !data || length < 0 || length > maxChars + 1 || maxChars >= capacity)
        return false;
    const char* text = static_cast<const char*>(data);
    std::int32_t n = 0;
    while (n < length && text[n] != 0)
        ++n;
    // Catches data of maxChars + 1 bytes without a terminator: for maxChars 4, five letters are
    // refused, but four letters and a zero are taken.
    if (n > maxChars)
        return false;
    std::memcpy(dst, text, static_cast<std::size_t>(n));
    dst[n] = 0;
    return true;
}

const std::uint8_t ResetRow::kOne = 1;

const void* ResetRow::answer(std::int32_t* size) const
{
    if (size)
        *size = 1;
    // The byte is static, so the pointer stays valid after the row is gone.
    return &kOne;
}

void LeWriter::i32(std::int32_t v)
{
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    p_[0] = static_cast<std::uint8_t>(u);
    p_[1] = static_cast<std::uint8_t>(u >> 8);
    p_[2] = static_cast<std::uint8_t>(u >> 16);
    p_[3] = static_cast<std::uint8_t>(u >> 24);
    p_ += 4;
}

void LeWriter::f32(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    i32(static_cast<std::int32_t>(u));
}

std::int32_t LeReader::i32()
{
    // Each byte is widened to unsigned first, because shifting a high byte by 24 as a signed int
    // could overflow.
    const std::uint32_t u = static_cast<std::uint32_t>(p_[0]) | (static_cast<std::uint32_t>(p_[1]) << 8) |
                            (static_cast<std::uint32_t>(p_[2]) << 16) | (static_cast<std::uint32_t>(p_[3]) << 24);
    p_ += 4;
    return static_cast<std::int32_t>(u);
}

float LeReader::f32()
{
    const std::uint32_t u = static_cast<std::uint32_t>(i32());
    float v;
    std::memcpy(&v, &u, 4);
    // Dropping NaN here keeps later range comparisons meaningful, since NaN would pass through
    // them unchanged.
    return std::isfinite(v) ? v : 0.0f;
}

std::int32_t LeReader::i32In(std::int32_t lo, std::int32_t hi)
{
    const std::int32_t v = i32();
    return v < lo ? lo : (v > hi ? hi : v);
}

double systemWallClock()
{
    using namespace std::chrono;
    // Times within one second compare equal, and the value can go backwards when the system clock
    // is adjusted.
    return static_cast<double>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace N4
} // namespace Zel
