// The poly phrase sequencer's playback: keys select, start, hold and transpose phrases;
// the position follows the song; each phrase event becomes a queued note and note-off
// with groove, humanize and legato timing; the tick turns due notes into output notes
// with dynamics and accents. Audio thread only: nothing here allocates or locks.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4DebugPrint.h"
#include "engine/sequencers/PhraseLoop.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {
// The twelve keys from kSplitKey up to this one, exclusive, choose phrases; keys from here upward
// play through, transpose or retrigger, depending on noteRange_.
constexpr int kTriggerTop = PolyPhraseSeq::kSplitKey + 12;
constexpr int kPlayNotes = 2, kTransposePhrase = 1;

void queueControl(N4MidiPartArp& part, std::uint8_t command, std::uint8_t argument)
{
    // The qualified call skips virtual dispatch, so the command reaches the base class directly
    // and does not come back through PolyPhraseSeq::midiEvent.
    N4Event c;
    c.type = kN4SequencerCommand;
    c.data1 = command;
    c.data2 = argument;
    part.N4MidiPartArp::midiEvent(&c);
}
} // namespace

// ---------------------------------------------------------------- reports

void PolyPhraseSeq::postReports() { reports_.post(*this); }

// ---------------------------------------------------------------- keys

bool PolyPhraseSeq::midiEvent(const N4Event* event)
{
    return sequencerMidiEvent(*this, event, active_, [this](const N4Event& e) { handleMidiEvent(e); });
}

void PolyPhraseSeq::handleMidiEvent(const N4Event& e)
{
    const std::uint8_t kind = e.kind();
    if (kind == kN4ControlChange && e.data1 == 64) {
        // The pedal counts as down above 100, not from the usual 64, so a value of 80 releases it.
        // Release stops the phrase at once when neither latch nor a held key keeps it going.
        hold_ = e.data2 > 100;
        if (isPlaying() && e.data2 <= 100 && !latch_.load() && heldInput_.count == 0)
            stopPlayback();
        reportPlayState();
        return;
    }
    if (kind == kN4ControlChange && (e.data1 == 120 || e.data1 == 123)) {
        stopPlayback();
        sendOut(e);
        return;
    }
    if ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && e.data2 > 0)
        return keyOn(e.data1, e.data2);
    if (kind == kN4NoteOff || kind == kN4NoteOnGain || kind == kN4NoteOnRaw)
        return keyOff(e.data1);
    sendOut(e);
}

void PolyPhraseSeq::keyOn(int key, int velocity)
{
    if (key < kSplitKey)
        return;
    // While recording, keys are captured instead of steering playback. carrying_ exempts the
    // triggers that blockUpdate feeds in, so those still select phrases. Keys from kTriggerTop up
    // are also passed straight to the output.
    if (record_.load() && !carrying_) {
        recordNote(key, velocity);
        if (key >= kTriggerTop)
            sendOut(N4Event::message(0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)));
        return;
    }
    if (key >= kTriggerTop && noteRange_.load() == kPlayNotes) {
        sendOut(N4Event::message(0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)));
        return;
    }
    auto activeScale = [this](int zone) {
        activeScaleMode_ = scaleMode_.load();
        activeScaleRoot_ = scaleRoot_.load();
        if (zone >= 0 && zone < kZones && zones_[zone].scaleCode > 0) {
            const int c = zones_[zone].scaleCode;
            // Codes from 1 up alternate between modes 1 and 2 for each root: code 1 gives mode 1
            // root 0, code 2 mode 2 root 0, code 3 mode 1 root 1, and code 24 mode 2 root 11.
            activeScaleMode_ = (c + 1) % 2 + 1;
            activeScaleRoot_ = (c - 1) / 2;
        }
    };
    activeScale(transposeZone_.load());
    scaleReport_ = true;
    const int oldPattern = currentPattern();
    const bool wasRunning = isPlaying();
    if (key < kTriggerTop) {
        current_ = key - kSplitKey;
        selectPlayingPhrase();
        updatePatternName();
        markEventsChanged();
        patternSetChanged_ = true;
    } else {
        const int j = key - kTriggerTop;
        activeScale(j);
        if (noteRange_.load() == kTransposePhrase && j < kZones) {
            transposeZone_ = j;
            const int old = transpose_.load();
            // Octave 2 is the neutral one: pitch class 7 with octave 2 gives 7, and pitch class 0
            // with octave 3 gives 12.
            const int now = zones_[j].pitchClass + 12 * zones_[j].octave - 24;
            transpose_ = now;
            updateTransposeName();
            if (wasRunning) {
                if (now == old)
                    return;
                // For a phrase of long notes the change in semitones, such as 7.0 when going from
                // 0 to 7, is sent as an event, its float bytes copied into the field. keepPlace_
                // then stops resyncPosition from picking the last event again.
                if (shortPhrase_) {
                    N4Event t;
                    t.type = 0x20;
                    const float diff = static_cast<float>(now - old);
                    std::memcpy(&t.transpose, &diff, 4);
                    const std::int16_t one = 1;
                    std::memcpy(&t.pitchOffset, &one, 2);
                    sendOut(t);
                    keepPlace_ = true;
                } else {
                    queueControl(*this, kSeqCancelNotesAndTimers, 0);
                }
            }
            markEventsChanged();
        }
    }
    if (!hold_.load())
        heldInput_.add(key);
    lastInputKey_ = key;
    triggerVelocity_ = velocity;
    if (wasRunning && currentPattern() == oldPattern) {
        resyncPosition();
    } else if (wasRunning) {
        position_ = syncPosition(false, false);
        resyncPosition();
    } else {
        selectPlayingPhrase();
        playing_ = true;
        reports_.play(true); // told at the next idle call, never from the audio thread
        const double start = syncPosition(true, false);
        position_ = start;
        reports_.start(start);
        resyncPosition();
    }
    // Withdraws a stop that an earlier key release asked for and that is not yet carried out, so
    // moving from one key to the next does not break the phrase.
    if (isPlaying())
        stopRequest_ = false;
}

