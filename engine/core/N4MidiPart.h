#pragma once
// Base class of the engine's MIDI parts (MIDI groups and MIDI processors). A MIDI part
// sits in its patch's flat part list with its child parts after it. Its processing
// runs the children on the patch's buffers, and its MIDI-event operation forwards an
// event to the children: a derived part calls N4MidiPart::midiEvent to send the events
// it generates, so the children are the MIDI output of every MIDI part.
#include <atomic>
#include <cstdint>

#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class N4Patch;
struct N4Event;
struct N4PartElement;
struct N4PartRecord;

class N4MidiPart : public zqDSP {
public:
    // Asks the parent for its owning patch ('N4pp') and the patch for its solo byte (136).
    N4MidiPart(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~N4MidiPart() override;

    // 'N4pc': keeps data as the own-element pointer (true); any other code: false.
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    // Runs the direct children through the patch's per-part step.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    // Forwards the event to the direct children under the mute and solo rules; false
    // until the patch has announced the element. An All Notes Off sent off the audio
    // thread while the children play on it (a prepare on the patch's idle thread, an
    // editor's stop) goes out at the start of the part's next block (takeDue). An All
    // Notes Off (or All Sound Off) goes on once: a repeat in the same block with no note
    // on forwarded in between is dropped, so a stop that answers a stop costs one event
    // per part, not one per part above. Every forward takes one of the block's forwards
    // of the owning patch (N4Patch::takeMidiForward); an event the patch refuses is
    // dropped.
    bool midiEvent(const N4Event* event) override;
    // Audio thread, at the start of each block of the part (the patch calls it, also
    // while a muted part is off): sends what other threads left due, then
    // sendDueReleases.
    void takeDue();
    // Audio thread: sends what a prepare on another thread left due (note-offs for the
    // notes the part started; a muted MIDI processor is prepared on the patch's idle
    // thread while its children play on). The patch calls it in each block in which it
    // passes over the muted part; nothing here.
    virtual void sendDueReleases() {}

    // Hands an event to the record's part. An extended note (type 0x60) reaches an
    // instrument that does not read the extension (registered without
    // kTraitReadsNoteExtension) as the plain note it carries: its 32 bytes typed 0x10.
    // Every other part gets the event as it is (MIDI parts pass it on whole).
    static bool deliver(const N4PartRecord& record, const N4Event* event);

    // Forwards an event to the children of element, a muted MIDI processor: unmuted
    // children that take MIDI get it (no solo test); muted MIDI processors pass it on.
    static void sendToGroupChildren(const N4PartElement* element, const N4Event* event);

    // Offers an event to the parts of one level: the element first and its siblings
    // within span elements (a sibling follows the previous one's subtree). Parts that
    // take MIDI get it when unmuted; with soloHolds, an unmuted part that is neither
    // soloed nor a MIDI group is passed over; a muted MIDI processor hands the event to
    // its children. Stops at the first element without record or part.
    static void offerToParts(const N4PartElement* first, int span, const N4Event* event, bool soloHolds);

    // The number of direct children (each with its subtree); 0 before the patch has
    // announced the part's element.
    int countChildren() const;
    // The element of direct child n (0-based), or null.
    const N4PartElement* childElement(int n) const;
    // Offers an event to direct child n alone, under the same mute and solo rules as the
    // forwarding to all children; false when there is no such child.
    bool sendToChild(int n, const N4Event* event);

    N4Patch* getOwningPatch() const { return owningPatch; }
    const N4PartElement* getOwnElement() const { return ownElement; }

protected:
    N4Patch* owningPatch = nullptr;
    const N4PartElement* ownElement = nullptr;
    const std::uint8_t* soloOn = nullptr;

private:
    std::atomic<std::uint32_t> notesOffDue_{0}; // All Notes Off waiting, one bit a channel
    // Whether the event is to be handed to the children now (audio thread).
    bool mayForward(const N4Event* event);

    std::uint32_t silencedBlock_ = 0; // the block of the last forwarded All Notes / Sound Off
    std::uint8_t silenced_ = 0;       // bit 0 All Sound Off, bit 1 All Notes Off since a note
};

} // namespace N4
} // namespace Zel
