#pragma once
// Gate: a stereo-linked noise gate. When the key level rises above the threshold the
// gain moves toward the open gain, holds there for the hold time after the level falls,
// then releases toward the closed gain. Range sets how deep the gate closes and, below
// its centre, turns it into its opposite (the signal is lowered while loud). The key is
// the input or a band-limited copy of it (a two-pole low-pass, then the high band of an
// allpass crossover), and the band-limited key can be listened to.
// Data code 9: the status (2 triggered in the last block, 1 holding, 0 closed).
//
// Registered as "Gate", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class Gate : public N4Effect {
public:
    enum Param { kThreshold = 0, kAttack, kHold, kRelease, kRange, kHighpass, kLowpass, kKeyFilter, kParamCount };
    enum KeyMode { kKeyOut = 0, kKeyIn = 1, kKeyListen = 2 };
    enum Status { kClosed = 0, kHolding = 1, kTriggered = 2 };
    static constexpr std::int32_t kStatusCode = 9;

    Gate(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Gate() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    float gain() const { return gain_; }
    float threshold() const { return threshold_; }
    float attackCoefficient() const { return attackCoeff_; }
    float releaseCoefficient() const { return releaseCoeff_; }
    std::int32_t holdLength() const { return holdLength_; }
    std::int32_t holdCounter() const { return holdCounter_; }
    float openTarget() const { return openTarget_; }
    float closedTarget() const { return closedTarget_; }
    float open() const { return open_; }
    float closed() const { return closed_; }
    int keyMode() const { return keyMode_; }
    float lowpassCoefficient() const { return lowpassCoeff_; }
    float highpassFrequency() const { return highpassFraction_; }

private:
    void mapParameter(std::int32_t index, float x);

    // Set by setParameter (any thread), read once per block.
    std::atomic<float> threshold_{1.0f};
    std::atomic<float> attackCoeff_{1.0f}, releaseCoeff_{0.0f};
    std::atomic<std::int32_t> holdLength_{0};
    std::atomic<float> openTarget_{1.0f}, closedTarget_{1.0f};
    std::atomic<int> keyMode_{kKeyOut};
    std::atomic<float> lowpassCoeff_{1.0f};
    std::atomic<float> highpassFraction_{0.0f};

    // Audio-thread state.
    float gain_ = 0.0f;
    float open_ = 1.0f, closed_ = 1.0f;
    std::int32_t holdCounter_ = 0;
    float bandLeft_ = 0.0f, lowLeft_ = 0.0f, bandRight_ = 0.0f, lowRight_ = 0.0f;
    float appliedHighpass_ = -1.0f;
    AllpassCrossover crossoverLeft_, crossoverRight_;

    std::atomic<std::int32_t> status_{kClosed};
    std::int32_t statusAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
