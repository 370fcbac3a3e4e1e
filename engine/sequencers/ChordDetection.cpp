/*
 * Recognises the chord held on the keys and either plays its root note or replays a stored MIDI
 * phrase fitted to it. A note event updates the held keys, recognise derives type, root and
 * octave, and then, depending on the sequencer switch, triggerRoot queues one delayed note or
 * resync picks up the phrase at its current position. Phrase events form a chain: schedule queues
 * one, and deliverDue calls schedule again once the queue has run empty. Parameter changes and
 * phrase loads post bits in requests_, which process works off before it runs the queue.
 */
#include "engine/sequencers/ChordDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/content/MidiFileReader.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/QueueCommand.h"
#include "engine/sequencers/SequencerKit.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

using CD = ChordDetection;

zqParameterTypeString s_triggers("NoteOn|NoteOn/NoteOff");
zqParameterTypeInt s_window("%d", " ms", 0, 200);
zqParameterTypeOnOff s_onOff;
zqParameterTypeInt s_phraseIndex("%d", nullptr, 0, 12);
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_swings("1/32|1/16/|1/8|1/4");

// The number is used both as an offset and as text: PHRASE_ROW(3) has index kPhrase1 + 2, the name
// "Phrase3" and the label "Phrase 3". The type is null, so setParameter stores such a value and
// stops there.
#define PHRASE_ROW(n) {CD::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0, nullptr}
#define NAME_ROW(n) {CD::kPhraseName1 + n - 1, "PhraseName" #n, 0, 0.0f, "PhraseName " #n, nullptr, nullptr, 0, nullptr}

// setParameter looks a row up by its parameter index, so the rows must stay in index order.
const zqParameterInfo s_params[CD::kParamCount] = {
    {0, "TriggerMode", 0, 0.0f, "Trigger Mode", &s_triggers, nullptr, 0, nullptr},
    {1, "Latency", 0, 0.0f, "Trigger Window", &s_window, nullptr, 0, nullptr},
    {2, "SequencerOn", 0, 1.0f, "Sequencer On/Off", &s_onOff, nullptr, 0, nullptr},
    {3, "CurPhrase", 0, 0.0f, "Current Phrase", &s_phraseIndex, nullptr, 0, nullptr},
    {4, "Latch", 0, 0.0f, "Trigger Window", &s_onOff, nullptr, 0, nullptr},
    {5, "SwingDepth", 0, 0.0f, "Swing", &s_percent, nullptr, 0, nullptr},
    {6, "SwingMode", 0, 0.0f, "Swing Mode", &s_swings, nullptr, 0, nullptr},
    PHRASE_ROW(1), PHRASE_ROW(2), PHRASE_ROW(3), PHRASE_ROW(4), PHRASE_ROW(5), PHRASE_ROW(6),
    PHRASE_ROW(7), PHRASE_ROW(8), PHRASE_ROW(9), PHRASE_ROW(10), PHRASE_ROW(11), PHRASE_ROW(12),
    NAME_ROW(1), NAME_ROW(2), NAME_ROW(3), NAME_ROW(4), NAME_ROW(5), NAME_ROW(6),
    NAME_ROW(7), NAME_ROW(8), NAME_ROW(9), NAME_ROW(10), NAME_ROW(11), NAME_ROW(12),
};
#undef PHRASE_ROW
#undef NAME_ROW

struct VoicingEntry {
    int set;    // 12-bit interval set from the lowest pitch class held
    int count;  // members of the set
    int offset; // the root's distance above the lowest pitch class; -1 ends the row
};

