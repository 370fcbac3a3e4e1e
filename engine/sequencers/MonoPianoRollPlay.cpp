// The piano roll's playback: keys select, start, transpose and stop phrases; the position
// follows the song; each phrase event becomes a queued note and note-off with groove,
// humanize and glide timing; the tick turns due notes into output notes with their pan,
// filter and decay; played notes are recorded into the playing phrase. Audio thread only:
// nothing here allocates or locks.
#include "engine/sequencers/MonoPianoRoll.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4DebugPrint.h"
#include "engine/sequencers/PhraseLoop.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {
constexpr int kTransposeKey = MonoPianoRoll::kNoteBase;
// Each black key shares its degree with the white key above it: 1 and 2 are both degree 1, 3 and 4
// both degree 2. mapKeyToScale compares neighbours in this table to choose which way to move a
// note.
const int kDegree[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
// The remainder of a negative number is negative in C++, so 12 is added before the second
// remainder: -1 gives 11 and the table index stays in range.
int mod12(int v) { return ((v % 12) + 12) % 12; }
} // namespace

void MonoPianoRoll::queueControl(std::uint8_t command, std::uint8_t argument)
{
    // The command goes to the base class's midiEvent directly, so it does not pass through this
    // class's own key handling.
    N4Event c;
    c.type = kN4SequencerCommand;
    c.data1 = command;
    c.data2 = argument;
    N4MidiPartArp::midiEvent(&c);
}

void MonoPianoRoll::announcePlay(bool on) { reports_.play(on); }

// ---------------------------------------------------------------- pitch and groove

int MonoPianoRoll::mapKeyToScale(int note) const
{
    // The transposed note is tested against the scale, but the direction of a correction comes
    // from the untransposed note a. Mode 0 returns the plain transposition.
    const int r = note + transpose_.load();
    const int mode = scaleMode_.load();
    if (mode == 0)
        return r;
    const int c = mod12(r - scaleRoot_.load());
    const int a = mod12(note);
    const bool upIfSameDegree = kDegree[mod12(a + 1)] == kDegree[a];
    if (mode == 1) {
        // These are the five semitones outside a major scale on the root. With root 0 and no
        // transposition, note 1 shares its degree with 2 and moves up to 2; note 0 transposed by 1
        // does not share its degree with 1 and moves back to 0.
        if (c == 1 || c == 3 || c == 6 || c == 8 || c == 10)
            return upIfSameDegree ? r + 1 : r - 1;
        return r;
    }
    if (c == 1 || c == 6)
        return upIfSameDegree ? r + 1 : r - 1;
    // With 1 and 6 above, these are the semitones outside natural minor. Here the test looks at
    // the semitone below: with root 0 and no transposition, note 4 shares its degree with 3 and
    // becomes 3.
    if (c == 4 || c == 9 || c == 11)
        return kDegree[mod12(a - 1)] == kDegree[a] ? r - 1 : r + 1;
    return r;
}

double MonoPianoRoll::grooveOffset(double t)
{
    return phraseGrooveOffset(grooveMode_.load(), t, clock_.barLength, swingPeriod_.load(), owner);
}

// ---------------------------------------------------------------- keys

bool MonoPianoRoll::midiEvent(const N4Event* event)
{
    return sequencerMidiEvent(*this, event, active_, [this](const N4Event& e) { handleEvent(e); });
}

