#include "engine/modules/midi/PolyArp.h"

#include <cmath>

#include "engine/core/N4Event.h"
#include "engine/modules/midi/Arpeggiator.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_onOff;
zqParameterTypeString s_direction("Up|Down|Up/Down|Up Alt|Down Alt|Random");
zqParameterTypeString s_scale("A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m");
zqParameterTypePercent s_percent("%.0f");
zqParameterTypeString s_accent("--|2|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
zqParameterTypeString s_every("--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
zqParameterTypeString s_reset("2|3|4|5|6|7|8|12|16|24|32|64|Never");

const zqParameterInfo s_params[PolyArp::kParamCount] = {
    {0, "Active", 0, 1.0f, "On", &s_onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.67f, "Rate", Arpeggiator::rateType(), nullptr, 0, nullptr},
    {2, "Mode", 0, 0.0f, "Mode", &s_direction, nullptr, 0, nullptr},
    {3, "PolyMode", 0, 1.0f, "Mode", &s_onOff, nullptr, 0, nullptr},
    {4, "Scale", 0, 0.0f, "Scale", &s_scale, nullptr, 0, nullptr},
    {5, "Swing", 0, 0.0f, "Swing", &s_percent, nullptr, 0, nullptr},
    {6, "Gate", 0, 0.5f, "Gate", &s_percent, nullptr, 0, nullptr},
    {7, "Add2", 0, 0.0f, "Add 2nd", &s_onOff, nullptr, 0, nullptr},
    {8, "Add3", 0, 1.0f, "Add 3rd", &s_onOff, nullptr, 0, nullptr},
    {9, "Add4", 0, 0.0f, "Add 4th", &s_onOff, nullptr, 0, nullptr},
    {10, "Add5", 0, 1.0f, "Add Fifth", &s_onOff, nullptr, 0, nullptr},
    {11, "Add6", 0, 0.0f, "Add Sixth", &s_onOff, nullptr, 0, nullptr},
    {12, "Add7", 0, 0.0f, "Add Seventh", &s_onOff, nullptr, 0, nullptr},
    {13, "AddOctave1", 0, 1.0f, "Add Octave 1", &s_onOff, nullptr, 0, nullptr},
    {14, "AddOctave2", 0, 0.0f, "Add Octave 2", &s_onOff, nullptr, 0, nullptr},
    {15, "AddOctave3", 0, 0.0f, "Add Octave 3", &s_onOff, nullptr, 0, nullptr},
    {16, "AccentEvery", 0, 0.0f, "Accent Every x Steps", &s_accent, nullptr, 0, nullptr},
    {17, "BreakEvery", 0, 0.0f, "Break Every x Steps", &s_every, nullptr, 0, nullptr},
    {18, "CombineEvery", 0, 0.0f, "Combine Every x Steps", &s_every, nullptr, 0, nullptr},
    {19, "ResetEvery", 0, 0.0f, "Reset Every x Steps", &s_reset, nullptr, 0, nullptr},
};

const int kIntervals[7] = {0, 2, 4, 5, 7, 9, 11};
const int kMajorOffsets[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
const int kMinorOffsets[12] = {0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, -1};
const int kResetPeriods[] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 64, 100000};

// The pair of spacings of an accent or every item: "n" gives (n, n), "a/b" (a, b) and
// "--" never comes round.
void spacingOf(const zqParameterTypeString& type, int step, int& a, int& b)
{
    int count = 0;
    const char* const* items = type.getItems(&count);
    a = b = PolyArp::kNever;
    if (step <= 0 || step >= count)
        return;
    int x = 0, y = 0;
    const char* t = items[step];
    while (*t >= '0' && *t <= '9')
        x = x * 10 + (*t++ - '0');
    if (*t == '/') {
        ++t;
        while (*t >= '0' && *t <= '9')
            y = y * 10 + (*t++ - '0');
    } else {
        y = x;
    }
    a = x;
    b = y;
}

// One countdown: a countdown at 0 reloads (with B when its toggle is set, which clears
// it; with A otherwise, which sets it) and reports a hit; it then drops by one.
bool countDown(PolyArp::ComplexArp::Countdown& c, int a, int b)
{
    bool hit = false;
    if (c.count == 0) {
        c.count = c.toggle ? b : a;
        c.toggle = !c.toggle;
        hit = true;
    }
    --c.count;
    return hit;
}

} // namespace

int PolyArp::snapToScale(int note, int scale)
{
    const int root = (scale / 2 + 9) % 12;
    const bool minor = (scale & 1) != 0;
    const int d = ((note % 12 + 12) % 12 - root + 12) % 12;
    const int snapped = note + (minor ? kMinorOffsets[d] : kMajorOffsets[d]);
    return snapped < 0 ? 1 : (snapped > 127 ? 126 : snapped);
}

// ---------------------------------------------------------------------------------------
// ComplexArp

void PolyArp::ComplexArp::buildChord(int newKey)
{
    state = kArmed;
    age = 0.0;
    pendingStop = false;
    fillChord(newKey);
}

// The key and its chord: the key plus the chosen degrees and octaves, snapped.
void PolyArp::ComplexArp::fillChord(int newKey)
{
    key = newKey;
    chord.clear();
    const int scale = owner->scale_.load(std::memory_order_relaxed);
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !owner->octave_[i - 1].load(std::memory_order_relaxed))
            continue;
        for (int j = 0; j < 7; ++j) {
            if (j > 0 && !owner->add_[j - 1].load(std::memory_order_relaxed))
                continue;
            chord.add(snapToScale(newKey + kIntervals[j] + 12 * i, scale));
        }
    }
}

