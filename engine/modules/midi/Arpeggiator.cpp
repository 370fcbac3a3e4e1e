#include "engine/modules/midi/Arpeggiator.h"

#include <cmath>

#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeOnOff s_onOff;
zqParameterTypeString s_rateItems(
    "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|1/16 triplet|1/32 note");
zqParameterTypeString s_retrigItems("Off|1st Note|Each Note");
zqParameterTypeString s_modeItems("Up|Down|Up and Down|Up then Down|Play Order|Random|Chord");
zqParameterTypeInt s_octaves("%d", nullptr, 1, 3);

const zqParameterInfo s_params[Arpeggiator::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Active", 0, 1.0f, "On", &s_onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.67f, "Rate", &s_rateItems, nullptr, 0, nullptr},
    {2, "Latch", 0, 0.0f, "Latch", &s_onOff, nullptr, 0, nullptr},
    {3, "Retrig", 0, 0.5f, "Retrig", &s_retrigItems, nullptr, 0, nullptr},
    {4, "Mode", 0, 0.0f, "Mode", &s_modeItems, nullptr, 0, nullptr},
    {5, "Octaves", 0, 0.0f, "Octaves", &s_octaves, nullptr, 0, nullptr},
};

// Step length of each Rate item in beats; the triplets are the single-precision values.
const float kRateBeats[] = {1.0f,   0.75f,  2.0f / 3.0f, 0.5f,        0.375f,
                            1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f};
constexpr int kRateCount = sizeof(kRateBeats) / sizeof(kRateBeats[0]);

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "settings shared with the processing thread must be lock-free");

constexpr std::uint8_t kSustainController = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::uint8_t kReleaseVelocity = 64;

// A held note-on as it goes out again. The list keeps the 32 bytes of the event only, so
// the copy of a 0x60 note has no extension behind it: it goes out as a plain note on
// with gain, so that no receiver reads an extension that is not there.
N4Event heldCopy(const N4Event& stored)
{
    N4Event e = stored;
    if (e.kind() == kN4NoteOnExtended)
        e.type = kN4NoteOnGain;
    return e;
}

// A raised key above the MIDI range folds down by octaves.
int foldKey(int key)
{
    while (key > 127)
        key -= 12;
    return key;
}

} // namespace

Arpeggiator::Arpeggiator(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

Arpeggiator::~Arpeggiator() = default;

zqDSP* Arpeggiator::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Arpeggiator(parent, streamInfo);
}


const zqParameterInfo* Arpeggiator::parameterTable()
{
    return s_params;
}

const zqParameterType* Arpeggiator::rateType()
{
    return &s_rateItems;
}

double Arpeggiator::rateBeats(int item)
{
    return kRateBeats[item < 0 ? 0 : (item >= kRateCount ? kRateCount - 1 : item)];
}

bool Arpeggiator::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    for (std::int32_t i = 0; i < kParamCount; ++i) {
        const float v = values[i];
        notifyObservers(1, i, v);
        applySetting(i, v);
    }
    onApplied_ = on_;
    latchApplied_ = latch_;
    notes_.clear();
    runState_ = kIdle;
    // The notes of the last step are released, so that none keeps sounding below. Muting
    // the part has the patch prepare it on its idle thread while the children play on in
    // the audio thread: the note-offs go out from there (sendDueReleases).
    dueOffs_.handOver(sounding_, soundingCount_);
    soundingCount_ = 0;
    carry_ = 0.0;
    pedal_ = false;
    publishLamp();
    return true;
}

void Arpeggiator::sendDueReleases()
{
    dueOffs_.sendDue([this](int key) { emitMessage(kN4NoteOff, static_cast<std::uint8_t>(key), kReleaseVelocity); });
}

void Arpeggiator::publishLamp()
{
    const bool running = runState_ != kIdle;
    if (!running)
        lamp_.forgetSteps();
    lamp_.publish(running && soundingCount_ > 0);
    shownStep_.store(running ? stepCounter_ : -1, std::memory_order_relaxed);
}

void Arpeggiator::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    applySetting(index, value);
}

