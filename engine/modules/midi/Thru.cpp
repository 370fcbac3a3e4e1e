#include "engine/modules/midi/Thru.h"

#include "engine/core/N4Event.h"

namespace Zel {
namespace N4 {

Thru::Thru(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo) {}

zqDSP* Thru::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new Thru(parent, streamInfo);
}

bool Thru::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    counter_.store(0, std::memory_order_relaxed);
    return true;
}

const void* Thru::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kLampDescriptorCode) {
        if (size)
            *size = static_cast<std::int32_t>(sizeof(descriptor_));
        return descriptor_;
    }
    if (code == kLampCounterCode) {
        answer_ = counter_.load(std::memory_order_relaxed);
        // After answering, a lit lamp moves on; after 30 it goes out. A new event in
        // between relights it (compare-and-swap keeps that).
        if (answer_ > 0) {
            const std::int32_t next = answer_ >= 30 ? 0 : answer_ + 1;
            std::int32_t expected = answer_;
            counter_.compare_exchange_strong(expected, next, std::memory_order_relaxed);
        }
        if (size)
            *size = static_cast<std::int32_t>(sizeof(answer_));
        return &answer_;
    }
    return N4MidiPart::getData(code, size);
}

bool Thru::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (event->kind() == kN4ControlChange && event->data1 >= 120) {
        counter_.store(0, std::memory_order_relaxed);
    } else {
        std::int32_t expected = 0;
        counter_.compare_exchange_strong(expected, 1, std::memory_order_relaxed);
    }
    return N4MidiPart::midiEvent(event);
}

} // namespace N4
} // namespace Zel