// The row number is the chord type that recognise reports, and kScaleMap is indexed by the same
// number, so the two tables must keep the same order. In row 0, 0x091 has bits 0, 4 and 7 set: a
// major triad whose root is the lowest pitch class, hence offset 0.
const VoicingEntry kVoicings[26][5] = {
    {{0x091, 3, 0}, {0x109, 3, 8}, {0x221, 3, 5}, {0, 0, -1}, {0, 0, -1}},
    {{0x089, 3, 0}, {0x211, 3, 9}, {0x121, 3, 5}, {0, 0, -1}, {0, 0, -1}},
    {{0x491, 4, 0}, {0x149, 4, 8}, {0x229, 4, 5}, {0x245, 4, 2}, {0, 0, -1}},
    {{0x489, 4, 0}, {0x291, 4, 9}, {0x129, 4, 5}, {0x225, 4, 2}, {0, 0, -1}},
    {{0x291, 4, 0}, {0x129, 4, 8}, {0x225, 4, 5}, {0x489, 4, 3}, {0, 0, -1}},
    {{0x289, 4, 0}, {0x131, 4, 8}, {0x113, 4, 4}, {0x889, 4, 3}, {0, 0, -1}},
    {{0x891, 4, 0}, {0x189, 4, 8}, {0x231, 4, 5}, {0x123, 4, 1}, {0, 0, -1}},
    {{0x889, 4, 0}, {0x311, 4, 9}, {0x131, 4, 5}, {0x113, 4, 1}, {0, 0, -1}},
    {{0x111, 3, 0}, {0x111, 3, 8}, {0x111, 3, 4}, {0, 0, -1}, {0, 0, -1}},
    {{0x511, 4, 0}, {0x151, 4, 8}, {0x115, 4, 4}, {0x445, 4, 2}, {0, 0, -1}},
    {{0x051, 3, 0}, {0x105, 3, 8}, {0x441, 3, 6}, {0, 0, -1}, {0, 0, -1}},
    {{0x449, 4, 0}, {0x289, 4, 9}, {0x251, 4, 6}, {0x125, 4, 2}, {0, 0, -1}},
    {{0x851, 4, 0}, {0x185, 4, 8}, {0x461, 4, 6}, {0x123, 4, 1}, {0, 0, -1}},
    {{0x049, 3, 0}, {0x209, 3, 9}, {0x241, 3, 6}, {0, 0, -1}, {0, 0, -1}},
    {{0x249, 4, 0}, {0x249, 4, 9}, {0x249, 4, 6}, {0x249, 4, 3}, {0, 0, -1}},
    {{0x0A1, 3, 0}, {0x085, 3, 7}, {0x421, 3, 5}, {0, 0, -1}, {0, 0, -1}},
    {{0x4A1, 4, 0}, {0x0A5, 4, 7}, {0x429, 4, 5}, {0, 0, -1}, {0, 0, -1}},
    {{0x085, 3, 0}, {0x421, 3, 10}, {0x0A1, 3, 5}, {0, 0, -1}, {0, 0, -1}},
    {{0x495, 5, 0}, {0x525, 5, 10}, {0x549, 5, 8}, {0x2A9, 5, 5}, {0x255, 5, 2}},
    {{0x48D, 5, 0}, {0x523, 5, 10}, {0xA91, 5, 9}, {0x1A9, 5, 5}, {0x235, 5, 2}},
    {{0x095, 4, 0}, {0x425, 4, 10}, {0x505, 4, 8}, {0x541, 4, 6}, {0, 0, -1}},
    {{0x08D, 4, 0}, {0x423, 4, 10}, {0xA11, 4, 9}, {0x191, 4, 4}, {0, 0, -1}},
    {{0x295, 5, 0}, {0x4A5, 5, 10}, {0x529, 5, 8}, {0x2A5, 5, 5}, {0x4A9, 5, 3}},
    {{0x28D, 5, 0}, {0x4A3, 5, 10}, {0xA51, 5, 9}, {0x1A5, 5, 5}, {0x469, 5, 3}},
    {{0x895, 5, 0}, {0x625, 5, 10}, {0x589, 5, 8}, {0x2B1, 5, 5}, {0x12B, 5, 1}},
    {{0x493, 5, 0}, {0xA49, 5, 11}, {0x349, 5, 9}, {0x269, 5, 6}, {0x24D, 5, 3}},
};
// Per chord type, the pitch class each pitch class of a phrase note becomes (counted from C).
const std::int8_t kScaleMap[26][12] = {
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 7, 9, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 11, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10},
    {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11},
    {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 1, 4, 4, 5, 6, 7, 8, 9, 10, 10},
};

bool isBlack(int pc) { return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10; }

} // namespace

