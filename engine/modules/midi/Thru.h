#pragma once
// Thru: passes every event to its children and keeps an activity counter that the
// editor's lamp reads: 'iDAC' describes the lamp, 'sDAC' answers the counter, which
// runs 1, 2, ... 30, 0 over the reads after activity. Controllers 120 and up put the
// lamp out at once.
//
// Registered as "Thru", kind 1 (MIDI processor).
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class Thru : public N4MidiPart {
public:
    static constexpr std::int32_t kLampDescriptorCode = 'iDAC'; // five ints
    static constexpr std::int32_t kLampCounterCode = 'sDAC';    // int

    Thru(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const N4Event* event) override;

private:
    std::atomic<std::int32_t> counter_{0};
    std::int32_t answer_ = 0;
    std::int32_t descriptor_[5] = {0, 0, 1, 1, 3};
};

} // namespace N4
} // namespace Zel
