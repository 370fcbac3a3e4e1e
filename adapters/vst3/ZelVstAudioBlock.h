#pragma once
// Pieces of the processor's audio block that need nothing but the host's data: the
// sample-ordered merge of events and parameter points, the split of a stretch into
// pieces the DSP renders, and the conversions between host events, MIDI-controller
// proxy parameters and MIDI bytes.
#include <cstdint>
#include <vector>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace Steinberg {
namespace Vst {

// Parameter ids 9999 + 130 * channel + n stand for MIDI controllers: n 0..127 a control
// change, 128 channel pressure, 129 pitch bend; 16 channels, 2080 ids in all.
struct ZelVstMidiProxy {
    static constexpr int32 kFirstId = 9999;
    static constexpr int32 kPerChannel = 130;
    static constexpr int32 kChannels = 16;
    static constexpr int32 kCount = kPerChannel * kChannels; // 2080
    static constexpr int32 kChannelPressure = 128;
    static constexpr int32 kPitchBend = 129;

    static constexpr int32 idOf(int32 channel, int32 n) { return kFirstId + kPerChannel * channel + n; }
    static constexpr bool isProxy(int64 id) { return id >= kFirstId && id < kFirstId + kCount; }

    // The MIDI message {status, data 1, data 2, 0} of a proxy point. False (message
    // untouched) for an id outside the proxy range. The value is limited to 0..1.
    static bool toMidi(int64 id, double value, uint8 message[4]);
};

// MIDI bytes <-> host events.
struct ZelVstMidiEvents {
    // Note on {0x90 + channel, pitch, velocity * 127, 0} (at least 1 for any velocity
    // above 0), note off {0x80 + channel, pitch, 0, 0}, polyphonic pressure {0xA0 +
    // channel, pitch, pressure * 127, 0}. Other event types carry no MIDI channel message
    // and answer false.
    static bool toMidi(const Event& event, uint8 message[4]);

    // A note message of the DSP's MIDI output as a host event. Only the status bytes 0x80
    // and 0x90 (first channel) qualify; anything else answers false.
    static bool fromMidi(const uint8* message, int32 size, int32 sampleOffset, Event& event);
};

// The DSP renders a stretch of f frames in pieces: f whole when f <= 1536, else 1024
// frames at a time until the rest fits.
struct ZelVstPieces {
    static constexpr int32 kWholeLimit = 1536;
    static constexpr int32 kPiece = 1024;
    static constexpr int32 next(int32 frames) { return frames <= kWholeLimit ? frames : kPiece; }
};

// Walks the block's events and parameter points in sample order. An event comes before
// a parameter point at the same offset, a lower queue before a higher one. The next
// point of every queue waits in a heap ordered by (offset, queue), so a block of P
// points in Q queues costs O(P log Q); every queue the host sends is served. A point
// earlier than one already passed (a host's out-of-order queue) comes out next and is
// applied at once.
class ZelVstEventMerge {
public:
    static constexpr int32 kNothingLeft = 999999999;

    enum Kind { kNone, kEvent, kParameterPoint };

    struct Item {
        Kind kind = kNone;
        int32 offset = kNothingLeft;
        int32 queue = -1;     // parameter point: index of its queue
        int32 id = -1;        // parameter point: the queue's parameter id, read as signed
        float value = 0.f;    // parameter point: its value
    };

    // Room for the largest number of queues a block is expected to carry, so that the
    // audio thread does not allocate. A block with more queues grows the room (with 128
    // to spare) once; later blocks of that size allocate nothing.
    void reserveQueues(int32 maxQueues);
    // Empties the read positions, starts at the first event and reads the first point of
    // every queue.
    void startBlock(IParameterChanges* changes, IEventList* events);

    // The earliest item left (kNone with kNothingLeft when the block is worked off).
    Item next();

    // Consume the item that next() answered.
    void consumeEvent();
    void consumePoint(int32 queue);

    int32 currentEventIndex() const { return eventIndex; }
    // Number of queues the read positions have room for (grown, never shrunk).
    std::size_t queueRoom() const { return counters.capacity(); }

private:
    struct Head {
        int32 offset;
        int32 queue;
        int32 id;
        float value;
    };
    // Reads the point at the queue's read position into the heap (nothing when the
    // queue is worked off or the host cannot hand it out).
    void pushHead(int32 queue);
    void readEvent();
    void ensureRoom(std::size_t queues);

    IParameterChanges* changes = nullptr;
    IEventList* events = nullptr;
    int32 eventIndex = 0;
    int32 eventCount = 0;
    int32 eventOffset = kNothingLeft; // offset of the event at eventIndex
    std::vector<int32> counters;
    std::vector<Head> heads; // a min-heap by (offset, queue)
};

} // namespace Vst
} // namespace Steinberg