ChordDetection::ChordDetection(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    std::snprintf(chordName_, sizeof chordName_, "Display 1");
    setParameterTable(s_params, kPublished, kParamCount);
    // No default phrase files ship with this build: the phrases come from the song.
}

ChordDetection::~ChordDetection() = default;

zqDSP* ChordDetection::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) ChordDetection(parent, streamInfo);
}

bool ChordDetection::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    if (info && info->sampleRate > 0.0f)
        sampleRate_ = info->sampleRate;
    // The timing too, so that a phrase keeps the tempo before the host's first transport call.
    transport(0, 0.0);
    for (int i = 0; i < kPhrase1; ++i)
        setParameter(i, values[i]);
    return true;
}

void ChordDetection::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    if (index == kCurPhrase) {
        // "CurPhrase" reaches 12, one beyond the last phrase: such a value is refused and
        // the current phrase stays.
        if (s_phraseIndex.toStep(value) >= kPhrases)
            return;
    }
    zqDSP::setParameter(index, value);
    N4DebugPrint(kN4DebugSequencer, "%d %f", index, static_cast<double>(value));
    const zqParameterType* type = s_params[index].type;
    if (!type)
        return;
    const int step = type->toStep(value);
    switch (index) {
    case kTriggerMode: triggerMode_ = std::clamp(step, 0, 1); break;
    // Whole milliseconds become samples: 50 ms at 44,100 Hz is 2205. A new sample rate makes the
    // stored count stale, so prepare sets the controls again after taking the rate.
    case kLatency: window_ = static_cast<int>(step * sampleRate_ * 0.001); break;
    case kSequencerOn: {
        const bool on = zqParameterType::isOn(value);
        const bool was = sequencerOn_.exchange(on);
        // Stopping and releasing are posted for process rather than done here, so a parameter
        // change does not touch the queue itself. As exchange returns the former state, setting
        // the same value again posts nothing.
        if (was && !on && playing_)
            requests_.fetch_or(kRequestStop);
        if (!was && on && lastRoot_ >= 0)
            requests_.fetch_or(kRequestReleaseRoot);
        break;
    }
    case kCurPhrase:
        current_ = std::clamp(step, 0, kPhrases - 1);
        // The resync keeps the position p_, so a phrase change during playback carries on from the
        // same beat, folded into the new phrase's length, rather than from its start.
        if (sequencerOn_ && playing_)
            requests_.fetch_or(kRequestResync);
        break;
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        if (!latch_ && playing_ && held_.count == 0)
            requests_.fetch_or(kRequestStop);
        break;
    case kSwingDepth: swingDepth_ = zqParameterType::sanitize(value); break;
    case kSwingMode: {
        static const double grids[4] = {0.125, 0.25, 0.5, 1.0};
        if (step >= 0 && step <= 3)
            swingGrid_ = grids[step];
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- phrases

bool ChordDetection::loadPhrase(int index, const void* data, std::int32_t size)
{
    Phrase& ph = phrases_[index];
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (bytes && size > 0)
        ph.file.assign(bytes, bytes + size);
    else
        ph.file.clear();
    // The reader parses in place: it works on a copy of its own, so the kept file stays
    // exactly as loaded.
    std::vector<std::uint8_t> scratch(ph.file);
    MidiFileReader reader(scratch.empty() ? nullptr : scratch.data(), static_cast<std::int32_t>(scratch.size()));
    reader.mergeTracks();
    const MidiFileEvent* m = reader.events(0);
    const int count = m ? reader.eventCount(0) : 0;
    int n = 0;
    float last = 0.0f;
    // Keeps note-ons and note-offs and drops everything else. Events past kPhraseCapacity are cut
    // off, and the phrase length then follows from the last one kept.
    for (int k = 0; k < count && n < kPhraseCapacity; ++k) {
        const std::uint8_t kind = m[k].status & 0xF0;
        if (m[k].status < 0x80 || (kind != 0x80 && kind != 0x90))
            continue;
        PhraseEvent& e = ph.events[n++];
        e.time = static_cast<float>(m[k].time);
        // In MIDI a note-on with velocity 0 means note-off, so it is stored as one.
        if (kind == 0x90 && m[k].data2 > 0)
            e.event = N4Event::noteOn(m[k].data1, m[k].data2, 1.0f);
        else
            e.event = N4Event::message(0x80, m[k].data1, m[k].data2);
        last = e.time;
    }
    ph.count = n;
    const double b = barLength_;
    // Rounds up to whole bars: with a bar of 4 and the last event at 5.0, trunc(1.25) + 1 is 2
    // bars, so the length is 8. A phrase without notes gets one bar. The bar length is the one in
    // force at loading.
    ph.length = static_cast<float>((std::trunc(last / b) + 1.0) * b);
    N4DebugPrint(kN4DebugSequencer, "eveNum = %d", n);
    // After a reload next_ may point past the new event count, so a playing phrase has to look up
    // its position again; if it was emptied, resync stops playback.
    if (index == current_.load() && playing_)
        requests_.fetch_or(kRequestResync);
    return true;
}

bool ChordDetection::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code >= kPhrase1 && code < kPhrase1 + kPhrases)
        return loadPhrase(code - kPhrase1, data, size);
    if (code >= kPhraseName1 && code < kPhraseName1 + kPhrases) {
        const char* text = static_cast<const char*>(data);
        if (!text || size < 0)
            return false;
        const std::size_t len = strnlen(text, static_cast<std::size_t>(size));
        // The text with or without its terminator, at most 125 characters.
        if (len > static_cast<std::size_t>(kNameChars) || size > kNameChars + 1)
            return false;
        Phrase& ph = phrases_[code - kPhraseName1];
        std::memset(ph.name, 0, sizeof ph.name);
        std::memcpy(ph.name, text, len);
        return true;
    }
    if (code == 'N4pc')
        return N4MidiPart::setData(code, data, size);
    return false;
}

