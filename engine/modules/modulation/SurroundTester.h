#pragma once
// SurroundTester: a channel-identification signal for multichannel setups. It adds a
// tone to one output channel at a time, one second per channel, (c + 1) x 250 Hz on
// channel c, through all eight channels, then pauses for a second and starts again.
// Steps change at block boundaries. No parameters, no data codes.
//
// Registered as "SurroundTester", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class SurroundTester : public N4Effect {
public:
    static constexpr int kSteps = 9; // eight channels and a silent second

    SurroundTester(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SurroundTester() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int step() const { return step_; }

private:
    std::int32_t counter_ = 0;
    std::int32_t stepLength_ = 44100;
    int step_ = 0;
    float phase_ = 0.0f;
    float increment_ = 0.0f;
};

} // namespace N4
} // namespace Zel