void Arpeggiator::applySetting(std::int32_t index, float value)
{
    const int step = s_params[index].type->toStep(value);
    switch (index) {
    case kActive:
        on_ = step > 0;
        break;
    case kRate:
        stepBeats_ = rateBeats(step);
        break;
    case kLatch:
        latch_ = step > 0;
        break;
    case kRetrig:
        retrig_ = step;
        break;
    case kMode:
        mode_ = step;
        break;
    case kOctaves:
        octaves_ = step;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// MIDI

bool Arpeggiator::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();

    if (kind == kN4NoteOnGain || kind == kN4NoteOnExtended || (kind == kN4NoteOnRaw && event->data2 > 0)) {
        N4Event converted;
        const N4Event* note = event;
        if (kind == kN4NoteOnRaw) {
            converted = N4Event::noteOn(event->data1, event->data2, 1.0f);
            note = &converted;
        }
        if (!on_) {
            notes_.add(*note, false);
            return N4MidiPart::midiEvent(note);
        }
        const bool only = notes_.add(*note, true);
        const int retrig = retrig_;
        if ((retrig == kRetrigFirstNote && only) || retrig == kRetrigEachNote)
            restart_ = true;
        if (runState_ == kStopping)
            runState_ = kRunning;
        else if (runState_ == kIdle)
            start();
        return true;
    }

    if (kind == kN4NoteOff || kind == kN4NoteOnRaw) { // 0x90 here has velocity 0
        if (!on_) {
            notes_.remove(event->data1, pedal_);
            return N4MidiPart::midiEvent(event);
        }
        if (notes_.remove(event->data1, latch_))
            stopWhenEmpty();
        return true;
    }

    if (kind == kN4ControlChange) {
        if (event->data1 == kSustainController) {
            pedal_ = event->data2 > 63;
            latch_ = pedal_; // the pedal latches while down; letting go is a Latch-off
            if (on_)
                return true;
            return N4MidiPart::midiEvent(event);
        }
        if (event->data1 == kAllSoundOff || event->data1 == kAllNotesOff) {
            notes_.clear();
            if (on_ && runState_ == kRunning) {
                runState_ = kStopping;
                samplesToNext_ = 0;
            }
        }
        return N4MidiPart::midiEvent(event);
    }

    return N4MidiPart::midiEvent(event);
}

// The list emptied while running: stop after the sounding note's release, or at the
// start of the next block when nothing sounds.
void Arpeggiator::stopWhenEmpty()
{
    if (runState_ != kRunning)
        return;
    runState_ = kStopping;
    if (soundingCount_ == 0)
        samplesToNext_ = 0;
}

// ---------------------------------------------------------------------------------------
// Emission

void Arpeggiator::emit(const N4Event& event)
{
    N4MidiPart::midiEvent(&event);
}

void Arpeggiator::emitMessage(std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
{
    emit(N4Event::message(status, d1, d2));
}

// A copy of a held note-on with another key.
void Arpeggiator::emitNoteOn(const N4Event& stored, int key)
{
    N4Event e = heldCopy(stored);
    key = foldKey(key);
    e.data1 = static_cast<std::uint8_t>(key);
    emit(e);
    if (soundingCount_ < kMaxSounding)
        sounding_[soundingCount_++] = key;
}

// ---------------------------------------------------------------------------------------
// Stepping

void Arpeggiator::start()
{
    carry_ = 0.0;
    emitMessage(kN4ControlChange, kSustainController, 0);
    emitMessage(kN4ControlChange, kAllNotesOff, 0);
    restart_ = true;
    stepCounter_ = -1;
    lamp_.forgetSteps();
    if (notes_.count > 0) {
        runState_ = kRunning;
        samplesToNext_ = 0;
    }
}

void Arpeggiator::play(int position, bool arrivalOrder)
{
    const int count = notes_.count;
    if (count <= 0)
        return;
    // Removals between steps can leave the position beyond the list: take the last
    // place then (the highest held key in key order).
    if (position >= count)
        position = count - 1;
    if (position < 0)
        position = 0;
    const ArpNoteList::Entry& entry = arrivalOrder ? notes_.entries[position] : notes_.bySortedPlace(position);
    emitNoteOn(entry.event, entry.event.data1 + 12 * octave_);
}

void Arpeggiator::playChord()
{
    const int count = notes_.count;
    for (int i = 0; i < count; ++i) {
        const N4Event& ev = notes_.bySortedPlace(i).event;
        emitNoteOn(ev, ev.data1 + 12 * octave_ + (i < position_ ? 12 : 0));
    }
}

// Moves position, octave and direction by the mode and plays.
void Arpeggiator::advance(int mode, int octaves)
{
    const int count = notes_.count;
    switch (mode) {
    case kUp:
    case kPlayOrder:
        if (++position_ >= count) {
            position_ = 0;
            if (++octave_ >= octaves)
                octave_ = 0;
        }
        play(position_, mode == kPlayOrder);
        break;
    case kDown:
        if (--position_ < 0) {
            position_ = count - 1;
            if (--octave_ < 0)
                octave_ = octaves - 1;
        }
        play(position_, false);
        break;
    case kUpAndDown:
    case kUpThenDown: {
        const bool skipTurns = mode == kUpAndDown && count > 1;
        if (direction_ > 0) {
            if (++position_ >= count) {
                if (++octave_ < octaves) {
                    position_ = 0;
                } else {
                    direction_ = -1;
                    octave_ = octaves - 1;
                    position_ = skipTurns ? count - 2 : count - 1;
                }
            }
        } else {
            if (--position_ < 0) {
                if (--octave_ >= 0) {
                    position_ = count - 1;
                } else {
                    direction_ = 1;
                    octave_ = 0;
                    position_ = skipTurns ? 1 : 0;
                }
            }
        }
        play(position_, false);
        break;
    }
    case kRandom: {
        const int span = count * octaves;
        if (span > 0) {
            const int v = plat::rand() % span;
            octave_ = v / count;
            position_ = v % count;
            play(position_, false);
        }
        break;
    }
    case kChord:
        if (restart_) {
            direction_ = 1;
            octave_ = 0;
            position_ = 0;
        }
        playChord();
        if (octaves == 1) {
            direction_ = 1;
            octave_ = 0;
            position_ = 0;
        } else if (direction_ > 0) {
            if (++position_ >= count) {
                position_ = 0;
                ++octave_;
            }
            if (octave_ > octaves - 2) {
                direction_ = -1;
                octave_ = octaves - 1;
            }
        } else {
            if (--position_ < 0) {
                position_ = count > 0 ? count - 1 : 0;
                --octave_;
            }
            if (octave_ <= 0 && position_ == 0) {
                direction_ = 1;
                octave_ = 0;
            }
        }
        break;
    default:
        break;
    }
    restart_ = false;
}

// One note-off per sounding key, the most recent first.
void Arpeggiator::releaseSounding()
{
    for (int i = soundingCount_ - 1; i >= 0; --i)
        emitMessage(kN4NoteOff, static_cast<std::uint8_t>(sounding_[i]), kReleaseVelocity);
    soundingCount_ = 0;
}

// The half-step call: releases the sounding notes, or advances and plays; then
// schedules the next call with the rounding remainder carried over.
void Arpeggiator::step()
{
    if (soundingCount_ > 0) {
        releaseSounding();
    } else if (runState_ == kRunning) {
        stepCounter_ = stepCounter_ + 1 >= 16 ? 0 : stepCounter_ + 1;
        lamp_.step();
        const int mode = mode_;
        const int octaves = octaves_;
        if (restart_ && mode < kRandom) {
            restart_ = false;
            direction_ = 1;
            octave_ = 0;
            position_ = 0;
            if (mode == kDown) {
                direction_ = -1;
                position_ = notes_.count - 1;
                octave_ = octaves - 1;
            }
            play(position_, mode == kPlayOrder);
        } else {
            advance(mode, octaves);
        }
    }

    if (runState_ == kStopping) {
        runState_ = kIdle;
        return;
    }
    const double samplesPerBeat = streamInfo ? streamInfo->samplesPerBeat : 22050.0;
    double len = stepBeats_ * 0.5 * samplesPerBeat;
    // A tempo of 0 or garbage in the stream information must not stall or overflow.
    if (!(len >= 1.0))
        len = 1.0;
    else if (len > 1.0e9)
        len = 1.0e9;
    const int n = static_cast<int>(len + carry_ + 0.5);
    samplesToNext_ = n;
    carry_ = len + carry_ - n;
}

void Arpeggiator::switchOff()
{
    if (runState_ != kRunning)
        return;
    runState_ = kStopping;
    step(); // releases the sounding notes and ends in Idle
    if (pedal_)
        emitMessage(kN4ControlChange, kSustainController, 127);
    // Hand the held keys back to the children as plain notes.
    for (int i = 0; i < notes_.count; ++i) {
        const ArpNoteList::Entry& entry = notes_.entries[i];
        emit(heldCopy(entry.event));
        if (entry.released && pedal_)
            emitMessage(kN4NoteOnRaw, entry.event.data1, 0);
    }
}

void Arpeggiator::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    sendDueReleases();
    const double position = streamInfo ? streamInfo->position : 0.0;

    const bool on = on_;
    if (on != onApplied_) {
        onApplied_ = on;
        if (on)
            start();
        else
            switchOff();
    }

    const bool latch = latch_;
    if (latch != latchApplied_) {
        latchApplied_ = latch;
        if (!latch) {
            for (int i = notes_.count - 1; i >= 0; --i) {
                if (notes_.entries[i].released)
                    notes_.removeAt(i);
            }
            if (notes_.count == 0)
                stopWhenEmpty();
        }
    }

    std::int32_t remaining = frames;
    while (remaining > 0) {
        const std::int32_t n =
            (runState_ != kIdle && remaining >= samplesToNext_) ? samplesToNext_ : remaining;
        if (n > 0) {
            N4MidiPart::process(inputs, outputs, n, flags, offset);
            offset += n;
            remaining -= n;
            if (samplesToNext_ > 0)
                samplesToNext_ -= n;
        }
        if (remaining > 0) {
            if (streamInfo)
                streamInfo->position = position + (frames - remaining) * streamInfo->beatsPerSample;
            step();
        }
        if (samplesToNext_ < 0)
            samplesToNext_ = 0;
    }

    if (streamInfo)
        streamInfo->position = position;
    publishLamp();
}

const void* Arpeggiator::getData(std::int32_t code, std::int32_t* size)
{
    // Called on the editor's thread: what the audio thread published after its last block.
    if (code == kStepLampCode) {
        const float* level = lamp_.read();
        if (size)
            *size = 4;
        return level;
    }
    if (code == kStepCounterCode) {
        stepAnswer_ = shownStep_.load(std::memory_order_relaxed);
        if (size)
            *size = 4;
        return &stepAnswer_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

} // namespace N4
} // namespace Zel
