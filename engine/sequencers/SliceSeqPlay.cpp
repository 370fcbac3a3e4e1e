// The slice sequencer's playback: timing, start positions, keys, recording from keys,
// scheduling one event at a time through the queue with quantize, groove and accent,
// the slice trigger with its double-trigger guard, and stopping.
#include "engine/sequencers/SliceSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/MasterGroove.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/sequencers/QueueCommand.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

// Sixteen steps of a bar plus a seventeenth value, which lets the interpolation read index i + 1
// for the last step. It equals the first value in both tables, so the curve has no jump at the bar
// line.
const float kLaidBack[17] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                             0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f};
const float kAhead[17] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f,
                          0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};
// Indexed directly by groove modes 1 to 4. Mode 0 takes the master groove instead, so the zero
// entry is never used as a divisor.
const double kSwingGrids[5] = {0.0, 0.125, 0.25, 0.5, 1.0};

// A due time that lies on a frame must not fall one frame early through the rounding of
// the swing constant or the accumulated position.
constexpr double kFrameGuard = 0.005;

// 16 floats of an owner's answer, or null.
const float* sixteenFloats(zqDSP_Parent* owner, std::int32_t code, float* out)
{
    if (!owner)
        return nullptr;
    std::int32_t n = 0;
    const void* p = owner->getData(code, &n);
    // An answer of any size other than 16 four-byte floats is refused. The copy keeps the caller
    // independent of the owner's buffer and its alignment.
    if (!p || n != 64)
        return nullptr;
    std::memcpy(out, p, 64);
    return out;
}

} // namespace

double SliceSequencer::loopLength(const SlicePattern& p) const { return p.loopEnd - p.loopStart; }

bool SliceSequencer::playable(const SlicePattern& p)
{
    // The strict comparison gives a loop length above zero, which relocate() needs because it
    // divides by that length.
    return p.count > 0 && std::isfinite(p.loopStart) && std::isfinite(p.loopEnd) && p.loopStart < p.loopEnd;
}

void SliceSequencer::takeRates(bool withSampleRate)
{
    rates_.take(streamInfo, speed_.load(), withSampleRate);
    framesPerBeatMirror_.store(rates_.framesPerBeat, std::memory_order_relaxed);
}

// The depth scales the shift: 0 leaves the time alone and 1 applies the whole offset to the grid.
double SliceSequencer::quantized(double t) const { return t + quantizeOffset(t, hqGrid_.load()) * hqDepth_.load(); }

double SliceSequencer::grooveOffset(double x)
{
    const int mode = grooveMode_.load();
    const double bar = rates_.clock.barLength > 0.0 ? rates_.clock.barLength : 4.0;
    // Blends the two steps around x. With a 4-beat bar, x = 1.125 gives p = 4.5, halfway between
    // entries 4 and 5; in kLaidBack that is 0.25, scaled below to 0.05 beat. Sixteen-value tables
    // wrap from the last entry to the first.
    auto interpolate = [&](const float* table, bool wrap) {
        const double p = std::fmod(std::fmod(x, bar) * 4.0, 16.0);
        const int i = std::clamp(static_cast<int>(p), 0, 15);
        const double f = p - i;
        return (1.0 - f) * table[i] + f * table[wrap ? (i + 1) % 16 : i + 1];
    };
    switch (mode) {
    case 0: {
        float m[16];
        return readMasterGroove(getOwner(), m) ? interpolate(m, true) : 0.0;
    }
    case 1:
    case 2:
    case 3:
    case 4: {
        // The offset rises by a third over one grid step and falls back to zero over the next. For
        // g = 0.25 it is 0.083 at y = 0.25 and 0.042 at y = 0.375. Slopes of only a third keep
        // events in order at full depth.
        const double g = kSwingGrids[mode];
        const double y = std::fmod(x, 2.0 * g);
        const int k = static_cast<int>(y / g);
        if (k == 0)
            return 0.333333 * y;
        if (k == 1)
            return (1.0 - (y - g) / g) * 0.333333 * g;
        return 0.0;
    }
    case 5: return interpolate(kLaidBack, false) * 0.2;
    case 6: return interpolate(kAhead, false) * 0.2;
    // Each call draws anew, so asking twice for the same event gives different offsets. A draw of
    // 32767 amounts to 0.05 beat.
    default: return plat::rand() * 1.5259255e-6;
    }
}