const void* ChordDetection::getData(std::int32_t code, std::int32_t* size)
{
    // A null pointer is paired with size 0, and the caller may pass no size at all. The pointers
    // handed out lead into this object's own storage, so loading the same phrase again can
    // invalidate one returned earlier.
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = p ? n : 0;
        return p;
    };
    if (code == kChordNameCode)
        return answer(chordName_, 16);
    if (code >= kPhrase1 && code < kPhrase1 + kPhrases) {
        const Phrase& ph = phrases_[code - kPhrase1];
        return ph.file.empty() ? answer(nullptr, 0)
                               : answer(ph.file.data(), static_cast<std::int32_t>(ph.file.size()));
    }
    if (code >= kPhraseName1 && code < kPhraseName1 + kPhrases) {
        const Phrase& ph = phrases_[code - kPhraseName1];
        return ph.name[0] ? answer(ph.name, static_cast<std::int32_t>(std::strlen(ph.name) + 1)) : answer(nullptr, 0);
    }
    return answer(nullptr, 0);
}

// ---------------------------------------------------------------- recognition

void ChordDetection::recognise(const int* notes, int n, int* type, int* root, int* octave)
{
    *type = -1;
    *root = -1;
    *octave = 0;
    if (n <= 0)
        return;
    // c becomes the smallest pitch class, which need not be the bass: for 57, 60, 65 (A, C, F) c
    // is 0 from the C, while lowest is 57 and the octave is 4.
    int c = 11, lowest = notes[0];
    *octave = notes[0] / 12;
    for (int i = 0; i < n; ++i) {
        c = std::min(c, notes[i] % 12);
        lowest = std::min(lowest, notes[i]);
        *octave = std::min(*octave, notes[i] / 12);
    }
    // One bit per semitone above c, so a note doubled in another octave adds nothing. The keys 57,
    // 60, 65 set bits 9, 0 and 5, giving 0x221, which row 0 lists with offset 5: an F major chord.
    int set = 0;
    for (int i = 0; i < n; ++i)
        set |= 1 << (notes[i] % 12 - c);
    int firstType = -1, firstRoot = -1;
    for (int t = 0; t < 26; ++t)
        for (const VoicingEntry& v : kVoicings[t]) {
            if (v.offset < 0 || v.set != set || v.count > n)
                continue;
            const int r = (c + v.offset) % 12;
            if (firstType < 0) {
                firstType = t;
                firstRoot = r;
            }
            // One set can fit several chords, and the bass decides. C, E, G, A is 0x291, found
            // first in row 3 with root A and then in row 4 with root C. With A lowest the search
            // ends at row 3, with C lowest at row 4; with E lowest neither root fits and the first
            // match, row 3, is used after the loop.
            if (r == lowest % 12) {
                *type = t;
                *root = r;
                return;
            }
        }
    if (firstType >= 0) {
        *type = firstType;
        *root = firstRoot;
        return;
    }
    *type = 0;
    *root = lowest % 12;
    // With no table match the lowest note counts as a major root, except for keys played close
    // together. Two keys at most 2 semitones apart take the upper one as root: 58 and 60 give C
    // with type 1, as 58 is a black key, and 59 and 60 give C with type 2. Three keys within 2
    // semitones give type 3 on the top one.
    if (n == 2) {
        const int lo = std::min(notes[0], notes[1]), hi = std::max(notes[0], notes[1]);
        if (hi - lo <= 2) {
            *root = hi % 12;
            *type = isBlack(lo % 12) ? 1 : 2;
        }
    } else if (n == 3) {
        const int top = std::max({notes[0], notes[1], notes[2]});
        if (top - notes[0] <= 2 && top - notes[1] <= 2 && top - notes[2] <= 2) {
            *root = top % 12;
            *type = 3;
        }
    }
}

