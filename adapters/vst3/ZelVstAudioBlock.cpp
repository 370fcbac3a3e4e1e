/*
 * Merges a host block's events and parameter points into one stream in sample order, and converts
 * between host values and MIDI bytes. startBlock takes the two host lists, next shows the earliest
 * item without removing it, and the caller then moves on with consumeEvent or consumePoint. The
 * host pointers are kept, not owned, so both lists must stay alive until the last consume of the
 * block. Both toMidi functions scale their values through wholeSteps.
 */
#include "adapters/vst3/ZelVstAudioBlock.h"

#include <algorithm>

namespace Steinberg {
namespace Vst {

namespace {

// Limits a host value to 0..1; NaN counts as 0.
double unitRange(double v)
{
    // Written as a negated test because a comparison with NaN is false: NaN lands here with the
    // negative values, where v < 0.0 would let it through.
    if (!(v >= 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// Integer part of v * steps. A host value of n / steps, carried in float or double, can
// land a hair below n; the small allowance keeps it on n while 0.5 still gives 63.
constexpr double kStepAllowance = 1e-4;

int32 wholeSteps(double unitValue, double steps)
{
    return static_cast<int32>(unitRange(unitValue) * steps + kStepAllowance);
}

uint8 sevenBits(double unitValue) { return static_cast<uint8>(wholeSteps(unitValue, 127.0)); }

} // namespace

bool ZelVstMidiProxy::toMidi(int64 id, double value, uint8 message[4])
{
    if (!isProxy(id))
        return false;
    // The range check ran on the 64-bit id, so the narrowing loses nothing. Id 10266 gives rel
    // 267, hence n 7 on channel 2 and status 0xB2.
    const auto rel = static_cast<int32>(id - kFirstId);
    const int32 n = rel % kPerChannel;
    const auto channel = static_cast<uint8>(rel / kPerChannel);
    const double v = unitRange(value);
    if (n == kPitchBend) {
        // Fourteen bits, the low seven sent first: 0.25 gives 4095, which goes out as 127 and 31.
        const int32 t = wholeSteps(v, 16383.0);
        message[0] = static_cast<uint8>(0xE0 + channel);
        message[1] = static_cast<uint8>(t & 127);
        message[2] = static_cast<uint8>((t >> 7) & 127);
    } else if (n == kChannelPressure) {
        message[0] = static_cast<uint8>(0xD0 + channel);
        message[1] = sevenBits(v);
        message[2] = 0;
    } else {
        message[0] = static_cast<uint8>(0xB0 + channel);
        message[1] = static_cast<uint8>(n);
        message[2] = sevenBits(v);
    }
    message[3] = 0;
    return true;
}

bool ZelVstMidiEvents::toMidi(const Event& event, uint8 message[4])
{
    switch (event.type) {
    case Event::kNoteOnEvent:
        message[0] = static_cast<uint8>(0x90 | (event.noteOn.channel & 0x0F));
        message[1] = static_cast<uint8>(event.noteOn.pitch & 0x7F);
        message[2] = sevenBits(event.noteOn.velocity);
        // A soft note on (below 1/127) must not become velocity 0, which MIDI reads as a
        // note off: the note would never sound.
        if (message[2] == 0 && event.noteOn.velocity > 0.f)
            message[2] = 1;
        break;
    case Event::kNoteOffEvent:
        message[0] = static_cast<uint8>(0x80 | (event.noteOff.channel & 0x0F));
        message[1] = static_cast<uint8>(event.noteOff.pitch & 0x7F);
        message[2] = 0;
        break;
    case Event::kPolyPressureEvent:
        message[0] = static_cast<uint8>(0xA0 | (event.polyPressure.channel & 0x0F));
        message[1] = static_cast<uint8>(event.polyPressure.pitch & 0x7F);
        message[2] = sevenBits(event.polyPressure.pressure);
        break;
    default:
        return false;
    }
    message[3] = 0;
    return true;
}

bool ZelVstMidiEvents::fromMidi(const uint8* message, int32 size, int32 sampleOffset, Event& event)
{
    // The whole status byte is compared, so a note on the second channel (0x91) is refused too,
    // and event stays untouched.
    if (!message || size < 3 || (message[0] != 0x80 && message[0] != 0x90))
        return false;
    event = Event{};
    event.busIndex = 0;
    event.sampleOffset = sampleOffset;
    event.ppqPosition = 0;
    event.flags = 0;
    const float velocity = static_cast<float>(message[2]) / 127.f;
    if (message[0] == 0x90) {
        event.type = Event::kNoteOnEvent;
        event.noteOn.channel = 0;
        event.noteOn.pitch = message[1];
        event.noteOn.velocity = velocity;
        event.noteOn.tuning = 0.f;
        event.noteOn.length = -1;
        event.noteOn.noteId = -1;
    } else {
        event.type = Event::kNoteOffEvent;
        event.noteOff.channel = 0;
        event.noteOff.pitch = message[1];
        event.noteOff.velocity = velocity;
        event.noteOff.tuning = 0.f;
        event.noteOff.noteId = -1;
    }
    return true;
}

namespace {

// Heap order: the earliest offset on top, the lower queue first at equal offsets.
struct LaterHead {
    template <class H>
    bool operator()(const H& a, const H& b) const
    {
        return a.offset != b.offset ? a.offset > b.offset : a.queue > b.queue;
    }
};

} // namespace

// A queue has at most one point in the heap, so heads never needs more room than counters and
// testing one capacity covers both.
void ZelVstEventMerge::ensureRoom(std::size_t queues)
{
    if (counters.capacity() < queues + 1) {
        counters.reserve(queues + 128);
        heads.reserve(queues + 128);
    }
}

void ZelVstEventMerge::reserveQueues(int32 maxQueues)
{
    ensureRoom(static_cast<std::size_t>(std::max(maxQueues, 0)));
}

void ZelVstEventMerge::readEvent()
{
    eventOffset = kNothingLeft;
    if (!events || eventIndex >= eventCount)
        return;
    // A failed read gets offset -1, ahead of points at 0 or later, so next offers it before them
    // and consumeEvent steps over it.
    Event e{};
    // An event the host cannot hand out is skipped at once.
    eventOffset = events->getEvent(eventIndex, e) == kResultOk ? e.sampleOffset : -1;
}

// Needs changes set and a counter for q. A point the host refuses ends its queue for this block,
// since the read position moves on only in consumePoint.
void ZelVstEventMerge::pushHead(int32 q)
{
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue)
        return;
    const int32 c = counters[static_cast<std::size_t>(q)];
    if (c < 0 || c >= queue->getPointCount())
        return;
    int32 offset = 0;
    ParamValue value = 0;
    if (queue->getPoint(c, offset, value) != kResultOk)
        return;
    heads.push_back({offset, q, static_cast<int32>(queue->getParameterId()), static_cast<float>(value)});
    std::push_heap(heads.begin(), heads.end(), LaterHead{});
}

void ZelVstEventMerge::startBlock(IParameterChanges* c, IEventList* e)
{
    changes = c;
    events = e;
    eventIndex = 0;
    eventCount = events ? events->getEventCount() : 0;
    // Comes before the early return below, so a block without parameter changes still starts with
    // its first event.
    readEvent();
    counters.clear(); // both keep their capacity
    heads.clear();
    const int32 queueCount = changes ? changes->getParameterCount() : 0;
    if (queueCount <= 0)
        return;
    // Grows only for a block with more queues than any before.
    ensureRoom(static_cast<std::size_t>(queueCount));
    counters.assign(static_cast<std::size_t>(queueCount), 0);
    for (int32 q = 0; q < queueCount; ++q)
        pushHead(q);
}

void ZelVstEventMerge::consumeEvent()
{
    ++eventIndex;
    readEvent();
}

void ZelVstEventMerge::consumePoint(int32 queue)
{
    // Only the queue on top of the heap may be consumed; for another one the pop would drop a
    // point not yet applied.
    if (heads.empty() || heads.front().queue != queue)
        return;
    std::pop_heap(heads.begin(), heads.end(), LaterHead{});
    heads.pop_back();
    // The position must move before the refill, or the same point would come out again.
    ++counters[static_cast<std::size_t>(queue)];
    pushHead(queue);
}

// With an event at 64 and one queue's points at 10 and 64, the answers are point 10, event 64,
// point 64, given the matching consume after each. Without a consume the same item comes again.
ZelVstEventMerge::Item ZelVstEventMerge::next()
{
    Item item;
    // The index is tested as well, so an event whose own offset equals kNothingLeft is still
    // handed out.
    if (eventOffset != kNothingLeft || (events && eventIndex < eventCount)) {
        item.kind = kEvent;
        item.offset = eventOffset;
    }
    // Strictly earlier only: at equal offsets the event goes first.
    if (!heads.empty() && heads.front().offset < item.offset) {
        const Head& h = heads.front();
        item.kind = kParameterPoint;
        item.queue = h.queue;
        item.id = h.id;
        item.value = h.value;
        item.offset = h.offset;
    }
    return item;
}

} // namespace Vst
} // namespace Steinberg