float SliceSequencer::accentAt()
{
    float a[16];
    if (!sixteenFloats(getOwner(), 'acnt', a))
        return 1.0f;
    // The accent follows the play position at the moment of scheduling, in a fixed cycle of 4
    // beats. Position 3.875 gives p = 15.5, half of the last value and half of the first.
    const double p = std::fmod(position_, 4.0) * 4.0;
    const int i = std::clamp(static_cast<int>(p), 0, 15);
    const double f = p - i;
    return static_cast<float>((1.0 - f) * a[i] + f * a[(i + 1) % 16]);
}

int SliceSequencer::defaultLevelVelocity()
{
    // The value is asked of the owner's owner. If either level is absent or the answer is not four
    // bytes, the level is 127.
    zqDSP_Parent* owner = getOwner();
    zqDSP* patch = dynamic_cast<zqDSP*>(owner);
    zqDSP_Parent* top = patch ? patch->getOwner() : nullptr;
    if (!top)
        return 127;
    std::int32_t n = 0;
    const void* p = top->getData('dfvl', &n);
    if (!p || n != 4)
        return 127;
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---------------------------------------------------------------- timing

double SliceSequencer::startPosition(bool isStart, bool keep)
{
    if (keep)
        return isStart ? 0.0 : position_;
    const SlicePattern& p = vars_[playingVariation()];
    const double L = loopLength(p);
    const double bar = rates_.clock.barLength;
    const double h = hostClockPosition(streamInfo, speed_.load());
    switch (sync_.load()) {
    case 0: {
        // The host clock is folded into the loop length, or into one bar when the loop is shorter
        // than a bar or longer than 16 beats. The negated comparison also catches a length that is
        // not a number.
        const double l = L < bar || L > 16.0 || !(L > 0.0) ? bar : L;
        double x = std::fmod(h, l) + p.loopStart;
        // A start just short of the end is placed just before the beginning, so the first event is
        // not missed. With l = 4 and a loop start of 0, 3.99 becomes -0.01 and an event at 0 comes
        // due 0.01 beat later.
        if (x > l - 0.02)
            x -= l;
        return x;
    }
    case 1:
        if (isStart) {
            double x = std::fmod(h, bar) + p.loopStart;
            if (x > bar - 0.02)
                x -= bar;
            return x;
        }
        // While playing, only the phase within the bar follows the host and the sequencer keeps
        // its own bar. With 4-beat bars, position 9.3 and a host phase of 2.5 give 8 + 2.5 = 10.5.
        return std::fmod(h, bar) + bar * std::trunc(position_ / bar);
    case 2:
        if (isStart) {
            double x = std::fmod(h, 1.0) + p.loopStart;
            if (x > 0.98)
                x -= 1.0;
            return x;
        }
        // As above with single beats: position 2.7 and a host phase of 0.25 give 2.25.
        return std::fmod(h, 1.0) + std::trunc(position_);
    default: return isStart ? p.loopStart : position_;
    }
}

void SliceSequencer::relocate()
{
    const SlicePattern& p = vars_[playingVariation()];
    if (!playable(p)) {
        stop();
        return;
    }
    // The entry already queued was timed for the old position, so it has to go before schedule()
    // adds a new one, or both would fire.
    queueCommand(*this, kSeqEmptyQueue, 0);
    const double L = loopLength(p);
    // Whole loop lengths bring the position back into range, which keeps its phase. In a loop from
    // 0 to 4, -4.5 becomes 3.5, and in the next step 9 becomes 1.
    if (position_ < p.loopStart - 0.02)
        position_ += std::ceil((p.loopStart - 0.02 - position_) / L) * L;
    if (position_ >= p.loopEnd)
        position_ -= (std::floor((position_ - p.loopEnd) / L) + 1.0) * L;
    const int n = std::min(p.count, kMaxEvents);
    nextIndex_ = -1;
    for (int i = 0; i < n; ++i) {
        const double q = quantized(p.events[i].time);
        // The tolerance of 0.02 beat still accepts an event the position has only just passed.
        if (q > position_ - 0.02 && q < p.loopEnd) {
            nextIndex_ = i;
            break;
        }
    }
    const int first = firstInLoop_[playingVariation()];
    // Nothing is left in this pass, so the position steps back by one loop length and the first
    // event lies ahead again: in a loop of 4, 3.9 becomes -0.1 and an event at 0 is due in 0.1
    // beat. Positions below the loop start are therefore normal.
    if (nextIndex_ < 0 && position_ >= 0.0 && first >= 0) {
        position_ -= L;
        nextIndex_ = first;
    }
    if (playing_)
        schedule();
}

void SliceSequencer::schedule()
{
    const int v = playingVariation();
    const SlicePattern& p = vars_[v];
    if (p.count <= 0) {
        stop();
        return;
    }
    // Without a next event nothing is queued and playback goes on silently; process() then wraps
    // the position itself.
    if (nextIndex_ < 0 || nextIndex_ >= std::min(p.count, kMaxEvents))
        return;
    scheduledIndex_ = nextIndex_;
    const double t = quantized(p.events[nextIndex_].time);
    // Turns the distance in beats into frames. Half a beat ahead at 24000 frames per beat gives
    // 12000.005, which the cast below cuts to 12000.
    const double due = (grooveOffset(t) * grooveDepth_.load() + t - position_) * rates_.framesPerBeat + kFrameGuard;
    // The queued velocity carries only the accent. deliverDue() multiplies it by the event's level
    // when the note is played.
    const int velocity = std::clamp(static_cast<int>(127.0f * accentAt()), 0, 127);
    N4Event e = N4Event::noteOn(0, static_cast<std::uint8_t>(velocity), 1.0f);
    // The clamp keeps the value inside the 32-bit range, since converting a larger double to an
    // integer is undefined.
    const N4TimedEvent entry =
        N4TimedEvent::note(e, static_cast<std::int32_t>(std::clamp(due, -1e9, 1e9)), v, nextIndex_);
    N4MidiPartArp::midiEvent(&entry.asEvent());
}

// ---------------------------------------------------------------- output

void SliceSequencer::sendNoteOff(int note)
{
    const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(note & 0xFF), 0x80);
    N4MidiPart::midiEvent(&off);
}