void PolyArp::ComplexArp::reloadCountdowns()
{
    const int breakA = owner->break_.a.load(std::memory_order_relaxed);
    const int accentA = owner->accent_.a.load(std::memory_order_relaxed);
    const int combineA = owner->combine_.a.load(std::memory_order_relaxed);
    breakCount = {breakA - 1, true};
    accentCount = {accentA < kNever ? 0 : kNever, false};
    combineCount = {combineA, true};
    tie = combineA < 100 ? 3 : 0;
}

void PolyArp::ComplexArp::begin(int side, int time, float swingAmount, float gateAmount)
{
    swingSide = side;
    swing = swingAmount;
    gate = gateAmount;
    breakSteps = 0;
    pendingStop = false;
    resetRequest = false;
    reloadCountdowns();
    age = 0.0;
    state = kRunning;
    stepCount = 0;
    decide();
    nextTime = time;
    carry = 0.0;
}

void PolyArp::ComplexArp::resetPattern()
{
    if (soundingNote >= 0) {
        owner->emitNoteOff(soundingNote);
        soundingNote = -1;
    }
    resetRequest = false;
    stepCount = 0;
    breakSteps = 0;
    reloadCountdowns();
}

void PolyArp::ComplexArp::decide()
{
    int half = stepCount / 2;
    phase = stepCount % 2;
    if (phase == kNoteOnSlot) {
        if (half == owner->resetPeriod_.load(std::memory_order_relaxed) || resetRequest) {
            resetPattern();
            half = 0;
            phase = kNoteOnSlot;
        }
        const bool breakHit = countDown(breakCount, owner->break_.a.load(std::memory_order_relaxed),
                                        owner->break_.b.load(std::memory_order_relaxed));
        const bool combineHit = countDown(combineCount, owner->combine_.a.load(std::memory_order_relaxed),
                                          owner->combine_.b.load(std::memory_order_relaxed));
        const bool accentHit = countDown(accentCount, owner->accent_.a.load(std::memory_order_relaxed),
                                         owner->accent_.b.load(std::memory_order_relaxed));
        if (breakHit)
            phase = kBreakSlot;
        else if (combineHit)
            tie = 3;
        nextVelocity = accentHit ? 127 : 90;
    }
    const int n = chord.count;
    if (n <= 0) {
        nextNote = -1;
        return;
    }
    const int k = half - breakSteps;
    const int km = ((k % n) + n) % n;
    int index = 0;
    switch (owner->direction_.load(std::memory_order_relaxed)) {
    case kDown:
        index = n - 1 - km;
        break;
    case kUpDown:
        if (n > 1) {
            const int period = 2 * n - 2;
            const int r = ((k % period) + period) % period;
            index = r <= n - 1 ? r : period - r;
        }
        break;
    case kUpAlt:
    case kDownAlt: {
        const int t = (n % 2 == 0) ? ((2 * k / n) % 2 + 2) % 2 : 0;
        index = (((2 * k + t) % n) + n) % n;
        if (owner->direction_.load(std::memory_order_relaxed) == kDownAlt)
            index = n - 1 - index;
        break;
    }
    case kRandom:
        index = plat::rand() % n;
        break;
    default:
        index = km;
        break;
    }
    nextNote = chord.keys[index];
}

