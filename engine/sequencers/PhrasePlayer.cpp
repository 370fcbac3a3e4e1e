/*
 * Turns incoming keys into a looping stream of timed phrase events. midiEvent keeps the set of
 * play keys and starts the phrase. relocate then chooses the next event, scheduleNext queues that
 * event for the play keys, and deliverDue sends it out and asks for the following one once the
 * queue has run empty. Events given to N4MidiPartArp::midiEvent are queued, while those given to
 * N4MidiPart::midiEvent go out at once. All timing is measured from position_, the phrase position
 * in beats at the start of the current block, which process advances only after the block has run.
 */
#include "engine/sequencers/PhrasePlayer.h"

#include <cstring>
#include <new>

#include "engine/core/N4DebugPrint.h"
#include "engine/sequencers/SequencerKit.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_onOff;
zqParameterTypeInt s_phrases("%d", nullptr, 0, 12);
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_swingModes("1/32|1/16/|1/8|1/4");

// The rows stand in the order of enum Param, because setParameter uses the index directly. Just
// the first five have a type object; the numbers from 5 to 28 double as the data codes under which
// setData takes files and names.
const zqParameterInfo s_params[PhrasePlayer::kParamCount] = {
    {0, "Latch", 0, 0.0f, "Latch On/Off", &s_onOff, nullptr, 0, nullptr},
    {1, "CurPhrase", 0, 0.0f, "Current Phrase", &s_phrases, nullptr, 0, nullptr},
    {2, "Polyphonic", 0, 1.0f, "Polyphonic On/Off", &s_onOff, nullptr, 0, nullptr},
    {3, "SwingDepth", 0, 0.0f, "Swing", &s_percent, nullptr, 0, nullptr},
    {4, "SwingMode", 0, 0.0f, "Swing Mode", &s_swingModes, nullptr, 0, nullptr},
    {5, "Phrase1", 0, 0.0f, "Phrase 1", nullptr, nullptr, 0, nullptr},
    {6, "Phrase2", 0, 0.0f, "Phrase 2", nullptr, nullptr, 0, nullptr},
    {7, "Phrase3", 0, 0.0f, "Phrase 3", nullptr, nullptr, 0, nullptr},
    {8, "Phrase4", 0, 0.0f, "Phrase 4", nullptr, nullptr, 0, nullptr},
    {9, "Phrase5", 0, 0.0f, "Phrase 5", nullptr, nullptr, 0, nullptr},
    {10, "Phrase6", 0, 0.0f, "Phrase 6", nullptr, nullptr, 0, nullptr},
    {11, "Phrase7", 0, 0.0f, "Phrase 7", nullptr, nullptr, 0, nullptr},
    {12, "Phrase8", 0, 0.0f, "Phrase 8", nullptr, nullptr, 0, nullptr},
    {13, "Phrase9", 0, 0.0f, "Phrase 9", nullptr, nullptr, 0, nullptr},
    {14, "Phrase10", 0, 0.0f, "Phrase 10", nullptr, nullptr, 0, nullptr},
    {15, "Phrase11", 0, 0.0f, "Phrase 11", nullptr, nullptr, 0, nullptr},
    {16, "Phrase12", 0, 0.0f, "Phrase 12", nullptr, nullptr, 0, nullptr},
    {17, "PhraseName1", 0, 0.0f, "PhraseName 1", nullptr, nullptr, 0, nullptr},
    {18, "PhraseName2", 0, 0.0f, "PhraseName 2", nullptr, nullptr, 0, nullptr},
    {19, "PhraseName3", 0, 0.0f, "PhraseName 3", nullptr, nullptr, 0, nullptr},
    {20, "PhraseName4", 0, 0.0f, "PhraseName 4", nullptr, nullptr, 0, nullptr},
    {21, "PhraseName5", 0, 0.0f, "PhraseName 5", nullptr, nullptr, 0, nullptr},
    {22, "PhraseName6", 0, 0.0f, "PhraseName 6", nullptr, nullptr, 0, nullptr},
    {23, "PhraseName7", 0, 0.0f, "PhraseName 7", nullptr, nullptr, 0, nullptr},
    {24, "PhraseName8", 0, 0.0f, "PhraseName 8", nullptr, nullptr, 0, nullptr},
    {25, "PhraseName9", 0, 0.0f, "PhraseName 9", nullptr, nullptr, 0, nullptr},
    {26, "PhraseName10", 0, 0.0f, "PhraseName 10", nullptr, nullptr, 0, nullptr},
    {27, "PhraseName11", 0, 0.0f, "PhraseName 11", nullptr, nullptr, 0, nullptr},
    {28, "PhraseName12", 0, 0.0f, "PhraseName 12", nullptr, nullptr, 0, nullptr},
};