void SliceSequencer::sendTrigger(const SliceEvent& ev, int note, int velocity, float reverseLength, bool choke)
{
    // Rounded to whole steps, so a pitch of 0.5 gives 12. In transpose mode the distance of the
    // held key from note 60 is added.
    float pitch = static_cast<float>(static_cast<int>(ev.pitch * 24.0f + 0.5f));
    if (noteRange_ == kTransposeLoop)
        pitch += static_cast<float>(transpose_.load());
    // Kept as a member because applyPending() uses the last trigger as the template for previews.
    lastTrigger_ = SliceTriggerEvent::make(note, velocity, 0, pitch, choke, 0, (ev.pan + 1.0f) * 0.5f, ev.filter,
                                           ev.decay, reverseLength, 1.0f);
    N4MidiPart::midiEvent(&lastTrigger_.event);
}

void SliceSequencer::deliverDue(std::int32_t offset)
{
    // The entry is copied before the pop removes it, as its fields are still needed below.
    const N4TimedEvent head = headEntry();
    popHead();
    if (head.type() != kN4TimedNote)
        return;
    const int e = const_cast<N4TimedEvent&>(head).asNote().user;
    const int pattern = head.tag();
    const int v = playingVariation();
    SlicePattern& p = vars_[v];
    const int n = std::min(p.count, kMaxEvents);
    lastPlayed_ = scheduledIndex_;
    // A muted event sends nothing but still runs through the code below, which schedules its
    // successor.
    if (scheduledIndex_ >= 0 && scheduledIndex_ < n && !(p.events[scheduledIndex_].flags & kMuted)) {
        const SliceEvent& ev = p.events[scheduledIndex_];
        // While erasing, an event is deleted at the moment it would sound. Indexes shift with the
        // deletion, so relocate() chooses and queues the next event anew and the normal advance
        // below is skipped.
        if (recording_ && erasing_) {
            SlicePattern& ed = vars_[editVariation()];
            if (e >= 0 && e < std::min(ed.count, kMaxEvents))
                deleteEvent(ed, e);
            recomputeIndexes(editVariation());
            markViewStale();
            relocate();
            return;
        }
        const int note = (ev.slice + kFirstSliceNote) & 0xFF;
        const int velocity = std::clamp(static_cast<int>(head.asEvent().data2 * ev.level), 0, 127);
        if (velocity == 0) {
            sendNoteOff(note);
        } else {
            // The length runs from the current position to the next event, with groove and
            // quantize applied. The last event looks to the first one of the next pass: at time 0
            // with a loop end of 4, that is beat 4.
            float reverse = 0.0f;
            if (ev.flags & kReversed) {
                const int next = scheduledIndex_ + 1;
                const double nt = next < n ? p.events[next].time : p.events[0].time + p.loopEnd;
                const double g = nt + grooveOffset(nt) * grooveDepth_.load();
                reverse = static_cast<float>(quantized(g) - position_);
            }
            // A free note is triggered at once. A note still held under another event's id gets a
            // note-off first, and the remaining result blocks the trigger.
            switch (guard_.add(static_cast<float>(offset * rates_.secondsPerFrame), e, note, nullptr)) {
            case NoteOffRing::kFree: sendTrigger(ev, note, velocity, reverse, true); break;
            case NoteOffRing::kDoubleOtherId:
                sendNoteOff(note);
                sendTrigger(ev, note, velocity, reverse, true);
                break;
            default:
                N4DebugPrint(kN4DebugSequencer, "SliceSeq: double trigger detected and blocked [ patt %d, eve %d ]",
                             pattern, e);
                break;
            }
        }
    }
    if (!playing_)
        return;
    const int i = nextIndex_;
    nextIndex_ = i + 1;
    // At the end of a pass the position drops by the loop length instead of being reset, which
    // keeps the timing exact. In a loop of 4, 3.5 becomes -0.5 and an event at 0 is due half a
    // beat later.
    if (i + 1 >= n || p.loopEnd <= p.events[i + 1].time) {
        position_ -= loopLength(p);
        nextIndex_ = firstInLoop_[v];
    }
    schedule();
    crevDue_ = true;
}