void ChordDetection::recognise()
{
    int notes[128];
    for (int i = 0; i < held_.count; ++i)
        notes[i] = held_.keys[i];
    recognise(notes, held_.count, &chordType_, &chordRoot_, &octave_);
}

void ChordDetection::updateName()
{
    std::snprintf(chordName_, sizeof chordName_, "%s%-9s", ChordVocabulary::rootName(chordRoot_),
                  ChordVocabulary::suffix(chordType_));
    N4DebugPrint(kN4DebugSequencer, "chordtext = %s", chordName_);
}

int ChordDetection::mapNote(int m, int type, int root)
{
    // The octave from 120 up is incomplete, and remapping inside it could pass 127, so those notes
    // stay as they are. So does every note while no chord is known.
    if (m >= 120 || type < 0 || type > 25 || root < 0)
        return m;
    // Example: E (64) under type 1 with root 2 becomes pitch class 3, plus 2 is 5, giving 65. The
    // result stays in the note's own octave, so it can land lower: 67 under type 0 with root 9
    // gives (7 + 9) % 12 = 4, that is 64.
    return m / 12 * 12 + (kScaleMap[type][m % 12] + root) % 12;
}

// ---------------------------------------------------------------- notes

bool ChordDetection::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const N4Event& e = *event;
    const bool on = (e.type == 0x10 || e.type == 0x90) && e.data2 > 0;
    const bool off = e.type == 0x80 || ((e.type == 0x10 || e.type == 0x90) && e.data2 == 0);
    if (on) {
        const int note = (e.type == 0x10 ? e.data1 + (e.transpose & 0xFF) : e.data1) & 127;
        if (!held_.contains(note))
            held_.add(note);
        highestVelocity_ = std::max(highestVelocity_, static_cast<int>(e.data2));
        recognise();
        updateName();
        if (!sequencerOn_.load()) {
            playing_ = false;
            triggerRoot();
        } else {
            // The first chord starts the phrase from its beginning. A chord change while it runs
            // keeps the position, and resync queues the upcoming event afresh with the new chord.
            if (!playing_)
                p_ = 0.0;
            playing_ = true;
            resync(p_, true);
        }
        return true;
    }
    if (off) {
        held_.remove(e.data1);
        // In mode 0 letting go of a key leaves the recognised chord as it was until the next
        // note-on.
        if (triggerMode_.load() == 1)
            recognise();
        updateName();
        if (held_.count == 0) {
            if (!sequencerOn_.load() || latch_.load())
                releaseRoot();
            if (sequencerOn_.load() && !latch_.load())
                stopPhrase();
            lastRoot_ = -1;
            highestVelocity_ = 0;
        } else if (triggerMode_.load() == 1) {
            if (sequencerOn_.load())
                resync(p_, true);
            else
                triggerRoot();
        }
        return true;
    }
    return N4MidiPart::midiEvent(event);
}

