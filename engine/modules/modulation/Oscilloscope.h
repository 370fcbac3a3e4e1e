#pragma once
// Oscilloscope: a signal tap for a scope display. The audio thread records a mono sum of
// channels 0 and 1 into a quarter-second ring and remembers the slot of the latest
// upward zero crossing. A display asks with setData(0, TraceRequest) for N points of
// the 20 ms before that crossing, each a (minimum, maximum) pair scaled into int16;
// since every trace ends at the newest upward crossing, traces of a periodic signal line
// up. The audio passes untouched and the flags are left alone.
//
// Registered as "Oscilloscope", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class Oscilloscope : public N4Effect {
public:
    static constexpr std::int32_t kTraceCode = 0;
    static constexpr std::int32_t kMaxPoints = 1000;

    // The data block of a trace request.
    struct TraceRequest {
        std::int32_t count;     // points wanted (more than kMaxPoints are clamped)
        std::int16_t* points;   // 2 x count values: (minimum, maximum) per point
    };

    Oscilloscope(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Oscilloscope() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    std::int32_t ringLength() const { return ringLength_; }
    std::int32_t crossingSlot() const { return crossing_; }

private:
    DelayBuffer ring_;
    std::int32_t ringLength_ = 0;
    std::int32_t write_ = 0;
    float previous_ = 0.0f;
    std::int32_t crossing_ = 0;
    float store_[kMaxPoints][2] = {};
};

} // namespace N4
} // namespace Zel
