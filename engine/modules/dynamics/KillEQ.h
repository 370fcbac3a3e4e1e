#pragma once
// KillEQ: the engine's three-band isolator for DJ-style use. Two allpass crossovers split
// the stereo signal into low, mid and high bands; each band has a gain and a switch that
// silences it ("Kill"), a common offset moves both crossover frequencies together, and
// an output gain scales all three. Band gains glide; crossover frequencies change at
// block boundaries. No data codes.
//
// Registered as "KillEQ", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class KillEQ : public N4Effect {
public:
    enum Param { kLow = 0, kMid, kHigh, kLowGain, kLowFreq, kMidGain, kHighFreq, kHighGain, kFreqOffset, kOutput, kParamCount };
    enum Band { kLowBand = 0, kMidBand, kHighBand, kBandCount };

    KillEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~KillEQ() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Channels 0 and 1 only.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float targetGain(int band) const { return target_[band]; }
    float currentGain(int band) const { return current_[band]; }
    float lowFraction() const { return lowFraction_; }
    float highFraction() const { return highFraction_; }
    float outputFactor() const { return outputFactor_; }

private:
    void applyGain(int band);
    void applyFrequency(std::int32_t index);

    // Both crossovers of a frequency (0 low, 1 high) at that fraction of the Nyquist
    // frequency.
    void tune(int which, double fraction);

    std::int32_t frequencyCount_ = 0;
    std::int32_t appliedCount_ = 0;
    // A new frequency glides (in octaves): the logarithms of the low and high fractions,
    // each stage over twice a gain's time (a move of the offset sweeps both crossovers over
    // several ranges, and a faster sweep past a tone turned its phase audibly).
    SmoothGlide frequencyGlide_[2];
    float target_[kBandCount] = {};
    float current_[kBandCount] = {};
    // The band gains (Output in each) glide along smooth ramps that set off without a
    // corner and stand on their aims at the end.
    SmoothRamp gain_[kBandCount];
    float lowFraction_ = 0.0f;
    float highFraction_ = 0.0f;
    float outputFactor_ = 4.0f;
    // Low and high crossovers of the left channel, then of the right channel.
    AllpassCrossover crossovers_[4];
    // Per channel, the low crossover's phase on the high band, so that the three bands
    // at equal gains sum to an allpass (a flat response).
    AllpassCrossoverPhase highPhase_[2];
};

} // namespace N4
} // namespace Zel