// Swing unit in beats for each swing mode, with a quarter note as one beat: 1/32 is 0.125 and 1/4
// is 1.0.
const float kSwingUnits[4] = {0.125f, 0.25f, 0.5f, 1.0f};

} // namespace

// Scales the two halves separately so that both ends reach full bend: -8192 gives -1.0, -4096
// gives -0.5 and 4032 gives 0.5.
float PhrasePlayer::bendOf(int offset)
{
    // 8064 is what a high byte of 127 with a low byte of 0 yields (127 * 128 - 8192). Such a bend
    // already counts as full, and the low byte can't push it past 1.0.
    if (offset > 8064)
        return 1.0f;
    return offset > 0 ? static_cast<float>(offset) / 8064.0f : static_cast<float>(offset) / 8192.0f;
}

PhrasePlayer::PhrasePlayer(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    setParameterTable(s_params, kPublished, kParamCount);
}

PhrasePlayer::~PhrasePlayer() = default;

// Answers nullptr when the allocation fails instead of throwing.
zqDSP* PhrasePlayer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) PhrasePlayer(parent, streamInfo);
}

// Stores the value in the base class and keeps a decoded copy in a member, which the playing code
// reads.
void PhrasePlayer::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // These rows have no type object, so they must leave before toStep is called through the
    // pointer below.
    if (index >= kPhrase1) {
        zqDSP::setParameter(index, value);
        return;
    }
    const int step = s_params[index].type->toStep(value);
    // Index 12 names no phrase: the selection stays where it was.
    if (index == kCurPhrase && (step < 0 || step >= kPhrases))
        return;
    zqDSP::setParameter(index, value);
    switch (index) {
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        // With latch on, play keys outlive their release. Switching it off when no key is down
        // leaves nothing to end them, so the phrase stops here; with keys still down it plays on.
        if (playing_ && !latch_ && held_.count == 0) {
            stop();
            playKeys_.clear();
        }
        break;
    case kCurPhrase:
        current_ = step;
        // The running position is carried into the new phrase and folded to its length. If the new
        // phrase is empty, relocate stops playback.
        if (playing_)
            relocate(position_);
        break;
    case kPolyphonic: polyphonic_ = zqParameterType::isOn(value); break;
    case kSwingDepth: swingDepth_ = value; break;
    // The step is held to 0..3 so that it can't index outside the four units.
    case kSwingMode: swingUnit_ = kSwingUnits[step < 0 ? 0 : (step > 3 ? 3 : step)]; break;
    default: break;
    }
}

bool PhrasePlayer::prepare(zqStreamInfo* info)
{
    if (info)
        streamInfo = info;
    // Sends the five typed parameters through setParameter again, so that the decoded members
    // agree with the stored values before playing begins.
    for (int i = 0; i < kPhrase1; ++i) {
        const float v = static_cast<float>(getParameter(i));
        notifyObservers(1, i, v);
        setParameter(i, v);
    }
    if (info)
        rates_.take(streamInfo);
    stop();
    return true;
}

// The transport never starts the phrase, since only keys do that; a stop from the host ends it.
void PhrasePlayer::transport(std::uint32_t flags, double)
{
    rates_.follow(streamInfo);
    if (flags & zelPlugin::kTransportStopped)
        stop();
}