void MonoPianoRoll::handleEvent(const N4Event& e)
{
    const std::uint8_t kind = e.kind();
    // Controllers 120 and 123 are MIDI's all sound off and all notes off. Playback stops first,
    // then the message is passed on as well.
    if (kind == kN4ControlChange && (e.data1 == 120 || e.data1 == 123)) {
        stopPlayback();
        sendOut(e);
        return;
    }
    const bool noteKind = kind == kN4NoteOnGain || kind == kN4NoteOnRaw || kind == kN4NoteOff;
    if (!noteKind) {
        sendOut(e);
        return;
    }
    const int key = e.data1;
    // A note-on with velocity 0 counts as a release, as MIDI defines it.
    const bool on = kind != kN4NoteOff && e.data2 > 0;
    // carrying_ is set while blockUpdate replays a pending trigger or release. Without this test,
    // a phrase picked that way during recording would be handled as a recorded key instead of
    // selecting a phrase.
    if (record_.load() && !carrying_) {
        recordKey(key, e.data2, on);
        if (key >= kPhraseKey && key < kTransposeKey)
            return;
        if (key >= kTransposeKey) {
            if (on) {
                // One key at a time sounds through while recording: a new press first ends the
                // previous one. thruKey_ is cleared by the release of that same key, so a late
                // release of an older key leaves the newer one in place.
                if (thruKey_ >= 0)
                    sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(thruKey_), 0));
                thruKey_ = key;
            } else if (key == thruKey_) {
                thruKey_ = -1;
            }
            sendOut(e);
        }
        return;
    }
    if (key >= kTransposeKey && noteRange_.load() == kPlayNotes) {
        sendOut(e);
        return;
    }
    if (key < kPhraseKey)
        return; // consumed
    if (on)
        keyOn(e, key, e.data2);
    else
        keyOff(key);
}

void MonoPianoRoll::keyOn(const N4Event& e, int key, int velocity)
{
    // Keys from kPhraseKey up to kTransposeKey select a phrase, while higher ones transpose when
    // the note range says so. Either kind then starts playback or relocates it through
    // resyncPosition.
    const int oldPhrase = currentPhrase();
    if (key < kTransposeKey) {
        current_ = key - kPhraseKey;
    } else if (noteRange_.load() == kTransposePhrase) {
        // Key 60 means no transposition, so key 67 gives +7.
        const int t = key - 60;
        const int old = transpose_.exchange(t);
        if (t != old && isPlaying()) {
            // A sparse phrase may hold one long note for the whole loop, so waiting for the next
            // event would delay the new pitch. The difference in semitones is sent out at once
            // instead, and skipBackward_ keeps resyncPosition from going back to the note already
            // under way.
            if (sparse_) {
                N4Event g;
                g.type = 0x20;
                g.data1 = 0;
                const float diff = static_cast<float>(t - old);
                std::memcpy(&g.transpose, &diff, 4);
                g.reserved = 1;
                sendOut(g);
                skipBackward_ = true;
            } else {
                // Queued notes carry an output key worked out under the old transposition, so they
                // are dropped here. resyncPosition below queues the next one at the new pitch.
                queueControl(kSeqCancelAllButNoteOffs, 0);
            }
        }
        markViewStale();
        // Repeating the current transposition key during playback withdraws a pending stop and
        // leaves the position and the queue alone.
        if (t == old && isPlaying()) {
            stopRequest_ = false;
            return;
        }
    } else {
        markViewStale();
    }
    if (keyFollow_.load() && edited_.load() != currentPhrase()) {
        // The parameter is normalized over the phrase indices 0 to 11, so phrase 11 is 1.0.
        setParameter(kViewPhrase, currentPhrase() / 11.0f);
        pattNotice_ = true;
    }
    if (!heldPlay_.load())
        held_.add(static_cast<std::uint8_t>(key));
    lastKey_ = key;
    triggerVelocity_ = velocity;
    if (!isPlaying()) {
        // The clock runs at the Speed factor from the first note on (prepare takes the
        // host's rate alone, and no transport call may follow before playback starts).
        if (streamInfo)
            clock_.take(streamInfo, speed_.load(), true);
        playing_ = true;
        announcePlay(true);
        const double start = syncPosition(true, false);
        position_ = start;
        reports_.start(start);
    } else if (currentPhrase() != oldPhrase) {
        // A phrase change by an event of type 0x91 keeps the current position; other types take it
        // from the sync setting.
        position_ = syncPosition(false, e.type == 0x91);
    }
    playing_ = true;
    resyncPosition();
    // Playback is tested again because resyncPosition stops it when the phrase is empty and
    // recording is off.
    if (isPlaying())
        stopRequest_ = false;
}

