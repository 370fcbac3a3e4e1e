#pragma once
// Base of the engine's pattern sequencers and phrase players: a MIDI part with a queue
// of timed entries. A sequencer computes the notes, pitch changes, delayed messages and
// timers of its pattern ahead of time and hands each to the base with a due time in
// samples (from the start of the current block); the base splits every block at the due
// times, so the children run up to each entry's exact sample, the entry is delivered
// (deliverDue, the sequencer's own operation) and the rest of the block follows.
//
//   class MySeq : public N4MidiPartArp {
//       void deliverDue(std::int32_t offset) override
//       {   N4TimedEvent& e = headEntry();
//           if (e.type() == kN4NoteOnGain) N4MidiPart::midiEvent(&e.asNote().event);
//           popHead();                    // always: the head leaves the queue
//       }
//       void process(float** in, float** out, std::int32_t n, std::uint32_t* f, std::int32_t o) override
//       {   ...queue entries: N4MidiPartArp::midiEvent(&N4TimedEvent::note(ev, due, tag).asEvent());
//           processQueue(in, out, n, f, o); }
//   };
//
// The queue is a fixed ring of 512 slots inside the object, kept in due-time order
// (entries with equal due times keep no particular order). A full
// queue never grows: a new entry replaces the entry due first. Everything runs on the
// audio thread; nothing allocates or locks.
#include <cstdint>
#include <cstring>

#include "engine/core/N4Event.h"
#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

// Timed entries. The first byte is the entry type (the N4Event type codes); each type
// has its own layout.
struct N4TimedNote {        // type 0x10: 44 bytes
    N4Event event;          // the note event
    std::int32_t dueTime;
    std::int32_t tag;
    std::int32_t user;      // the sequencer's
};
struct N4TimedPitchState {  // type 0x30: 20 bytes
    std::uint8_t type;
    std::uint8_t rangeUp;
    std::uint8_t rangeDown;
    std::uint8_t reserved;
    float bendPosition;
    float pitchOffset;
    std::int32_t dueTime;
    std::int32_t tag;
};
struct N4DelayedMessage {   // type 0x80: 16 bytes; status 0x80 is a note-off, data1 its key
    std::uint8_t type;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t user[4];   // the sequencer's
    std::int32_t dueTime;
    std::int32_t tag;
};
struct N4TimerEntry {       // type 0xA0: 24 bytes
    std::uint8_t type;
    std::uint8_t reserved[3];
    std::int32_t dueTime;
    std::int32_t tag;
    std::uint8_t user[12];  // the sequencer's
};
static_assert(sizeof(N4TimedNote) == 44 && sizeof(N4TimedPitchState) == 20 &&
                  sizeof(N4DelayedMessage) == 16 && sizeof(N4TimerEntry) == 24,
              "timed entry layouts");

enum N4TimedEntryType : std::uint8_t {
    kN4TimedCancelled = 0x00, // type 0, due time kept at byte 4
    kN4TimedNote = 0x10,
    kN4TimedPitchState = 0x30,
    kN4TimedMessage = 0x80,
    kN4TimedTimer = 0xA0,
};

// One 128-byte queue slot.
struct alignas(8) N4TimedEvent {
    std::uint8_t bytes[128];

    std::uint8_t type() const { return bytes[0]; }
    // Bytes copied into the queue for an entry of this type (0: not a timed entry).
    static int entryLength(std::uint8_t type);
    // The due time by the entry's type (0 for an unknown type).
    std::int32_t dueTime() const;
    void setDueTime(std::int32_t t);
    // The tag of a note, pitch state, message or timer (0 otherwise).
    std::int32_t tag() const;
    // Type 0, due time kept.
    void cancel();

    N4TimedNote& asNote() { return *reinterpret_cast<N4TimedNote*>(bytes); }
    N4TimedPitchState& asPitchState() { return *reinterpret_cast<N4TimedPitchState*>(bytes); }
    N4DelayedMessage& asMessage() { return *reinterpret_cast<N4DelayedMessage*>(bytes); }
    N4TimerEntry& asTimer() { return *reinterpret_cast<N4TimerEntry*>(bytes); }
    const N4Event& asEvent() const { return *reinterpret_cast<const N4Event*>(bytes); }
    bool isNoteOffMessage() const { return bytes[0] == kN4TimedMessage && bytes[1] == 0x80; }