// ---------------------------------------------------------------- start and stop

void SliceSequencer::updateTransport()
{
    const std::int32_t kind = latch_ ? 2 : (editorStarted_ ? 1 : 0);
    const std::int32_t playing = playing_ ? 1 : 0;
    const std::int32_t recording = recording_ ? 1 : 0;
    // Each exchange stores the new state and returns the old one, so a notice is raised only for a
    // real change.
    if (tranPlaying_.exchange(playing) != playing)
        tranDue_ = true;
    if (tranRecording_.exchange(recording) != recording)
        tranDue_ = true;
    if (tranKind_.exchange(kind) != kind)
        tranDue_ = true;
}

void SliceSequencer::stop()
{
    stopRequested_ = false;
    // The patch is told only when playback was really running. The clean-up after it runs on every
    // call, so stopping twice does no harm to the state.
    if (playing_) {
        playing_ = false;
        zqDSP* patch = dynamic_cast<zqDSP*>(getOwner());
        if (patch && patch->getOwner()) {
            const std::uint8_t off = 0;
            patch->getOwner()->setData('play', &off, 1);
        }
    }
    guard_.reset();
    stopSounding(*this);
    lastPlayed_ = -1;
    updateTransport();
    crevDue_ = true;
}

void SliceSequencer::start(bool tellStart)
{
    // Set before relocate(), which schedules only while playing. relocate() stops again if the
    // pattern is not playable, so callers must test playing_ after this call instead of assuming
    // success.
    playing_ = true;
    zqDSP* patch = dynamic_cast<zqDSP*>(getOwner());
    if (patch && patch->getOwner()) {
        const std::uint8_t on = 1;
        patch->getOwner()->setData('play', &on, 1);
    }
    position_ = startPosition(true, false);
    if (tellStart && getOwner()) {
        const float x = static_cast<float>(position_);
        getOwner()->setData('strt', &x, 4);
    }
    relocate();
    updateTransport();
}