void MonoPianoRoll::keyOff(int key)
{
    // Releasing the last key only posts a stop request, which blockUpdate carries out in a later
    // pass. Latch or held play normally keeps the phrase running, but stopOnRelease_ overrides
    // both.
    held_.remove(static_cast<std::uint8_t>(key));
    if (held_.count == 0) {
        if ((!latch_.load() && !heldPlay_.load()) || stopOnRelease_)
            stopRequest_ = true;
        return;
    }
    if (latch_.load())
        return;
    // Another key is still held: the notes that sounded under the released key end.
    for (int i = 0; i < sounding_.count;) {
        const int out = sounding_.keys[i];
        // triggerKey_ records, for each output key, the pressed key that was current when the note
        // began. The index stays put after a removal because the list closes up.
        if (triggerKey_[out & 127] == key) {
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(out), 0));
            sounding_.remove(static_cast<std::uint8_t>(out));
            triggerEvent_[out & 127] = -1;
            triggerKey_[out & 127] = -1;
        } else {
            ++i;
        }
    }
}

// ---------------------------------------------------------------- position

double MonoPianoRoll::syncPosition(bool fromStart, bool keep)
{
    // With keep set, the sync mode is bypassed: a start begins at 0 and a running phrase stays
    // where it is.
    const double pos = position_.load();
    if (keep)
        return fromStart ? 0.0 : pos;
    const PianoRollPhrase& r = phrases_[clampPattern(currentPhrase())];
    return phraseSyncPosition(sync_.load(), fromStart, hostClockPosition(streamInfo, speed_.load()), pos,
                              clock_.barLength, r.loopStart, r.loopEnd, 0.0);
}

void MonoPianoRoll::updateFirstEvent(int p)
{
    // Finds the event playback returns to when the loop wraps, relying on events being in time
    // order. It is -1 if none lies inside the loop or the first comes within 0.05 of its end: for
    // a loop end of 4, an event at 3.96 does not count. Code that changes a phrase's events or
    // loop must call this again, since resyncPosition and tickNote trust the stored index.
    const PianoRollPhrase& r = phrases_[clampPattern(p)];
    int f = -1;
    for (int i = 0; i < r.eventCount; ++i)
        if (r.events[i].time >= r.loopStart) {
            f = i;
            break;
        }
    if (f >= 0 && r.events[f].time >= r.loopEnd - 0.05f)
        f = -1;
    firstEvent_[clampPattern(p)] = f;
}

void MonoPianoRoll::resyncPosition()
{
    const int p = clampPattern(currentPhrase());
    const PianoRollPhrase& r = phrases_[p];
    // An empty phrase has nothing to schedule, so playback ends, except while recording, where it
    // must run on for notes to be added.
    if (r.eventCount <= 0) {
        if (!record_.load())
            stopPlayback();
        return;
    }
    // Upcoming notes belong to the old position and are cancelled, but pending note-offs stay
    // queued so that notes already sounding still end.
    queueControl(kSeqCancelAllButNoteOffs, 0);
    // Sparse means one or two events with the first longer than 3 beats.
    sparse_ = r.eventCount < 3 && r.events[0].length > 3.0f;
    const double span = r.loopEnd - r.loopStart;
    double pos = position_.load();
    int next = resumeEventIndex(r, pos);
    const int f = firstEvent_[p];
    if (next < 0) {
        // In a sparse phrase the search goes back to the last event before the loop end, so its
        // long note sounds without waiting for the next pass. For one event at 0 and a position of
        // 1.5, scheduleNextEvent finds it 1.5 beats late and plays it at once.
        if (sparse_ && !skipBackward_)
            next = lastEventBeforeLoopEnd(r, f);
        if (next < 0 && pos >= 0.0 && f >= 0) {
            // Nothing is left in this pass, so the position moves back by one loop and may turn
            // negative: at 3.5 in a loop of 4 it becomes -0.5, which puts an event at 0 half a
            // beat ahead.
            pos -= span;
            next = f;
        }
    }
    position_ = pos;
    nextIndex_ = next;
    if (isPlaying())
        scheduleNextEvent();
    // The flag covers a single relocation; left set, it would hold back the sparse restart on the
    // next one too.
    skipBackward_ = false;
}