    // Builders (every other byte 0).
    static N4TimedEvent note(const N4Event& event, std::int32_t due, std::int32_t tag, std::int32_t user = 0);
    static N4TimedEvent pitchState(std::uint8_t rangeUp, std::uint8_t rangeDown, float position, float offset,
                                   std::int32_t due, std::int32_t tag);
    static N4TimedEvent message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t due,
                                std::int32_t tag);
    static N4TimedEvent timer(std::int32_t due, std::int32_t tag);
};
static_assert(sizeof(N4TimedEvent) == 128, "queue slots are 128 bytes");

// Sequencer commands: an N4Event of type 0x70 with the command in byte 1 and its
// argument in byte 2.
enum N4SequencerCommand : std::uint8_t {
    kSeqEmptyQueue = 0,
    kSeqCancelTag = 1,
    kSeqCancelAllButNoteOffs = 2,
    kSeqCancelNoteOffsOfKey = 3,
    kSeqFlushNoteOffs = 4,
    kSeqCancelLateNoteOffsOfKey = 5,
    kSeqCancelNotesAndTimers = 6,
    kSeqCancelNotesAndTimersFlushNoteOffs = 7,
    kSeqCancelMessagesOfTag = 8,
};

class N4MidiPartArp : public N4MidiPart {
public:
    static constexpr int kQueueSize = 512;
    static constexpr std::int32_t kNothingDue = 99999999;
    // Deliveries at one sample of a block before the rest of the block plays without the
    // queue: a sequencer that keeps queueing entries due at once would otherwise hold the
    // audio thread forever. The queue holds 512, so four times that is far more than any
    // sequencer means to deliver at one instant.
    static constexpr int kMostDeliveriesAtOneSample = 4 * kQueueSize;

    N4MidiPartArp(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~N4MidiPartArp() override;

    // The base's MIDI-event operation, for the events a sequencer generates. Types 0x10,
    // 0x30, 0x80 and 0xA0 are timed entries and are queued: event must then point at a
    // whole timed entry (N4TimedEvent). Type 0x70 is a sequencer command (true also for
    // an unknown command). Anything else goes to the children at once.
    bool midiEvent(const N4Event* event) override;
    // Renders the block in segments split at the due times (processQueue).
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    // The block split itself; answers the last-note countdown after the block.
    std::int32_t processQueue(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset);

    // Renders one segment instead of the children when customRender is set.
    virtual void renderSegment(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset);
    // The entry at head is due at offset (inside the block). Must remove the head
    // (popHead) whatever its type; a cancelled entry is removed without delivery.
    virtual void deliverDue(std::int32_t offset);

    // Inserts one timed entry (length by type; other types are ignored).
    void enqueue(const void* entry);
    // Due time of the head entry, kNothingDue when the queue is empty.
    std::int32_t nextEventTime() const;
    // Every note-off message gets due time 0 (and the queue is put back in order, so they
    // come due at the start of the next segment).
    void makeNoteOffsDue();
    // Cancels every timed note, pitch state and timer and every message that is not a
    // note-off.
    void cancelAllButNoteOffs();
    // Cancels every timed note, pitch state and timer.
    void cancelNotesAndTimers();

    // Queue access for the sequencers.
    N4TimedEvent& headEntry() { return queue[head]; }
    // The entry k places after head (0 <= k < count).
    N4TimedEvent& entryAt(int k) { return queue[(head + k) % kQueueSize]; }
    // Removes the head entry.
    void popHead();
    int queuedCount() const { return count; }
    int headIndex() const { return head; }
    std::int32_t lastNoteCountdown() const { return lastNoteDue; }

protected:
    void runCommand(int command, int argument);
    // Brings the ring into due-time order.
    void sortQueue();
    void renderPart(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                    std::int32_t offset);

    N4TimedEvent queue[kQueueSize];
    std::int32_t head = 0;
    std::int32_t count = 0;
    bool customRender = false;
    std::int32_t lastNoteDue = -1; // due time of the note queued last, counted down per block
};

// Shape of a swing offset over a cycle of two units c: rises from 0 to c/3 over the
// first unit and falls back over the second (0 for negative x).
float triangleWave(float x, float c);

} // namespace N4
} // namespace Zel