void ChordDetection::releaseRoot()
{
    // Only a root note that is out (sounding, or queued to sound) is released; phrase
    // playback keeps its queue.
    if (lastRoot_ < 0)
        return;
    // A root still waiting in the queue has not sounded, so it needs no note-off; emptying the
    // queue below is enough to withdraw it.
    if (rootSounding_)
        sendOut(N4Event::message(0x80, static_cast<std::uint8_t>(lastRoot_ & 127), 0));
    rootSounding_ = false;
    queueCommand(*this, kSeqEmptyQueue, 0);
}

void ChordDetection::triggerRoot()
{
    releaseRoot();
    queueCommand(*this, kSeqEmptyQueue, 0);
    if (chordType_ < 0)
        return;
    const int window = window_.load();
    std::int32_t delay;
    // Keys of one chord rarely arrive together, so the root waits for the window to end. With a
    // window of 2205 samples the first key queues it 2205 ahead; a second key 512 samples later
    // replaces it with one 1693 ahead, so the fuller chord sounds at the time first planned. With
    // a window of 0 the delay is 0.
    if (elapsed_ < window) {
        delay = static_cast<std::int32_t>(window - elapsed_);
    } else {
        elapsed_ = 0;
        delay = window;
    }
    queueCommand(*this, kSeqEmptyQueue, 0);
    // The root is placed in the lowest held octave, so it may lie below the keys: 57, 60, 65 give
    // octave 4 and root 5, that is note 53.
    const int note = std::clamp(octave_ * 12 + chordRoot_, 0, 127);
    N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(note),
                                 static_cast<std::uint8_t>(std::clamp(highestVelocity_, 1, 127)), 1.0f);
    on.reserved2[7] = static_cast<std::uint8_t>(chordType_); // byte 24: the chord type
    N4TimedEvent record = N4TimedEvent::note(on, delay, 0);
    enqueue(&record);
    // Recorded as soon as the note is queued, so that releaseRoot can withdraw it; rootSounding_
    // follows when deliverDue sends it.
    lastRoot_ = note;
    N4DebugPrint(kN4DebugSequencer, "trigger detChord:%d root:%d", chordType_, chordRoot_);
}

// ---------------------------------------------------------------- phrase playback

void ChordDetection::stopPhrase()
{
    playing_ = false;
    // The queue is emptied first so that no waiting note starts after the all-notes-off message
    // (controller 123) has gone out.
    queueCommand(*this, kSeqEmptyQueue, 0);
    sendOut(N4Event::message(0xB0, 123, 0));
    // The modulation event that goes with the stop carries zeros in every field.
    N4Event mod;
    mod.type = kN4PitchState;
    sendOut(mod);
}

void ChordDetection::resync(double q, bool keepNoteOffs)
{
    const Phrase& ph = phrases_[current_.load()];
    if (ph.count <= 0 || !(ph.length > 0.0f)) {
        stopPhrase();
        return;
    }
    // Waiting note-ons were mapped to the former chord or phrase and must go, while note-offs
    // already queued may belong to notes that are sounding.
    queueCommand(*this, keepNoteOffs ? kSeqCancelAllButNoteOffs : kSeqEmptyQueue, 0);
    const double L = ph.length;
    p_ = q;
    while (p_ < 0.0)
        p_ += L;
    while (p_ > L)
        p_ -= L;
    next_ = -1;
    for (int i = 0; i < ph.count; ++i) {
        N4DebugPrint(kN4DebugSequencer, "resync check event: %d, p=%f, pos=%f", i, p_,
                     static_cast<double>(ph.events[i].time));
        if (ph.events[i].time > p_ - 0.001) {
            next_ = i;
            break;
        }
    }
    // The position is past the last event, so the first one comes next. Moving p_ back by one
    // length keeps the distance positive: at 3.9 of a phrase of 4 it becomes -0.1, and an event at
    // 0 is 0.1 beats away.
    if (next_ < 0) {
        p_ -= L;
        next_ = 0;
    }
    N4DebugPrint(kN4DebugSequencer, "resync pos = %f, event = %d", p_, next_);
    schedule(0);
}

