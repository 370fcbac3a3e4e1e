#pragma once
// Base of the engine's audio effects: sample rate and its inverse, a per-sample ramp
// step for smoothing parameter changes, and a silence tail of 0.2 s during which an
// effect keeps processing after its input has fallen silent.
#include <cstdint>

#include "engine/core/N4StreamManager.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class N4Effect : public zqDSP, public N4Surround {
public:
    static constexpr float kTailSeconds = 0.2f;
    static constexpr float kRampBlock = 32.0f; // ramps cover 32 samples

    // Starts from the values of 44,100 Hz, then takes the stream information.
    N4Effect(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~N4Effect() override;

    // Recomputes the rate-dependent fields and clears the tail; always true. A derived
    // effect that overrides it calls this one first.
    bool prepare(zqStreamInfo* streamInfo) override;

    // The tail rule, applied at the top of an effect's process. Answers false when the
    // block is to be skipped: the input is silent and the tail has run out (the
    // output-silent bit is then set). Otherwise the tail is counted down (silent input)
    // or refilled, the output-silent bit is cleared, and the effect processes the block.
    bool runTail(std::uint32_t* flags, std::int32_t frames);

    std::int32_t tailRemaining = 0;  // samples of tail left; may go negative
    std::int32_t tailLength = 8820;  // 0.2 s at the current sample rate
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    float rampStep = 32.0f / 44100.0f; // never more than 1 / maximum block size
};

} // namespace N4
} // namespace Zel