void MonoPianoRoll::relocateIfPlaying()
{
    if (isPlaying())
        speedChange_ = true; // the next block relocates on the audio thread
}

// ---------------------------------------------------------------- scheduling

void MonoPianoRoll::scheduleNextEvent()
{
    // Queues one event, at nextIndex_, with its note-off. When that note comes due, tickNote
    // advances the index and calls here again, so playback is a chain that each played event
    // renews.
    const int p = clampPattern(currentPhrase());
    const PianoRollPhrase& r = phrases_[p];
    const int n = std::clamp(static_cast<int>(r.eventCount), 0, PianoRollPhrase::kCapacity);
    if (n <= 0) {
        if (!record_.load())
            stopPlayback();
        return;
    }
    const int i = nextIndex_;
    if (i < 0 || i >= n) {
        // No note is queued, so no tick will wrap the loop; freeRun_ makes process do it instead.
        freeRun_ = true;
        return;
    }
    freeRun_ = false;
    const PianoRollEvent& e = r.events[i];
    const double depth = grooveDepth_.load();
    const double pos = position_.load();
    const double spu = clock_.samplesPerClockBeat;
    double t = e.time + grooveOffset(e.time) * depth;
    lateness_ = 0.0;
    if (t < pos) {
        // A start already passed is moved to now, and the negative difference is kept for
        // tickNote, which marks notes more than half a beat late.
        lateness_ = t - pos;
        t = pos;
    }
    // Whole samples; the tiny allowance keeps a time on a sample from rounding to the one before.
    constexpr double kOnSample = 1e-6;
    const std::int32_t due = static_cast<std::int32_t>((t - pos) * spu + kOnSample);
    const int played = mapKeyToScale(e.note);
    const int j = i + 1 < n ? i + 1 : 0;
    const PianoRollEvent& next = r.events[j];
    const bool glide = (next.flags & PianoRollEvent::Glide) != 0;
    // The default of 100 stands for no glide and cannot match the test for a gap of 0 below. When
    // the next event is the first one again, the loop length is added: an event at 3.5 lasting
    // 0.5, followed by one at 0 in a loop of 4, gives 0 - 4 + 4 = 0.
    double gap = 100.0;
    if (glide)
        gap = next.time - (e.time + e.length) + (j == 0 ? r.loopEnd - r.loopStart : 0.0);
    int velocity = 0;
    // A muted event is still queued, with velocity 0, because its tick is what schedules the event
    // after it.
    if (!(e.flags & PianoRollEvent::Muted)) {
        double v = e.velocity;
        const float d = humanizeVelo_.load();
        if (d > 0.0f) {
            const int r1 = plat::rand(), r2 = plat::rand();
            // h is a random share of the humanize depth, and the velocity moves by that share
            // towards a second random value: 0.8 with h at 0.25 and a random 0.4 gives 0.6 + 0.1 =
            // 0.7.
            const double h = r2 * d / 32767.0;
            v = (1.0 - h) * v + h * r1 / 32767.0;
        }
        velocity = std::clamp(static_cast<int>(v * 127.0), 0, 127);
    }
    // The queued note carries its output key; a key outside 0..127 is queued as 255 and
    // never sounds.
    const int outKey = played + kNoteBase;
    const std::uint8_t noteByte = outKey >= 0 && outKey <= 127 ? static_cast<std::uint8_t>(outKey) : 255;
    N4Event note = N4Event::noteOn(noteByte, static_cast<std::uint8_t>(velocity), 1.0f);
    N4TimedEvent record = N4TimedEvent::note(note, due, i);
    enqueue(&record);
    if (velocity > 0 && noteByte != 255) {
        double end = e.time + e.length;
        const int f = firstEvent_[p];
        // A note may ring past the loop end unless the first event of the next pass starts before
        // it would finish. In a loop of 0 to 4, a note ending at 4.5 is cut to 4 if that event is
        // at 0.25.
        if (end > r.loopEnd && f >= 0 && r.events[f].time - r.loopStart < end - r.loopEnd)
            end = r.loopEnd;
        end += grooveOffset(end) * depth;
        std::int32_t offDue = static_cast<std::int32_t>((end - pos) * spu + kOnSample);
        // A glide to a different pitch with no gap releases the old note 10 samples late so that
        // the two overlap. Otherwise the release comes 5 samples early, ahead of a note that
        // follows directly.
        offDue += glide && mapKeyToScale(next.note) != played && gap == 0.0 ? 10 : -5;
        offDue = std::max(offDue, 0);
        queueControl(kSeqCancelLateNoteOffsOfKey, noteByte);
        N4TimedEvent off = N4TimedEvent::message(0x80, noteByte, 0, offDue, 0);
        enqueue(&off);
    }
}

