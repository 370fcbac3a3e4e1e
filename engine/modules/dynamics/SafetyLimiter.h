#pragma once
// SafetyLimiter: the engine's output protection. Keeps a stereo signal inside +/- full
// scale with one gain for both channels: a backward peak pass over each block lets the
// gain fall ahead of a peak (attack), and a forward envelope recovers slowly toward
// 0.99 afterwards (release). No latency, no meters, no data codes.
//
// Registered as "SafetyLimiter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class SafetyLimiter : public N4Effect {
public:
    enum Param { kAttack = 0, kRelease, kParamCount };

    SafetyLimiter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SafetyLimiter() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Reads and writes channels 0 and 1 only, in place or not.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float envelope() const { return envelope_; }
    float attackCoefficient() const { return attackCoeff_; }
    float releaseCoefficient() const { return releaseCoeff_; }

private:
    void mapParameter(std::int32_t index, float value);

    DelayBuffer envelopeBuffer_;
    float envelope_ = 0.0f;
    // Set by setParameter, possibly from another thread than the one that processes:
    // each is one lock-free float, read once per block.
    std::atomic<float> attackCoeff_{0.0f};
    std::atomic<float> releaseCoeff_{0.0f};
};

} // namespace N4
} // namespace Zel
