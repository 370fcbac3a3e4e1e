/*
 * Loops drum phrases that trigger keys switch on and off, by letting a delivered event queue the
 * one after it. startPhrase queues the first event; deliverDue passes the due event on and calls
 * scheduleNext while the phrase still plays. The phrase positions hold the beat at the start of
 * the current block and move on after the block's events are delivered. setData builds a new
 * phrase apart from the playing one and publishes it through the bank, and process and midiEvent
 * adopt it before they use any phrase.
 */
#include "engine/sequencers/DrumPlayer.h"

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
zqParameterTypeString s_octaves("C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7");
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_swingModes("1/32|1/16/|1/8|1/4");

const zqParameterInfo s_params[DrumPlayer::kParamCount] = {
    {0, "Latch", 0, 1.0f, "Latch On/Off", &s_onOff, nullptr, 0, nullptr},
    {1, "TriggerOctave", 0, 0.3f, "Trigger Octave", &s_octaves, nullptr, 0, nullptr},
    {2, "SwingDepth", 0, 0.0f, "Swing", &s_percent, nullptr, 0, nullptr},
    {3, "SwingMode", 0, 0.0f, "Swing Mode", &s_swingModes, nullptr, 0, nullptr},
    {4, "Phrase1", 0, 0.0f, "Phrase 1", nullptr, nullptr, 0, nullptr},
    {5, "Phrase2", 0, 0.0f, "Phrase 2", nullptr, nullptr, 0, nullptr},
    {6, "Phrase3", 0, 0.0f, "Phrase 3", nullptr, nullptr, 0, nullptr},
    {7, "Phrase4", 0, 0.0f, "Phrase 4", nullptr, nullptr, 0, nullptr},
    {8, "Phrase5", 0, 0.0f, "Phrase 5", nullptr, nullptr, 0, nullptr},
    {9, "Phrase6", 0, 0.0f, "Phrase 6", nullptr, nullptr, 0, nullptr},
    {10, "Phrase7", 0, 0.0f, "Phrase 7", nullptr, nullptr, 0, nullptr},
    {11, "Phrase8", 0, 0.0f, "Phrase 8", nullptr, nullptr, 0, nullptr},
    {12, "Phrase9", 0, 0.0f, "Phrase 9", nullptr, nullptr, 0, nullptr},
    {13, "Phrase10", 0, 0.0f, "Phrase 10", nullptr, nullptr, 0, nullptr},
    {14, "Phrase11", 0, 0.0f, "Phrase 11", nullptr, nullptr, 0, nullptr},
    {15, "Phrase12", 0, 0.0f, "Phrase 12", nullptr, nullptr, 0, nullptr},
    {16, "PhraseName1", 0, 0.0f, "PhraseName 1", nullptr, nullptr, 0, nullptr},
    {17, "PhraseName2", 0, 0.0f, "PhraseName 2", nullptr, nullptr, 0, nullptr},
    {18, "PhraseName3", 0, 0.0f, "PhraseName 3", nullptr, nullptr, 0, nullptr},
    {19, "PhraseName4", 0, 0.0f, "PhraseName 4", nullptr, nullptr, 0, nullptr},
    {20, "PhraseName5", 0, 0.0f, "PhraseName 5", nullptr, nullptr, 0, nullptr},
    {21, "PhraseName6", 0, 0.0f, "PhraseName 6", nullptr, nullptr, 0, nullptr},
    {22, "PhraseName7", 0, 0.0f, "PhraseName 7", nullptr, nullptr, 0, nullptr},
    {23, "PhraseName8", 0, 0.0f, "PhraseName 8", nullptr, nullptr, 0, nullptr},
    {24, "PhraseName9", 0, 0.0f, "PhraseName 9", nullptr, nullptr, 0, nullptr},
    {25, "PhraseName10", 0, 0.0f, "PhraseName 10", nullptr, nullptr, 0, nullptr},
    {26, "PhraseName11", 0, 0.0f, "PhraseName 11", nullptr, nullptr, 0, nullptr},
    {27, "PhraseName12", 0, 0.0f, "PhraseName 12", nullptr, nullptr, 0, nullptr},
};

// Swing periods in beats, in the order of the Swing Mode items: 1/32 is 0.125 of a quarter-note
// beat, 1/4 is a whole one.
const float kSwingPeriods[4] = {0.125f, 0.25f, 0.5f, 1.0f};

} // namespace

// The name ends at the first zero byte or at size, whichever comes first. One longer than 125
// characters is refused whole rather than cut, and the slot then keeps its old text.
bool takePhraseName(char (&slot)[128], const void* data, std::int32_t size)
{
    if (!data || size < 0 || size > 128)
        return false;
    const char* text = static_cast<const char*>(data);
    std::int32_t n = 0;
    while (n < size && text[n])
        ++n;
    if (n > 125)
        return false;
    // Clearing the whole slot supplies the terminating zero and removes the tail of a longer
    // earlier name.
    std::memset(slot, 0, sizeof slot);
    std::memcpy(slot, text, static_cast<std::size_t>(n));
    return true;
}