void MonoPianoRoll::deliverDue(std::int32_t offset)
{
    N4TimedEvent& head = headEntry();
    if (head.type() == kN4TimedNote) {
        // The entry is copied before popHead because head refers to the queue's own storage, and
        // tickNote goes on to queue further entries.
        const N4TimedNote record = head.asNote();
        popHead();
        tickNote(record, offset);
        return;
    }
    if (head.type() == kN4TimedMessage) {
        const N4DelayedMessage m = head.asMessage();
        popHead();
        const int key = m.data1;
        // The note-off of the key now being recorded is held back, since the player is still
        // holding that note. The bound on key keeps the arrays below within their 128 entries.
        if (m.status == 0x80 && !(recordBits_.load() && key == recordingKey_.load()) && key <= 127) {
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(key), 0));
            sounding_.remove(static_cast<std::uint8_t>(key));
            triggerEvent_[key] = triggerKey_[key] = -1;
            crevNotice_ = true;
        }
        return;
    }
    popHead();
}

void MonoPianoRoll::tickNote(const N4TimedNote& record, std::int32_t offset)
{
    const int p = clampPattern(currentPhrase());
    PianoRollPhrase& r = phrases_[p];
    const int i = record.tag;
    // The tag is an index into the phrase as it was when queued. If edits have since shortened the
    // phrase, the record is dropped and playback finds its place again.
    if (i < 0 || i >= r.eventCount) {
        if (isPlaying())
            resyncPosition(); // the phrase changed under the record
        return;
    }
    bool sounds = true;
    if (record_.load() && recordBits_.load()) {
        // While a recording bit is set, existing events are deleted as playback reaches them. The
        // deletion shifts the indices, so the first event is updated and the schedule rebuilt.
        // Events flagged Recording survive but stay silent here, as the player's key already
        // sounded through.
        if (!(r.events[i].flags & PianoRollEvent::Recording)) {
            deleteEvent(r, i); // recording erases what it passes
            updateFirstEvent(p);
            markViewStale();
            resyncPosition();
            return;
        }
        sounds = false;
    }
    const PianoRollEvent& e = r.events[i];
    const int key = record.event.data1;
    const int velocity = record.event.data2;
    if (sounds && key <= 127) {
        NoteEvent out;
        out.event = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), 1.0f);
        out.event.type = kN4NoteOnExtended;
        out.event.reserved = 1;
        // Pan is stored from -1 to 1 and sent from 0 to 1, so the centre becomes 0.5.
        out.pan = (e.pan + 1.0f) * 0.5f;
        out.filter = e.filter;
        out.decay = e.decay;
        out.lateness = static_cast<float>(lateness_);
        // The glide message has to leave before the note-on that it applies to.
        if (e.flags & PianoRollEvent::Glide)
            sendOut(N4Event::message(0xB0, 0x54, 0x80));
        const int ring = noteOffs_.add(static_cast<float>(offset * (1.0 / clock_.sampleRate)),
                                       lateness_ < -0.5 ? i + 1000 : i, key - kNoteBase, nullptr);
        if (ring == NoteOffRing::kDoubleSameId) {
            N4DebugPrint(kN4DebugSequencer, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]", p, i);
        } else {
            // A note-off goes out before every note-on, with a value of 0 when the ring reports
            // the key free and 0x80 otherwise.
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(key), ring == NoteOffRing::kFree ? 0 : 0x80));
            sendOut(out.event);
            lastNote_ = out;
            if (velocity > 0) {
                if (!sounding_.contains(static_cast<std::uint8_t>(key)))
                    sounding_.add(static_cast<std::uint8_t>(key));
                // keyOff uses this pairing to end the notes of a released key, and deliverDue
                // clears it when the note-off is due.
                triggerEvent_[key] = i;
                triggerKey_[key] = lastKey_;
            }
        }
    }
    crevNotice_ = true;
    if (!isPlaying())
        return;
    lastPlayed_ = nextIndex_;
    ++nextIndex_;
    // The loop wraps as soon as its last event has been played, not when its end is reached. In a
    // loop of 4, a last event at 3 leaves the position at about -1, from which it counts up to the
    // next pass. If there is no first event, nextIndex_ becomes -1 and free running takes over.
    if (nextIndex_ >= r.eventCount || r.events[nextIndex_].time >= r.loopEnd) {
        position_ = position_.load() - (r.loopEnd - r.loopStart);
        nextIndex_ = firstEvent_[p];
        if (record_.load())
            clearRecordingFlags(r);
    }
    scheduleNextEvent();
}