// Builds a whole phrase aside and publishes it at the end, so the audio thread never sees one half
// filled. Missing or empty data still publishes a phrase without events, which takes the place of
// the earlier one.
bool PhrasePlayer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const int p = bank_.fileSlot(code);
    if (p >= 0) {
        auto* phrase = new Phrase();
        double last = 0.0;
        readStoredFile(bank_.files[p], data, size, [&](const MidiFileEvent& e) {
            const int kind = e.status & 0xF0;
            // Only channel messages pass; the channel itself is dropped, so the file's channels
            // play as one.
            if (e.status < 0x80 || e.status > 0xEF)
                return;
            Event rec;
            // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the next
            // branch and is stored as 0x80.
            if (kind == 0x90 && e.data2 > 0)
                rec.event = N4Event::noteOn(e.data1, e.data2, 1.0f);
            else if (kind == 0x80 || kind == 0x90)
                rec.event = N4Event::message(0x80, e.data1, e.data2);
            else if (kind == 0xB0)
                rec.event = N4Event::message(0xB0, e.data1, e.data2);
            else if (kind == 0xE0)
                rec.event = N4Event::pitchState(12, 12, bendOf(e.data1 + 128 * e.data2 - 8192), 0.0f);
            else
                return;
            rec.time = static_cast<float>(e.time);
            last = rec.time;
            phrase->events.push_back(rec);
        });
        // Rounds up to whole bars so that the loop end lies past the last kept event. With
        // four-beat bars, a last event at 7.5 gives int(1.875) + 1 = 2 bars, or 8 beats. The bar
        // length is the one known while loading and isn't revised later.
        if (!phrase->events.empty())
            phrase->length = (static_cast<int>(last / rates_.barLength) + 1) * rates_.barLength;
        bank_.phrases[p].publish(phrase);
        return true;
    }
    const int n = bank_.nameSlot(code);
    if (n >= 0)
        return bank_.takeName(n, data, size);
    if (code == 'N4pc')
        return N4MidiPart::setData(code, data, size);
    return false;
}

// size is written without a test, so the caller must pass a valid pointer.
const void* PhrasePlayer::getData(std::int32_t code, std::int32_t* size)
{
    return bank_.answer(code, size);
}

// Besides freeing memory, this makes room: a slot whose old phrase has not been collected refuses
// to adopt another one.
void PhrasePlayer::idle()
{
    bank_.collectAll();
    zqDSP::idle();
}

// Ends playback but leaves held_ and playKeys_ as they are, so callers that want the keys
// forgotten clear them themselves.
void PhrasePlayer::stop()
{
    playing_ = false;
    stopSounding(*this);
    // The last bend sent may include the phrase's own share. Sending the live state again takes
    // that share out; the type is set because modulation_ may not have received a bend yet.
    N4Event m = modulation_;
    m.type = kN4PitchState;
    N4MidiPart::midiEvent(&m);
    sounding_.clear();
}

// Drops what is queued and picks up the current phrase at p beats, folded into its length.
void PhrasePlayer::relocate(double p)
{
    const Phrase* ph = phrase();
    // The length test also protects the folding loops below, which would never end with a length
    // of zero.
    if (!ph || ph->events.empty() || !(ph->length > 0.0)) {
        stop();
        return;
    }
    queueCommand(*this, kSeqEmptyQueue, 0);
    const double len = ph->length;
    while (p < 0.0)
        p += len;
    while (p > len)
        p -= len;
    position_ = p;
    const int n = static_cast<int>(ph->events.size());
    index_ = n;
    // The tolerance of 0.001 beats keeps an event lying exactly at p, so a start at 0.0 includes
    // the events at 0.0.
    for (int i = 0; i < n; ++i)
        if (ph->events[static_cast<std::size_t>(i)].time > p - 0.001) {
            index_ = i;
            break;
        }
    // Nothing is left in this pass, so the position moves one length back and the first event lies
    // ahead. With length 4, p = 3.9 and the last event at 3.5, the position becomes -0.1 and an
    // event at 0.0 is due in 0.1 beats.
    if (index_ == n) {
        position_ -= len;
        index_ = 0;
    }
    scheduleNext(0);
}