void PolyPhraseSeq::keyOff(int key)
{
    if (key < kSplitKey)
        return;
    if (record_.load() && !carrying_) {
        recordNote(key, 0);
        if (key >= kTriggerTop)
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(key), 0));
        return;
    }
    if (key >= kTriggerTop && noteRange_.load() == kPlayNotes) {
        sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(key), 0));
        return;
    }
    heldInput_.remove(key);
    if (heldInput_.count == 0) {
        // The stop is just requested; blockUpdate carries it out at the next block, which leaves a
        // new key time to withdraw it. resetFlag_ asks for it even with latch or pedal on.
        if ((!latch_.load() && !hold_.load()) || resetFlag_)
            stopRequest_ = true;
        return;
    }
    if (latch_.load())
        return;
    // Another key is still held: the notes of the released key end.
    for (int i = 0; i < soundingOutput_.count;) {
        const int out = soundingOutput_.keys[i];
        if (soundingPlayKey_[out & 127] == key) {
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(out), 0));
            soundingOutput_.remove(out);
            soundingEvent_[out & 127] = -1;
            soundingPlayKey_[out & 127] = -1;
        } else {
            ++i;
        }
    }
}

// ---------------------------------------------------------------- position

void PolyPhraseSeq::selectPlayingPhrase()
{
    const int p = currentPattern();
    // Recording, or both limits at 100 or more, plays the stored phrase itself. Otherwise
    // processed_ is rebuilt here, so a later change to the phrase needs another call; blockUpdate
    // makes one when processedStale_ is set during playback.
    if (record_.load() || (maxLength_.load() >= 100.0 && repeatPeriod_.load() >= 100.0)) {
        playPhrase_ = &phrases_[p];
    } else {
        buildProcessedPhrase();
        playPhrase_ = &processed_;
    }
}

double PolyPhraseSeq::syncPosition(bool fromStart, bool keepPosition)
{
    const double pos = position_.load();
    if (keepPosition)
        return fromStart ? 0.0 : pos;
    const PhraseRecord& r = playPhrase_ ? *playPhrase_ : phrases_[currentPattern()];
    return phraseSyncPosition(sync_.load(), fromStart, hostClockPosition(streamInfo, speed_.load()), pos,
                              clock_.barLength, r.loopStart, r.loopEnd, fromStart ? r.loopStart : pos);
}