void PolyArp::ComplexArp::tick(int time)
{
    if (state == kRunning && pendingStop) {
        stop();
        return;
    }
    switch (phase) {
    case kNoteOnSlot:
        if ((tie == 0 || tie == 3) && nextNote >= 0) {
            soundingNote = nextNote;
            owner->lamp_.step();
            if (owner->sounding_[soundingNote])
                owner->emitNoteOff(soundingNote);
            owner->emitNoteOn(soundingNote, nextVelocity);
        }
        if (tie > 0)
            --tie;
        break;
    case kNoteOffSlot:
        if (soundingNote >= 0 && tie == 0) {
            owner->emitNoteOff(soundingNote);
            soundingNote = -1;
        }
        if (tie > 0)
            --tie;
        break;
    default: // a break
        if (tie > 0)
            --tie;
        ++breakSteps;
        break;
    }
    ++stepCount;
    decide();
    const double rate = owner->rateBeats_.load(std::memory_order_relaxed);
    double interval;
    if (phase == kNoteOffSlot) {
        stepLength = swingSide == 0 ? rate * (1.0 + swing) : rate * (1.0 - swing);
        interval = gate * stepLength;
    } else {
        interval = stepLength - gate * stepLength;
    }
    const double x = interval * samplesPerBeat + time + carry;
    nextTime = static_cast<int>(x + 0.5);
    carry = x - nextTime;
    if (phase != kNoteOffSlot) {
        // A step has ended; gate and swing change at the start of a pair.
        swingSide ^= 1;
        if (swingSide == 0) {
            gate = owner->gate_.load(std::memory_order_relaxed);
            swing = owner->swing_.load(std::memory_order_relaxed);
        }
    }
}

void PolyArp::ComplexArp::stop()
{
    chord.clear();
    state = kIdle;
    releasedUnderPedal = false;
    if (soundingNote >= 0) {
        owner->emitNoteOff(soundingNote);
        soundingNote = -1;
    }
}

// ---------------------------------------------------------------------------------------
// PolyArp

PolyArp::PolyArp(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    for (auto& a : add_)
        a.store(false, std::memory_order_relaxed);
    for (auto& o : octave_)
        o.store(false, std::memory_order_relaxed);
    for (ComplexArp*& a : arps_) {
        a = new ComplexArp();
        a->owner = this;
    }
    setParameterTable(s_params, kParamCount, kParamCount);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        applySetting(i, values[i]);
    reinitRequest_.store(false, std::memory_order_relaxed);
    patternRequest_.store(false, std::memory_order_relaxed);
    resetRequest_.store(false, std::memory_order_relaxed);
}

PolyArp::~PolyArp()
{
    for (ComplexArp* a : arps_)
        delete a;
}

zqDSP* PolyArp::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new PolyArp(parent, streamInfo);
}

const zqParameterInfo* PolyArp::parameterTable()
{
    return s_params;
}

bool PolyArp::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Notes still sounding are released, so nothing hangs across a prepare. Muting the
    // part has the patch prepare it on its idle thread while the children play on in the
    // audio thread: the note-offs go out from there (sendDueReleases).
    int keys[kArps];
    int count = 0;
    for (ComplexArp* a : arps_) {
        if (a->soundingNote >= 0) {
            keys[count++] = a->soundingNote;
            sounding_[a->soundingNote & 127] = 0;
            a->soundingNote = -1;
        }
        a->nextTime = kNoTime;
        a->state = ComplexArp::kIdle;
        a->chord.clear();
        if (streamInfo) {
            a->beatsPerSample = streamInfo->beatsPerSample;
            a->samplesPerBeat = streamInfo->samplesPerBeat;
        }
    }
    dueOffs_.handOver(keys, count);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    notes_.clear();
    pedal_ = pedalLatch_ = false;
    lamp_.publish(false);
    return true;
}