// Queues the records of a single phrase event; o is the sample offset in the block from which the
// next event is sought.
void PhrasePlayer::scheduleNext(std::int32_t o)
{
    if (!playing_)
        return;
    const Phrase* ph = phrase();
    if (!ph || ph->events.empty()) {
        stop();
        return;
    }
    const int n = static_cast<int>(ph->events.size());
    // The modulo matters after a phrase has been adopted while playing: index_ may still come from
    // a longer one.
    const Event& e = ph->events[static_cast<std::size_t>(index_ % n)];
    const double t = e.time + triangleWave(e.time, swingUnit_) * swingDepth_;
    double now = position_ + o * rates_.beatsPerSample;
    // An event behind the present moment belongs to the next pass. At position 3.9 in a phrase of
    // 4 beats, an event at 0.0 moves the position to -0.1 and comes 2205 samples later at 22050
    // samples a beat.
    if (t < now) {
        position_ -= ph->length;
        now -= ph->length;
    }
    const std::int32_t time = samplesAhead(t - position_, rates_.samplesPerBeat);
    switch (e.event.type) {
    case kN4NoteOnGain:
        for (int i = 0; i < playKeys_.count; ++i) {
            const int k = playKeys_.keys[i];
            // Key 36 plays the phrase as written; key 48 turns its note 60 into 72. The record is
            // tagged with the play key, so that a release can cancel just that key's notes.
            const int note = k - 36 + e.event.data1;
            if (note < 0 || note > 127)
                continue; // no such key
            N4Event on = e.event;
            on.data1 = static_cast<std::uint8_t>(note);
            N4TimedEvent r = N4TimedEvent::note(on, time, k);
            N4MidiPartArp::midiEvent(&r.asEvent());
        }
        break;
    case kN4NoteOff:
        for (int i = 0; i < playKeys_.count; ++i) {
            const int k = playKeys_.keys[i];
            const int note = k - 36 + e.event.data1;
            if (note < 0 || note > 127)
                continue;
            N4TimedEvent r = N4TimedEvent::message(0x80, static_cast<std::uint8_t>(note), e.event.data2, time, k);
            N4MidiPartArp::midiEvent(&r.asEvent());
        }
        break;
    // Controllers and bends act on the whole part, so they are queued once and not for each key.
    case kN4ControlChange: {
        N4TimedEvent r = N4TimedEvent::message(0xB0, e.event.data1, e.event.data2, time, kUntagged);
        N4MidiPartArp::midiEvent(&r.asEvent());
        break;
    }
    case kN4PitchState: {
        N4TimedEvent r = N4TimedEvent::pitchState(e.event.data1, e.event.data2, e.event.bendPosition,
                                                  e.event.pitchOffset, time, kUntagged);
        N4MidiPartArp::midiEvent(&r.asEvent());
        break;
    }
    default: N4DebugPrint(kN4DebugSequencer, "unkown type!"); break;
    }
    index_ = (index_ + 1) % n;
    // When nothing could be queued (no play key, or notes beyond the key range) a timer
    // keeps the phrase's time, so the next event follows in order.
    if (queuedCount() == 0) {
        N4TimedEvent r = N4TimedEvent::timer(time, kUntagged);
        N4MidiPartArp::midiEvent(&r.asEvent());
    }
}