// ---------------------------------------------------------------- blocks

void MonoPianoRoll::stopPlayback()
{
    stopRequest_ = false;
    // The exchange limits the announcement to a real change from playing to stopped. The rest runs
    // either way, so a stop request also silences output when nothing was playing.
    if (playing_.exchange(false))
        announcePlay(false);
    queueControl(kSeqEmptyQueue, 0);
    sounding_.clear();
    for (int k = 0; k < 128; ++k)
        triggerEvent_[k] = triggerKey_[k] = -1;
    noteOffs_.reset();
    sendAllNotesOff(*this);
    updateHoldState();
}

void MonoPianoRoll::blockUpdate(bool reset)
{
    // Each request is taken with an exchange, so one posted between blocks is served once. A reset
    // comes before the remaining steps and discards a pending trigger, preview and speed change.
    if (clearKeys_.exchange(false))
        held_.clear();
    if (stopAndMark_.exchange(false)) {
        if (held_.count > 0)
            stopOnRelease_ = true;
    }
    if (reset || resetRequest_.exchange(false)) {
        if (stopRequest_.load() || isPlaying())
            stopPlayback();
        pendingTrigger_ = -1;
        previewOn_ = -1;
        speedChange_ = false;
        if (heldPlay_.exchange(false))
            updateHoldState();
        return;
    }
    if (speedChange_.exchange(false) && isPlaying()) {
        // Flag 4 makes transport take the clock at the new speed and relocate even though the jump
        // is 0.
        transport(4, 0.0);
        resyncPosition();
    }
    if (stopRequest_.load())
        stopPlayback();
    carrying_ = true;
    const int trigger = pendingTrigger_.exchange(-1);
    if (trigger >= 0) {
        // A pending phrase is played as if its key had been pressed, with the last velocity, so it
        // follows the same path through keyOn as a real key.
        handleEvent(N4Event::message(0x90, static_cast<std::uint8_t>(kPhraseKey + trigger),
                                     static_cast<std::uint8_t>(triggerVelocity_)));
        lastTriggered_ = trigger;
    }
    const int release = pendingRelease_.exchange(-1);
    if (release >= 0)
        handleEvent(N4Event::message(0x80, static_cast<std::uint8_t>(kPhraseKey + release), 0));
    carrying_ = false;
    const int on = previewOn_.exchange(-1);
    if (on >= 0 && on + kNoteBase <= 127) {
        NoteEvent preview = lastNote_;
        preview.event = N4Event::noteOn(static_cast<std::uint8_t>(on + kNoteBase), 100, 1.0f);
        preview.event.type = kN4NoteOnExtended;
        preview.event.reserved = 1;
        sendOut(preview.event);
        previewKey_ = on;
    }
    if (previewOff_.exchange(-1) >= 0 && previewKey_ + kNoteBase <= 127)
        sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(previewKey_ + kNoteBase), 100));
}