void ChordDetection::schedule(std::int32_t x)
{
    if (!playing_)
        return;
    const Phrase& ph = phrases_[current_.load()];
    if (ph.count <= 0) {
        stopPhrase();
        return;
    }
    if (next_ < 0 || next_ >= ph.count)
        next_ = 0;
    const PhraseEvent& pe = ph.events[next_];
    double now = x * beatsPerSample_ + p_;
    const double t = pe.time + swingOffset(pe.time, swingGrid_.load()) * swingDepth_.load();
    // An event behind the position belongs to the next pass. p_ and now move back together, so
    // later waits, counted from p_, stay consistent; the swing is already in t and can shift the
    // event across this limit.
    if (t < now) {
        p_ -= ph.length;
        now -= ph.length;
    }
    // The cast drops the fraction, so the small addition keeps a wait such as 2204.9999999 from
    // becoming one sample too short.
    const std::int32_t wait = static_cast<std::int32_t>((t - now) * samplesPerBeat_ + 1e-6);
    // Queue times count from the start of the block: the wait counts from offset x.
    const std::int32_t due = x + wait;
    // Mapped when queued, not when sent, so the event carries the chord known at this moment; a
    // later chord reaches it because resync cancels and queues again.
    const int mapped = mapNote(pe.event.data1, chordType_, chordRoot_);
    if (pe.event.type == kN4NoteOnGain) {
        N4Event on = pe.event;
        on.data1 = static_cast<std::uint8_t>(std::clamp(mapped, 0, 127));
        N4TimedEvent r = N4TimedEvent::note(on, due, 0);
        enqueue(&r);
    } else {
        N4TimedEvent r = N4TimedEvent::message(0x80, static_cast<std::uint8_t>(std::clamp(mapped, 0, 127)),
                                               pe.event.data2, due, 0);
        enqueue(&r);
    }
    N4DebugPrint(kN4DebugSequencer, "trigger event:%d wait:%d", next_, wait);
    next_ = next_ + 1 >= ph.count ? 0 : next_ + 1;
}

void ChordDetection::deliverDue(std::int32_t offset)
{
    const N4TimedEvent head = headEntry();
    popHead();
    if (head.type() == kN4TimedNote) {
        const N4Event& e = const_cast<N4TimedEvent&>(head).asNote().event;
        sendOut(e);
        if (!sequencerOn_.load() && e.data1 == lastRoot_)
            rootSounding_ = true;
    } else if (head.type() == kN4TimedMessage) {
        const N4DelayedMessage& m = const_cast<N4TimedEvent&>(head).asMessage();
        sendOut(N4Event::message(m.status, m.data1, m.data2));
    }
    // Keeps the phrase going: the next event is queued from the block offset at which this one was
    // sent. Waiting for an empty queue keeps a second chain from starting beside the first.
    if (sequencerOn_.load() && queuedCount() == 0 && playing_)
        schedule(offset);
}

void ChordDetection::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                             std::int32_t offset)
{
    const std::uint32_t r = requests_.exchange(0);
    if (r & kRequestStop)
        stopPhrase();
    if (r & kRequestReleaseRoot)
        releaseRoot();
    // Comes after the stop request, which clears playing_, so a stop and a resync posted for the
    // same block end in silence rather than a restart.
    if ((r & kRequestResync) && playing_ && sequencerOn_.load())
        resync(p_, true);
    processQueue(inputs, outputs, frames, flags, offset);
    elapsed_ += frames;
    // Advanced after the queue has run, since schedule takes p_ as the position at the start of
    // the block and adds the offset itself.
    p_ += frames * beatsPerSample_;
}

void ChordDetection::transport(std::uint32_t flags, double)
{
    // Without a usable tempo the last good timing stays in force, so waits are not computed from
    // zero.
    if (streamInfo && streamInfo->tempo > 0.0 && streamInfo->beatsPerSample > 0.0) {
        barLength_ = foldBarLength(streamInfo->barLength);
        beatsPerSample_ = streamInfo->beatsPerSample;
        samplesPerBeat_ = streamInfo->samplesPerBeat;
    }
    if (flags & 2)
        stopPhrase();
}

} // namespace N4
} // namespace Zel