void PolyArp::sendDueReleases()
{
    dueOffs_.sendDue([this](int key) { emit(N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(key), 0)); });
}

void PolyArp::transport(std::uint32_t flags, double jump)
{
    zqDSP::transport(flags, jump);
    if (!streamInfo)
        return;
    for (ComplexArp* a : arps_) {
        a->beatsPerSample = streamInfo->beatsPerSample;
        a->samplesPerBeat = streamInfo->samplesPerBeat;
    }
}

void PolyArp::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void PolyArp::applySetting(std::int32_t index, float value)
{
    const float x = zqParameterType::sanitize(value);
    const int step = s_params[index].type->toStep(x);
    switch (index) {
    case kActive:
        if (on_.exchange(step > 0, std::memory_order_relaxed) != (step > 0))
            reinitRequest_.store(true, std::memory_order_relaxed);
        break;
    case kRate:
        rateBeats_.store(Arpeggiator::rateBeats(step), std::memory_order_relaxed);
        break;
    case kMode:
        direction_.store(step, std::memory_order_relaxed);
        break;
    case kPolyMode:
        if (poly_.exchange(zqParameterType::isOn(x), std::memory_order_relaxed) != (zqParameterType::isOn(x)))
            reinitRequest_.store(true, std::memory_order_relaxed);
        break;
    case kScale:
        scale_.store(step, std::memory_order_relaxed);
        break;
    case kSwing:
        swing_.store(x * 0.1666667f, std::memory_order_relaxed);
        break;
    case kGate:
        gate_.store(x * 0.94f + 0.05f, std::memory_order_relaxed);
        break;
    case kAccentEvery:
    case kBreakEvery:
    case kCombineEvery: {
        Spacing& s = index == kAccentEvery ? accent_ : (index == kBreakEvery ? break_ : combine_);
        int a, b;
        spacingOf(index == kAccentEvery ? s_accent : s_every, step, a, b);
        s.a.store(a, std::memory_order_relaxed);
        s.b.store(b, std::memory_order_relaxed);
        patternRequest_.store(true, std::memory_order_relaxed);
        break;
    }
    case kResetEvery: {
        const int period = kResetPeriods[step < 0 ? 0 : (step > 12 ? 12 : step)];
        if (resetPeriod_.exchange(period, std::memory_order_relaxed) != period)
            resetRequest_.store(true, std::memory_order_relaxed);
        break;
    }
    default:
        if (index >= kAdd2 && index <= kAdd7)
            add_[index - kAdd2].store(zqParameterType::isOn(x), std::memory_order_relaxed);
        else if (index >= kAddOctave1 && index <= kAddOctave3)
            octave_[index - kAddOctave1].store(zqParameterType::isOn(x), std::memory_order_relaxed);
        break;
    }
}

void PolyArp::emit(const N4Event& event)
{
    N4MidiPart::midiEvent(&event);
}

void PolyArp::emitNoteOn(int key, int velocity)
{
    N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), 1.0f);
    emit(on);
    sounding_[key & 127] = 1;
}

void PolyArp::emitNoteOff(int key)
{
    emit(N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(key), 0));
    sounding_[key & 127] = 0;
}

// Arpeggio 0's chord in mono mode: the held keys in key order, as they are.
void PolyArp::chordFromHeld(ComplexArp& arp)
{
    arp.chord.clear();
    for (int i = 0; i < notes_.count; ++i)
        arp.chord.add(notes_.bySortedPlace(i).event.data1);
}