void SliceSequencer::transport(std::uint32_t flags, double jump)
{
    if (streamInfo && streamInfo->tempo > 0.0 && streamInfo->beatsPerSample > 0.0)
        takeRates(false);
    // Bit 2 stops playback. Bit 4, or a jump of more than 0.01 beat, realigns a running sequencer
    // with the host as the sync mode demands.
    if (flags & 2u) {
        editorStarted_ = false;
        stop();
    }
    if (playing_ && (std::fabs(jump) > 0.01 || (flags & 4u))) {
        position_ = startPosition(false, false);
        relocate();
    }
}

// ---------------------------------------------------------------- keys

void SliceSequencer::recordHit(int key, int velocity)
{
    (void)velocity;
    // This key makes no event. It switches on erasing, which deliverDue() applies to events as
    // they come due.
    if (key == kEraseKey) {
        erasing_ = true;
        return;
    }
    if (key < kFirstSliceNote)
        return; // keys of the trigger octave make no events while recording
    if (!playing_)
        start(false);
    const int v = editVariation();
    SlicePattern& p = vars_[v];
    if (p.count >= kMaxEvents)
        return;
    double t = playing_ ? position_ : 0.0;
    // After the last event of a pass the position already counts toward the next pass:
    // a position below the loop start lies one loop length later.
    const SlicePattern& pv = vars_[playingVariation()];
    if (playing_ && t < pv.loopStart && playable(pv))
        t += loopLength(pv);
    t = std::clamp(t, 0.0, std::max(0.0, p.loopEnd - 0.05));
    const double G = editGrid_.load();
    // Rounds to the nearest grid line: with a grid of 0.25, 0.9 becomes trunc(1.025 / 0.25) * 0.25
    // = 1.0.
    t = std::trunc((t + G / 2.0) / G) * G;
    SliceEvent e;
    e.time = static_cast<float>(t);
    e.slice = key - kFirstSliceNote;
    e.tag = e.slice < kMaxEvents ? tags_[e.slice] : 0;
    e.level = defaultLevelVelocity() / 127.0f;
    p.events[p.count++] = e;
    // Sorting moves events, so the stored indexes are rebuilt and relocate() replaces the queued
    // entry, which still names an old index.
    sortEvents(p);
    recomputeIndexes(v);
    markViewStale();
    relocate();
    // The hit is heard through the preview path: applyPending() plays it in a later step. The flag
    // is set last, after the event is complete.
    preview_ = SliceEvent();
    preview_.slice = key - kFirstSliceNote;
    previewPending_ = true;
}

void SliceSequencer::keyDown(const N4Event& e)
{
    const int key = e.data1;
    const int shift = e.kind() == kN4NoteOnGain ? std::clamp(e.transpose, -128, 127) : 0;
    // The shift is remembered per key because the release has to find the same shifted key in
    // held_, and keyUp() takes it from here.
    keyShift_[key & 127] = static_cast<std::int8_t>(shift);
    const int k = key + shift;
    if (k < kBaseKey)
        return;
    if (k < kBaseKey + 12) {
        const int v = k - kBaseKey;
        const int old = playingVariation();
        playingVar_ = v;
        if (keyFollow_)
            setViewVariation(v);
        pattDue_ = true;
        if (!editorStarted_ && !held_.contains(k) && k < 128)
            held_.add(k);
        lastTriggerVelocity_ = e.data2;
        if (v != old)
            baseTaken_ = false;
        if (!playing_) {
            start(true);
        } else if (v != old) {
            // An event of type 0x91 changes the variation at the current position; other note-ons
            // realign with the host first.
            position_ = startPosition(false, e.type == 0x91);
            relocate();
        }
        // A new key cancels a stop that the previous release asked for but applyPending() has not
        // yet carried out.
        if (playing_)
            stopRequested_ = false;
        return;
    }
    if (noteRange_ == kPlaySlices) {
        N4MidiPart::midiEvent(&e);
        return;
    }
    if (!held_.contains(k) && k < 128)
        held_.add(k);
    // Key 67 transposes by +7. sendTrigger() adds this only in transpose mode.
    transpose_ = k - 60;
    if (!playing_)
        start(false);
    if (playing_)
        stopRequested_ = false;
}