void PolyPhraseSeq::resyncPosition()
{
    if (!playPhrase_)
        selectPlayingPhrase();
    const PhraseRecord& r = *playPhrase_;
    if (r.eventCount <= 0) {
        if (!record_.load())
            stopPlayback();
        return;
    }
    queueControl(*this, kSeqCancelNotesAndTimers, 0);
    shortPhrase_ = r.eventCount < 3 && r.events[0].length > 3.0f;
    const double span = r.loopEnd - r.loopStart;
    double pos = position_.load();
    int next = resumeEventIndex(r, pos);
    const int loopIndex = loopIndex_[currentPattern()];
    // With no event ahead, a phrase of long notes would wait for the loop to come round. The last
    // event before the loop end is used instead, unless a transposition asked to keep the place.
    if (next < 0 && shortPhrase_ && !keepPlace_)
        next = lastEventBeforeLoopEnd(r, loopIndex);
    // Wraps early by moving the position back one span, so the loop's first event lies ahead. With
    // a loop from 0 to 4 and position 3.5, the position becomes -0.5 and an event at 0 is half a
    // beat away.
    if (next < 0 && pos >= 0.0 && loopIndex != -1 && loopIndex < r.eventCount) {
        next = loopIndex;
        pos -= span;
    }
    position_ = pos;
    nextEvent_ = next;
    if (isPlaying())
        scheduleNextEvent();
    keepPlace_ = false;
}

// ---------------------------------------------------------------- scheduling

void PolyPhraseSeq::scheduleNextEvent()
{
    // Queues one event and, for an audible note, its note-off. The chain continues when tickNote
    // advances nextEvent_ and calls back here, so an event has to be queued even when it is
    // silent.
    const PhraseRecord& r = *playPhrase_;
    if (r.eventCount <= 0) {
        if (!record_.load())
            stopPlayback();
        return;
    }
    if (nextEvent_ < 0 || nextEvent_ >= r.eventCount) {
        // Tells process() that no tick will wrap the position, so it has to do so itself.
        nothingScheduled_ = true;
        return;
    }
    nothingScheduled_ = false;
    const int i = nextEvent_;
    const PhraseEvent& e = r.events[i];
    const bool isNote = e.key < PhraseEvent::kModWheel;
    const double depth = grooveDepth_.load();
    const double pos = position_.load();
    const double spu = clock_.samplesPerClockBeat;
    double t = e.time;
    if (isNote)
        t += grooveOffset(t) * depth;
    timingOffset_ = 0.0;
    // A late event plays now and its lag is kept for tickNote: time 1.9 at position 2.0 gives an
    // offset of -0.1.
    if (t < pos) {
        timingOffset_ = t - pos;
        t = pos;
    }
    // Sample delays are whole samples; the tiny allowance keeps a time that lands on a
    // sample from being truncated to the one before by the position's rounding.
    constexpr double kOnSample = 1e-6;
    const std::int32_t onDelay = static_cast<std::int32_t>((t - pos) * spu + kOnSample);
    const int outKey = isNote ? mapKeyToScale(e.key + kNoteBase) : e.key;
    const int j = i + 1 < r.eventCount ? i + 1 : 0;
    const bool legato = (r.events[j].flags & PhraseEvent::Legato) != 0;
    const int nextKey = mapKeyToScale(r.events[j].key + kNoteBase);
    double gap = 100.0;
    // The rest between this note's end and the next start. The last event adds one loop span: in a
    // loop from 0 to 4, an event at 3 of length 1 followed by one at 0 gives a gap of 0.
    if (legato && isNote)
        gap = (r.events[j].time + (i == r.eventCount - 1 ? r.loopEnd - r.loopStart : 0.0)) - (e.time + e.length);
    int velocity = 0;
    // Muted and still recording events keep velocity 0 but are queued all the same, so the chain
    // goes on.
    if (!(e.flags & (PhraseEvent::Muted | PhraseEvent::Recording))) {
        const float h = humanizeVelo_.load();
        if (isNote && h > 0.0f) {
            const int r1 = plat::rand(), r2 = plat::rand();
            // w is a random share up to the humanize amount, mixing the level with a random one.
            // With h 0.5, r2 at 32767, r1 at 0 and level 0.8, the velocity is 0.4 * 127, cut to
            // 50.
            const double w = r2 * h / 32767.0;
            velocity = static_cast<int>(((1.0 - w) * e.level + w * r1 / 32767.0) * 127.0);
        } else {
            velocity = static_cast<int>(e.level * 127.0f);
        }
    }
    N4Event note = N4Event::noteOn(static_cast<std::uint8_t>(std::clamp(outKey, 0, 255)),
                                   static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)), 1.0f);
    N4TimedEvent record = N4TimedEvent::note(note, onDelay, i);
    enqueue(&record);
    if (isNote && velocity > 0 && outKey >= 0 && outKey <= 127) {
        double end = e.time + e.length;
        // A tail past the loop end is cut when the loop's first event starts inside it. In a loop
        // from 0 to 4, a note ending at 4.5 is cut to 4 if that event starts at 0, but rings on if
        // it starts at 1.
        const int s = loopIndex_[currentPattern()];
        if (end > r.loopEnd && s != -1 && s < r.eventCount && r.events[s].time - r.loopStart < end - r.loopEnd)
            end = r.loopEnd;
        end += grooveOffset(end) * depth;
        std::int32_t offDelay = static_cast<std::int32_t>((end - pos) * spu + kOnSample);
        // A legato change to another key ends 10 samples late so the notes overlap; otherwise the
        // note ends 5 samples early, so a repeated key is released before it is struck again.
        offDelay += legato && nextKey != outKey && gap == 0.0 ? 10 : -5;
        offDelay = std::max(offDelay, 0);
        // Goes in before the new note-off is queued, so the cancelling cannot catch that one as
        // well.
        queueControl(*this, kSeqCancelLateNoteOffsOfKey, static_cast<std::uint8_t>(outKey));
        N4TimedEvent off = N4TimedEvent::message(0x80, static_cast<std::uint8_t>(outKey), 0, offDelay, 0);
        enqueue(&off);
    }
}