DrumPlayer::DrumPlayer(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    setParameterTable(s_params, kPublished, kParamCount);
}

DrumPlayer::~DrumPlayer() = default;

zqDSP* DrumPlayer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) DrumPlayer(parent, streamInfo);
}

void DrumPlayer::setParameter(std::int32_t index, float value)
{
    // The phrase and name rows have no parameter type, so the toStep call below must not be
    // reached for them.
    if (index < 0 || index >= kPhrase1)
        return;
    zqDSP::setParameter(index, value);
    const int step = s_params[index].type->toStep(value);
    switch (index) {
    case kLatch:
        latch_.store(zqParameterType::isOn(value));
        // With Latch going off and no trigger key down, whatever still plays was kept alive by
        // Latch alone and ends here. While a key is held nothing is stopped at this point.
        if (!latch_.load() && held_.count == 0)
            for (int p = 0; p < kPhrases; ++p)
                if (playing_[p]) {
                    stopAll();
                    break;
                }
        break;
    // The base is a multiple of 12, which midiEvent relies on to get the phrase number from the
    // key. Step 3 gives note 36, the value the member starts with.
    case kTriggerOctave: triggerBase_.store(12 * step); break;
    case kSwingDepth: swingDepth_.store(value); break;
    case kSwingMode: swingPeriod_.store(kSwingPeriods[step < 0 ? 0 : (step > 3 ? 3 : step)]); break;
    default: break;
    }
}

bool DrumPlayer::prepare(zqStreamInfo* info)
{
    if (info)
        streamInfo = info;
    // Replays the stored values so that the atomics agree with them. It ends before kPhrase1
    // because setParameter ignores the rows from there on.
    for (int i = 0; i < kPhrase1; ++i)
        setParameter(i, static_cast<float>(getParameter(i)));
    rates_.take(streamInfo);
    stopAll();
    return true;
}

void DrumPlayer::transport(std::uint32_t flags, double)
{
    rates_.follow(streamInfo);
    if (flags & zelPlugin::kTransportStopped)
        stopAll();
}

