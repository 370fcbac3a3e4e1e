#pragma once
// Enhancer: the engine's stereo exciter. To the dry signal it adds a mono bass
// reinforcement, a treble presence term from a state-variable filter, and harmonics
// made by half-wave rectifying the part of the signal above 750 Hz and keeping what lies
// above the high frequency. Gains glide; the high frequency changes at block
// boundaries. No data codes.
//
// Registered as "Enhancer", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class Enhancer : public N4Effect {
public:
    enum Param { kLowGain = 0, kLowFreq, kHighGain, kHighFreq, kHarmonics, kHarmPhase, kOutput, kParamCount };
    // The four gliding gains, in the order they move.
    enum Gain { kLow = 0, kOut, kHarm, kHigh, kGainCount };

    Enhancer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Enhancer() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Channels 0 and 1 only.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float targetGain(int g) const { return target_[g]; }
    float currentGain(int g) const { return current_[g]; }
    float bassCoefficient() const { return bassCoef_; }
    float highCoefficient() const { return highCoef_; }
    float highDamping() const { return highDamping_; }
    float highRatio() const { return ratio_; }

private:
    void mapParameter(std::int32_t index);
    void applyHighFrequency();

    std::int32_t highCount_ = 0;
    std::int32_t appliedCount_ = 0;
    bool changed_ = false;
    float bassU_ = 0.0f, bassT_ = 0.0f, bassCoef_ = 0.0f;
    float target_[kGainCount] = {};
    float current_[kGainCount] = {};
    float svf_[2][2] = {}; // s1, s2 of the left channel, then of the right
    float highCoef_ = 0.0f, highDamping_ = 0.0f;
    float ratio_ = 0.0f;
    // 750 Hz left, high frequency left, 750 Hz right, high frequency right.
    AllpassCrossover crossovers_[4];
};

} // namespace N4
} // namespace Zel