void PolyPhraseSeq::deliverDue(std::int32_t offset)
{
    N4TimedEvent& head = headEntry();
    if (head.type() == kN4TimedNote) {
        N4TimedNote record = head.asNote();
        popHead();
        tickNote(record, offset);
        return;
    }
    if (head.type() == kN4TimedMessage) {
        const N4DelayedMessage m = head.asMessage();
        popHead();
        if (m.tag == 0) {
            sendOut(N4Event::message(m.status, m.data1, m.data2));
            if (m.status == 0x80) {
                soundingOutput_.remove(m.data1);
                soundingEvent_[m.data1 & 127] = -1;
            }
        }
        return;
    }
    popHead();
}

void PolyPhraseSeq::tickNote(N4TimedNote& record, std::int32_t offset)
{
    const PhraseRecord& r = playPhrase_ ? *playPhrase_ : phrases_[currentPattern()];
    const int index = record.tag;
    if (index < 0 || index >= r.eventCount) {
        if (isPlaying())
            resyncPosition(); // the phrase changed under the record
        return;
    }
    if (record_.load() && replace_ && !(r.events[index].flags & PhraseEvent::Recording)) {
        deleteEvent(currentPattern(), index); // replace-recording erases what it passes
        markEventsChanged();
        resyncPosition();
        return;
    }
    const PhraseEvent& e = r.events[index];
    const int key = record.event.data1;
    const int velocity = record.event.data2;
    if (e.key == PhraseEvent::kModWheel) {
        sendOut(N4Event::message(0xB0, 1, static_cast<std::uint8_t>(std::clamp(static_cast<int>(e.level), 0, 127))));
    } else if (e.key == PhraseEvent::kSustain) {
        sendOut(N4Event::message(0xB0, 64, static_cast<std::uint8_t>(std::clamp(static_cast<int>(e.level), 0, 127))));
    } else if (e.key == PhraseEvent::kPitchBend) {
        // A pitch bend message carries its low seven bits first: level holds them and pan the high
        // seven.
        sendOut(N4Event::message(0xE0, static_cast<std::uint8_t>(std::clamp(static_cast<int>(e.level), 0, 127)),
                                 static_cast<std::uint8_t>(std::clamp(static_cast<int>(e.pan), 0, 127))));
    } else if (e.key < PhraseEvent::kModWheel && velocity > 0 && key <= 127) {
        // Dynamics scales the distance from 0.5: velocity 127 at dynamics 0.5 gives 0.75, and
        // dynamics 0 brings every note to 0.5. The lower bound keeps a note from reaching velocity
        // 0.
        double v = (velocity / 127.0 - 0.5) * dynamics_.load() + 0.5;
        v = std::clamp(v, 1.0 / 126.0, 1.0);
        v = std::clamp(v + veloOffset_.load(), 1.0 / 126.0, 1.0);
        const double a = accent_.load();
        if (a > 0.0) {
            const double period = accentPeriod_.load();
            // d becomes the distance to the nearest accent point on either side. With period 1,
            // time 1.995 has remainder 0.995 and so d 0.005, close enough to count as on point 2.
            double d = std::fmod(static_cast<double>(e.time), period);
            if (d > period * 0.5)
                d = std::fabs(d - period);
            const bool even = static_cast<int>(e.time / period + 0.5) % 2 == 0;
            // Notes off the points, and those on even points when offBeatAccent_ is set, are
            // softened; the rest are raised. At accent 1 a level of 0.5 becomes about 0.26 or
            // 0.95.
            if (d >= 0.01 || (even && offBeatAccent_.load()))
                v = std::max(v / (1.0 + 0.9 * a), 1.0 / 127.0);
            else
                v = std::min(v * (1.0 + 0.9 * a), 1.0);
        }
        PhraseNoteEvent out;
        out.event = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(v * 127.0 + 0.01), 1.0f);
        out.event.type = kN4NoteOnExtended;
        out.event.reserved = 1;
        out.event.gain = 1.0f;
        out.pan = e.pan;
        out.cutoff = e.cutoff;
        out.decay = e.decay;
        out.timingOffset = static_cast<float>(timingOffset_);
        const int ring = noteOffs_.add(static_cast<float>(offset / clock_.sampleRate), key, index, nullptr);
        if (ring == NoteOffRing::kDoubleSameId) {
            N4DebugPrint(kN4DebugSequencer, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]",
                         currentPattern(), index);
        } else {
            if (e.flags & PhraseEvent::Legato)
                sendOut(N4Event::message(0xB0, 84, 128));
            // The note-off has to precede the note-on of the same key, or it would end the new
            // note.
            sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(key), ring == NoteOffRing::kFree ? 0 : 128));
            sendOut(out.event);
            if (!soundingOutput_.contains(key))
                soundingOutput_.add(key);
            soundingEvent_[key] = index;
            // keyOff looks here to find which sounding notes came from the released key.
            soundingPlayKey_[key] = lastInputKey_;
        }
    }
    if (!isPlaying())
        return;
    lastEvent_ = nextEvent_;
    ++nextEvent_;
    // The loop ends at the first event at or past loopEnd, even if more follow. Moving the
    // position back one span keeps the distance to the loop's first event right.
    if (nextEvent_ >= r.eventCount || r.events[nextEvent_].time >= r.loopEnd) {
        position_ = position_.load() - (r.loopEnd - r.loopStart);
        nextEvent_ = loopIndex_[currentPattern()];
    }
    scheduleNextEvent();
}

