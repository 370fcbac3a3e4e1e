#pragma once
// DeEsser: a split-band de-esser. Each channel is split by an allpass crossover; the
// low band passes untouched and the high band is scaled by a gain that keeps its peaks
// at the threshold. Pressure raises the high band before that gain, and Key Listen sends
// the high band alone to the outputs. Data code 5: the lowest high-band gain since the
// previous read. The split lies at most at 0.9 of the Nyquist frequency, and Tune's text
// shows the split that acts at the current rate.
//
// Registered as "DeEsser", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// Tune's type, one per de-esser: the exponential range, no higher than the highest split
// at the rate the module is prepared for (text and plain value alike).
class zqParameterTypeSplitFrequency : public zqParameterTypeExp {
public:
    using zqParameterTypeExp::zqParameterTypeExp;
    float toPlain(float x) const override;
    void setCeiling(float hz) { ceiling_.store(hz, std::memory_order_relaxed); }

private:
    std::atomic<float> ceiling_{1e30f};
};

class DeEsser : public N4Effect {
public:
    enum Param { kMode = 0, kFreq, kThreshold, kPressure, kParamCount };
    enum Mode { kSplitBand = 1, kListen = 2 };
    static constexpr std::int32_t kMeterCode = 5;

    DeEsser(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~DeEsser() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    int mode() const { return mode_; }
    float splitFrequency() const { return splitFraction_; }
    float thresholdScale() const { return thresholdScale_; }
    float pressure() const { return pressure_; }
    float attackCoefficient() const { return attackCoeff_; }
    float releaseCoefficient() const { return releaseCoeff_; }
    float gain() const { return gain_; }

private:
    void mapParameter(std::int32_t index, float x);
    void setSplit(float lnSplit);

    zqParameterTypeSplitFrequency freqType_;
    zqParameterInfo rows_[kParamCount];

    // Set by setParameter (any thread), read once per block.
    std::atomic<int> mode_{kSplitBand};
    std::atomic<float> splitFraction_{0.5f};
    std::atomic<float> thresholdScale_{1.0f};
    std::atomic<float> pressure_{1.0f};

    // Audio-thread state. A new split glides (in octaves), and so does a new pressure.
    float attackCoeff_ = 1.0f, releaseCoeff_ = 1.0f;
    float gain_ = 1.0f;
    float appliedSplit_ = -1.0f;
    SmoothGlide split_; // ln of the split fraction
    SmoothGlide pressureGlide_;
    AllpassCrossover crossoverLeft_, crossoverRight_;

    std::atomic<float> meterMinimum_{2.0f};
    float meterValue_ = 1.0f;
};

} // namespace N4
} // namespace Zel
