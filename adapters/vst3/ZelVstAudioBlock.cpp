#include "adapters/vst3/ZelVstAudioBlock.h"

#include <algorithm>

namespace Steinberg {
namespace Vst {

namespace {

// Limits a host value to 0..1; NaN counts as 0.
double unitRange(double v)
{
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
    const auto rel = static_cast<int32>(id - kFirstId);
    const int32 n = rel % kPerChannel;
    const auto channel = static_cast<uint8>(rel / kPerChannel);
    const double v = unitRange(value);
    if (n == kPitchBend) {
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

void ZelVstEventMerge::reserveQueues(int32 maxQueues)
{
    counters.reserve(static_cast<std::size_t>(std::max(maxQueues, 0)) + 128);
}

void ZelVstEventMerge::startBlock(IParameterChanges* c, IEventList* e)
{
    changes = c;
    events = e;
    eventIndex = 0;
    counters.clear(); // keeps its capacity
}

void ZelVstEventMerge::consumePoint(int32 queue)
{
    if (queue >= 0 && static_cast<std::size_t>(queue) < counters.size())
        ++counters[static_cast<std::size_t>(queue)];
}

ZelVstEventMerge::Item ZelVstEventMerge::next()
{
    Item item;
    if (events && eventIndex < events->getEventCount()) {
        Event e{};
        if (events->getEvent(eventIndex, e) == kResultOk) {
            item.kind = kEvent;
            item.offset = e.sampleOffset;
        } else {
            // An event the host cannot hand out is skipped at once.
            item.kind = kEvent;
            item.offset = -1;
        }
    }

    const int32 queueCount = changes ? changes->getParameterCount() : 0;
    if (queueCount > 0 && static_cast<std::size_t>(queueCount) >= counters.size()) {
        // Grow within the reserved room only: the audio thread does not allocate.
        const std::size_t wanted = static_cast<std::size_t>(queueCount) + 128;
        counters.resize(std::min(wanted, counters.capacity()), 0);
    }
    const int32 usable = std::min(queueCount, static_cast<int32>(counters.size()));
    for (int32 q = 0; q < usable; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue)
            continue;
        const int32 c = counters[static_cast<std::size_t>(q)];
        if (c < 0 || c >= queue->getPointCount())
            continue;
        int32 offset = 0;
        ParamValue value = 0;
        if (queue->getPoint(c, offset, value) != kResultOk)
            continue;
        if (offset < item.offset) {
            item.kind = kParameterPoint;
            item.queue = q;
            item.value = static_cast<float>(value);
            item.id = static_cast<int32>(queue->getParameterId());
            item.offset = offset;
        }
    }
    return item;
}

} // namespace Vst
} // namespace Steinberg