// Sends the entry at the head of the queue. Each branch copies the record before popHead, because
// head refers to the entry being removed.
void PhrasePlayer::deliverDue(std::int32_t o)
{
    N4TimedEvent& head = headEntry();
    switch (head.type()) {
    case kN4TimedNote: {
        const N4TimedNote n = head.asNote();
        popHead();
        N4MidiPart::midiEvent(&n.event);
        if (!sounding_.contains(n.event.data1))
            sounding_.add(n.event.data1);
        // Remembers which key caused the note, so that releasing this key can end it.
        soundingKey_[n.event.data1 & 127] = static_cast<std::uint8_t>(n.tag);
        break;
    }
    case kN4TimedPitchState: {
        const N4TimedPitchState s = head.asPitchState();
        popHead();
        // Phrase bend and live bend add up and are limited to full range: 0.7 + 0.5 gives 1.0. The
        // ranges and the pitch offset come from the live state.
        float v = s.bendPosition + modulation_.bendPosition;
        v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        N4Event m = N4Event::pitchState(modulation_.data1, modulation_.data2, v, modulation_.pitchOffset);
        N4MidiPart::midiEvent(&m);
        break;
    }
    case kN4TimedMessage: {
        const N4DelayedMessage m = head.asMessage();
        popHead();
        const N4Event ev = N4Event::message(m.status, m.data1, m.data2);
        N4MidiPart::midiEvent(&ev);
        if (m.status == 0x80)
            sounding_.remove(m.data1);
        break;
    }
    default: popHead(); break;
    }
    // Waiting until the queue is empty lets all notes of one event, one for each play key, go out
    // before the next event is prepared.
    if (queuedCount() == 0 && playing_)
        scheduleNext(o);
}

void PhrasePlayer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    bank_.adoptAll();
    N4MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // This must follow the base call: offsets used during the block are counted from the block's
    // start.
    position_ += frames * rates_.beatsPerSample;
}

bool PhrasePlayer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    bank_.adoptAll();
    const std::uint8_t kind = event->kind();
    if (kind == kN4PitchState) {
        // Kept so that phrase bends can be added to it and stop can return to it.
        modulation_ = N4Event::pitchState(event->data1, event->data2, event->bendPosition, event->pitchOffset);
        modulation_.type = event->type;
        modulation_.reserved = event->reserved;
        return N4MidiPart::midiEvent(event);
    }
    const bool noteOn = (kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 > 0;
    const bool noteOff = kind == kN4NoteOff || ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 == 0);
    if (noteOn) {
        // Without polyphony the newest key takes over the phrase; the earlier ones remain in held_
        // until they are released.
        if (!polyphonic_)
            playKeys_.clear();
        const int shift = event->type == kN4NoteOnRaw ? 0 : static_cast<std::int8_t>(event->transpose & 0xFF);
        // Stored before the range test, so that the release of an ignored key computes the same
        // key and is ignored too.
        shift_[event->data1 & 127] = static_cast<std::int16_t>(shift);
        // The mask folds negative results above 127, so one test covers both ends: 5 - 12 becomes
        // 249 and 120 + 12 stays 132, and both are ignored.
        const int key = (event->data1 + shift) & 0xFF;
        if (key > 127)
            return true;
        if (!held_.contains(key))
            held_.add(key);
        if (!playKeys_.contains(key))
            playKeys_.add(key);
        // A key arriving at 0.05 beats or later joins the running phrase. Below that the phrase
        // starts again from 0, so chord keys struck almost together all get its first notes.
        if (!(playing_ && position_ >= 0.05)) {
            playing_ = true;
            index_ = 0;
            position_ = 0.0;
            relocate(0.0);
        }
        return true;
    }
    if (noteOff) {
        // Released with the shift its note-on carried.
        const int key = (event->data1 + shift_[event->data1 & 127]) & 0xFF;
        if (key > 127)
            return true;
        held_.remove(key);
        // With latch on, the released key goes on playing and only held_ forgets it.
        if (!latch_)
            playKeys_.remove(key);
        if (held_.count == 0) {
            if (!latch_) {
                playKeys_.clear();
                stop();
            }
        } else if (!latch_) {
            // Other keys are still down, so only this key's share ends: first its queued records,
            // then its sounding notes. The loop runs backwards because remove shortens the list it
            // walks.
            queueCommand(*this, kSeqCancelTag, key);
            for (int i = sounding_.count - 1; i >= 0; --i) {
                const int note = sounding_.keys[i];
                if (soundingKey_[note & 127] != key)
                    continue;
                const N4Event off = N4Event::message(0x80, static_cast<std::uint8_t>(note), 0);
                N4MidiPart::midiEvent(&off);
                sounding_.remove(note);
            }
        }
        return true;
    }
    return N4MidiPart::midiEvent(event);
}

} // namespace N4
} // namespace Zel