// ---------------------------------------------------------------- blocks

void PolyPhraseSeq::stopPlayback()
{
    stopRequest_ = false;
    if (playing_.exchange(false)) {
        reports_.play(false);
    }
    queueControl(*this, kSeqEmptyQueue, 0);
    soundingOutput_.clear();
    for (auto& k : soundingEvent_)
        k = -1;
    for (auto& k : soundingPlayKey_)
        k = -1;
    noteOffs_.reset();
    // Emptying the queue also dropped the waiting note-offs, so sounding notes are ended here.
    sendAllNotesOff(*this);
    reportPlayState();
    markEventsChanged();
}

void PolyPhraseSeq::blockUpdate(bool reset)
{
    const std::uint32_t r = requests_.take();
    const bool stop = stopRequest_.exchange(false);
    if (r & kRequestClearKeys)
        heldInput_.clear();
    if (reset || (r & kRequestReset)) {
        if (stop || isPlaying())
            stopPlayback();
        pendingTrigger_ = -1;
        previewOn_ = -1;
        if (hold_.exchange(false))
            reportPlayState();
        return;
    }
    if (r & kRequestStopAndReset) {
        // The queue count has to be read before stopPlayback empties the queue.
        resetFlag_ = resetFlag_ || queuedCount() > 0;
        stopPlayback();
    }
    bool resync = (r & kRequestResync) != 0;
    if (processedStale_.exchange(false) && isPlaying() && !stop) {
        selectPlayingPhrase();
        resync = true;
    }
    if (resync && isPlaying()) {
        transport(4, 0.0);
        resyncPosition();
    } else if (resync) {
        applyRates();
    }
    // Runs ahead of the triggers below, so a phrase triggered in the same block starts after the
    // stop instead of being ended by it.
    if (stop)
        stopPlayback();
    const int trigger = pendingTrigger_.exchange(-1);
    carrying_ = true;
    if (trigger >= 0) {
        handleMidiEvent(N4Event::message(0x90, static_cast<std::uint8_t>(kSplitKey + trigger),
                                         static_cast<std::uint8_t>(triggerVelocity_)));
        lastTriggered_ = trigger;
    }
    const int release = pendingRelease_.exchange(-1);
    if (release >= 0)
        handleMidiEvent(N4Event::message(0x80, static_cast<std::uint8_t>(kSplitKey + release), 0));
    carrying_ = false;
    const int on = previewOn_.exchange(-1);
    if (on >= 0) {
        sendOut(N4Event::noteOn(static_cast<std::uint8_t>(std::clamp(on + kNoteBase, 0, 127)), 100, 1.0f));
        lastPreview_ = on;
    }
    if (previewOff_.exchange(-1) >= 0)
        sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(std::clamp(lastPreview_ + kNoteBase, 0, 127)), 100));
}