void MonoPianoRoll::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    // When the part is switched off, the held keys are forgotten before the stop so that none of
    // them keeps it in a held state.
    if (activeSwitch_.switchedOff(active_.load())) {
        held_.clear();
        stopOnRelease_ = false;
        stopPlayback();
    }
    // Requests are handled before the queue, so a phrase triggered by the editor can already sound
    // in this block. The position moves on after the queue has run, because due times are counted
    // from the position at the start of the block.
    blockUpdate(false);
    processQueue(inputs, outputs, frames, flags, offset);
    updateHoldState();
    if (isPlaying()) {
        const int p = clampPattern(currentPhrase());
        PianoRollPhrase& r = phrases_[p];
        if (record_.load() || (posFollow_.load() && !dragActive_.load())) {
            double x = std::fmod(position_.load(), 16.0);
            if (x < 0.0)
                x += r.loopEnd - r.loopStart;
            // The view changes bar at 8.25 going up and at 7.75 going down; the gap keeps it from
            // flipping back and forth around 8.
            if (x > 8.25 && viewBar_.load() < 1.0f)
                setParameter(kViewBar, 1.0f);
            else if (x < 7.75 && viewBar_.load() > 0.0f)
                setParameter(kViewBar, 0.0f);
            const int ri = recordingIndex_.load();
            if (record_.load() && ri >= 0 && ri < r.eventCount) {
                const double g = grid_.load();
                PianoRollEvent& e = r.events[ri];
                // The note being recorded grows with the position in whole grid steps: at 1.4 with
                // a grid of 0.25 and a start at 1.0, the end rounds to 1.5 and the length is 0.5.
                // It is at least one step.
                const double len = std::floor((x + g / 2.0) / g) * g - e.time;
                e.length = static_cast<float>(std::max(len, g));
                markViewStale();
            }
        }
        double pos = position_.load() + frames * clock_.clockRate;
        // The position is wrapped here just for free running and empty phrases. In other cases
        // tickNote does it after the last event, and a second subtraction would put playback a
        // whole loop behind.
        if ((freeRun_ && pos >= r.loopEnd) || (r.eventCount == 0 && pos > r.loopEnd))
            pos -= r.loopEnd - r.loopStart;
        position_ = pos;
    }
    noteOffs_.advance(static_cast<float>(frames * (1.0 / clock_.sampleRate)));
    shownSounding_.store(sounding_.count > 0 ? sounding_.keys[0] : -1, std::memory_order_relaxed);
}

void MonoPianoRoll::transport(std::uint32_t flags, double jump)
{
    if (streamInfo)
        clock_.take(streamInfo, speed_.load(), true);
    // Flag 2 stops playback and drops held play. Otherwise a running phrase relocates on a jump of
    // more than 0.01 either way or on flag 4; smaller differences are ignored so that they do not
    // cancel queued notes.
    if (flags & 2) {
        heldPlay_ = false;
        stopPlayback();
        return;
    }
    if (isPlaying() && (jump > 0.01 || jump < -0.01 || (flags & 4))) {
        position_ = syncPosition(false, false);
        resyncPosition();
    }
}

// ---------------------------------------------------------------- recording