void PolyArp::noteOn(const N4Event& event)
{
    const int key = event.data1 & 0x7F;
    if (!poly_.load(std::memory_order_relaxed)) {
        notes_.add(event, true);
        ComplexArp& a = *arps_[0];
        if (a.state == ComplexArp::kRunning) {
            chordFromHeld(a);
        } else {
            a.key = notes_.count > 0 ? notes_.bySortedPlace(0).event.data1 : key;
            a.releasedUnderPedal = false;
            chordFromHeld(a);
            a.state = ComplexArp::kArmed;
            a.begin(0, 0, swing_.load(std::memory_order_relaxed), gate_.load(std::memory_order_relaxed));
        }
        return;
    }
    // Poly: an idle arpeggio first, otherwise the one that has played longest.
    int picked = -1;
    double best = 1000.0;
    bool anyRunning = false;
    int justStarted = -1;
    for (int i = 0; i < kArps; ++i) {
        const ComplexArp& a = *arps_[i];
        double score = 0.0;
        if (a.state != ComplexArp::kIdle)
            score = 1.0 / (a.age <= 0.0 ? 0.00001 : a.age);
        if (score < best) {
            best = score;
            picked = i;
        }
        if (a.state == ComplexArp::kRunning) {
            anyRunning = true;
            if (justStarted < 0 && a.stepCount == 1)
                justStarted = i;
        }
    }
    if (picked < 0)
        picked = 0;
    ComplexArp& a = *arps_[picked];
    if (a.state == ComplexArp::kRunning) {
        a.stop();
        if (justStarted == picked)
            justStarted = -1;
        anyRunning = false;
        for (const ComplexArp* other : arps_)
            anyRunning = anyRunning || other->state == ComplexArp::kRunning;
    }
    if (justStarted >= 0) {
        // Joins the arpeggio that has just played its first note, with a clone of its
        // timing, then plays its own chord.
        a = *arps_[justStarted];
        a.fillChord(key);
        return;
    }
    a.buildChord(key);
    if (!anyRunning)
        a.begin(0, 0, swing_.load(std::memory_order_relaxed), gate_.load(std::memory_order_relaxed));
}

void PolyArp::noteOff(int key)
{
    if (!poly_.load(std::memory_order_relaxed)) {
        const bool empty = notes_.remove(key, pedalLatch_);
        ComplexArp& a = *arps_[0];
        if (empty && a.state == ComplexArp::kRunning)
            a.stop();
        else if (notes_.count > 0)
            chordFromHeld(a);
        return;
    }
    for (int i = 0; i < kArps; ++i) {
        ComplexArp& a = *arps_[i];
        if (a.state != ComplexArp::kRunning || a.key != key)
            continue;
        if (pedal_) {
            a.releasedUnderPedal = true;
            continue;
        }
        bool otherRunning = false;
        bool otherArmed = false;
        for (int j = 0; j < kArps; ++j) {
            if (j == i)
                continue;
            otherRunning = otherRunning || arps_[j]->state == ComplexArp::kRunning;
            otherArmed = otherArmed || arps_[j]->state == ComplexArp::kArmed;
        }
        if (!otherRunning && otherArmed)
            a.pendingStop = true; // keeps time until its next tick for the armed one
        else
            a.stop();
    }
}

bool PolyArp::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    const bool on = on_.load(std::memory_order_relaxed);
    const bool noteOnEvent = kind == kN4NoteOnGain || kind == kN4NoteOnExtended || (kind == kN4NoteOnRaw && event->data2 > 0);
    if (noteOnEvent) {
        N4Event note = *event;
        if (kind == kN4NoteOnRaw)
            note = N4Event::noteOn(event->data1 & 0x7F, event->data2, 1.0f);
        else if (kind == kN4NoteOnExtended)
            note.type = kN4NoteOnGain; // the list keeps 32 bytes, never an extension
        if (!on) {
            notes_.add(note, false);
            return N4MidiPart::midiEvent(event);
        }
        noteOn(note);
        return true;
    }
    if (event->isNoteOff()) {
        if (!on) {
            notes_.remove(event->data1, pedal_);
            return N4MidiPart::midiEvent(event);
        }
        noteOff(event->data1);
        return true;
    }
    if (kind == kN4ControlChange) {
        if (event->data1 == 64) {
            const bool down = event->data2 > 63;
            const bool wentUp = pedal_ && !down;
            pedal_ = pedalLatch_ = down;
            if (wentUp)
                for (ComplexArp* a : arps_)
                    if (a->releasedUnderPedal)
                        a->stop();
            return on ? true : N4MidiPart::midiEvent(event);
        }
        if (event->data1 == 120 || event->data1 == 123) {
            reinitRequest_.store(true, std::memory_order_relaxed);
            for (int& s : sounding_)
                s = 0;
            notes_.clear();
        }
    }
    return N4MidiPart::midiEvent(event);
}

