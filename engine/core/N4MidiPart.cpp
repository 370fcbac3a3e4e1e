#include "engine/core/N4MidiPart.h"

#include "engine/core/N4Event.h"
#include "engine/core/N4Part.h"
#include "engine/core/N4PartList.h"
#include "engine/core/N4Patch.h"
#include "engine/core/RelaxedAccess.h"

namespace Zel {
namespace N4 {

namespace {

// Offers an event to the direct children of element. A child without record or part is
// passed over (the next sibling still gets the event).
void offerToChildren(const N4PartElement* element, const N4Event* event, bool soloHolds)
{
    for (int j = 1; j <= element->childCount;) {
        const N4PartElement* child = element + j;
        j += child->childCount + 1;
        const N4PartRecord* r = child->record;
        if (!r || !r->object || !r->receivesMidi)
            continue;
        if (!r->muted) {
            if (!soloHolds || r->soloed || r->kind == MidiGroup)
                N4MidiPart::deliver(*r, event);
        } else if (r->kind == MidiProcessor) {
            N4MidiPart::sendToGroupChildren(child, event);
        }
    }
}

// All Sound Off (controller 120) or All Notes Off (123).
bool isAllOff(const N4Event& event)
{
    return event.kind() == kN4ControlChange && (event.data1 == 120 || event.data1 == 123);
}

} // namespace

N4MidiPart::N4MidiPart(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : zqDSP(parent, streamInfo)
{
    if (!parent)
        return;
    std::int32_t size = 0;
    const void* patch = parent->getData('N4pp', &size);
    if (patch && size == static_cast<std::int32_t>(sizeof(void*))) {
        owningPatch = static_cast<N4Patch*>(const_cast<void*>(patch));
        std::int32_t soloSize = 0;
        soloOn = static_cast<const std::uint8_t*>(owningPatch->getData(N4Patch::kDataSoloByte, &soloSize));
        if (soloSize != 1)
            soloOn = nullptr;
    }
}

N4MidiPart::~N4MidiPart() = default;

bool N4MidiPart::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != 'N4pc')
        return false;
    ownElement = static_cast<const N4PartElement*>(data);
    (void)size;
    return true;
}

void N4MidiPart::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    (void)inputs;
    if (!ownElement || !owningPatch)
        return;
    auto* own = const_cast<N4PartElement*>(ownElement);
    for (int j = 1; j <= own->childCount;) {
        N4PartElement* child = own + j;
        j += child->childCount + 1;
        if (child->record && child->record->object)
            owningPatch->processPart(outputs, frames, flags, offset, child);
    }
}

bool N4MidiPart::mayForward(const N4Event* event)
{
    if (!event || !owningPatch)
        return event != nullptr;
    const bool allOff = isAllOff(*event);
    const std::uint32_t block = owningPatch->midiBlock();
    if (allOff) {
        const std::uint8_t bit = event->data1 == 120 ? 1 : 2;
        if (silencedBlock_ != block)
            silenced_ = 0;
        if (silenced_ & bit)
            return false; // the children are silent already
        if (!owningPatch->takeMidiForward(true))
            return false;
        silencedBlock_ = block;
        silenced_ = static_cast<std::uint8_t>(silenced_ | bit);
        return true;
    }
    if (!owningPatch->takeMidiForward(event->isNoteOff()))
        return false;
    if (event->isNoteOn())
        silenced_ = 0;
    return true;
}

bool N4MidiPart::midiEvent(const N4Event* event)
{
    if (!ownElement)
        return false;
    if (event && event->kind() == kN4ControlChange && event->data1 == 123 && owningPatch &&
        !owningPatch->onAudioThread()) {
        notesOffDue_.fetch_or(1u << (event->type & 0x0F), std::memory_order_release);
        return true;
    }
    if (mayForward(event))
        offerToChildren(ownElement, event, soloOn && relaxedLoad(*soloOn));
    return true;
}

void N4MidiPart::takeDue()
{
    if (ownElement && notesOffDue_.load(std::memory_order_acquire) != 0) {
        const std::uint32_t channels = notesOffDue_.exchange(0, std::memory_order_acq_rel);
        for (int c = 0; c < 16; ++c)
            if (channels & (1u << c)) {
                const N4Event off = N4Event::message(static_cast<std::uint8_t>(kN4ControlChange | c), 123, 0);
                offerToChildren(ownElement, &off, soloOn && relaxedLoad(*soloOn));
            }
    }
    sendDueReleases();
}

int N4MidiPart::countChildren() const
{
    if (!ownElement)
        return 0;
    int n = 0;
    for (int j = 1; j <= ownElement->childCount; j += ownElement[j].childCount + 1)
        ++n;
    return n;
}

const N4PartElement* N4MidiPart::childElement(int n) const
{
    if (!ownElement || n < 0)
        return nullptr;
    for (int j = 1; j <= ownElement->childCount; j += ownElement[j].childCount + 1)
        if (n-- == 0)
            return ownElement + j;
    return nullptr;
}

bool N4MidiPart::sendToChild(int n, const N4Event* event)
{
    const N4PartElement* child = childElement(n);
    if (!child)
        return false;
    if (event && owningPatch) {
        if (!owningPatch->takeMidiForward(event->isNoteOff() || isAllOff(*event)))
            return true;
        if (event->isNoteOn())
            silenced_ = 0; // a child may sound again
    }
    offerToParts(child, 1, event, soloOn && relaxedLoad(*soloOn));
    return true;
}

bool N4MidiPart::deliver(const N4PartRecord& record, const N4Event* event)
{
    if (record.isOff()) // the idle may be resetting it
        return false;
    if (event && event->kind() == kN4NoteOnExtended && record.kind == Instrument && !record.readsNoteExtension) {
        // The 32 bytes of the note without what follows them, typed as the note they carry.
        N4Event plain = *event;
        plain.type = static_cast<std::uint8_t>(kN4NoteOnGain | (event->type & 0x0F));
        return record.object->midiEvent(&plain);
    }
    return record.object->midiEvent(event);
}

void N4MidiPart::sendToGroupChildren(const N4PartElement* element, const N4Event* event)
{
    if (element)
        offerToChildren(element, event, false);
}

void N4MidiPart::offerToParts(const N4PartElement* first, int span, const N4Event* event, bool soloHolds)
{
    for (int j = 0; j < span;) {
        const N4PartElement* part = first + j;
        const N4PartRecord* r = part->record;
        if (!r || !r->object)
            break;
        if (r->receivesMidi) {
            if (!r->muted) {
                if (!soloHolds || r->soloed || r->kind == MidiGroup)
                    deliver(*r, event);
            } else if (r->kind == MidiProcessor) {
                sendToGroupChildren(part, event);
            }
        }
        j += part->childCount + 1;
    }
}

} // namespace N4
} // namespace Zel