void MonoPianoRoll::clearRecordingFlags(PianoRollPhrase& phrase)
{
    for (int i = 0; i < phrase.eventCount; ++i)
        phrase.events[i].flags &= ~static_cast<std::uint32_t>(PianoRollEvent::Recording);
}

void MonoPianoRoll::recordKey(int key, int velocity, bool on)
{
    if (key >= kPhraseKey && key < kTransposeKey) {
        if (on)
            recordBits_ = recordBits_.load() | 2;
        else
            recordBits_ = recordBits_.load() & ~2;
        return;
    }
    if (key < kPhraseKey)
        return;
    if (!isPlaying())
        announcePlay(true);
    const int p = clampPattern(currentPhrase());
    PianoRollPhrase& r = phrases_[p];
    const double g = grid_.load();
    const double span = r.loopEnd - r.loopStart;
    const bool wasPlaying = isPlaying();
    double pos = wasPlaying ? position_.load() : syncPosition(true, false);
    // A negative position is the run-up to the next pass, which lies at the end of the loop: -0.5
    // in a loop of 4 from 0 is recorded at 3.5.
    if (pos < 0.0)
        pos += span;
    if (on) {
        const int ri = recordingIndex_.load();
        // A key pressed while another is still being recorded makes a glide, since recordingIndex_
        // is cleared only on the release of that key.
        const bool glide = ri >= 0 && recordingKey_.load() != key;
        // The start is rounded down to the grid, so 1.2 with a grid of 0.25 becomes 1.0.
        const double t = std::floor(pos / g) * g;
        const int i = addEvent(r, t, key - kNoteBase, velocity / 127.0f);
        if (i >= 0) {
            r.events[i].flags |= PianoRollEvent::Recording | (glide ? PianoRollEvent::Glide : 0u);
            // Resolving overlaps can move the event, so the index it returns is stored for the
            // length updates in process and on release.
            const int w = resolveOverlaps(r, i, g);
            recordingIndex_ = w;
            recordingKey_ = key;
        }
        if (!wasPlaying) {
            position_ = t;
            playing_ = true;
            // Held play keeps the phrase running after the key that started it is released.
            heldPlay_ = true;
            announcePlay(true);
        }
        recordBits_ = recordBits_.load() | 1;
        updateFirstEvent(p);
        resyncPosition();
    } else if (key == recordingKey_.load() && recordingIndex_.load() >= 0) {
        const int ri = recordingIndex_.load();
        if (ri < r.eventCount) {
            PianoRollEvent& e = r.events[ri];
            const double len = std::floor((pos + g / 2.0) / g) * g - e.time;
            e.length = static_cast<float>(std::max(len, g));
            e.flags &= ~static_cast<std::uint32_t>(PianoRollEvent::Recording);
            resolveOverlaps(r, ri, g);
        }
        recordingIndex_ = -1;
        if (!wasPlaying) {
            position_ = pos;
            playing_ = true;
            announcePlay(true);
        }
        recordBits_ = recordBits_.load() & ~1;
        resyncPosition();
    }
    markViewStale();
}

void MonoPianoRoll::setRecordMode(bool on)
{
    ++gesture_;
    selection_ = -1;
    postNotice('crev');
    record_ = on;
    recordBits_ = 0;
    // Marks left by an interrupted take are cleared, since tickNote would keep treating those
    // events as new and leave them silent.
    clearRecordingFlags(phrases_[clampPattern(currentPhrase())]);
    updateHoldState();
    postNotice('tran');
    // Without latch or held play, nothing is meant to keep the phrase going once recording ends.
    // The stop is requested here and carried out by blockUpdate.
    if (!on && isPlaying() && !latch_.load() && !heldPlay_.load())
        stopRequest_ = true;
    if (on)
        firstStep(edited_.load());
    else
        recordStep(currentPhrase());
    if (edited_.load() != currentPhrase())
        setParameter(kViewPhrase, currentPhrase() / 11.0f);
}

} // namespace N4
} // namespace Zel