void PolyPhraseSeq::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    blockUpdate(false);
    processQueue(inputs, outputs, frames, flags, offset);
    if (isPlaying()) {
        const PhraseRecord& r = playPhrase_ ? *playPhrase_ : phrases_[currentPattern()];
        double pos = position_.load() + frames * clock_.clockRate;
        // tickNote wraps the position when it passes the last event of the loop. This covers the
        // cases where no tick will come, an empty phrase or nothing scheduled, so the span is not
        // subtracted twice.
        if ((nothingScheduled_ && pos >= r.loopEnd) || (r.eventCount == 0 && pos > r.loopEnd))
            pos -= r.loopEnd - r.loopStart;
        position_ = pos;
    }
    reportPlayState();
    noteOffs_.advance(static_cast<float>(frames / clock_.sampleRate));
    if (record_.load())
        recordStep(frames);
    if (listUpkeep_) {
        const PhraseRecord& r = playPhrase_ ? *playPhrase_ : phrases_[currentPattern()];
        int n = 0;
        for (int i = 0; i < soundingOutput_.count && n < kSoundingListSize; ++i) {
            const int index = soundingEvent_[soundingOutput_.keys[i] & 127];
            if (index < 0 || index >= r.eventCount)
                continue; // this key only; the list goes on
            if (r.events[index].flags & PhraseEvent::Recording)
                continue;
            soundingList_[n++] = index;
        }
        soundingCount_ = n;
    }
    shownSounding_.store(soundingOutput_.count > 0 ? soundingOutput_.keys[0] : -1, std::memory_order_relaxed);
    std::uint32_t classes = 0;
    // One bit per pitch class whatever the octave: keys 60, 64 and 67 give bits 0, 4 and 7, or
    // 0x91.
    for (int i = 0; i < soundingOutput_.count; ++i)
        classes |= 1u << (soundingOutput_.keys[i] % 12);
    shownClasses_.store(classes, std::memory_order_relaxed);
}

int PolyPhraseSeq::soundingEvents(int* list) const
{
    // list needs room for kSoundingListSize entries; with a null list the call just returns the
    // count.
    const int n = soundingCount_.load();
    for (int i = 0; list && i < n; ++i)
        list[i] = soundingList_[i];
    return n;
}

void PolyPhraseSeq::transport(std::uint32_t flags, double jump)
{
    if (streamInfo)
        clock_.take(streamInfo, speed_.load(), true);
    if (flags & 2) {
        stopPlayback();
        return;
    }
    // Jumps within 0.01 either way are ignored unless flag 4 forces a resync.
    if (!reportGuard_ && isPlaying() && (jump > 0.01 || jump < -0.01 || (flags & 4))) {
        position_ = syncPosition(false, false);
        resyncPosition();
    }
}

} // namespace N4
} // namespace Zel