void SliceSequencer::keyUp(const N4Event& e)
{
    const int key = e.data1;
    const int k = key + keyShift_[key & 127];
    if (k < kBaseKey)
        return;
    if (noteRange_ == kPlaySlices && k >= kFirstSliceNote) {
        N4MidiPart::midiEvent(&e);
        return;
    }
    held_.remove(k);
    // Only the last release asks for a stop, and not for playback started by the editor. The latch
    // keeps it running unless disabledWhileHeld_ is set.
    if (held_.count == 0 && !editorStarted_ && (!latch_ || disabledWhileHeld_))
        stopRequested_ = true;
}

void SliceSequencer::handleEvent(const N4Event& e)
{
    const std::uint8_t kind = e.kind();
    const bool noteOn = (kind == kN4NoteOnRaw || kind == kN4NoteOnGain) && e.data2 > 0;
    // As MIDI has it, a note-on with velocity 0 is a release.
    const bool noteOff = kind == kN4NoteOff || ((kind == kN4NoteOnRaw || kind == kN4NoteOnGain) && e.data2 == 0);
    if (noteOn || noteOff) {
        if (e.data1 < kBaseKey)
            return;
        const bool triggerPending = pendingTrigger_.load() >= 0;
        if (recording_ && !triggerPending) {
            if (noteOn)
                recordHit(e.data1, e.data2);
            else if (e.data1 == kEraseKey && kind != kN4NoteOff)
                erasing_ = false;
            return;
        }
        if (noteOn)
            keyDown(e);
        else
            keyUp(e);
        return;
    }
    // Controllers 120 and 123 are MIDI's all sound off and all notes off. They stop the sequencer
    // and are then passed on like other events.
    if (kind == kN4ControlChange && (e.data1 == 120 || e.data1 == 123))
        stop();
    N4MidiPart::midiEvent(&e);
}

bool SliceSequencer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (!active_)
        return N4MidiPart::midiEvent(event);
    handleEvent(*event);
    return true;
}

// ---------------------------------------------------------------- blocks

void SliceSequencer::followPosition()
{
    // The view scrolls by a page when the play position leaves it.
    const SlicePattern& p = vars_[playingVariation()];
    double x = position_;
    // A negative position belongs to the end of the previous pass: in a loop of 4, -0.5 is shown
    // as 3.5.
    if (x < 0.0 && playable(p))
        x += loopLength(p);
    x = std::fmod(x, 16.0);
    const double V = visibleBeats(values[kViewZoom]);
    const double s = values[kViewShift];
    // The first visible beat of a 16-beat range: with 4 beats visible and a shift of 0.5 the
    // window runs from 6 to 10. A position far outside is reached over several blocks, one step in
    // each.
    const double left = (16.0 - V) * s;
    double shift = s;
    if (x > V + left + 0.1)
        shift = std::min(s + V / 16.0, 1.0);
    else if (x < left - 0.1)
        shift = std::max(s - V / 16.0, 0.0);
    if (shift != s)
        zqDSP::setParameter(kViewShift, static_cast<float>(shift));
}

void SliceSequencer::runRequests(std::uint32_t r)
{
    if (r & kRequestClearHeld)
        held_.clear();
    if ((r & kRequestEndRecording) && recording_) {
        recording_ = false;
        updateTransport();
        erasing_ = false;
        if (playing_ && !latch_)
            stop();
    }
    if (r & kRequestStop) {
        editorStarted_ = false;
        if (recording_) {
            undoStep(playingVariation());
            recording_ = false;
            erasing_ = false;
        }
        stop();
    }
    if (r & kRequestStopKeys) {
        // Remembered so that releasing the last key can end playback even with the latch on.
        if (held_.count > 0)
            disabledWhileHeld_ = true;
        stop();
    }
    if (r & (kRequestRecordOn | kRequestRecordOff)) {
        ++gesture_;
        // If both record bits are set, recording is switched on.
        const bool on = (r & kRequestRecordOn) != 0;
        const bool was = recording_;
        recording_ = on;
        updateTransport();
        if (was && !on) {
            if (playing_ && !latch_)
                stop();
            undoStep(playingVariation());
        }
        if (on) {
            firstSnapshot(playingVariation());
            // recordHit() writes to the edit variation, so the view is moved to the variation that
            // is being heard.
            if (editVariation() != playingVariation())
                setViewVariation(playingVariation());
        }
        erasing_ = false;
    }
    if ((r & kRequestLatchOff) && !latch_) {
        editorStarted_ = false;
        if (playing_ && held_.count == 0)
            stop();
        updateTransport();
    }
    if (r & kRequestSlicesStop) {
        // Stops playback that only slice keys keep alive; a held key of the trigger octave keeps
        // it going.
        bool triggerHeld = false;
        for (int k = kBaseKey; k < kBaseKey + 12; ++k)
            triggerHeld = triggerHeld || held_.contains(k);
        if (playing_ && !latch_ && !editorStarted_ && held_.count > 0 && !triggerHeld) {
            held_.clear();
            stop();
        }
    }
    if ((r & kRequestRelocate) && playing_)
        relocate();
}