int PolyArp::earliest() const
{
    int e = kNoTime;
    for (const ComplexArp* a : arps_)
        if (a->state == ComplexArp::kRunning && a->nextTime < e)
            e = a->nextTime;
    return e < 0 ? 0 : e;
}

void PolyArp::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                      std::int32_t offset)
{
    sendDueReleases();
    if (reinitRequest_.exchange(false, std::memory_order_relaxed)) {
        for (ComplexArp* a : arps_)
            a->stop();
        emit(N4Event::message(kN4ControlChange, 123, 0));
    }
    if (patternRequest_.exchange(false, std::memory_order_relaxed)) {
        // Countdowns parked by "--" start again with the new spacing.
        for (ComplexArp* a : arps_) {
            if (a->state != ComplexArp::kRunning)
                continue;
            if (a->breakCount.count > 10000)
                a->breakCount.count = break_.a.load(std::memory_order_relaxed) - 1;
            if (a->accentCount.count > 10000)
                a->accentCount.count = accent_.a.load(std::memory_order_relaxed) < kNever ? 0 : kNever;
            if (a->combineCount.count > 10000)
                a->combineCount.count = combine_.a.load(std::memory_order_relaxed);
        }
    }
    if (resetRequest_.exchange(false, std::memory_order_relaxed))
        for (ComplexArp* a : arps_)
            if (a->state == ComplexArp::kRunning)
                a->resetRequest = true;

    // An armed chord waits to start on a running arpeggio's step; with none running
    // (the one it waited for stopped on a note-off tick) it starts now.
    bool anyRunning = false;
    for (const ComplexArp* a : arps_)
        anyRunning = anyRunning || a->state == ComplexArp::kRunning;
    if (!anyRunning)
        for (ComplexArp* a : arps_)
            if (a->state == ComplexArp::kArmed)
                a->begin(0, 0, swing_.load(std::memory_order_relaxed), gate_.load(std::memory_order_relaxed));

    const double position = streamInfo ? streamInfo->position : 0.0;
    const double beatsPerSample = streamInfo ? streamInfo->beatsPerSample : 0.0;
    int e = earliest();
    std::int32_t done = 0;
    // Every tick moves an arpeggio's time forward; the bound only guards against a
    // tempo so fast that steps fall below a sample.
    for (int guard = 0; guard < 65536; ++guard) {
        const std::int32_t s = e < frames ? e : frames;
        if (done < s) {
            if (streamInfo)
                streamInfo->position = position + done * beatsPerSample;
            N4MidiPart::process(inputs, outputs, s - done, flags, offset + done);
            done = s;
        }
        if (e >= frames)
            break;
        ComplexArp* next = nullptr;
        for (ComplexArp* a : arps_) {
            if (a->state == ComplexArp::kRunning && (a->nextTime < 0 ? 0 : a->nextTime) == e) {
                next = a;
                break;
            }
        }
        if (!next)
            break;
        if (next->phase != ComplexArp::kNoteOffSlot)
            for (ComplexArp* a : arps_)
                if (a->state == ComplexArp::kArmed)
                    a->begin(next->swingSide, done, next->swing, next->gate);
        next->tick(done);
        e = earliest();
    }
    if (done < frames) {
        if (streamInfo)
            streamInfo->position = position + done * beatsPerSample;
        N4MidiPart::process(inputs, outputs, frames - done, flags, offset + done);
    }
    for (ComplexArp* a : arps_) {
        if (a->state == ComplexArp::kIdle)
            continue;
        a->age += frames * a->beatsPerSample;
        if (a->nextTime > 0)
            a->nextTime -= frames;
    }
    if (streamInfo)
        streamInfo->position = position;
    bool holding = false;
    for (const ComplexArp* a : arps_)
        holding = holding || a->soundingNote >= 0;
    lamp_.publish(holding);
}

const void* PolyArp::getData(std::int32_t code, std::int32_t* size)
{
    // Called on the editor's thread: what the audio thread published after its last block.
    if (code == kStepLampCode) {
        if (size)
            *size = 4;
        return lamp_.read();
    }
    if (size)
        *size = 0;
    return nullptr;
}

} // namespace N4
} // namespace Zel
