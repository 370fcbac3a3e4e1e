// MIDI input of the patch: channel and bus filters, held keys, RPN and channel-mode
// messages, controller assignments, keyswitches, zones, dispatch to the parts, and the
// ring through which the user interface sends messages to the audio thread.
#include <algorithm>

#include "engine/core/N4MidiPart.h"
#include "engine/core/N4Patch.h"

namespace Zel {
namespace N4 {

// ---------------------------------------------------------------- the ring

// Bounded multi-producer ring: a producer claims a slot by compare-and-swap on the
// write index and publishes it through the slot's sequence number; a full ring refuses
// the entry instead of overwriting one that has not been read.
bool N4Patch::pushRing(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    // The slot's sequence number tells its state for this lap: equal to pos means free, pos + 1
    // means published. The difference is taken as a signed number, so the comparison still holds
    // when the 32-bit counter wraps.
    std::uint32_t pos = ringWrite_.load(std::memory_order_relaxed);
    for (;;) {
        RingSlot& slot = ring_[pos % kRingSize];
        const std::uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<std::int32_t>(sequence - pos);
        if (difference == 0) {
            // On failure the exchange loads the current write index into pos, so the next turn
            // tries a fresh slot without a separate load.
            if (ringWrite_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.bytes[0] = b0;
                slot.bytes[1] = b1;
                slot.bytes[2] = b2;
                slot.bytes[3] = 0;
                // The release store comes after the bytes, so a reader that sees pos + 1 also sees
                // the whole message. The pending flag follows it, so the entry can already be read
                // when the flag is noticed.
                slot.sequence.store(pos + 1, std::memory_order_release);
                pendingWork_.store(true, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            // A sequence behind pos means the slot still holds an unread entry from the previous
            // lap, so the ring is full and the entry is counted as dropped.
            ringDropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = ringWrite_.load(std::memory_order_relaxed);
        }
    }
}

bool N4Patch::popRing(std::uint8_t out[4])
{
    // The read index moves by a plain load and store, with no exchange, so there may be only one
    // consumer thread at a time.
    const std::uint32_t pos = ringRead_.load(std::memory_order_relaxed);
    RingSlot& slot = ring_[pos % kRingSize];
    const std::uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (static_cast<std::int32_t>(sequence - (pos + 1)) < 0)
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = slot.bytes[i];
    // pos + kRingSize is the value a producer expects one lap later. Storing it hands the slot
    // back, so it has to come after the copy.
    slot.sequence.store(pos + kRingSize, std::memory_order_release);
    ringRead_.store(pos + 1, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------- entry points

bool N4Patch::midiIn(const std::uint8_t* message, std::int32_t bus, bool)
{
    return midiInBus(message, bus);
}

bool N4Patch::midiInBus(const std::uint8_t* bytes, std::int32_t bus)
{
    if (!bytes || bus != midiBus_)
        return false;
    return midiIn(bytes);
}

bool N4Patch::midiEvent(const N4Event* event)
{
    // The event is read as raw bytes from its type field on, which requires the two data bytes to
    // follow that field directly.
    return event ? midiIn(&event->type) : false;
}

std::uint8_t N4Patch::channelStatus(std::uint8_t kind) const
{
    // Channel 0 means no filter, 1 to 16 select one. With channel 3, kind 0x90 becomes 0x92, which
    // passes the filter in midiIn.
    return static_cast<std::uint8_t>(kind | (midiChannel_ != 0 ? midiChannel_ - 1 : 0));
}

void N4Patch::sendSelf(std::uint8_t kind, std::uint8_t d1, std::uint8_t d2)
{
    const std::uint8_t message[3] = {channelStatus(kind), d1, d2};
    midiIn(message);
}

N4Event N4Patch::makeNoteEvent(int key, int velocity, float gain) const
{
    return N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), gain, transpose_);
}

void N4Patch::dispatchNoteOn(const N4Event& event)
{
    // Note-ons are offered with the solo state. dispatchOther passes false instead, so releases
    // and controllers do not depend on solo.
    if (N4PartList* list = current_.load(std::memory_order_acquire))
        N4MidiPart::offerToParts(list->elements(), list->count(), &event, soloOn_ != 0);
}

void N4Patch::dispatchOther(const N4Event& event)
{
    if (N4PartList* list = current_.load(std::memory_order_acquire))
        N4MidiPart::offerToParts(list->elements(), list->count(), &event, false);
}

bool N4Patch::midiIn(const std::uint8_t* bytes)
{
    swapPartList();
    const std::uint8_t status = bytes[0];
    const std::uint8_t d1 = bytes[1];
    const std::uint8_t d2 = bytes[2];
    // System messages from 0xF0 up carry no channel and bypass this filter.
    if (midiChannel_ != 0 && status < 0xF0 && (status & 0x0F) + 1 != midiChannel_)
        return false;
    ++midiCounter_;

    const std::uint8_t kind = static_cast<std::uint8_t>(status & 0xF0);
    if (status >= 0x80) {
        switch (kind) {
        case 0x90:
            if (d2 > 0) {
                // The key is recorded before the keyswitch, mute and zone checks, so a later
                // forced release covers it whichever way the note-on ends.
                heldNotes_.add(d1);
                // Keyswitches are tested ahead of the mute check, so they still switch while the
                // patch is disabled or muted.
                if (keyswitchMidiEnable_ && handleKeyswitch(d1, d2))
                    return true;
                if (disabled_ || muted_)
                    return false;
                // The two zones multiply into one gain. A product below 0.001 counts as outside
                // the zones: the note is consumed and no part is offered it.
                const float gain = velocityZone_.value(d2) * keyZone_.value(d1);
                if (gain < 0.001f)
                    return true;
                dispatchNoteOn(makeNoteEvent(d1, d2, gain));
                return true;
            }
            // A note-on with velocity 0 is a release. It shares the code below, but kind stays
            // 0x90 in the event sent to the parts.
            [[fallthrough]];
        case 0x80: {
            heldNotes_.remove(d1);
            const int k = d1 - keyswitchStart_;
            if (keyswitchMidiEnable_ && k >= 0 && k < kKeyswitchSources) {
                N4Assignment* chain = sources_[kSourceGroupBase[2] + k];
                if (chain) {
                    // This is the value handleKeyswitch computes for velocity 0, (0 - 1) / 126. It
                    // lies just below the 0 to 1 range of velocities 1 to 127, so a mapping can
                    // tell release from press.
                    applyAssignments(chain, -1.0f / 126.0f);
                    return true;
                }
                if (names_[kSourceGroupBase[2] + k])
                    return true; // the release of a named keyswitch is swallowed
            }
            break;
        }
        case 0xB0:
            switch (d1) {
            case 6:
                dataEntry_ = d2;
                // The result is ignored and the message also goes on to the parts, unlike the
                // increment and decrement cases, which end here.
                handleRpn();
                break;
            case 38:
                return true;
            case 96:
                if (dataEntry_ != 127)
                    ++dataEntry_;
                return handleRpn();
            case 97:
                if (dataEntry_ != 0)
                    --dataEntry_;
                return handleRpn();
            case 98:
            case 99:
                // 0x3FFF is the null parameter. Selecting a non-registered parameter sets it, so
                // data entry meant for that one does not alter bend range or tuning.
                rpn_ = 0x3FFF;
                break;
            case 100:
                // Each half replaces its own seven bits and keeps the other. From 0x3FFF,
                // controller 101 with 0 gives 127, then controller 100 with 1 gives 1, the fine
                // tune.
                rpn_ = (rpn_ & 0x3F80) + d2;
                return true;
            case 101:
                rpn_ = d2 * 128 + (rpn_ & 0x7F);
                return true;
            case 120:
            case 123:
                heldNotes_.clear();
                break;
            case 121:
                // The resets run through midiIn one by one, so controller assignments and parts
                // both follow them. The bend of 0, 64 decodes to 64 * 128 - 8192 = 0, the centre.
                sendSelf(0xB0, 1, 0);
                sendSelf(0xB0, 64, 0);
                sendSelf(0xB0, 66, 0);
                sendSelf(0xB0, 67, 0);
                sendSelf(0xB0, 11, 127);
                sendSelf(0xD0, 0, 0);
                sendSelf(0xE0, 0, 64);
                rpn_ = 0x3FFF;
                return true;
            case 124:
            case 125:
                sendSelf(0xB0, 123, 0);
                return true;
            case 126:
            case 127:
                setParameterFromMidi(kMonoMode, d1 == 126 ? 1.0f : 0.5f);
                sendSelf(0xB0, 123, 0);
                return true;
            default:
                if (applyCcAssignments(d1, static_cast<float>(d2) / 127.0f))
                    return true;
                break;
            }
            break;
        case 0xD0:
            if (applyCcAssignments(kSourcePressure, static_cast<float>(d1) / 127.0f))
                return true;
            break;
        case 0xE0: {
            const int b = d1 + 128 * d2 - 8192;
            // The upward side divides by 8064, which is 127 * 128 - 8192, so a wheel that leaves
            // the low byte at 0 still reaches 1.0. Larger values are clamped. Downward, -8192
            // gives exactly -1.0.
            const float position =
                b > 8064 ? 1.0f : (b > 0 ? static_cast<float>(b) / 8064.0f : static_cast<float>(b) / 8192.0f);
            bendPosition_ = position;
            if (sources_[kSourcePitchBend])
                applyCcAssignments(kSourcePitchBend, position);
            // The up and down sources each receive 0 while the wheel is on the other side, so a
            // quick move across the centre does not leave one of them at its last value.
            if (sources_[kSourceBendUp])
                applyCcAssignments(kSourceBendUp, std::max(position, 0.0f));
            if (sources_[kSourceBendDown])
                applyCcAssignments(kSourceBendDown, position < 0.0f ? -position : 0.0f);
            // Parts get the bend as a pitch state with ranges and offset, not as the raw message,
            // whether or not an assignment used it.
            sendPitchState();
            return true;
        }
        case 0xF0:
            return false;
        default: // polyphonic pressure, program change
            break;
        }
    }
    dispatchOther(N4Event::message(kind, d1, d2));
    return true;
}

bool N4Patch::takeMidiForward(bool release)
{
    const std::uint32_t block = midiBlock();
    if (block != forwardBlock_) {
        forwardBlock_ = block;
        forwards_ = 0;
    }
    // Releases may use twice the block's budget. Once ordinary messages have used up the first
    // share, note-offs still get through and notes are less likely to hang.
    if (forwards_ < kMidiForwardsPerBlock || (release && forwards_ < 2 * kMidiForwardsPerBlock)) {
        ++forwards_;
        return true;
    }
    // Separate load and store count correctly as long as a single thread writes this counter.
    forwardsDropped_.store(forwardsDropped_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    return false;
}

// ---------------------------------------------------------------- assignments

bool N4Patch::applyCcAssignments(int source, float x)
{
    bool consumed = false;
    if (source >= 0 && source < kControllerSources && sources_[source]) {
        applyAssignments(sources_[source], x);
        // An assigned controller is kept from the parts unless sendAllCCs_ is set.
        consumed = !sendAllCCs_;
    }
    lastSource_ = source;
    lastSourceValue_ = x;
    ++ccCounter_;
    return consumed;
}

void N4Patch::applyAssignments(N4Assignment* first, float x)
{
    for (N4Assignment* a = first; a; a = a->nextBySource) {
        float v = 0.0f;
        if (!a->map(x, v))
            continue;
        // A relative assignment drops v and has its destination worked out again; the other modes
        // set the destination to v.
        if (a->mode == static_cast<int>(N4AssignMode::Relative))
            reapplyDestination(a);
        else
            setDestination(a, v);
    }
    // The owner is told once after the whole chain, with index -1 in place of a parameter index.
    if (owner)
        owner->parameterChanged(this, -1, 0.0f);
}

bool N4Patch::handleKeyswitch(int key, int velocity)
{
    const int k = key - keyswitchStart_;
    if (k < 0 || k >= kKeyswitchSources)
        return false;
    N4Assignment* chain = sources_[kSourceGroupBase[2] + k];
    if (chain) {
        // A release applies the chain but leaves the current keyswitch as it is. Using k + 1 keeps
        // the first keyswitch apart from 0: k = 2 stores 3 / 32.
        if (velocity > 0)
            setParameter(kCurrentKeyswitch, static_cast<float>(k + 1) / 32.0f);
        applyAssignments(chain, static_cast<float>(velocity - 1) / 126.0f);
        return true;
    }
    // A keyswitch with neither assignment nor name is not consumed, so its key can play as a note.
    if (!names_[kSourceGroupBase[2] + k])
        return false;
    if (velocity > 0)
        setParameter(kCurrentKeyswitch, static_cast<float>(k + 1) / 32.0f);
    return true;
}

bool N4Patch::handleRpn()
{
    if (rpn_ == 0) {
        // The data value is a range in semitones scaled to 24: 12 gives 0.5, and anything above 24
        // is held at 1.0. Both directions get the same range.
        const float x = dataEntry_ < 25 ? static_cast<float>(dataEntry_) / 24.0f : 1.0f;
        setParameterFromMidi(kBendRangeUp, x);
        setParameterFromMidi(kBendRangeDown, x);
        return true;
    }
    if (rpn_ == 1) {
        setParameterFromMidi(kFineTune, static_cast<float>(dataEntry_) / 128.0f);
        return true;
    }
    return false;
}

void N4Patch::setParameterFromMidi(int index, float x)
{
    // A change is reported to the parent so that the host sees it as an edit; the parent
    // applies it. Without a parent the patch applies it itself.
    if (getParameter(index) == x || !owner)
        setParameter(index, x);
    else
        owner->parameterChanged(this, index, x);
}

// ---------------------------------------------------------------- block start

void N4Patch::sendPitchState()
{
    const N4Event event = N4Event::pitchState(static_cast<std::uint8_t>(bendUp_), static_cast<std::uint8_t>(bendDown_),
                                              bendPosition_, pitchOffset_);
    N4PartList* list = current_.load(std::memory_order_acquire);
    if (!list)
        return;
    // The list is a flattened tree in which children follow their parent. Stepping by childCount +
    // 1 visits top-level parts alone: with two children at index 0, the next stop is 3. An element
    // without an object ends the walk.
    for (int i = 0; i < list->count();) {
        N4PartElement* e = &(*list)[i];
        if (!e->record || !e->record->object)
            break;
        if (!e->record->isOff())
            e->record->object->midiEvent(&event);
        i += e->childCount + 1;
    }
}

void N4Patch::doPendingWork()
{
    // The flag is cleared before the work is done, so a push that arrives during the drain raises
    // it again and is not forgotten.
    pendingWork_.store(false, std::memory_order_release);
    const std::int32_t pitch = pitchCounter_.load(std::memory_order_acquire);
    if (pitch != pitchSent_) {
        pitchSent_ = pitch;
        sendPitchState();
    }
    const std::int32_t settings = settingsCounter_.load(std::memory_order_acquire);
    if (settings != settingsSent_) {
        settingsSent_ = settings;
        updateSettingsDerived();
        forEachPart(current_.load(std::memory_order_acquire),
                    [this](N4PartElement& e) { sendSettingsTo(e.record->object); });
    }
    if (releaseHeld_.exchange(false, std::memory_order_acq_rel)) {
        // Each release goes through midiIn, which takes the key out of heldNotes_, so the last
        // entry changes every turn. The guard bounds the loop, and the clear below empties
        // whatever remains.
        for (int guard = 0; heldNotes_.count > 0 && guard < 128; ++guard)
            sendSelf(0x80, static_cast<std::uint8_t>(heldNotes_.keys[heldNotes_.count - 1]), 64);
        if (heldNotes_.count > 0)
            heldNotes_.clear();
        // Lifting the sustain pedal lets go of notes that it would otherwise keep sounding after
        // their release.
        sendSelf(0xB0, 64, 0);
    }
    std::uint8_t entry[4];
    while (popRing(entry)) {
        const int partIndex = entry[0];
        // The first byte is either a part index or a status byte. An index below audioPartCount_
        // makes the entry a note for that part, with velocity 0 as its release.
        if (partIndex < audioPartCount_) {
            entry[0] = channelStatus(0x90);
            sendToPart(entry, partIndex);
            continue;
        }
        if (midiChannel_ != 0)
            entry[0] = static_cast<std::uint8_t>(entry[0] + midiChannel_ - 1);
        // With keyswitches disabled for MIDI, midiIn skips them, so those from the ring are
        // handled here. When enabled, midiIn does it, and a call here would apply them twice.
        if (!keyswitchMidiEnable_) {
            if (entry[0] >= 0x90 && entry[0] <= 0x9F)
                handleKeyswitch(entry[1], entry[2]);
            else if (entry[0] >= 0x80 && entry[0] <= 0x8F)
                handleKeyswitch(entry[1], 0);
        }
        midiIn(entry);
    }
}

void N4Patch::sendToPart(const std::uint8_t* message, int partIndex)
{
    swapPartList();
    N4PartList* list = current_.load(std::memory_order_acquire);
    if (!list || partIndex < 0 || partIndex >= audioPartCount_ || midiBus_ == 8)
        return;
    const std::uint8_t status = message[0];
    const std::uint8_t d1 = message[1];
    const std::uint8_t d2 = message[2];
    if (midiChannel_ != 0 && status < 0xF0 && (status & 0x0F) + 1 != midiChannel_)
        return;
    ++midiCounter_;
    N4PartRecord* r = (*list)[partIndex].record;
    if (!r || !r->object)
        return;
    const std::uint8_t kind = static_cast<std::uint8_t>(status & 0xF0);
    if (kind == 0x90 && d2 > 0) {
        heldNotes_.add(d1);
        if (disabled_ || muted_)
            return;
        const float gain = velocityZone_.value(d2) * keyZone_.value(d1);
        if (gain < 0.001f)
            return;
        const N4Event event = makeNoteEvent(d1, d2, gain);
        // Mute blocks note-ons but not the releases below, so a part muted while a note sounds
        // still receives its note-off.
        if (r->receivesMidi && !r->muted)
            N4MidiPart::deliver(*r, &event);
    } else if (kind == 0x80 || kind == 0x90) {
        heldNotes_.remove(d1);
        const N4Event event = N4Event::message(status, d1, d2);
        if (r->receivesMidi)
            N4MidiPart::deliver(*r, &event);
    }
}

} // namespace N4
} // namespace Zel