void SliceSequencer::applyPending()
{
    const std::uint32_t r = requests_.take();
    // A reset discards all other requests taken with it, along with any waiting trigger or
    // release.
    if (r & kRequestReset) {
        if (playing_ || stopRequested_)
            stop();
        pendingTrigger_ = -1;
        pendingRelease_ = -1;
        speedChanged_ = false;
        editorStarted_ = false;
        updateTransport();
        return;
    }
    runRequests(r);
    if (speedChanged_.exchange(false)) {
        // Stopped, the rates are only taken; playing, the position follows the host again.
        takeRates(false);
        if (playing_) {
            transport(4, 0.0);
            relocate();
        }
    }
    // Runs before the pending trigger, so a trigger that arrives together with a stop starts
    // playback afresh.
    if (stopRequested_)
        stop();
    const int trigger = pendingTrigger_.load();
    if (trigger >= 0) {
        if (recording_) {
            pendingTrigger_ = -1;
            return;
        }
        // Cleared first, because handleEvent() reads pendingTrigger_ to decide whether a key is
        // recorded.
        pendingTrigger_ = -1;
        const N4Event on = N4Event::message(0x90, static_cast<std::uint8_t>(kBaseKey + trigger),
                                            static_cast<std::uint8_t>(lastTriggerVelocity_));
        handleEvent(on);
        editorTriggered_ = trigger;
    }
    const int release = pendingRelease_.load();
    if (release >= 0) {
        // A release is not dropped while recording; it stays pending until recording has ended.
        if (recording_)
            return;
        pendingRelease_ = -1;
        const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(kBaseKey + release), 0);
        handleEvent(off);
    }
    if (previewPending_.exchange(false)) {
        const SliceEvent ev = preview_;
        const int velocity = std::clamp(static_cast<int>(ev.level * 127.0f), 0, 127);
        SliceTriggerEvent t = lastTrigger_;
        t.event.type = 0x60;
        t.event.data1 = static_cast<std::uint8_t>((ev.slice + kFirstSliceNote) & 0xFF);
        t.event.data2 = static_cast<std::uint8_t>(velocity);
        t.event.gain = 1.0f;
        t.event.pitchOffset = static_cast<float>(static_cast<int>(ev.pitch * 24.0f + 0.5f));
        t.filter = ev.filter;
        t.decay = ev.decay;
        t.pan = (ev.pan + 1.0f) * 0.5f;
        N4MidiPart::midiEvent(&t.event);
        preview_ = SliceEvent();
    }
}

void SliceSequencer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    if (activeSwitch_.switchedOff(active_.load()))
        runRequests(kRequestStop | kRequestClearHeld);
    // Requests are handled before the queue runs, so a stop or relocation already applies to this
    // block.
    applyPending();
    processQueue(inputs, outputs, frames, flags, offset);
    if (playing_) {
        // The position moves only after the queue has run, so schedule() measures due times in
        // processQueue() from a position not yet advanced for this block.
        position_ += frames * rates_.beatsPerFrame;
        const SlicePattern& p = vars_[playingVariation()];
        // With no next event deliverDue() does not wrap the loop, so it is done here.
        if (nextIndex_ < 0 && position_ >= p.loopEnd && playable(p))
            position_ -= loopLength(p);
    }
    updateTransport();
    if (playing_ && posFollow_ && !dragging_)
        followPosition();
    positionMirror_.store(position_, std::memory_order_relaxed);
    // The guard's clock moves by the whole block at the end, since deliverDue() adds its notes
    // with offsets inside the block.
    guard_.advance(static_cast<float>(frames * rates_.secondsPerFrame));
}

} // namespace N4
} // namespace Zel