// Tries the code as a phrase file, then as a phrase name, then as 'N4pc', and answers false for
// anything else.
bool DrumPlayer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const int p = bank_.fileSlot(code);
    if (p >= 0) {
        // The phrase is filled completely before publish, so the playing side does not meet a
        // half-read one.
        auto* phrase = new Phrase();
        double last = 0.0;
        // Only note-offs and note-ons (status 0x80 to 0x9F) are kept. A note-on with velocity 0 is
        // stored as a note-off, as MIDI defines it.
        readStoredFile(bank_.files[p], data, size, [&](const MidiFileEvent& e) {
            if (e.status < 0x80 || e.status > 0x9F)
                return;
            Event rec;
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                rec.event = N4Event::noteOn(e.data1, e.data2, 1.0f);
            else
                rec.event = N4Event::message(0x80, e.data1, e.data2);
            rec.time = static_cast<float>(e.time);
            last = e.time;
            phrase->events.push_back(rec);
        });
        // The loop length is rounded up to whole bars, with 4 beats assumed when no bar length is
        // known. With 4-beat bars a last event at 3.5 gives 4 beats, while one at exactly 4.0
        // gives 8.
        const double bar = rates_.barLength > 0.0 ? rates_.barLength : 4.0;
        phrase->length = (static_cast<int>(last / bar) + 1) * bar;
        N4DebugPrint(kN4DebugSequencer, "eveNum = %d", static_cast<int>(phrase->events.size()));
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

const void* DrumPlayer::getData(std::int32_t code, std::int32_t* size)
{
    return bank_.answer(code, size);
}

void DrumPlayer::idle()
{
    bank_.collectAll();
    zqDSP::idle();
}

void DrumPlayer::startPhrase(int p)
{
    playing_[p] = true;
    next_[p] = 0;
    position_[p] = 0.0;
    scheduleNext(p, 0);
}

// The cancelled queue entry may have been a note-off, so the notes still sounding are ended here
// by hand. They go straight to N4MidiPart::midiEvent, since this class's own midiEvent could take
// them for trigger keys.
void DrumPlayer::stopPhrase(int p)
{
    playing_[p] = false;
    queueCommand(*this, kSeqCancelTag, p);
    HeldNotes& s = sounding_[p];
    for (int i = 0; i < s.count; ++i) {
        const N4Event off = N4Event::message(0x80, static_cast<std::uint8_t>(s.keys[i]), 0);
        N4MidiPart::midiEvent(&off);
    }
    s.clear();
}

void DrumPlayer::stopAll()
{
    for (bool& p : playing_)
        p = false;
    queueCommand(*this, kSeqEmptyQueue, 0);
    sendAllNotesOff(*this);
}

// Queues the next event of phrase p, where offset is the current sample within the block. A phrase
// without events queues nothing.
void DrumPlayer::scheduleNext(int p, std::int32_t offset)
{
    const Phrase* phrase = bank_.phrases[p].live();
    if (!phrase || phrase->events.empty())
        return;
    const int n = static_cast<int>(phrase->events.size());
    // The modulo matters when a shorter phrase was adopted in mid-loop: index 10 in a phrase of 4
    // events becomes 2.
    const int e = next_[p] % n;
    const Event& ev = phrase->events[static_cast<std::size_t>(e)];
    double pos = offset * rates_.beatsPerSample + position_[p];
    double d = ev.time;
    N4DebugPrint(kN4DebugSequencer, "id%d pos=%f play %f", p, pos, d);
    d += triangleWave(static_cast<float>(d), swingPeriod_.load()) * swingDepth_.load();
    // An event behind the current position belongs to the next round, so the position moves back
    // by one loop. With length 4, position 3.9 and an event at 0.0, the position becomes -0.1 and
    // the event lies 0.1 beats ahead.
    if (pos > d) {
        position_[p] -= phrase->length;
        pos -= phrase->length;
    }
    const std::int32_t delay = samplesAhead(d - pos, rates_.samplesPerBeat);
    // Queue times count from the start of the block: the wait counts from the tick.
    const std::int32_t due = offset + delay;
    if (ev.event.type == kN4NoteOnGain) {
        // The tag p lets deliverDue find the phrase again and lets stopPhrase cancel just this
        // phrase's entry.
        N4TimedEvent t = N4TimedEvent::note(ev.event, due, p);
        N4MidiPartArp::midiEvent(&t.asEvent());
    } else if (ev.event.type == kN4NoteOff) {
        N4TimedEvent t = N4TimedEvent::message(0x80, ev.event.data1, ev.event.data2, due, p);
        N4MidiPartArp::midiEvent(&t.asEvent());
    } else {
        N4DebugPrint(kN4DebugSequencer, "unkown type!");
    }
    next_[p] = (e + 1) % n;
    N4DebugPrint(kN4DebugSequencer, "trigger event:%d wait:%d id%d", e, delay, p);
}

void DrumPlayer::deliverDue(std::int32_t offset)
{
    N4TimedEvent& head = headEntry();
    const std::uint8_t type = head.type();
    int phrase = -1;
    if (type == kN4TimedNote) {
        N4TimedNote& n = head.asNote();
        phrase = n.tag;
        if (phrase >= 0 && phrase < kPhrases)
            sounding_[phrase].add(n.event.data1);
        // Copied before popHead, because n refers to the queue entry that is about to go.
        const N4Event ev = n.event;
        popHead();
        N4MidiPart::midiEvent(&ev);
    } else if (type == kN4TimedMessage && head.asMessage().status == 0x80) {
        const N4DelayedMessage m = head.asMessage();
        phrase = m.tag;
        popHead();
        if (phrase >= 0 && phrase < kPhrases)
            sounding_[phrase].remove(m.data1);
        const N4Event off = N4Event::message(0x80, m.data1, m.data2);
        N4MidiPart::midiEvent(&off);
    } else {
        popHead();
    }
    // Keeps the loop going: without this call the phrase would fall silent after one event. A
    // phrase stopped in the meantime is not continued.
    if (phrase >= 0 && phrase < kPhrases && playing_[phrase])
        scheduleNext(phrase, offset);
}

void DrumPlayer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    bank_.adoptAll();
    N4MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // Runs after the base class, because scheduleNext adds its offset to the position at the
    // block's start. At 120 BPM and 48000 Hz, 512 frames add about 0.0213 beats.
    for (double& pos : position_)
        pos += frames * rates_.beatsPerSample;
}

bool DrumPlayer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    bank_.adoptAll();
    const bool on = event->isNoteOn() && event->kind() != kN4NoteOnExtended;
    const bool off = event->isNoteOff() || ((event->kind() == kN4NoteOnGain) && event->data2 == 0);
    if (!on && !off)
        return N4MidiPart::midiEvent(event);
    const int k = event->data1;
    const int base = triggerBase_.load();
    if (k < base || k >= base + kPhrases)
        return N4MidiPart::midiEvent(event);
    // Works because the base is a multiple of 12: with base 36, key 38 gives phrase 2.
    const int p = k % kPhrases;
    if (on && !off) {
        if (!held_.contains(k))
            held_.add(k);
        // Pressing the key of a phrase that already plays does not restart it.
        if (!playing_[p])
            startPhrase(p);
        return true;
    }
    held_.remove(k);
    // With Latch on, a release only updates the held keys and the phrase runs on.
    if (!latch_.load() && playing_[p])
        stopPhrase(p);
    return true;
}

} // namespace N4
} // namespace Zel
